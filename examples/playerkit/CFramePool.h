#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "CVideoFrame.h"
#include "PlaybackCounters.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ISyncClock.h"

namespace PlayerKit {

// A fixed set of equally sized frames, allocated up front and recycled when
// the render lets go of them, and the counters of what became of them.
//
// Lifetime: every frame out of the pool holds a reference to the pool, so the
// pool outlives the last frame, whoever drops its reference last (usually the
// render thread). Its destructor deletes the frames.
//
// Threads: any. `mutex` guards the free list; counters are atomics.
class CFramePool : public Plinth::CObject {
public:
    // count frames of width x height RGB24 pixels, all allocated here.
    static Plinth::CObjectPtr<CFramePool> create(int count, int width, int height);

    // A free frame, or empty when none is free.
    Plinth::CObjectPtr<CVideoFrame> tryAcquire();
    // Waits until a frame is free; returns empty once interrupt is true and
    // wakeWaiters() was called after setting it.
    Plinth::CObjectPtr<CVideoFrame> acquire(const std::atomic<bool>& interrupt);
    void wakeWaiters();

    int capacity() const { return frameCount; }
    int freeCount() const;
    // Frames released while still locked: never reused.
    int retiredCount() const;
    int frameWidth() const { return width; }
    int frameHeight() const { return height; }

    // The clock lateness is measured against (the render's own); null stops
    // measuring. A reference is held; clear it before the render goes.
    void setClock(Shuttle::ISyncClock* clock);

    // Starts a new epoch: frames handed before it and released unlocked count
    // as dropped, not skipped. Call it before a flush, pause or close.
    void newEpoch() { epochCounter.fetch_add(1); }
    int32_t epoch() const { return epochCounter.load(); }

    PlaybackCounters counters() const;
    // Time in ms of the frame last locked and still locked (the picture on
    // screen), -1 when none.
    int64_t shownFrameTimeMs() const { return lastLockedTimeMs.load(); }
    int64_t shownFrameSequence() const { return lastLockedSequence.load(); }

private:
    friend class CVideoFrame;

    CFramePool(int count, int frameWidth, int frameHeight);
    ~CFramePool() override;

    // CVideoFrame, on the render's threads.
    void onFirstLock(CVideoFrame& frame);
    void onHanded() { handed.fetch_add(1); }
    void onUnhanded() { handed.fetch_sub(1); }
    // The frame's last release, on whichever thread that was.
    void recycle(CVideoFrame* frame);

    const int frameCount;
    const int width;
    const int height;

    mutable std::mutex mutex;
    std::condition_variable frameFreed;
    // Under mutex. Reserved to frameCount, so recycling never allocates.
    std::vector<CVideoFrame*> freeFrames;
    // Under mutex. Frames released while locked; deleted with the pool.
    std::vector<CVideoFrame*> retired;
    // Every frame ever made, owned here; fixed after construction.
    std::vector<CVideoFrame*> allFrames;

    // Under clockMutex, which is held while the clock is read (the render's
    // getTime takes no lock of the render).
    std::mutex clockMutex;
    Plinth::CObjectPtr<Shuttle::ISyncClock> clock;

    std::atomic<int32_t> epochCounter{0};
    std::atomic<int64_t> handed{0};
    std::atomic<int64_t> shown{0};
    std::atomic<int64_t> skipped{0};
    std::atomic<int64_t> dropped{0};
    // Written on the render thread only (onFirstLock).
    std::atomic<int64_t> latenessSamples{0};
    std::atomic<int64_t> latenessSumMs{0};
    std::atomic<int64_t> worstLatenessMs{0};
    std::atomic<int64_t> lastLockedTimeMs{-1};
    std::atomic<int64_t> lastLockedSequence{-1};
    std::atomic<CVideoFrame*> lastLocked{nullptr};
};

} // namespace PlayerKit
