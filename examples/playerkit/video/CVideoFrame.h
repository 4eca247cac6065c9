#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "plinth/CObject.h"
#include "weft/IFrame.h"

namespace PlayerKit {

class CFramePool;

// A decoded RGB24 picture that owns its pixels. Frames come from a
// CFramePool and go back to it when their last reference is released, so
// steady playback allocates nothing; the pixel buffer is allocated once, with
// the pool.
//
// Threads: the decoder thread fills a frame while it is its only holder
// (between CFramePool::acquire and handing it on). From then on the pixels
// are read-only: the render calls getParameter, lockPlanes and unlockPlanes
// on its threads, one call at a time (IFrame's contract).
//
// lockPlanes is honest about the memory: while a lock is held the pool never
// hands the frame out again, even if a holder wrongly drops its last
// reference before unlocking (the frame is then retired, not reused).
class CVideoFrame : public Weft::IFrame, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    // Ids 5 (i64 timestamp), 4 (TimeBase), 8, 9 (width, height), 1 (pixel
    // format). 1 for a null value, 6 for any other id.
    int getParameter(int id, Weft::ParamValue* value) override;
    // A frame's parameters are fixed by its decoder: always 6.
    int setParameter(int id, const Weft::ParamValue* value) override;
    // Entry 0: the pixels and the row stride; the other entries null and 0.
    // 1 for null arrays, 6 for a mode other than kLockRead.
    int lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override;
    // Ends one successful lockPlanes; an unlock without a lock does nothing.
    void unlockPlanes() override;

    int width() const { return frameWidth; }
    int height() const { return frameHeight; }
    int stride() const { return rowStride; }

    // Decoder thread, while the only holder.
    uint8_t* pixels() { return buffer.data(); }
    const uint8_t* pixels() const { return buffer.data(); }
    void setTimestamp(int64_t value, Weft::TimeBase base);
    void setSequence(int64_t number) { sequence = number; }

    int64_t timestamp() const { return pts; }
    Weft::TimeBase timeBase() const { return base; }
    int64_t timeMs() const;
    int64_t sequenceNumber() const { return sequence; }
    bool isLocked() const { return lockCount.load() > 0; }

    // The feed calls it just before pushFrame; the pool's counters then know
    // the frame's fate. epoch is the pool's epoch at that moment.
    void markHanded(int32_t epoch);
    // Undoes markHanded when the render refused the frame.
    void unmarkHanded();

private:
    friend class CFramePool;

    CVideoFrame(CFramePool* owner, int width, int height);
    ~CVideoFrame() override = default;

    // The last release: back to the pool instead of delete.
    void destroy() override;
    // Pool, before the frame is handed out again.
    void resetForReuse();

    // Fixed at construction.
    CFramePool* const pool;
    const int frameWidth;
    const int frameHeight;
    const int rowStride;
    std::vector<uint8_t> buffer;

    // The pool's: true until first handed out, while the frame still has the
    // count it was created with. Touched only by whoever took the frame off
    // the free list.
    bool fresh = true;

    // Written by the decoder thread while it is the only holder; read-only
    // afterwards (the handing-on publishes them).
    int64_t pts = 0;
    Weft::TimeBase base{0, 1};
    int64_t sequence = 0;

    // Render threads (lock/unlock) and the thread of the last release.
    std::atomic<int32_t> lockCount{0};
    std::atomic<bool> everLocked{false};
    // Pool epoch when handed to the render, -1 while not handed.
    std::atomic<int32_t> handedEpoch{-1};
};

} // namespace PlayerKit
