#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "EventLog.h"
#include "glengine/IVideoEngine.h"
#include "shuttle/ResultCodes.h"
#include "weft/Types.h"

// An engine that records the calls the render makes, with results a test can
// choose. Owned by the test (it outlives the render); counts references.
class RecordingEngine : public IVideoEngine {
public:
    explicit RecordingEngine(EventLog& target) : log(target) {}
    virtual ~RecordingEngine() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }

    int32_t getFormat(VideoFormat* format) override
    {
        log.add("getFormat");
        *format = VideoFormat{Weft::kPixelFormatRgb24, 2048, 2048, 1, 1};
        return getFormatResult;
    }
    int32_t checkFormat(const VideoFormat*) override
    {
        log.add("checkFormat");
        return Shuttle::kOk;
    }
    int32_t setFormat(const VideoFormat* format) override
    {
        log.add("setFormat " + std::to_string(format->width) + "x" + std::to_string(format->height) + " " +
                std::to_string(format->pixelAspectNum) + "/" + std::to_string(format->pixelAspectDen));
        // As the GL engine: the size getFormat reports is an exclusive bound.
        if (setFormatResult != Shuttle::kOk || format->width >= bound || format->height >= bound)
            return setFormatResult != Shuttle::kOk ? setFormatResult : Shuttle::kEngineState;
        return Shuttle::kOk;
    }
    int32_t drawFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override
    {
        log.add("drawFrame");
        return Shuttle::kOk;
    }
    int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) override
    {
        log.add("postFrame " + log.nameOf(planes[0]) + " stride " + std::to_string(strides[0]));
        ++posts;
        return postFrameResult;
    }
    int32_t clearFrame() override
    {
        log.add("clearFrame");
        return Shuttle::kOk;
    }
    int32_t unsetFormat() override
    {
        log.add("unsetFormat");
        return unsetFormatResult;
    }

    std::atomic<int32_t> refs{1};
    std::atomic<int> posts{0};
    int32_t getFormatResult = Shuttle::kOk;
    int32_t setFormatResult = Shuttle::kOk;
    std::atomic<int32_t> postFrameResult{Shuttle::kOk};
    int32_t unsetFormatResult = Shuttle::kOk;
    // The exclusive size bound of setFormat: 2048 as getFormat reports it,
    // raised as the GL engine's is once its GL set-up has run.
    int32_t bound = 2048;

private:
    EventLog& log;
};
