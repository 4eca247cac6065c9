#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "EventLog.h"
#include "weft/IFrame.h"

// A counting frame: references, successful locks and unlocks, with a
// timestamp and time base of the test's choice and injectable failures.
// Owned by the test, which holds the reference it starts with; it is never
// deleted through release(), so a stray release shows as a count, not a crash.
class TestFrame : public Weft::IFrame {
public:
    TestFrame(EventLog* target, std::string frameName, int64_t stamp, Weft::TimeBase base = {1, 1000})
        : log(target), name(std::move(frameName)), timestamp(stamp), timeBase(base)
    {
        if (log)
            log->name(pixels, name);
    }
    virtual ~TestFrame() = default;

    int32_t addRef() override
    {
        const int32_t now = ++refs;
        if (log && logRefs)
            log->add("addRef " + name + " " + std::to_string(now));
        return now;
    }
    int32_t release() override
    {
        const int32_t now = --refs;
        if (log && logRefs)
            log->add("release " + name + " " + std::to_string(now));
        return now;
    }

    int getParameter(int id, Weft::ParamValue* value) override
    {
        if (id == Weft::kParamTimestamp)
            ++timestampReads; // the render reads it once for every frame it takes, shown or skipped
        if (id == Weft::kParamTimestamp && !failTimestamp) {
            value->i64 = timestamp;
            return 0;
        }
        if (id == Weft::kParamTimeBase && !failTimeBase) {
            value->timeBase = timeBase;
            return 0;
        }
        return 6;
    }
    int setParameter(int, const Weft::ParamValue*) override { return 6; }

    int lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        if (log)
            log->add("lock " + name + " mode " + std::to_string(mode));
        if (lockResult != 0)
            return lockResult;
        planes[0] = pixels;
        strides[0] = kStride;
        ++locks;
        return 0;
    }
    void unlockPlanes() override
    {
        if (log)
            log->add("unlock " + name);
        ++unlocks;
    }

    static constexpr int kStride = 6;

    EventLog* const log;
    const std::string name;
    int64_t timestamp;
    Weft::TimeBase timeBase;
    bool failTimestamp = false;
    bool failTimeBase = false;
    int lockResult = 0;
    bool logRefs = false;

    std::atomic<int32_t> refs{1};
    std::atomic<int32_t> locks{0};
    std::atomic<int32_t> unlocks{0};
    std::atomic<int32_t> timestampReads{0};

private:
    unsigned char pixels[2 * kStride] = {};
};
