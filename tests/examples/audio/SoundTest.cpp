// The demo's sound: the decoder's timeline on files made with the ffmpeg
// tool, and the playback with its clock on a PulseAudio server of the test's
// own (a null sink). The assertions are outcomes (where the clock stands,
// whether it moves, what failed), never how fast things happened; the waits
// are guards against a hang.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioDecoder.h"
#include "audio/CAudioPlayback.h"
#include "audio/CPulseOutput.h"
#include "support/PulseServer.h"
#include "audio/SoundTestSupport.h"
#include "shuttle/ISyncClock.h"

using PlayerKit::CAudioDecoder;
using PlayerKit::CAudioPlayback;

namespace {

using SoundTestSupport::eventually;
using SoundTestSupport::makeFile;

class SoundFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = SoundTestSupport::makeTempDir();
        // 3 s of a 1 kHz tone at 48 kHz in AAC, with a picture.
        made = makeFile("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                        "-t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                        dir + "/tone.mp4");
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir + "'").c_str()); }
    void SetUp() override { ASSERT_TRUE(made) << "ffmpeg could not make the test files"; }

    static std::string dir;
    static bool made;
};
std::string SoundFiles::dir;
bool SoundFiles::made = false;

class SoundPlayback : public SoundFiles {
protected:
    void SetUp() override
    {
        SoundFiles::SetUp();
        server = std::make_unique<PulseServer>();
        if (!server->running())
            GTEST_SKIP() << "no pulseaudio to start (scripts/install-deps.sh installs it)";
    }
    void TearDown() override
    {
        playback.reset();
        server.reset();
    }
    // Opens the file's sound and starts it at fromMs, buffered and held.
    void open(const std::string& file, int64_t fromMs = 0)
    {
        std::string error;
        playback = CAudioPlayback::open(dir + "/" + file, &error);
        ASSERT_TRUE(playback) << error;
        playback->start(fromMs);
        ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    }
    int64_t clockMs()
    {
        int64_t ms = 0;
        playback->clockMs(&ms);
        return ms;
    }
    bool running()
    {
        int64_t ms = 0;
        return playback->clockMs(&ms);
    }

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<CAudioPlayback> playback;
};

TEST_F(SoundPlayback, PlaysToTheEndWithTheClockInTheSoundsTime)
{
    open("tone.mp4");
    Shuttle::ISyncClock* clock = playback->clock();
    EXPECT_FALSE(clock->isRunning()) << "held until play()";
    playback->play();
    ASSERT_TRUE(eventually([&] { return running(); })) << "the sound was never heard";
    int64_t previous = clockMs();
    bool monotonic = true;
    ASSERT_TRUE(eventually([&] {
        const int64_t now = clockMs();
        monotonic = monotonic && now >= previous;
        previous = now;
        return playback->finished();
    }));
    EXPECT_TRUE(monotonic);
    EXPECT_FALSE(playback->failed(nullptr));
    // The clock stopped at the sound's end (3 s), and the render is told it
    // no longer runs.
    EXPECT_GE(clockMs(), 2950);
    EXPECT_LE(clockMs(), 3200);
    EXPECT_FALSE(clock->isRunning());
    Weft::TimeBase base{};
    const Weft::TimeBase* reported = clock->getTimeBase(&base);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->num, 1);
    EXPECT_EQ(reported->den, 1000000);
}

TEST_F(SoundPlayback, PauseHoldsTheClockAndPlayGoesOnFromThere)
{
    open("tone.mp4");
    playback->play();
    ASSERT_TRUE(eventually([&] { return running() && clockMs() >= 300; }));
    playback->pause();
    EXPECT_FALSE(running());
    const int64_t held = clockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(clockMs(), held) << "the clock moved while paused";
    EXPECT_FALSE(playback->finished());

    playback->play();
    ASSERT_TRUE(eventually([&] { return running() && clockMs() > held; }));
    EXPECT_GE(clockMs(), held);
    EXPECT_LT(clockMs(), held + 3000 - 300);
}

