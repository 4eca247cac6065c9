/*
 * Puts the recorded steps of a schedule into words for a failure report. text() walks the ring
 * from the oldest kept step to the newest and writes one numbered line for each: the thread, what
 * it did as describe() words it, and where the baton went if it moved. Thread names come from the
 * caller's `label`, since a step holds only table indexes.
 */
#include "StepTrace.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Explore {

namespace {

std::string timeout(int64_t ms)
{
    // The interface's "no limit" value, as the caller passed it.
    return ms == 0xFFFFFFFFll ? std::string("infinite") : std::to_string(ms);
}

std::string describe(const Step& s, const std::function<std::string(int)>& label)
{
    const std::string id = std::to_string(s.object);
    // Has no default, so a compiler that warns about unhandled enumerators points here when an Op
    // is added.
    switch (s.op) {
    case Op::Go: return "go";
    case Op::Lock: return "lock(mutex#" + id + ")";
    case Op::Unlock: return "unlock(mutex#" + id + ")";
    case Op::Relock: return "relock(mutex#" + id + ") after its wait";
    case Op::Wait: return "wait(cond#" + id + ", " + timeout(s.arg) + ")";
    case Op::WaitUnlessChanged: return "waitUnlessChanged(cond#" + id + ", " + timeout(s.arg) + ")";
    case Op::Notify: return "notify(cond#" + id + ")";
    case Op::Post: return "post(loop#" + id + ")";
    case Op::TimerElapsed: return "elapsed(timer#" + id + ")";
    case Op::TimerStart: return "start(timer#" + id + ")";
    case Op::TimerIsStarted: return "isStarted(timer#" + id + ")";
    case Op::TimerStop: return "stop(timer#" + id + ")";
    case Op::SwitchPoint: return "switch point";
    case Op::SleepUntil: return "sleepUntil(" + std::to_string(s.arg) + ")";
    case Op::BlockMutex:
        // -1 is an owner outside the scenario's table and must not reach `label`.
        return "blocks on mutex#" + id + " (held by " + (s.arg >= 0 ? label(static_cast<int>(s.arg)) : "the test") +
               ")";
    case Op::BlockWait: return "waits on cond#" + id;
    case Op::BlockJoin: return "waits for the end of loop#" + id + "'s worker";
    case Op::TaskBegins: return "runs a task";
    case Op::Idle: return "idle";
    case Op::Ends: return "ends";
    }
    return "?";
}

} // namespace

std::string StepTrace::text(const std::function<std::string(int)>& label) const
{
    std::ostringstream out;
    // With 250 steps added and 200 kept, first is 50: the text notes 50 steps left out and then
    // shows numbers 51 to 250.
    const long first = total > kKept ? total - kKept : 0;
    if (first > 0)
        out << "  (" << first << " earlier steps left out)\n";
    for (long n = first; n < total; ++n) {
        // The same slot rule as in add(): step 249, counted from 0, is in slot 49.
        const Step& s = ring[n % kKept];
        std::string line = (s.thread >= 0 ? label(s.thread) + ": " : std::string()) + describe(s, label);
        if (s.next >= 0) {
            // Lines the arrows up at column 44; a longer line gets one space instead, so 50
            // characters become 51.
            line.resize(std::max<size_t>(line.size() + 1, 44), ' ');
            line += "-> ";
            if (s.timeout)
                line += "timeout of " + label(s.next) + " at " + std::to_string(s.time) + " ms";
            else
                line += label(s.next);
            if (s.preempts)
                line += " (preemption)";
        }
        out << std::setw(6) << (n + 1) << "  " << line << "\n";
    }
    return out.str();
}

} // namespace Explore
