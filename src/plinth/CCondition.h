#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "plinth/CObject.h"
#include "plinth/ICondition.h"

namespace Plinth {

// The base library's condition. wait() is true only when a notify() chose
// this wait: every waiter enters a queue of its own record before it gives
// up the caller's mutex, and notify() marks the oldest waiter still in the
// queue as woken. A spurious wake-up of the native condition finds its
// record unmarked and waits on; a notify() with an empty queue marks nobody
// and is forgotten.
//
// The caller's mutex must be a CMutex held by the calling thread; wait()
// gives it up entirely (whatever its depth) and restores the depth before it
// returns. With any other mutex, or one the caller does not hold, wait()
// returns false at once.
class CCondition : public ICondition, public CObject {
public:
    CCondition() = default;
    PLINTH_OBJECT_IMPL

    bool wait(IMutex* mutex, uint32_t timeoutMs) override;
    void notify() override;
    bool waitUnlessChanged(IMutex* mutex, uint32_t timeoutMs, const AtomicWord& word, int32_t seen) override;

private:
    ~CCondition() override = default;

    // A waiting thread's entry, on its own stack, linked while it waits.
    struct Waiter {
        Waiter* next = nullptr;
        // Set by notify() under `lock`.
        bool woken = false;
    };

    // Both waits: `word` is null for wait().
    bool waitFor(IMutex* mutex, uint32_t timeoutMs, const AtomicWord* word, int32_t seen);
    void enqueueLocked(Waiter* waiter);
    void removeLocked(Waiter* waiter);

    // Guards the waiter queue. Never held while taking the caller's mutex
    // (notify() may be called with that mutex held).
    std::mutex lock;
    std::condition_variable wakeUp;
    // Oldest and newest waiter not yet woken; under `lock`.
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
};

} // namespace Plinth
