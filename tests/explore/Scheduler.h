#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChoiceTrail.h"
#include "ScenarioThread.h"
#include "StepTrace.h"
#include "explore/Explorer.h"

namespace Explore {

enum class ObjectKind { Mutex, Condition, Loop, Timer };

// The baton and the decisions. One per process, never destroyed: abandoned
// threads wait on it until the process ends.
//
// Exactly one scenario thread runs during a run: the one whose id is
// `current`. It gives the baton away only at a switch point (or when it
// blocks, goes idle or ends), under `lock`, so every hand-off orders what the
// old holder did before what the new one does next.
//
// The platform objects keep their own scheduling state under `lock` too, and
// call the *Locked primitives with it held, from the thread holding the
// baton. Code under test never runs with `lock` held.
class Scheduler {
public:
    using Guard = std::unique_lock<std::mutex>;

    static Scheduler& instance();
    std::mutex& mutex() { return lock; }

    // The scenario thread calling, or null (the test's thread, or any
    // other): its platform calls run at once.
    static ScenarioThread* self();
    // Called by a scenario thread as it starts.
    static void setSelf(ScenarioThread* thread);
    // The calling thread as a mutex owner: its scenario id, or an id of its
    // own outside the scenario.
    static uint64_t actor();

    // ---- The exploration, from the test's thread.
    // False when an exploration already runs.
    bool beginExploration(const Options& options);
    void endExploration();
    void beginSchedule();
    // After the body returned: whether the schedule failed (a run that did
    // not reach the replayed prefix's end fails it as nondeterministic).
    bool endSchedule(std::string* failure);
    // Moves to the next schedule; false when the search is exhausted.
    bool nextSchedule();

    // ---- The body's Run.
    void addHost(const std::string& name, std::function<void()> body);
    bool go();

    // ---- For the platform objects and the free functions; `lock` held.
    int newObjectIdLocked(ObjectKind kind);
    int64_t nowLocked() const { return now; }
    void moveTimeLocked(int64_t t);
    bool failedLocked() const { return failed; }
    uint64_t scheduleLocked() const { return schedule; }
    int indexOfActorLocked(uint64_t actor) const;
    std::string nameOfActorLocked(uint64_t actor) const;

    std::shared_ptr<ScenarioThread> addWorkerLocked(std::shared_ptr<TaskQueue> tasks, int loopId);

    // A switch point of `self` (which may go on): the baton may go to
    // another thread; returns when `self` has it again.
    void switchPointLocked(Guard& guard, ScenarioThread* self, Op op, int object, int64_t arg = 0);
    // `self` cannot go on until someone makes it runnable (or, timed, its
    // deadline is chosen); returns when it has the baton again.
    void blockLocked(Guard& guard, ScenarioThread* self, const Block& block, Op op, int object, int64_t arg = 0);
    void wakeLocked(ScenarioThread* thread);
    // Makes every thread blocked on mutex#id runnable (it retries).
    void wakeLockersLocked(int mutexId);
    // A step that hands nothing over (a worker taking up a task).
    void noteLocked(ScenarioThread* self, Op op);

    // A thread's first wait for the baton. False when it is to leave instead
    // (a worker whose loop went outside a run).
    bool awaitStartLocked(Guard& guard, ScenarioThread* self);
    // A worker with nothing to do; false when it is to leave.
    bool idleLocked(Guard& guard, ScenarioThread* self);
    // `self` has ended: the baton goes on without it.
    void endLocked(Guard& guard, ScenarioThread* self);

    // Fails the schedule. A scenario thread calling does not return (it is
    // abandoned); another caller returns. The first failure is the one
    // reported.
    void failHereLocked(Guard& guard, ScenarioThread* self, const std::string& what);
    void failLocked(const std::string& what);

private:
    Scheduler() = default;

    static void hostMain(std::shared_ptr<ScenarioThread> me);

    std::shared_ptr<ScenarioThread> addThreadLocked(const std::string& name, bool worker);
    void recordLocked(Guard& guard, ScenarioThread* self, Op op, int object, int64_t arg);
    void decideLocked(ScenarioThread* self);
    bool runOverLocked() const;
    void awaitBatonLocked(Guard& guard, ScenarioThread* self);
    [[noreturn]] void abandonLocked(Guard& guard, ScenarioThread* self);
    void watchRunLocked(Guard& guard);

    std::string labelLocked(int index) const;
    std::string deadlockLocked() const;
    std::string alternativesLocked(const ChoiceTrail::Alternative* alternatives, int count) const;
    std::string reportLocked(const std::string& what) const;

    std::mutex lock;
    // The test's thread waits on it in go() for the run's end.
    std::condition_variable runEnded;

    // All below under `lock`.
    Options options;
    bool exploring = false;
    // Counts schedules over the process (threads remember theirs) and
    // within the exploration (for reports).
    uint64_t schedule = 0;
    long scheduleNumber = 0;
    uint64_t nextThreadId = 1;
    // The baton's holder; 0 when no scenario thread has it.
    uint64_t current = 0;
    // This schedule's threads by index, and by rank.
    std::vector<std::shared_ptr<ScenarioThread>> threads;
    std::vector<ScenarioThread*> order;
    int hostsAdded = 0;
    int workersAdded = 0;
    // Host threads added and not yet started by go().
    std::vector<std::shared_ptr<ScenarioThread>> pending;
    bool inRun = false;
    bool runOver = false;
    bool failed = false;
    std::string failure;
    int64_t now = 0;
    // Decisions made; the hang watch looks for it to move.
    long progress = 0;
    long switchPoints = 0;
    int objectIds[4] = {};
    ChoiceTrail trail;
    StepTrace trace;
    std::vector<ChoiceTrail::Alternative> alternatives; // scratch of decideLocked

    // The real host threads of the current run; the test's thread only.
    std::vector<std::thread> hostThreads;
};

} // namespace Explore
