/*
 * Replaces the global operator new and delete with versions over malloc and free. Counter and
 * failure flag are per thread, so other threads don't disturb a test; a forced failure clears its
 * flag and isn't counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int64_t allocations = 0;
thread_local bool failNextAllocation = false;

} // namespace

namespace AllocationCounter {

int64_t count() { return allocations; }

void failNext() { failNextAllocation = true; }

} // namespace AllocationCounter

void* operator new(std::size_t size)
{
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }
