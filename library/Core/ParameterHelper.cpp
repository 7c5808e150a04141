/*
 * Resolves keys in a serialized parameter buffer and reads values through the references found. A
 * lookup narrows from the buffer to its set, then to a section, then to a parameter, and something
 * missing on the way ends as a null reference. Fixed keys are retried under name hashes for
 * sections and parameters alike. References point into the buffer, so they must not outlive it.
 */
#include "Core/ParameterHelper.h"

#include <boost/throw_exception.hpp>

#include "Core/Errors.h"
#include "Core/FixedParameterKeys.h"
#include "Core/Log.h"

namespace Halvex::Corvane::ParameterHelper {

namespace detail {

void ReportTypeMismatch(Serialization::DataType stored, Serialization::DataType expected) {
  CORVANE_LOG(LogLevel::Warning) << "Parameter type mismatch: " << static_cast<uint32_t>(stored) << " "
                                 << static_cast<uint32_t>(expected);
}

void ReportSizeMismatch(std::size_t expected, std::size_t actual) {
  CORVANE_LOG(LogLevel::Warning) << "Parameter size mismatch: " << expected << " " << actual;
}

// Must end in the throw: TryGet relies on it not returning, as it would otherwise store a
// `converted` that was never set. Reading 300 into a uint8_t ends here.
void ThrowOutOfRange(int32_t value, const char* reason) {
  CORVANE_LOG(LogLevel::Error) << "Parameter with value " << value << " is out of range for target type: " << reason;
  BOOST_THROW_EXCEPTION(FlowConfigurationError(reason));
}

}  // namespace detail

ParameterRef SectionRef::operator[](uint32_t key) const {
  // The key as given is tried first, so an entry stored under the fixed key wins over one stored
  // under a name hash.
  const Serialization::Parameter* parameter = Serialization::FindParameter(section_, key);
  if (parameter == nullptr && section_ != nullptr) {
    // A fixed key is also found under the hash of its parameter's name.
    for (const FixedKeyName& name : NameKeysOfFixedKey(key)) {
      if ((parameter = Serialization::FindParameter(section_, name.named)) != nullptr) {
        break;
      }
    }
  }
  // A parameter that was found but holds no value also gives a null reference; no further key is
  // tried for it.
  return ParameterRef(parameter != nullptr ? parameter->value() : nullptr);
}

const Serialization::ParameterSet* GetParameterSet(gsl::span<const uint8_t> buffer) {
  // Length word plus root offset.
  if (buffer.size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return nullptr;
  }
  return Serialization::GetSizePrefixedParameterSet(buffer.data());
}

SectionRef FindSection(gsl::span<const uint8_t> buffer, uint32_t sectionKey) {
  const Serialization::ParameterSet* set = GetParameterSet(buffer);
  const Serialization::ParameterSection* section = Serialization::FindSection(set, sectionKey);
  // A section with a fixed key is also found under the hash of its name.
  for (const FixedKeyName& name : NameKeysOfFixedKey(sectionKey)) {
    // Tested before each lookup, so a section already found is not replaced by a later name's
    // result.
    if (section != nullptr) {
      break;
    }
    section = Serialization::FindSection(set, name.named);
  }
  return SectionRef(section);
}

void FindParameterByName(gsl::span<const uint8_t> buffer, uint32_t sectionKey, const char* name,
                         std::vector<float>& target, const std::function<void()>& changed) {
  // `changed` runs after `target` holds the new values, even if they equal the old ones. The
  // second test is needed because calling an empty std::function throws.
  if (ReplaceWithElements(FindSection(buffer, sectionKey)[name], target) && changed) {
    changed();
  }
}

SectionRef OwnSection(gsl::span<const uint8_t> buffer, gsl::span<const ParameterSection> sections) {
  if (sections.empty()) {
    return {};
  }
  return FindSection(buffer, sections[0].sectionKey);
}

SectionRef OwnOrMessageSection(gsl::span<const uint8_t> buffer, gsl::span<const ParameterSection> sections) {
  // A node with a section list gets its own section or null; it does not fall back to the first
  // section of the buffer.
  if (!sections.empty()) {
    return FindSection(buffer, sections[0].sectionKey);
  }
  const auto* set = GetParameterSet(buffer);
  if (set == nullptr || set->sections() == nullptr || set->sections()->size() == 0) {
    return {};
  }
  return SectionRef(set->sections()->Get(0));
}

std::string GetString(ParameterRef parameter, const std::string& fallback) {
  const Serialization::VariantArray* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::String) {
    return fallback;
  }
  const auto* strings = value->string_data();
  if (strings == nullptr || strings->size() == 0) {
    return fallback;
  }
  // Copies the text, so the result outlives the buffer. A stored empty string counts as a value
  // and does not give the fallback.
  return strings->Get(0)->str();
}

bool ReadCommonNodeOptions(CommonNodeOptions& options, SectionRef section) {
  if (!section) {
    return false;
  }
  const auto offset = GetScalar<int32_t>(section[kSyncOffsetKey]);
  const auto numerator = GetScalar<int32_t>(section[kSyncNumeratorKey]);
  const auto denominator = GetScalar<int32_t>(section[kSyncDenominatorKey]);
  // A missing half counts as 1, so a numerator of 2 given alone sets the ratio 2/1 and replaces an
  // earlier denominator.
  const int64_t n = numerator.value_or(1);
  const int64_t d = denominator.value_or(1);
  // The denominator divides every frame time.
  if (d <= 0) {
    BOOST_THROW_EXCEPTION(FlowConfigurationError("SyncDenominator must be greater than 0, got " + std::to_string(d)));
  }
  if (offset) {
    options.SyncOffset = *offset;
  }
  // A ratio of 1/1, given or defaulted, leaves the stored one as it was: options holding 3/2 keep
  // 3/2.
  if (n != 1 || d != 1) {
    options.SyncNumerator = n;
    options.SyncDenominator = d;
  }
  // Tests presence, not change: an offset given as 0 still returns true.
  return offset || numerator || denominator;
}

}  // namespace Halvex::Corvane::ParameterHelper
