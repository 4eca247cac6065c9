#pragma once

#include <cstddef>

// The module's only thread-local variable, so that its address is the start
// of the module's TLS block. 40 bytes, pointer-aligned: glibc allocates such
// a block with a plain malloc of its size.
struct DynamicTlsSlot {
    void* held = nullptr;
    char padding[32] = {};
};

// The module's entry points, looked up with dlsym.
using DynamicTlsSlotFn = DynamicTlsSlot* (*)();  // this thread's slot; the first call allocates the block
using DynamicTlsHoldFn = void (*)(size_t bytes); // a new heap block, referenced only from the slot
using DynamicTlsReleaseFn = void (*)();          // frees it
