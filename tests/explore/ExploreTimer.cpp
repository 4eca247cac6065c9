/*
 * Measures virtual milliseconds between the last start and now. Each public method first builds a
 * TimerCall, so other threads may run and move the clock before the timer's fields are read or
 * changed, and none can interfere from then until the method returns.
 */
#include "ExploreTimer.h"

#include "Scheduler.h"

namespace Explore {

namespace {

int newId()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    return s.newObjectIdLocked(ObjectKind::Timer);
}

// Holds the scheduler's lock across the call, after the call's switch point
// when a scenario thread makes it.
class TimerCall {
public:
    TimerCall(Op op, int object) : s(Scheduler::instance()), guard(s.mutex())
    {
        if (ScenarioThread* self = Scheduler::self())
            s.switchPointLocked(guard, self, op, object);
    }
    int64_t now() const { return s.nowLocked(); }

private:
    Scheduler& s;
    // Declared after s because its initialiser uses s.
    Scheduler::Guard guard;
};

} // namespace

ExploreTimer::ExploreTimer() : objectId(newId()) {}

uint32_t ExploreTimer::elapsed()
{
    TimerCall call(Op::TimerElapsed, objectId);
    return elapsedLocked();
}

void ExploreTimer::start()
{
    TimerCall call(Op::TimerStart, objectId);
    startTime = call.now();
    started = true;
}

bool ExploreTimer::isStarted()
{
    TimerCall call(Op::TimerIsStarted, objectId);
    return started;
}

uint32_t ExploreTimer::stop()
{
    TimerCall call(Op::TimerStop, objectId);
    // Counted before started is cleared, since a stopped timer counts 0.
    const uint32_t counted = elapsedLocked();
    started = false;
    return counted;
}

uint32_t ExploreTimer::elapsedLocked() const
{
    // Started at 100 and read at 130, this gives 30.
    return started ? static_cast<uint32_t>(Scheduler::instance().nowLocked() - startTime) : 0;
}

} // namespace Explore
