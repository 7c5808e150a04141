/*
 * Plays recorded files into a flow, one record per Process call. SetParameters collects the paths,
 * the format and either pacing or slicing; BuildUp then opens the first file and points the cursor
 * at it, and Process picks the reader for the format. Unpaced signal frames, baseband and radar
 * records move on to the next file when the current one yields nothing, while paced playback ends
 * with its file. The signal frame paths share endOfData_, which turns later calls into EndOfData
 * at once.
 */
#include "Nodes/File/CorvaneSource.h"

#include <cmath>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/BasebandRecord.h"
#include "Nodes/File/RadarFrameRecord.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/File/SignalFrameRecord.h"
#include "Core/WallClock.h"

namespace Halvex::Corvane {

CORVANE_REGISTER_NODE(CorvaneSource, "fileSource");

namespace {

using namespace literals;

constexpr uint32_t kPathKey = "Path"_id;
constexpr uint32_t kPatternKey = "Pattern"_id;
constexpr uint32_t kAppendPathKey = "AppendPath"_id;
constexpr uint32_t kFormatKey = "Format"_id;

// A String parameter with at least one string.
std::optional<std::string> StringParameter(ParameterHelper::ParameterRef parameter) {
  const auto* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return std::nullopt;
  }
  return value->string_data()->Get(0)->str();
}

// The name serves twice: as the key of the parameter looked up and as the label in the error texts
// of Append.
void initializeFileSliceRanges(FileSliceRanges& ranges, ParameterHelper::SectionRef section, const std::string& name) {
  ranges.Append(ParameterHelper::GetArray<int32_t>(section[name.c_str()]), name);
}

}  // namespace

CorvaneSource::CorvaneSource(uint32_t nodeId) : FlowNode(nodeId) {}

void CorvaneSource::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                  gsl::span<const ParameterSection> sections) {
  // The node takes no node messages.
  if (sections.empty()) {
    return;
  }
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  if (section) {
    // Read before the path, because ReadPath consults appendPath_ to decide whether the earlier
    // list is dropped.
    ParameterHelper::ReadScalar(section[kAppendPathKey], appendPath_);
    ReadPath(context, section);
    ReadFormat(section);
  }
  pacingOn_ = ParameterHelper::ReadCommonNodeOptions(pacing_, section);
  // Pacing and slicing exclude each other: the paced path never asks slicing_, so the range
  // parameters are left unread.
  if (pacingOn_) {
    return;
  }
  initializeFileSliceRanges(slicing_.frameIndices, section, "FrameRanges");
  initializeFileSliceRanges(slicing_.sequenceNumbers, section, "SequenceNumberRanges");
  initializeFileSliceRanges(slicing_.timestamps, section, "TimeStampRanges");
  // Append adds to what earlier calls left in the lists, so this check covers ranges from all
  // calls so far, not just from this section.
  slicing_.CheckSingleKind();
}

// A directory adds its matching files to the list, whereas a single file replaces the list unless
// AppendPath is set. Nothing is opened here; that waits for BuildUp.
void CorvaneSource::ReadPath(const FlowContext& context, ParameterHelper::SectionRef section) {
  const auto path = StringParameter(section[kPathKey]);
  if (!path) {
    return;
  }
  const std::string absolute = ResolvePath(WithForwardSlashes(*path), context.rootDirectory);
  boost::system::error_code error;
  // The overload with an error code does not throw, so a path that cannot be examined counts as a
  // file and is added to the list as it stands.
  if (boost::filesystem::is_directory(absolute, error)) {
    files_.AddDirectory(absolute, ParameterHelper::GetString(section[kPatternKey], ".*"));
    directory_ = true;
    return;
  }
  if (!appendPath_) {
    files_.Clear();
  }
  files_.Add(absolute);
}

void CorvaneSource::ReadFormat(ParameterHelper::SectionRef section) {
  const auto format = StringParameter(section[kFormatKey]);
  if (!format) {
    return;
  }
  if (*format == "baseband_iq") {
    format_ = Format::BasebandIq;
  } else if (*format == "baseband_float") {
    format_ = Format::BasebandFloat;
  } else if (*format == "signalframe") {
    format_ = Format::SignalFrame;
  } else if (*format == "radarframe") {
    format_ = Format::RadarFrame;
    // FillRadarFrameSamples writes by index and does not grow the buffer, so it gets its full size
    // before the first record is read.
    radarSamples_.resize(kRadarFrameSamples);
  } else {
    throw FlowConfigurationError("Unsupported file format " + *format +
                                 " specified in parameters. Must be either \"signalframe\", \"baseband_iq\", or "
                                 "\"baseband_float\".");
  }
}

