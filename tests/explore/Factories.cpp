// The base library's five factories, made by the explorer, and the switch
// point the code under test calls at its unlocked shared words.

#include <system_error>

#include "ExploreCondition.h"
#include "ExploreLogger.h"
#include "ExploreMutex.h"
#include "ExploreTaskLoop.h"
#include "ExploreTimer.h"
#include "explore/Explorer.h"
#include "plinth/Platform.h"

namespace {

template <typename Interface, typename Impl>
int32_t create(Interface** out)
{
    if (!out)
        return Plinth::kPlatformNullOut;
    try {
        *out = new Impl();
    } catch (const std::system_error&) {
        return Plinth::kPlatformNoResource;
    }
    return Plinth::kPlatformOk;
}

} // namespace

namespace Plinth {
extern "C" {

int32_t createLogger(ILogger** out) { return create<ILogger, Explore::ExploreLogger>(out); }
int32_t createMutex(IMutex** out) { return create<IMutex, Explore::ExploreMutex>(out); }
int32_t createCondition(ICondition** out) { return create<ICondition, Explore::ExploreCondition>(out); }
int32_t createTimer(ITimer** out) { return create<ITimer, Explore::ExploreTimer>(out); }

int32_t createTaskLoop(ITaskLoop** out, int32_t kind)
{
    if (out && kind != kTaskLoopThread)
        return kPlatformBadKind;
    return create<ITaskLoop, Explore::ExploreTaskLoop>(out);
}

} // extern "C"
} // namespace Plinth

extern "C" void lumapaneSwitchPoint(void) { Explore::switchPoint(); }
