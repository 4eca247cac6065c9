#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "shuttle/ISyncClock.h"
#include "weft/Types.h"

// An external playback clock of the test's making: its time is whatever
// `time` returns (in units of timeBase), it runs when `running` says so, and
// getTimeBase can be made to return null. Owned by the test; counts
// references. Called on the render task's thread.
class TestClock : public Shuttle::ISyncClock {
public:
    virtual ~TestClock() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }

    int64_t getTime() override
    {
        ++timeCalls;
        return time ? time() : 0;
    }
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override
    {
        if (nullTimeBase)
            return nullptr;
        // Answered from a record of its own, which the render must read.
        own = timeBase;
        (void)out;
        return &own;
    }
    bool isRunning() override { return running; }

    std::function<int64_t()> time;
    Weft::TimeBase timeBase{1, 1000};
    std::atomic<bool> running{true};
    bool nullTimeBase = false;
    std::atomic<int32_t> refs{1};
    std::atomic<int> timeCalls{0};

private:
    Weft::TimeBase own{1, 1000};
};