void CorvaneSource::BuildUp() {
  firstRecord_ = true;
  if (files_.Empty()) {
    throw FlowConfigurationError("CorvaneSource::No source files");
  }
  // A directory yields its entries in no fixed order, so sorting makes playback repeatable. It
  // reorders the whole list, including files that were added one by one.
  if (directory_) {
    files_.Sort();
  }
  // Rewind puts the position before the first file, so Next opens that one even when an earlier
  // run stopped further on. The cursor is reset last, as it needs the new descriptor.
  files_.Rewind();
  files_.Next();
  cursor_.Reset(files_.CurrentDescriptor(), files_.CurrentPath());
}

void CorvaneSource::TearDown() { files_.Close(); }

ProcessResult CorvaneSource::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  switch (format_) {
    case Format::SignalFrame: {
      const auto result = pacingOn_ ? ProcessPacedSignalFrame(frames, inputs, frames[output])
                                    : ProcessSignalFrame(frames[output]);
      // Counts every signal frame call, whether the slicing admitted the record or not. The first
      // record is therefore tested as index 0, and the index runs on across file changes.
      ++frameIndex_;
      return result;
    }
    case Format::BasebandIq:
      return ProcessBasebandData(frames[output], false);
    case Format::BasebandFloat:
      return ProcessBasebandData(frames[output], true);
    case Format::RadarFrame:
      return ProcessRadarFrame(frames[output]);
  }
  return ProcessResult::EndOfData;
}

bool CorvaneSource::OpenNextFile() {
  if (!files_.Next()) {
    return false;
  }
  cursor_.Reset(files_.CurrentDescriptor(), files_.CurrentPath());
  return true;
}

std::optional<gsl::span<const uint8_t>> CorvaneSource::ReadRecord() {
  return ReadLengthPrefixedRecord(cursor_, files_.CurrentPath());
}

// Calls `read` a second time after OpenNextFile has reset cursor_. The callable therefore has to
// look up the cursor and the path on each call and must not hold on to values of the previous
// file.
template <typename Read>
auto CorvaneSource::ReadInAnyFile(Read read) -> decltype(read()) {
  if (auto record = read()) {
    return record;
  }
  if (!OpenNextFile()) {
    return std::nullopt;
  }
  return read();
}

std::optional<gsl::span<const uint8_t>> CorvaneSource::ReadNextRecord() {
  return ReadInAnyFile([this] { return ReadRecord(); });
}

// Both ways of failing set endOfData_, so the caller need not do so. It stays within the current
// file, unlike ReadNextRecord.
std::optional<gsl::span<const uint8_t>> CorvaneSource::ReadVerifiedSignalFrame() {
  auto record = ReadRecord();
  if (!record) {
    endOfData_ = true;
    return std::nullopt;
  }
  if (!VerifySignalFrameRecord(*record, alignedRecord_)) {
    EndPlayback("Invalid signal frame record", *record);
    return std::nullopt;
  }
  return record;
}

uint64_t CorvaneSource::RecordPosition(gsl::span<const uint8_t> record) const {
  // The cursor stands just behind the record, whose span includes the length prefix. With the
  // cursor at 300 and a record of 100 bytes the result is 200, where the prefix starts. This holds
  // only until the next read.
  return cursor_.Position() - record.size();
}

void CorvaneSource::EndPlayback(const char* problem, gsl::span<const uint8_t> record) {
  endOfData_ = true;
  CORVANE_LOG(LogLevel::Warning) << problem << " at byte " << RecordPosition(record) << " of '"
                                 << files_.CurrentPath() << "', playback ends";
}

ProcessResult CorvaneSource::ProcessSignalFrame(SignalFrame& output) {
  if (endOfData_) {
    return ProcessResult::EndOfData;
  }
  const auto record = ReadNextRecord();
  if (!record) {
    endOfData_ = true;
    return ProcessResult::EndOfData;
  }
  // Checked once, where it was read; the slot shows it there.
  const auto frame = *record;
  if (!VerifySignalFrameRecord(frame, alignedRecord_)) {
    EndPlayback("Invalid signal frame record", frame);
    return ProcessResult::EndOfData;
  }
  // The slot receives the record before the slicing decides, so it is filled even when the call
  // returns Break.
  output.Lend(cursor_.Memory(), frame);
  const uint64_t timestamp = TimestampFromSignalFrame(frame);
  // Zero means that no reference is set yet. It is taken before the range test, so a first
  // timestamp of 5000 counts as 0 and a later one of 5200 as 200.
  if (slicing_.referenceTimestamp == 0) {
    slicing_.referenceTimestamp = timestamp;
  }
  const bool admitted = slicing_.IsWithinRanges(frameIndex_, CounterFromSignalFrame(frame), timestamp);
  return admitted ? ProcessResult::Continue : ProcessResult::Break;
}

