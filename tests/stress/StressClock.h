#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "StressLedger.h"
#include "shuttle/ISyncClock.h"

// An external playback clock: real time plus an offset, in 1/1000 or
// 1/90000 units, that a host thread can stop and move. Deletes itself at its
// last release and books its life in the ledger, so a clock the render kept
// after it was detached or destroyed shows up as alive at the end.
// Called by the render task (with the render mutex held) and by host threads.
class StressClock : public Shuttle::ISyncClock {
public:
    explicit StressClock(bool ninetyKilohertz) : base(ninetyKilohertz ? Weft::TimeBase{1, 90000} : Weft::TimeBase{1, 1000})
    {
        StressLedger::instance().clocksAlive.fetch_add(1);
    }

    int32_t addRef() override { return refs.fetch_add(1) + 1; }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now == 0)
            delete this;
        else if (now < 0)
            StressLedger::instance().violation("a clock released more often than it was referenced");
        return now;
    }

    int64_t getTime() override
    {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count() +
                           offsetMs.load();
        return ms * base.den / 1000;
    }
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override
    {
        *out = base;
        return out;
    }
    bool isRunning() override { return running.load(); }

    // Host threads.
    std::atomic<bool> running{true};
    std::atomic<int64_t> offsetMs{0};

private:
    virtual ~StressClock() { StressLedger::instance().clocksAlive.fetch_sub(1); }

    const Weft::TimeBase base;
    std::atomic<int32_t> refs{1};
};
