// The explorer against small programs whose faults (or their absence) are
// known: it must find each fault, within the bound it needs, and explore a
// correct program completely without a false alarm.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "explore/Explorer.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

// What the code under test calls, compiled for the explorer.
extern "C" void lumapaneSwitchPoint(void);

namespace {

using Plinth::CObjectPtr;
using Plinth::ICondition;
using Plinth::IMutex;
using Plinth::ITaskLoop;
using Plinth::ITimer;
// Typed as uint32_t so that the braced list {kInfinite, 10u} in programs() deduces a single
// element type.
constexpr uint32_t kInfinite = ICondition::kInfinite;

// EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
// that returns one; a failed creation is recorded and the scenario goes on. Reports number objects
// by kind in the order made, so the first mutex of a scenario is mutex#0 and the next mutex#1.
CObjectPtr<IMutex> newMutex()
{
    CObjectPtr<IMutex> m;
    EXPECT_EQ(Plinth::createMutex(m.receive()), Plinth::kPlatformOk);
    return m;
}

CObjectPtr<ICondition> newCondition()
{
    CObjectPtr<ICondition> c;
    EXPECT_EQ(Plinth::createCondition(c.receive()), Plinth::kPlatformOk);
    return c;
}

// kTaskLoopThread is the one kind that createTaskLoop accepts; another kind gives
// kPlatformBadKind, which the last test checks.
CObjectPtr<ITaskLoop> newLoop()
{
    CObjectPtr<ITaskLoop> loop;
    EXPECT_EQ(Plinth::createTaskLoop(loop.receive(), Plinth::kTaskLoopThread), Plinth::kPlatformOk);
    return loop;
}

// A task that runs a function; counts the tasks alive, so a scenario can see
// that the loop let go of them.
class FunctionTask : public Plinth::ITask, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    FunctionTask(std::function<void()> f, int* alive) : body(std::move(f)), aliveCount(alive)
    {
        // A plain int is enough for tasks handled by scenario threads, because one of them runs at
        // a time, while it holds the baton. The counter must outlive the task, whose destructor
        // writes to it.
        if (aliveCount)
            ++*aliveCount;
    }
    ~FunctionTask() override
    {
        if (aliveCount)
            --*aliveCount;
    }

    int32_t prepare() override { return 0; }
    int32_t run() override
    {
        body();
        return 0;
    }
    void finish() override {}

private:
    std::function<void()> body;
    int* aliveCount;
};

// Without a counter the task is simply not counted. Callers often pass the result's get() straight
// to post(); the temporary then drops its reference at the end of that statement and the loop's
// queue keeps its own.
CObjectPtr<Plinth::ITask> newTask(std::function<void()> f, int* alive = nullptr)
{
    return Plinth::attach<Plinth::ITask>(new FunctionTask(std::move(f), alive));
}

// Sets the preemption bound alone; the step limit and the hang time keep their defaults.
Explore::Options bound(int preemptions)
{
    Explore::Options options;
    options.preemptionBound = preemptions;
    return options;
}

// ---- The search itself

