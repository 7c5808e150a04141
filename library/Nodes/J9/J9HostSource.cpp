/*
 * Drives a J9 radar target over an HXRPC connection and turns its frame stream into flow signal
 * frames. BuildUp works from what SetParameters stored: it checks the settings, opens the link,
 * configures the target and writes the metadata files. Process opens the stream when there is
 * none, waits for one frame, checks it and writes it out with its Tx and Rx masks. Stream, client
 * and connection live across calls, each depending on the next. The wrap count and the
 * state-change flag also carry over from frame to frame.
 */
#include "Nodes/J9/J9HostSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/RegularFile.h"
#include "Core/SignalFrameHelper.h"
#include "Core/WallClock.h"
#include "Nodes/File/FileSet.h"
#include "Nodes/J9/ChipJ9.h"
#include "Nodes/J9/J9Links.h"
#include "Nodes/J9/J9Semantics.h"
#include "Service/Connection/HXRPCMethod.h"

namespace Halvex::Corvane {
namespace {

using namespace literals;
using ParameterHelper::ReadScalar;
using Serialization::DataType;

constexpr uint32_t kFirmwareFileKey = 0x165246da;
constexpr uint32_t kUserMetadataFileKey = 0x881be873;

constexpr const char* kHostSourceMissingRfText =
    "J9hostsource expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RF_FLOAT32 see Semantics";

// Frame rates under this get a read time-out of two frame periods.
constexpr float kSlowFps = 2.0f;
// A read time-out beyond a day means a frame rate set by mistake.
constexpr double kLongestReadTimeoutMs = 24.0 * 60 * 60 * 1000;
// Reads wait this long at a time, asking the host's stop in between.
constexpr uint32_t kReadSliceMs = 100;

CORVANE_REGISTER_NODE_WITH_ID(J9HostSource<J9KTLink>, J9KTLink::kTypeId, "j9hostsource");
CORVANE_REGISTER_NODE_WITH_ID(J9HostSource<J9SimLink>, J9SimLink::kTypeId, "j9hostsourceSim");

// A path of the flow, with Windows separators, resolved against its root;
// none for a missing, non-String or empty value.
std::optional<std::string> ReadPath(ParameterHelper::ParameterRef parameter, const FlowContext& context) {
  const std::string path = ParameterHelper::GetString(parameter, {});
  if (path.empty()) {
    return std::nullopt;
  }
  return ResolvePath(WithForwardSlashes(path), context.rootDirectory);
}

// The current value is passed as the default, so a section without this key keeps what the
// initialiser or an earlier section set.
void ReadString(ParameterHelper::ParameterRef parameter, std::string& target) {
  target = ParameterHelper::GetString(parameter, target);
}

[[noreturn]] void ThrowBadDatatype() { throw std::runtime_error("Semantic has bad datatype."); }

// The first value of a UInt32 mask; 0 when the target sent none.
uint32_t MaskOf(const Serialization::SignalFrame* frame, uint32_t array) {
  const auto* mask = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, array);
  if (mask == nullptr) {
    return 0;
  }
  // A mask that is present with another type fails the frame, whereas an absent one merely reads
  // as 0.
  if (mask->type() != DataType::UInt32) {
    ThrowBadDatatype();
  }
  const auto* values = mask->uint32_data();
  return values != nullptr && values->size() > 0 ? values->Get(0) : 0;
}

}  // namespace

J9HostSourceBase::~J9HostSourceBase() = default;

void J9HostSourceBase::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                     gsl::span<const ParameterSection> sections) {
  // Sections are applied in the order given, so where two hold the same key the later one wins.
  // The ADC trim data is read once, from the whole parameter buffer.
  for (const auto& entry : sections) {
    if (const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey)) {
      ReadSection(context, section);
    }
  }
  readADCTrimData(parameters);
}

