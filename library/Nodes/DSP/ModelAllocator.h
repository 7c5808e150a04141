#pragma once
// A standard allocator over one region of the memory model, so that working
// buffers of the detection modules (heaps, candidate arrays, tables) live in
// the memory a platform assigns to that region while owned per instance by
// ordinary containers.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "Nodes/DSP/MemoryModel.h"

template <typename T, uint32_t Region>
struct ModelAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = ModelAllocator<U, Region>;
  };

  ModelAllocator() = default;
  template <typename U>
  ModelAllocator(const ModelAllocator<U, Region>&) {}

  T* allocate(std::size_t count) {
    void* memory = getMemModel()->getMemory(count * sizeof(T), Region);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(memory);
  }
  void deallocate(T* pointer, std::size_t) { getMemModel()->freeMemory(pointer, Region); }

  friend bool operator==(const ModelAllocator&, const ModelAllocator&) { return true; }
  friend bool operator!=(const ModelAllocator&, const ModelAllocator&) { return false; }
};

template <typename T>
using FastVector = std::vector<T, ModelAllocator<T, MEMORY_FAST>>;
template <typename T>
using DefaultVector = std::vector<T, ModelAllocator<T, MEMORY_DEFAULT>>;
