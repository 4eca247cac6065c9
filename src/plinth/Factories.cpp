// The five exported factories of the base library.

#include <new>
#include <system_error>

#include "CCondition.h"
#include "CLogger.h"
#include "CMutex.h"
#include "CTaskLoop.h"
#include "CTimer.h"
#include "plinth/Platform.h"

namespace {

// Creates a T for the caller (its count of 1 is the caller's reference).
// Nothing is thrown across the C boundary: a failure to get memory or a
// thread is reported as kPlatformNoResource and nothing is stored.
template <typename Object, typename Interface>
int32_t createInto(Interface** out)
{
    if (!out)
        return Plinth::kPlatformNullOut;
    try {
        *out = new Object();
    } catch (const std::bad_alloc&) {
        return Plinth::kPlatformNoResource;
    } catch (const std::system_error&) {
        return Plinth::kPlatformNoResource;
    }
    return Plinth::kPlatformOk;
}

} // namespace

namespace Plinth {
extern "C" {

int32_t createLogger(ILogger** out) { return createInto<CLogger>(out); }

int32_t createMutex(IMutex** out) { return createInto<CMutex>(out); }

int32_t createCondition(ICondition** out) { return createInto<CCondition>(out); }

int32_t createTaskLoop(ITaskLoop** out, int32_t kind)
{
    if (!out)
        return kPlatformNullOut;
    if (kind != kTaskLoopThread)
        return kPlatformBadKind;
    return createInto<CTaskLoop>(out);
}

int32_t createTimer(ITimer** out) { return createInto<CTimer>(out); }

} // extern "C"
} // namespace Plinth
