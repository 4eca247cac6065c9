#pragma once

#include <cstdint>

// Allocations the calling thread has made through the global operator new
// (replaced in ThreadAllocations.cpp).
int64_t threadAllocations();
