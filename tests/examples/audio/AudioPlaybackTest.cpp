// The sound's playback and its clock: against a scripted device, where the
// test says what the device reports, and on a PulseAudio server of the
// test's own whose null sink does or does not rewind. The assertions are
// where the clock stands and what was asked of the device, never how fast;
// the waits are guards against a hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioClock.h"
#include "audio/CAudioDecoder.h"
#include "audio/CAudioPlayback.h"
#include "support/PulseServer.h"
#include "audio/ScriptedOutput.h"
#include "audio/SoundTestSupport.h"

using PlayerKit::CAudioDecoder;
using PlayerKit::CAudioPlayback;

namespace {

using SoundTestSupport::eventually;
using SoundTestSupport::kGuard;

int64_t timeOf(Shuttle::ISyncClock* clock)
{
    return clock->getTime() / 1000;
}

// 3 s of a 1 kHz stereo tone at 48 kHz in AAC.
class ToneFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = SoundTestSupport::makeTempDir();
        made = !dir.empty() && SoundTestSupport::makeFile(
                                   "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 3 -ac 2 -c:a aac", dir + "/tone.m4a");
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir + "'").c_str()); }
    void SetUp() override { ASSERT_TRUE(made) << "ffmpeg could not make the test file"; }
    std::unique_ptr<CAudioDecoder> decoder()
    {
        std::string error;
        std::unique_ptr<CAudioDecoder> made = CAudioDecoder::open(dir + "/tone.m4a", &error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    static std::string dir;
    static bool made;
};
std::string ToneFile::dir;
bool ToneFile::made = false;

class ScriptedDevice : public ToneFile {
protected:
    void SetUp() override
    {
        ToneFile::SetUp();
        auto owned = std::make_unique<ScriptedOutput>();
        output = owned.get();
        playback = CAudioPlayback::create(decoder(), std::move(owned));
        ASSERT_TRUE(playback);
    }
    // Started at 0, buffered and held.
    void startPrimed()
    {
        playback->start(0);
        ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    }
    bool running()
    {
        int64_t ms = 0;
        return playback->clockMs(&ms);
    }

    ScriptedOutput* output = nullptr;
    std::unique_ptr<CAudioPlayback> playback;
};

// The clock runs once the device says it plays the segment's sound and its
// time moved on since play(): a device that holds a new stream back (a sink
// rendering ahead) or a report from before the uncork does not run it. It
// then never steps back by a report's jitter, stands while paused, and the
// clock the render follows keeps its lead whether it runs or not.
TEST_F(ScriptedDevice, TheClockRunsOnceTheDeviceReportsThatItPlaysAndMovedOn)
{
    startPrimed();
    playback->setDisplayLatency(8000);
    output->report(0, false);
    playback->play();
    struct Step {
        const char* what;
        int64_t playedUs;
        bool playing;
        bool running;
        int64_t soundMs;
    };
    const Step steps[] = {
        {"held back by the device", 0, false, false, 0},
        {"a report of the stream as it stood at the uncork", 0, true, false, 0},
        {"heard", 20000, true, true, 20},
        {"a report 5 ms behind the last reading", 15000, true, true, 20},
        {"on again", 40000, true, true, 40},
        {"run dry: standing with the sound that stopped", 40000, false, true, 40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        output->report(s.playedUs, s.playing);
        EXPECT_EQ(running(), s.running);
        EXPECT_EQ(timeOf(playback->playingClock()), s.soundMs);
        EXPECT_EQ(timeOf(playback->clock()), s.soundMs + 8) << "the lead";
    }
    playback->pause();
    output->report(42000, false); // the device's report on the cork, a little later
    EXPECT_FALSE(running());
    EXPECT_EQ(timeOf(playback->playingClock()), 40) << "held where it stood at the pause";
    EXPECT_EQ(timeOf(playback->clock()), 48) << "the lead is kept while paused";
}

// A seek corks the device before it returns, not when the audio thread gets
// round to it; and neither a seek nor a stop waits for a server that is slow
// to make the new stream.
TEST_F(ScriptedDevice, ASeekCorksAtOnceAndAStopDoesNotWaitForAStalledServer)
{
    startPrimed();
    playback->play();
    {
        std::lock_guard<std::mutex> lock(output->mutex);
        output->holdBegin = true;
    }
    const size_t callsBefore = output->calls().size();
    playback->seek(1000);
    // The audio thread may already have begun the new stream by now: the
    // cork is the first call the seek made, and made before it returned.
    const std::vector<std::string> afterSeek = output->calls();
    ASSERT_GT(afterSeek.size(), callsBefore) << "the old segment's sound stops now";
    EXPECT_EQ(afterSeek[callsBefore], "cork") << "the old segment's sound stops now";
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> calls = output->calls();
        return std::count(calls.begin(), calls.end(), "begin") == 2;
    })) << "the audio thread waits for the new stream";

    playback->seek(2000); // while the audio thread waits: returns at once too
    std::future<void> stopped = std::async(std::launch::async, [&] { playback->stop(); });
    const bool returned = stopped.wait_for(kGuard) == std::future_status::ready;
    if (!returned)
        output->releaseBegin(); // let the test end
    EXPECT_TRUE(returned) << "stop() waited for the stalled server";
    stopped.wait();
}

