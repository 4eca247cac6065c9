/*
 * Drives a controller without sound against a fake render and a scripted source, and checks the
 * calls the render receives, the phases and the frame counts. The decoder fills its queue on its
 * own, so the tests wait for it before each step that needs frames; everything else moves when a
 * test calls poll() or plays the render's part by asking for frames and showing or skipping them.
 * Tests take the length of the render's call log before an action and compare only what was added
 * after it. The pool's size rule is tested apart, as a plain function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/CPlayerController.h"
#include "support/FakeRender.h"
#include "support/ScriptedSource.h"

using PlayerKit::CPlayerController;
using Phase = PlayerKit::CPlayerController::Phase;

namespace {

// An upper bound for waits on the decoder, not a delay the tests count on: a wait that runs past
// it fails its check.
constexpr std::chrono::seconds kGuard{10};

// A scripted source whose pixel aspect the test chooses, including ratios that are not valid.
class SizedSource : public ScriptedSource {
public:
    SizedSource(int64_t frames, int32_t aspectNum, int32_t aspectDen) : ScriptedSource(frames)
    {
        // The qualified call is needed: a plain info() would reach the override below and copy the
        // still unfilled member onto itself.
        overridden = CPatternSource::info();
        overridden.pixelAspectNum = aspectNum;
        overridden.pixelAspectDen = aspectDen;
    }
    const PlayerKit::SourceInfo& info() const override { return overridden; }
    PlayerKit::SourceInfo overridden;
};

class PlayerControllerTest : public ::testing::Test {
protected:
    void make(int64_t frames = -1, int32_t aspectNum = 1, int32_t aspectDen = 1)
    {
        render = FakeRender::create();
        auto source = std::make_unique<SizedSource>(frames, aspectNum, aspectDen);
        controller = std::make_unique<CPlayerController>(render.get(), std::move(source));
    }
    // Lets the decoder fill its queue, then gives the controller its tick.
    Phase prerolled()
    {
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function and this one hands back the phase.
        EXPECT_TRUE(controller->decoder().waitReady(3, kGuard));
        return controller->poll();
    }
    std::vector<std::string> callsSince(size_t from) const
    {
        return std::vector<std::string>(render->calls.begin() + static_cast<std::ptrdiff_t>(from), render->calls.end());
    }
    // The render task's part: ask for frames and show what came.
    void playFrames(int n)
    {
        // One request can bring two frames while each round shows one, so frames may stay queued
        // in the render afterwards. A failed ASSERT ends this helper only; the calling test runs
        // on.
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(controller->decoder().waitReady(1, kGuard));
            render->wantFrames();
            ASSERT_TRUE(render->showNext());
        }
    }

    // Declared before the controller so that it is destroyed after it: members go in reverse
    // order, and the controller works with this render until its end.
    Plinth::CObjectPtr<FakeRender> render;
    std::unique_ptr<CPlayerController> controller;
};

} // namespace

TEST_F(PlayerControllerTest, StartsTheWayTheRenderExpects)
{
    struct Case {
        int32_t num, den;
        const char* aspectCall; // null: parameter 11 is not set
    };
    // A ratio of 1/1 is still passed on; one with a zero denominator is left out, so the render
    // gets no parameter 11 at all.
    const Case cases[] = {{1, 1, "setParameter 11 1/1"}, {16, 11, "setParameter 11 16/11"}, {0, 0, nullptr}, {4, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        make(-1, c.num, c.den);
        ASSERT_EQ(controller->start(), Shuttle::kOk);
        std::vector<std::string> expected{"setListener", "setParameter 8 32", "setParameter 9 18"};
        if (c.aspectCall)
            expected.push_back(c.aspectCall);
        // The comparison is of the whole log in order: listener and parameters come before open,
        // the clock after it.
        expected.push_back("open");
        expected.push_back("setTime 0");
        EXPECT_EQ(render->calls, expected) << "the clock is set, the task not yet started";
        EXPECT_EQ(controller->phase(), Phase::Prerolling);

        // With no sound to wait for, the first tick after the preroll starts the render directly,
        // with no still beforehand.
        const size_t before = render->calls.size();
        EXPECT_EQ(prerolled(), Phase::Playing);
        EXPECT_EQ(callsSince(before), std::vector<std::string>{"setRendering 1"});
        controller->stop();
    }
}

TEST_F(PlayerControllerTest, ARefusedOpenLeavesNothingRunning)
{
    make();
    render->openResult = Shuttle::kEngineState;
    EXPECT_EQ(controller->start(), Shuttle::kEngineState);
    EXPECT_EQ(controller->phase(), Phase::Failed);
    // Only the part with the code is matched, so the rest of the message may be reworded freely.
    EXPECT_NE(controller->failure().find("code 13"), std::string::npos) << controller->failure();
    EXPECT_EQ(controller->decoder().depth(), 0);
    render->wantFrames(); // a late request pushes nothing
    EXPECT_TRUE(render->queue.empty());
    // A start that fails must hand back each frame it had taken from the pool.
    EXPECT_EQ(controller->framePool().freeCount(), controller->framePool().capacity());
    EXPECT_EQ(controller->start(), Shuttle::kBadState) << "no second start";
}

TEST_F(PlayerControllerTest, HandsOnlyWhatIsReadyAndCountsDeliveredAndSkipped)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    render->wantFrames();
    // At least three frames were ready after the preroll, so the limit of two comes from the
    // request, not from a short queue.
    EXPECT_EQ(render->queue.size(), 2u) << "two frames for one request";
    ASSERT_TRUE(render->showNext());
    ASSERT_TRUE(render->skipNext());
    const auto counters = controller->status().counters;
    EXPECT_EQ(counters.delivered, 1);
    EXPECT_EQ(counters.skipped, 1);
    // The first frame, at 0 ms, was shown and the second skipped; a skip must not move the shown
    // time forward.
    EXPECT_EQ(controller->status().shownFrameMs, 0);
}

TEST_F(PlayerControllerTest, PausingDropsTheRendersQueueWithoutCallingThemSkips)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    playFrames(1); // one shown, one left queued
    ASSERT_TRUE(controller->decoder().waitReady(2, kGuard));
    render->wantFrames(); // two more: three queued in the render
    ASSERT_EQ(render->queue.size(), 3u);
    const size_t before = render->calls.size();
    controller->togglePause();
    EXPECT_EQ(callsSince(before), std::vector<std::string>{"setRendering 0"});
    EXPECT_EQ(controller->phase(), Phase::Paused);
    auto counters = controller->status().counters;
    EXPECT_EQ(counters.skipped, 0);
    // One frame left over from playFrames plus the two just requested. They count as dropped, so
    // pausing does not inflate the skips.
    EXPECT_EQ(counters.dropped, 3);
    controller->togglePause();
    EXPECT_EQ(render->calls.back(), "setRendering 1");
    EXPECT_EQ(controller->phase(), Phase::Playing);
}

TEST_F(PlayerControllerTest, SeekingFlushesSetsTheClockAndFeedsFromTheTarget)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    playFrames(3);
    // The seek is relative to the render's clock, not to the picture last shown: 100 + 5000 gives
    // 5100, whereas the third frame stands at about 67 ms.
    render->clockMs = 100;
    const size_t before = render->calls.size();
    controller->seekBy(5000);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"setRendering 0", "flush", "setTime 5100"}))
        << "the clock holds while the decoder seeks";
    EXPECT_EQ(prerolled(), Phase::Playing);
    EXPECT_EQ(render->calls.back(), "setRendering 1");
    render->wantFrames();
    ASSERT_FALSE(render->queue.empty());
    PlayerKit::CVideoFrame* first = static_cast<PlayerKit::CVideoFrame*>(render->queue.front().get());
    EXPECT_EQ(first->timeMs(), 5100) << "frame 153, the one shown at 5100 ms";

    // 1000 - 5000 would be -4000, which is clamped to 0.
    render->clockMs = 1000;
    controller->seekBy(-5000);
    EXPECT_EQ(render->calls.back(), "setTime 0") << "no seek before the start of the media";
}

TEST_F(PlayerControllerTest, SeekingWhilePausedShowsTheTargetAsAStill)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    playFrames(2);
    controller->pause();
    controller->seekTo(2000);
    // Taken after the seek, so that the seek's own calls stay out of the comparison and only those
    // of the tick count.
    const size_t before = render->calls.size();
    EXPECT_EQ(prerolled(), Phase::Paused);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{"still"}) << "shown at once, the task not started";
    EXPECT_EQ(controller->status().shownFrameMs, 2000);
}

TEST_F(PlayerControllerTest, NoticesTheEndOnceTheLastFrameWasShown)
{
    make(4);
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    // Three of four frames shown: the end needs the last one shown as well, not merely handed to
    // the render.
    playFrames(3);
    EXPECT_EQ(controller->poll(), Phase::Playing);
    ASSERT_TRUE(controller->decoder().waitReady(1, kGuard));
    render->wantFrames();
    EXPECT_EQ(controller->poll(), Phase::Playing) << "the last frame is still queued in the render";
    ASSERT_TRUE(render->showNext());
    EXPECT_EQ(controller->poll(), Phase::Ended);
    EXPECT_EQ(render->calls.back(), "setRendering 0") << "paused on the last picture";
    EXPECT_EQ(controller->status().counters.delivered, 4);
    EXPECT_EQ(controller->status().counters.skipped, 0);
}

TEST_F(PlayerControllerTest, StoppingClosesTheRenderAndGivesEverythingBack)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    playFrames(2);
    // Leaves frames queued and one on screen, so that stop() has both kinds to take back to the
    // pool.
    render->wantFrames();
    controller->stop();
    EXPECT_NE(std::find(render->calls.begin(), render->calls.end(), "close"), render->calls.end());
    EXPECT_EQ(render->state, FakeRender::kIdle);
    EXPECT_TRUE(render->queue.empty());
    EXPECT_FALSE(render->current);
    render->wantFrames(); // the feed is cut off
    EXPECT_TRUE(render->queue.empty());
    EXPECT_EQ(controller->framePool().freeCount(), controller->framePool().capacity());
    // The reference count is meaningful only once the controller is gone, since it may hold
    // references of its own until then.
    controller.reset();
    EXPECT_EQ(render->refCount(), 1) << "only the test's reference is left";
}

// The pool holds what the decoder can hand over in one go (the render's two
// queued, the one on screen, one for each of the decoder's frame threads),
// within a budget of bytes: small pictures from a decoder on many cores get
// every frame the queues can use, big ones the three that playback needs.
TEST(FramePoolSize, WhatTheDecoderHandsOverWithinABudgetOfBytesDownToThree)
{
    struct Case {
        int width, height, decoderThreads, frames;
    };
    // Two threads at 1280x720 give 2 + 1 + 2 = 5, and 0 threads count as one. Six at 1920x1080
    // would give 9, but the budget allows 8; 3840x2160 falls to the floor of three. Sixteen
    // threads would ask for 19 yet stop at 10, also when the size is unknown (0x0).
    const Case cases[] = {
        {320, 240, 16, 10},  {1280, 720, 2, 5},   {1280, 720, 1, 4},   {1920, 1080, 2, 5}, {1920, 1080, 6, 8},
        {2560, 1440, 3, 4},  {3840, 2160, 3, 3},  {3840, 2160, 16, 3}, {7680, 4320, 9, 3}, {0, 0, 16, 10},
        {1280, 720, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.decoderThreads << " threads");
        EXPECT_EQ(PlayerKit::framePoolSizeFor(4, c.width, c.height, c.decoderThreads), c.frames);
    }
}

// The picture alone at another speed: the render's own clock runs at 1, so
// the player moves it along at the speed from where it stood.
TEST_F(PlayerControllerTest, ThePictureAlonePlaysAtTheSpeedChosen)
{
    make();
    ASSERT_EQ(controller->start(), Shuttle::kOk);
    ASSERT_EQ(prerolled(), Phase::Playing);
    render->clockMs = 1000;
    controller->setSpeed(2.0);
    // Taken after setSpeed, so that just the tick's clock move is counted.
    const size_t before = render->calls.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    controller->poll();
    const std::vector<std::string> calls = callsSince(before);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].rfind("setTime ", 0), 0u) << calls[0];
    // The substring skips the eight characters of "setTime ". The clock stood at 1000 and 50 ms at
    // double speed add 100. Only a lower bound is checked, because a sleep may last longer than
    // asked but not shorter.
    EXPECT_GE(std::stoll(calls[0].substr(8)), 1100) << "50 ms later at twice the speed";

    controller->setSpeed(1.0);
    const size_t atOne = render->calls.size();
    controller->poll();
    EXPECT_EQ(callsSince(atOne), std::vector<std::string>{}) << "at 1 the render's own clock is the picture's";
}
