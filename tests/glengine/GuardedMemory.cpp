/*
 * Maps whole pages with one extra at each end, then makes those two inaccessible.
 */
#include "GuardedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

GuardedMemory::GuardedMemory(size_t size, Placement placement)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take two. Size 0 still gets one
    // page between the guards.
    const size_t dataPages = (size + page - 1) / page + (size == 0 ? 1 : 0);
    mappingSize = (dataPages + 2) * page;
    void* m = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    mapping = static_cast<uint8_t*>(m);
    mprotect(mapping, page, PROT_NONE);
    mprotect(mapping + (dataPages + 1) * page, page, PROT_NONE);
    // Only the chosen end touches its guard, unless the size fills its pages exactly.
    bytes = placement == FlushWithStart ? mapping + page : mapping + (dataPages + 1) * page - size;
}

GuardedMemory::~GuardedMemory()
{
    munmap(mapping, mappingSize);
}
