/*
 * Names the files of a split recording. Init takes the configured path apart and must come before
 * Next, which joins the parts again with the start time of the first file and the time elapsed
 * since then. Override replaces the stem, and Next then leaves the times out.
 */
#include "Nodes/File/SplitFileName.h"

#include <cinttypes>
#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include "Core/Errors.h"

namespace Halvex::Corvane {

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
// 9999-12-31T23:59:59, the last second Boost's calendar can name.
constexpr uint64_t kLastNamedSecond = 253402300799;

std::string StartTimeText(uint64_t time) {
  const uint64_t seconds = time / kMillisecondsPerSecond;
  if (seconds > kLastNamedSecond) {
    throw FlowProcessError("Split time " + std::to_string(time) + " ms is beyond the calendar");
  }
  const boost::gregorian::date epoch(1970, 1, 1);
  // For 90061000 ms this is day 1 with 3661 s left over, which gives 19700102T010101.
  const auto days = static_cast<long>(seconds / 86400);
  const boost::posix_time::ptime start(epoch + boost::gregorian::days(days),
                                       boost::posix_time::seconds(static_cast<long>(seconds % 86400)));
  return boost::posix_time::to_iso_string(start);
}

// Formats hours, minutes and seconds: 3725 s gives 010205, and 100 hours widen the text to
// 1000000. A time before the first one would wrap in unsigned subtraction, so the operands are
// swapped and a minus is put in front.
std::string ElapsedText(uint64_t first, uint64_t time) {
  const bool negative = time < first;
  const uint64_t seconds = (negative ? first - time : time - first) / kMillisecondsPerSecond;
  char text[40];
  std::snprintf(text, sizeof(text), "%s%02" PRIu64 "%02" PRIu64 "%02" PRIu64, negative ? "-" : "", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

void SplitFileName::Init(const std::string& path) {
  const boost::filesystem::path file(path);
  directory_ = file.has_parent_path() ? file.parent_path().string() : std::string();
  // The parent of a file in the root directory is already a slash and gets no second one.
  if (!directory_.empty() && directory_.back() != '/') {
    directory_ += '/';
  }
  stem_ = file.stem().string();
  extension_ = file.extension().string();
  firstFileTime_.reset();
}

std::string SplitFileName::Next(uint64_t splitTime) {
  // Repeated calls return the same name here; keeping such files apart is left to the caller.
  if (nameOverride_) {
    return directory_ + stem_ + extension_;
  }
  if (!firstFileTime_) {
    firstFileTime_ = splitTime;
  }
  return directory_ + stem_ + "_" + StartTimeText(*firstFileTime_) + "[" + ElapsedText(*firstFileTime_, splitTime) +
         "]" + extension_;
}

void SplitFileName::Override(const std::string& stem) {
  stem_ = stem;
  nameOverride_ = true;
}

bool IsPlainFileStem(const std::string& stem) {
  return stem.find('/') == std::string::npos && stem.find('\\') == std::string::npos &&
         stem.find("..") == std::string::npos;
}

}  // namespace Halvex::Corvane
