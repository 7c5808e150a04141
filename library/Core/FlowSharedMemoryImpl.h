#pragma once
// The shared-memory service of one flow: every block lives in one byte
// buffer; use counts keep the buffer from being re-laid out while a node
// holds a span into it.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <gsl/span>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class FlowSharedMemoryServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MemoryBlock {
  uint64_t size = 0;
  uint16_t alignment = 1;
  uint8_t memoryModel = 0;  // carried from the flow file, not interpreted
  uint64_t offset = 0;      // from the start of the buffer; set by LayoutMemory
  uint32_t useCount = 0;
};

// Sorted by id; inserting an id already present keeps the existing block.
using MemoryBlockT = boost::container::flat_map<IFlowSharedMemory::ID, MemoryBlock>;

class FlowSharedMemoryImpl final : public IFlowSharedMemory {
 public:
  void Reserve(ID id, uint64_t size, uint16_t alignment) override;
  gsl::span<uint8_t> Acquire(ID id, uint64_t size, uint16_t alignment) override;
  bool Release(ID id) override;

  // Sizes the buffer and gives every block its offset; refused while any
  // block is held, since that would move memory under its holder, and when
  // the blocks need more than kMaxSharedMemoryBytes.
  void LayoutMemory();

  // Installs the blocks of a newly loaded flow (use counts zero) and lays
  // them out.
  void Replace(MemoryBlockT blocks);
  void Clear();

  const MemoryBlockT& Blocks() const { return blocks_; }
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

 private:
  MemoryBlock* Find(ID id);

  MemoryBlockT blocks_;
  std::vector<uint8_t> buffer_;
};

// The most memory the blocks of one flow may take together (1 GiB): a block
// size comes from a flow file and is zero-filled when the flow loads.
constexpr uint64_t kMaxSharedMemoryBytes = uint64_t{1} << 30;

inline bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace Halvex::Corvane
