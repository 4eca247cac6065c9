/*
 * Runs one scenario again and again, a single thread at a time, with a different pick of who runs
 * next in each schedule. go() starts a real thread per added host. At each switch point the
 * running thread records a step, and decideLocked() lists who could run, lets the choice trail
 * pick one and puts its id in `current`; threads sleep on their own condition variable until they
 * find their id there. An exploration repeats beginSchedule(), the scenario's own calls,
 * endSchedule() and nextSchedule(), in that order. A failure ends the run by setting `current` to
 * 0, which no thread has as its id.
 */
#include "Scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <sstream>
#include <utility>

namespace Explore {

namespace {

// Set by a scenario thread when it starts; its record outlives it.
thread_local ScenarioThread* currentThread = nullptr;

// Owner ids of threads outside the scenario, apart from scenario ids.
std::atomic<uint64_t> outsideIds{uint64_t(1) << 62};
thread_local uint64_t outsideId = 0;

// Workers come after every host thread in the default order.
constexpr int kWorkerRank = 1 << 20;

} // namespace

Scheduler& Scheduler::instance()
{
    static Scheduler* scheduler = new Scheduler();
    return *scheduler;
}

ScenarioThread* Scheduler::self() { return currentThread; }

void Scheduler::setSelf(ScenarioThread* thread) { currentThread = thread; }

uint64_t Scheduler::actor()
{
    if (currentThread)
        return currentThread->id;
    // 0 means no id drawn yet. The counter starts at 1 << 62, so a drawn id is neither 0 nor one
    // of the scenario ids, which count up from 1. Only uniqueness matters, so relaxed order is
    // enough.
    if (!outsideId)
        outsideId = outsideIds.fetch_add(1, std::memory_order_relaxed);
    return outsideId;
}

// ---- The exploration

bool Scheduler::beginExploration(const Options& chosen)
{
    Guard guard(lock);
    if (exploring)
        return false;
    exploring = true;
    options = chosen;
    trail.reset();
    // beginSchedule() does not reset this: once a schedule has failed, go() starts nothing more
    // until the next exploration.
    failed = false;
    failure.clear();
    scheduleNumber = 0;
    return true;
}

void Scheduler::endExploration()
{
    Guard guard(lock);
    exploring = false;
}

void Scheduler::beginSchedule()
{
    // The last schedule's records go after the lock: one may hold the last
    // reference to a worker's queue, and with it tasks.
    std::vector<std::shared_ptr<ScenarioThread>> old;
    {
        Guard guard(lock);
        old = std::move(threads);
        threads.clear();
        pending.clear();
        // These are bare pointers to the records just moved to `old`, so they must go before those
        // records do.
        order.clear();
        schedule++;
        scheduleNumber++;
        hostsAdded = 0;
        workersAdded = 0;
        inRun = false;
        runOver = false;
        current = 0;
        now = 0;
        switchPoints = 0;
        // Ids start at 0 again in each schedule, so an object created at the same point has the
        // same name, such as mutex#0, in every report.
        std::fill(std::begin(objectIds), std::end(objectIds), 0);
        trace.clear();
        trail.beginRun();
    }
}

bool Scheduler::endSchedule(std::string* report)
{
    // Declared before the guard, and so destroyed after it: a body's captures may call back into
    // the scheduler, whose mutex cannot be locked twice by one thread.
    std::vector<std::function<void()>> unstarted;
    Guard guard(lock);
    if (!failed && !trail.replayed())
        failLocked("nondeterministic scenario: this run made fewer decisions than the run it replays (" +
                   std::to_string(trail.depth()) + ")");
    if (failed)
        *report = failure;
    // Threads added without a go(): what their bodies hold goes now, outside
    // the lock, as calls from outside a run.
    for (const auto& thread : pending)
        unstarted.push_back(std::move(thread->body));
    pending.clear();
    const bool result = failed;
    guard.unlock();
    return result;
}

bool Scheduler::nextSchedule()
{
    Guard guard(lock);
    return trail.advance(options.preemptionBound);
}

// ---- Threads

std::shared_ptr<ScenarioThread> Scheduler::addThreadLocked(const std::string& name, bool worker)
{
    auto thread = std::make_shared<ScenarioThread>();
    thread->id = nextThreadId++;
    // The position in `threads`, which only grows during a schedule; steps and alternatives name a
    // thread by it.
    thread->index = static_cast<int>(threads.size());
    // Hosts get 0, 1, 2 and so on, workers 1048576, 1048577 and so on.
    thread->rank = worker ? kWorkerRank + workersAdded++ : hostsAdded++;
    thread->name = name;
    thread->label = name;
    thread->schedule = schedule;
    thread->worker = worker;
    threads.push_back(thread);
    // Keeps `order` sorted by rank whatever the order of creation. With a host (rank 0) and a
    // worker (rank 1048576) present, a second host has rank 1 and goes between them, though its
    // index is 2.
    const auto at = std::upper_bound(order.begin(), order.end(), thread->rank,
                                     [](int rank, const ScenarioThread* t) { return rank < t->rank; });
    order.insert(at, thread.get());
    return thread;
}

void Scheduler::addHost(const std::string& name, std::function<void()> body)
{
    Guard guard(lock);
    if (currentThread) {
        failHereLocked(guard, currentThread, "usage: Run::thread() from a scenario thread");
        return;
    }
    auto thread = addThreadLocked(name, false);
    thread->status = Status::Runnable;
    thread->body = std::move(body);
    pending.push_back(thread);
}

std::shared_ptr<ScenarioThread> Scheduler::addWorkerLocked(std::shared_ptr<TaskQueue> tasks, int loopId)
{
    auto thread = addThreadLocked("task", true);
    // Loops are told apart in reports, the first keeps the plain name.
    if (loopId > 0)
        thread->label = "task#" + std::to_string(loopId);
    // An idle thread is offered to no decision; the worker takes part only once its status becomes
    // Runnable.
    thread->status = Status::Idle;
    thread->tasks = std::move(tasks);
    thread->loopId = loopId;
    return thread;
}

// Runs on the real thread. The shared_ptr is taken by value because an abandoned thread sleeps on
// the record's condition variable after beginSchedule() has dropped the table's reference.
void Scheduler::hostMain(std::shared_ptr<ScenarioThread> me)
{
    currentThread = me.get();
    Scheduler& s = instance();
    std::function<void()> body;
    {
        Guard guard(s.lock);
        s.awaitStartLocked(guard, me.get());
        body = std::move(me->body);
    }
    // An exception leaving a std::thread's function would terminate the process, so both handlers
    // turn it into a failure of the schedule.
    try {
        body();
    } catch (const std::exception& e) {
        fail("exception in " + me->label + ": " + e.what());
    } catch (...) {
        fail("exception in " + me->label);
    }
    // What the body holds goes while this thread still runs in the schedule.
    body = nullptr;
    Guard guard(s.lock);
    s.endLocked(guard, me.get());
}

// ---- A run

bool Scheduler::go()
{
    std::vector<std::shared_ptr<ScenarioThread>> starting;
    {
        Guard guard(lock);
        if (currentThread) {
            failHereLocked(guard, currentThread, "usage: go() from a scenario thread");
            return false;
        }
        if (failed)
            return false;
        starting = std::move(pending);
        pending.clear();
        // Must be set before the first decision: outside a run runOverLocked() is false and
        // failLocked() wakes nobody.
        inRun = true;
        runOver = false;
    }
    // They wait for the baton, which nobody has yet.
    for (const auto& thread : starting)
        hostThreads.emplace_back(hostMain, thread);

    Guard guard(lock);
    // Gives the first decision a step to attach to, as no thread has taken one yet.
    trace.add(Step{-1, Op::Go});
    // With no running thread, picking any host first is not a preemption. If there are no hosts
    // and no busy workers, the run is over at once and the watch below returns without waiting.
    decideLocked(nullptr);
    watchRunLocked(guard);
    inRun = false;
    // Read under the lock. A run that passed ended with each host Finished, so the joins below
    // wait only for threads on their way out.
    const bool passed = !failed;
    std::vector<std::thread> started = std::move(hostThreads);
    hostThreads.clear();
    guard.unlock();
    for (auto& thread : started) {
        // A failed schedule's threads may never return: they are left.
        if (passed)
            thread.join();
        else
            thread.detach();
    }
    return passed;
}

// Waits for the run's end and fails it when no decision is made for too long. Blocked threads are
// not its concern, since decideLocked() finds a deadlock itself; this catches a baton holder that
// loops or blocks outside the scheduler.
void Scheduler::watchRunLocked(Guard& guard)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::seconds(std::max(1, options.hangSeconds));
    // A quarter of the limit: 4 seconds give a look every 1000 ms. The limit counts from the look
    // that first saw the latest progress, so a hang is reported about 4 to 5 seconds after the
    // last decision. A setting of 0 gives a limit of 1 s and a period of 20 ms.
    const auto period = std::chrono::milliseconds(std::max(20, options.hangSeconds * 250));
    long seen = progress;
    auto since = Clock::now();
    while (!runOver) {
        runEnded.wait_for(guard, period);
        if (runOver)
            break;
        const auto at = Clock::now();
        if (progress != seen) {
            seen = progress;
            since = at;
        } else if (at - since >= limit) {
            const int holder = indexOfActorLocked(current);
            // Sets runOver as well, which ends this loop.
            failLocked("hang: " + (holder >= 0 ? labelLocked(holder) : std::string("a thread")) + " ran " +
                       std::to_string(std::max(1, options.hangSeconds)) + " s without reaching a switch point");
        }
    }
}

