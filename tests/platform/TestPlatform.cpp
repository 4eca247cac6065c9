// The tests' implementation of the base library's factories: see
// TestPlatform.h for what a test controls.

#include "platform/TestPlatform.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

namespace {

// Implements the platform factories with test doubles that all share one lock-protected State,
// which the TestPlatform functions at the end set and read. A factory call first asks whether a
// failure was injected, then builds an object whose Counted member keeps the created and alive
// totals. Virtual time moves inside timed waits, which run due actions on the waiting thread, and
// otherwise by advance(). Posted tasks run on real threads and are counted until released, which
// is what waitIdle() watches. The state lock is not recursive, so actions, tasks and the locking
// of a caller's mutex happen with it released.
constexpr int kFactories = 5;

// The enumerators run from 0 to 4 and index arrays of kFactories entries, so a new factory needs
// that constant raised too.
int indexOf(TestPlatform::Factory f) { return static_cast<int>(f); }

// The default value means no failure: remaining 0 makes injectedFailure() return 0.
struct Failure {
    int32_t code = 0;
    int remaining = 0; // < 0: every call
};

// Everything a test controls, behind one lock. Never destroyed, so objects
// that outlive main() (a leaked test object, a detached worker) still find it.
struct State {
    std::mutex lock;

    // All below under `lock`.
    Failure failures[kFactories];
    int created[kFactories] = {};
    // Unlike created, this survives reset(): objects from an earlier test still subtract
    // themselves when they die, and a cleared count would go negative.
    int alive[kFactories] = {};
    int32_t logLevel = 3;
    std::vector<TestPlatform::LogRecord> logs;

    int64_t now = 0;
    // Makes each key in `actions` unique, so two actions for the same time both stay and run in
    // the order scheduled. It is not reset, since only the relative order matters.
    uint64_t actionSeq = 0;
    // Ordered by (time, order scheduled).
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> actions;
    std::vector<TestPlatform::WaitRecord> waits;
    // Waits without a time limit begun, on any condition.
    int unlimitedWaitsBegun = 0;
    // Run at the entry of the next timed wait (beforeNextWait).
    std::function<void()> beforeWait;
    // Run after the next timeout, before the waiter's relock (onNextTimeout).
    std::function<void()> afterTimeout;

    // Tasks posted to any test loop and not yet finished and released.
    int busyTasks = 0;
    std::condition_variable idle;

    // holdTaskLoops(): no loop starts a task until releaseTaskLoops().
    bool loopsHeld = false;
    std::condition_variable loopsReleased;

    // A thread parked at the entry of a mutex's lock() (parkNextLock), and
    // whether releaseParkedLock() has let it go on.
    bool lockParked = false;
    bool parkedLockReleased = false;
    std::condition_variable parkChanged;
};

// Set by parkNextLockOnThisThread(); only its own thread reads it.
thread_local bool parkNextLock = false;

State& state()
{
    // The language makes this initialization happen once even when several threads call first.
    static State* s = new State();
    return *s;
}

// Counts one object of a factory for its lifetime.
class Counted {
public:
    // Takes the state lock, so no object with a Counted member may be created or destroyed by code
    // that already holds it.
    explicit Counted(TestPlatform::Factory f) : factory(indexOf(f))
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().created[factory]++;
        state().alive[factory]++;
    }
    ~Counted()
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().alive[factory]--;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    const int factory;
};

