#pragma once

#include <cstdint>

#include "glengine/VideoFormat.h"
#include "plinth/IObject.h"
#include "weft/Types.h"

// Where the render meets the display. The render decides on its own thread
// when a frame is due and hands its planes over here; the display uploads them
// on the GUI thread at its next paint. Pointers only: no pixel is copied.
//
// The engine never calls into the render, so callers may hold their own locks
// (the render holds its mutex) while they call it.
class IVideoEngine : public Plinth::IObject {
public:
    // Describes what can be shown: pixel format, the exclusive bound of width
    // and height, aspect 1/1. 10 when no texture size is known (still filled).
    virtual int32_t getFormat(VideoFormat* format) = 0;
    // 0 when the format can be shown, 6 otherwise.
    virtual int32_t checkFormat(const VideoFormat* format) = 0;
    // Adopts a format (in any state); 13 when checkFormat refuses it.
    virtual int32_t setFormat(const VideoFormat* format) = 0;
    // Hands over a frame and waits until the GUI thread has uploaded it.
    // Never call it on the GUI thread. 13 without a format; 7 when the wait
    // failed.
    virtual int32_t drawFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) = 0;
    // Hands over a frame without waiting; replaces one not yet uploaded.
    // 13 without a format.
    virtual int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) = 0;
    // Withdraws the frame: on return the engine no longer reads its memory and
    // never will. 13 without a format.
    virtual int32_t clearFrame() = 0;
    // Withdraws the format (FormatSet -> FormatUnset); 13 in any other state.
    virtual int32_t unsetFormat() = 0;

protected:
    ~IVideoEngine() = default;
};
