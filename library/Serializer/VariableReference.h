#pragma once
// Finds variable references "${name}" and "${scope.name}" in flow texts.
// A reference holds word characters (ASCII letters, digits, "_") with at
// most one "." between two non-empty runs, and at least two word
// characters; so "${a}" and "${a.b.c}" are plain text.
#include <cstddef>
#include <optional>
#include <string_view>

namespace Halvex::Corvane {

struct VariableReference {
  std::size_t position = 0;  // of the "$"
  std::size_t length = 0;    // through the closing "}"

  // The text between "${" and "}".
  std::string_view Name(std::string_view text) const { return text.substr(position + 2, length - 3); }
};

// The leftmost reference that starts at or after `from`.
std::optional<VariableReference> FindVariableReference(std::string_view text, std::size_t from = 0);

// Where to search again after text was replaced at `replacedAt`: the text
// before it may hold the start of a reference that the new text completes
// ("${a" followed by an inserted "b}").
std::size_t RescanPosition(std::string_view text, std::size_t replacedAt);

}  // namespace Halvex::Corvane
