#pragma once

#include <cstdint>

// operator new calls made by the calling thread so far. The benchmark binary
// replaces the global operator new (AllocationCount.cpp) to count them.
uint64_t threadAllocationCount();
