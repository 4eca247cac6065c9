#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "LedgerFrame.h"

// A fixed set of frames, allocated up front and recycled at their last
// release. A bounded pool also bounds how far the pushers can run ahead of
// the render. Any thread; the free list is under `lock`.
class FramePool {
public:
    FramePool(int count, int width, int height, int rowPadding);

    // A free frame carrying one reference for the caller, or null when every
    // frame is out.
    LedgerFrame* acquire(int64_t timestamp, Weft::TimeBase timeBase);
    // From a frame's last release.
    void giveBack(LedgerFrame* frame);

    int freeCount();
    int capacity() const { return static_cast<int>(frames.size()); }
    // Frames out of the pool that are still referenced or still locked.
    int outstanding();

private:
    std::vector<std::unique_ptr<LedgerFrame>> frames;
    std::mutex lock;
    std::vector<LedgerFrame*> freeList;
};