bool Scheduler::runOverLocked() const
{
    if (!inRun)
        return false;
    // Hosts must have finished, but a worker only needs a queue that is not busy, so a loop left
    // alive does not keep the run open. A blocked host does, and so can show up as a deadlock.
    for (const auto& thread : threads) {
        if (thread->worker ? thread->tasks->busy() : thread->status != Status::Finished)
            return false;
    }
    return true;
}

// ---- The baton

void Scheduler::awaitBatonLocked(Guard& guard, ScenarioThread* self)
{
    // Never true again for a thread of a failed schedule: ids are not reused.
    while (current != self->id)
        self->baton.wait(guard);
}

void Scheduler::abandonLocked(Guard& guard, ScenarioThread* self)
{
    // No condition ends this loop, so a stray wakeup just waits again. The wait releases the lock,
    // and the other threads can go on.
    for (;;)
        self->baton.wait(guard);
}

bool Scheduler::awaitStartLocked(Guard& guard, ScenarioThread* self)
{
    // Unlike in awaitBatonLocked(), exitNow also ends the wait, and then the caller goes on
    // without holding the baton.
    while (current != self->id && !self->exitNow)
        self->baton.wait(guard);
    return !self->exitNow;
}

void Scheduler::recordLocked(Guard& guard, ScenarioThread* self, Op op, int object, int64_t arg)
{
    // A thread that runs without the baton belongs to a failed schedule (a
    // hang that came loose): it stops here for good.
    if (current != self->id)
        abandonLocked(guard, self);
    Step step;
    step.thread = static_cast<int16_t>(self->index);
    step.op = op;
    step.object = object;
    step.arg = arg;
    trace.add(step);
    // Checked after the step is added, so the report shows it. With a limit of 1000 the 1001st
    // step fails; blocking, going idle and ending count too.
    if (++switchPoints > options.maxStepsPerSchedule)
        failHereLocked(guard, self,
                       "livelock: more than " + std::to_string(options.maxStepsPerSchedule) +
                           " switch points in one schedule");
}

