/*
 * Scans text for references by hand: each "${" is a candidate that is measured and passed over
 * when it does not fit. The rescan helper walks backwards from a replacement, so a caller that
 * substitutes repeatedly can resume where a reference may now begin.
 */
#include "Serializer/VariableReference.h"

namespace Halvex::Corvane {
namespace {

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t EndOfWord(std::string_view text, std::size_t position) {
  while (position < text.size() && IsWordCharacter(text[position])) {
    ++position;
  }
  return position;
}

// Length of the reference starting with the "${" at `start`, if one does.
std::optional<std::size_t> MatchAt(std::string_view text, std::size_t start) {
  const std::size_t nameStart = start + 2;
  std::size_t close = EndOfWord(text, nameStart);
  const std::size_t firstLength = close - nameStart;
  if (firstLength == 0) {
    return std::nullopt;
  }
  // With a dot, one character on each side is enough, so "${a.b}" matches with length 6.
  if (close < text.size() && text[close] == '.') {
    const std::size_t secondEnd = EndOfWord(text, close + 1);
    if (secondEnd == close + 1) {
      return std::nullopt;
    }
    close = secondEnd;
  } else if (firstLength < 2) {
    return std::nullopt;
  }
  if (close >= text.size() || text[close] != '}') {
    return std::nullopt;
  }
  return close + 1 - start;
}

}  // namespace

std::size_t RescanPosition(std::string_view text, std::size_t replacedAt) {
  std::size_t start = replacedAt;
  while (start > 0 && (IsWordCharacter(text[start - 1]) || text[start - 1] == '.')) {
    --start;
  }
  // For "${a" with new text at 3, the walk back stops at 2 and the search resumes at 0.
  if (start >= 2 && text.substr(start - 2, 2) == "${") {
    return start - 2;
  }
  // No word was walked over, so the new text may itself supply the "{" after this "$".
  if (start == replacedAt && start >= 1 && text[start - 1] == '$') {
    return start - 1;
  }
  return replacedAt;
}

std::optional<VariableReference> FindVariableReference(std::string_view text, std::size_t from) {
  // Advancing by one character lets "${${ab}" still yield the inner reference at 2.
  for (auto start = text.find("${", from); start != std::string_view::npos; start = text.find("${", start + 1)) {
    if (const auto length = MatchAt(text, start)) {
      return VariableReference{start, *length};
    }
  }
  return std::nullopt;
}

}  // namespace Halvex::Corvane
