#pragma once
// "j5Source": reads a bare J5 radar chip over an FT4222 bridge (SPI or I2C)
// and writes its frames into the flow. Settings arrive in the node's section
// or in "ChipJ5"; BuildUp opens the chip through the host glue, publishes the
// chip-info message and applies the settings in a fixed order, the frame rate
// last (a rate above zero starts frame production). Settings that arrive
// while built up reconfigure the running chip at once.
//
// Process reads one frame on the flow's thread, or, with `Asynchronous`,
// takes the oldest frame that a reader thread queued. A frame carries one
// signal with the samples (normalised floats or raw counter bytes, RF or
// baseband I/Q) and, when due, state changes: "DetectionZone" (geometry) and
// "ChipJ5" (settings, and registers read with every frame).
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "ChipInterface/J5/J5Driver.h"
#include "ChipInterface/J5/J5Host.h"
#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

class J5Source : public FlowNode {
 public:
  enum class NumberFormat : int32_t { Float = 0, RawBytes = 1, Invalid = 2 };
  enum class SensorModule : int32_t { NotSet = 0, J5MA = 1, J5MB = 2, J5MC = 3, OtherIRQOnGPIO4Module = 4, Unknown = 5 };

  // Registered under these fixed ids and under the hashes of their names;
  // all three build the same node, the bus comes from `Interface` alone.
  static constexpr uint32_t kTypeId = 1148820500;     // "j5Source"
  static constexpr uint32_t kTypeIdSpi = 3058012017;  // "j5Source_spi"
  static constexpr uint32_t kTypeIdI2c = 538802231;   // "j5Source_i2c"

  // A queue of frames that the flow does not take grows to this many bytes;
  // frames beyond it are dropped and counted.
  static constexpr std::size_t kQueueByteLimit = std::size_t{256} << 20;

  explicit J5Source(const uint32_t& nodeId);
  ~J5Source() override;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;
  void ResetState();

  // Chip settings: store the value when given (checking it on receipt), and
  // once built up apply the stored value to the chip.
  void SetSensorModule(const std::optional<std::string>& value);
  void SetCenterFreq(std::optional<int32_t> value);
  void SetTXPower(std::optional<int32_t> value);
  void SetPRFDivisor(std::optional<int32_t> value);
  void SetDACRangeFrom(std::optional<int32_t> value);
  void SetDACRangeTo(std::optional<int32_t> value);
  void SetIterations(std::optional<int32_t> value);
  void SetPulsesPerStep(std::optional<int32_t> value);
  void SetDownConversion(std::optional<int32_t> value);
  void SetBytesPerCounter(std::optional<int32_t> value);
  void SetFrameAreaOffset(std::optional<float> value);
  void SetFrameAreaStart(std::optional<float> value);
  void SetFrameAreaEnd(std::optional<float> value);
  void SetFPS(std::optional<float> value);
  // Queues the register writes of a `SetRegs` value and, once built up,
  // writes every queued one.
  void SetSetRegs(ParameterHelper::ParameterRef setRegs);

 protected:
  // One frame into `fbb` (unfinished): Continue, Break (no frame in time, or
  // the wait was cancelled) or EndOfData.
  ProcessResult ReadFrame(flatbuffers::FlatBufferBuilder& fbb, SignalFrameOffset& root);

  std::size_t queueByteLimit_ = kQueueByteLimit;

 private:
  enum class DataRead { Done, NoFrame, Failed };
  using SignalOffset = flatbuffers::Offset<Serialization::Signal>;

  void ReadSection(ParameterHelper::SectionRef section);
  void AddRegsPerFrame(ParameterHelper::ParameterRef value);
  void OpenAndConfigureChip();
  void PublishChipInfo();
  void ApplySettings();
  void StopReader();
  void ReleaseChip();

  // Frames.
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> BuildStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                        uint32_t bins, bool zone, bool settings,
                                                                        bool& failed);
  DataRead ReadSamples(frame_data_buf destination, uint32_t bins, uint32_t& counter, bool raw);
  DataRead ReadFloat(flatbuffers::FlatBufferBuilder& fbb, uint32_t bins, uint32_t& counter, SignalOffset& signal);
  DataRead ReadRaw(flatbuffers::FlatBufferBuilder& fbb, uint32_t bins, uint32_t& counter, SignalOffset& signal);
  void UpdateStatistics(bool first);
  bool ReadFramesThread();
  ProcessResult GetFrameFromQueue(SignalFrame& output);
  void Enqueue(std::unique_ptr<flatbuffers::FlatBufferBuilder> frame);

  NumberFormat numberFormat_ = NumberFormat::Float;
  flatbuffers::FlatBufferBuilder stateBuilder_{1024};
  uint32_t sampleId_ = 0;
  J5_t* driver_ = nullptr;
  int32_t dacMin_ = -1;
  int32_t dacMax_ = -1;
  float frameAreaOffset_ = 0.0f;
  float frameAreaStart_ = -1000.0f;
  float frameAreaEnd_ = -1000.0f;
  std::string connection_;
  std::string interface_;
  int32_t sclkSpeedHz_ = -1;
  int32_t address_ = -1;
  float fps_ = -1.0f;
  int32_t txPower_ = -1;
  int32_t prfDivisor_ = -1;
  int32_t iterations_ = -1;
  int32_t pulsesPerStep_ = -1;
  int32_t centerFreq_ = -1;
  int32_t downConversion_ = -1;
  int32_t bytesPerCounter_ = -1;
  SensorModule sensorModule_ = SensorModule::NotSet;
  int32_t lastBinCount_ = -1;
  uint32_t lastReadSize_ = 0;
  std::vector<uint16_t> pendingSetRegs_;
  std::vector<uint8_t> regsPerFrame_;
  std::vector<uint8_t> regValues_;  // the GetRegs rows of a frame, kept for its memory
  bool applied_ = false;
  bool firstFrame_ = true;
  uint32_t stateChangeCountdown_ = 0;
  std::optional<uint32_t> stateChangeReload_;
  std::optional<float> stateChangeInterval_;
  bool steadyTimestamps_ = false;
  bool asynchronous_ = false;
  int32_t queueTimeoutMs_ = std::numeric_limits<int32_t>::max();
  // Held by SetParameters and by each frame read, so settings never change
  // under a reader thread's frame.
  std::mutex settingsMutex_;
  bool readerResult_ = false;
  std::thread readerThread_;
  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  bool stopReading_ = false;
  std::deque<std::unique_ptr<flatbuffers::FlatBufferBuilder>> frameQueue_;
  std::size_t queueBytes_ = 0;
  uint64_t droppedFrames_ = 0;
  float reportInterval_ = 10.0f;
  uint64_t statCount_ = 0;
  float statMoments_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace Halvex::Corvane