// Two threads of two steps each: the orders seen are exactly those that a
// bound allows, and every one of them is seen.
TEST(ExplorerSearch, RunsEveryInterleavingWithinTheBound)
{
    // Which thread starts, and who follows a finished thread, costs no preemption, so bound 0
    // already gives two orders. "abba" takes one: a is stopped after its first letter, b runs to
    // its end, a resumes. "abab" takes two, as b is stopped at its switch point as well.
    const struct {
        int bound;
        std::set<std::string> orders;
    } cases[] = {
        {0, {"aabb", "bbaa"}},
        {1, {"aabb", "bbaa", "abba", "baab"}},
        {2, {"aabb", "bbaa", "abba", "baab", "abab", "baba"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> seen;
        const Explore::Outcome outcome = Explore::explore(
            [&seen](Explore::Run& run) {
                // Local to the body, which runs afresh for each schedule, so every order starts
                // from an empty log.
                std::string log;
                for (const char* name : {"a", "b"}) {
                    // The name is captured by value: the loop variable is gone by the time the
                    // stored body runs. The log can be captured by reference because it lives
                    // until after go().
                    run.thread(name, [&log, name] {
                        log += name;
                        Explore::switchPoint();
                        log += name;
                    });
                }
                if (run.go())
                    seen.insert(log);
            },
            bound(c.bound));
        EXPECT_FALSE(outcome.failed) << outcome.failure;
        EXPECT_TRUE(outcome.complete) << "bound " << c.bound;
        // Set equality checks both directions: an order missing from the search fails, and so does
        // one that needs more preemptions than the bound.
        EXPECT_EQ(seen, c.orders) << "bound " << c.bound;
    }
}

// v = load; switch; store v + 1 on two threads: one preemption loses an update.
TEST(ExplorerSearch, FindsALostUpdateWithOnePreemptionAndNotWithout)
{
    // The same body serves both bounds. It calls the C hook instead of Explore::switchPoint(), so
    // the test also shows that the hook reaches the explorer.
    const auto body = [](Explore::Run& run) {
        int v = 0;
        const auto add = [&v] {
            // The load and the store lie on either side of the switch point. If a reads 0 and is
            // preempted, b reads 0 and stores 1, then a stores 1 too, and v ends as 1 instead of
            // 2.
            const int seen = v;
            lumapaneSwitchPoint();
            v = seen + 1;
        };
        run.thread("a", add);
        run.thread("b", add);
        // go() is called first and v is judged only if it returns true; the other scenarios with a
        // final check follow the same pattern.
        if (run.go() && v != 2)
            Explore::fail("lost update: " + std::to_string(v));
    };

    const Explore::Outcome found = Explore::explore(body, bound(1));
    ASSERT_TRUE(found.failed);
    // The search stops at the first failure, so orders may remain untried and the outcome cannot
    // be complete.
    EXPECT_FALSE(found.complete);
    EXPECT_NE(found.failure.find("lost update: 1"), std::string::npos) << found.failure;
    // Cut off inside the parenthesis, so the match does not depend on how the report goes on after
    // the word.
    EXPECT_NE(found.failure.find("(1 preemption"), std::string::npos) << found.failure;
    // The schedule names the preempted step and where the baton went.
    EXPECT_NE(found.failure.find("a: switch point"), std::string::npos) << found.failure;
    EXPECT_NE(found.failure.find("-> b (preemption)"), std::string::npos) << found.failure;
    std::printf("lost update found after %ld schedules\n", found.schedules);

    const Explore::Outcome none = Explore::explore(body, bound(0));
    EXPECT_FALSE(none.failed) << none.failure;
    EXPECT_TRUE(none.complete);
    // With no preemption there is only a before b and b before a; both end with v at 2.
    EXPECT_EQ(none.schedules, 2);
}

// ---- Faults it must find

struct Fault {
    // One program with a known fault. The body is called once per schedule and must build its
    // objects anew each time, unless state that survives between runs is the very point of the
    // scenario.
    const char* name;
    Explore::Options options;
    std::function<void(Explore::Run&)> body;
    std::vector<std::string> report; // each must appear in the failure
};

// A real mutex for the hang, new for each exploration (an earlier one stays
// held by its abandoned thread) and never destroyed (the hung thread waits
// on it until the process ends).
std::mutex& newRealMutex()
{
    // A deque, because growing at the end leaves references to earlier elements valid and never
    // has to move a mutex, which cannot be moved. The pointer is never deleted, so no destructor
    // runs at exit on a mutex that is still held.
    static auto* made = new std::deque<std::mutex>();
    return made->emplace_back();
}

// Each entry gives a name, the options, the scenario and the pieces of text its failure must
// contain. The pieces include object numbers, times and step counts, so reordering the creations
// or steps inside a scenario changes what must be matched.
std::vector<Fault> faults()
{
    std::vector<Fault> list;
    Explore::Options shortHang;
    // The report for the hang names this limit ("ran 1 s"), so the two must change together. It
    // also sets the least real time that this entry takes.
    shortHang.hangSeconds = 1;
    Explore::Options shortSchedules;
    // The livelock entry's expected step numbers follow from this limit.
    shortSchedules.maxStepsPerSchedule = 1000;

    list.push_back({"lock-order inversion", bound(1),
                    [](Explore::Run& run) {
                        auto first = newMutex();
                        auto second = newMutex();
                        // One preemption is enough: a takes mutex#0 and is preempted, b takes
                        // mutex#1 and blocks on mutex#0, then a resumes and blocks on mutex#1.
                        // Passing the baton on from a blocked thread does not count as a
                        // preemption.
                        run.thread("a", [&] {
                            first->lock();
                            second->lock();
                            second->unlock();
                            first->unlock();
                        });
                        run.thread("b", [&] {
                            second->lock();
                            first->lock();
                            first->unlock();
                            second->unlock();
                        });
                        // The result is not needed: the scenario has no check of its own, and the
                        // explorer reports the deadlock by itself.
                        run.go();
                    },
                    {"deadlock: a waits for mutex#1 held by b; b waits for mutex#0 held by a",
                     "b: blocks on mutex#0 (held by a)"}});

    // A notify before the wait begins is lost; the waiter waits for good.
    list.push_back({"lost wake-up", bound(1),
                    [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        Plinth::AtomicWord word{0};
                        run.thread("consumer", [&] {
                            m->lock();
                            // Holding the mutex does not keep the producer out, as it never takes
                            // it. The losing order is: the consumer reads 0, the producer stores 1
                            // and notifies while nobody is queued, then the consumer starts a wait
                            // that nothing will end.
                            while (Plinth::atomicLoad(word) == 0)
                                c->wait(m.get(), kInfinite);
                            m->unlock();
                        });
                        run.thread("producer", [&] {
                            Explore::switchPoint();
                            Plinth::atomicStore(word, 1);
                            c->notify();
                        });
                        run.go();
                    },
                    {"deadlock: consumer waits on cond#0 without a time limit"}});

    // The wait times out, and before the waiter has the mutex back the
    // notifier takes it: the waiter finds the flag set though its wait was
    // not woken. One preemption, at the waiter's relock.
    list.push_back({"timed wait against a late notify", bound(1),
                    [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        bool flag = false;
                        run.thread("a", [&] {
                            m->lock();
                            // The flag is read twice on purpose: false before the wait, and again
                            // only if the wait returned false, that is, timed out. Both reads
                            // happen with the mutex held, so the second can differ only if b had
                            // the mutex in between.
                            if (!flag && !c->wait(m.get(), 50) && flag)
                                Explore::fail("a timed out, yet found the flag set");
                            m->unlock();
                        });
                        run.thread("b", [&] {
                            // Later than a's deadline of 50, so in order of time a's wait has
                            // already ended when b wakes. Taking b's deadline while a is about to
                            // relock is the one preemption, and it lets b lock first.
                            Explore::sleepUntil(60);
                            m->lock();
                            flag = true;
                            c->notify();
                            m->unlock();
                        });
                        // The expected lines below include the report's padding before the arrow,
                        // so a change to its column width shows up here.
                        run.go();
                    },
                    {"a timed out, yet found the flag set", "a: waits on cond#0",
                     "-> timeout of a at 50 ms\n",
                     "a: relock(mutex#0) after its wait           -> timeout of b at 60 ms (preemption)",
                     "b: lock(mutex#0)"}});

    // A task that waits for good holds up the release of its loop.
    list.push_back({"release of a loop whose task never ends", bound(1),
                    [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        auto loop = newLoop();
                        auto task = newTask([&] {
                            m->lock();
                            c->wait(m.get(), kInfinite);
                            m->unlock();
                        });
                        run.thread("host", [&] {
                            loop->post(task.get());
                            // Leaves the loop with the remaining reference to the task, so the
                            // host keeps nothing alive by itself.
                            task.reset();
                            // Gives the worker a chance to start the task before the release. A
                            // task not yet started would be dropped instead, and the release would
                            // not have to wait.
                            Explore::switchPoint();
                            // Drops the last reference to the loop; its destructor waits for the
                            // worker, which sits in a wait that nobody will notify. Hence host and
                            // task both stand still.
                            loop.reset();
                        });
                        run.go();
                    },
                    {"deadlock: host released loop#0 and waits for its worker to end; task waits on cond#0"}});

    list.push_back({"livelock", shortSchedules,
                    [](Explore::Run& run) {
                        run.thread("spinner", [] {
                            // The thread stays runnable all the time, so this is no deadlock; only
                            // the step limit ends it. The report ends at step 1002 and lists the
                            // last 200 steps, which leaves out 1002 - 200 = 802.
                            for (;;)
                                Explore::switchPoint();
                        });
                        run.go();
                    },
                    {"livelock: more than 1000 switch points", "(802 earlier steps left out)",
                     "1002  spinner: switch point"}});

    // b blocks on a real mutex that a holds while preempted.
    list.push_back({"hang", shortHang,
                    [&real = newRealMutex()](Explore::Run& run) {
                        run.thread("a", [&real] {
                            // A std::mutex is unknown to the explorer, which still takes b for
                            // runnable and hands it the baton. Then b blocks inside the real lock
                            // while a, the holder, waits for the baton, and only the time limit
                            // can notice.
                            real.lock();
                            Explore::switchPoint();
                            real.unlock();
                        });
                        run.thread("b", [&real] {
                            real.lock();
                            real.unlock();
                        });
                        run.go();
                    },
                    {"hang: b ran 1 s without reaching a switch point"}});

    list.push_back({"wait without limit outside go()", Explore::Options(),
                    [](Explore::Run&) {
                        auto m = newMutex();
                        auto c = newCondition();
                        m->lock();
                        // No scenario thread has been added and go() is never called, so nobody
                        // could notify. The explorer must refuse the wait at once instead of
                        // blocking the test's own thread.
                        c->wait(m.get(), kInfinite);
                        m->unlock();
                    },
                    {"usage: wait(cond#0) without a time limit outside go()"}});

    // A scenario that does something else the second time it runs.
    auto runs = std::make_shared<int>(0);
    list.push_back({"nondeterministic scenario", Explore::Options(),
                    [runs](Explore::Run& run) {
                        // False in the first run, where the count is 0 before the increment, and
                        // true in every later one.
                        const bool later = (*runs)++ > 0;
                        // In the first run a is still runnable at its first step, so the choice is
                        // {a, b (preemption)}. In the replay a sleeps there, so b is the default
                        // and a can go on only by its timeout: {b, timeout of a (preemption)}.
                        run.thread("a", [later] {
                            if (later)
                                Explore::sleepUntil(5);
                            else
                                Explore::switchPoint();
                            Explore::switchPoint();
                        });
                        // Does nothing, but gives the explorer an alternative to a and so a reason
                        // to run the scenario again.
                        run.thread("b", [] {});
                        run.go();
                    },
                    {"nondeterministic scenario: at decision 2 this run offers {b, timeout of a (preemption)}, "
                     "the run it replays offered {a, b (preemption)}"}});
    return list;
}

TEST(ExplorerFaults, FindsEachFaultAndReportsItsSchedule)
{
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        const auto began = std::chrono::steady_clock::now();
        const Explore::Outcome outcome = Explore::explore(fault.body, fault.options);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        // ASSERT leaves the whole test, so after a fault that was not found the rest of the list
        // is not tried; the trace above names the entry.
        ASSERT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.complete);
        for (const std::string& part : fault.report)
            EXPECT_NE(outcome.failure.find(part), std::string::npos) << "missing: " << part << "\n" << outcome.failure;
        // At most the last 200 steps are listed.
        long lines = 0;
        for (char ch : outcome.failure)
            lines += ch == '\n';
        // 200 steps and up to five further lines for the message and the note on omitted steps.
        EXPECT_LE(lines, 205);
        std::printf("%-42s found in schedule %ld (%.1f ms)\n", fault.name, outcome.schedules, ms);
    }
}

