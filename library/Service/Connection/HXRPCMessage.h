#pragma once
// One message between the host and a J9 target or simulator: an 8-byte
// header (24-bit payload length, type, 32-bit id, all little-endian) and
// the payload.
#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kHXRPCHeaderSize = 8;
constexpr uint32_t kHXRPCMaxPayloadLength = 0xFFFFFF;
// A log line of the peer; the links consume it.
constexpr uint8_t kHXRPCLogLineType = 7;

enum class HXRPCMessageType : uint8_t { Request = 0, Data = 1, Trailer = 2, Cancel = 3, Open = 4 };

// A received message: `data` holds header and payload, `length` bytes in all.
// The struct and its bytes are one allocation, so that a message costs one.
struct HXRPCMessage {
  uint8_t* data;
  size_t length;

  // A message of `length` bytes, header included, with uninitialised bytes.
  static std::unique_ptr<HXRPCMessage> Allocate(size_t length);
  // A message with a complete header and a copy of the payload.
  static std::unique_ptr<HXRPCMessage> Build(uint8_t type, uint32_t id, const uint8_t* payload, size_t payloadLength);

  uint8_t Type() const { return data[3]; }
  uint32_t Id() const;

  static void operator delete(void* block) noexcept;
  HXRPCMessage(const HXRPCMessage&) = delete;
  HXRPCMessage& operator=(const HXRPCMessage&) = delete;

 private:
  HXRPCMessage(uint8_t* bytes, size_t size) : data(bytes), length(size) {}
};

// The 24-bit payload length of a header (bits above 23 of `payloadLength`
// are dropped when writing).
uint32_t ReadHXRPCPayloadLength(const uint8_t* header);
uint32_t ReadHXRPCLittleEndian32(const uint8_t* bytes);
void WriteHXRPCHeader(uint8_t* header, uint32_t payloadLength, uint8_t type, uint32_t id);
void WriteHXRPCLittleEndian32(uint8_t* bytes, uint32_t value);
