#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Violations.h"
#include "glengine/IVideoEngine.h"
#include "shuttle/ResultCodes.h"

// An engine with the GL engine's state rules (frame operations only while a
// format is set, a refused clearFrame keeps the pending planes, formats of
// the texture-size bound refused) and results the script can turn bad. It
// keeps the planes it was handed and can "paint" them (read their first
// pixel), so a frame released while the engine still points into it is a
// use after free for AddressSanitizer and a violation here.
//
// Owned by the script run, which holds the first reference; the render's
// reference must be given back when the render dies. Called by the host's
// thread and the render task, never at once (the script runs one thread at a
// time); `lock` guards the planes anyway, as the real engine's mutex does.
class FuzzEngine : public IVideoEngine {
public:
    explicit FuzzEngine(Violations& record) : violations(record) {}
    virtual ~FuzzEngine() = default;

    int32_t addRef() override { return refs.fetch_add(1) + 1; }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now < 1)
            violations.add("the engine was released more often than it was referenced");
        return now;
    }

    int32_t getFormat(VideoFormat* format) override
    {
        if (!format)
            return Shuttle::kNullPointer;
        *format = VideoFormat{Weft::kPixelFormatRgb24, kBound, kBound, 1, 1};
        return getFormatResult;
    }
    int32_t checkFormat(const VideoFormat*) override
    {
        violations.add("the render called checkFormat");
        return Shuttle::kOk;
    }
    int32_t setFormat(const VideoFormat* format) override
    {
        if (!format) {
            violations.add("setFormat with a null format");
            return Shuttle::kEngineState;
        }
        if (refuseFormats || format->pixelFormat != Weft::kPixelFormatRgb24 || format->width >= kBound ||
            format->height >= kBound)
            return Shuttle::kEngineState;
        state.store(kFormatSet);
        return Shuttle::kOk;
    }
    int32_t drawFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override
    {
        violations.add("the render called drawFrame");
        return Shuttle::kEngineState;
    }
    int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) override
    {
        if (state.load() != kFormatSet)
            return Shuttle::kEngineState;
        if (!planes || !strides) {
            violations.add("postFrame without plane arrays");
            return Shuttle::kNullPointer;
        }
        if (refusePosts)
            return Shuttle::kEngineState;
        std::lock_guard<std::mutex> guard(lock);
        pending = planes[0];
        ++posts;
        return Shuttle::kOk;
    }
    int32_t clearFrame() override
    {
        if (state.load() != kFormatSet)
            return Shuttle::kEngineState;
        std::lock_guard<std::mutex> guard(lock);
        pending = nullptr;
        return Shuttle::kOk;
    }
    int32_t unsetFormat() override
    {
        if (refuseUnset || state.load() != kFormatSet)
            return Shuttle::kEngineState;
        state.store(kFormatUnset);
        return Shuttle::kOk;
    }

    // The GUI thread's upload: reads the pending plane's first pixel and
    // forgets it.
    void paint()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!pending)
            return;
        volatile uint8_t sink = 0;
        for (int i = 0; i < 3; ++i)
            sink = sink + pending[i];
        (void)sink;
        pending = nullptr;
    }

    // Whether the pending plane points into [begin, end).
    bool holds(const uint8_t* begin, const uint8_t* end)
    {
        std::lock_guard<std::mutex> guard(lock);
        return pending && pending >= begin && pending < end;
    }

    int32_t references() const { return refs.load(); }

    // The script's switches.
    int32_t getFormatResult = Shuttle::kOk;
    bool refuseFormats = false;
    bool refusePosts = false;
    bool refuseUnset = false;
    int posts = 0;

private:
    static constexpr int32_t kBound = 2048;
    static constexpr int32_t kFormatUnset = 1;
    static constexpr int32_t kFormatSet = 2;

    Violations& violations;
    std::atomic<int32_t> refs{1};
    std::atomic<int32_t> state{0};
    std::mutex lock;
    uint8_t* pending = nullptr; // under lock
};