class TestLogger : public Plinth::ILogger, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    void setLevel(int32_t) override {}

    // Records whatever its level: filtering is left to callers that ask isEnabled(). The strings
    // are copied before the lock is taken, and a null tag is stored as "" with tagIsNull set, to
    // tell it from a tag that really is empty.
    int32_t write(int32_t level, const char* tag, const char* text, const char* file, int32_t line) override
    {
        TestPlatform::LogRecord record{level, tag == nullptr, tag ? tag : "", text ? text : "", file ? file : "", line};
        std::lock_guard<std::mutex> guard(state().lock);
        state().logs.push_back(std::move(record));
        // Counts this logger's writes only, while `logs` collects those of all loggers together.
        written++;
        return 0;
    }

    void flush() override {}
    int32_t writtenCount() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        return written;
    }
    void setShowThread(bool) override {}
    // Lower numbers pass: at the default level 3, level 3 is enabled and level 4 is not.
    bool isEnabled(int32_t level) override { return level <= getLevel(); }

    int32_t getLevel() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        return state().logLevel;
    }

private:
    Counted counted{TestPlatform::Factory::Logger};
    int32_t written = 0; // under state().lock
};

class TestMutex : public Plinth::IMutex, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    void lock() override
    {
        // The flag is cleared before parking, so one request stops one lock() call. The thread
        // parks without owning `mutex`, so others can lock and unlock it meanwhile.
        if (parkNextLock) {
            parkNextLock = false;
            State& s = state();
            std::unique_lock<std::mutex> guard(s.lock);
            s.lockParked = true;
            s.parkChanged.notify_all();
            s.parkChanged.wait(guard, [&s] { return s.parkedLockReleased; });
            // Both flags go back to false here, so the next parked thread waits for a release of
            // its own.
            s.lockParked = false;
            s.parkedLockReleased = false;
        }
        mutex.lock();
    }
    void unlock() override { mutex.unlock(); }

private:
    Counted counted{TestPlatform::Factory::Mutex};
    // Being recursive, it is free for other threads only after as many unlocks as locks. A
    // condition wait unlocks it once, so a waiter that holds it twice would keep others out.
    std::recursive_mutex mutex;
};

class TestCondition : public Plinth::ICondition, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    bool wait(Plinth::IMutex* mutex, uint32_t timeoutMs) override { return waitFor(mutex, timeoutMs, nullptr, 0); }

    bool waitUnlessChanged(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord& word,
                           int32_t seen) override
    {
        return waitFor(mutex, timeoutMs, &word, seen);
    }

    void notify() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        // Nobody waiting: nothing is remembered.
        if (waiters > 0) {
            // A waiter compares this with the value it saw on entry, so one notify ends every wait
            // in progress. With two waiters that saw 4, the step to 5 wakes both, while a wait
            // that begins afterwards reads 5 and keeps waiting.
            generation++;
            woken.notify_all();
        }
    }

