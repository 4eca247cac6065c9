// The controller with sound: the order in which it starts, pauses, seeks and
// ends sound and picture, and how it lets the sound go, against a fake
// render and a scripted sound whose clock the test sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioClock.h"
#include "control/CPlayerController.h"
#include "support/FakeRender.h"
#include "audio/IAudioPlayback.h"
#include "support/ScriptedSource.h"

using PlayerKit::CPlayerController;
using Phase = PlayerKit::CPlayerController::Phase;

namespace {

constexpr std::chrono::seconds kGuard{10};

// Sound whose state the test scripts; it records what the controller asks
// in a log of the test's, which outlives it (the controller deletes a sound
// it drops).
class ScriptedSound : public PlayerKit::IAudioPlayback {
public:
    explicit ScriptedSound(std::vector<std::string>* log) : calls(*log)
    {
        soundClock = Plinth::attach(new PlayerKit::CAudioClock([this](int64_t* us) {
            *us = clockValueMs * 1000;
            return running;
        }));
    }
    ~ScriptedSound() override { soundClock->detach(); }

    Shuttle::ISyncClock* clock() override { return soundClock.get(); }
    Shuttle::ISyncClock* playingClock() override { return soundClock.get(); }
    void setDisplayLatency(int64_t us) override { leadUs = us; }
    void start(int64_t fromMs) override { calls.push_back("start " + std::to_string(fromMs)); }
    void seek(int64_t ms) override
    {
        calls.push_back("seek " + std::to_string(ms));
        isPrimed = false;
        running = false;
    }
    PlayerKit::SoundFigures figures() override { return soundFigures; }
    void setSpeed(double speed) override { calls.push_back("speed " + std::to_string(speed)); }
    bool primed() override { return isPrimed; }
    void play() override { calls.push_back("play"); }
    void pause() override
    {
        calls.push_back("pause");
        running = false;
    }
    bool clockMs(int64_t* ms) override
    {
        *ms = clockValueMs;
        return running;
    }
    bool finished() override { return isFinished; }
    bool failed(std::string* message) override
    {
        if (failure.empty())
            return false;
        *message = failure;
        return true;
    }
    int64_t underruns() override { return 0; }
    void setVolume(double volume, bool muted) override
    {
        calls.push_back("volume " + std::to_string(static_cast<int>(volume * 10 + 0.5)) + (muted ? " muted" : ""));
    }
    void stop() override { calls.push_back("stop"); }

    std::vector<std::string>& calls;
    bool isPrimed = false;
    bool running = false;
    bool isFinished = false;
    int64_t clockValueMs = 0;
    std::string failure;
    PlayerKit::SoundFigures soundFigures;
    int64_t leadUs = -1;

private:
    Plinth::CObjectPtr<PlayerKit::CAudioClock> soundClock;
};

class PlayerControllerSoundTest : public ::testing::Test {
protected:
    void make(int64_t frames = -1, std::chrono::milliseconds soundStartTimeout = std::chrono::seconds(60))
    {
        render = FakeRender::create();
        CPlayerController::Settings settings;
        settings.soundStartTimeout = soundStartTimeout;
        settings.reconnectInterval = std::chrono::milliseconds(0);
        controller = std::make_unique<CPlayerController>(render.get(), std::make_unique<ScriptedSource>(frames), settings);
        soundCalls.clear();
        auto owned = std::make_unique<ScriptedSound>(&soundCalls);
        sound = owned.get();
        controller->setAudio(std::move(owned));
    }
    // Started, prerolled, playing and heard at soundMs, both clocks there.
    void startHeardAt(int64_t soundMs)
    {
        ASSERT_EQ(controller->start(), Shuttle::kOk);
        ASSERT_TRUE(controller->decoder().waitReady(3, kGuard));
        sound->isPrimed = true;
        controller->poll(); // the first picture as a still
        controller->framePool().paintBegins();
        ASSERT_EQ(controller->poll(), Phase::Playing); // painted: sound and render start
        sound->running = true;
        sound->clockValueMs = soundMs;
        render->clockMs = soundMs;
        controller->poll();
    }
    std::vector<std::string> callsSince(size_t from) const
    {
        return std::vector<std::string>(render->calls.begin() + static_cast<std::ptrdiff_t>(from), render->calls.end());
    }
    bool rendererCalled(const std::string& call) const
    {
        return std::find(render->calls.begin(), render->calls.end(), call) != render->calls.end();
    }

