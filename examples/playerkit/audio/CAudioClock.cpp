/*
 * Answers time and running queries through one installed callable, under a mutex, with the last
 * reading kept as the fallback.
 */
#include "audio/CAudioClock.h"

#include <utility>

namespace PlayerKit {

CAudioClock::CAudioClock(Reader clockReader) : reader(std::move(clockReader)) {}

void CAudioClock::detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    reader = nullptr;
}

bool CAudioClock::readLocked(int64_t* us)
{
    // Starts from the last time, so a detached or non-writing reader leaves it unchanged.
    int64_t now = lastUs;
    const bool running = reader && reader(&now);
    lastUs = now;
    *us = now;
    return running;
}

int64_t CAudioClock::getTime()
{
    std::lock_guard<std::mutex> lock(mutex);
    int64_t us = 0;
    readLocked(&us);
    return us;
}

Weft::TimeBase* CAudioClock::getTimeBase(Weft::TimeBase* out)
{
    if (out)
        *out = Weft::TimeBase{1, 1000000};
    return out;
}

bool CAudioClock::isRunning()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The time is discarded here, yet this reading still updates lastUs.
    int64_t us = 0;
    return readLocked(&us);
}

} // namespace PlayerKit
