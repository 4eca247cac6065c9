#pragma once

#include <cstdint>

#include "shuttle/ISyncClock.h"
#include "weft/IConfig.h"
#include "weft/IConfigurator.h"
#include "weft/IFrame.h"

class IRenderListener;

namespace Shuttle {

// The application's handle on video output: configure the picture (width 8,
// height 9, pixel aspect 11), open, start and pause the render task, push
// frames, flush for seeks, set and read the clock (this object is also an
// ISyncClock), follow an external clock. All operations may be called from
// any application thread; see each for what it waits on.
//
// States: Idle (after init, after close), Opened (after open: a pushed frame
// is shown at once, a still, and the clock stands), Rendering (after
// setRendering(true): frames are queued and shown at their time, the clock
// runs). Codes are those of shuttle/ResultCodes.h.
//
// Order that skips no frame (each a decoder that takes time to open or to
// reach a seek's target):
// - start: setListener, width, height (and pixel aspect), open(), setTime(t)
//   to the first frame's time, push the first frame (a still: shown at once,
//   the clock standing), then setRendering(true) once the next frames are
//   decoded, so that the render's first onFramesWanted is answered;
// - seek: setRendering(false), flush(), setTime(target), push the target's
//   frame as a still once decoded, setRendering(true) once the next are.
// Starting before the first frames exist, or seeking while rendering, lets
// the clock run while the decoder works: the first frames then come late and
// together, and those with one behind them are skipped.
class IRender : public Weft::IConfigurator, public ISyncClock {
public:
    // One count serves both bases; redeclared so calls are not ambiguous.
    int32_t addRef() override = 0;
    int32_t release() override = 0;

    // Hands the configured format to the display: Idle -> Opened, then calls
    // the listener's onOpened on this thread (render mutex held). The clock
    // stands until setRendering(true). Results:
    // - 0 and nothing done while a width or height set with setParameter is
    //   0, in any state (so an open render stays Opened);
    // - 13 (kEngineState) and nothing done while the width or the height was
    //   never set: the format then holds the display's texture-size bound,
    //   which is no size to show frames at;
    // - 2 (kBadState) when not Idle, or when the render's init failed;
    // - the display's code (13) when it refuses the format: back to Idle,
    //   onOpened not called; open() may be tried again.
    virtual int open() = 0;
    // Rendering: queues the frame (a reference is taken) and returns 0; never
    // blocks. A null frame is refused with 2.
    // Opened: shows it at once, a still (trace lines "Render " and "Setup
    // PrevFrame <ms>"), and returns 0 even when the frame's planes could not
    // be locked or the display refused them; a null frame withdraws the shown
    // one. Waits, as flush does, for a render task that is ending.
    // Idle: 1 (kNullPointer); the frame is not touched.
    virtual int pushFrame(Weft::IFrame* frame) = 0;
    // Sets the render clock to ms, in any state. Always 0. Within 40 ms of the
    // clock's reading it is a correction (the picture keeps its age); further
    // it is a seek: frames from before ms that come late are not shown.
    virtual int setTime(int64_t ms) = 0;
    // true: Opened -> Rendering, starts the render task, which asks the
    // listener for frames; returns the task loop's code (0; on a failure the
    // render stays Rendering with no task: stop it or close it).
    // false: Rendering -> Opened, stops the task and DRAINS THE QUEUE: every
    // frame pushed and not yet shown is released, the one the task waits for
    // too, and a host that resumes must push those again (from the frame
    // after the one shown, parameter 5). The shown frame stays on screen; the
    // clock stands until the next start.
    // Either way 0 and nothing done when the state does not allow the change
    // (true while Idle or Rendering, false while Idle or Opened): after a
    // true, isRendering() says whether the render renders.
    virtual int setRendering(bool on) = 0;
    // Drops queued frames, the frame the render task holds and the shown
    // frame, and cuts a wait short: once it returns, none of them reaches the
    // display. Any state; the state and the clock do not change. Always 0.
    virtual int flush() = 0;
    // Whether the render is Rendering (the same test as isRunning()).
    virtual bool isRendering() = 0;
    // Stops rendering, flushes, withdraws the format: -> Idle, then calls the
    // listener's onClosed on this thread. Returns the display's code for the
    // withdrawal (0; otherwise the render is Idle all the same and onClosed
    // is not called); 2 (kBadState) when already Idle.
    virtual int close() = 0;
    // The read-only parameter view, with a reference for the caller; 1 for a
    // null out. Parameter 5 (kParamTimestamp) is the time in ms of the frame
    // handed to the display last: the way to know a stream's last frame is on
    // screen (no callback says so).
    virtual int getConfig(Weft::IConfig** out) = 0;
    // Attaches an external clock (a reference is taken); null, or the render
    // itself, detaches. Always 0.
    virtual int setSyncClock(ISyncClock* clock) = 0;
    // Attaches the listener (a reference is taken); 0. Null is refused with 2
    // and the listener held stays.
    // Attach it before open(). The render calls its listener only with the
    // render mutex held, and setListener swaps it under that mutex, so:
    // - from a thread outside any listener call it waits, as flush or
    //   setTime do, until the render task waits (a few ms at most), and when
    //   it returns the listener it replaced is in no call and will not be
    //   called again (its reference is dropped), so what it feeds from may go;
    // - from inside a listener call (the old listener replacing itself, or
    //   any listener call on this thread) it returns at once, without waiting
    //   for any other thread: the call in progress goes on to its end, and the
    //   calls after it go to the new listener.
    virtual int setListener(IRenderListener* listener) = 0;

protected:
    ~IRender() = default;
};

} // namespace Shuttle
