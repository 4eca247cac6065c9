// A module the leak-check test loads with dlopen. Its thread-local block is
// not part of any thread's static TLS: glibc allocates it with malloc on each
// thread's first access, which is what the test needs to control.
#include "DynamicTlsModule.h"

namespace {

thread_local DynamicTlsSlot slot;

} // namespace

extern "C" __attribute__((visibility("default"))) DynamicTlsSlot* dynamicTlsSlot()
{
    return &slot;
}

extern "C" __attribute__((visibility("default"))) void dynamicTlsHold(size_t bytes)
{
    slot.held = new char[bytes];
}

extern "C" __attribute__((visibility("default"))) void dynamicTlsRelease()
{
    delete[] static_cast<char*>(slot.held);
    slot.held = nullptr;
}
