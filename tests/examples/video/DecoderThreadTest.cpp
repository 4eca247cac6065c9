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
        ASSERT_TRUE(decoder.waitReady(1, kGuard));
        auto frame = decoder.tryPop();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->timestamp(), n);
    }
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
        ScriptedSource source(-1, c.failAt);
        source.failSeek = c.failSeek;
        auto pool = CFramePool::create(4, 32, 18);
        CDecoderThread decoder(source, pool, 2);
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
