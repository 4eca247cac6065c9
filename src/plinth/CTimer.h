#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "plinth/CObject.h"
#include "plinth/ITimer.h"

namespace Plinth {

// The base library's stopwatch on the steady clock. A reading is the whole
// milliseconds since start(), truncated, so it never runs ahead of real time.
// Readings beyond what 32 bits of milliseconds hold (about 49 days) stay at
// the largest value rather than wrap. Any thread; every field is under `lock`.
class CTimer : public ITimer, public CObject {
public:
    CTimer() = default;
    PLINTH_OBJECT_IMPL

    uint32_t elapsed() override;
    void start() override;
    bool isStarted() override;
    uint32_t stop() override;

private:
    ~CTimer() override = default;

    uint32_t elapsedLocked() const;

    std::mutex lock;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt{};
};

} // namespace Plinth
