// The explorer's entry points: the search over schedules, a schedule's run,
// and what scenario code calls.

#include "explore/Explorer.h"

#include <utility>

#include "Scheduler.h"

namespace Explore {

namespace {

class ScheduleRun : public Run {
public:
    explicit ScheduleRun(Scheduler& scheduler) : s(scheduler) {}

    void thread(const std::string& name, std::function<void()> body) override { s.addHost(name, std::move(body)); }
    bool go() override { return s.go(); }

private:
    Scheduler& s;
};

// Ends the exploration however the body leaves.
class Exploring {
public:
    explicit Exploring(Scheduler& scheduler) : s(scheduler) {}
    ~Exploring() { s.endExploration(); }
    Exploring(const Exploring&) = delete;
    Exploring& operator=(const Exploring&) = delete;

private:
    Scheduler& s;
};

} // namespace

// Each pass runs the body once between beginSchedule() and endSchedule(), then asks nextSchedule()
// for different choices. A failure ends the search at once, with complete left false.
Outcome explore(const std::function<void(Run&)>& body, const Options& options)
{
    Scheduler& s = Scheduler::instance();
    Outcome outcome;
    if (!s.beginExploration(options)) {
        outcome.failed = true;
        outcome.failure = "usage: explore() while another exploration runs";
        return outcome;
    }
    // Made only after beginExploration() has succeeded, so a refused call does not end the
    // exploration already running.
    Exploring exploring(s);
    for (;;) {
        s.beginSchedule();
        {
            ScheduleRun run(s);
            body(run);
        }
        outcome.schedules++;
        if (s.endSchedule(&outcome.failure)) {
            outcome.failed = true;
            break;
        }
        // Tested after the run, so the body runs at least once even with a limit of 0. It also
        // comes before nextSchedule(): with a limit of 5, complete stays false after the fifth
        // schedule even if no sixth exists.
        if (outcome.schedules >= options.maxSchedules)
            break;
        if (!s.nextSchedule()) {
            outcome.complete = true;
            break;
        }
    }
    return outcome;
}

void fail(const std::string& what)
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    // Called from the body, self is null and the call returns, so the body must leave by itself.
    s.failHereLocked(guard, Scheduler::self(), what);
}

void switchPoint()
{
    ScenarioThread* self = Scheduler::self();
    if (!self)
        return;
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    s.switchPointLocked(guard, self, Op::SwitchPoint, -1);
}

int64_t now()
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    return s.nowLocked();
}

void sleepUntil(int64_t t)
{
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    ScenarioThread* self = Scheduler::self();
    if (!self) {
        s.moveTimeLocked(t);
        return;
    }
    // A time already reached does not block but still lets others run: at 100, sleepUntil(100) is
    // a plain switch point, while sleepUntil(120) blocks with deadline 120.
    if (t <= s.nowLocked()) {
        s.switchPointLocked(guard, self, Op::SleepUntil, -1, t);
        return;
    }
    Block block;
    block.kind = BlockKind::Sleep;
    block.timed = true;
    block.deadline = t;
    s.blockLocked(guard, self, block, Op::SleepUntil, -1, t);
}

std::string currentThreadName()
{
    const ScenarioThread* self = Scheduler::self();
    return self ? self->name : std::string();
}

} // namespace Explore
