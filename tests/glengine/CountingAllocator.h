#pragma once

// Replaces the process's plain operator new/delete (all non-aligned forms, so
// that every pair stays matched for the sanitizers) with malloc/free plus a
// counter. Include in exactly one source file of an executable.
#include <atomic>
#include <cstdlib>
#include <new>

namespace CountingAllocator {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

inline void* allocate(std::size_t size) noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

inline void* allocateOrThrow(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
} // namespace CountingAllocator

void* operator new(std::size_t size) { return CountingAllocator::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return CountingAllocator::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountingAllocator::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountingAllocator::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
