#pragma once

#include <cstdint>

// Counts the calling thread's allocations through the global operator new
// (replaced in AllocationCounter.cpp), and can make the next one fail.
namespace AllocationCounter {

// Allocations made by the calling thread so far.
int64_t count();

// The calling thread's next allocation throws std::bad_alloc.
void failNext();

} // namespace AllocationCounter