    // Before the controller: its sound writes here until it is destroyed.
    std::vector<std::string> soundCalls;
    Plinth::CObjectPtr<FakeRender> render;
    std::unique_ptr<CPlayerController> controller;
    // Valid until the controller drops the sound.
    ScriptedSound* sound = nullptr;
};

} // namespace

// The first picture goes up as a still; once it was painted the sound
// starts, and the render starts with the first sample heard, its clock at
// the sound's: a render that ran on its own clock meanwhile would be ahead
// of a device that takes a second to play a new stream, and then stand still.
TEST_F(PlayerControllerSoundTest, TheSoundStartsAfterTheFirstPicturesPaintAndThePictureWithItsFirstSample)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    EXPECT_TRUE(rendererCalled("setSyncClock 1"));
    EXPECT_TRUE(render->syncClock.get() == sound->clock());
    EXPECT_EQ(soundCalls, (std::vector<std::string>{"volume 10", "speed 1.000000", "start 0"}));

    ASSERT_TRUE(controller->decoder().waitReady(3, kGuard));
    EXPECT_EQ(controller->poll(), Phase::Prerolling) << "the picture is ready, the sound not yet buffered";
    sound->isPrimed = true;
    const size_t before = render->calls.size();
    EXPECT_EQ(controller->poll(), Phase::Prerolling);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{"still"}) << "the first picture goes up first";
    EXPECT_EQ(controller->poll(), Phase::Prerolling);
    EXPECT_EQ(soundCalls.back(), "start 0") << "the sound waits for the picture's paint";

    controller->framePool().paintBegins();
    EXPECT_EQ(controller->poll(), Phase::Playing);
    EXPECT_EQ(soundCalls.back(), "play");
    EXPECT_EQ(controller->poll(), Phase::Playing);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{"still"}) << "the picture waits for the sound to be heard";

    // Heard at 8 ms, while the fake render's clock stands at 20: the render
    // starts at the sound's time.
    render->clockMs = 20;
    sound->running = true;
    sound->clockValueMs = 8;
    EXPECT_EQ(controller->poll(), Phase::Playing);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"still", "setTime 8", "setRendering 1"}));
}

TEST_F(PlayerControllerSoundTest, PauseSeekAndResumeCarryTheSoundAlong)
{
    make();
    startHeardAt(0);
    controller->pause();
    EXPECT_EQ(soundCalls.back(), "pause");
    EXPECT_EQ(render->calls.back(), "setRendering 0");

    controller->seekTo(2000);
    EXPECT_EQ(soundCalls.back(), "seek 2000");
    ASSERT_TRUE(controller->decoder().waitReady(3, kGuard)); // a preroll's worth
    sound->isPrimed = true;
    EXPECT_EQ(controller->poll(), Phase::Paused) << "paused: the still at the target, the sound held";
    EXPECT_EQ(soundCalls.back(), "seek 2000");

    const size_t before = render->calls.size();
    controller->resume();
    EXPECT_EQ(soundCalls.back(), "play");
    EXPECT_EQ(controller->phase(), Phase::Playing);
    controller->poll();
    EXPECT_EQ(callsSince(before), std::vector<std::string>{}) << "the still is up already; the sound goes first";
    render->clockMs = 2000;
    sound->running = true;
    sound->clockValueMs = 2003;
    controller->poll();
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"setTime 2003", "setRendering 1"}))
        << "the picture goes on from the target with the sound";
}