void Scheduler::switchPointLocked(Guard& guard, ScenarioThread* self, Op op, int object, int64_t arg)
{
    recordLocked(guard, self, op, object, arg);
    decideLocked(self);
    awaitBatonLocked(guard, self);
}

void Scheduler::blockLocked(Guard& guard, ScenarioThread* self, const Block& block, Op op, int object, int64_t arg)
{
    recordLocked(guard, self, op, object, arg);
    // Set before the decision, which reads both: from here `self` can be picked only through its
    // deadline, if it has one.
    self->status = Status::Blocked;
    self->block = block;
    decideLocked(self);
    awaitBatonLocked(guard, self);
}

bool Scheduler::idleLocked(Guard& guard, ScenarioThread* self)
{
    recordLocked(guard, self, Op::Idle, self->loopId, 0);
    self->status = Status::Idle;
    decideLocked(self);
    return awaitStartLocked(guard, self);
}

void Scheduler::endLocked(Guard& guard, ScenarioThread* self)
{
    recordLocked(guard, self, Op::Ends, -1, 0);
    self->status = Status::Finished;
    if (self->worker) {
        self->tasks->exited = true;
        // Joiners are woken before the decision. Otherwise a host waiting for just this worker
        // would still look blocked, and the decision could report a deadlock.
        for (const auto& thread : threads) {
            if (thread->status == Status::Blocked && thread->block.kind == BlockKind::Join &&
                thread->block.joining == self)
                thread->status = Status::Runnable;
        }
    }
    decideLocked(self);
}

