#pragma once

#include <cstdint>

#include "plinth/IObject.h"

namespace Plinth {

class ITask;

// Runs posted tasks, one at a time and in the order posted, on one worker
// thread of its own.
class ITaskLoop : public IObject {
public:
    // Whether the calling thread is this loop's worker.
    virtual bool isLoopThread() = 0;

    // Queues task (taking a reference) and returns at once; the worker calls
    // prepare(), run() and finish() on it once, then drops the reference.
    // Returns 0, 1 for a null task, 2 when the loop is shutting down.
    virtual int32_t post(ITask* task) = 0;

protected:
    ~ITaskLoop() = default;
};

} // namespace Plinth
