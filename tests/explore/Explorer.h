#pragma once

// A deterministic scheduler that explores the interleavings of a small
// scenario instead of sampling them.
//
// It is a third implementation of the base library's five factories (beside
// the real library and the tests' platform), linked into the explorer's test
// executable instead of either. The threads of a scenario (the host threads
// it names and the worker of every task loop the code under test creates) are
// real threads, but only one of them runs at a time: they hand a baton to each
// other, and the scheduler decides who gets it at each switch point:
// - every lock() and unlock() of a mutex made by createMutex (recursive, as
//   the real one),
// - every wait(), waitUnlessChanged() and notify() of a condition made by
//   createCondition,
// - every call of a timer made by createTimer (virtual time, in ms),
// - a post() to a task loop made by createTaskLoop,
// - every switchPoint() the code under test calls (reads and writes of words
//   it shares without a lock).
// Code between two switch points runs without interruption, so a scenario
// only sees the interleavings of these operations, which is what the code
// under test synchronises with.
//
// Virtual time stands still while threads run. A timed wait ends by a notify,
// or by its timeout: a thread in a timed wait may be chosen at any switch
// point to time out (time then moves to its deadline, if it is not past it
// already), which models a wait whose deadline passes while others run.
// So time may jump forward at any switch point: a scenario compares its
// readings with now(), not with fixed times. When no thread can run and
// none waits with a limit, the scenario has deadlocked: the schedule fails.
//
// A condition wait gives up every level of its mutex, and taking it back
// after the wait is a switch point of its own (another thread may take the
// mutex between the end of the wait and the relock).
//
// The search is iterative context bounding: every schedule with at most
// Options::preemptionBound preemptions (a switch away from a thread that
// could have gone on, a timeout chosen while another thread could run among
// them) is run once, from a fresh start of the scenario; switches at a point
// where the running thread blocks or ends are free and all explored (so is
// a timeout whose deadline has passed, or the earliest deadline when nothing
// can run). Each schedule is deterministic: the same choices give the same
// run; a scenario that does not (it keeps state from one schedule to the
// next, or reads real time) fails as "nondeterministic scenario".
//
// Only one exploration runs at a time, from the test's own thread.

#include <cstdint>
#include <functional>
#include <string>

namespace Explore {

struct Options {
    // Preemptions allowed in one schedule.
    int preemptionBound = 2;
    // Stop after this many schedules even if the search is not complete.
    long maxSchedules = 200000;
    // Switch points allowed in one schedule; beyond them the schedule fails
    // as a livelock (the scenario never ends).
    long maxStepsPerSchedule = 20000;
    // Real time one thread may run without reaching a switch point before
    // the schedule fails as a hang (a thread blocked outside the scheduler's
    // primitives, on a std::mutex say). The hung thread is abandoned where
    // it is: what it blocks on must stay alive until the process ends.
    int hangSeconds = 10;
};

struct Outcome {
    long schedules = 0;    // schedules run, the failing one included
    bool complete = false; // every schedule within the bound was run
    bool failed = false;
    // What failed (the message given to fail(), "deadlock: ...", "livelock",
    // "hang", "nondeterministic scenario", "usage: ..." for a platform call
    // the objects do not allow), then the failing schedule: the switch
    // points in order (the last 200), each with the thread that ran, what it
    // did there, and where the baton went when it changed hands.
    std::string failure;
};

// One schedule's run of the scenario, handed to the scenario body.
class Run {
public:
    virtual ~Run() = default;
    // Adds a host thread, started by go(). Threads run in the order added
    // when the schedule does not say otherwise.
    virtual void thread(const std::string& name, std::function<void()> body) = 0;
    // Runs the host threads (and the task loops' workers they wake) under
    // this schedule until every host thread has returned and every task loop
    // is idle (no task queued or running). A task that never returns (a
    // loop that waits with a limit, again and again) keeps the run going
    // until it fails as a livelock: a host thread must make it return
    // before the host threads end. Returns false when the schedule failed
    // (the body should then return at once; the objects it made may be left
    // behind: a failed schedule's threads are abandoned).
    virtual bool go() = 0;
};

// Explores the scenario: body is called on the test's thread once per
// schedule. It makes its objects (platform calls made from the test's thread
// outside go() run at once, with no switch points: a timed wait there times
// out at once and moves time to its deadline, one without a limit fails the
// schedule), adds its threads, calls go(), then checks what must hold at the
// end (calling fail() if not) and tears its objects down, again outside
// go(). A task loop released there ends its (idle) worker at once; posts
// made there run in the next go().
Outcome explore(const std::function<void(Run&)>& body, const Options& options = Options());

// Fails the current schedule: the exploration stops and reports what and
// the schedule. From a scenario thread, or from the body after go(); a
// scenario thread that calls it does not return from it (it is abandoned).
void fail(const std::string& what);

// A switch point for the code under test; nothing outside a scenario thread.
void switchPoint();

// Virtual time, ms.
int64_t now();

// Waits until virtual time t (ms) from a scenario thread: the thread cannot
// run before, and time moves to t when nothing else can run (or earlier, as
// a preemption). Lets a script line a host step up with the code's timeouts.
void sleepUntil(int64_t t);

// The name of the scenario thread calling (a task loop's worker is
// "task"), or "" outside one.
std::string currentThreadName();

} // namespace Explore

// switchPoint() for the code under test, which calls it at the reads and
// writes of words it shares without a lock.
extern "C" void lumapaneSwitchPoint(void);
