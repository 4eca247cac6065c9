#pragma once

#include <cstdint>

#include "plinth/Atomic.h"
#include "vrender/SwitchPoint.h"

// The one record of what the render task should do next having changed.
// Every host call that changes it moves this word once it has made its
// change, then notifies the task: a push (which takes no lock) adds
// kPush; every other change (flush, setTime, setRendering, open, close,
// setSyncClock, setListener; all under the render mutex) adds kCommand.
//
// The task reads the word before it looks at anything else and after every
// wait. It waits for a push through ICondition::waitUnlessChanged with what
// it read: a push made after its look either moves the word before the wait
// begins (the wait returns at once) or notifies a wait already begun, so no
// push is slept through, whatever lock its thread held. Commands it cannot
// miss in any wait, as they take the mutex the task holds until its wait
// has begun; the word tells it, after a wait that timed out, whether one
// came as the wait ended.
//
// The two kinds of change share one word so that one read serves both, and
// the task can still tell a push (which only adds to the queue: nothing to
// reconsider about a frame it is already waiting for) from a command (which
// may drop that frame or move the clock it waits on). A command moves the
// high half; pushes count in the low half, and 65536 pushes between two
// reads look like a command, where the task merely looks at its frame once
// more than it had to.
class ChangeRecord {
public:
    static constexpr int32_t kPush = 1;
    static constexpr int32_t kCommand = 1 << 16;

    // Any thread, no lock.
    void notePush()
    {
        RENDER_SWITCH_POINT();
        Plinth::atomicAdd(value, kPush);
    }
    // Under the render mutex.
    void noteCommand()
    {
        RENDER_SWITCH_POINT();
        Plinth::atomicAdd(value, kCommand);
    }
    int32_t read() const
    {
        RENDER_SWITCH_POINT();
        return value.load(std::memory_order_seq_cst);
    }
    // The word itself, for waitUnlessChanged.
    const Plinth::AtomicWord& word() const { return value; }

    // Whether a command came between the reads `seen` and `now`.
    static bool commandSince(int32_t seen, int32_t now)
    {
        return static_cast<uint32_t>(now) - static_cast<uint32_t>(seen) >= static_cast<uint32_t>(kCommand);
    }

private:
    Plinth::AtomicWord value{0};
};
