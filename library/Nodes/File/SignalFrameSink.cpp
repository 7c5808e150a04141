/*
 * Turns the frames of each cycle into records of a file or pipe. BuildUp chooses a synchronous or
 * asynchronous writer and gives it WriteFrame as its callback; Process only passes slot buffers
 * on. WriteFrame, on the thread that writes, opens files, decides on splits and writes, so the
 * output opens with the first record and not in BuildUp. Split requests and names cross to that
 * thread under splitMutex_. TearDown stops the writer before it closes the file.
 */
#include "Nodes/File/SignalFrameSink.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Nodes/File/AsyncFileWriter.h"
#include "Nodes/File/FileSet.h"
#include "Nodes/File/SignalFrameRecord.h"

namespace Halvex::Corvane {

CORVANE_REGISTER_NODE(SignalFrameSink, "fileSink");

namespace {

using namespace literals;
using ParameterHelper::GetScalar;
using ParameterHelper::ReadScalar;

constexpr uint32_t kPathKey = "Path"_id;
constexpr uint32_t kSplitMinSizeKey = "SplitMinSize"_id;
constexpr uint32_t kSplitManualKey = "SplitManual"_id;
constexpr uint32_t kSplitIdKey = "SplitId"_id;
constexpr uint32_t kSplitTimeSourceKey = "SplitTimeSource"_id;
constexpr uint32_t kWriteAsyncKey = "WriteAsync"_id;
constexpr uint32_t kMakeFifoKey = "MakeFIFO"_id;
constexpr uint32_t kEnabledKey = "Enabled"_id;
constexpr uint32_t kSplitNowKey = "SplitNow"_id;
constexpr uint32_t kSplitNameKey = "SplitName"_id;

uint64_t UtcSeconds() {
  // Throws "could not convert calendar time to UTC time" when the clock cannot be read as UTC.
  const auto now = boost::posix_time::second_clock::universal_time();
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return static_cast<uint64_t>((now - epoch).total_seconds());
}

}  // namespace

SignalFrameSink::SignalFrameSink(uint32_t nodeId) : FlowNode(nodeId) {}

void SignalFrameSink::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                    gsl::span<const ParameterSection> sections) {
  // A call without sections is a node message, which can only steer splitting; options are read
  // only from this node's own section.
  if (sections.empty()) {
    ReadMessage(parameters);
    return;
  }
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  if (section) {
    ReadOptions(context, section);
  }
}

void SignalFrameSink::ReadOptions(const FlowContext& context, ParameterHelper::SectionRef section) {
  if (section[kPathKey]) {
    const auto path = ParameterHelper::GetString(section[kPathKey], "");
    if (!path.empty()) {
      std::lock_guard<std::mutex> lock(splitMutex_);
      path_ = ResolvePath(WithForwardSlashes(path), context.rootDirectory);
    }
  }
  if (const auto size = GetScalar<int32_t>(section[kSplitMinSizeKey])) {
    if (*size < 0) {
      throw FlowConfigurationError("SplitMinSize cannot be a negative number");
    }
    // Both 5000 and 0 become 1048576, so any accepted value turns splitting by size on. Without
    // the key splitMinSize_ keeps its value, initially 0, which means off.
    splitMinSize_ = std::max<uint64_t>(static_cast<uint64_t>(*size), kMinimumSplitSize);
    if (static_cast<uint64_t>(*size) < kMinimumSplitSize) {
      CORVANE_LOG(LogLevel::Warning) << "File split size set to minimum value: " << splitMinSize_;
    }
  }
  ReadScalar(section[kSplitManualKey], splitManual_);
  splitId_ = ParameterHelper::GetString(section[kSplitIdKey], splitId_);
  if (section[kSplitTimeSourceKey]) {
    const auto source = ParameterHelper::GetString(section[kSplitTimeSourceKey], "RealTime");
    // Any text other than RealTime selects the timestamp of the frame.
    splitTimeSource_ = source == "RealTime" ? SplitTimeSource::RealTime : SplitTimeSource::FrameTimestamp;
  }
  ReadScalar(section[kWriteAsyncKey], writeAsync_);
  if (const auto size = GetScalar<uint32_t>(section[kAsyncBlockSizeKey])) {
    asyncBlockSize_ = *size;
  }
  if (const auto count = GetScalar<uint32_t>(section[kAsyncBlockCountKey])) {
    asyncBlockCount_ = *count;
  }
  ReadScalar(section[kMakeFifoKey], makeFifo_);
  ReadScalar(section[kEnabledKey], enabled_);
}