// Works one record ahead. The first call only reads a record and registers its time with the
// clock; a later call whose input carries that time emits the record, then reads and registers the
// next one. With an unscaled clock and records at 100 and 200, the input at 100 sends out the
// first and registers 200.
ProcessResult CorvaneSource::ProcessPacedSignalFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                     SignalFrame& output) {
  if (endOfData_) {
    return ProcessResult::EndOfData;
  }
  if (firstRecord_) {
    firstRecord_ = false;
    const auto record = ReadVerifiedSignalFrame();
    if (!record) {
      return ProcessResult::EndOfData;
    }
    // This is a view, not a copy. It has to last until a matching input arrives, so nothing may
    // move the cursor before the record has been copied out.
    record_ = *record;
    SetSyncPoint(record_);
    return ProcessResult::Break;
  }
  if (!CheckProcessFrame(frames, inputs)) {
    return ProcessResult::Break;
  }
  // Copied, not lent as in the unpaced path, because the timestamp is then overwritten in the
  // slot. Both steps come before the next read, which replaces record_ and syncTime_.
  output.CopyFrom(record_);
  OverwriteTimestamp(output.GetMutableBuffer(), static_cast<uint64_t>(syncTime_));
  // Paced playback stays within the current file.
  if (const auto next = ReadVerifiedSignalFrame()) {
    record_ = *next;
    SetSyncPoint(record_);
  }
  // When no further record was read, endOfData_ is now set: this frame still goes out and the next
  // call reports the end.
  return ProcessResult::Continue;
}

void CorvaneSource::SetSyncPoint(gsl::span<const uint8_t> record) {
  // In double, as the time scale is a ratio; clamped so that a wild
  // timestamp cannot overflow the conversion back.
  const auto timestamp = static_cast<int64_t>(TimestampFromSignalFrame(record));
  // The offset is added before scaling. Timestamp 1000 with offset 24, numerator 3 and denominator
  // 2 gives 3 · (1024 / 2) = 1536.
  const double scaled = static_cast<double>(pacing_.SyncNumerator) *
                        ((static_cast<double>(timestamp) + static_cast<double>(pacing_.SyncOffset)) /
                         static_cast<double>(pacing_.SyncDenominator));
  // Lies just below the largest int64_t, about 9.22e18, so the cast stays defined. Since fmin
  // prefers a number to a NaN, a quotient of 0 / 0 ends at this limit too.
  constexpr double kLimit = 9.2e18;
  syncTime_ = static_cast<int64_t>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, scaled))));
  services->Clock().AddSyncPoint(static_cast<uint64_t>(syncTime_));
}

// Looks only at the first input and wants exact equality. For any other time the pending record
// stays where it is and waits.
bool CorvaneSource::CheckProcessFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs) const {
  if (inputs.empty()) {
    return false;
  }
  return TimestampFromSignalFrame(frames[inputs[0]].GetBuffer()) == static_cast<uint64_t>(syncTime_);
}

ProcessResult CorvaneSource::ProcessBasebandData(SignalFrame& output, bool floatHeader) {
  if (endOfData_) {
    return ProcessResult::EndOfData;
  }
  const size_t headerSize = floatHeader ? kBasebandFloatHeaderSize : kBasebandIqHeaderSize;
  // The path is fetched inside the lambda, so after a file change the warnings name the new file.
  const auto record =
      ReadInAnyFile([this, headerSize] { return ReadBasebandRecord(cursor_, headerSize, files_.CurrentPath()); });
  if (!record) {
    return ProcessResult::EndOfData;
  }
  const auto& header = record->header;
  if (header.frameCounter % 10000 == 0) {
    CORVANE_LOG(LogLevel::Debug) << "Read framecounter " << header.frameCounter << " from baseband data";
  }
  // 2018 bins pass, 2019 throw. A count whose samples run past the end of the file does not get
  // here, because ReadBasebandRecord already fails on it.
  if (header.binCount > kMaxBasebandBins) {
    throw FileError("Unlikely number of bins encountered, aborting", files_.CurrentPath());
  }
  // The parsed header carries no time, so the current wall clock is handed over for the frame.
  basebandFrames_.Write(output, header, record->samples, MillisecondsSinceEpoch());
  return ProcessResult::Continue;
}

ProcessResult CorvaneSource::ProcessRadarFrame(SignalFrame& output) {
  if (endOfData_) {
    return ProcessResult::EndOfData;
  }
  const auto record = ReadNextRecord();
  if (!record) {
    return ProcessResult::EndOfData;
  }
  const auto* frame = VerifyRadarFrameRecord(*record, alignedRecord_);
  if (frame == nullptr) {
    // A damaged recording is an error, not its end: the run stops with it.
    CORVANE_LOG(LogLevel::Error) << "Damaged radarframe record at byte " << RecordPosition(*record) << " of '"
                                 << files_.CurrentPath() << "'";
    throw std::runtime_error("radar prefixed frame verify failed");
  }
  // Has to run before WriteSignalFrame, whose builder callback reads radarSamples_. The last
  // dimension there, 2, is the I/Q pair that this call interleaves.
  FillRadarFrameSamples(*frame, radarSamples_);
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {kRadarFrameEntries, kRadarFrameBins, 2U}, frame->counter(), frame->timestamp(),
                            SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_XTMIN, radarSamples_);
  });
  return ProcessResult::Continue;
}

}  // namespace Halvex::Corvane
