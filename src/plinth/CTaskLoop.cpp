/*
 * Runs posted tasks one at a time, in posting order, on a worker thread. post() and the worker
 * meet in a shared State, whose lock guards the queue and the stopping flag. Destruction sets the
 * flag and wakes the worker, which finishes its current task and drops the rest unstarted.
 */
#include "CTaskLoop.h"

#include <utility>

namespace Plinth {

CTaskLoop::CTaskLoop() : state(std::make_shared<State>()), worker(runWorker, state), workerId(worker.get_id()) {}

CTaskLoop::~CTaskLoop()
{
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
    }
    state->work.notify_all();
    // Dropping a task may run this destructor on the worker, which cannot join itself. It is
    // detached, and its own shared_ptr keeps State alive until runWorker() returns.
    if (std::this_thread::get_id() == workerId)
        worker.detach();
    else
        worker.join();
}

bool CTaskLoop::isLoopThread() { return std::this_thread::get_id() == workerId; }

int32_t CTaskLoop::post(ITask* task)
{
    if (!task)
        return kNullTask;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->stopping)
            return kShuttingDown;
        CObjectPtr<ITask> held;
        held = task; // the loop's reference, dropped after finish()
        state->queue.push_back(std::move(held));
    }
    state->work.notify_one();
    return kPosted;
}

void CTaskLoop::runWorker(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        state->work.wait(guard, [&state] { return state->stopping || !state->queue.empty(); });
        if (state->stopping)
            break;
        CObjectPtr<ITask> task = std::move(state->queue.front());
        state->queue.pop_front();
        // The task runs without the lock: it may post, and dropping it may
        // destroy the loop (whose destructor takes the lock).
        guard.unlock();
        // A nonzero prepare() skips run(), but finish() is still called.
        if (task->prepare() == 0)
            task->run();
        task->finish();
        task.reset();
        guard.lock();
    }
    // Moved out so that the references are released without the lock, as task destructors may call
    // back.
    std::deque<CObjectPtr<ITask>> unstarted = std::move(state->queue);
    state->queue.clear();
    guard.unlock();
    unstarted.clear();
}

} // namespace Plinth
