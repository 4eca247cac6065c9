#include "ThreadAllocations.h"

// Kept in a file of its own so the replaced operators are never inlined into
// the code that uses them.

#include <cstdlib>
#include <new>

namespace {
thread_local int64_t allocations = 0;
}

int64_t threadAllocations() { return allocations; }

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }
