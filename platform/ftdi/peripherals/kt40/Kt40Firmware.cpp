/*
 * Answers host messages and produces the numbered frames of one stream, with everything it sends
 * posted to the caller's outbox. Take decodes a message by its type byte and hands calls to
 * Request, which answers with data and a trailer or opens the stream. From then on the caller
 * drives StreamFrame once per frame until a cancel or the configured frame count ends it. The
 * stream state, the frame rate and the reused sample and builder buffers carry over between calls.
 */
#include "Kt40Firmware.h"

#include <string>

#include "J9Scene.h"
#include "Kt40Wire.h"
#include "schema/ParameterSet_generated.h"
#include "schema/RpcReply_generated.h"
#include "schema/SignalFrame_generated.h"

namespace Halvex::Emulation {
namespace {

namespace S = Halvex::Serialization;

constexpr uint8_t kRequest = 0, kData = 1, kTrailer = 2, kCancel = 3, kBufferAddress = 4, kLogLine = 7,
                  kIrqSetup = 0xC5;
constexpr uint32_t kRadarSourceSection = 0x7c83935e;
constexpr uint32_t kFpsKey = 0x00ad61c8;
constexpr uint32_t kSignalRadarJ9 = 1576343857;
constexpr uint32_t kArrayRfFloat32 = 0x3e8db7e1;
constexpr uint32_t kArrayTxMask = 0x430cd721;
constexpr uint32_t kArrayRxMask = 0x17f316ef;

// Least significant byte first: 0x22000000 becomes 00 00 00 22.
void PutLe32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A missing vector or an element type not listed counts as 0. The request still records the type,
// so such a parameter is answered as accepted.
uint32_t ValueCount(const S::VariantArray& value) {
  switch (value.type()) {
    case S::DataType::Bool:
      return value.bool_data() ? value.bool_data()->size() : 0;
    case S::DataType::Int32:
      return value.int32_data() ? value.int32_data()->size() : 0;
    case S::DataType::Float32:
      return value.float_data() ? value.float_data()->size() : 0;
    default:
      return 0;
  }
}

}  // namespace

// Posted under call id 0, as it belongs to no request; the text goes out without a terminating
// zero.
void Kt40Firmware::Boot(const char* version, Kt40Outbox& out) {
  const std::string text = std::string("J9 firmware ") + version + " running";
  out.Post(kLogLine, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Kt40Firmware::Take(const uint8_t* message, size_t length, uint32_t receiveBuffer, Kt40Outbox& out) {
  // The header takes 8 bytes: the type is byte 3 and the call id is bytes 4 to 7. This check also
  // keeps the subtraction of 8 below from wrapping.
  if (length < 8) return;
  const uint32_t payloadLength = Kt40PayloadLength(message);
  const uint8_t type = message[3];
  const uint32_t id = Kt40Le32(message + 4);
  const uint8_t* payload = message + 8;
  // A message may be longer than its header claims, and the surplus is ignored; one that claims
  // more than arrived is dropped without an answer.
  if (payloadLength > length - 8) return;
  if (type == kRequest && payloadLength == 0 && id == 0) return;  // the host's acknowledgement
  switch (type) {
    case kRequest:
      Request(id, payload, payloadLength, out);
      break;
    case kCancel:
      // Only the running stream can be cancelled. The echoed cancel takes the place of the
      // trailer, and a cancel for another id gets no answer.
      if (streaming_ && id == streamId_) {
        streaming_ = false;
        out.Post(kCancel, id, nullptr, 0);
      }
      break;
    case kBufferAddress: {
      // The address fills the first four bytes and the rest stay zero; the fault cuts the payload
      // to 2 bytes, too few to hold the address.
      uint8_t answer[8] = {};
      PutLe32(answer, receiveBuffer);
      out.Post(kBufferAddress, 0, answer, options_.faults.shortAddress ? 2 : 8);
      break;
    }
    case kIrqSetup: {
      // An empty payload selects 0, and the answer echoes the value that was stored.
      interruptPin_ = payloadLength > 0 ? payload[0] : 0;
      const uint8_t answer[8] = {interruptPin_};
      out.Post(kIrqSetup, 0, answer, sizeof answer);
      break;
    }
    default:
      break;
  }
}

void Kt40Firmware::Request(uint32_t id, const uint8_t* payload, size_t length, Kt40Outbox& out) {
  // Without a complete method word the call ends with status 1 and is not recorded in requests_.
  if (length < 4) {
    Trailer(id, 1, out);
    return;
  }
  Kt40Request request;
  request.method = Kt40Le32(payload);
  request.callId = id;
  const uint8_t* body = payload + 4;
  const size_t bodyLength = length - 4;
  switch (request.method) {
    case kLoadFlow: {
      flatbuffers::FlatBufferBuilder reply(64);
      reply.Finish(S::CreateBool(reply, true));
      Reply(id, reply, out);
      Trailer(id, 0, out);
      break;
    }
    case kSetParameter:
      SetParameter(request, body, bodyLength);
      // SetParameter returns nothing; a type still at -1 is how it reports a rejected body.
      if (request.type < 0) {
        Trailer(id, 1, out);
      } else {
        flatbuffers::FlatBufferBuilder reply(64);
        reply.Finish(S::CreateVoid(reply));
        Reply(id, reply, out);
        Trailer(id, 0, out);
      }
      break;
    case kStreamSignalFrames: {
      // There is one stream at a time: a new request takes over the id and numbering restarts at
      // 0. No trailer is sent here, because the call stays open until StreamFrame reaches the
      // frame limit or a cancel arrives.
      streaming_ = true;
      streamId_ = id;
      frameNumber_ = 0;
      static const char kText[] = "frame stream opened";
      out.Post(kLogLine, id, reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1);
      break;
    }
    default:
      Trailer(id, 1, out);
      break;
  }
  // Recorded after the answers are posted, and for unknown methods too.
  requests_.push_back(request);
}

// A parameter set of one section with one parameter, as the host's
// radar configuration sends them; anything else leaves the type at -1.
void Kt40Firmware::SetParameter(Kt40Request& request, const uint8_t* body, size_t length) {
  // The body comes from the host, so its offsets are verified before any accessor follows them.
  flatbuffers::Verifier verifier(body, length);
  if (!S::VerifySizePrefixedParameterSetBuffer(verifier)) return;
  const auto* set = S::GetSizePrefixedParameterSet(body);
  if (!set->sections() || set->sections()->size() != 1) return;
  const auto* section = set->sections()->Get(0);
  if (section->key() != kRadarSourceSection || !section->parameters() || section->parameters()->size() != 1) return;
  const auto* parameter = section->parameters()->Get(0);
  if (!parameter->value()) return;
  // From here on the request counts as accepted, whatever the key is.
  request.key = parameter->key();
  request.type = static_cast<int>(parameter->value()->type());
  request.count = ValueCount(*parameter->value());
  // Only a positive first value changes the rate; zero, a negative or NaN leaves the old one in
  // force, though the call still succeeds.
  if (request.key == kFpsKey && parameter->value()->type() == S::DataType::Float32 && request.count > 0) {
    const float fps = parameter->value()->float_data()->Get(0);
    if (fps > 0) framesPerSecond_ = fps;
  }
}

void Kt40Firmware::Reply(uint32_t id, const flatbuffers::FlatBufferBuilder& reply, Kt40Outbox& out) {
  out.Post(kData, id, reply.GetBufferPointer(), reply.GetSize());
}

void Kt40Firmware::Trailer(uint32_t id, uint8_t status, Kt40Outbox& out) { out.Post(kTrailer, id, &status, 1); }

bool Kt40Firmware::StreamFrame(Kt40Outbox& out) {
  if (!streaming_) return true;
  // The number is used up before the room check, so a frame lost to a full outbox leaves a gap in
  // the numbering. With frames at 3, numbers 0 to 2 are frames and the fourth call sends the
  // trailer instead.
  const uint32_t number = frameNumber_++;
  if (options_.frames != 0 && number >= options_.frames) {
    streaming_ = false;
    Trailer(streamId_, 0, out);
    return true;
  }
  // Checked before building, so that no scene is computed for a frame that cannot be queued.
  if (out.Full()) return false;
  BuildFrame(number);
  return out.Post(kData, streamId_, builder_.GetBufferPointer(), builder_.GetSize());
}

// Leaves the finished frame in builder_, where it stays valid until the next call clears it.
void Kt40Firmware::BuildFrame(uint32_t number) {
  // The scene in frame time: frame `number` at the FPS setting.
  const uint32_t txIndex = number % 2;
  // Rows lie one after the other, so channel 1 starts at sample 192, matching the {2, 192} shape
  // given below.
  samples_.resize(kRxChannels * kRfSamples);
  for (uint32_t channel = 0; channel < kRxChannels; ++channel) {
    J9SceneRow(options_.seed, number, framesPerSecond_, txIndex, channel, kRfSamples, &samples_[channel * kRfSamples]);
  }
  builder_.Clear();
  const uint16_t rfShape[2] = {kRxChannels, kRfSamples};
  const uint16_t maskShape[1] = {1};
  // Frame 4 has index 0 and mask 1, frame 5 has index 1 and mask 2.
  const uint32_t txMask = 1u << txIndex;
  const uint32_t rxMask = 3;
  // FlatBuffers needs children finished before their parent, hence the order arrays, signal,
  // frame.
  const auto rx = S::CreateVariantArray(builder_, S::DataType::UInt32, builder_.CreateVector(maskShape, 1), 0,
                                        builder_.CreateVector(&rxMask, 1));
  const auto rf = S::CreateVariantArray(builder_, S::DataType::Float32, builder_.CreateVector(rfShape, 2), 0, 0, 0,
                                        builder_.CreateVector(samples_));
  const auto tx = S::CreateVariantArray(builder_, S::DataType::UInt32, builder_.CreateVector(maskShape, 1), 0,
                                        builder_.CreateVector(&txMask, 1));
  const flatbuffers::Offset<S::SignalArray> arrays[3] = {S::CreateSignalArray(builder_, kArrayRxMask, rx),
                                                         S::CreateSignalArray(builder_, kArrayRfFloat32, rf),
                                                         S::CreateSignalArray(builder_, kArrayTxMask, tx)};
  const auto signal = S::CreateSignal(builder_, kSignalRadarJ9, builder_.CreateVector(arrays, 3));
  // The low 16 bits of the number stand in both halves: frame 5 gives 0x00050005, and frame 65536
  // starts again at 0.
  const uint32_t counter = (number & 0xFFFFu) << 16 | (number & 0xFFFFu);
  builder_.Finish(S::CreateSignalFrame(builder_, counter, 0, 0, 0, builder_.CreateVector(&signal, 1)));
}

}  // namespace Halvex::Emulation