void Scheduler::noteLocked(ScenarioThread* self, Op op)
{
    Step step;
    step.thread = static_cast<int16_t>(self->index);
    step.op = op;
    trace.add(step);
}

void Scheduler::wakeLocked(ScenarioThread* thread) { thread->status = Status::Runnable; }

void Scheduler::wakeLockersLocked(int mutexId)
{
    // All of them become runnable, not just one, so who gets the mutex next is left to the
    // decisions and each order can be tried.
    for (ScenarioThread* thread : order) {
        if (thread->status == Status::Blocked && thread->block.kind == BlockKind::Mutex &&
            thread->block.object == mutexId)
            thread->status = Status::Runnable;
    }
}

// Picks the next holder of the baton; `self` is the thread giving it up, or null at the start of a
// run. The list must come out the same whenever the same choices are replayed, so it is built in
// rank order after `self`.
void Scheduler::decideLocked(ScenarioThread* self)
{
    progress++;
    // Asked first: when the hosts are done and the workers idle, there is no alternative left, and
    // that would pass for a deadlock below.
    if (runOverLocked()) {
        runOver = true;
        current = 0;
        runEnded.notify_one();
        return;
    }
    using Alternative = ChoiceTrail::Alternative;
    alternatives.clear();
    const bool goesOn = self && self->status == Status::Runnable;
    // The running thread goes first, so whenever it can go on, alternative 0 means no switch.
    if (goesOn)
        alternatives.push_back(Alternative{static_cast<int16_t>(self->index), false, false});
    for (ScenarioThread* thread : order) {
        if (thread != self && thread->status == Status::Runnable)
            alternatives.push_back(Alternative{static_cast<int16_t>(thread->index), false, goesOn});
    }
    // A timeout is a preemption when the running thread could go on, or
    // when time must move for it while another thread could run. A thread
    // whose deadline has passed is as good as runnable; when none can run,
    // the earliest deadline comes next for free.
    const bool anyRunnable = !alternatives.empty();
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (ScenarioThread* thread : order) {
        // A deadline already passed counts as now: at 100 ms, deadlines of 50 and 150 give an
        // earliest of 100.
        if (thread->status == Status::Blocked && thread->block.timed)
            earliest = std::min(earliest, std::max(now, thread->block.deadline));
    }
    for (ScenarioThread* thread : order) {
        if (thread->status != Status::Blocked || !thread->block.timed)
            continue;
        const bool due = thread->block.deadline <= now;
        // Say it is 100 ms, with deadlines A 120, B 120 and C 150. If no thread can run, A and B
        // are offered for free and C is not. If another thread can run, all three are offered,
        // each as a preemption.
        if (anyRunnable || std::max(now, thread->block.deadline) == earliest)
            alternatives.push_back(
                Alternative{static_cast<int16_t>(thread->index), true, goesOn || (anyRunnable && !due)});
    }
    if (alternatives.empty()) {
        failLocked(deadlockLocked());
        return;
    }
    const int chosen = trail.choose(alternatives.data(), static_cast<int>(alternatives.size()));
    // Negative when this list does not match the one recorded at the same decision, so the replay
    // has gone another way.
    if (chosen < 0) {
        int count = 0;
        const Alternative* before = trail.recorded(&count);
        failLocked("nondeterministic scenario: at decision " + std::to_string(trail.depth() + 1) + " this run offers " +
                   alternativesLocked(alternatives.data(), static_cast<int>(alternatives.size())) +
                   ", the run it replays offered " + alternativesLocked(before, count));
        return;
    }
    const Alternative taken = alternatives[chosen];
    ScenarioThread* next = threads[taken.thread].get();
    if (taken.timeout) {
        // Virtual time jumps to the deadline; one already passed leaves it where it is.
        now = std::max(now, next->block.deadline);
        if (next->block.waiters) {
            auto& waiters = *next->block.waiters;
            // A thread that timed out no longer waits, so a later notify must not find it in the
            // list.
            waiters.erase(std::remove(waiters.begin(), waiters.end(), next), waiters.end());
        }
        next->notified = false;
        next->status = Status::Runnable;
    }
    // A step keeps next = -1 when its thread simply goes on. A thread that just blocked may be
    // picked through its own deadline; that is recorded, though the baton stays put.
    if (Step* step = trace.last(); step && (taken.timeout || next != self)) {
        step->next = taken.thread;
        step->timeout = taken.timeout;
        step->preempts = taken.preempts;
        step->time = now;
    }
    current = next->id;
    // `self` is the thread running this code and finds its id in `current` before it would sleep,
    // so it needs no wakeup.
    if (next != self)
        next->baton.notify_one();
}