// ---- Correct programs

struct Program {
    // Like Fault but without expected text: the exploration must end without any failure.
    const char* name;
    Explore::Options options;
    std::function<void(Explore::Run&)> body;
};

std::vector<Program> programs()
{
    std::vector<Program> list;

    list.push_back({"counter under a recursive mutex", bound(2), [](Explore::Run& run) {
                        auto m = newMutex();
                        int count = 0;
                        for (const char* name : {"a", "b", "c"}) {
                            run.thread(name, [&] {
                                // The second lock by the owner must not block, and the first
                                // unlock must leave the mutex held. The others may get the baton
                                // at the switch point below, but they block on the mutex, so no
                                // increment is lost.
                                m->lock();
                                m->lock();
                                const int seen = count;
                                Explore::switchPoint();
                                count = seen + 1;
                                m->unlock();
                                m->unlock();
                            });
                        }
                        if (run.go() && count != 3)
                            Explore::fail("count " + std::to_string(count));
                    }});

    // The consumer waits without a limit, or with a short one in a loop
    // (whose timeouts the explorer takes at every point it may).
    for (const uint32_t timeout : {kInfinite, 10u}) {
        list.push_back({timeout == kInfinite ? "producer and consumer" : "producer and consumer, timed waits",
                        bound(2), [timeout](Explore::Run& run) {
                            auto m = newMutex();
                            auto c = newCondition();
                            std::deque<int> queue;
                            std::vector<int> taken;
                            run.thread("producer", [&] {
                                for (int i = 1; i <= 3; ++i) {
                                    // Pushes come at 15, 30 and 45 ms. In order of time each gap
                                    // of 15 outlasts a wait of 10, so the consumer also goes
                                    // through timeouts: it waits to 10, then again, and gets the
                                    // first item at 15.
                                    if (timeout != kInfinite)
                                        Explore::sleepUntil(15 * i);
                                    m->lock();
                                    queue.push_back(i);
                                    c->notify();
                                    m->unlock();
                                }
                            });
                            run.thread("consumer", [&] {
                                m->lock();
                                while (taken.size() < 3) {
                                    // The queue is tested again after every wait, as the wait may
                                    // have timed out with nothing to take. No wait is entered
                                    // while an item is queued, so a notify that came early does no
                                    // harm.
                                    while (queue.empty())
                                        c->wait(m.get(), timeout);
                                    taken.push_back(queue.front());
                                    queue.pop_front();
                                }
                                m->unlock();
                            });
                            if (run.go() && taken != std::vector<int>{1, 2, 3})
                                Explore::fail("taken out of order");
                        }});
    }

    // The word is read once the waiter can be woken: a producer that takes
    // no mutex is never missed.
    list.push_back({"waitUnlessChanged against a producer without the mutex", bound(2), [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        Plinth::AtomicWord word{0};
                        run.thread("consumer", [&] {
                            m->lock();
                            // The wait gets the value just tested, 0. If the store came before the
                            // word is read again, the wait does not block; if it came after, the
                            // consumer is already queued and the notify finds it.
                            while (Plinth::atomicLoad(word) == 0)
                                c->waitUnlessChanged(m.get(), kInfinite, word, 0);
                            m->unlock();
                        });
                        run.thread("producer", [&] {
                            Explore::switchPoint();
                            // The store must come before the notify. The other way round, the
                            // notify could pass before the consumer is queued and the later store
                            // would wake nobody.
                            Plinth::atomicStore(word, 1);
                            c->notify();
                        });
                        run.go();
                    }});

    // With both in their waits, one notify wakes the one that waited first.
    list.push_back({"notify wakes the longest waiter", bound(2), [](Explore::Run& run) {
                        auto m = newMutex();
                        auto waiting = newCondition();
                        auto answered = newCondition();
                        std::string order;
                        std::string woke;
                        for (const char* name : {"a", "b"}) {
                            run.thread(name, [&, name] {
                                m->lock();
                                // Written under the mutex, which is next given up by the wait
                                // itself. So the letters stand in the order in which the threads
                                // became waiters, and a length of 2 seen under the mutex means
                                // that both are waiting.
                                order += name;
                                if (!waiting->wait(m.get(), kInfinite))
                                    Explore::fail("an unlimited wait ended unnotified");
                                woke += name;
                                answered->notify();
                                m->unlock();
                            });
                        }
                        run.thread("notifier", [&] {
                            m->lock();
                            // The mutex is given up so that a and b can get in. Sleeping blocks
                            // the notifier, so the baton passes on without using up a preemption,
                            // which a loop of bare switch points would not ensure.
                            while (order.size() < 2) {
                                m->unlock();
                                Explore::sleepUntil(Explore::now() + 10);
                                m->lock();
                            }
                            for (size_t n = 1; n <= 2; ++n) {
                                waiting->notify();
                                // Waits for the answer before the next notify. With both threads
                                // woken at once, the order in which they got the mutex back would
                                // decide, not the order in which they were notified.
                                while (woke.size() < n)
                                    answered->wait(m.get(), kInfinite);
                            }
                            m->unlock();
                        });
                        if (run.go() && woke != order)
                            Explore::fail("woken " + woke + ", waited " + order);
                    }});

    list.push_back({"tasks posted to a loop, waited for", bound(2), [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        auto loop = newLoop();
                        std::vector<int> done;
                        const auto task = [&](int n) {
                            // n is copied because the parameter is gone when the task runs; the
                            // rest is captured by reference and outlives go().
                            return newTask([&, n] {
                                if (Explore::currentThreadName() != "task" || !loop->isLoopThread())
                                    Explore::fail("a task off its loop's worker");
                                m->lock();
                                done.push_back(n);
                                c->notify();
                                m->unlock();
                            });
                        };
                        run.thread("host", [&] {
                            if (loop->isLoopThread() || loop->post(task(1).get()) != 0 ||
                                loop->post(task(2).get()) != 0)
                                Explore::fail("post");
                            m->lock();
                            // Tests the number of finished tasks and not the notifies: both tasks
                            // may be done before the host gets here, and then it must not wait at
                            // all.
                            while (done.size() < 2)
                                c->wait(m.get(), kInfinite);
                            m->unlock();
                        });
                        if (run.go() && done != std::vector<int>{1, 2})
                            Explore::fail("tasks out of order");
                    }});

    // The release waits for the task the worker runs, drops one it has not
    // started; either way no reference to it is left after the release.
    list.push_back({"loop released by a host thread during the run", bound(2), [](Explore::Run& run) {
                        auto loop = newLoop();
                        int alive = 0;
                        run.thread("host", [&] {
                            loop->post(newTask([] {}, &alive).get());
                            Explore::switchPoint();
                            loop.reset();
                            // The count went to 1 when the task was made. It must be 0 again
                            // whether the worker ran the task to its end or the release dropped it
                            // from the queue.
                            if (alive != 0)
                                Explore::fail("the task outlived the loop's release");
                        });
                        run.thread("other", [] { Explore::switchPoint(); });
                        run.go();
                    }});

    // Made inside the run; its task drops the last reference, so the worker
    // ends by itself, and the run waits for that end.
    list.push_back({"loop released by its own task", bound(2), [](Explore::Run& run) {
                        bool ran = false;
                        run.thread("host", [&ran] {
                            // Shared between the host and the task, so that the task can empty the
                            // pointer that holds the loop.
                            auto held = std::make_shared<CObjectPtr<ITaskLoop>>(newLoop());
                            ITaskLoop* loop = held->get();
                            // The task holds the loop while the loop's queue holds the task, a
                            // cycle that only the reset inside the task breaks. The host must not
                            // use the raw pointer after this call, as the task may already have
                            // released the loop.
                            loop->post(newTask([held, &ran] {
                                           ran = true;
                                           // Runs on the loop's own worker, so the destructor
                                           // cannot wait for that thread to end. The queue is
                                           // shared with the worker, which can still finish with
                                           // it after the loop is gone.
                                           held->reset();
                                       }).get());
                            Explore::switchPoint();
                        });
                        if (run.go() && !ran)
                            Explore::fail("the task did not run");
                    }});

    // Timers and waits on virtual time, outside the run and in it. The
    // sleeper's deadline may be taken at any of the host's switch points, so
    // the host checks its readings against the clock, not fixed times.
    list.push_back({"virtual time", bound(2), [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        CObjectPtr<ITimer> timer;
                        Plinth::createTimer(timer.receive());
                        m->lock();
                        // Nobody can notify here, so the wait moves the clock straight to its
                        // deadline of 30 and returns false. The timer has not been started and
                        // still reads 0.
                        const bool notified = c->wait(m.get(), 30);
                        m->unlock();
                        if (notified || Explore::now() != 30 || timer->elapsed() != 0)
                            Explore::fail("wait outside the run");
                        run.thread("host", [&] {
                            timer->start();
                            const int64_t started = Explore::now();
                            Explore::sleepUntil(started + 40);
                            const uint32_t elapsed = timer->elapsed();
                            // If the sleeper does not interfere, the clock goes from 30 to 70 and
                            // 40 ms have elapsed. If its deadline of 80 is taken first, the host
                            // wakes with the clock at 80 and reads 50, so only the lower limit is
                            // fixed.
                            if (elapsed < 40 || elapsed != Explore::now() - started || !timer->isStarted())
                                Explore::fail("elapsed " + std::to_string(elapsed));
                            m->lock();
                            const int64_t before = Explore::now();
                            if (c->wait(m.get(), 25) || Explore::now() < before + 25)
                                Explore::fail("timed wait");
                            m->unlock();
                            const uint32_t counted = timer->stop();
                            // stop() returns the time counted so far and puts the timer back to
                            // its unstarted state, with elapsed() at 0.
                            if (counted != Explore::now() - started || timer->elapsed() != 0 || timer->isStarted())
                                Explore::fail("stop");
                        });
                        // In order of time 80 falls into the host's timed wait, which runs from 70
                        // to 95; a preemption can bring it forward.
                        run.thread("sleeper", [] { Explore::sleepUntil(80); });
                        run.go();
                    }});

    // Long schedules, for the cost of a switch point: a turn passed back
    // and forth, where almost every switch point hands the baton over.
    list.push_back({"a turn passed 100 times through a condition", bound(1), [](Explore::Run& run) {
                        auto m = newMutex();
                        auto c = newCondition();
                        int turn = 0;
                        // Two threads of 50 passes each make the 100 turns. One condition serves
                        // both, since only the thread whose turn it is not can be waiting on it.
                        for (int me = 0; me < 2; ++me) {
                            run.thread(me ? "b" : "a", [&, me] {
                                m->lock();
                                for (int i = 0; i < 50; ++i) {
                                    while (turn != me)
                                        c->wait(m.get(), kInfinite);
                                    // Changed before the notify and under the mutex, so the woken
                                    // thread finds its turn set: 1 - 0 gives 1, 1 - 1 gives 0.
                                    turn = 1 - me;
                                    c->notify();
                                }
                                m->unlock();
                            });
                        }
                        run.go();
                    }});
    return list;
}