void J9HostSourceBase::ReadSection(const FlowContext& context, ParameterHelper::SectionRef section) {
  if (auto firmware = ReadPath(section[kFirmwareFileKey], context)) {
    connectionParams_.firmwarePath = std::move(*firmware);
  }
  // Read through a local so that the stored pin changes only when the read succeeds; BuildUp tests
  // the stored pin and refuses to start without one.
  uint8_t irqPin = 0;
  if (section["IRQPin"_id].TryGet(irqPin)) {
    connectionParams_.irqPin = irqPin;
  }
  ReadString(section["MODE"_id], mode_);
  ReadScalar(section["FPS"_id], fps_);
  ReadScalar(section["DoRadarConfig"_id], doRadarConfig_);
  ReadScalar(section["PulsePeriod"_id], pulsePeriod_);
  ReadScalar(section["MframesPerPulse"_id], mframesPerPulse_);
  ReadScalar(section["PulsesPerIteration"_id], pulsesPerIteration_);
  ReadScalar(section["IterationsPerFrame"_id], iterationsPerFrame_);
  ReadScalar(section["TxPower"_id], txPower_);
  ReadScalar(section["InterleavedFrames"_id], interleavedFrames_);
  ReadScalar(section["DoStressTest"_id], connectionParams_.stressTest);
  ReadScalar(section["SpiSpeed"_id], connectionParams_.busSpeed);
  ReadString(section["CommunicationInterface"_id], connectionParams_.interface);
  ReadScalar(section["SimPort"_id], connectionParams_.simulatorPort);
  if (auto path = ReadPath(section["MetadataFile"_id], context)) {
    metadataPath_ = std::move(*path);
  }
  if (auto path = ReadPath(section[kUserMetadataFileKey], context)) {
    userMetadataPath_ = std::move(*path);
  }
}

void J9HostSourceBase::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "J9HostSource::BuildUp()";
  if (!connectionParams_.irqPin) {
    throw FlowConfigurationError("No IRQPin configured");
  }
  // Refused before the target is touched.
  const std::optional<uint32_t> slowReadTimeout = SlowReadTimeoutMs();
  CheckMetadataPaths();
  // The link of an earlier build goes before the new one opens: it holds the
  // device (or the simulator's connection) the new link needs. Its frame
  // stream goes first, then the client, then the connection; the stream is
  // opened anew at the next Process.
  frameStream_.reset();
  client_.reset();
  connection_.reset();
  // If opening throws, stream, client and connection are already empty, so nothing of the earlier
  // link stays in use.
  connection_ = OpenConnection(connectionParams_);
  client_ = std::make_unique<J9Client>(connection_);
  configureKT40Parameters();
  // Needs the open connection, which supplies the firmware version.
  WriteMetadataFiles();
  // Without a slow rate the time-out is left alone here; its initial value is 1000 ms.
  if (slowReadTimeout) {
    readTimeoutMs_ = *slowReadTimeout;
  }
}

// The first test is written as a negation so that a NaN rate, for which every comparison is false,
// also returns none.
std::optional<uint32_t> J9HostSourceBase::SlowReadTimeoutMs() const {
  // An unset rate fails the configuration with its own text.
  if (!(fps_ < kSlowFps) || fps_ <= kUnsetFps) {
    return std::nullopt;
  }
  // Two frame periods, rounded up to whole milliseconds: 0.5 FPS gives 4000 ms, and 1.5 FPS gives
  // 1333.3, hence 1334 ms.
  const double timeout = std::ceil((1000.0 / static_cast<double>(fps_)) * 2.0);
  // A day is 86,400,000 ms, so rates below about 0.000023 FPS are refused. The test must precede
  // the cast below, because a tiny rate could give a value that does not fit in 32 bits.
  if (timeout > kLongestReadTimeoutMs) {
    std::ostringstream text;
    text << "FPS " << fps_ << " waits " << std::fixed << std::setprecision(0) << timeout
         << " ms for a frame, more than a day";
    throw FlowConfigurationError(text.str());
  }
  return static_cast<uint32_t>(timeout);
}