void SignalFrameSink::ReadMessage(gsl::span<const uint8_t> message) {
  if (!splitManual_) {
    return;
  }
  const auto* set = ParameterHelper::GetParameterSet(message);
  if (set == nullptr || set->sections() == nullptr) {
    return;
  }
  for (const auto* section : *set->sections()) {
    const ParameterHelper::SectionRef ref(section);
    if (const auto now = GetScalar<int32_t>(ref[kSplitNowKey])) {
      std::lock_guard<std::mutex> lock(splitMutex_);
      // A later 0 withdraws a request that the writing thread has not picked up yet.
      splitRequested_ = *now != 0;
    }
    if (ref[kSplitNameKey]) {
      const auto name = ParameterHelper::GetString(ref[kSplitNameKey], "");
      // The name is appended to the recording's directory and must not lead out of it. A SplitNow
      // in the same section counts even when the name is refused.
      if (!IsPlainFileStem(name)) {
        CORVANE_LOG(LogLevel::Warning) << "SplitName refused: '" << name << "' is not a plain file name";
        continue;
      }
      std::lock_guard<std::mutex> lock(splitMutex_);
      splitFileName_.Override(name);
    }
  }
}

void SignalFrameSink::BuildUp() {
  if (!enabled_) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(splitMutex_);
    if (path_.empty()) {
      throw FlowConfigurationError("No output file configured ([FileOutput]->Path)");
    }
    if (Splitting()) {
      splitFileName_.Init(path_);
    }
  }
  // Makes CheckSplit open a file for the first record of this run.
  firstRecord_ = true;
  auto write = [this](gsl::span<const unsigned char> record) { WriteFrame(record); };
  std::unique_ptr<FileWriter<unsigned char>> writer;
  if (writeAsync_) {
    writer = std::make_unique<AsyncFileWriter>(write, asyncBlockSize_, asyncBlockCount_);
  } else {
    writer = std::make_unique<SyncFileWriter>(write);
  }
  writer_ = std::move(writer);
}

ProcessResult SignalFrameSink::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  if (!enabled_ || !writer_) {
    return ProcessResult::Continue;
  }
  for (const auto input : inputs) {
    auto& slot = frames[input];
    if (slot.Status() == ProcessResult::Continue) {
      writer_->Write(slot.GetBuffer());
    }
  }
  return ProcessResult::Continue;
}

void SignalFrameSink::TearDown() {
  if (!enabled_ || !writer_) {
    return;
  }
  std::exception_ptr failure;
  try {
    // The writer stops first, since WriteFrame needs the file for as long as it may be called. An
    // exception from it is held back until the file is closed, and takes precedence over a failed
    // close.
    writer_->Stop();
  } catch (...) {
    failure = std::current_exception();
  }
  const bool closed = file_.Close();
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (!closed) {
    ThrowWriteError();
  }
}

void SignalFrameSink::WriteFrame(gsl::span<const unsigned char> record) {
  // Comes before the write, so that the record that triggers a split is the first one in the new
  // file. A pipe is flushed after each record; its reader would otherwise wait for the 1 MiB
  // buffer to fill.
  CheckSplit(record);
  if (!file_.Write(record) || (makeFifo_ && !file_.Flush())) {
    ThrowWriteError();
  }
}

uint64_t SignalFrameSink::SplitTime(gsl::span<const unsigned char> record) const {
  // Whole seconds are scaled to the milliseconds that the file namer works in. A frame without a
  // stored timestamp gives 0, which is named as the start of 1970.
  return splitTimeSource_ == SplitTimeSource::RealTime ? UtcSeconds() * 1000 : TimestampFromSignalFrame(record);
}

void SignalFrameSink::CheckSplit(gsl::span<const unsigned char> record) {
  if (firstRecord_) {
    firstRecord_ = false;
    OpenFile(Splitting(), SplitTime(record));
    return;
  }
  bool requested = false;
  {
    std::lock_guard<std::mutex> lock(splitMutex_);
    // Read and cleared under one lock, so that a request causes one split and one arriving just
    // afterwards is kept for the next record.
    requested = splitRequested_;
    splitRequested_ = false;
  }
  // A failed stream has no position and never splits by size.
  if (requested || (splitMinSize_ > 0 && !file_.Failed() && file_.Position() > splitMinSize_)) {
    // The position does not include this record yet. With a minimum of 1048576 and records of
    // 400000 bytes, the third brings the file to 1200000 and the fourth opens the next file.
    OpenFile(true, SplitTime(record));
  }
}

void SignalFrameSink::OpenFile(bool split, uint64_t splitTime) {
  // Closing writes out what the old file still has buffered, so a full disk can show up here. With
  // no file open yet it succeeds.
  if (!file_.Close()) {
    ThrowWriteError();
  }
  std::string name;
  {
    std::lock_guard<std::mutex> lock(splitMutex_);
    name = split ? splitFileName_.Next(splitTime) : path_;
  }
  // Opening may wait (a pipe waits for its reader): not under the lock.
  if (makeFifo_) {
    file_.OpenPipe(name);
  } else if (split) {
    // The name may come back with a number added when the wanted one exists; path_ below takes the
    // name really used.
    name = file_.OpenNew(name);
  } else {
    file_.OpenTruncating(name);
  }
  std::lock_guard<std::mutex> lock(splitMutex_);
  path_ = name;
}

void SignalFrameSink::ThrowWriteError() {
  // The text comes from errno, so callers must get here before another call can change it.
  CORVANE_LOG(LogLevel::Error) << "Error writing signal frame to flatbuffers file: " << std::strerror(errno);
  throw FlowProcessError("Could not write to file.");
}

}  // namespace Halvex::Corvane