// ---- Failures

void Scheduler::failHereLocked(Guard& guard, ScenarioThread* self, const std::string& what)
{
    failLocked(what);
    if (self)
        abandonLocked(guard, self);
}

void Scheduler::failLocked(const std::string& what)
{
    if (failed)
        return;
    failed = true;
    failure = reportLocked(what);
    for (const auto& thread : threads)
        thread->abandoned = true;
    if (inRun) {
        runOver = true;
        // Stops every scenario thread: those asleep never see their id again, and one still
        // running is caught in its next recordLocked().
        current = 0;
        runEnded.notify_one();
    }
}

std::string Scheduler::labelLocked(int index) const
{
    if (index < 0 || index >= static_cast<int>(threads.size()))
        return "thread " + std::to_string(index);
    return threads[index]->label;
}

int Scheduler::indexOfActorLocked(uint64_t actorId) const
{
    // Gives -1 for 0 and for ids drawn outside the scenario, which nameOfActorLocked() then calls
    // "the test".
    for (const auto& thread : threads) {
        if (thread->id == actorId)
            return thread->index;
    }
    return -1;
}

std::string Scheduler::nameOfActorLocked(uint64_t actorId) const
{
    const int index = indexOfActorLocked(actorId);
    return index >= 0 ? labelLocked(index) : std::string("the test");
}

std::string Scheduler::deadlockLocked() const
{
    // Two threads in a cycle read: "deadlock: a waits for mutex#0 held by b; b waits for mutex#1
    // held by a". Idle and finished threads are left out.
    std::string text = "deadlock:";
    const char* separator = " ";
    for (const ScenarioThread* thread : order) {
        if (thread->status != Status::Blocked)
            continue;
        text += separator + thread->label + " ";
        separator = "; ";
        const Block& b = thread->block;
        switch (b.kind) {
        case BlockKind::Mutex:
            text += "waits for mutex#" + std::to_string(b.object) + " held by " + nameOfActorLocked(b.heldBy);
            break;
        case BlockKind::Wait: text += "waits on cond#" + std::to_string(b.object) + " without a time limit"; break;
        case BlockKind::Sleep: text += "sleeps"; break;
        case BlockKind::Join:
            text += "released loop#" + std::to_string(b.object) + " and waits for its worker to end";
            break;
        }
    }
    return text;
}

std::string Scheduler::alternativesLocked(const ChoiceTrail::Alternative* list, int count) const
{
    // Gives, for example, "{a, b (preemption), timeout of c (preemption)}".
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += i ? ", " : "";
        text += list[i].timeout ? "timeout of " + labelLocked(list[i].thread) : labelLocked(list[i].thread);
        text += list[i].preempts ? " (preemption)" : "";
    }
    return text + "}";
}

std::string Scheduler::reportLocked(const std::string& what) const
{
    std::ostringstream out;
    const int used = trail.preemptions();
    out << what << "\nschedule " << scheduleNumber << " (" << used << (used == 1 ? " preemption" : " preemptions")
        << ", " << trace.count() << " steps, at " << now << " ms):\n"
        << trace.text([this](int index) { return labelLocked(index); });
    return out.str();
}

// ---- Objects and time

int Scheduler::newObjectIdLocked(ObjectKind kind) { return objectIds[static_cast<int>(kind)]++; }

// Time never goes back: at 100 ms, a call with 40 changes nothing.
void Scheduler::moveTimeLocked(int64_t t) { now = std::max(now, t); }

} // namespace Explore