// Beyond a few ms apart the render's clock is moved to the sound's; the
// render's own following takes only a fifth of an offset below 40 ms.
TEST_F(PlayerControllerSoundTest, TheRendersClockIsKeptWithTheSound)
{
    make();
    startHeardAt(100);
    struct Case {
        int64_t renderMs, soundMs;
        bool moved;
    };
    // Up to 2 ms apart is left to the render's own following.
    const Case cases[] = {{200, 200, false}, {200, 198, false}, {200, 203, true}, {500, 497, true}, {500, 502, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.renderMs) + " against " + std::to_string(c.soundMs));
        render->clockMs = c.renderMs;
        sound->clockValueMs = c.soundMs;
        const size_t before = render->calls.size();
        controller->poll();
        const std::vector<std::string> expected =
            c.moved ? std::vector<std::string>{"setTime " + std::to_string(c.soundMs)} : std::vector<std::string>{};
        EXPECT_EQ(callsSince(before), expected);
    }
}

TEST_F(PlayerControllerSoundTest, FailingSoundIsDroppedWithOneNoticeAndThePictureGoesOn)
{
    struct Case {
        const char* what;
        bool heard; // the failure comes while playing, or before the sound was heard
        std::chrono::milliseconds timeout;
        const char* failure;
    };
    const Case cases[] = {
        {"the device went away", true, std::chrono::seconds(60), "server went away"},
        {"undecodable sound", false, std::chrono::seconds(60), "decoding the sound failed"},
        {"sound that never starts", false, std::chrono::milliseconds(0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(-1, c.timeout);
        if (c.heard) {
            startHeardAt(0);
        } else {
            ASSERT_EQ(controller->start(), Shuttle::kOk);
            ASSERT_TRUE(controller->decoder().waitReady(3, kGuard));
            sound->isPrimed = true;
            controller->poll(); // the still, painted
            controller->framePool().paintBegins();
        }
        if (c.failure)
            sound->failure = c.failure;
        controller->poll();
        EXPECT_EQ(controller->poll(), Phase::Playing);
        EXPECT_TRUE(rendererCalled("setRendering 1")) << "the picture plays";
        EXPECT_TRUE(rendererCalled("setSyncClock 0")) << "the render goes back to its own clock";
        EXPECT_FALSE(render->syncClock);
        EXPECT_EQ(soundCalls.back(), "stop");
        sound = nullptr; // dropped by the controller
        const std::string notice = controller->takeNotice();
        EXPECT_NE(notice.find(c.failure ? c.failure : "did not start"), std::string::npos) << notice;
        EXPECT_EQ(controller->takeNotice(), "") << "one notice";
        EXPECT_FALSE(controller->status().sound);
        controller->stop();
    }
}

TEST_F(PlayerControllerSoundTest, TheEndWaitsForTheLastSample)
{
    make(2);
    startHeardAt(0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(controller->decoder().waitReady(1, kGuard));
        render->wantFrames();
        while (render->showNext()) {
        }
    }
    ASSERT_TRUE(controller->decoder().waitReady(1, kGuard));
    EXPECT_EQ(controller->poll(), Phase::Playing) << "the picture ended, the sound plays on";
    EXPECT_EQ(render->calls.back(), "setRendering 0") << "the render holds the last picture meanwhile";
    sound->isFinished = true;
    EXPECT_EQ(controller->poll(), Phase::Ended);
}

// A speed change goes on from where picture and sound stand, as a seek
// there: the sound's next segment plays at the new speed.
TEST_F(PlayerControllerSoundTest, ASpeedChangeGoesOnFromWherePictureAndSoundStand)
{
    make();
    startHeardAt(1000);
    render->clockMs = 1500;
    controller->setSpeed(1.5);
    EXPECT_EQ(controller->speed(), 1.5);
    const std::vector<std::string> tail(soundCalls.end() - 2, soundCalls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"speed 1.500000", "seek 1500"}));
    EXPECT_EQ(controller->phase(), Phase::Prerolling);
    EXPECT_EQ(render->calls.back(), "setTime 1500");

    controller->setSpeed(9);
    EXPECT_EQ(controller->speed(), 2.0) << "clamped to what the sound's time stretch keeps well";
}

