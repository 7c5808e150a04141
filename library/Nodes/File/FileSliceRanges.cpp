/*
 * Builds sorted, disjoint ranges from parameter values and tests growing values against them.
 * Append checks the pairs and merges those that overlap or touch, which lets Admits get by with a
 * cursor that only moves forward. FileSlicing combines three such lists and counts timestamps from
 * its reference.
 */
#include "Nodes/File/FileSliceRanges.h"

#include "Core/Errors.h"

namespace Halvex::Corvane {

void FileSliceRanges::Append(gsl::span<const int32_t> values, const std::string& name) {
  if (values.empty()) {
    return;
  }
  if (values.size() == 1) {
    // A single value selects everything from there on: 500 becomes [500, kOpenEnd).
    ranges_.emplace_back(static_cast<uint64_t>(static_cast<int64_t>(values[0])), kOpenEnd);
  } else if (values.size() % 2 != 0) {
    throw FlowConfigurationError(name + " length needs to be an even number or 1");
  } else {
    for (size_t i = 0; i < values.size(); i += 2) {
      // Sign-extended: a negative value becomes a very large bound.
      AppendRange(static_cast<uint64_t>(static_cast<int64_t>(values[i])),
                  static_cast<uint64_t>(static_cast<int64_t>(values[i + 1])), name);
    }
  }
  cursor_ = 0;
}

void FileSliceRanges::AppendRange(uint64_t start, uint64_t end, const std::string& name) {
  if (start > end) {
    throw FlowConfigurationError("Pairwise values of " + name + " ranges need to be increasing");
  }
  if (ranges_.empty()) {
    ranges_.emplace_back(start, end);
    return;
  }
  auto& last = ranges_.back();
  // Both bounds have to grow. After [0, 10) the pair 5, 20 is accepted, but 5, 8 throws because
  // its end falls back.
  if (start <= last.first || end <= last.second) {
    throw FlowConfigurationError("Pairs need to be strictly increasing. Invalid value in " + name + " : [" +
                                 std::to_string(start) + ", " + std::to_string(end) + "]");
  }
  // Overlapping or touching pairs become one range: [0, 10) and 10, 20 give [0, 20), while 30, 40
  // starts a new one.
  if (start <= last.second) {
    last.second = end;
  } else {
    ranges_.emplace_back(start, end);
  }
}

// With [10, 20) and [30, 40), 5 is refused, 20 moves the cursor to the second range and is
// refused, and 35 is admitted. A later 15 would be refused, as the cursor does not go back.
bool FileSliceRanges::Admits(uint64_t value) {
  // Ranges the values have passed are done with; the value may lie in the
  // next one.
  while (cursor_ < ranges_.size() && value >= ranges_[cursor_].second) {
    ++cursor_;
  }
  return cursor_ < ranges_.size() && value >= ranges_[cursor_].first;
}

bool FileSlicing::IsWithinRanges(uint64_t frameIndex, uint64_t sequenceNumber, uint64_t timestamp) {
  if (frameIndices.Empty() && sequenceNumbers.Empty() && timestamps.Empty()) {
    return true;
  }
  // Every set list is asked, so each cursor keeps up with its values.
  bool admitted = false;
  if (!frameIndices.Empty()) {
    // Admits stands left of the ||, since on the right it would be skipped once `admitted` is
    // true.
    admitted = frameIndices.Admits(frameIndex) || admitted;
  }
  if (!sequenceNumbers.Empty()) {
    admitted = sequenceNumbers.Admits(sequenceNumber) || admitted;
  }
  if (!timestamps.Empty()) {
    admitted = timestamps.Admits(timestamp - referenceTimestamp) || admitted;
  }
  return admitted;
}

void FileSlicing::CheckSingleKind() const {
  const int kinds = int(!frameIndices.Empty()) + int(!sequenceNumbers.Empty()) + int(!timestamps.Empty());
  if (kinds > 1) {
    throw FlowConfigurationError("At most one file slice range type can be specified");
  }
}

}  // namespace Halvex::Corvane
