// J5Source: frame reads, the output frame with its state changes, the
// timing statistics, the reader thread with its queue, and Process.
#include <atomic>
#include <chrono>
#include <cmath>
#include <iomanip>

#include "ChipInterface/J5/J5Host.h"
#include "Core/FixedList.h"
#include "Core/FrameConfig.h"
#include "Core/Log.h"
#include "Core/ParameterBuilder.h"
#include "Core/SignalFrameHelper.h"
#include "Core/WallClock.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/J5Source/J5Source.h"

namespace Halvex::Corvane {
namespace {

using namespace literals;
using Serialization::DataType;
using SteadyClock = std::chrono::steady_clock;
using ParameterOffset = flatbuffers::Offset<Serialization::Parameter>;

constexpr uint32_t kSignalRadarJ5 = 1526011000;
// Frames stamped from the steady clock carry this id instead of the one above, so a consumer can
// tell the microsecond timestamps from the wall-clock milliseconds.
constexpr uint32_t kSignalRadarJ5Steady = 68920697;
constexpr uint32_t kArrayBbiqFloat32 = "bbiq_float32"_id;
constexpr uint32_t kArrayRfFloat32 = "rf_float32"_id;
constexpr uint32_t kArrayBbiqBytes = "bbiq_bytes"_id;
constexpr uint32_t kArrayRfBytes = "rf_bytes"_id;

// Holds one pair of bytes per register read with the frame: the entry as configured, then the
// value read.
constexpr uint32_t kGetRegsKey = "GetRegs"_id;

// Set in a register entry, this bit selects the XIF register set; clear, it selects PIF.
constexpr uint8_t kXifBit = 0x80;
// Starting size only: a FlatBufferBuilder grows as needed, so larger frames still fit.
constexpr std::size_t kBuilderSize = 1024;
// A full queue is reported at its first dropped frame and every this many after.
constexpr uint64_t kDropReportEvery = 100;

// Steady-clock time of the newest frame of any J5Source in the process.
std::atomic<int64_t>& PreviousFrameTime() {
  // Initialised on first use with the time of that call, so the first caller gets no meaningful
  // period; UpdateStatistics skips its first frame.
  static std::atomic<int64_t> time{SteadyClock::now().time_since_epoch().count()};
  return time;
}

template <typename Table>
KeyedOffset<Table> Keyed(flatbuffers::FlatBufferBuilder& fbb, uint32_t key,
                         flatbuffers::Offset<Serialization::VariantArray> value) {
  return {key, Serialization::CreateKeyedTable<Table>(fbb, key, value)};
}

// A signal of one array whose data vector was written already.
flatbuffers::Offset<Serialization::Signal> SignalOfData(flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic,
                                                        uint32_t arraySemantic, DataType type,
                                                        flatbuffers::voffset_t field, flatbuffers::uoffset_t data,
                                                        const ArrayShape& shape) {
  // `type` and `field` must describe the same element type, and the product of `shape` must equal
  // the length of the vector at `data`. The vector has to be complete before this call, because
  // FlatBuffers cannot write a vector while a table is open.
  const auto value = detail::MakeVariantArray(fbb, type, detail::WriteShape(fbb, shape), field, data);
  KeyedOffset<Serialization::SignalArray> arrays[] = {Keyed<Serialization::SignalArray>(fbb, arraySemantic, value)};
  return detail::MakeSignal(fbb, signalSemantic, arrays);
}

}  // namespace

ProcessResult J5Source::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  // A thread stays joinable after its function has returned, so once the reader has ended by
  // itself this still goes to the queue, which reports EndOfData, and the chip is not read from
  // here.
  if (readerThread_.joinable()) return GetFrameFromQueue(frames[output]);
  // Built in the slot's spare builder and swapped in: the samples are read
  // straight into the frame, and a frame that does not come leaves the slot alone.
  SignalFrame& slot = frames[output];
  // Also discards what an earlier call left half built when its frame did not come.
  slot.spare.Clear();
  SignalFrameOffset root;
  const ProcessResult result = ReadFrame(slot.spare, root);
  if (result != ProcessResult::Continue) return result;
  slot.spare.FinishSizePrefixed(root);
  // The slot's previous buffer moves into the spare, where the next call clears it and can reuse
  // its memory.
  slot.builder.Swap(slot.spare);
  slot.MarkWritten();
  return ProcessResult::Continue;
}