void J9HostSourceBase::CheckMetadataPaths() const {
  const std::pair<const std::string&, const char*> files[] = {
      {metadataPath_, "Couldn't write deviceId and firmwareVersion to file"},
      {userMetadataPath_, "Couldn't write user metadata to file"}};
  for (const auto& [path, failure] : files) {
    if (path.empty()) {
      continue;
    }
    try {
      // A missing file passes, since WriteMetadataFiles creates it. Other file errors become
      // configuration errors here, before the link is opened.
      CheckRegularFileOrMissing(path);
    } catch (const FileError& error) {
      throw FlowConfigurationError(std::string(failure) + ": " + error.what());
    }
  }
}

const Serialization::SignalFrame* J9HostSourceBase::ReadFrame(bool& stopped) {
  stopped = false;
  // The steady clock keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the remainder is negative and becomes 0, so the stream is still
    // polled one last time. With 250 ms to wait and nothing arriving, the slices are about 100,
    // 100 and 50 ms.
    const uint32_t slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, kReadSliceMs));
    const Serialization::SignalFrame* frame = frameStream_->Read(slice);
    // A slice under 100 ms means the deadline falls within it, so this read was the last. A null
    // result does not say why it ended; Process works that out from Rejected and the status.
    if (frame != nullptr || frameStream_->Rejected() || slice < kReadSliceMs ||
        frameStream_->Stream().Status() != HXRPCStream::kPending) {
      return frame;
    }
    // Asked only after a read that brought nothing, so a frame that has arrived is delivered
    // before a stop takes effect.
    if (services != nullptr && services->StopRequested()) {
      stopped = true;
      return nullptr;
    }
  }
}

void J9HostSourceBase::WriteMetadataFiles() {
  // The version is fetched once for both files, and not at all when neither path is set.
  const std::string firmwareVersion =
      metadataPath_.empty() && userMetadataPath_.empty() ? std::string() : connection_->FirmwareVersion();
  if (!metadataPath_.empty()) {
    std::ofstream file(metadataPath_, std::ios::trunc);
    if (!file) {
      throw std::runtime_error("Couldn't write deviceId and firmwareVersion to file");
    }
    file << sampleId_ << '\n' << firmwareVersion;
  }
  if (!userMetadataPath_.empty()) {
    std::ofstream file(userMetadataPath_, std::ios::trunc);
    if (!file) {
      throw std::runtime_error("Couldn't write user metadata to file: " + userMetadataPath_);
    }
    // Only the sample id, firmware version and frame rate vary; the other values are fixed text
    // and do not follow the node's parameters.
    file << "{\n"
         << "\t\"sample_id\" : " << sampleId_ << ",\n"
         << "\t\"firmware_version\" : \"" << firmwareVersion << "\",\n"
         << "\t\"fs\" : 2.1e9,\n"
         << "\t\"range_offset\" : -1.14,\n"
         << "\t\"fps\" : " << fps_ << ",\n"
         << "\t\"prf\" : 10937500,\n"
         << "\t\"fc\" : 7.875e9\n"
         << "}\n";
  }
}

