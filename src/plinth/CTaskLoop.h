#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/ITask.h"
#include "plinth/ITaskLoop.h"

namespace Plinth {

// The base library's task loop: one worker thread that runs posted tasks one
// at a time, in the order posted (prepare, then run when prepare returned 0,
// then finish), and drops its reference to a task on the worker after the
// task's finish has returned.
//
// The last release may come from any thread. From another thread, the
// destructor stops the worker after the task it is running and joins it.
// From the worker itself (a task dropping the last reference while it runs,
// or a task's destructor doing so) joining would deadlock, so the worker is
// detached and finishes by itself; what it still needs lives in a State that
// it shares with the loop. Either way tasks that had not started are dropped
// on the worker without being run.
class CTaskLoop : public ITaskLoop, public CObject {
public:
    // Starts the worker; throws std::system_error when no thread can be had.
    CTaskLoop();
    PLINTH_OBJECT_IMPL

    bool isLoopThread() override;
    int32_t post(ITask* task) override;

    static constexpr int32_t kPosted = 0;
    static constexpr int32_t kNullTask = 1;
    static constexpr int32_t kShuttingDown = 2;

private:
    ~CTaskLoop() override;

    // Shared by the loop and its worker; outlives whichever ends last.
    struct State {
        std::mutex lock;
        std::condition_variable work;
        // Tasks not yet started, oldest first, each holding the loop's
        // reference; under `lock`.
        std::deque<CObjectPtr<ITask>> queue;
        // Set once, by the destructor; under `lock`.
        bool stopping = false;
    };

    static void runWorker(std::shared_ptr<State> state);

    const std::shared_ptr<State> state;
    // Created by the constructor, joined or detached by the destructor.
    std::thread worker;
    // Constant after construction.
    std::thread::id workerId;
};

} // namespace Plinth
