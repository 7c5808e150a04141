// The host's text variables of a flow and their substitution into flow texts.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/VariableReference.h"

namespace Halvex::Corvane {
namespace {

// Names without a dot belong to this environment both when they are defined and when they are
// resolved, so the definition "width=4" also answers a reference to scope.width.
constexpr const char* kDefaultEnvironment = "scope";
constexpr const char* kProcessEnvironment = "env";

// Values may refer to further variables. These bounds turn a definition that
// refers to itself, or values that keep growing, into an error.
constexpr std::size_t kMaxGrowth = std::size_t{16} << 20;
// Counted over one whole substitution, nested values included, so many short replacements stop
// even when the text hardly grows.
constexpr std::size_t kMaxReplacements = std::size_t{1} << 20;
constexpr std::size_t kMaxNesting = 256;

// One object serves one SubstituteVariables call. Expand and ExpandedValue call each other, one
// level per nested value, and share the replacement count, the chain of active references and the
// cached results.
class VariableExpansion {
 public:
  VariableExpansion(const FlowGraphContext& context, bool parameterFileMode, std::size_t textSize)
      : context_(context), parameterFileMode_(parameterFileMode), maxLength_(textSize + kMaxGrowth) {}

  // Each value is expanded before it is inserted, so the chain of references
  // under expansion is known and a repeated one is a cycle.
  void Expand(std::string& text) {
    std::size_t from = 0;
    while (const auto found = FindVariableReference(text, from)) {
      const std::string reference(found->Name(text));
      // This has to come before ExpandedValue: a cycle is found here, before the recursion that
      // would otherwise go on without end.
      CheckBounds(reference);
      const std::string value = ExpandedValue(reference);
      // The size after the replacement is tested before the text is touched. With 100 bytes of
      // text, a reference of 10 and a value of 30, the result would be 120. Nested values are held
      // to the same limit, which comes from the outermost text.
      if (text.size() - found->length + value.size() > maxLength_) {
        throw FlowConfigurationError("Variable substitution of " + reference + " grows the text beyond " +
                                     std::to_string(maxLength_) + " bytes");
      }
      text.replace(found->position, found->length, value);
      from = RescanPosition(text, found->position);
    }
  }

 private:
  // Values that refer to further variables are expanded once per call, so a
  // reference used many times costs its expansion only once.
  std::string ExpandedValue(const std::string& reference) {
    std::string value = context_.ResolveVariable(reference);
    // The raw value is tested before its own references are expanded. Values inserted into it
    // later pass through here themselves, so each piece is tested.
    if (parameterFileMode_ && value.find_first_of("\";{}") != std::string::npos) {
      throw std::runtime_error("Variable " + reference +
                               " used in parameter file contained one of \";{}. We're trying to protect you "
                               "from yourself.");
    }
    if (!FindVariableReference(value)) {
      return value;
    }
    // The key is the reference as written, so "a" and "scope.a" have separate entries although
    // they name the same variable.
    if (const auto cached = expanded_.find(reference); cached != expanded_.end()) {
      return cached->second;
    }
    // The reference is on the chain only while its own value is being expanded. Two uses side by
    // side are therefore no cycle, while a use inside its own value is.
    active_.push_back(reference);
    Expand(value);
    active_.pop_back();
    expanded_.emplace(reference, value);
    return value;
  }

  void CheckBounds(const std::string& reference) {
    // If a refers to b and b refers to a, the chain is [a, b] when a comes up again, and the
    // second a is refused.
    if (std::find(active_.begin(), active_.end(), reference) != active_.end()) {
      throw FlowConfigurationError("Variable " + reference + " refers to itself");
    }
    // With 256 values under expansion, the next reference is refused even if its value is plain
    // text. This also limits the depth of the recursion.
    if (active_.size() >= kMaxNesting) {
      throw FlowConfigurationError("Variable " + reference + " nests deeper than " + std::to_string(kMaxNesting) +
                                   " references");
    }
    if (++replacements_ > kMaxReplacements) {
      throw FlowConfigurationError("Variable substitution does not come to an end at " + reference);
    }
  }

  const FlowGraphContext& context_;
  const bool parameterFileMode_;
  const std::size_t maxLength_;
  std::size_t replacements_ = 0;
  std::vector<std::string> active_;
  std::map<std::string, std::string> expanded_;
};

}  // namespace

// Both splits take the first separator. "ratio=0.5" defines ratio, as the dot is searched only
// left of the equals sign; "x.y.z=p=q" sets y.z in environment x to "p=q". Entries without an
// equals sign are skipped.
void FlowGraphContext::DefineVariables(const std::vector<std::string>& definitions) {
  for (const auto& definition : definitions) {
    const auto equals = definition.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string qualifiedName = definition.substr(0, equals);
    const std::string value = definition.substr(equals + 1);
    const auto dot = qualifiedName.find('.');
    if (dot == std::string::npos) {
      SetVariable({}, qualifiedName, value);
    } else {
      SetVariable(qualifiedName.substr(0, dot), qualifiedName.substr(dot + 1), value);
    }
  }
}

void FlowGraphContext::SetVariable(const std::string& environment, const std::string& name,
                                   const std::string& value) {
  const std::string environmentName = environment.empty() ? kDefaultEnvironment : environment;
  for (auto& [existing, variables] : environments_) {
    if (existing == environmentName) {
      // A later definition of the same name replaces the earlier one.
      variables[name] = value;
      return;
    }
  }
  // Reached only when no environment has this name, so names stay unique and LookupVariable can
  // stop at its first match.
  environments_.push_back({environmentName, {{name, value}}});
}

void FlowGraphContext::SubstituteVariables(std::string& text, bool parameterFileMode) const {
  VariableExpansion(*this, parameterFileMode, text.size()).Expand(text);
}

// Splits at the first dot just as DefineVariables does; otherwise defined names with several dots
// would not be found again.
std::string FlowGraphContext::ResolveVariable(const std::string& reference) const {
  const auto dot = reference.find('.');
  if (dot == std::string::npos) {
    return LookupVariable(kDefaultEnvironment, reference);
  }
  return LookupVariable(reference.substr(0, dot), reference.substr(dot + 1));
}

// An unknown variable is no error: it yields an empty string, so its reference disappears from the
// text.
std::string FlowGraphContext::LookupVariable(const std::string& environment, const std::string& name) const {
  std::string value;
  for (const auto& [existing, variables] : environments_) {
    if (existing != environment) {
      continue;
    }
    const auto found = variables.find(name);
    if (found != variables.end()) {
      value = found->second;
    } else {
      CORVANE_LOG(LogLevel::Warning) << "Could not find variable substitution value for; " << name;
    }
    break;
  }
  // A variable of the process wins over a definition made for the same environment; the definition
  // remains the fallback when the process has none.
  if (environment == kProcessEnvironment) {
    if (const char* system = std::getenv(name.c_str())) {
      value = system;
    } else {
      CORVANE_LOG(LogLevel::Debug) << "System variable not found";
    }
  }
  return value;
}

}  // namespace Halvex::Corvane
