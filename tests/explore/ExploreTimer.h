#pragma once

#include <cstdint>

#include "plinth/CObject.h"
#include "plinth/ITimer.h"

namespace Explore {

// A stopwatch on the explorer's virtual clock; every call is a switch point.
class ExploreTimer : public Plinth::ITimer, public Plinth::CObject {
public:
    ExploreTimer();
    PLINTH_OBJECT_IMPL

    uint32_t elapsed() override;
    void start() override;
    bool isStarted() override;
    uint32_t stop() override;

private:
    uint32_t elapsedLocked() const;

    const int objectId;
    // Under the scheduler's lock.
    int64_t startTime = 0;
    bool started = false;
};

} // namespace Explore