// The sound that went away comes back: the factory is asked on a thread of
// its own until it makes one, which starts where the picture stands; the
// figures of what played before the loss are kept meanwhile.
TEST_F(PlayerControllerSoundTest, SoundThatWentAwayComesBackWhereThePictureStands)
{
    make();
    std::vector<std::string> secondCalls;
    ScriptedSound* second = nullptr;
    int asked = 0;
    controller->setAudioFactory([&](std::string* error) -> std::unique_ptr<PlayerKit::IAudioPlayback> {
        if (++asked == 1) {
            *error = "no server yet";
            return nullptr;
        }
        auto made = std::make_unique<ScriptedSound>(&secondCalls);
        second = made.get();
        return made;
    });
    startHeardAt(0);
    sound->soundFigures.clockHolds = 2;
    sound->soundFigures.playedMs = 700;
    sound->failure = "the PulseAudio server went away";
    render->clockMs = 700;
    controller->poll();
    sound = nullptr;
    EXPECT_FALSE(controller->status().sound);
    EXPECT_TRUE(controller->status().hadSound);
    EXPECT_EQ(controller->status().soundFigures.clockHolds, 2) << "what played is not forgotten";
    EXPECT_EQ(controller->status().soundFigures.playedMs, 700);

    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!controller->status().sound && std::chrono::steady_clock::now() < until) {
        controller->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(controller->status().sound) << "asked " << asked << " times";
    EXPECT_EQ(asked, 2) << "a failed try is tried again";
    EXPECT_NE(controller->takeNotice().find("back"), std::string::npos);
    EXPECT_EQ(secondCalls.back(), "start 700");
    EXPECT_TRUE(render->syncClock.get() == second->clock());
    EXPECT_EQ(controller->phase(), Phase::Prerolling) << "picture and sound start again together";
    controller->stop(); // before the second sound's log goes
}

// The display latency that the pool measures reaches the sound, whose clock
// the render follows then leads by it.
TEST_F(PlayerControllerSoundTest, TheSoundLeadsByTheDisplayLatencyThePoolMeasured)
{
    make();
    startHeardAt(0);
    for (int i = 0; i < PlayerKit::CFramePool::kLatencySettled + 1; ++i) {
        ASSERT_TRUE(controller->decoder().waitReady(1, kGuard));
        render->wantFrames();
        ASSERT_TRUE(render->showNext());
        const PlayerKit::CFramePool::PaintTicket ticket = controller->framePool().paintBegins();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        controller->framePool().paintEnded(ticket);
    }
    const int64_t measured = controller->framePool().displayLatencyUs();
    ASSERT_GE(measured, 3000);
    controller->poll();
    EXPECT_EQ(sound->leadUs, measured);
}

// Another stream or device: made off the controlling thread while the sound
// plays on, then in place of it from where the picture stands; one that
// cannot be made leaves the sound as it was, with a notice.
TEST_F(PlayerControllerSoundTest, AnotherSoundIsMadeAsidePlayedWhereThePictureStandsOrLeftWithANotice)
{
    make();
    startHeardAt(0);
    render->clockMs = 400;
    sound->clockValueMs = 400;
    controller->switchAudio([](std::string* error) -> std::unique_ptr<PlayerKit::IAudioPlayback> {
        *error = "'x.mkv' has 1 audio stream, not 2";
        return nullptr;
    });
    const auto settle = [&] {
        for (int i = 0; i < 2000 && controller->takeNotice().empty(); ++i) {
            controller->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    settle();
    ASSERT_TRUE(sound) << "the first sound plays on";
    EXPECT_EQ(soundCalls.back(), "play");

    std::vector<std::string> secondCalls;
    ScriptedSound* second = nullptr;
    controller->switchAudio([&](std::string*) -> std::unique_ptr<PlayerKit::IAudioPlayback> {
        auto made = std::make_unique<ScriptedSound>(&secondCalls);
        second = made.get();
        return made;
    });
    Shuttle::ISyncClock* const firstClock = sound->clock(); // compared only: the first sound goes
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (render->syncClock.get() == firstClock && std::chrono::steady_clock::now() < until) {
        controller->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(second);
    EXPECT_TRUE(render->syncClock.get() == second->clock());
    EXPECT_EQ(soundCalls.back(), "stop") << "the first sound let go";
    sound = nullptr;
    EXPECT_EQ(secondCalls.back(), "start 400");
    controller->stop(); // before the second sound's log goes
}
