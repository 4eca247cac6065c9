/*
 * Runs both kinds of wait through one routine. A wait checks its mutex, passes a switch point,
 * queues its thread, reads the word, then gives up the mutex and blocks. notify() takes the front
 * thread off the queue, sets its notified flag and wakes it, and the wait returns that flag once
 * the mutex is held again.
 */
#include "ExploreCondition.h"

#include <string>

#include "ExploreMutex.h"
#include "Scheduler.h"

namespace Explore {

namespace {

int newId()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    return s.newObjectIdLocked(ObjectKind::Condition);
}

} // namespace

ExploreCondition::ExploreCondition() : objectId(newId()) {}

bool ExploreCondition::wait(Plinth::IMutex* mutex, uint32_t timeoutMs) { return waitFor(mutex, timeoutMs, nullptr, 0); }

bool ExploreCondition::waitUnlessChanged(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord& word,
                                         int32_t seen)
{
    return waitFor(mutex, timeoutMs, &word, seen);
}

bool ExploreCondition::waitFor(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord* word,
                               int32_t seen)
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    ScenarioThread* self = Scheduler::self();
    ExploreMutex* held = dynamic_cast<ExploreMutex*>(mutex);
    const auto name = [this] { return "cond#" + std::to_string(objectId); };
    // A null mutex is allowed: nothing is then released or taken back. Only a non-null one that
    // fails the cast is refused.
    if (mutex && !held) {
        s.failHereLocked(guard, self, "usage: wait(" + name() + ") with a mutex the explorer did not make");
        return false;
    }
    if (held && !held->heldByLocked(Scheduler::actor())) {
        s.failHereLocked(guard, self,
                         "usage: wait(" + name() + ") without holding mutex#" + std::to_string(held->id()));
        return false;
    }
    const bool limited = timeoutMs != kInfinite;
    if (!self) {
        // Outside a run nobody could notify: a timed wait simply times out.
        if (word && word->load(std::memory_order_acquire) != seen)
            return true;
        if (!limited) {
            s.failLocked("usage: wait(" + name() + ") without a time limit outside go()");
            return false;
        }
        // With the clock at 100 and a timeout of 50, time moves to 150 and the wait reports a
        // timeout.
        s.moveTimeLocked(s.nowLocked() + timeoutMs);
        return false;
    }

    s.switchPointLocked(guard, self, word ? Op::WaitUnlessChanged : Op::Wait, objectId, timeoutMs);
    // Queued before the word is read: a change and notify by a thread that
    // runs after this is heard either way.
    waiters.push_back(self);
    if (word && word->load(std::memory_order_acquire) != seen) {
        // No other thread has run since the push, so the last entry is still this one.
        waiters.pop_back();
        return true;
    }
    // A thread that locked twice gets 2 here and has depth 2 again after the wait, so its later
    // unlocks still match.
    const int levels = held ? held->releaseAllLocked(s) : 0;
    Block block;
    block.kind = BlockKind::Wait;
    block.object = objectId;
    block.timed = limited;
    block.deadline = s.nowLocked() + static_cast<int64_t>(timeoutMs);
    block.waiters = &waiters;
    // The flag may still be true from an earlier wait; left so, a timeout would be returned as a
    // notify.
    self->notified = false;
    s.blockLocked(guard, self, block, Op::BlockWait, objectId);
    const bool notified = self->notified;
    if (held)
        held->reacquireLocked(guard, s, self, levels);
    return notified;
}

void ExploreCondition::notify()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    ScenarioThread* self = Scheduler::self();
    // Outside a run nobody waits (but threads of a failed schedule, which
    // stay where they are).
    if (!self)
        return;
    s.switchPointLocked(guard, self, Op::Notify, objectId);
    // A notify with no waiter is not remembered: a wait that begins later does not see it.
    if (waiters.empty())
        return;
    ScenarioThread* oldest = waiters.front();
    // Taken out here, not when the thread next runs, so two notifies in a row wake two different
    // waiters.
    waiters.pop_front();
    oldest->notified = true;
    s.wakeLocked(oldest);
}

} // namespace Explore
