#pragma once

#include <cstdint>

#include "plinth/IObject.h"

namespace Plinth {

// A unit of work for an ITaskLoop. The loop holds a reference to the task from
// post() until run() has returned, so a task may drop every other reference
// to itself while it runs.
class ITask : public IObject {
public:
    // Called on the loop's thread before run(); a non-zero result skips run().
    virtual int32_t prepare() = 0;
    // The task body, on the loop's thread.
    virtual int32_t run() = 0;
    // Called on the loop's thread after run() (or after a failed prepare()).
    virtual void finish() = 0;

protected:
    ~ITask() = default;
};

} // namespace Plinth
