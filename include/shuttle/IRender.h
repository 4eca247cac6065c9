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
class IRender : public Weft::IConfigurator, public ISyncClock {
public:
    // One count serves both bases; redeclared so calls are not ambiguous.
    int32_t addRef() override = 0;
    int32_t release() override = 0;

    // Hands the configured format to the display: Idle -> Opened. 0 without
    // doing anything while width or height is 0; 2 when not Idle; the
    // display's code (13) when it refuses the format.
    virtual int open() = 0;
    // Rendering: queues the frame (a reference is taken), never blocks.
    // Opened: shows it at once. Idle: 1. A null frame while Rendering is 2.
    virtual int pushFrame(Weft::IFrame* frame) = 0;
    // Sets the render clock to ms. Always 0.
    virtual int setTime(int64_t ms) = 0;
    // true: Opened -> Rendering, starts the render task; false: Rendering ->
    // Opened, drops queued frames and stops the task (the clock holds).
    // 0 when the state does not allow the change.
    virtual int setRendering(bool on) = 0;
    // Drops queued frames, the frame the render task holds and the shown
    // frame, and cuts a wait short: once it returns, none of them reaches the
    // display. Always 0.
    virtual int flush() = 0;
    virtual bool isRendering() = 0;
    // Stops rendering, flushes, withdraws the format: -> Idle. 2 when Idle.
    virtual int close() = 0;
    // The read-only parameter view, with a reference for the caller.
    virtual int getConfig(Weft::IConfig** out) = 0;
    // Attaches an external clock (a reference is taken); null detaches.
    virtual int setSyncClock(ISyncClock* clock) = 0;
    // Attaches the listener (a reference is taken); null is refused with 2.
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
