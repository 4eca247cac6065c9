#pragma once

#include <cstdint>

#include "glengine/VideoFormat.h"
#include "plinth/IObject.h"
#include "weft/Types.h"

// Where the render meets the display. The render decides on its own thread
// when a frame is due and hands its planes over here; the display uploads them
// on the GUI thread at its next paint. Pointers only: no pixel is copied.
//
// A frame's bytes stay the caller's, and the caller's own record of the frame
// is the one that decides how long they live (the render's current frame,
// whose planes it keeps locked). What the engine keeps of them is a view it
// borrows for as long as each call below says; it never reads them after
// that, and the caller may free them from then on.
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
    // The frame is read only until this returns, whatever it returns.
    // Never call it on the GUI thread. 13 without a format, also when
    // unsetFormat() ends the wait; 7 when the wait failed or clearFrame()
    // withdrew the frame.
    virtual int32_t drawFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) = 0;
    // Hands over a frame without waiting; replaces one not yet uploaded.
    // The engine may read the frame from now on, at every upload (one at the
    // next paint, another after the end of a GL context), until clearFrame(),
    // unsetFormat() or the next postFrame() or drawFrame() returns; the
    // frame must stay readable until then. 13 without a format.
    virtual int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) = 0;
    // Withdraws the frame: on return the engine no longer reads its memory and
    // never will, pending or shown. The picture already uploaded stays on
    // screen. 13 without a format.
    virtual int32_t clearFrame() = 0;
    // Withdraws the format (FormatSet -> FormatUnset) and with it a frame
    // handed over by postFrame(), as clearFrame() does: clearFrame() is
    // refused from then on. A drawFrame() waiting returns 13. 13 in any other
    // state.
    virtual int32_t unsetFormat() = 0;

protected:
    ~IVideoEngine() = default;
};
