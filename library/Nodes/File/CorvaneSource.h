#pragma once
// "fileSource": plays recordings into a flow, at most one frame per cycle.
// Formats: "signalframe" (records copied verbatim, optionally sliced or
// paced on the flow clock by their timestamps), "baseband_iq" and
// "baseband_float" (raw baseband records), "radarframe" (RadarFrame records).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/AlignedRecord.h"
#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Nodes/File/BasebandFrame.h"
#include "Nodes/File/FileSet.h"
#include "Nodes/File/FileSliceRanges.h"
#include "Nodes/File/RecordCursor.h"

namespace Halvex::Corvane {

class CorvaneSource : public FlowNode {
 public:
  using FileSet = Corvane::FileSet;
  using FileSliceRanges = Corvane::FileSliceRanges;

  enum class Format { SignalFrame = 0, BasebandIq = 1, BasebandFloat = 2, RadarFrame = 3 };

  explicit CorvaneSource(uint32_t nodeId);

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

 private:
  void ReadPath(const FlowContext& context, ParameterHelper::SectionRef section);
  void ReadFormat(ParameterHelper::SectionRef section);

  ProcessResult ProcessSignalFrame(SignalFrame& output);
  ProcessResult ProcessPacedSignalFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrame& output);
  ProcessResult ProcessBasebandData(SignalFrame& output, bool floatHeader);
  ProcessResult ProcessRadarFrame(SignalFrame& output);

  // A length-prefixed record of the current file; none when the file has no
  // complete record left.
  std::optional<gsl::span<const uint8_t>> ReadRecord();
  // The record `read` gives, else the first one of the next file; none at
  // the end of the data.
  template <typename Read>
  auto ReadInAnyFile(Read read) -> decltype(read());
  // ReadRecord, going on with the next file once.
  std::optional<gsl::span<const uint8_t>> ReadNextRecord();
  // ReadRecord, then the FlatBuffers check of a "signalframe" record. A bad
  // record ends playback with a Warning naming its position.
  std::optional<gsl::span<const uint8_t>> ReadVerifiedSignalFrame();
  // Byte offset in the current file of a record just read.
  uint64_t RecordPosition(gsl::span<const uint8_t> record) const;
  bool OpenNextFile();
  void EndPlayback(const char* problem, gsl::span<const uint8_t> record);

  void SetSyncPoint(gsl::span<const uint8_t> record);
  bool CheckProcessFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs) const;

  RecordCursor cursor_;
  FileSet files_;
  bool directory_ = false;
  bool appendPath_ = false;
  gsl::span<const uint8_t> record_;
  std::vector<float> radarSamples_;
  BasebandFrameWriter basebandFrames_{true};
  AlignedRecord alignedRecord_;
  int64_t syncTime_ = 0;
  ParameterHelper::CommonNodeOptions pacing_;
  bool pacingOn_ = false;
  bool endOfData_ = false;
  bool firstRecord_ = true;
  Format format_ = Format::SignalFrame;
  uint64_t frameIndex_ = 0;
  FileSlicing slicing_;
};

}  // namespace Halvex::Corvane