// Works out whether state changes are due, writes them into `fbb` first and the samples after
// them, then joins both under `root`. The caller must finish the buffer on Continue and discard
// its contents on any other result.
ProcessResult J5Source::ReadFrame(flatbuffers::FlatBufferBuilder& fbb, SignalFrameOffset& root) {
  // Held through the wait for the chip, so SetParameters can block until the frame arrives or the
  // wait ends. The lock is released before the reader thread takes queueMutex_.
  std::lock_guard<std::mutex> settings(settingsMutex_);
  // Kept so that a frame that does not come leaves the state-change schedule as it was.
  const uint32_t countdown = stateChangeCountdown_;
  const int32_t binCount = lastBinCount_;
  const bool first = firstFrame_;
  // Undoes what this call changed in the schedule, including the fields BuildStateChanges writes.
  // Without it, state changes built into a discarded frame would count as delivered and the flow
  // would miss them.
  const auto noFrame = [&] {
    stateChangeCountdown_ = countdown;
    lastBinCount_ = binCount;
    firstFrame_ = first;
    return ProcessResult::Break;
  };

  bool repeat = false;
  // A reload value of N repeats the state changes every N + 1 frames. With 2, the countdown runs 0
  // (repeat, set to 2), 2, 1, 0 (repeat); with 0, every frame repeats them.
  if (stateChangeReload_) {
    repeat = stateChangeCountdown_ == 0;
    stateChangeCountdown_ = repeat ? *stateChangeReload_ : stateChangeCountdown_ - 1;
  }
  uint32_t bins = 0;
  if (j5driver_get_frame_bin_count(driver_, &bins) != 0) return ProcessResult::EndOfData;
  int method = 0;
  j5driver_get_sweep_trigger_method(driver_, &method);
  uint32_t readSize = 0;
  j5driver_get_frame_read_size(driver_, &readSize);
  // Compared as 64-bit values so that the initial -1 differs from every possible bin count; in 32
  // bits it would convert to 4294967295.
  const bool binsChanged = static_cast<int64_t>(bins) != lastBinCount_;
  if (first || binsChanged || readSize != lastReadSize_) {
    // Must come before both the discarded read and the real one, since either may be the first at
    // the new size.
    j5driver_host_adjust_com_buffer(driver_);
    lastReadSize_ = readSize;
    if (first && method == 2) {
      // The first frame of a software-triggered sweep is stale.
      uint32_t counter = 0;
      // Read without a destination, and into a local counter, so nothing of this frame reaches the
      // output. If it does not come, firstFrame_ stays set and the next call discards a frame
      // again.
      const J5HostRead dropped = j5driver_host_read_frame(driver_, bins, {nullptr}, &counter, true);
      if (dropped == J5HostRead::Failed) return ProcessResult::EndOfData;
      if (dropped != J5HostRead::Frame) return noFrame();
    }
  }

  StateChangesOffset stateChanges;
  // The conditions are separate: a changed bin count alone sends only the zone, a first or
  // repeated frame sends zone and settings, and configured registers go out with every frame. The
  // registers are read here, before the wait for the samples.
  if (binsChanged || !regsPerFrame_.empty() || first || repeat) {
    bool failed = false;
    stateChanges = BuildStateChanges(fbb, bins, binsChanged || first || repeat, first || repeat, failed);
    if (failed) return ProcessResult::EndOfData;
  }

  uint32_t counter = 0;
  SignalOffset signal;
  // Stays Failed when the number format is neither of the two below, which ends the flow.
  DataRead read = DataRead::Failed;
  if (numberFormat_ == NumberFormat::Float) read = ReadFloat(fbb, bins, counter, signal);
  if (numberFormat_ == NumberFormat::RawBytes) read = ReadRaw(fbb, bins, counter, signal);
  if (read == DataRead::NoFrame) return noFrame();
  if (read == DataRead::Failed) return ProcessResult::EndOfData;

  // Taken after the samples have arrived, so it includes the wait for the frame.
  const uint64_t timestamp =
      steadyTimestamps_ ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    SteadyClock::now().time_since_epoch())
                                                    .count())
                        : MillisecondsSinceEpoch();
  // Uses the saved `first`, because BuildStateChanges has already cleared firstFrame_.
  UpdateStatistics(first);
  // The key must be the same id that ReadFloat or ReadRaw wrote into the signal; all three choose
  // it by steadyTimestamps_.
  KeyedOffset<Serialization::Signal> signals[] = {{steadyTimestamps_ ? kSignalRadarJ5Steady : kSignalRadarJ5, signal}};
  root = detail::MakeSignalFrame(fbb, counter, timestamp, stateChanges, signals);
  return ProcessResult::Continue;
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> J5Source::BuildStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                              uint32_t bins, bool zone,
                                                                              bool settings, bool& failed) {
  // The state changes form a complete FlatBuffer of their own, so they need a separate builder. It
  // is shared by all calls, which is why this runs under settingsMutex_.
  auto& b = stateBuilder_;
  b.Clear();
  FixedList<KeyedOffset<Serialization::ParameterSection>, 2> sections;
  if (zone) {
    // Recorded before the frame is known to arrive; ReadFrame restores the old value if it does
    // not.
    lastBinCount_ = static_cast<int32_t>(bins);
    float start = 0.0f;
    float end = 0.0f;
    float binLength = 0.0f;
    j5driver_get_frame_area(driver_, &start, &end);
    j5driver_get_bin_length(driver_, &binLength);
    KeyedOffset<Serialization::Parameter> zoneRows[] = {
        Keyed<Serialization::Parameter>(b, kNumberOfBinsKey, Serialization::CreateUInt32Scalar(b, bins)),
        Keyed<Serialization::Parameter>(b, kRangeOffsetKey, Serialization::CreateFloatScalar(b, start)),
        Keyed<Serialization::Parameter>(b, kBinLengthKey, Serialization::CreateFloatScalar(b, binLength))};
    sections.push_back({kDetectionZoneSection, Serialization::CreateKeyedTable<Serialization::ParameterSection>(
                                                   b, kDetectionZoneSection,
                                                   detail::WriteSortedByKey<Serialization::Parameter>(b, zoneRows))});
  }
  // Room for exactly the eleven settings below plus the GetRegs row; another setting needs a
  // larger capacity.
  FixedList<KeyedOffset<Serialization::Parameter>, 12> chip;
  if (settings) {
    const int32_t dacRange[] = {dacMin_, dacMax_};
    const float frameArea[] = {frameAreaStart_, frameAreaEnd_};
    chip.push_back(Keyed<Serialization::Parameter>(b, kSampleIdKey, Serialization::CreateUInt32Scalar(b, sampleId_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kCenterFreqKey, CreateInt32Scalar(b, centerFreq_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kTxPowerKey, CreateInt32Scalar(b, txPower_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kPrfDivisorKey, CreateInt32Scalar(b, prfDivisor_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kDacRangeKey, BuildVariantArray(b, {2}, dacRange)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kFrameAreaKey, BuildVariantArray(b, {2}, frameArea)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kFpsKey, Serialization::CreateFloatScalar(b, fps_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kIterationsKey, CreateInt32Scalar(b, iterations_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kPulsesPerStepKey, CreateInt32Scalar(b, pulsesPerStep_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kDownConversionKey, CreateInt32Scalar(b, downConversion_)));
    chip.push_back(Keyed<Serialization::Parameter>(b, kBytesPerCounterKey, CreateInt32Scalar(b, bytesPerCounter_)));
    // From here on only the repeat schedule brings the settings back, unless ReadFrame restores
    // the flag because no frame came.
    firstFrame_ = false;
  }
  if (!regsPerFrame_.empty()) {
    regValues_.resize(2 * regsPerFrame_.size());
    for (std::size_t i = 0; i < regsPerFrame_.size(); ++i) {
      const uint8_t entry = regsPerFrame_[i];
      uint8_t value = 0;
      // The select bit is removed to get the register address: entry 0x85 reads XIF register 0x05,
      // while entry 0x05 reads PIF register 0x05. The output row keeps the full entry, so the two
      // stay distinct.
      const int status = entry & kXifBit
                             ? j5driver_get_xif_register(driver_, static_cast<uint8_t>(entry - kXifBit), &value)
                             : j5driver_get_pif_register(driver_, entry, &value);
      // One unreadable register gives up the whole frame, and ReadFrame turns this into EndOfData.
      // The half-built state builder is cleared at the next call.
      if (status != 0) {
        failed = true;
        return 0;
      }
      regValues_[2 * i] = entry;
      regValues_[2 * i + 1] = value;
    }
    // A single register gives a flat pair; three registers give shape {3, 2} over six bytes.
    const ArrayShape shape = regsPerFrame_.size() == 1 ? ArrayShape{2} : ArrayShape{regsPerFrame_.size(), 2};
    chip.push_back(Keyed<Serialization::Parameter>(b, kGetRegsKey, BuildVariantArray(b, shape, regValues_)));
  }
  if (!chip.empty()) {
    sections.push_back({kChipJ5Section, Serialization::CreateKeyedTable<Serialization::ParameterSection>(
                                            b, kChipJ5Section, detail::WriteSortedByKey<Serialization::Parameter>(
                                                                   b, {chip.data(), chip.size()}))});
  }
  const auto sorted = detail::WriteSortedByKey<Serialization::ParameterSection>(b, {sections.data(), sections.size()});
  b.FinishSizePrefixed(Serialization::CreateParameterSet(b, sorted, 0));
  // The finished bytes are nested in the frame's buffer, so the state builder is free for reuse.
  // The alignment goes along because the nested values are read in place and need it in the outer
  // buffer too.
  return NestStateChanges(fbb, {b.GetBufferPointer(), b.GetSize()}, b.GetBufferMinAlignment());
}

// Waits for the frame and reads its samples into `destination`.
J5Source::DataRead J5Source::ReadSamples(frame_data_buf destination, uint32_t bins, uint32_t& counter, bool raw) {
  switch (j5driver_host_read_frame(driver_, bins, destination, &counter, raw)) {
    case J5HostRead::Frame:
      return DataRead::Done;
    case J5HostRead::Failed:
      return DataRead::Failed;
    case J5HostRead::TimedOut:
      CORVANE_LOG(LogLevel::Warning) << "J5Source: no frame from the J5 in time";
      return DataRead::NoFrame;
    // Any other outcome, such as a cancelled wait, is treated as no frame but without a warning.
    default:
      return DataRead::NoFrame;
  }
}

// The layout follows the chip's downconversion as the driver reports it, which
// is what the frame read delivers.
J5Source::DataRead J5Source::ReadFloat(flatbuffers::FlatBufferBuilder& fbb, uint32_t bins, uint32_t& counter,
                                      SignalOffset& signal) {
  bool downconversion = false;
  if (j5driver_get_downconversion(driver_, &downconversion) != 0) return DataRead::Failed;
  const uint32_t rows = downconversion ? 2 : 1;
  float* values = nullptr;
  // `values` points into the builder's own memory, which moves when the builder grows. Nothing may
  // be written to `fbb` between this line and the end of the read. With downconversion and 100
  // bins this reserves 200 floats, shaped {2, 100}; without it, 100 floats shaped {1, 100}.
  const auto data = fbb.CreateUninitializedVector<float>(std::size_t{rows} * bins, &values);
  frame_data_buf destination;
  destination.values = values;
  const DataRead read = ReadSamples(destination, bins, counter, false);
  // The reserved vector stays in `fbb` unused; the caller discards the whole buffer in this case.
  if (read != DataRead::Done) return read;
  signal = SignalOfData(fbb, steadyTimestamps_ ? kSignalRadarJ5Steady : kSignalRadarJ5,
                        downconversion ? kArrayBbiqFloat32 : kArrayRfFloat32, DataType::Float32,
                        Serialization::VariantArray::VT_FLOAT_DATA, data.o, {rows, bins});
  return DataRead::Done;
}

J5Source::DataRead J5Source::ReadRaw(flatbuffers::FlatBufferBuilder& fbb, uint32_t bins, uint32_t& counter,
                                    SignalOffset& signal) {
  int bytesPerCounter = 0;
  bool downconversion = false;
  // A negative byte count is refused because it would turn into a huge vector length below.
  if (j5driver_get_bytes_per_counter(driver_, &bytesPerCounter) != 0 ||
      j5driver_get_downconversion(driver_, &downconversion) != 0 || bytesPerCounter < 0) {
    return DataRead::Failed;
  }
  // Bins come first here, unlike the float layout, where I/Q is the first dimension. With 100
  // bins, downconversion and 3 bytes per counter the shape is {100, 2, 3}, or 600 bytes.
  const ArrayShape shape = downconversion ? ArrayShape{bins, 2, bytesPerCounter} : ArrayShape{bins, bytesPerCounter};
  uint8_t* bytes = nullptr;
  const auto data = fbb.CreateUninitializedVector<uint8_t>(static_cast<std::size_t>(shape.ElementCount()), &bytes);
  frame_data_buf destination;
  // The member filled must match the `raw` flag of the read: `bytes` with true, `values` with
  // false.
  destination.bytes = bytes;
  const DataRead read = ReadSamples(destination, bins, counter, true);
  if (read != DataRead::Done) return read;
  signal = SignalOfData(fbb, steadyTimestamps_ ? kSignalRadarJ5Steady : kSignalRadarJ5,
                        downconversion ? kArrayBbiqBytes : kArrayRfBytes, DataType::UInt8,
                        Serialization::VariantArray::VT_UINT8_DATA, data.o, shape);
  return DataRead::Done;
}

// Running mean and central moment sums of the frame period, reported at
// Debug about once per ReportInterval.
void J5Source::UpdateStatistics(bool first) {
  const int64_t now = SteadyClock::now().time_since_epoch().count();
  // Reads the old time and stores the new one in a single atomic step, since several nodes may do
  // this from different threads.
  const int64_t previous = PreviousFrameTime().exchange(now);
  float& m = statMoments_[0];
  float& m2 = statMoments_[1];
  float& m3 = statMoments_[2];
  float& m4 = statMoments_[3];
  if (!first) {
    const auto x = static_cast<float>(
        std::chrono::duration<double, std::milli>(SteadyClock::duration(now - previous)).count());
    // Incremented before use, so n is at least 1 in the divisions below.
    const auto n = static_cast<float>(++statCount_);
    const float delta = x - m;
    const float deltaN = delta / n;
    const float deltaN2 = deltaN * deltaN;
    // Zero for the first period, so only the mean moves then. For periods of 10 and 14 ms the
    // second step has delta 4, deltaN 2 and t 8, giving mean 12 and m2 8, the sum of the squared
    // deviations.
    const float t = delta * deltaN * (n - 1);
    m += deltaN;
    // The order matters: m4 needs the old m3 and m2, and m3 needs the old m2, so m2 is updated
    // last.
    m4 += t * deltaN2 * (n * n - 3 * n + 3) + 6 * deltaN2 * m2 - 4 * deltaN * m3;
    m3 += t * deltaN * (n - 2) - 3 * deltaN * m2;
    m2 += t;
  }
  // With an interval of 10 and 20 frames per second, the report comes once more than 200 periods
  // have been counted.
  if (static_cast<float>(statCount_) > reportInterval_ * fps_) {
    const auto n = static_cast<float>(statCount_);
    CORVANE_LOG(LogLevel::Debug) << std::setprecision(4) << "J5Source ms/frame: mean=" << m << " (fps=" << 1000 / m
                                 << "), std=" << std::sqrt(m2 / (n - 1)) << ", skew="
                                 << std::sqrt(n) * m3 / std::pow(m2, 1.5f) << ", kurtosis="
                                 << n * m4 / (m2 * m2) - 3;
    // Starting again from zero makes each report cover only the periods since the one before.
    statCount_ = 0;
    m = m2 = m3 = m4 = 0.0f;
  }
}

// --- Reader thread and queue ---

bool J5Source::ReadFramesThread() {
  for (;;) {
    // A new builder each round, because a queued frame takes its builder along. When no frame
    // came, the builder is simply freed.
    auto frame = std::make_unique<flatbuffers::FlatBufferBuilder>(kBuilderSize);
    SignalFrameOffset root;
    const ProcessResult result = ReadFrame(*frame, root);
    // Taken only after the read, so the flow can take queued frames while the chip is being waited
    // for.
    std::lock_guard<std::mutex> queue(queueMutex_);
    if (result == ProcessResult::EndOfData) {
      // Tells GetFrameFromQueue that no more frames will come; without the flag and the
      // notification, a flow waiting without a time limit would hang.
      stopReading_ = true;
      queueCondition_.notify_one();
      return false;
    }
    // A stop requested during the read discards the frame just read.
    if (stopReading_) {
      queueCondition_.notify_one();
      return true;
    }
    if (result == ProcessResult::Continue) {
      // Must precede Enqueue, which counts the finished size, and GetFrameFromQueue, which copies
      // the finished bytes.
      frame->FinishSizePrefixed(root);
      Enqueue(std::move(frame));
    }
    // Also sent when nothing was queued; the waiting side checks its condition again and goes on
    // waiting.
    queueCondition_.notify_one();
  }
}

// Under queueMutex_.
void J5Source::Enqueue(std::unique_ptr<flatbuffers::FlatBufferBuilder> frame) {
  // Counts the bytes written, not the builder's allocated capacity, so the memory really held can
  // be larger than queueBytes_.
  const std::size_t size = frame->GetSize();
  if (queueBytes_ + size > queueByteLimit_) {
    // The test uses the count before the increment and the message the count after it, so reports
    // show 1, 101, 201 and so on. The incoming frame is the one dropped; those already queued
    // stay.
    if (droppedFrames_++ % kDropReportEvery == 0) {
      CORVANE_LOG(LogLevel::Warning) << "J5Source: frame queue full (" << queueBytes_
                                     << " bytes), frames dropped: " << droppedFrames_;
    }
    return;
  }
  queueBytes_ += size;
  frameQueue_.push_back(std::move(frame));
}

ProcessResult J5Source::GetFrameFromQueue(SignalFrame& output) {
  std::unique_ptr<flatbuffers::FlatBufferBuilder> frame;
  {
    std::unique_lock<std::mutex> queue(queueMutex_);
    const auto ready = [this] { return !frameQueue_.empty() || stopReading_; };
    // The largest int32_t means waiting without a time limit.
    if (queueTimeoutMs_ == std::numeric_limits<int32_t>::max()) {
      queueCondition_.wait(queue, ready);
    } else if (!queueCondition_.wait_until(queue, SteadyClock::now() + std::chrono::milliseconds(queueTimeoutMs_),
                                           ready)) {
      return ProcessResult::Break;
    }
    // A reader that ended by a failure ends the flow; queued frames are dropped.
    if (stopReading_) return ProcessResult::EndOfData;
    frame = std::move(frameQueue_.front());
    frameQueue_.pop_front();
    // The buffer has not changed since Enqueue, so this subtracts exactly what was added.
    queueBytes_ -= frame->GetSize();
  }
  // Copied after the lock is released, so the reader can queue its next frame meanwhile; the local
  // pointer owns the frame and frees it on return.
  output.CopyFrom({frame->GetBufferPointer(), frame->GetSize()});
  return ProcessResult::Continue;
}

}  // namespace Halvex::Corvane
