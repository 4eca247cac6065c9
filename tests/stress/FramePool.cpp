/*
 * Builds all frames at the start and lends them out through a last-in, first-out free list. A
 * frame leaves by acquire() and returns through giveBack(), called from its own last release.
 */
#include "FramePool.h"

FramePool::FramePool(int count, int width, int height, int rowPadding)
{
    frames.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        frames.push_back(std::make_unique<LedgerFrame>(*this, width, height, rowPadding));
        freeList.push_back(frames.back().get());
    }
}

LedgerFrame* FramePool::acquire(int64_t timestamp, Weft::TimeBase timeBase)
{
    LedgerFrame* frame = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (freeList.empty())
            return nullptr;
        frame = freeList.back();
        freeList.pop_back();
    }
    // Outside the lock: once popped, the frame is out of other threads' reach.
    frame->prepare(timestamp, timeBase);
    return frame;
}

void FramePool::giveBack(LedgerFrame* frame)
{
    std::lock_guard<std::mutex> guard(lock);
    freeList.push_back(frame);
}

int FramePool::freeCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(freeList.size());
}

// Reads the frames' atomics without the lock, so the count is exact only when no thread uses the
// pool.
int FramePool::outstanding()
{
    int count = 0;
    for (const auto& frame : frames)
        if (frame->references() != 0 || frame->isLocked())
            ++count;
    return count;
}