TEST(ExplorerPrograms, ExploresCorrectProgramsCompletely)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto began = std::chrono::steady_clock::now();
        const Explore::Outcome outcome = Explore::explore(program.body, program.options);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        // EXPECT throughout, so one program that fails does not keep the others from being
        // explored.
        EXPECT_FALSE(outcome.failed) << outcome.failure;
        EXPECT_TRUE(outcome.complete);
        // A single schedule would mean that the explorer found no choice to make, and the absence
        // of a failure would then prove little.
        EXPECT_GT(outcome.schedules, 1);
        std::printf("%-56s %6ld schedules, %.3f ms each\n", program.name, outcome.schedules,
                    ms / static_cast<double>(outcome.schedules));
    }
}

// Outside a scenario thread the switch point is nothing and the factories
// still make objects whose calls run at once.
TEST(ExplorerOutside, CallsOutsideARunDoNotSchedule)
{
    // The test's own thread is no scenario thread, so it has no name and the switch point returns
    // at once.
    EXPECT_EQ(Explore::currentThreadName(), "");
    Explore::switchPoint();
    CObjectPtr<Plinth::ILogger> logger;
    ASSERT_EQ(Plinth::createLogger(logger.receive()), Plinth::kPlatformOk);
    // A new logger passes level 3 and blocks level 4. write() returns 0 for a message written and
    // 1 for one held back, so the count below stands at 1 after two calls.
    EXPECT_EQ(logger->getLevel(), 3);
    EXPECT_TRUE(logger->isEnabled(3));
    EXPECT_FALSE(logger->isEnabled(4));
    EXPECT_EQ(logger->write(3, nullptr, "x", "f", 1), 0);
    EXPECT_EQ(logger->write(4, nullptr, "x", "f", 1), 1);
    EXPECT_EQ(logger->writtenCount(), 1);
    CObjectPtr<ITaskLoop> loop;
    // The out pointer is valid here, so the kind is what is refused. With a null pointer
    // createTaskLoop skips the kind check and reports kPlatformNullOut, as the other factories do.
    EXPECT_EQ(Plinth::createTaskLoop(loop.receive(), 1), Plinth::kPlatformBadKind);
    EXPECT_EQ(Plinth::createMutex(nullptr), Plinth::kPlatformNullOut);
}

} // namespace
