/*
 * Serves memory requests from the C heap, whichever of the three regions is named. getMemory and
 * freeMemory choose a region's pair of functions by number, the float helpers add region 0 on top
 * of them, and the complex helpers pass through the float ones. A block must go back under the
 * region it was taken with, because new[] and malloc storage cannot be released by each other's
 * functions.
 */
#include "Nodes/DSP/MemoryModel.h"

#include <cstdlib>

void* MemoryModelHost::get_fast_memory(std::size_t size) { return std::malloc(size); }
void MemoryModelHost::return_fast_memory(void* pointer) { std::free(pointer); }
void* MemoryModelHost::get_default_memory(std::size_t size) { return std::malloc(size); }
void MemoryModelHost::return_default_memory(void* pointer) { std::free(pointer); }
void* MemoryModelHost::get_slow_memory(std::size_t size) { return std::malloc(size); }
void MemoryModelHost::return_slow_memory(void* pointer) { std::free(pointer); }

void* MemoryModelHost::getMemory(std::size_t size, uint32_t memoryModel) {
  switch (memoryModel) {
    case MEMORY_DEFAULT:
      return get_default_memory(size);
    case MEMORY_FAST:
      return get_fast_memory(size);
    case MEMORY_SLOW:
      return get_slow_memory(size);
    default:
      return nullptr;
  }
}

void MemoryModelHost::freeMemory(void* pointer, uint32_t memoryModel) {
  switch (memoryModel) {
    case MEMORY_DEFAULT:
      return_default_memory(pointer);
      break;
    case MEMORY_FAST:
      return_fast_memory(pointer);
      break;
    case MEMORY_SLOW:
      return_slow_memory(pointer);
      break;
    default:
      // Nothing is released for a region getMemory never serves; a pool whose fill failed arrives
      // here with region 0 and a null block.
      break;
  }
}

float* MemoryModelHost::getFloatMem(std::size_t count, uint32_t memoryModel) {
  if (memoryModel == MEMORY_PLAIN_ARRAY) {
    // Failure throws std::bad_alloc here, while the other regions return null; the floats start
    // uninitialised.
    return new float[count];
  }
  return static_cast<float*>(getMemory(sizeof(float) * count, memoryModel));
}

void MemoryModelHost::returnFloatMem(float* pointer, uint32_t memoryModel) {
  if (memoryModel == MEMORY_PLAIN_ARRAY) {
    delete[] pointer;
    return;
  }
  freeMemory(pointer, memoryModel);
}

std::complex<float>* MemoryModelHost::getComplexFloatMem(std::size_t count, uint32_t memoryModel) {
  // A std::complex<float> is laid out as two adjacent floats, so 3 values take 6 floats.
  return reinterpret_cast<std::complex<float>*>(getFloatMem(2 * count, memoryModel));
}

void MemoryModelHost::returnComplexFloatMem(std::complex<float>* pointer, uint32_t memoryModel) {
  returnFloatMem(reinterpret_cast<float*>(pointer), memoryModel);
}

AbstractMemoryModel* getMemModel() {
  // Never destroyed: pools may give memory back during static destruction.
  static AbstractMemoryModel* const model = new MemoryModelHost();
  return model;
}
