// The base library's task loop: order, the reference it holds on a task,
// and destruction from any thread, its own worker included.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

using Plinth::CObjectPtr;

namespace {

constexpr auto kGuard = std::chrono::seconds(10);

// What the tasks of one test did, in the order they did it.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedOnLoop{0};

    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
};

// A task that journals its calls. `onRun` runs inside run(); `loop` (when
// set) is a reference the task holds and drops in run() or its destructor.
class CJournalTask : public Plinth::ITask, public Plinth::CObject {
public:
    CJournalTask(Journal& j, std::string taskName, int32_t prepareResult = 0)
        : journal(j), name(std::move(taskName)), prepareCode(prepareResult)
    {
    }
    PLINTH_OBJECT_IMPL

    int32_t prepare() override
    {
        journal.add(name + ".prepare");
        return prepareCode;
    }
    int32_t run() override
    {
        journal.add(name + ".run" + (loop && loop->isLoopThread() ? "@loop" : ""));
        if (onRun)
            onRun(*this);
        return 0;
    }
    void finish() override { journal.add(name + ".finish"); }

    std::function<void(CJournalTask&)> onRun;
    CObjectPtr<Plinth::ITaskLoop> loop;
    std::promise<void> destroyedSignal;

private:
    ~CJournalTask() override
    {
        const bool onLoop = loop && loop->isLoopThread();
        loop.reset(); // may be the loop's last reference
        journal.destroyed++;
        if (onLoop)
            journal.destroyedOnLoop++;
        destroyedSignal.set_value();
    }

    Journal& journal;
    const std::string name;
    const int32_t prepareCode;
};

CObjectPtr<Plinth::ITaskLoop> newLoop()
{
    CObjectPtr<Plinth::ITaskLoop> loop;
    EXPECT_EQ(Plinth::createTaskLoop(loop.receive(), Plinth::kTaskLoopThread), Plinth::kPlatformOk);
    return loop;
}

// Posts a new task, keeps no reference of the test's own, and returns a
// future that is ready once the task has been destroyed.
std::future<void> postAndForget(Plinth::ITaskLoop* loop, CJournalTask* task)
{
    std::future<void> gone = task->destroyedSignal.get_future();
    EXPECT_EQ(loop->post(task), 0);
    task->release();
    return gone;
}

TEST(RealTaskLoop, RunsTasksInOrderOnItsOwnThread)
{
    Journal journal;
    auto loop = newLoop();
    EXPECT_FALSE(loop->isLoopThread());
    // Everything waits behind a gate, so that the loop's reference to each
    // task is the last one, not the poster's.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    auto* gateTask = new CJournalTask(journal, "gate");
    gateTask->onRun = [gate](CJournalTask&) { gate.wait(); };
    std::vector<std::future<void>> gone;
    gone.push_back(postAndForget(loop.get(), gateTask));
    for (int i = 0; i < 20; ++i) {
        auto* task = new CJournalTask(journal, "t" + std::to_string(i), i == 3 ? 1 : 0);
        task->loop = loop;
        gone.push_back(postAndForget(loop.get(), task));
    }
    go.set_value();
    for (auto& g : gone)
        ASSERT_EQ(g.wait_for(kGuard), std::future_status::ready);

    std::vector<std::string> expected{"gate.prepare", "gate.run", "gate.finish"};
    for (int i = 0; i < 20; ++i) {
        const std::string t = "t" + std::to_string(i);
        expected.push_back(t + ".prepare");
        if (i != 3) // a failed prepare skips run, not finish
            expected.push_back(t + ".run@loop");
        expected.push_back(t + ".finish");
    }
    EXPECT_EQ(journal.snapshot(), expected);
    EXPECT_EQ(journal.destroyedOnLoop, 20) << "the loop drops its references on its own thread";
    EXPECT_EQ(loop->post(nullptr), 1);
}

