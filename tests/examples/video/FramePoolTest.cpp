#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <thread>

#include "video/CFramePool.h"
#include "support/FakeRender.h"

using PlayerKit::CFramePool;
using PlayerKit::CVideoFrame;

namespace {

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
    EXPECT_EQ(frame->setParameter(Weft::kParamTimestamp, &value), Shuttle::kUnsupported);
}

TEST(VideoFrame, LockPlanesHandsOutItsOwnMemory)
{
    // Odd width: rows of 15 bytes, padded to 16 pixels (48 bytes) so that the
    // RGB converter's whole blocks stay inside their row.
    auto pool = CFramePool::create(1, 5, 3);
    auto frame = pool->tryAcquire();
    void* planes[Weft::kMaxPlanes];
    int strides[Weft::kMaxPlanes];
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = &planes;
        strides[i] = -1;
    }
    ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
    EXPECT_EQ(planes[0], frame->pixels());
    EXPECT_EQ(strides[0], 48);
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
    EXPECT_EQ(pool->counters().delivered, 1) << "one frame delivered once; failed locks count nothing";
}

TEST(FramePool, RecyclesReleasedFramesInsteadOfAllocating)
{
    auto pool = CFramePool::create(2, 4, 4);
    auto a = pool->tryAcquire();
    auto b = pool->tryAcquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(pool->tryAcquire()) << "a pool of two has no third frame";
    CVideoFrame* first = a.get();
    const uint8_t* pixels = first->pixels();
    a.reset();
    EXPECT_EQ(pool->freeCount(), 1);
    auto again = pool->tryAcquire();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->pixels(), pixels) << "the same buffer, not a new one";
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
    std::thread waiter([&] { got = pool->acquire(interrupt); });
    held.reset(); // wakes the waiter with this very frame
    waiter.join();
    EXPECT_TRUE(got);

    std::thread interrupted([&] { EXPECT_FALSE(pool->acquire(interrupt)); });
    interrupt.store(true);
    pool->wakeWaiters();
    interrupted.join();
}

TEST(FramePool, CountsWhatTheRenderDidWithHandedFrames)
{
    // A frame the render locked was delivered; one it released unlocked was
    // skipped, or dropped when an epoch (flush, pause, close) passed first;
    // one never handed over is nobody's business.
    struct Case {
        const char* name;
        bool handed;
        bool locked;
        bool epochPassed;
        int64_t delivered, skipped, dropped, outstanding;
    };
    const Case cases[] = {
        {"delivered", true, true, false, 1, 0, 0, 0},
        {"delivered, then flushed", true, true, true, 1, 0, 0, 0},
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
            frame->unlockPlanes();
        }
        if (c.epochPassed)
            pool->newEpoch();
        frame.reset();
        const PlayerKit::PlaybackCounters counters = pool->counters();
        EXPECT_EQ(counters.delivered, c.delivered);
        EXPECT_EQ(counters.skipped, c.skipped);
        EXPECT_EQ(counters.dropped, c.dropped);
        EXPECT_EQ(counters.outstanding(), c.outstanding);
    }
}

namespace {

// Plays a script against a pool the way the render and the widget do:
//   d  the render delivers the next frame (clears and unlocks the one it
//      showed, releases it, locks the new one), frame k at 40 k ms
//   D  the same, the new frame locked before the old one is unlocked
//   (  a paint begins (before the engine's upload)
//   )  that paint has drawn
//   p  a whole paint, "()"
//   f  a flush: the shown frame is cleared, unlocked and released
class ScreenScript {
public:
    explicit ScreenScript(Plinth::CObjectPtr<CFramePool> framePool) : pool(std::move(framePool)) {}

    void run(const std::string& script)
    {
        for (char step : script) {
            switch (step) {
            case 'd':
            case 'D': {
                if (step == 'd')
                    dropShown();
                Plinth::CObjectPtr<CVideoFrame> frame = pool->tryAcquire();
                ASSERT_TRUE(frame) << "the pool ran dry";
                frame->setTimestamp(40 * next++, Weft::TimeBase{1, 1000});
                frame->markHanded(pool->epoch());
                void* planes[Weft::kMaxPlanes];
                int strides[Weft::kMaxPlanes];
                ASSERT_EQ(frame->lockPlanes(Weft::kLockRead, planes, strides), Shuttle::kOk);
                dropShown();
                shown = std::move(frame);
                break;
            }
            case '(':
                ticket = pool->paintBegins();
                break;
            case ')':
                pool->paintEnded(ticket);
                break;
            case 'p':
                pool->paintEnded(pool->paintBegins());
                break;
            case 'f':
                pool->newEpoch();
                dropShown();
                break;
            default:
                break;
            }
        }
    }
    void dropShown()
    {
        if (!shown)
            return;
        shown->unlockPlanes();
        shown.reset();
    }

private:
    Plinth::CObjectPtr<CFramePool> pool;
    Plinth::CObjectPtr<CVideoFrame> shown;
    CFramePool::PaintTicket ticket;
    int64_t next = 0;
};

} // namespace

