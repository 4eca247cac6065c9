#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "video/CVideoFrame.h"
#include "video/PlaybackCounters.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ISyncClock.h"

namespace PlayerKit {

// A fixed set of equally sized frames, allocated up front and recycled when
// the render lets go of them, and the counters of what became of them: the
// render's fates (delivered, skipped, dropped) from the frames' own lock and
// release bookkeeping, and the screen's (shown, overwritten) from the paints
// of the widget, which report to the pool (paintBegins, paintEnded).
//
// Lifetime: every frame out of the pool holds a reference to the pool, so the
// pool outlives the last frame, whoever drops its reference last (usually the
// render thread). Its destructor deletes the frames.
//
// Threads: any. `mutex` guards the free list; counters are atomics.
class CFramePool : public Plinth::CObject {
public:
    // What one paint took on: whether it showed a frame for the first time,
    // and that frame's time.
    struct PaintTicket {
        bool showsFrame = false;
        int64_t frameTimeMs = 0;
        // When the render delivered the frame (steady clock, ns).
        int64_t deliveredNs = 0;
    };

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
    // The sound clock the picture is measured against (A/V offset); null
    // stops measuring. A reference is held.
    void setAudioClock(Shuttle::ISyncClock* clock);

    // Starts a new epoch: frames handed before it and released unlocked count
    // as dropped, not skipped. Call it before a flush, pause or close.
    void newEpoch() { epochCounter.fetch_add(1); }
    int32_t epoch() const { return epochCounter.load(); }

    // GUI thread, at the start of each paint of the widget, before the engine
    // uploads. The frame delivered last and still locked is what the engine
    // holds (or has uploaded already): when no paint has begun since it was
    // delivered, this paint uploads it, and it is counted shown. A render
    // that replaces it during the paint waits in the engine's clearFrame()
    // until the upload is over, so the frame counted is the frame uploaded,
    // but for a paint that begins in the few microseconds between the
    // render's lock of a frame and its hand-over to the engine, or between
    // the engine's clearFrame() and the unlock: that paint counts the frame
    // one paint early, or counts the one just cleared.
    PaintTicket paintBegins();
    // GUI thread, when the same paint has drawn and its picture was swapped
    // onto the screen: the lateness of the frame it showed against the
    // clock, its offset from the sound, and the display latency (delivery to
    // screen).
    void paintEnded(const PaintTicket& ticket);
    // The time from the render's hand-over of a frame to the end of the swap
    // that showed it: the median of the last kLatencyWindow shown frames, so
    // that a swap held up now and then (a busy machine) does not move it; 0
    // until kLatencySettled frames were shown. Any thread.
    int64_t displayLatencyUs() const { return medianDisplayLatencyUs.load(); }
    static constexpr int kLatencyWindow = 31;
    static constexpr int kLatencySettled = 5;
    // Any thread: a frame was delivered and no paint has begun since.
    bool deliveredFrameAwaitsPaint();

    // The clock set by setClock, in ms, while it runs; INT64_MIN when none
    // is set or it stands (paused, not started). Any thread.
    int64_t runningClockMs() const;
    // The decoder dropped n pictures behind the clock. Any thread.
    void onLateDropped(int64_t n) { lateDropped.fetch_add(n); }

    PlaybackCounters counters() const;
    // counters().outstanding() without the rest (counters() also walks the
    // offset histogram): frames handed to the render and still queued
    // there. Any thread; read in the same order, never below the truth.
    int64_t outstanding() const;
    // Time in ms of the frame last locked and still locked (the picture on
    // screen), -1 when none.
    int64_t shownFrameTimeMs() const { return lastLockedTimeMs.load(); }
    int64_t shownFrameSequence() const { return lastLockedSequence.load(); }

private:
    friend class CVideoFrame;

    CFramePool(int count, int frameWidth, int frameHeight);
    ~CFramePool() override;

    // setClock and setAudioClock: slot takes newClock under clockMutex; the
    // old clock is released after it.
    void replaceClock(Plinth::CObjectPtr<Shuttle::ISyncClock>& slot, Shuttle::ISyncClock* newClock);

    // CVideoFrame, on the render's threads.
    void onFirstLock(CVideoFrame& frame);
    // The lock that made the frame unreadable for the engine ended.
    void onLastUnlock(CVideoFrame& frame);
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

    // Under clockMutex, which guards the two references only: a paint copies
    // them under it and reads the clocks outside it.
    mutable std::mutex clockMutex;
    Plinth::CObjectPtr<Shuttle::ISyncClock> clock;
    Plinth::CObjectPtr<Shuttle::ISyncClock> audioClock;

    // The frame delivered last while it stays locked, and whether a paint
    // has begun since: under screenMutex (render thread at lock and unlock,
    // GUI thread at paintBegins). Never dereferenced.
    std::mutex screenMutex;
    const CVideoFrame* deliveredLast = nullptr;
    int64_t deliveredLastTimeMs = 0;
    int64_t deliveredLastNs = 0;
    bool deliveredLastPainted = false;

    std::atomic<int32_t> epochCounter{0};
    std::atomic<int64_t> handed{0};
    std::atomic<int64_t> lateDropped{0};
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> skipped{0};
    std::atomic<int64_t> dropped{0};
    std::atomic<int64_t> shown{0};
    std::atomic<int64_t> overwritten{0};
    // Written on the GUI thread only (paintEnded).
    std::atomic<int64_t> latenessSamples{0};
    std::atomic<int64_t> latenessSumMs{0};
    std::atomic<int64_t> worstLatenessMs{0};
    // Written on the GUI thread only (paintEnded). The absolute offsets in
    // whole ms, the last bin for a second and more: the p95 without keeping
    // every sample.
    static constexpr int kOffsetBins = 1001;
    std::atomic<int64_t> avSamples{0};
    std::atomic<int64_t> avSumMs{0};
    std::atomic<int64_t> avWorstAbsMs{0};
    std::array<std::atomic<int64_t>, kOffsetBins> avAbsHistogram{};
    // GUI thread only (paintEnded): the last display latencies, a ring.
    std::array<int64_t, kLatencyWindow> latencies{};
    int latencyCount = 0;
    int latencyNext = 0;
    // Written on the GUI thread only (paintEnded).
    std::atomic<int64_t> medianDisplayLatencyUs{0};
    std::atomic<int64_t> lastLockedTimeMs{-1};
    std::atomic<int64_t> lastLockedSequence{-1};
    std::atomic<CVideoFrame*> lastLocked{nullptr};
};

} // namespace PlayerKit
