/*
 * Builds and reads messages by shifting header bytes one at a time, so the host's byte order
 * doesn't matter. Build allocates the struct and its bytes as one block, then writes the header
 * and copies the payload behind it.
 */
#include "Service/Connection/HXRPCMessage.h"

#include <cstring>
#include <new>

std::unique_ptr<HXRPCMessage> HXRPCMessage::Allocate(size_t length) {
  // The bytes follow the struct; its size keeps them aligned for the
  // FlatBuffers verifier, which checks alignment from the buffer start.
  static_assert(sizeof(HXRPCMessage) % 8 == 0, "message bytes must stay 8-byte aligned");
  void* block = ::operator new(sizeof(HXRPCMessage) + length);
  auto* bytes = static_cast<uint8_t*>(block) + sizeof(HXRPCMessage);
  return std::unique_ptr<HXRPCMessage>(new (block) HXRPCMessage(bytes, length));
}

std::unique_ptr<HXRPCMessage> HXRPCMessage::Build(uint8_t type, uint32_t id, const uint8_t* payload,
                                                  size_t payloadLength) {
  auto message = Allocate(kHXRPCHeaderSize + payloadLength);
  WriteHXRPCHeader(message->data, static_cast<uint32_t>(payloadLength), type, id);
  // An empty payload may come as a null pointer, which memcpy must not be given.
  if (payloadLength > 0) {
    std::memcpy(message->data + kHXRPCHeaderSize, payload, payloadLength);
  }
  return message;
}

uint32_t HXRPCMessage::Id() const { return ReadHXRPCLittleEndian32(data + 4); }

// The block is larger than the struct, so it is freed through the unsized form; a sized delete
// would be passed the wrong size.
void HXRPCMessage::operator delete(void* block) noexcept { ::operator delete(block); }

uint32_t ReadHXRPCPayloadLength(const uint8_t* header) {
  return uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16;
}

uint32_t ReadHXRPCLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void WriteHXRPCLittleEndian32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void WriteHXRPCHeader(uint8_t* header, uint32_t payloadLength, uint8_t type, uint32_t id) {
  // The length takes 3 bytes: 0x010005 becomes 05 00 01, and byte 3 is left for the type.
  for (int i = 0; i < 3; ++i) {
    header[i] = static_cast<uint8_t>(payloadLength >> (8 * i));
  }
  header[3] = type;
  WriteHXRPCLittleEndian32(header + 4, id);
}
