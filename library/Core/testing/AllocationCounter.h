#pragma once
// Counts heap allocations for tests and benchmarks that must show a path
// allocates nothing. Linking `corvane_allocation_counter` replaces the global
// operator new of the executable; take the difference of two readings around
// the code under test.
#include <cstdint>

namespace Halvex::Corvane::Testing {

// Allocations through operator new by every thread since the process started.
uint64_t AllocationCount();
// Allocations through operator new by the calling thread.
uint64_t ThreadAllocationCount();

}  // namespace Halvex::Corvane::Testing
