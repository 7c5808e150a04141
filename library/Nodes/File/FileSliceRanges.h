#pragma once
// Selection of recorded frames by half-open ranges [start, end) of one value
// (frame index, sequence number or relative timestamp). The ranges are
// strictly increasing, so a cursor walks them once as the values grow.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gsl/span>

namespace Halvex::Corvane {

class FileSliceRanges {
 public:
  static constexpr uint64_t kOpenEnd = std::numeric_limits<uint64_t>::max();
  using Range = std::pair<uint64_t, uint64_t>;

  // Appends the ranges given as one start value or as start/end pairs;
  // `name` is the parameter's name for the error texts. Throws
  // FlowConfigurationError for an odd count or pairs out of order.
  void Append(gsl::span<const int32_t> values, const std::string& name);

  bool Empty() const { return ranges_.empty(); }
  const std::vector<Range>& Ranges() const { return ranges_; }

  // Whether `value` lies in a range, for values that do not decrease: the
  // cursor moves past every range that ends at or before `value`.
  bool Admits(uint64_t value);

 private:
  void AppendRange(uint64_t start, uint64_t end, const std::string& name);

  std::vector<Range> ranges_;
  size_t cursor_ = 0;
};

// The three slicing lists of a recording and the timestamp that relative
// timestamps count from (the first non-zero one).
struct FileSlicing {
  FileSliceRanges frameIndices;
  FileSliceRanges sequenceNumbers;
  FileSliceRanges timestamps;
  uint64_t referenceTimestamp = 0;

  // A frame passes when no list is set or any set list admits it.
  bool IsWithinRanges(uint64_t frameIndex, uint64_t sequenceNumber, uint64_t timestamp);
  // Throws FlowConfigurationError when more than one list is set.
  void CheckSingleKind() const;
};

}  // namespace Halvex::Corvane
