#pragma once

#include <cstdint>

#include "Scheduler.h"
#include "plinth/CObject.h"
#include "plinth/IMutex.h"

namespace Explore {

// A recursive mutex of the explorer: lock() is a switch point before it
// tries, unlock() one after it let go; a thread that finds the mutex held by
// another is blocked until it is free.
class ExploreMutex : public Plinth::IMutex, public Plinth::CObject {
public:
    ExploreMutex();
    PLINTH_OBJECT_IMPL

    void lock() override;
    void unlock() override;

    // For a condition's wait, with the scheduler's lock held.
    int id() const { return objectId; }
    bool heldByLocked(uint64_t actor) const { return owner == actor && depth > 0; }
    // Lets go of every level; returns how many there were.
    int releaseAllLocked(Scheduler& s);
    // Takes the mutex again with `levels` levels after a wait: a switch
    // point, then as lock().
    void reacquireLocked(Scheduler::Guard& guard, Scheduler& s, ScenarioThread* self, int levels);

private:
    void acquireLocked(Scheduler::Guard& guard, Scheduler& s, ScenarioThread* self, int levels);

    const int objectId;
    // Under the scheduler's lock: the holder's actor id (0: free) and levels.
    uint64_t owner = 0;
    int depth = 0;
};

} // namespace Explore
