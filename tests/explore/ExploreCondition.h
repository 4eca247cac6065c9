#pragma once

#include <cstdint>
#include <deque>

#include "ScenarioThread.h"
#include "plinth/CObject.h"
#include "plinth/ICondition.h"

namespace Explore {

// A condition of the explorer: waiters queue in order, notify() wakes the
// oldest, a timed wait may be timed out by the scheduler at any decision.
// The caller holds the mutex at any depth; every level is given up for the
// wait and taken back after it, the taking back a switch point of its own.
class ExploreCondition : public Plinth::ICondition, public Plinth::CObject {
public:
    ExploreCondition();
    PLINTH_OBJECT_IMPL

    bool wait(Plinth::IMutex* mutex, uint32_t timeoutMs) override;
    void notify() override;
    bool waitUnlessChanged(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord& word,
                           int32_t seen) override;

private:
    // Both waits; `word` is null for wait().
    bool waitFor(Plinth::IMutex* mutex, uint32_t timeoutMs, const Plinth::AtomicWord* word, int32_t seen);

    const int objectId;
    // Threads in a wait, oldest first; under the scheduler's lock. A
    // timeout takes its thread out (the scheduler does, as it chooses it).
    std::deque<ScenarioThread*> waiters;
};

} // namespace Explore