// A clock seen standing while the sound plays is a hold in the figures
// (the picture holds with it, which frame lateness cannot show); a clock
// that nobody read for a while is not.
TEST_F(ScriptedDevice, CountsTheClockSeenStandingWhileRunningAsAHold)
{
    startPrimed();
    output->report(0, false);
    playback->play();
    output->report(20000, true);
    ASSERT_TRUE(running());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // unread
    output->report(30000, true);
    ASSERT_TRUE(running());
    EXPECT_EQ(playback->figures().clockHolds, 0) << "unread is not standing";

    output->report(30000, false); // run dry: stands, and is read meanwhile
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(running());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    output->report(60000, true);
    ASSERT_TRUE(running());
    const PlayerKit::SoundFigures figures = playback->figures();
    EXPECT_EQ(figures.clockHolds, 1);
    EXPECT_GT(figures.longestHoldMs, PlayerKit::SoundFigures::kHoldMs);
    EXPECT_EQ(figures.playedMs, 60);
}

// Until its reader gives a time, and after it was detached, the clock stands
// at the last time read, never at 0.
TEST(AudioClock, StandsAtItsLastTimeWhenTheReaderGivesNoneOrIsDetached)
{
    int64_t next = 1500000;
    bool gives = true;
    Plinth::CObjectPtr<PlayerKit::CAudioClock> clock = Plinth::attach(new PlayerKit::CAudioClock([&](int64_t* us) {
        if (gives)
            *us = next;
        return gives;
    }));
    EXPECT_EQ(clock->getTime(), 1500000);
    gives = false;
    next = 0;
    EXPECT_EQ(clock->getTime(), 1500000) << "a reader that writes nothing";
    EXPECT_FALSE(clock->isRunning());
    clock->detach();
    EXPECT_EQ(clock->getTime(), 1500000) << "detached";
}

struct ServerCase {
    PulseServer::Sink sink;
    // Busy threads beside the server and the player, one a core: a machine
    // with other work on it.
    bool hog;
};

// Spins a thread on every core until it goes.
class CpuHog {
public:
    CpuHog()
    {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!done.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~CpuHog()
    {
        done.store(true);
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
};

class RealServer : public ToneFile, public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override
    {
        ToneFile::SetUp();
        server = std::make_unique<PulseServer>(GetParam().sink);
        if (GetParam().hog)
            hog = std::make_unique<CpuHog>();
        if (!server->running())
            GTEST_SKIP() << "no pulseaudio to start (scripts/install-deps.sh installs it)";
        std::string error;
        playback = CAudioPlayback::open(dir + "/tone.m4a", &error);
        ASSERT_TRUE(playback) << error;
    }
    void TearDown() override
    {
        playback.reset();
        hog.reset();
        server.reset();
    }
    // play(), then how far the sound clock had run past `from` at its first
    // running reading beyond the wall time since play(): a clock that
    // counted held time is ahead by it, however slow the machine.
    int64_t aheadOfWallWhenHeard(int64_t from)
    {
        const auto played = std::chrono::steady_clock::now();
        playback->play();
        int64_t ms = -1;
        EXPECT_TRUE(eventually([&] { return playback->clockMs(&ms); }));
        const auto sincePlay =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - played).count();
        EXPECT_GE(ms, from);
        return ms - from - sincePlay;
    }

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<CpuHog> hog;
    std::unique_ptr<CAudioPlayback> playback;
};

// A segment held before it plays (the preroll of a start, a seek while
// paused) starts its clock at its position, however long it was held; and
// from then on the clock never runs ahead of the wall clock (a clock that
// counted the held time ran ahead and then stood still until the wall clock
// caught up, the picture frozen with it). On a sink that rewinds as on one
// that does not, and beside other work.
TEST_P(RealServer, AHeldSegmentStartsItsClockAtItsPositionAndTheClockNeverRunsAhead)
{
    playback->start(0);
    ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(aheadOfWallWhenHeard(0), 100) << "the held time was counted as played";

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    playback->pause();
    playback->seek(1500);
    ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(aheadOfWallWhenHeard(1500), 100) << "a seek while paused: the clock jumped ahead of the target";
    int64_t heard = 0;
    playback->clockMs(&heard);

    const auto wallStart = std::chrono::steady_clock::now();
    int64_t worstAheadMs = 0;
    ASSERT_TRUE(eventually([&] {
        int64_t ms = 0;
        playback->clockMs(&ms);
        const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - wallStart)
                                   .count();
        worstAheadMs = std::max(worstAheadMs, ms - heard - wallMs);
        return playback->finished();
    }));
    EXPECT_LT(worstAheadMs, 100) << "the clock ran ahead of the wall clock";
    EXPECT_GE(timeOf(playback->playingClock()), 2950) << "played to the end";
}

INSTANTIATE_TEST_SUITE_P(Sinks, RealServer,
                         ::testing::Values(ServerCase{PulseServer::Sink::kNoRewinds, false},
                                           ServerCase{PulseServer::Sink::kRewinds, false},
                                           ServerCase{PulseServer::Sink::kRewinds, true}),
                         [](const ::testing::TestParamInfo<ServerCase>& each) {
                             return std::string(each.param.sink == PulseServer::Sink::kRewinds ? "Rewinds" : "NoRewinds") +
                                    (each.param.hog ? "BesideACpuHog" : "");
                         });

} // namespace
