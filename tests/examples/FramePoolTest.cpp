/*
 * Drives a small pool of reusable video frames, and the frames themselves, through the calls a
 * render would make: ask for parameters, lock the planes, unlock, let go. Each test builds its own
 * pool and reads the outcome back from it, as free and retired counts or as playback counters.
 * Dropping the last reference to a frame is what sends it back, so resetting the pointer is the
 * step on which recycling, retiring and skipped or dropped counts turn. The lateness test also
 * attaches a fake clock whose time and state it sets by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CFramePool.h"
#include "FakeRender.h"

using PlayerKit::CFramePool;
using PlayerKit::CVideoFrame;

namespace {

// The value starts zeroed, so a refused id still returns something defined; the status goes out
// through result, to be checked in the statement after.
Weft::ParamValue query(CVideoFrame& frame, int id, int* result)
{
    Weft::ParamValue value{};
    *result = frame.getParameter(id, &value);
    return value;
}

} // namespace

TEST(VideoFrame, AnswersTheRendersQuestions)
{
    auto pool = CFramePool::create(1, 6, 4);
    auto frame = pool->tryAcquire();
    ASSERT_TRUE(frame);
    frame->setTimestamp(45, Weft::TimeBase{1, 90});
    EXPECT_EQ(frame->timeMs(), 500) << "45 in 1/90 is 500 ms, rounded as the render rounds";

    int result = -1;
    EXPECT_EQ(query(*frame.get(), Weft::kParamTimestamp, &result).i64, 45);
    EXPECT_EQ(result, Shuttle::kOk);
    const Weft::ParamValue base = query(*frame.get(), Weft::kParamTimeBase, &result);
    EXPECT_EQ(result, Shuttle::kOk);
    EXPECT_EQ(base.timeBase.num, 1);
    EXPECT_EQ(base.timeBase.den, 90);
    EXPECT_EQ(query(*frame.get(), Weft::kParamWidth, &result).i32, 6);
    EXPECT_EQ(query(*frame.get(), Weft::kParamHeight, &result).i32, 4);
    EXPECT_EQ(query(*frame.get(), Weft::kParamPixelFormat, &result).i32, Weft::kPixelFormatRgb24);
    query(*frame.get(), 77, &result);
    EXPECT_EQ(result, Shuttle::kUnsupported);
    EXPECT_EQ(frame->getParameter(Weft::kParamTimestamp, nullptr), Shuttle::kNullPointer);
    Weft::ParamValue value{};
    // Even a parameter that can be read is refused here; the timestamp is changed through
    // setTimestamp.
    EXPECT_EQ(frame->setParameter(Weft::kParamTimestamp, &value), Shuttle::kUnsupported);
}

TEST(VideoFrame, LockPlanesHandsOutItsOwnMemory)
{
    auto pool = CFramePool::create(1, 5, 3); // odd width: rows of 15 bytes
    auto frame = pool->tryAcquire();
    void* planes[Weft::kMaxPlanes];
    int strides[Weft::kMaxPlanes];
    // Filled with a non-null address and -1 first, so the nulls and zeros expected below prove
    // that lockPlanes wrote the unused entries too.
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = &planes;
        strides[i] = -1;
    }
    ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
    EXPECT_EQ(planes[0], frame->pixels());
    // 5 pixels of 3 bytes make 15, with no padding to a rounder row size.
    EXPECT_EQ(strides[0], 15);
    for (int i = 1; i < Weft::kMaxPlanes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(planes[i], nullptr);
        EXPECT_EQ(strides[i], 0);
    }
    EXPECT_TRUE(frame->isLocked());
    frame->unlockPlanes();
    EXPECT_FALSE(frame->isLocked());
    frame->unlockPlanes(); // one too many: ignored
    EXPECT_FALSE(frame->isLocked());

    EXPECT_EQ(frame->lockPlanes(Weft::kLockRead, nullptr, strides), Shuttle::kNullPointer);
    EXPECT_EQ(frame->lockPlanes(Weft::kLockRead, planes, nullptr), Shuttle::kNullPointer);
    EXPECT_EQ(frame->lockPlanes(2, planes, strides), Shuttle::kUnsupported);
    EXPECT_FALSE(frame->isLocked());
    // The frame is still held here, so a shown frame is counted without waiting for its release.
    EXPECT_EQ(pool->counters().shown, 1) << "one frame shown once; failed locks count nothing";
}

TEST(FramePool, RecyclesReleasedFramesInsteadOfAllocating)
{
    auto pool = CFramePool::create(2, 4, 4);
    auto a = pool->tryAcquire();
    auto b = pool->tryAcquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(pool->tryAcquire()) << "a pool of two has no third frame";
    // Kept only to compare addresses after the release. Since b stays held, the frame given back
    // by a is the sole one the next tryAcquire can return.
    CVideoFrame* first = a.get();
    const uint8_t* pixels = first->pixels();
    a.reset();
    EXPECT_EQ(pool->freeCount(), 1);
    auto again = pool->tryAcquire();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->pixels(), pixels) << "the same buffer, not a new one";
    // Raising the count to 2 and seeing 1 left after release shows that it stood at 1, and leaves
    // the pointer's own reference intact.
    again->addRef();
    EXPECT_EQ(again->release(), 1) << "a recycled frame starts again with one reference";
}

TEST(FramePool, NeverReusesAFrameReleasedWhileLocked)
{
    auto pool = CFramePool::create(2, 4, 4);
    auto frame = pool->tryAcquire();
    CVideoFrame* locked = frame.get();
    void* planes[Weft::kMaxPlanes];
    int strides[Weft::kMaxPlanes];
    ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
    frame.reset(); // a holder that forgot to unlock
    EXPECT_EQ(pool->retiredCount(), 1);
    EXPECT_EQ(pool->freeCount(), 1);
    auto next = pool->tryAcquire();
    EXPECT_NE(next.get(), locked);
    // With one frame retired and the other taken, the pool reports itself empty rather than hand
    // out the locked one.
    EXPECT_FALSE(pool->tryAcquire());
}

TEST(FramePool, LivesUntilItsLastFrameIsReleased)
{
    auto pool = CFramePool::create(2, 8, 8);
    auto frame = pool->tryAcquire();
    pool.reset(); // the host lets go first, the render still holds a frame
    frame->pixels()[0] = 1;
    frame.reset(); // the pool goes with it (AddressSanitizer checks)
}

TEST(FramePool, AcquireWaitsForAFreeFrameOrAnInterrupt)
{
    auto pool = CFramePool::create(1, 4, 4);
    auto held = pool->tryAcquire();
    std::atomic<bool> interrupt{false};

    Plinth::CObjectPtr<CVideoFrame> got;
    // got is written by the thread and read only after join, so it needs no lock. The result is
    // the same whether the release below comes before or during the wait.
    std::thread waiter([&] { got = pool->acquire(interrupt); });
    held.reset(); // wakes the waiter with this very frame
    waiter.join();
    EXPECT_TRUE(got);

    // got still holds the pool's single frame, so this acquire can end only through the interrupt.
    std::thread interrupted([&] { EXPECT_FALSE(pool->acquire(interrupt)); });
    // The flag is set before the wake: a waiter woken first could find it still clear and go back
    // to waiting.
    interrupt.store(true);
    pool->wakeWaiters();
    interrupted.join();
}

TEST(FramePool, CountsWhatBecameOfHandedFrames)
{
    // A frame the render locked was shown; one it released unlocked was
    // skipped, or dropped when an epoch (flush, pause, close) passed first;
    // one never handed over is nobody's business.
    struct Case {
        const char* name;
        bool handed;
        bool locked;
        bool epochPassed;
        int64_t shown, skipped, dropped, outstanding;
    };
    // A lock outweighs a later epoch, so the second case stays shown; the epoch only decides
    // between skipped and dropped for a frame that was never locked.
    const Case cases[] = {
        {"shown", true, true, false, 1, 0, 0, 0},
        {"shown, then flushed", true, true, true, 1, 0, 0, 0},
        {"skipped", true, false, false, 0, 1, 0, 0},
        {"flushed from the queue", true, false, true, 0, 0, 1, 0},
        {"never handed", false, false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = CFramePool::create(1, 2, 2);
        auto frame = pool->tryAcquire();
        if (c.handed)
            frame->markHanded(pool->epoch());
        EXPECT_EQ(pool->counters().outstanding(), c.handed ? 1 : 0);
        if (c.locked) {
            void* planes[Weft::kMaxPlanes];
            int strides[Weft::kMaxPlanes];
            ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
            // Unlocked before the release, as a frame let go while locked would be retired
            // instead.
            frame->unlockPlanes();
        }
        if (c.epochPassed)
            pool->newEpoch();
        frame.reset();
        const PlayerKit::PlaybackCounters counters = pool->counters();
        EXPECT_EQ(counters.shown, c.shown);
        EXPECT_EQ(counters.skipped, c.skipped);
        EXPECT_EQ(counters.dropped, c.dropped);
        EXPECT_EQ(counters.outstanding(), c.outstanding);
    }
}

TEST(FramePool, MeasuresLatenessAgainstTheRunningClock)
{
    auto pool = CFramePool::create(3, 2, 2);
    auto clock = FakeRender::create();
    pool->setClock(clock.get());
    void* planes[Weft::kMaxPlanes];
    int strides[Weft::kMaxPlanes];

    // The clock is set before the lock, the moment at which lateness is taken. In base 1/1000 the
    // timestamp is already in milliseconds.
    auto lockAt = [&](int64_t clockMs, int64_t frameMs) {
        clock->clockMs = clockMs;
        auto frame = pool->tryAcquire();
        frame->setTimestamp(frameMs, Weft::TimeBase{1, 1000});
        ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
        frame->unlockPlanes();
    };
    lockAt(1000, 950); // while the clock stands (a still): not measured
    clock->state = FakeRender::kRendering;
    lockAt(1000, 990); // 10 late
    lockAt(2000, 2003); // 3 early
    const PlayerKit::PlaybackCounters counters = pool->counters();
    EXPECT_EQ(counters.shown, 3);
    EXPECT_EQ(counters.latenessSamples, 2);
    // Early frames count as negative: (10 - 3) / 2 = 3.5. Had the still's 50 ms been measured, the
    // mean would be 19 and the worst 50.
    EXPECT_DOUBLE_EQ(counters.meanLatenessMs(), 3.5);
    EXPECT_EQ(counters.worstLatenessMs, 10);

    pool->setClock(nullptr);
    EXPECT_EQ(clock->refCount(), 1) << "the pool gave its clock reference back";
}