TEST(FramePool, CountsAFrameShownAtThePaintThatUploadsIt)
{
    // Only a paint puts a frame on the screen: a delivered frame that no
    // paint began to upload before it was replaced or cleared was
    // overwritten, however far the render got.
    struct Case {
        const char* script;
        int64_t shown, overwritten;
        bool awaitsPaint;
        const char* why;
    };
    const Case cases[] = {
        {"dpdpdp", 3, 0, false, "each frame painted"},
        {"dddp", 1, 2, false, "the GUI thread painted only the third"},
        {"dppp", 1, 0, false, "repaints of the same picture show nothing new"},
        {"d(d)p", 2, 0, false, "replaced during its paint, after the upload: it was shown"},
        {"d(d)", 1, 0, true, "delivered during a paint, after the upload: shown at the next paint"},
        {"dpDp", 2, 0, false, "the next locked before the painted one is unlocked: nothing overwritten"},
        {"dDp", 1, 1, false, "the next locked before the unpainted one is unlocked: overwritten once"},
        {"dfp", 0, 1, false, "flushed before any paint; the paint after shows nothing"},
        {"pd", 0, 0, true, "a paint with nothing delivered; the frame waits for the next"},
        {"dpd", 1, 0, true, "the second frame is not shown yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + ": " + c.why);
        auto pool = CFramePool::create(4, 2, 2);
        ScreenScript script(pool);
        script.run(c.script);
        PlayerKit::PlaybackCounters counters = pool->counters();
        EXPECT_EQ(counters.shown, c.shown);
        EXPECT_EQ(counters.overwritten, c.overwritten);
        EXPECT_EQ(pool->deliveredFrameAwaitsPaint(), c.awaitsPaint);
        script.dropShown(); // a close clears what is left
        counters = pool->counters();
        EXPECT_EQ(counters.shown + counters.overwritten, counters.delivered) << "every delivered frame has one fate";
        EXPECT_EQ(counters.skipped + counters.dropped, 0);
    }
}

TEST(FramePool, TakesLatenessAtThePaintAgainstTheRunningClock)
{
    auto pool = CFramePool::create(3, 2, 2);
    auto clock = FakeRender::create();
    pool->setClock(clock.get());
    ScreenScript script(pool);

    clock->clockMs = 0;
    script.run("dp"); // frame 0 while the clock stands (a still): not measured
    clock->state = FakeRender::kRendering;
    clock->clockMs = 35;
    script.run("d("); // frame 40, delivered 5 early; its paint begins at once
    clock->clockMs = 50;
    script.run(")"); // and is done 10 late
    clock->clockMs = 83;
    script.run("dp"); // frame 80 painted 3 late
    clock->clockMs = 200;
    script.run("p"); // a repaint: no frame, no sample
    const PlayerKit::PlaybackCounters counters = pool->counters();
    EXPECT_EQ(counters.shown, 3);
    EXPECT_EQ(counters.latenessSamples, 2);
    EXPECT_DOUBLE_EQ(counters.meanLatenessMs(), 6.5);
    EXPECT_EQ(counters.worstLatenessMs, 10);

    script.dropShown();
    pool->setClock(nullptr);
}

TEST(FramePool, TheWorstLatenessOfFramesAllShownEarlyIsTheLeastEarly)
{
    auto pool = CFramePool::create(3, 2, 2);
    auto clock = FakeRender::create();
    pool->setClock(clock.get());
    ScreenScript script(pool);
    script.run("dp"); // frame 0 while the clock stands: not measured
    clock->state = FakeRender::kRendering;
    clock->clockMs = 33;
    script.run("dp"); // frame 40 painted 7 early
    clock->clockMs = 77;
    script.run("dp"); // frame 80 painted 3 early
    const PlayerKit::PlaybackCounters counters = pool->counters();
    EXPECT_EQ(counters.latenessSamples, 2);
    EXPECT_DOUBLE_EQ(counters.meanLatenessMs(), -5);
    EXPECT_EQ(counters.worstLatenessMs, -3) << "not 0: no frame was late";
    script.dropShown();
    pool->setClock(nullptr);
    EXPECT_EQ(clock->refCount(), 1) << "the pool gave its clock reference back";
}

// The display latency (hand-over to the end of the paint) that the sound
// clock leads by: not from the first paints, which set up GL, and not moved
// by one paint held up far longer than a frame.
TEST(FramePool, TakesTheDisplayLatencyFromSettledPaintsOnly)
{
    auto pool = CFramePool::create(3, 2, 2);
    ScreenScript script(pool);
    const auto heldPaint = [&](int ms) {
        script.run("d(");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        script.run(")");
    };
    heldPaint(60); // the first paint: GL's set-up
    EXPECT_EQ(pool->displayLatencyUs(), 0) << "taken from the first paint";
    for (int i = 1; i < CFramePool::kLatencySettled; ++i)
        heldPaint(2);
    const int64_t settled = pool->displayLatencyUs();
    EXPECT_GE(settled, 2000);
    EXPECT_LT(settled, 60000) << "the set-up's paint is one of five, not the median";
    heldPaint(300);
    EXPECT_LT(pool->displayLatencyUs(), 60000) << "a paint held up 300 ms moved the lead";
    script.dropShown();
}