private:
    // Both waits; `word` is null for wait(). The word is read after the
    // beforeNextWait action and once this wait hears notifies, as the real
    // condition reads it.
    bool waitFor(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord* word, int32_t seen)
    {
        State& s = state();
        std::unique_lock<std::mutex> guard(s.lock);
        if (s.beforeWait && timeoutMs != kInfinite) {
            // Moved out and cleared before it runs, so the action may register another one for a
            // later wait. It runs unlocked because it may call notify() or other functions that
            // take the state lock.
            std::function<void()> early = std::move(s.beforeWait);
            s.beforeWait = nullptr;
            guard.unlock();
            early();
            guard.lock();
        }
        // A notify from now on, by an action or by another thread, wakes us.
        const uint64_t myGeneration = generation;
        waiters++;
        // Read after the early action, so time that action adds with advance() is not part of this
        // wait.
        const int64_t start = s.now;
        // The word has already changed: the wait ends at once with true, its mutex never released
        // and its record starting and ending at the same time.
        if (word && word->load(std::memory_order_acquire) != seen) {
            waiters--;
            s.waits.push_back(TestPlatform::WaitRecord{start, timeoutMs, start, true, this});
            return true;
        }
        s.unlimitedWaitsBegun += timeoutMs == kInfinite ? 1 : 0;
        // The state lock is still held here and this wait is already counted, so a thread that
        // takes the mutex now and calls notify() cannot slip in unheard.
        if (mutex)
            mutex->unlock();

        const bool limited = timeoutMs != kInfinite;
        const int64_t deadline = start + static_cast<int64_t>(timeoutMs);
        bool notified = false;
        for (;;) {
            // Checked before each action, so a notify from one action ends the wait before later
            // actions run.
            if (generation != myGeneration) {
                notified = true;
                break;
            }
            // The earliest action due by the deadline (without a limit: due now).
            auto next = s.actions.begin();
            // Example: a wait of 50 ms starts at 100 with actions at 90, 120 and 170. The first
            // runs with the clock still at 100, the second moves it to 120. If that one notifies,
            // the wait returns true at 120; if not, it returns false at 150 and the action at 170
            // stays queued. An action due exactly at the deadline still runs before the timeout.
            const int64_t horizon = limited ? deadline : s.now;
            if (next != s.actions.end() && next->first.first <= horizon) {
                std::function<void()> action = std::move(next->second);
                s.now = std::max(s.now, next->first.first);
                // Removed before it runs, so a wait begun inside the action cannot run it again.
                // The loop then looks up the first entry afresh, because the action may have
                // changed the map.
                s.actions.erase(next);
                guard.unlock();
                action();
                guard.lock();
                continue;
            }
            // A timed wait never sleeps: with no action left, the clock jumps to the deadline. The
            // max keeps time from going back if an action advanced it further.
            if (limited) {
                s.now = std::max(s.now, deadline);
                break;
            }
            woken.wait(guard, [&] { return generation != myGeneration || hasDueAction(s); });
        }
        // From here a notify no longer counts for this wait, though its mutex is not yet taken
        // back.
        waiters--;
        s.waits.push_back(TestPlatform::WaitRecord{start, timeoutMs, s.now, notified, this});
        std::function<void()> late;
        if (!notified && s.afterTimeout)
            late = std::move(s.afterTimeout);
        s.afterTimeout = nullptr;
        guard.unlock();
        if (late)
            late();
        // Relocked only after the state lock is released: the mutex's present holder may need the
        // state lock before it can unlock, and lock() itself may take it to park.
        if (mutex)
            mutex->lock();
        return notified;
    }

    static bool hasDueAction(State& s) { return !s.actions.empty() && s.actions.begin()->first.first <= s.now; }

    Counted counted{TestPlatform::Factory::Condition};
    // Under state().lock.
    uint64_t generation = 0;
    int waiters = 0;
    std::condition_variable woken;
};

class TestTimer : public Plinth::ITimer, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    uint32_t elapsed() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        return elapsedLocked();
    }

    // Calling it on a running timer restarts the measurement from the current virtual time.
    void start() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        startTime = state().now;
        started = true;
    }

    bool isStarted() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        return started;
    }

    uint32_t stop() override
    {
        std::lock_guard<std::mutex> guard(state().lock);
        const uint32_t counted = elapsedLocked();
        started = false;
        return counted;
    }

private:
    // The caller holds the state lock. Started at 1000 and read at 1250 gives 250; a stopped timer
    // gives 0, so the measured time is available only from stop() itself.
    uint32_t elapsedLocked() const { return started ? static_cast<uint32_t>(state().now - startTime) : 0; }

    Counted counted{TestPlatform::Factory::Timer};
    // Under state().lock.
    int64_t startTime = 0;
    bool started = false;
};

