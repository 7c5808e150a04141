/*
 * Receives one datagram per Process call and turns it into the frame of the output slot, either by
 * copying a verified frame or by building one from a baseband record. Both paths share one receive
 * buffer, which each resizes before it waits in the portal. Break drops a single datagram, while
 * EndOfData reports the end of the stream or a message of the wrong kind. BuildUp must come before
 * Process, since it creates the portal.
 */
#include "Nodes/Multicast/MulticastSource.h"


#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Nodes/Multicast/BasebandDatagram.h"
#include "Nodes/Multicast/FrameDatagram.h"
#include "Nodes/Multicast/MulticastParameters.h"
#include "Core/WallClock.h"

namespace Halvex::Corvane {

using namespace literals;

namespace {

// Larger than the biggest UDP payload over IPv4 (65507 bytes), so a frame datagram is not cut off
// on receipt.
constexpr std::size_t kFrameDatagramLimit = 65536;
// A length word from here on cannot fit a datagram behind it.
constexpr uint32_t kFrameLengthLimit = kFrameDatagramLimit - 3;
constexpr uint32_t kOverwriteTimestampKey = 0x19c02cce;

}  // namespace

// The portal takes its addresses and ports at BuildUp, so later changes to them wait for the next
// BuildUp. The three switches are read by Process and apply from its next call.
void MulticastSource::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                    gsl::span<const ParameterSection> sections) {
  if (sections.empty()) {
    return;  // node messages carry nothing for this node
  }
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  ParameterHelper::ReadScalar(section["FlatbufferInput"_id], flatbufferInput_);
  ParameterHelper::ReadScalar(section[kOverwriteTimestampKey], overwriteTimestamp_);
  ReadMulticastParameters(section, "MulticastSource", settings_, enableEndOfData_);
}

void MulticastSource::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "MulticastSource::BuildUp()";
  portal_ = std::make_unique<MulticastPortal>(settings_);
  receiveBuffer_.reserve(kFrameDatagramLimit);
}

ProcessResult MulticastSource::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  SignalFrame& slot = frames[output];
  return flatbufferInput_ ? ReceiveFlatbuffer(slot) : ReceiveBasebandData(slot);
}

ProcessResult MulticastSource::ReceiveFlatbuffer(SignalFrame& slot) {
  // Back to full size, because the previous call shrank the buffer to its frame. The reserve in
  // BuildUp keeps this from reallocating.
  receiveBuffer_.resize(kFrameDatagramLimit);
  const std::size_t received = portal_->Receive(receiveBuffer_);
  // Zero stands for an empty datagram, a failed receive or a cancelled portal alike, so with
  // enableEndOfData_ set a cancel also ends in EndOfData.
  if (received == 0) {
    if (enableEndOfData_) {
      CORVANE_LOG(LogLevel::Debug1) << "MulticastSource::Process received EOD";
      return ProcessResult::EndOfData;
    }
    CORVANE_LOG(LogLevel::Debug1) << "MulticastSource::Process received 0 bytes";
    return ProcessResult::Break;
  }
  // At least the four-byte length word and one byte of content must be there before the word is
  // read.
  if (received < sizeof(uint32_t) + 1) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource::Process invalid buffer size: " << received;
    return ProcessResult::EndOfData;
  }
  const auto length = flatbuffers::ReadScalar<uint32_t>(receiveBuffer_.data());
  // The largest length accepted is 65532, which makes a size of 65536, exactly the buffer. This
  // also keeps the addition below from overflowing.
  if (length >= kFrameLengthLimit) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource::Process invalid FB prefix/buffer size: "
                                   << uint64_t{length} + sizeof(uint32_t);
    return ProcessResult::EndOfData;
  }
  const std::size_t size = length + sizeof(uint32_t);
  if (size > received) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource::Process dropped a datagram of " << received
                                   << " bytes whose length field announces " << size;
    return ProcessResult::Break;
  }
  // Cuts off bytes behind the announced frame, so that the verifier and the slot see the frame
  // alone.
  receiveBuffer_.resize(size);
  if (!Serialization::VerifySizePrefixedSignalFrameBuffer(receiveBuffer_)) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource::Process dropped a datagram that is not a valid frame";
    return ProcessResult::Break;
  }
  // Comes after verification, because the change follows offsets stored in the received bytes.
  if (overwriteTimestamp_) {
    OverwriteFrameTimestamp(receiveBuffer_, MillisecondsSinceEpoch());
  }
  slot.CopyFrom(receiveBuffer_);
  return ProcessResult::Continue;
}

ProcessResult MulticastSource::ReceiveBasebandData(SignalFrame& slot) {
  receiveBuffer_.resize(kBasebandDatagramLimit);
  const std::size_t received = portal_->Receive(receiveBuffer_);
  // On this path an empty datagram does not end the flow, whatever enableEndOfData_ says.
  if (received == 0) {
    return ProcessResult::Break;
  }
  if (received <= kBasebandPrefixSize) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource expected baseband I/Q or float but got message of size "
                                   << received;
    return ProcessResult::EndOfData;
  }
  // Limited to the bytes received, as the rest of the buffer does not belong to this datagram.
  const gsl::span<const uint8_t> datagram(receiveBuffer_.data(), received);
  const BasebandPrefix prefix = ReadBasebandPrefix(datagram);
  const std::size_t headerSize = BasebandHeaderSize(prefix.contentId);
  if (prefix.type != kBasebandMessageType || headerSize == 0) {
    CORVANE_LOG(LogLevel::Warning)
        << "MulticastSource expected baseband I/Q or float but got message with data type "
        << static_cast<char>(prefix.type) << ", content id " << prefix.contentId;
    return ProcessResult::EndOfData;
  }
  const auto record = ReadBasebandDatagram(datagram, headerSize);
  if (!record) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSource dropped a baseband message of " << received
                                   << " bytes, shorter than its header and samples";
    return ProcessResult::Break;
  }
  basebandFrames_.Write(slot, record->header, record->samples, MillisecondsSinceEpoch());
  return ProcessResult::Continue;
}

// Wakes a Process that is blocked in Receive. The portal object stays until TearDown, and further
// receives on it return 0 at once.
bool MulticastSource::ProcessCancel() {
  if (!portal_) {
    return false;
  }
  portal_->Cancel();
  return true;
}

void MulticastSource::TearDown() { portal_.reset(); }

CORVANE_REGISTER_NODE(MulticastSource, "multicastSource");

}  // namespace Halvex::Corvane
