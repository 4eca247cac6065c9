/*
 * Runs a decoder thread against a scripted test pattern and a small frame pool, and checks what
 * reaches its queue after a start, a seek, the end of the media, a failure and a stop. The
 * threaded tests build source, pool and decoder in that order, so the decoder, which uses the
 * other two, is destroyed first. They wait on the queue with waitReady before looking at it, as
 * the thread fills it at its own pace. The last test calls the drop rule directly, with no thread.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "video/CDecoderThread.h"
#include "support/ScriptedSource.h"

using PlayerKit::CDecoderThread;
using PlayerKit::CFramePool;

namespace {
// A guard against a hang, not a timing bound: the waits end on conditions.
constexpr std::chrono::seconds kGuard{10};
} // namespace

TEST(DecoderThread, FillsItsQueueInOrderAndRefillsAsFramesAreTaken)
{
    ScriptedSource source(-1);
    auto pool = CFramePool::create(8, 32, 18);
    CDecoderThread decoder(source, pool, 3);
    decoder.start(0);
    ASSERT_TRUE(decoder.waitReady(3, kGuard));
    EXPECT_EQ(decoder.depth(), 3);
    for (int64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        // Six pops outrun a queue of three, so the later frames exist only if taking one makes the
        // thread decode another.
        ASSERT_TRUE(decoder.waitReady(1, kGuard));
        auto frame = decoder.tryPop();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->timestamp(), n);
    }
    // Stopping comes before the count: until then the queue and the thread may still hold frames
    // of the pool.
    decoder.stop();
    EXPECT_EQ(decoder.depth(), 0);
    EXPECT_EQ(pool->freeCount(), pool->capacity()) << "every frame went back to the pool";
}

TEST(DecoderThread, ASeekDropsWhatWasReadyAndContinuesAtTheTarget)
{
    ScriptedSource source(-1);
    auto pool = CFramePool::create(8, 32, 18);
    CDecoderThread decoder(source, pool, 3);
    decoder.start(0);
    ASSERT_TRUE(decoder.waitReady(3, kGuard));
    decoder.seek(5000);
    // Were the three old frames still counted, this wait would return at once and the peek below
    // would see the start of the media.
    ASSERT_TRUE(decoder.waitReady(3, kGuard));
    EXPECT_EQ(decoder.seeksDone(), 1);
    EXPECT_EQ(decoder.peekTimeMs(), 5000);
    auto frame = decoder.tryPop();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timestamp(), 150) << "frame 150 is shown at 5000 ms";
}

TEST(DecoderThread, StartingLaterSeeksFirst)
{
    ScriptedSource source(-1);
    auto pool = CFramePool::create(8, 32, 18);
    CDecoderThread decoder(source, pool, 2);
    decoder.start(1000);
    ASSERT_TRUE(decoder.waitReady(1, kGuard));
    EXPECT_EQ(decoder.peekTimeMs(), 1000);
}

TEST(DecoderThread, ReportsTheEndOnlyWhenEverythingWasTaken)
{
    ScriptedSource source(2);
    auto pool = CFramePool::create(8, 32, 18);
    CDecoderThread decoder(source, pool, 4);
    decoder.start(0);
    // Only two frames exist, so four can never be ready: the wait must also return when the source
    // ends.
    ASSERT_TRUE(decoder.waitReady(4, kGuard));
    EXPECT_TRUE(decoder.ended());
    EXPECT_FALSE(decoder.drained()) << "two frames are still ready";
    EXPECT_TRUE(decoder.tryPop());
    EXPECT_TRUE(decoder.tryPop());
    EXPECT_TRUE(decoder.drained());
    decoder.seek(0); // a seek back makes the media playable again
    EXPECT_FALSE(decoder.drained());
    ASSERT_TRUE(decoder.waitReady(2, kGuard));
    EXPECT_EQ(decoder.depth(), 2);
}

TEST(DecoderThread, ReportsFailuresOfTheSource)
{
    struct Case {
        const char* name;
        int64_t failAt;
        bool failSeek;
    };
    const Case cases[] = {{"decoding", 1, false}, {"seeking", -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With failAt 1 the first read succeeds and the second fails; -1 turns read failures off,
        // leaving only the seek to fail.
        ScriptedSource source(-1, c.failAt);
        source.failSeek = c.failSeek;
        auto pool = CFramePool::create(4, 32, 18);
        CDecoderThread decoder(source, pool, 2);
        // Only a later start makes the thread seek, which is what the second case needs in order
        // to fail.
        decoder.start(c.failSeek ? 500 : 0);
        ASSERT_TRUE(decoder.waitReady(2, kGuard));
        std::string why;
        EXPECT_TRUE(decoder.failed(&why));
        EXPECT_EQ(why, "scripted failure");
    }
}

TEST(DecoderThread, StopsWhileWaitingForAFreeFrame)
{
    ScriptedSource source(-1);
    auto pool = CFramePool::create(2, 32, 18);
    CDecoderThread decoder(source, pool, 4);
    auto heldA = pool->tryAcquire(); // the render holds the whole pool
    auto heldB = pool->tryAcquire();
    decoder.start(0);
    decoder.stop(); // returns: the wait for a frame is interrupted
    decoder.stop(); // and again, harmlessly
    EXPECT_EQ(decoder.depth(), 0);
}

// What the decoder thread lets the source drop unconverted: pictures before
// a seek's target, and, while the clock runs and a frame is queued ahead,
// those the clock has passed by two frame durations; never behind a
// standing clock, nor when the render would otherwise have nothing to show.
TEST(DecoderThread, DropsUnconvertedWhatTheRenderWouldSkipAnyway)
{
    constexpr int64_t kStands = INT64_MIN;
    struct Case {
        const char* what;
        int64_t seekDiscardBeforeMs, clockMs, durationMs;
        bool starving;
        int64_t beforeMs;
        bool behindClock;
    };
    // The later limit wins. A clock at 1000 with 40 ms frames gives 960, which loses to a target
    // of 5000; at 6000 it gives 5960, which beats it and sets behindClock. A duration of 0 counts
    // as 1 ms, hence 999.
    const Case cases[] = {
        {"playing, nothing to drop", INT64_MIN, kStands, 40, false, INT64_MIN, false},
        {"after a seek, the clock standing", 5000, kStands, 40, false, 5000, false},
        {"behind a running clock", INT64_MIN, 1000, 40, false, 960, true},
        {"behind it, nothing queued ahead", INT64_MIN, 1000, 40, true, INT64_MIN, false},
        {"the seek's target reaches further", 5000, 1000, 40, false, 5000, false},
        {"the clock reaches further than the target", 5000, 6000, 40, false, 5960, true},
        {"a source without a frame duration", INT64_MIN, 1000, 0, false, 999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlayerKit::DropRule rule =
            PlayerKit::dropRuleFor(c.seekDiscardBeforeMs, c.clockMs, c.durationMs, c.starving);
        EXPECT_EQ(rule.beforeMs, c.beforeMs);
        EXPECT_EQ(rule.behindClock, c.behindClock);
    }
}
