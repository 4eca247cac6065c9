#pragma once

#include <atomic>
#include <cstdint>

#include "glengine/IVideoEngine.h"
#include "weft/IFrame.h"

// The host side that the render benchmarks share: a frame of one pixel with
// a timestamp, and an engine that accepts everything and shows nothing. Both
// are owned by the benchmark and count references. They use only the
// render's interfaces, so a benchmark built on them also builds against
// older versions of the library for a comparison in one run.

// Timestamp `index` in time base `base`; its one plane is one RGB pixel.
class BenchFrame : public Weft::IFrame {
public:
    virtual ~BenchFrame() = default;
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int getParameter(int id, Weft::ParamValue* value) override
    {
        if (id == Weft::kParamTimestamp) {
            value->i64 = index;
            return 0;
        }
        if (id == Weft::kParamTimeBase) {
            value->timeBase = base;
            return 0;
        }
        return 6;
    }
    int setParameter(int, const Weft::ParamValue*) override { return 6; }
    int lockPlanes(int, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        planes[0] = pixels;
        strides[0] = 3;
        return 0;
    }
    void unlockPlanes() override {}

    std::atomic<int32_t> refs{1};
    int64_t index = 0;
    Weft::TimeBase base{1, 60};
    unsigned char pixels[3] = {};
};

// Every operation succeeds; a benchmark overrides postFrame to record.
class NullEngine : public IVideoEngine {
public:
    virtual ~NullEngine() = default;
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t getFormat(VideoFormat* f) override
    {
        *f = VideoFormat{Weft::kPixelFormatRgb24, 4096, 4096, 1, 1};
        return 0;
    }
    int32_t checkFormat(const VideoFormat*) override { return 0; }
    int32_t setFormat(const VideoFormat*) override { return 0; }
    int32_t drawFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override { return 0; }
    int32_t postFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override { return 0; }
    int32_t clearFrame() override { return 0; }
    int32_t unsetFormat() override { return 0; }

    std::atomic<int32_t> refs{1};
};