// A loop with a real worker thread, as the real library's. The worker keeps
// the queue alive through a shared pointer, so the loop may be destroyed from
// one of its own tasks: the worker is then detached and ends by itself.
class TestTaskLoop : public Plinth::ITaskLoop, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    TestTaskLoop() : shared(std::make_shared<Shared>())
    {
        // The thread gets its own copy of the shared pointer and no pointer to the loop, which may
        // be gone before the thread ends.
        worker = std::thread([s = shared] { runWorker(s); });
        workerId = worker.get_id();
    }

    ~TestTaskLoop() override
    {
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->stopping = true;
        }
        shared->wake.notify_all();
        // A thread cannot join itself. From any other thread, the join waits until the worker has
        // run its current task and dropped the queued ones, which also needs the loops not to be
        // held.
        if (std::this_thread::get_id() == workerId)
            worker.detach();
        else
            worker.join();
    }

    bool isLoopThread() override { return std::this_thread::get_id() == workerId; }

    int32_t post(Plinth::ITask* task) override
    {
        if (!task)
            return Plinth::kPlatformNullOut;
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->stopping)
            return Plinth::kPlatformBadKind;
        {
            // Counted before the task is queued, so waitIdle() cannot see zero while a task is
            // waiting. The state lock is taken inside the queue's lock here; the worker releases
            // the queue's lock before taking the state lock, so the two orders never clash.
            std::lock_guard<std::mutex> platformGuard(state().lock);
            state().busyTasks++;
        }
        Plinth::CObjectPtr<Plinth::ITask> held;
        held = task;
        shared->tasks.push_back(std::move(held));
        shared->wake.notify_one();
        return Plinth::kPlatformOk;
    }

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        // Under `lock`.
        std::deque<Plinth::CObjectPtr<Plinth::ITask>> tasks;
        bool stopping = false;
    };

    static void taskDone()
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().busyTasks--;
        state().idle.notify_all();
    }

    static void runWorker(std::shared_ptr<Shared> s)
    {
        std::unique_lock<std::mutex> guard(s->lock);
        for (;;) {
            s->wake.wait(guard, [&] { return s->stopping || !s->tasks.empty(); });
            // An empty queue after the wait means stopping is set. Tasks still queued at that
            // point are taken out first, so each one is released and counted down.
            if (s->tasks.empty())
                return;
            Plinth::CObjectPtr<Plinth::ITask> task = std::move(s->tasks.front());
            s->tasks.pop_front();
            // Decided when the task is taken out: one taken after stopping began is released
            // without prepare(), run() or finish().
            const bool dropped = s->stopping;
            guard.unlock();
            {
                std::unique_lock<std::mutex> platformGuard(state().lock);
                state().loopsReleased.wait(platformGuard, [] { return !state().loopsHeld; });
            }
            // A nonzero prepare() skips run() but not finish().
            if (!dropped && task->prepare() == 0)
                task->run();
            if (!dropped)
                task->finish();
            // The last reference to the task (and through it, to this loop)
            // may go here.
            task.reset();
            // Comes after the release, so once waitIdle() returns true the worker's references to
            // posted tasks are gone.
            taskDone();
            guard.lock();
        }
    }

    Counted counted{TestPlatform::Factory::TaskLoop};
    std::shared_ptr<Shared> shared;
    std::thread worker;
    std::thread::id workerId;
};

// The injected result for one call of factory f, or 0.
int32_t injectedFailure(TestPlatform::Factory f)
{
    std::lock_guard<std::mutex> guard(state().lock);
    // With 2 remaining, two calls get the code and the third succeeds. A negative count is never
    // lowered, so it fails every call.
    Failure& failure = state().failures[indexOf(f)];
    if (failure.remaining == 0)
        return 0;
    if (failure.remaining > 0)
        failure.remaining--;
    return failure.code;
}

// The null check comes first, so such a call uses up no injected failure. On failure `*out` is
// left untouched. The object is built after injectedFailure() has released the state lock, which
// Counted needs.
template <typename Interface, typename Impl>
int32_t create(TestPlatform::Factory f, Interface** out)
{
    if (!out)
        return Plinth::kPlatformNullOut;
    if (const int32_t code = injectedFailure(f))
        return code;
    *out = new Impl();
    return Plinth::kPlatformOk;
}

} // namespace