// The poster drops its reference at once; the loop's keeps the task alive
// through run() and is dropped after it.
TEST(RealTaskLoop, HoldsEachTaskUntilItsRunHasReturned)
{
    Journal journal;
    auto loop = newLoop();
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<int32_t> countInRun{0};
    auto* task = new CJournalTask(journal, "t");
    task->onRun = [&](CJournalTask& self) {
        gate.wait();
        countInRun = self.addRef();
        self.release();
    };
    std::future<void> gone = postAndForget(loop.get(), task);
    EXPECT_EQ(journal.destroyed, 0);
    go.set_value();
    ASSERT_EQ(gone.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(countInRun, 2) << "the loop's reference plus the one taken in run()";
    EXPECT_EQ(journal.destroyed, 1);
}

TEST(RealTaskLoop, TaskPostedFromATaskRunsAfterIt)
{
    Journal journal;
    auto loop = newLoop();
    std::future<void> secondGone;
    std::promise<void> posted;
    auto* first = new CJournalTask(journal, "first");
    first->onRun = [&](CJournalTask&) {
        auto* second = new CJournalTask(journal, "second");
        secondGone = postAndForget(loop.get(), second);
        posted.set_value();
    };
    std::future<void> firstGone = postAndForget(loop.get(), first);
    ASSERT_EQ(posted.get_future().wait_for(kGuard), std::future_status::ready);
    ASSERT_EQ(secondGone.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"first.prepare", "first.run", "first.finish",
                                                            "second.prepare", "second.run", "second.finish"}));
}

// The last reference to the loop dropped on its own worker: inside a task's
// run(), or in the destructor of the task the loop itself lets go. Tasks
// queued behind are dropped without running. No deadlock, no leak (the
// sanitizer builds check the latter).
TEST(RealTaskLoop, CanBeDestroyedFromItsOwnWorker)
{
    enum Where { InRun, InTaskDestructor };
    for (Where where : {InRun, InTaskDestructor}) {
        SCOPED_TRACE(where == InRun ? "in run" : "in the task's destructor");
        Journal journal;
        auto loop = newLoop();
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        auto* last = new CJournalTask(journal, "last");
        last->loop = loop;
        last->onRun = [gate, where](CJournalTask& self) {
            gate.wait();
            if (where == InRun)
                self.loop.reset();
        };
        std::future<void> lastGone = postAndForget(loop.get(), last);
        std::future<void> queuedGone = postAndForget(loop.get(), new CJournalTask(journal, "queued"));
        loop.reset(); // the task's reference is the loop's last
        go.set_value();
        ASSERT_EQ(lastGone.wait_for(kGuard), std::future_status::ready);
        ASSERT_EQ(queuedGone.wait_for(kGuard), std::future_status::ready);
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"last.prepare", "last.run@loop", "last.finish"}));
        EXPECT_EQ(journal.destroyed, 2);
    }
}

// Destroyed from another thread while one task runs and others wait: the
// destructor waits for the running task, and every task is released once.
TEST(RealTaskLoop, DestroyedWhileTasksAreQueuedReleasesEachOnce)
{
    Journal journal;
    auto loop = newLoop();
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::promise<void> started;
    auto* running = new CJournalTask(journal, "running");
    running->onRun = [&](CJournalTask&) {
        started.set_value();
        gate.wait();
    };
    std::vector<std::future<void>> gone;
    gone.push_back(postAndForget(loop.get(), running));
    for (int i = 0; i < 5; ++i)
        gone.push_back(postAndForget(loop.get(), new CJournalTask(journal, "q" + std::to_string(i))));
    ASSERT_EQ(started.get_future().wait_for(kGuard), std::future_status::ready);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        loop.reset(); // joins the worker: returns once the running task is done
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed) << "the destructor must wait for the running task";
    go.set_value();
    destroyer.join();
    for (auto& g : gone)
        ASSERT_EQ(g.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "released by the destructor";
    EXPECT_EQ(journal.destroyed, 6);
    const auto entries = journal.snapshot();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[2], "running.finish");
}

TEST(RealTaskLoop, IdleLoopIsDestroyedAtOnce)
{
    for (int i = 0; i < 50; ++i)
        newLoop().reset();
}

} // namespace
