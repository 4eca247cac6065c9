#pragma once

#include "plinth/IObject.h"

namespace Shuttle {
class IRender;
}

// The application's side of a render: told when it opens and closes, and
// asked for frames. Results are ignored. The render holds a reference to the
// listener from setListener until another one replaces it or the render dies;
// the argument is the render itself, without a reference for the callee.
class IRenderListener : public Plinth::IObject {
public:
    // After a successful open(), on the thread that called open(). Do not
    // wait here for a thread that calls setListener: it waits for this call
    // to end.
    virtual int onOpened(Shuttle::IRender* render) = 0;

    // From the render task's thread, with the render mutex held, when fewer
    // than 2 frames are queued. Answer by pushing frames (pushFrame while
    // rendering takes no lock); other render calls are allowed too since the
    // mutex is recursive. WARNING: do not wait here for another thread that
    // calls into the render: it would wait for this thread's mutex, or (in
    // setListener) for this call to end.
    virtual int onFramesWanted(Shuttle::IRender* render) = 0;

    // After a successful close(), on the thread that called close(). Do not
    // wait here for a thread that calls setListener: it waits for this call
    // to end.
    virtual int onClosed(Shuttle::IRender* render) = 0;

protected:
    ~IRenderListener() = default;
};
