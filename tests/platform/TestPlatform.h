#pragma once

// The tests' platform: a second implementation of the base library's five
// factories, linked into unit tests instead of the real library.
//
// - Any factory can be made to fail with a chosen code.
// - Loggers record every write(); the level they report is chosen.
// - Timers and timed waits run on one virtual clock. A timed wait advances
//   virtual time towards its deadline, running on the way, in time order, the
//   actions scheduled with at() for times up to the deadline. An action runs
//   on the waiting thread with the waiter's mutex released, so it may call
//   into the object that waits (push frames, flush, set a clock, stop). A
//   notify() issued by such an action ends that wait with true at the
//   action's time; otherwise the wait returns false at its deadline. Nothing
//   sleeps. Waits without a time limit are real waits for a real notify
//   (after running any actions that are due).
// - Task loops run posted tasks on a worker thread of their own, as the real
//   ones do; waitIdle() waits (in real time, with a guard) until every task
//   posted to any loop has returned.
//
// A test drives a render deterministically by doing its host side in
// callbacks on the render task's thread (listener calls and scheduled
// actions) while the test's own thread sits in waitIdle().

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestPlatform {

enum class Factory { Logger, Mutex, Condition, TaskLoop, Timer };

// A fresh platform: virtual time 0, every factory succeeds, loggers report
// level 3, no log records, no actions, no wait records. Call it at the start
// of each test (PlatformTest.h's fixture does). Waits for running tasks first.
void reset();

// The next `times` calls of factory f (every call when times < 0) return
// code and store nothing.
void failFactory(Factory f, int32_t code, int times = -1);

// Objects of factory f created since reset(), and those still alive.
int createdCount(Factory f);
int aliveCount(Factory f);

struct LogRecord {
    int32_t level;
    bool tagIsNull;
    std::string tag;
    std::string text;
    std::string file;
    int32_t line;
};

// What every logger's getLevel() returns from now on.
void setLogLevel(int32_t level);
std::vector<LogRecord> logRecords();

// Virtual time in milliseconds.
int64_t now();
// Moves virtual time forward (never back) without running actions; for
// tests that read timers outside any wait.
void advance(int64_t ms);

// Schedules action for virtual time t (ms). Actions with equal times run in
// the order scheduled. An action scheduled for a time already passed runs at
// the next wait, at the current time.
void at(int64_t t, std::function<void()> action);
// at(now() + dt, action)
void after(int64_t dt, std::function<void()> action);
// Actions still waiting to run.
int pendingActions();

// Runs action once, on the thread that next enters a timed wait on any
// condition, before that wait counts as waiting and with the waiter's mutex
// still held: a notify issued by it is not heard by that wait, while a word
// it changes is seen by a waitUnlessChanged() (which reads the word after
// this action, as the real condition reads it once the wait can be woken).
// This is how a push from another thread looks when it lands between the
// waiter's last look at what it waits for and the start of its wait.
void beforeNextWait(std::function<void()> action);

// Runs action once, on the thread whose timed wait next ends by its
// timeout, after that wait has stopped hearing notifies and before it takes
// its mutex back (which stays free while the action runs): a notify issued
// by it is not heard, and the wait returns false. This is how a host call
// on another thread looks when it takes the mutex between a wait's timeout
// and the waiter's return.
void onNextTimeout(std::function<void()> action);

// One finished wait on any condition, in the order the waits ended.
struct WaitRecord {
    int64_t start;      // virtual ms when the wait began
    uint32_t timeout;   // as passed (0xFFFFFFFF: no limit)
    int64_t end;        // virtual ms when it returned
    bool notified;      // its result
    const void* condition;
};
std::vector<WaitRecord> waits();
// Waits without a time limit begun since reset(), on any condition. Counted
// before the waiter's mutex is given up: a thread that takes that mutex after
// the count rose finds the waiter in its wait.
int unlimitedWaitsBegun();

// While held, no test loop starts a posted task (posting still works and the
// tasks queue up); releaseTaskLoops() lets them run.
void holdTaskLoops();
void releaseTaskLoops();

// The next lock() of a test mutex on the calling thread stops at its entry,
// before it tries the mutex, until releaseParkedLock(). This is how a call
// of another thread looks when it has come as far as the mutex (whatever it
// did before it) and is held up there. waitForParkedLock() waits (in real
// time, with a guard) until a thread is parked; false when `limit` passed.
void parkNextLockOnThisThread();
bool waitForParkedLock(std::chrono::milliseconds limit = std::chrono::seconds(20));
void releaseParkedLock();

// Blocks the calling (test) thread until no posted task is queued or
// running on any test loop. False when `limit` of real time passed first:
// the test has a hang.
bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace TestPlatform
