#include "CCondition.h"

#include <chrono>

#include "CMutex.h"

namespace Plinth {

bool CCondition::wait(IMutex* mutex, uint32_t timeoutMs) { return waitFor(mutex, timeoutMs, nullptr, 0); }

bool CCondition::waitUnlessChanged(IMutex* mutex, uint32_t timeoutMs, const AtomicWord& word, int32_t seen)
{
    return waitFor(mutex, timeoutMs, &word, seen);
}

bool CCondition::waitFor(IMutex* mutex, uint32_t timeoutMs, const AtomicWord* word, int32_t seen)
{
    CMutex* held = dynamic_cast<CMutex*>(mutex);
    if (!held || !held->heldByCaller())
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter self;
    std::unique_lock<std::mutex> guard(lock);
    // Queued before the caller's mutex is given up: a notify() issued by a
    // thread that takes that mutex next cannot miss this wait.
    enqueueLocked(&self);
    // Read under `lock` with this wait queued: a change made before a
    // notify() that takes `lock` after us is seen here or wakes us.
    if (word && word->load(std::memory_order_acquire) != seen) {
        removeLocked(&self);
        return true;
    }
    const int32_t depth = held->unlockAll();

    if (timeoutMs == kInfinite) {
        wakeUp.wait(guard, [&self] { return self.woken; });
    } else if (!wakeUp.wait_until(guard, deadline, [&self] { return self.woken; })) {
        removeLocked(&self);
    }
    const bool woken = self.woken;
    guard.unlock();

    held->relockAll(depth);
    return woken;
}

void CCondition::notify()
{
    std::lock_guard<std::mutex> guard(lock);
    Waiter* oldest = head;
    if (!oldest)
        return;
    removeLocked(oldest);
    oldest->woken = true;
    // Every waiter shares the native condition; the others see their own
    // record unmarked and wait on.
    wakeUp.notify_all();
}

void CCondition::enqueueLocked(Waiter* waiter)
{
    waiter->next = nullptr;
    if (tail)
        tail->next = waiter;
    else
        head = waiter;
    tail = waiter;
}

void CCondition::removeLocked(Waiter* waiter)
{
    Waiter* previous = nullptr;
    for (Waiter* w = head; w; previous = w, w = w->next) {
        if (w != waiter)
            continue;
        if (previous)
            previous->next = w->next;
        else
            head = w->next;
        if (tail == w)
            tail = previous;
        w->next = nullptr;
        return;
    }
}

} // namespace Plinth
