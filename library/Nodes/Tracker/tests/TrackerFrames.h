/*
 * Turns a serialized tracker frame into plain values that tests can compare, and ties a temporary
 * file's lifetime to an object. The byte overload of ReadTrackerFrame only locates the frame in
 * its buffer and hands it on, so both ways of reading give the same result.
 */
#pragma once
// Tracker output frames read back, and the scripted walker recording on disk.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/Tracker/TrackListConverter.h"
#include "Nodes/Tracker/TrackerSemantics.h"
#include "Nodes/tests/ScriptedClusterRecording.h"

namespace Halvex::Corvane::testing {

struct TrackerFrame {
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  double time = 0.0;
  std::vector<uint16_t> rowShape;
  std::vector<Algorithms::BasicTrackEntry> tracks;
  std::vector<uint32_t> deleted;
  std::vector<uint32_t> arrayOrder;
};

inline TrackerFrame ReadTrackerFrame(const Serialization::SignalFrame* frame) {
  TrackerFrame out;
  out.counter = frame->counter();
  out.timestamp = frame->timestamp();
  const auto time = VectorSpan(GetSignalHelper<double>(frame, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE).second);
  // A missing time reads as -1, which a test can tell from a real time of 0.
  out.time = time.empty() ? -1.0 : time[0];
  const auto* rows = FindVariantArray(frame, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT);
  // A missing matrix must not be asked for its shape, so null is passed on in that case.
  const auto shape = VectorSpan(rows != nullptr ? rows->shape() : nullptr);
  out.rowShape.assign(shape.begin(), shape.end());
  TrackListConverter::convertBasicTrackMatrixFloat(TrackListConverter::basicTrackMatrix(frame), out.tracks);
  const auto deleted =
      VectorSpan(GetSignalHelper<uint32_t>(frame, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_DELETED_TRACK_IDS).second);
  out.deleted.assign(deleted.begin(), deleted.end());
  // Reads the first signal only, which must exist and have arrays. The order is kept because tests
  // compare it with the order in which the tracker writes.
  for (const auto* array : *frame->signals()->Get(0)->arrays()) out.arrayOrder.push_back(array->semantic());
  return out;
}

inline TrackerFrame ReadTrackerFrame(const std::vector<uint8_t>& bytes) { return ReadTrackerFrame(ReadSignalFrame(bytes)); }

// A file under the temporary directory, removed at the end of the test.
class TemporaryFile {
 public:
  // The process id keeps test processes that run side by side apart. Within one process two live
  // objects need different stems, or they would share one path.
  explicit TemporaryFile(const std::string& stem)
      : path_((std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()))).string()) {}
  // The result is ignored, so it does no harm if the file was never written.
  ~TemporaryFile() { std::remove(path_.c_str()); }
  // A copy would remove the file while the other object still names it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace Halvex::Corvane::testing
