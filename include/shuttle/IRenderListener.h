#pragma once

#include "plinth/IObject.h"

namespace Shuttle {
class IRender;
}

// The application's side of a render: told when it opens and closes, and
// asked for frames. Results are ignored. The render holds a reference to the
// listener from setListener until another one replaces it or the render dies;
// the argument is the render itself, without a reference for the callee.
//
// Every call is made WITH THE RENDER MUTEX HELD (recursive): any render
// operation may be called from it, including setListener, which then returns
// at once. Do not wait in a call for another thread that calls into the
// render: that thread waits for this mutex (a deadlock). Calls never overlap:
// open's onOpened ends before a close on another thread begins, and the
// other way round.
class IRenderListener : public Plinth::IObject {
public:
    // After a successful open(), on the thread that called open().
    virtual int onOpened(Shuttle::IRender* render) = 0;

    // From the render task's thread, when fewer than 2 frames are queued.
    // Answer by pushing frames (pushFrame while rendering takes no lock).
    // Block briefly if at all: the render's timing waits too.
    // Answered with nothing (the decoder is behind, or the stream has ended),
    // the render waits up to one frame duration (the learnt spacing; 50 ms
    // before it has learnt one) for a push from any thread, then logs
    // "Render Waiting Frame Too Long." (log and trace line) and asks again,
    // its clock running all the while. At the end of a stream, keep answering
    // with nothing until the frame shown (IRender::getConfig, parameter 5) is
    // the last one pushed, or the clock is past its end; then pause or close.
    virtual int onFramesWanted(Shuttle::IRender* render) = 0;

    // After a successful close(), on the thread that called close().
    virtual int onClosed(Shuttle::IRender* render) = 0;

protected:
    ~IRenderListener() = default;
};
