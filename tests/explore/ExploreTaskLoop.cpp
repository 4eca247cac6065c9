#include "ExploreTaskLoop.h"

#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "Scheduler.h"
#include "plinth/Platform.h"

namespace Explore {

ExploreTaskLoop::ExploreTaskLoop() : queue(std::make_shared<TaskQueue>())
{
    Scheduler& s = Scheduler::instance();
    {
        Scheduler::Guard guard(s.mutex());
        objectId = s.newObjectIdLocked(ObjectKind::Loop);
        worker = s.addWorkerLocked(queue, objectId);
    }
    // The worker waits for the baton, which a post() makes it eligible for.
    thread = std::thread(runWorker, worker, queue);
}

ExploreTaskLoop::~ExploreTaskLoop()
{
    Scheduler& s = Scheduler::instance();
    ScenarioThread* self = Scheduler::self();
    Scheduler::Guard guard(s.mutex());
    queue->stopping = true;
    if (!thread.joinable())
        return;
    if (self == worker.get() || worker->abandoned) {
        // Joining here would wait for ever: the worker is this thread, or
        // will never run again.
        guard.unlock();
        thread.detach();
        return;
    }
    if (!self || worker->schedule != s.scheduleLocked()) {
        // Outside a run the worker is idle (the run ended with every loop
        // idle), or never started: it leaves without running anything, and
        // what it did not start goes here, outside any run.
        std::deque<Plinth::CObjectPtr<Plinth::ITask>> dropped = std::move(queue->tasks);
        queue->tasks.clear();
        worker->exitNow = true;
        worker->baton.notify_one();
        guard.unlock();
        dropped.clear();
        thread.join();
        return;
    }
    if (worker->status == Status::Idle)
        s.wakeLocked(worker.get());
    if (!queue->exited) {
        Block block;
        block.kind = BlockKind::Join;
        block.object = objectId;
        block.joining = worker.get();
        s.blockLocked(guard, self, block, Op::BlockJoin, objectId);
    }
    guard.unlock();
    thread.join();
}

bool ExploreTaskLoop::isLoopThread() { return Scheduler::self() == worker.get(); }

int32_t ExploreTaskLoop::post(Plinth::ITask* task)
{
    if (!task)
        return Plinth::kPlatformNullOut;
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    if (ScenarioThread* self = Scheduler::self())
        s.switchPointLocked(guard, self, Op::Post, objectId);
    if (queue->stopping)
        return Plinth::kPlatformBadKind;
    Plinth::CObjectPtr<Plinth::ITask> held;
    held = task; // the loop's reference, dropped after finish()
    queue->tasks.push_back(std::move(held));
    if (worker->status == Status::Idle)
        s.wakeLocked(worker.get());
    return Plinth::kPlatformOk;
}

void ExploreTaskLoop::runWorker(std::shared_ptr<ScenarioThread> me, std::shared_ptr<TaskQueue> queue)
{
    Scheduler::setSelf(me.get());
    Scheduler& s = Scheduler::instance();
    Scheduler::Guard guard(s.mutex());
    if (!s.awaitStartLocked(guard, me.get()))
        return;
    while (!queue->stopping) {
        if (queue->tasks.empty()) {
            if (!s.idleLocked(guard, me.get()))
                return;
            continue;
        }
        Plinth::CObjectPtr<Plinth::ITask> task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        queue->running = true;
        s.noteLocked(me.get(), Op::TaskBegins);
        // The task runs without the lock: it makes platform calls, and
        // dropping it may destroy this loop.
        guard.unlock();
        try {
            if (task->prepare() == 0)
                task->run();
            task->finish();
            task.reset();
        } catch (const std::exception& e) {
            fail(std::string("exception in a task: ") + e.what());
        } catch (...) {
            fail("exception in a task");
        }
        guard.lock();
        queue->running = false;
    }
    std::deque<Plinth::CObjectPtr<Plinth::ITask>> dropped = std::move(queue->tasks);
    queue->tasks.clear();
    guard.unlock();
    dropped.clear();
    guard.lock();
    s.endLocked(guard, me.get());
}

} // namespace Explore
