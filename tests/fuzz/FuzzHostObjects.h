#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "FuzzEngine.h"
#include "Violations.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"
#include "shuttle/ISyncClock.h"
#include "weft/IFrame.h"

// The host's objects of a script run. Each is owned by the run (never deleted
// through release), so a release too many is reported instead of touching
// freed memory; a frame's pixels, though, are freed at its last release, so
// that anything still reading them is caught by AddressSanitizer.

// A frame of `rows` rows at `stride` bytes (negative: bottom-up, the plane
// pointer at the last row; 0: every row the same memory; each row holds at
// least one pixel), with a timestamp
// and a time base that may be unreadable and planes that may refuse to lock.
class FuzzFrame : public Weft::IFrame {
public:
    struct Shape {
        int64_t timestamp;
        Weft::TimeBase timeBase;
        int32_t stride;
        int32_t rows;
        bool failTimestamp;
        bool failTimeBase;
        int32_t lockResult;
    };

    FuzzFrame(Violations& record, FuzzEngine& display, const Shape& frameShape)
        : violations(record), engine(display), shape(frameShape),
          rowBytes(std::max<size_t>(3, static_cast<size_t>(std::llabs(shape.stride)))),
          size(rowBytes * static_cast<size_t>(shape.rows)), pixels(new uint8_t[size]())
    {
    }
    virtual ~FuzzFrame() = default;

    int32_t addRef() override
    {
        if (refs.load() <= 0)
            violations.add("addRef on a released frame");
        return refs.fetch_add(1) + 1;
    }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now < 0)
            violations.add("a frame released more often than it was referenced");
        if (now != 0)
            return now;
        if (locked)
            violations.add("a frame released for the last time with its planes locked");
        if (engine.holds(pixels.get(), pixels.get() + size))
            violations.add("a frame released while the engine still holds its planes");
        pixels.reset();
        return now;
    }

    int getParameter(int id, Weft::ParamValue* value) override
    {
        if (refs.load() <= 0)
            violations.add("getParameter on a released frame");
        if (!value) {
            violations.add("frame getParameter without a value slot");
            return 6;
        }
        if (id == Weft::kParamTimestamp && !shape.failTimestamp) {
            value->i64 = shape.timestamp;
            return 0;
        }
        if (id == Weft::kParamTimeBase && !shape.failTimeBase) {
            value->timeBase = shape.timeBase;
            return 0;
        }
        return 6;
    }
    int setParameter(int, const Weft::ParamValue*) override
    {
        violations.add("the render set a frame parameter");
        return 6;
    }
    int lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        if (mode != Weft::kLockRead)
            violations.add("lockPlanes with mode " + std::to_string(mode));
        if (refs.load() <= 0 || !pixels)
            violations.add("lockPlanes on a released frame");
        if (!planes || !strides) {
            violations.add("lockPlanes without plane arrays");
            return 1;
        }
        if (shape.lockResult != 0)
            return shape.lockResult;
        if (locked)
            violations.add("planes locked twice without an unlock");
        locked = true;
        ++locks;
        for (int i = 0; i < Weft::kMaxPlanes; ++i) {
            planes[i] = nullptr;
            strides[i] = 0;
        }
        planes[0] = shape.stride < 0 ? pixels.get() + rowBytes * static_cast<size_t>(shape.rows - 1) : pixels.get();
        strides[0] = shape.stride;
        return 0;
    }
    void unlockPlanes() override
    {
        if (!locked)
            violations.add("unlockPlanes without a lock");
        if (pixels && engine.holds(pixels.get(), pixels.get() + size))
            violations.add("planes unlocked while the engine still holds them");
        locked = false;
        ++unlocks;
    }

    int32_t references() const { return refs.load(); }
    bool isLocked() const { return locked; }

    int locks = 0;
    int unlocks = 0;

private:
    Violations& violations;
    FuzzEngine& engine;
    const Shape shape;
    const size_t rowBytes;
    const size_t size;
    std::unique_ptr<uint8_t[]> pixels;
    std::atomic<int32_t> refs{1};
    bool locked = false; // the render calls one frame from one thread at a time
};

// An external clock whose time, time base and running state the script
// chooses; its time moves by `step` at every reading.
class FuzzClock : public Shuttle::ISyncClock {
public:
    FuzzClock(Violations& record, int64_t start, int32_t timeStep, Weft::TimeBase base, bool nullBase, bool runs)
        : running(runs), violations(record), time(start), step(timeStep), timeBase(base), nullTimeBase(nullBase)
    {
    }
    virtual ~FuzzClock() = default;

    int32_t addRef() override
    {
        if (refs.load() <= 0)
            violations.add("addRef on a released clock");
        return refs.fetch_add(1) + 1;
    }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now < 0)
            violations.add("a clock released more often than it was referenced");
        return now;
    }
    int64_t getTime() override
    {
        check("getTime");
        const int64_t now = time;
        time = static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(step));
        return now;
    }
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override
    {
        check("getTimeBase");
        if (nullTimeBase)
            return nullptr;
        own = timeBase;
        (void)out;
        return &own;
    }
    bool isRunning() override
    {
        check("isRunning");
        return running;
    }

    int32_t references() const { return refs.load(); }

    bool running;

private:
    void check(const char* what)
    {
        if (refs.load() <= 0)
            violations.add(std::string(what) + " on a released clock");
    }

    Violations& violations;
    int64_t time;
    const int32_t step;
    const Weft::TimeBase timeBase;
    const bool nullTimeBase;
    Weft::TimeBase own{1, 1000};
    std::atomic<int32_t> refs{1};
};

// The host's listener. A driving one plays the next part of the script when
// the render task asks for frames; a quiet one only counts.
class FuzzListener : public IRenderListener {
public:
    FuzzListener(Violations& record, std::function<void()> onWanted)
        : violations(record), wanted(std::move(onWanted))
    {
    }
    virtual ~FuzzListener() = default;

    int32_t addRef() override { return refs.fetch_add(1) + 1; }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now < 1)
            violations.add("a listener released more often than it was referenced");
        return now;
    }
    int onOpened(Shuttle::IRender* render) override
    {
        checkRender(render);
        ++opened;
        return 0;
    }
    int onFramesWanted(Shuttle::IRender* render) override
    {
        checkRender(render);
        if (wanted)
            wanted();
        return 0;
    }
    int onClosed(Shuttle::IRender* render) override
    {
        checkRender(render);
        ++closed;
        return 0;
    }

    int32_t references() const { return refs.load(); }

    Shuttle::IRender* expectedRender = nullptr;
    int opened = 0;
    int closed = 0;

private:
    void checkRender(Shuttle::IRender* render)
    {
        if (render != expectedRender)
            violations.add("a listener call named another render");
    }

    Violations& violations;
    std::function<void()> wanted;
    std::atomic<int32_t> refs{1};
};
