/*
 * Replaces the program's operator new and delete, in the forms without an alignment argument, with
 * malloc and free, and counts requests on the way. CountedAllocation feeds one process-wide and
 * one per-thread counter, which the two readers return.
 */
#include "Core/testing/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
thread_local uint64_t threadAllocations = 0;

void* CountedAllocation(std::size_t size) noexcept {
  // Relaxed order is enough for a plain sum that orders no other memory. The request counts even
  // if malloc then fails.
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
  // malloc(0) may return null, which would read as out of memory.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace Halvex::Corvane::Testing {

uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }
uint64_t ThreadAllocationCount() { return threadAllocations; }

}  // namespace Halvex::Corvane::Testing

void* operator new(std::size_t size) {
  if (void* memory = CountedAllocation(size)) {
    return memory;
  }
  throw std::bad_alloc();
}
// Counted once, inside the scalar form.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
// The replaced operator new allocates with malloc, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
