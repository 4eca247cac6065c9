#pragma once

#include <mutex>

#include "plinth/CObject.h"
#include "shuttle/IRenderListener.h"

namespace PlayerKit {

class CDecoderThread;
class CFramePool;

// The player's listener: answers the render's requests for frames with what
// the decoder thread has ready, and remembers whether the render is open.
//
// onFramesWanted runs on the render thread with the render mutex held, so it
// never waits for the decoder: it pushes at most kFramesPerRequest ready
// frames and returns; when nothing is ready the render waits for a push or
// its own time-out and asks again.
//
// Lifetime: the render holds a reference from setListener until it dies;
// detach() cuts the feed off from the decoder and pool before those go, so
// a late request finds nothing to push.
class CFrameFeed : public IRenderListener, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    // Enough to keep the render two frames ahead, which is when it asks.
    static constexpr int kFramesPerRequest = 2;

    // Neither is owned; both must stay until detach().
    CFrameFeed(CDecoderThread* decoder, CFramePool* pool);

    // The thread that called open()/close().
    int onOpened(Shuttle::IRender* render) override;
    int onClosed(Shuttle::IRender* render) override;
    // The render thread, render mutex held: pushes what is ready, never waits.
    int onFramesWanted(Shuttle::IRender* render) override;

    // Any thread; after it returns no request touches the decoder or pool.
    void detach();

    bool isOpened() const;
    // The decoder has nothing more and no frame is between the decoder and
    // the render (a request in progress holds the mutex). Controlling thread.
    bool sourceExhausted() const;
    int requests() const;

private:
    ~CFrameFeed() override = default;

    // Guards decoder, pool and the flags; held while pushing, which in the
    // render's Rendering state takes no render lock. Never held by a thread
    // that then waits for the render mutex, so no lock order issue.
    mutable std::mutex mutex;
    CDecoderThread* decoder;
    CFramePool* pool;
    bool opened = false;
    int requestCount = 0;
};

} // namespace PlayerKit
