/*
 * Pairs a native recursive mutex with an owner id and a depth, both changed only while the native
 * lock is held.
 */
#include "CMutex.h"

namespace Plinth {

void CMutex::lock()
{
    native.lock();
    if (depth++ == 0)
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CMutex::unlock()
{
    if (!heldByCaller())
        return;
    if (--depth == 0)
        owner.store(std::thread::id(), std::memory_order_relaxed);
    native.unlock();
}

bool CMutex::heldByCaller() const
{
    // Relaxed order suffices: only the caller itself could have stored its own id.
    return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int32_t CMutex::unlockAll()
{
    // Copied first because unlock() lowers depth.
    const int32_t held = depth;
    for (int32_t i = 0; i < held; ++i)
        unlock();
    return held;
}

void CMutex::relockAll(int32_t held)
{
    for (int32_t i = 0; i < held; ++i)
        lock();
}

} // namespace Plinth
