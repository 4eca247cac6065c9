#pragma once

#include <cstdint>

#include "plinth/Atomic.h"
#include "plinth/IObject.h"

namespace Plinth {

class IMutex;

// A condition to wait on with a mutex held.
class ICondition : public IObject {
public:
    // A timeout with all 32 bits set waits without limit.
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // The caller holds mutex exactly once; it is released during the wait and
    // held again on return. Returns true only when a notify() woke this wait
    // (never for a spurious wake-up), false when timeoutMs ran out.
    virtual bool wait(IMutex* mutex, uint32_t timeoutMs) = 0;

    // Wakes the thread waiting at this moment, if any; a notify with nobody
    // waiting is not remembered. Callable with or without the mutex held.
    virtual void notify() = 0;

    // wait(), unless `word` no longer holds `seen` when the wait is about to
    // begin: then it returns true at once, as if notified. The word is read
    // after this wait is ready to be woken, so a thread that changes the
    // word and then calls notify() (without the mutex) is never missed: it
    // either changed the word before that read, or its notify() finds this
    // wait. This is how a waiter hears a producer that takes no mutex.
    virtual bool waitUnlessChanged(IMutex* mutex, uint32_t timeoutMs, const AtomicWord& word, int32_t seen) = 0;

protected:
    ~ICondition() = default;
};

} // namespace Plinth
