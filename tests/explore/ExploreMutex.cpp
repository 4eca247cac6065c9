#include "ExploreMutex.h"

#include <string>

namespace Explore {

namespace {

int newId()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    return s.newObjectIdLocked(ObjectKind::Mutex);
}

} // namespace

ExploreMutex::ExploreMutex() : objectId(newId()) {}

void ExploreMutex::lock()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    ScenarioThread* self = Scheduler::self();
    if (self) {
        s.switchPointLocked(guard, self, Op::Lock, objectId);
        acquireLocked(guard, s, self, 1);
        return;
    }
    // Outside a run nothing else runs: a holder is left over from a failed
    // schedule, or a scenario thread ended holding it.
    const uint64_t me = Scheduler::actor();
    if (owner != 0 && owner != me) {
        if (!s.failedLocked())
            s.failLocked("usage: mutex#" + std::to_string(objectId) + " locked outside go() while " +
                         s.nameOfActorLocked(owner) + " holds it");
        depth = 0;
    }
    owner = me;
    depth++;
}

void ExploreMutex::unlock()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    ScenarioThread* self = Scheduler::self();
    if (!heldByLocked(Scheduler::actor())) {
        // A thread of a failed schedule's teardown may let go of what an
        // abandoned thread held: nothing to report twice.
        if (!s.failedLocked())
            s.failHereLocked(guard, self, "usage: unlock(mutex#" + std::to_string(objectId) + ") by " +
                                              s.nameOfActorLocked(Scheduler::actor()) + ", which does not hold it");
        return;
    }
    if (--depth == 0) {
        owner = 0;
        s.wakeLockersLocked(objectId);
    }
    if (self)
        s.switchPointLocked(guard, self, Op::Unlock, objectId);
}

int ExploreMutex::releaseAllLocked(Scheduler& s)
{
    const int levels = depth;
    depth = 0;
    owner = 0;
    s.wakeLockersLocked(objectId);
    return levels;
}

void ExploreMutex::reacquireLocked(Scheduler::Guard& guard, Scheduler& s, ScenarioThread* self, int levels)
{
    // Between the end of a wait and the mutex taken again another thread
    // may take it: one of the interleavings a wait has.
    s.switchPointLocked(guard, self, Op::Relock, objectId);
    acquireLocked(guard, s, self, levels);
}

void ExploreMutex::acquireLocked(Scheduler::Guard& guard, Scheduler& s, ScenarioThread* self, int levels)
{
    while (owner != 0 && owner != self->id) {
        Block block;
        block.kind = BlockKind::Mutex;
        block.object = objectId;
        block.heldBy = owner;
        s.blockLocked(guard, self, block, Op::BlockMutex, objectId, s.indexOfActorLocked(owner));
    }
    owner = self->id;
    depth += levels;
}

} // namespace Explore
