#include "AllocationCount.h"

#include <cstdlib>
#include <new>

// Kept in a file of its own so the replaced operators are never inlined into
// the code that uses them.
namespace {
thread_local uint64_t allocations = 0;
}

uint64_t threadAllocationCount() { return allocations; }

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
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
