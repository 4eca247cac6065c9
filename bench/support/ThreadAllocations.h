#pragma once

#include <cstdint>

// Allocations the calling thread has made so far through the global operator
// new, which a benchmark binary linking bench_support replaces to count them.
int64_t threadAllocations();
