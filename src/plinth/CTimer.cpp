#include "CTimer.h"

#include <limits>

namespace Plinth {

uint32_t CTimer::elapsedLocked() const
{
    if (!started)
        return 0;
    // Whole milliseconds, truncated: a reading of N means at least N ms have
    // passed since start(), never that they are about to.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt).count();
    if (ms <= 0)
        return 0;
    if (ms >= std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(ms);
}

uint32_t CTimer::elapsed()
{
    std::lock_guard<std::mutex> guard(lock);
    return elapsedLocked();
}

void CTimer::start()
{
    std::lock_guard<std::mutex> guard(lock);
    startedAt = std::chrono::steady_clock::now();
    started = true;
}

bool CTimer::isStarted()
{
    std::lock_guard<std::mutex> guard(lock);
    return started;
}

uint32_t CTimer::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t counted = elapsedLocked();
    started = false;
    return counted;
}

} // namespace Plinth
