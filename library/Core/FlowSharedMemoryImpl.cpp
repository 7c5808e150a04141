/*
 * Keeps the shared memory blocks of a flow in one byte vector and hands out spans into it. Reserve
 * adds a block and lays the buffer out again, Acquire raises the block's use count and Release
 * lowers it. A layout is refused while a count is above zero, so a new block can be reserved only
 * before the first Acquire or after the last Release.
 */
#include "Core/FlowSharedMemoryImpl.h"

#include <boost/throw_exception.hpp>

#include "Core/Log.h"

namespace Halvex::Corvane {

namespace {

[[noreturn]] void Refuse(const char* message) {
  BOOST_THROW_EXCEPTION(FlowSharedMemoryServiceError(message));
}

constexpr const char* kBadAlignment = "Alignment must be a non zero integer of power of 2.";

}  // namespace

MemoryBlock* FlowSharedMemoryImpl::Find(ID id) {
  const auto it = blocks_.find(id);
  return it != blocks_.end() ? &it->second : nullptr;
}

// A repeated id causes no new layout: a request that fits the existing block, such as 64 bytes
// against 128, leaves it unchanged and passes even while blocks are held.
void FlowSharedMemoryImpl::Reserve(ID id, uint64_t size, uint16_t alignment) {
  if (const MemoryBlock* present = Find(id)) {
    if (present->size < size || present->alignment < alignment) {
      Refuse("Smaller memory size and Alignment reserved.");
    }
    CORVANE_LOG(LogLevel::Warning) << "WARNING: Memory with ID:  already reserved.";
    return;
  }
  if (!IsPowerOfTwo(alignment)) {
    Refuse(kBadAlignment);
  }
  MemoryBlock block;
  block.size = size;
  block.alignment = alignment;
  const auto inserted = blocks_.emplace(id, block).first;
  try {
    LayoutMemory();
  } catch (...) {
    // A refused layout changed nothing else; the new block must go too.
    blocks_.erase(inserted);
    throw;
  }
}

gsl::span<uint8_t> FlowSharedMemoryImpl::Acquire(ID id, uint64_t size, uint16_t alignment) {
  MemoryBlock* block = Find(id);
  if (block == nullptr) {
    Refuse("Memory block not found.");
  }
  if (block->size < size || block->alignment < alignment) {
    Refuse("Nodes are not allowed to access a block with a smaller size and alignment.");
  }
  if (!IsPowerOfTwo(alignment)) {
    Refuse(kBadAlignment);
  }
  ++block->useCount;
  // The span covers the size asked for, which may be less than the block's.
  return {buffer_.data() + block->offset, static_cast<size_t>(size)};
}

bool FlowSharedMemoryImpl::Release(ID id) {
  MemoryBlock* block = Find(id);
  if (block == nullptr || block->useCount == 0) {
    Refuse("Memory block not found or multiple release requested.");
  }
  --block->useCount;
  return true;
}

void FlowSharedMemoryImpl::LayoutMemory() {
  for (const auto& [id, block] : blocks_) {
    if (block.useCount != 0) {
      CORVANE_LOG(LogLevel::Error) << "Memory block with ID: " << id << " not released.";
      Refuse("Memory block not released.");
    }
  }
  // Each block gets alignment - 1 bytes of slack, so it fits whatever the
  // alignment of the buffer itself.
  uint64_t total = 0;
  for (const auto& entry : blocks_) {
    // The total never passes the limit, so this cannot wrap; subtracting from the room instead of
    // adding to the total keeps a size near 2^64 from overflowing past the check.
    const uint64_t room = kMaxSharedMemoryBytes - total;
    const uint64_t slack = entry.second.alignment - 1u;
    if (entry.second.size > room || slack > room - entry.second.size) {
      Refuse("Memory blocks exceed the shared memory limit of 1 GiB.");
    }
    total += entry.second.size + slack;
  }
  buffer_.resize(static_cast<size_t>(total));

  // Read after the resize, which may move the buffer.
  const auto start = reinterpret_cast<uintptr_t>(buffer_.data());
  uintptr_t cursor = start;
  for (auto& entry : blocks_) {
    MemoryBlock& block = entry.second;
    const uintptr_t mask = block.alignment - 1u;
    // Rounds the address itself up, not the offset: with alignment 8 the mask is 7, and an address
    // ending in 0x05 moves to 0x08.
    cursor = (cursor + mask) & ~mask;
    block.offset = cursor - start;
    cursor += block.size;
  }
}

void FlowSharedMemoryImpl::Replace(MemoryBlockT blocks) {
  // Emptying the buffer first makes the later resize zero every byte, so nothing of the previous
  // flow shows through.
  Clear();
  blocks_ = std::move(blocks);
  for (auto& entry : blocks_) {
    entry.second.useCount = 0;
  }
  LayoutMemory();
}

void FlowSharedMemoryImpl::Clear() {
  blocks_.clear();
  buffer_.clear();
}

}  // namespace Halvex::Corvane
