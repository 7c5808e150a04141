#pragma once
// The J9 firmware the emulated KT40 board runs once booted: answers the
// link's set-up messages and the HXRPC calls of a J9 source (LoadFlow,
// SetParameter, StreamSignalFrames, cancels), and builds the frames of its
// RF scene (J9Scene.h) in frame time at its FPS setting: two receive rows of
// 192 range bins, the Tx mask alternating 1 and 2, the Rx mask 3.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Kt40Options.h"
#include "Kt40Outbox.h"

namespace Halvex::Emulation {

// One HXRPC request as the firmware took it; for SetParameter also the
// parameter's key, element type and value count.
struct Kt40Request {
  uint32_t method = 0;
  uint32_t callId = 0;
  uint32_t key = 0;
  int type = -1;
  uint32_t count = 0;
};

class Kt40Firmware {
 public:
  static constexpr uint32_t kLoadFlow = 0x48e24e84;
  static constexpr uint32_t kSetParameter = 0x13d484de;
  static constexpr uint32_t kStreamSignalFrames = 0x2f6775df;
  static constexpr uint32_t kRfSamples = 192;
  static constexpr uint32_t kRxChannels = 2;

  explicit Kt40Firmware(const Kt40Options& options) : options_(options) {}

  // One message from the host (header and payload); answers go to `out`.
  void Take(const uint8_t* message, size_t length, uint32_t receiveBuffer, Kt40Outbox& out);
  // The message the firmware sends when it starts.
  void Boot(const char* version, Kt40Outbox& out);

  bool Streaming() const { return streaming_; }
  // Frames per second of the FPS setting, 10 until set.
  double FramesPerSecond() const { return framesPerSecond_; }
  // Appends the stream's next frame, and its trailer after the last one;
  // false when the outbox had no room (the frame is lost, as on a target).
  bool StreamFrame(Kt40Outbox& out);

  const std::vector<Kt40Request>& Requests() const { return requests_; }
  uint8_t InterruptPin() const { return interruptPin_; }

 private:
  void Request(uint32_t id, const uint8_t* payload, size_t length, Kt40Outbox& out);
  void SetParameter(Kt40Request& request, const uint8_t* body, size_t length);
  void Reply(uint32_t id, const flatbuffers::FlatBufferBuilder& reply, Kt40Outbox& out);
  void Trailer(uint32_t id, uint8_t status, Kt40Outbox& out);
  void BuildFrame(uint32_t number);

  const Kt40Options options_;
  std::vector<Kt40Request> requests_;
  uint8_t interruptPin_ = 0;
  double framesPerSecond_ = 10.0;
  bool streaming_ = false;
  uint32_t streamId_ = 0;
  uint32_t frameNumber_ = 0;
  flatbuffers::FlatBufferBuilder builder_{4096};
  std::vector<float> samples_;
};

}  // namespace Halvex::Emulation
