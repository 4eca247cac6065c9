#pragma once

#include <cstdint>

#include "plinth/Export.h"
#include "plinth/ICondition.h"
#include "plinth/ILogger.h"
#include "plinth/IMutex.h"
#include "plinth/ITask.h"
#include "plinth/ITaskLoop.h"
#include "plinth/ITimer.h"

// The base library's factories. Each stores a new object, carrying one
// reference for the caller, through its first argument and returns 0, or a
// non-zero code and stores nothing. The out-pointer must not be null (1 is
// returned if it is).
namespace Plinth {
extern "C" {

// Result codes of the factories.
enum PlatformResult : int32_t {
    kPlatformOk = 0,
    kPlatformNullOut = 1,
    kPlatformBadKind = 2,
    kPlatformNoResource = 3,
};

// The only task-loop kind: one worker thread of its own.
constexpr int32_t kTaskLoopThread = 2;

PLINTH_API int32_t createLogger(ILogger** out);
PLINTH_API int32_t createMutex(IMutex** out);
PLINTH_API int32_t createCondition(ICondition** out);
PLINTH_API int32_t createTaskLoop(ITaskLoop** out, int32_t kind);
PLINTH_API int32_t createTimer(ITimer** out);

} // extern "C"
} // namespace Plinth