ProcessResult J9HostSourceBase::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  if (!frameStream_) {
    const uint8_t request = 0;
    frameStream_ = client_->Call<Serialization::SignalFrame>(HXRPCMethod::StreamSignalFrames, &request, 1);
    connection_->UpdateBusSpeed();
  }
  bool stopped = false;
  const Serialization::SignalFrame* frame = ReadFrame(stopped);
  // A stop by the host is reported as Break, apart from the EndOfData that follows a call ended by
  // the target with status 0.
  if (stopped) {
    return ProcessResult::Break;
  }
  if (frame == nullptr) {
    // A damaged reply is a failed frame even when the call has ended
    // since: the frames queued after it are still to come.
    const uint8_t status =
        frameStream_->Rejected() ? HXRPCStream::kPending : frameStream_->Stream().Status();
    if (status == 0) {
      return ProcessResult::EndOfData;
    }
    // A time-out arrives here too: the call is then still pending, which is not status 0.
    throw std::runtime_error("J9HostSource run error: " + std::to_string(status));
  }

  const auto* rf = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32);
  // Only a wrong type is refused here; a missing RF array falls through to the check below and its
  // more specific text.
  if (rf != nullptr && rf->type() != DataType::Float32) {
    ThrowBadDatatype();
  }
  const auto* samples = rf != nullptr ? rf->float_data() : nullptr;
  const auto* shape = rf != nullptr ? rf->shape() : nullptr;
  // Two dimensions and the samples they promise, or the frame is not one.
  if (samples == nullptr || samples->size() == 0 || shape == nullptr || shape->size() < 2 ||
      uint64_t{shape->Get(0)} * shape->Get(1) > samples->size()) {
    throw FlowProcessError(kHostSourceMissingRfText);
  }
  // The check above multiplies in 64 bits so the product cannot wrap. Surplus samples are allowed
  // but not passed on: a shape of 2 x 192 forwards the first 384 values.
  const uint16_t rows = shape->Get(0);
  const uint16_t columns = shape->Get(1);
  const uint32_t txMask = MaskOf(frame, ARRAY_SEMANTIC_RADAR_TX_MASK);
  const uint32_t rxMask = MaskOf(frame, ARRAY_SEMANTIC_RADAR_RX_MASK);

  // Each half of the counter holds one transceiver's 16-bit count, and the two must agree:
  // 0x00050005 is frame 5, while 0x00050004 throws before the wrap state below is touched.
  const uint32_t counter = frame->counter();
  const uint32_t trx0 = counter >> 16;
  const uint32_t trx1 = counter & 0xFFFF;
  if (trx0 != trx1) {
    throw std::runtime_error("TRX framecounter mismatch: trx0 " + std::to_string(trx0) + " != trx1 " +
                             std::to_string(trx1));
  }
  // Any step backwards counts as one wrap: 65535 followed by 0 raises wrapCount_ to 1 and yields
  // 65536. A repeated count is no wrap, nor can the very first frame be one, as lastFrameCounter_
  // starts at 0.
  if (trx0 < lastFrameCounter_) {
    ++wrapCount_;
  }
  lastFrameCounter_ = trx0;
  const uint32_t extendedCounter = wrapCount_ * 65536u + trx0;

  // Downconverter takes its device from the state changes of the first frame, so they must go out
  // with that one.
  const bool withStateChanges = !stateChangesSent_;
  const std::string firmwareVersion = withStateChanges ? connection_->FirmwareVersion() : std::string();
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    const StateChangesOffset stateChanges =
        withStateChanges ? createStateChangesJ9(fbb, sampleId_, firmwareVersion) : StateChangesOffset{};
    // The time stamp is the host's clock at the moment of writing, not a value taken from the
    // received frame.
    return BuildSignalFrameMultiArray<uint32_t, float, uint32_t>(
        fbb, extendedCounter, MillisecondsSinceEpoch(), stateChanges, SIGNAL_SEMANTIC_RADAR_J9,
        ARRAY_SEMANTIC_RADAR_RX_MASK, ArrayShape{1}, gsl::span<const uint32_t>(&rxMask, 1), ARRAY_SEMANTIC_RF_FLOAT32,
        ArrayShape{rows, columns}, gsl::span<const float>(samples->data(), size_t{rows} * columns),
        ARRAY_SEMANTIC_RADAR_TX_MASK, ArrayShape{1}, gsl::span<const uint32_t>(&txMask, 1));
  });
  // Set after the write, so that if writing throws, the next frame still carries the state
  // changes.
  stateChangesSent_ = true;
  return ProcessResult::Continue;
}

// Cancels the call but keeps the stream object. Process opens a stream only when the pointer is
// empty, so a new run needs BuildUp first. If Process never ran, there is nothing to cancel.
void J9HostSourceBase::TearDown() {
  if (frameStream_) {
    frameStream_->Cancel();
  }
}

}  // namespace Halvex::Corvane
