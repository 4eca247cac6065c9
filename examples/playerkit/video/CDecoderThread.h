#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/CFramePool.h"
#include "video/IFrameSource.h"
#include "plinth/CObjectPtr.h"

namespace PlayerKit {

// Which pictures a source may drop before converting them
// (IFrameSource::dropBefore).
struct DropRule {
    int64_t beforeMs = INT64_MIN;
    bool behindClock = false;
};

// The rule for the next read: pictures before a seek's target, or, while
// the clock runs (runningClockMs, INT64_MIN when it stands) and a frame is
// queued ahead (not starving), those the clock has passed by two frame
// durations, whichever reaches further.
DropRule dropRuleFor(int64_t seekDiscardBeforeMs, int64_t runningClockMs, int64_t frameDurationMs, bool starving);

// Runs a source on a thread of its own and keeps a bounded queue of decoded
// frames ready for the render, so that the render's request for frames is
// answered from memory without waiting for the decoder.
//
// The thread fills frames from the pool, drops those before a seek target
// (the source seeks to a key frame before it) and stops when the queue is
// full, the pool is empty, the source ended or failed, until a pop, a seek or
// stop wakes it. A seek drops what is queued and continues at the target.
// Before each read it tells the source which pictures it may drop before
// converting them: those before the seek target, and those the pool's clock
// (the render's) has passed by two frame durations while a frame is queued
// ahead of them (here or in the render).
//
// Threads: start, seek and stop from the controlling (GUI) thread; tryPop and
// the queries from any thread, tryPop also from the render thread with the
// render mutex held: it never waits for the decoder. `mutex` guards the
// queue and the control fields; it is never held while the source decodes,
// and this class never calls into the render.
class CDecoderThread {
public:
    // source must outlive this object. capacity: frames kept ready.
    CDecoderThread(IFrameSource& source, Plinth::CObjectPtr<CFramePool> pool, int capacity);
    ~CDecoderThread();
    CDecoderThread(const CDecoderThread&) = delete;
    CDecoderThread& operator=(const CDecoderThread&) = delete;

    // Starts decoding at fromMs (the source's own start when that is later).
    void start(int64_t fromMs);
    // Stops and joins the thread; what is queued is released. Idempotent.
    void stop();
    // Drops everything ready and continues with the picture shown at ms.
    void seek(int64_t ms);

    // The oldest ready frame, or empty; never waits.
    Plinth::CObjectPtr<CVideoFrame> tryPop();
    // Time in ms of the oldest ready frame, -1 when none.
    int64_t peekTimeMs() const;

    int depth() const;
    // The source ended and every frame of it was taken.
    bool drained() const;
    bool ended() const;
    // The source failed; *message says why.
    bool failed(std::string* message = nullptr) const;
    // Seek requests taken by the thread and carried out (for tests).
    int64_t seeksDone() const;

    // Waits until count frames are ready, the source ended or failed, or
    // timeout passed; true unless the timeout passed.
    bool waitReady(int count, std::chrono::milliseconds timeout) const;

private:
    void run();
    // Decoder thread, `mutex` not held: gives the source the rule for the
    // next read, the seek's target or the playback clock, whichever is later.
    // queuedHere: frames in the ring when the read began.
    void tellSourceWhatToDrop(int64_t seekDiscardBeforeMs, int queuedHere);
    bool readyLocked(int count) const;

    IFrameSource& source;
    const Plinth::CObjectPtr<CFramePool> pool;
    const int capacity;

    mutable std::mutex mutex;
    // The thread waits on it: pop, seek, stop.
    std::condition_variable wake;
    // Waiters of waitReady: a frame queued, end, failure.
    mutable std::condition_variable readyChanged;

    // Ring of ready frames, under mutex; slots reserved up front.
    std::vector<Plinth::CObjectPtr<CVideoFrame>> ring;
    int head = 0;
    int count = 0;

    // Under mutex.
    bool stopping = false;
    bool seekPending = false;
    int64_t seekTarget = 0;
    // Bumped by every seek; a frame decoded across a seek is dropped.
    uint64_t generation = 0;
    // Frames that end at or before this time are dropped (after a seek).
    int64_t discardBeforeMs = INT64_MIN;
    bool sourceEnded = false;
    bool sourceFailed = false;
    std::string failure;
    int64_t seeksCompleted = 0;

    // Set with mutex held, read by the pool's wait: tells a thread blocked
    // for a free frame to look at the control fields.
    std::atomic<bool> interrupt{false};

    // Controlling thread only.
    std::thread worker;
};

} // namespace PlayerKit