namespace Plinth {
extern "C" {

int32_t createLogger(ILogger** out) { return create<ILogger, TestLogger>(TestPlatform::Factory::Logger, out); }
int32_t createMutex(IMutex** out) { return create<IMutex, TestMutex>(TestPlatform::Factory::Mutex, out); }
int32_t createCondition(ICondition** out)
{
    return create<ICondition, TestCondition>(TestPlatform::Factory::Condition, out);
}
int32_t createTimer(ITimer** out) { return create<ITimer, TestTimer>(TestPlatform::Factory::Timer, out); }

int32_t createTaskLoop(ITaskLoop** out, int32_t kind)
{
    // A wrong kind is refused before an injected failure is used up. With a null `out` the call
    // falls through to create(), so the null result wins over the kind.
    if (out && kind != kTaskLoopThread)
        return kPlatformBadKind;
    return create<ITaskLoop, TestTaskLoop>(TestPlatform::Factory::TaskLoop, out);
}

} // extern "C"
} // namespace Plinth

namespace TestPlatform {

void reset()
{
    // Released first, since held tasks could never finish and waitIdle() would use up its whole
    // limit. Both calls take the state lock themselves, so it is taken here only afterwards.
    releaseTaskLoops();
    waitIdle();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int i = 0; i < kFactories; ++i) {
        s.failures[i] = Failure();
        s.created[i] = 0;
    }
    s.logLevel = 3;
    s.logs.clear();
    s.now = 0;
    s.actions.clear();
    s.waits.clear();
    s.unlimitedWaitsBegun = 0;
    s.beforeWait = nullptr;
    s.afterTimeout = nullptr;
}

void failFactory(Factory f, int32_t code, int times)
{
    std::lock_guard<std::mutex> guard(state().lock);
    // Replaces any earlier setting for this factory, and a count of 0 switches the failure off.
    state().failures[indexOf(f)] = Failure{code, times < 0 ? -1 : times};
}

int createdCount(Factory f)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().created[indexOf(f)];
}

int aliveCount(Factory f)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().alive[indexOf(f)];
}

void setLogLevel(int32_t level)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().logLevel = level;
}

// Returns a copy, so a test can go through it while tasks go on logging.
std::vector<LogRecord> logRecords()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().logs;
}

int64_t now()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().now;
}

void advance(int64_t ms)
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (ms > 0)
        state().now += ms;
}

void at(int64_t t, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(state().lock);
    State& s = state();
    s.actions.emplace(std::make_pair(t, s.actionSeq++), std::move(action));
}

void after(int64_t dt, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(state().lock);
    State& s = state();
    // Time is read and the action added under one lock, so the clock cannot move in between.
    s.actions.emplace(std::make_pair(s.now + dt, s.actionSeq++), std::move(action));
}

int pendingActions()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return static_cast<int>(state().actions.size());
}

int unlimitedWaitsBegun()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unlimitedWaitsBegun;
}

void beforeNextWait(std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().beforeWait = std::move(action);
}

void onNextTimeout(std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().afterTimeout = std::move(action);
}

std::vector<WaitRecord> waits()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().waits;
}

void holdTaskLoops()
{
    std::lock_guard<std::mutex> guard(state().lock);
    // A task already past the check in runWorker() carries on; the hold stops those that have not
    // reached it.
    state().loopsHeld = true;
}

void releaseTaskLoops()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().loopsHeld = false;
    // All loops wait on this one condition, so every worker has to be woken.
    state().loopsReleased.notify_all();
}

void parkNextLockOnThisThread() { parkNextLock = true; }

bool waitForParkedLock(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(state().lock);
    return state().parkChanged.wait_for(guard, limit, [] { return state().lockParked; });
}

void releaseParkedLock()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().parkedLockReleased = true;
    state().parkChanged.notify_all();
}

// A task that posts another before it ends keeps the count above zero, so the whole chain is
// waited for. Called from inside a task it would run into the limit, as that task is itself still
// counted.
bool waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(state().lock);
    return state().idle.wait_for(guard, limit, [] { return state().busyTasks == 0; });
}

} // namespace TestPlatform