TEST_F(SoundPlayback, ASeekStartsTheClockAtTheTarget)
{
    open("tone.mp4");
    playback->play();
    ASSERT_TRUE(eventually([&] { return running() && clockMs() >= 100; }));
    playback->seek(2000);
    EXPECT_FALSE(running()) << "held until the new position is buffered and played";
    ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    EXPECT_EQ(clockMs(), 2000);
    playback->play();
    ASSERT_TRUE(eventually([&] { return running(); }));
    EXPECT_GE(clockMs(), 2000);
    ASSERT_TRUE(eventually([&] { return playback->finished(); }));
    EXPECT_GE(clockMs(), 2950) << "the sound after the target was played to the end";
}

TEST_F(SoundPlayback, AServerThatGoesAwayIsAFailureNotAHang)
{
    open("tone.mp4");
    playback->play();
    ASSERT_TRUE(eventually([&] { return running(); }));
    server->stop();
    std::string why;
    ASSERT_TRUE(eventually([&] { return playback->failed(&why); }));
    EXPECT_NE(why.find("went away"), std::string::npos) << why;
    EXPECT_EQ(why.find("(OK)"), std::string::npos) << "libpulse's word for no error: " << why;
    EXPECT_FALSE(running());
    playback->stop(); // returns: the audio thread is not stuck in the output
}

TEST_F(SoundPlayback, NoServerIsAMessageAtOnce)
{
    server->stop(); // PULSE_SERVER now names a socket nobody listens on
    std::string error;
    bool noStream = true;
    EXPECT_FALSE(CAudioPlayback::open(dir + "/tone.mp4", &error, &noStream));
    EXPECT_FALSE(noStream);
    EXPECT_NE(error.find("PulseAudio"), std::string::npos) << error;
}

// A server that hangs (here: stopped) is given up after a few seconds, and
// the player goes on without sound.
TEST_F(SoundPlayback, AServerThatDoesNotAnswerIsGivenUp)
{
    server->freeze(true);
    std::string error;
    EXPECT_FALSE(CAudioPlayback::open(dir + "/tone.mp4", &error));
    EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
    server->freeze(false);

    // Connected, then the server stops answering before the stream starts:
    // a failure that libpulse has no word for is told without one.
    playback = CAudioPlayback::open(dir + "/tone.mp4", &error);
    ASSERT_TRUE(playback) << error;
    server->freeze(true);
    playback->start(0);
    std::string why;
    EXPECT_TRUE(eventually([&] { return playback->failed(&why); }));
    EXPECT_NE(why.find("did not start"), std::string::npos) << why;
    EXPECT_EQ(why.find("(OK)"), std::string::npos) << "libpulse's word for no error: " << why;
    server->freeze(false);
}

} // namespace

namespace {

// The sinks are listed by name, the default marked; a sink chosen that the
// server does not have is told by its name when the sound is opened, and
// one it has plays.
TEST_F(SoundPlayback, TheSinkIsChosenByNameAndAnUnknownOneIsToldAtOnce)
{
    std::string error;
    const std::vector<PlayerKit::CPulseOutput::Device> devices = PlayerKit::CPulseOutput::listDevices(&error);
    ASSERT_EQ(devices.size(), 1u) << error;
    EXPECT_TRUE(devices[0].isDefault);

    PlayerKit::AudioSettings settings;
    settings.device = "no-such-sink";
    EXPECT_FALSE(CAudioPlayback::open(dir + "/tone.mp4", &error, nullptr, settings));
    EXPECT_NE(error.find("no sink named 'no-such-sink'"), std::string::npos) << error;

    settings.device = devices[0].name;
    playback = CAudioPlayback::open(dir + "/tone.mp4", &error, nullptr, settings);
    ASSERT_TRUE(playback) << error;
    playback->start(0);
    ASSERT_TRUE(eventually([&] { return playback->primed(); }));
    playback->play();
    EXPECT_TRUE(eventually([&] { return running(); })) << "heard on the sink chosen";
}

} // namespace
