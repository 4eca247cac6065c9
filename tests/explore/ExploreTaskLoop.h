#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "ScenarioThread.h"
#include "plinth/CObject.h"
#include "plinth/ITaskLoop.h"

namespace Explore {

// A task loop of the explorer: one worker, a scenario thread named "task",
// made with the loop, that runs posted tasks in order (prepare, run,
// finish, then its reference goes) and is idle (not runnable, not
// deadlocked) while none is queued. post() is a switch point.
//
// The last release stops the worker after the task it runs; tasks not yet
// started are dropped. From another scenario thread that release waits for
// the worker to end; from the worker itself the worker is left to end by
// itself; outside a run the worker, idle, leaves at once; in a failed
// schedule it is left where it is.
class ExploreTaskLoop : public Plinth::ITaskLoop, public Plinth::CObject {
public:
    // Throws std::system_error when no thread can be had.
    ExploreTaskLoop();
    PLINTH_OBJECT_IMPL

    bool isLoopThread() override;
    int32_t post(Plinth::ITask* task) override;

private:
    ~ExploreTaskLoop() override;

    static void runWorker(std::shared_ptr<ScenarioThread> me, std::shared_ptr<TaskQueue> queue);

    // Set by the constructor, constant after it.
    int objectId = -1;
    // Shared with the worker, which may outlive the loop; its fields are
    // under the scheduler's lock.
    const std::shared_ptr<TaskQueue> queue;
    std::shared_ptr<ScenarioThread> worker;
    // Started by the constructor, joined or detached by the destructor.
    std::thread thread;
};

} // namespace Explore
