// Which late frames the render task shows, on the virtual clock: streams
// that are late by a fixed latency, hosts too slow to keep up, and the
// decoder's lead-in after a seek. Each ends on the frames it pushed.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "support/RenderRig.h"

namespace {

using Strings = std::vector<std::string>;

// What became of the frames: the names posted to the engine, in order, and
// how many were skipped.
struct Outcome {
    Strings shown;
    int skipped = 0;
};

Outcome outcomeOf(const Strings& events)
{
    Outcome outcome;
    for (const std::string& e : events) {
        const size_t post = e.find("postFrame ");
        if (post != std::string::npos)
            outcome.shown.push_back(e.substr(post + 10, e.find(' ', post + 10) - post - 10));
        outcome.skipped += e.find("Skip Frame Delay ") != std::string::npos;
    }
    return outcome;
}

class LateFrames : public PlatformTest {};

// A source with a fixed latency (a live stream, a decoder that is always a
// little behind): each frame arrives `latency` ms after its time, alone, one
// per duration give or take a millisecond of jitter, and the host may pull
// the render's clock towards another by a few ms as it goes (as a player
// does to keep to the sound). Every frame is the newest picture there is:
// every one is shown. A host slower than the frames (1.5 durations apart)
// still moves the picture at each frame.
TEST_F(LateFrames, AStreamThatIsLateByAFixedLatencyIsShownWhole)
{
    const struct {
        const char* why;
        std::vector<int64_t> spacings; // between arrivals, cycled
        int64_t latency;
        bool corrections; // setTime(now + 3) every 200 ms
    } rows[] = {
        {"110 ms late, 39/40/41 ms apart", {39, 40, 41}, 110, false},
        {"110 ms late, 41/39 ms apart", {41, 39}, 110, false},
        {"110 ms late, 40 ms apart, corrected by 3 ms every 200 ms", {40}, 110, true},
        {"a slow host: 60 ms apart, frames 40 ms apart, ever later", {60}, 100, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(0);
        constexpr int kFrames = 40;
        int64_t arrival = 200;
        for (int k = 0; k < kFrames; ++k) {
            // Frames are 40 ms apart in time; the slow host brings them late
            // and later, the others at their latency.
            const int64_t time = row.spacings[0] == 60 ? 40 * k + 100 - row.latency : arrival - row.latency;
            TestFrame& frame = rig.frame(time, "s" + std::to_string(k));
            TestPlatform::at(arrival, [&rig, &frame] { rig.render->pushFrame(&frame); });
            arrival += row.spacings[static_cast<size_t>(k) % row.spacings.size()];
        }
        if (row.corrections) {
            for (int64_t t = 300; t < arrival; t += 200)
                TestPlatform::at(t, [&rig] { rig.render->setTime(rig.render->getTime() + 3); });
        }
        TestPlatform::at(arrival + 10, [&rig] { rig.render->setRendering(false); });
        const Outcome outcome = outcomeOf(rig.run());
        EXPECT_EQ(outcome.shown.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(outcome.skipped, 0);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// After a seek to 2000 the decoder brings the frames from its key frame at 0
// first, either all at once or one per 5 ms as it decodes them. Those before
// 2000 are late on the new clock and none is shown; from 2000 on the picture
// goes on (the first of them at once).
TEST_F(LateFrames, TheLeadInBeforeASeekTargetIsNotShown)
{
    const struct {
        const char* why;
        bool atOnce;
        bool whileStopped; // the seek made while paused, the frames after the resume
    } rows[] = {
        {"one per 5 ms, the seek made while rendering", false, false},
        {"one per 5 ms, the seek made while stopped", false, true},
        {"all at once, the seek made while stopped", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(500); // the picture was at 500 before the seek
        if (row.whileStopped)
            rig.render->setTime(2000);
        else
            TestPlatform::at(0, [&rig] { rig.render->setTime(2000); });
        std::vector<TestFrame*> frames;
        for (int64_t t = 0; t <= 2400; t += 40)
            frames.push_back(&rig.frame(t));
        if (row.atOnce) {
            rig.pushOnWanted(0, frames);
        } else {
            for (size_t k = 0; k < frames.size(); ++k) {
                TestFrame* frame = frames[k];
                TestPlatform::at(static_cast<int64_t>(5 * k), [&rig, frame] { rig.render->pushFrame(frame); });
            }
        }
        TestPlatform::at(2000, [&rig] { rig.render->setRendering(false); });
        const Outcome outcome = outcomeOf(rig.run());
        ASSERT_FALSE(outcome.shown.empty());
        for (const std::string& name : outcome.shown) {
            EXPECT_GE(std::stoll(name.substr(1)), 2000) << name << " is from before the seek target";
        }
        EXPECT_EQ(outcome.shown.front(), "f2000");
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// A clock correction in either direction keeps the picture's age: a late
// frame with nothing behind it then replaces a picture that has stood 30 ms
// (of 40), where a seek's fresh picture would keep it. Whether the correction
// comes from the attached clock (a desync the task resets itself to) or from
// the host's setTime.
TEST_F(LateFrames, AClockCorrectionEitherWayKeepsThePicturesAge)
{
    const struct {
        const char* why;
        bool external;
        int64_t jump;
    } rows[] = {
        {"the external clock jumps 45 ms ahead", true, 45},
        {"the external clock jumps 45 ms back", true, -45},
        {"setTime 30 ms ahead", false, 30},
        {"setTime 30 ms back", false, -30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(0);
        int64_t ahead = 0;
        if (row.external) {
            rig.clock.time = [&ahead] { return TestPlatform::now() + ahead; };
            rig.clock.running = true;
            ASSERT_EQ(rig.render->setSyncClock(&rig.clock), 0);
        }
        // 0 and 40 shown at their times; the duration is 40 from then on.
        rig.pushOnWanted(0, {&rig.frame(0), &rig.frame(40)});
        TestPlatform::at(70, [&] {
            if (row.external)
                ahead = row.jump;
            else
                rig.render->setTime(rig.render->getTime() + row.jump);
            // 55 ms late on the corrected clock, nothing behind it.
            rig.render->pushFrame(&rig.frame(70 + row.jump - 55, "late"));
        });
        rig.stopAt(100);
        const Outcome outcome = outcomeOf(rig.run());
        EXPECT_EQ(outcome.shown, (Strings{"f0", "f40", "late"}));
        rig.render->setSyncClock(nullptr);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

} // namespace
