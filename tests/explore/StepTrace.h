#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace Explore {

enum class Op : uint8_t {
    Go,                // a run starts (no thread)
    Lock,
    Unlock,
    Relock,            // a wait takes its mutex again
    Wait,
    WaitUnlessChanged,
    Notify,
    Post,
    TimerElapsed,
    TimerStart,
    TimerIsStarted,
    TimerStop,
    SwitchPoint,
    SleepUntil,
    BlockMutex,        // arg: the owner's table index, or -1
    BlockWait,
    BlockJoin,
    TaskBegins,
    Idle,
    Ends,
};

// One entry of a schedule: a thread reached a switch point (or blocked,
// went idle, ended), and where the baton went from there.
struct Step {
    int16_t thread = -1; // table index; -1 for Go
    Op op = Op::SwitchPoint;
    int32_t object = -1;
    int64_t arg = 0;

    // The decision made there: -1 when the same thread went on (or none was
    // made), else the thread given the baton.
    int16_t next = -1;
    bool timeout = false;
    bool preempts = false;
    int64_t time = 0; // virtual ms after the decision
};

// The last steps of the schedule being run, kept compact and put into words
// only when a schedule fails. Used under the scheduler's lock.
class StepTrace {
public:
    static constexpr int kKept = 200;

    void clear() { total = 0; }
    void add(const Step& step) { ring[total++ % kKept] = step; }
    // The latest step, to attach a decision to; null when none yet.
    Step* last() { return total ? &ring[(total - 1) % kKept] : nullptr; }
    long count() const { return total; }

    // The kept steps, one a line; `label` names a table index.
    std::string text(const std::function<std::string(int)>& label) const;

private:
    std::array<Step, kKept> ring;
    long total = 0;
};

} // namespace Explore
