#pragma once
// "fileSink": records every frame that reaches one of its inputs in a cycle
// as a "signalframe" record, on the flow thread or on a writer thread, into
// one file or into files split by size or on request (SplitNow and
// SplitName node messages).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Nodes/File/FileWriter.h"
#include "Nodes/File/RecordingFile.h"
#include "Nodes/File/SplitFileName.h"

namespace Halvex::Corvane {

class SignalFrameSink : public FlowNode {
 public:
  static constexpr uint64_t kMinimumSplitSize = 1048576;
  // Keys of the write queue size: fixed ids, not hashes of the names.
  static constexpr uint32_t kAsyncBlockSizeKey = 0x514647ca;
  static constexpr uint32_t kAsyncBlockCountKey = 0x87e18cfe;

  explicit SignalFrameSink(uint32_t nodeId);

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

 private:
  enum class SplitTimeSource { RealTime = 0, FrameTimestamp = 1 };

  void ReadOptions(const FlowContext& context, ParameterHelper::SectionRef section);
  void ReadMessage(gsl::span<const uint8_t> message);
  bool Splitting() const { return splitManual_ || splitMinSize_ > 0; }

  // The writer's callback: one record, on the thread that writes.
  void WriteFrame(gsl::span<const unsigned char> record);
  // The clock is read only when a file opens, not for every record.
  void CheckSplit(gsl::span<const unsigned char> record);
  // Start time of a file that begins with `record`, in milliseconds since 1970.
  uint64_t SplitTime(gsl::span<const unsigned char> record) const;
  void OpenFile(bool split, uint64_t splitTime);
  [[noreturn]] void ThrowWriteError();

  bool enabled_ = true;
  std::string path_;
  bool makeFifo_ = false;
  RecordingFile file_;
  bool firstRecord_ = true;
  uint64_t splitMinSize_ = 0;
  bool splitManual_ = false;
  std::string splitId_;
  SplitTimeSource splitTimeSource_ = SplitTimeSource::RealTime;
  // Path, the split request and the namer are shared between the flow
  // thread (parameters, node messages) and the writing thread.
  std::mutex splitMutex_;
  bool splitRequested_ = false;
  SplitFileName splitFileName_;
  bool writeAsync_ = false;
  uint64_t asyncBlockSize_ = 65536;
  uint64_t asyncBlockCount_ = 16;
  // Last: destroying it writes what is still queued into the file above.
  std::unique_ptr<FileWriter<unsigned char>> writer_;
};

}  // namespace Halvex::Corvane
