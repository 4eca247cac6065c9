// The render task on the tests' virtual clock: each scenario is the host's
// side (frames pushed when asked, actions at virtual times) and the exact
// sequence of trace lines, engine, frame and listener calls it produces.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "shuttle/ResultCodes.h"
#include "support/RenderRig.h"

namespace {

using Strings = std::vector<std::string>;

std::string at(int64_t t, const std::string& what) { return "@" + std::to_string(t) + " " + what; }

struct Scenario {
    std::string why;
    std::function<void(RenderRig&)> host;
    std::function<Strings()> expected;
};

void runScenarios(const std::vector<Scenario>& scenarios)
{
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.why);
        TestPlatform::reset();
        RenderRig rig;
        s.host(rig);
        EXPECT_EQ(rig.run(), s.expected());
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

class RenderLoop : public PlatformTest {};

TEST_F(RenderLoop, TimesFramesAgainstItsOwnClock)
{
    runScenarios({
        {"frames at 0, 40, 80: the first at once, the second approached with duration 1, the third waited for",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.pushOnWanted(0, {&rig.frame(0), &rig.frame(40), &rig.frame(80)});
             rig.stopAt(100);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 0", "@0 Wait 0 Du 50"};
             append(e, deliveryAt(0, "", "f0", 0));
             // The gap from -1 made the duration 1: 40 is far (> 2) and a gap
             // of more than 3; it is approached in waits of 1 ms (short, but
             // waited: looking again at once would spin holding the mutex).
             for (int64_t t = 0; t <= 37; ++t)
                 append(e, {at(t, "Big PrevPts 0 CurrPts 40"), at(t, "Disc " + std::to_string(40 - t) + " Du 1")});
             append(e, {"@38 Big PrevPts 0 CurrPts 40", "@38 Wait 2 Du 1"});
             append(e, deliveryAt(38, "f0", "f40", 40));
             append(e, {"@38 wanted", "@38 Wait 42 Du 40"}); // duration now 40: one wait
             append(e, deliveryAt(80, "f40", "f80", 80));
             append(e, {"@80 wanted", "@100 Exit Render Thread"});
             return e;
         }},
        {"a frame 200 ms ahead with duration 40: waits of 40 until within 80, then one wait",
         [](RenderRig& rig) {
             rig.openAt(39);
             rig.pushOnWanted(0, {&rig.frame(39)}); // gap 40 from -1: duration 40
             rig.pushOnWanted(1, {&rig.frame(239)});
             rig.stopAt(250);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
             append(e, deliveryAt(0, "", "f39", 39));
             append(e, {"@0 wanted"});
             for (int64_t t : {0, 40, 80})
                 append(e, {at(t, "Big PrevPts 39 CurrPts 239"), at(t, "Disc " + std::to_string(200 - t) + " Du 40")});
             append(e, {"@120 Big PrevPts 39 CurrPts 239", "@120 Wait 80 Du 40"});
             append(e, deliveryAt(200, "f39", "f239", 239));
             append(e, {"@200 wanted", "@240 Render Waiting Frame Too Long.", "@240 wanted",
                        "@250 Exit Render Thread"});
             return e;
         }},
        {"a first frame far ahead prints its first-frame line at every look",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.pushOnWanted(0, {&rig.frame(200)});
             rig.stopAt(230);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted"};
             for (int64_t t : {0, 50})
                 append(e, {at(t, "Big PrevPts -1 CurrPts 200"), at(t, "First Render Video Pts 200"),
                            at(t, "Disc " + std::to_string(200 - t) + " Du 50")});
             append(e, {"@100 Big PrevPts -1 CurrPts 200", "@100 First Render Video Pts 200", "@100 Wait 100 Du 50"});
             append(e, deliveryAt(200, "", "f200", 200));
             append(e, {"@200 wanted", "@230 Exit Render Thread"});
             return e;
         }},
        {"30 ms late is shown at once, 40 ms late with a later frame queued is skipped",
         [](RenderRig& rig) {
             rig.openAt(39);
             TestFrame& first = rig.frame(39);
             TestFrame& late30 = rig.frame(79, "late30");
             TestFrame& late40 = rig.frame(79, "late40");
             TestFrame& behind = rig.frame(119, "behind");
             rig.listener.onWanted = [&rig, &first, &late30, &late40, &behind](int call) {
                 if (call == 0)
                     rig.render->pushFrame(&first);
                 if (call == 1) {
                     rig.render->setTime(109);
                     rig.render->pushFrame(&late30);
                 }
                 if (call == 2) {
                     rig.render->setTime(119); // same time again: gap 0 keeps the duration
                     rig.render->pushFrame(&late40);
                     rig.render->pushFrame(&behind);
                 }
             };
             rig.stopAt(60);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
             append(e, deliveryAt(0, "", "f39", 39));
             append(e, {"@0 wanted", "@0 SetTime 109", "@0 Wait -30 Du 40"});
             append(e, deliveryAt(0, "f39", "late30", 79));
             append(e, {"@0 wanted", "@0 SetTime 119", "@0 Skip Frame Delay -40", "@0 wanted", "@0 Wait 0 Du 40"});
             append(e, deliveryAt(0, "late30", "behind", 119));
             append(e, {"@0 wanted", "@40 Render Waiting Frame Too Long.", "@40 wanted", "@60 Exit Render Thread"});
             return e;
         }},
        {"gaps: 50 keeps the duration, 49 sets it, 0 and negative keep it",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.pushOnWanted(0, {&rig.frame(49), &rig.frame(98), &rig.frame(98, "f98b"), &rig.frame(50)});
             rig.stopAt(120);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 49", "@0 Wait 49 Du 50"};
             append(e, deliveryAt(49, "", "f49", 49));
             append(e, {"@49 Wait 49 Du 50"}); // gap 50 from -1: still 50
             append(e, deliveryAt(98, "f49", "f98", 98));
             append(e, {"@98 Wait 0 Du 49"}); // gap 49
             append(e, deliveryAt(98, "f98", "f98b", 98));
             append(e, {"@98 wanted", "@98 Wait -48 Du 49"}); // gap 0 kept it
             append(e, deliveryAt(98, "f98b", "f50", 50));
             append(e, {"@98 wanted", "@120 Exit Render Thread"}); // gap -48 kept it: waits 49
             return e;
         }},
        {"an empty queue asks for frames and waits one duration, again and again",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.stopAt(175);
         },
         [] {
             return Strings{"@0 Start Render Thread", "@0 wanted", "@50 Render Waiting Frame Too Long.", "@50 wanted",
                            "@100 Render Waiting Frame Too Long.", "@100 wanted",
                            "@150 Render Waiting Frame Too Long.", "@150 wanted", "@175 Exit Render Thread"};
         }},
    });
}

TEST_F(RenderLoop, FlushAndStopCutWaitsShort)
{
    runScenarios({
        {"flush during the wait before a frame drops it and goes on with the frames pushed after it",
         [](RenderRig& rig) {
             rig.openAt(39);
             rig.pushOnWanted(0, {&rig.frame(39)});
             rig.pushOnWanted(1, {&rig.frame(239)});
             TestFrame& after = rig.frame(250);
             TestPlatform::at(20, [&rig, &after] {
                 rig.render->flush();
                 rig.render->pushFrame(&after);
             });
             rig.stopAt(215);
         },
         [] {
             Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
             append(e, deliveryAt(0, "", "f39", 39));
             append(e, {"@0 wanted", "@0 Big PrevPts 39 CurrPts 239", "@0 Disc 200 Du 40",
                        // the flush withdraws the shown frame; f239 is given up
                        "@20 clearFrame", "@20 unlock f39", "@20 wanted",
                        // the clock reads 59; f250 (gap 11) is approached in waits of 40
                        "@20 Disc 191 Du 40", "@60 Disc 151 Du 40", "@100 Disc 111 Du 40", "@140 Wait 71 Du 40"});
             append(e, deliveryAt(211, "", "f250", 250));
             append(e, {"@211 wanted", "@215 Exit Render Thread"});
             return e;
         }},
        {"stop during the wait before a frame: it is not shown",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.pushOnWanted(0, {&rig.frame(80)});
             rig.stopAt(30);
         },
         [] {
             return Strings{"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 80", "@0 Wait 80 Du 50",
                            "@30 Exit Render Thread"};
         }},
        {"stop while waiting for a frame",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.stopAt(30);
         },
         [] { return Strings{"@0 Start Render Thread", "@0 wanted", "@30 Exit Render Thread"}; }},
        {"a push and a flush inside the wait for a frame: the wait ends, no error, frames are asked for again",
         [](RenderRig& rig) {
             rig.openAt(0);
             TestFrame& taken = rig.frame(500);
             TestPlatform::at(20, [&rig, &taken] {
                 rig.render->pushFrame(&taken);
                 rig.render->flush();
             });
             rig.stopAt(90);
         },
         [] {
             return Strings{"@0 Start Render Thread", "@0 wanted", "@20 wanted", "@70 Render Waiting Frame Too Long.",
                            "@70 wanted", "@90 Exit Render Thread"};
         }},
        {"a stop from inside the external clock's getTime, with a due frame in hand: it is not shown",
         [](RenderRig& rig) {
             rig.openAt(0);
             rig.clock.time = [&rig] {
                 rig.render->setRendering(false);
                 return TestPlatform::now();
             };
             rig.render->setSyncClock(&rig.clock);
             rig.pushOnWanted(0, {&rig.frame(0)});
         },
         [] {
             return Strings{"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 0", "@0 Wait 0 Du 50",
                            "@0 Exit Render Thread"};
         }},
    });
}

// A host that cannot keep up: frames 40 ms apart arrive 60 ms apart, each
// later than the one before. Skipping a late frame catches up with the frames
// behind it; with none queued it would only leave the picture standing, so
// each is shown at once. Where the host does have a later frame queued, the
// late one is skipped as before.
TEST_F(RenderLoop, ALateFrameWithNothingBehindItIsShown)
{
    const struct {
        const char* why;
        bool burst; // frames 2 and 3 arrive together at 120
    } rows[] = {
        {"one frame at a time: every frame shown, later and later", false},
        {"two at once: the late one is skipped for the one behind it", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        std::vector<TestFrame*> stream;
        for (int64_t k = 0; k < 5; ++k)
            stream.push_back(&rig.frame(39 + 40 * k)); // duration 40 from the first
        rig.pushOnWanted(0, {stream[0]});
        for (int64_t k = 1; k < 5; ++k) {
            if (row.burst && k == 3)
                continue;
            TestPlatform::at(60 * k, [&rig, &stream, k, burst = row.burst] {
                rig.render->pushFrame(stream[k]);
                if (burst && k == 2)
                    rig.render->pushFrame(stream[3]);
            });
        }
        rig.stopAt(300);

        Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
        append(e, deliveryAt(0, "", "f39", 39));
        append(e, {"@0 wanted"});
        std::string shown = "f39";
        int64_t lastTaken = 0;
        // Until a frame arrives, the wait for one times out every 40 ms and
        // onFramesWanted is asked again.
        auto waitsUntil = [&e, &lastTaken](int64_t arrival) {
            for (int64_t t = lastTaken + 40; t < arrival; t += 40)
                append(e, {at(t, "Render Waiting Frame Too Long."), at(t, "wanted")});
            lastTaken = arrival;
        };
        for (int64_t k = 1; k < 5; ++k) {
            const int64_t pushedAt = 60 * (row.burst && k == 3 ? 2 : k);
            waitsUntil(pushedAt);
            const std::string name = "f" + std::to_string(39 + 40 * k);
            const int64_t delay = 40 * k - pushedAt;
            if (row.burst && k == 2) {
                append(e, {at(pushedAt, "Skip Frame Delay " + std::to_string(delay)), at(pushedAt, "wanted")});
                continue;
            }
            append(e, {at(pushedAt, "Wait " + std::to_string(delay) + " Du 40")});
            append(e, deliveryAt(pushedAt, shown, name, 39 + 40 * k));
            append(e, {at(pushedAt, "wanted")});
            shown = name;
        }
        waitsUntil(300);
        append(e, {"@300 Exit Render Thread"});
        EXPECT_EQ(rig.run(), e);
        EXPECT_EQ(rig.engine.posts.load(), row.burst ? 4 : 5);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// A host seeks as decoders do: the clock moves to the target (setTime), or
// the shown frame goes (flush), and frames come from the key frame before
// the target, one for each onFramesWanted, as fast as asked. Those before
// the target are late, with nothing behind them; the picture on screen is
// new on the clock (the seek renewed it), so each is skipped instead of
// flashing by, and the first frame due is shown.
TEST_F(RenderLoop, StaleFramesAfterASeekAreNotShownInABurst)
{
    const struct {
        const char* why;
        bool setTime; // else flush
        int64_t target; // clock time of the first frame not late
        int stale;     // frames before it
    } rows[] = {
        {"setTime(1000), frames from 0", true, 1000, 25},
        {"flush at 139 on the clock, frames from 0", false, 120, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        rig.pushOnWanted(0, {&rig.frame(39)}); // shown at 0, duration 40
        std::vector<TestFrame*> burst;
        for (int64_t t = 0; t <= row.target + 40; t += 40)
            burst.push_back(&rig.frame(t, "g" + std::to_string(t)));
        size_t next = 0;
        bool seeked = false;
        rig.listener.onWanted = [&](int call) {
            if (call == 0)
                rig.render->pushFrame(&rig.frames.front());
            if (seeked && next < burst.size())
                rig.render->pushFrame(burst[next++]);
        };
        // The picture has stood 100 ms when the seek comes.
        TestPlatform::at(100, [&] {
            if (row.setTime)
                rig.render->setTime(row.target);
            else
                rig.render->flush();
            seeked = true;
            rig.render->pushFrame(burst[next++]);
        });
        rig.stopAt(110);
        const Strings events = rig.run();
        Strings shown;
        int skipped = 0;
        for (const std::string& e : events) {
            if (e.find("postFrame") != std::string::npos)
                shown.push_back(e);
            skipped += e.find("Skip Frame Delay ") != std::string::npos;
        }
        EXPECT_EQ(shown, (Strings{"@0 postFrame f39 stride 6",
                                  "@100 postFrame g" + std::to_string(row.target) + " stride 6"}));
        EXPECT_EQ(skipped, row.stale);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// A host far behind that catches up, its late frames (40 ms apart) arriving
// one at a time every 10 ms: each replaces the picture only once that has
// stood half a frame duration, so every other one is shown and the others
// are skipped.
TEST_F(RenderLoop, LateFramesReplaceThePictureEveryHalfDuration)
{
    RenderRig rig;
    rig.openAt(39);
    rig.pushOnWanted(0, {&rig.frame(39)}); // shown at 0, duration 40
    for (int64_t k = 1; k <= 5; ++k) {
        TestFrame& late = rig.frame(39 + 40 * k); // 170, 140, 110, 80, 50 ms late on arrival
        TestPlatform::at(200 + 10 * k, [&rig, &late] { rig.render->pushFrame(&late); });
    }
    rig.stopAt(310);
    Strings shown;
    for (const std::string& e : rig.run())
        if (e.find("postFrame") != std::string::npos || e.find("Skip Frame Delay ") != std::string::npos)
            shown.push_back(e);
    EXPECT_EQ(shown, (Strings{"@0 postFrame f39 stride 6", "@210 postFrame f79 stride 6", "@220 Skip Frame Delay -140",
                              "@230 postFrame f159 stride 6", "@240 Skip Frame Delay -80",
                              "@250 postFrame f239 stride 6"}));
    rig.render->close();
    rig.expectFramesBalanced();
}

// pushFrame notifies without the render mutex, and the condition forgets a
// notify that comes while nobody waits. A push that lands between the task's
// look at the empty queue and the start of its wait must still be noticed at
// once (not after a whole frame duration with a false error), and a push
// during the wait ends it there, in one wait: the task does not poll.
TEST_F(RenderLoop, APushToAWaitingTaskIsNoticedAtOnce)
{
    const struct {
        const char* why;
        bool justBeforeTheWait; // else pushed by an action at 20, inside the wait
        int64_t noticedAt;
    } rows[] = {
        {"between onFramesWanted finding nothing and the wait", true, 0},
        {"while the task waits", false, 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        TestFrame& first = rig.frame(39);
        TestFrame& pushed = rig.frame(79);
        rig.listener.onWanted = [&](int call) {
            if (call == 0)
                rig.render->pushFrame(&first); // duration 40 from here
            if (call == 1 && row.justBeforeTheWait)
                TestPlatform::beforeNextWait([&rig, &pushed] { EXPECT_EQ(rig.render->pushFrame(&pushed), 0); });
        };
        if (!row.justBeforeTheWait)
            TestPlatform::at(20, [&rig, &pushed] { EXPECT_EQ(rig.render->pushFrame(&pushed), 0); });
        rig.stopAt(60);
        Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
        append(e, deliveryAt(0, "", "f39", 39));
        const int64_t n = row.noticedAt;
        append(e, {"@0 wanted", at(n, "Wait " + std::to_string(40 - n) + " Du 40")});
        append(e, deliveryAt(40, "f39", "f79", 79));
        append(e, {"@40 wanted", "@60 Exit Render Thread"});
        EXPECT_EQ(rig.run(), e);
        EXPECT_TRUE(TestPlatform::logRecords().empty()) << "no error: a frame was there all along";
        // The wait for f79 began at 0 and ended when it was pushed.
        const std::vector<TestPlatform::WaitRecord> waits = TestPlatform::waits();
        ASSERT_GE(waits.size(), 1u);
        EXPECT_EQ(waits[0].start, 0);
        EXPECT_EQ(waits[0].end, n);
        EXPECT_TRUE(waits[0].notified);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// With a learnt duration of 1 ms a frame far ahead is approached in waits of
// 1 ms. Were those not waited, the task would look again at once, for ever on
// this clock (and until the frame is due on a real one), holding the render
// mutex: a seek could not get in.
TEST_F(RenderLoop, AFarFrameWithAShortDurationLetsASeekIn)
{
    RenderRig rig;
    rig.openAt(0);
    rig.pushOnWanted(0, {&rig.frame(0), &rig.frame(1), &rig.frame(1000000, "far")});
    TestFrame& target = rig.frame(12, "target");
    int looks = 0;
    rig.capture.onLine = [&](const std::string& line) {
        // A spinning task would never let the seek below run: end the run
        // instead of hanging the test.
        if (line.rfind("Disc ", 0) == 0 && ++looks == 1000)
            rig.render->setRendering(false);
    };
    TestPlatform::at(10, [&] {
        rig.render->flush();
        rig.render->setTime(10);
        rig.render->pushFrame(&target);
    });
    rig.stopAt(40);
    const Strings events = rig.run();
    EXPECT_LT(looks, 20) << "the far frame was looked at without waiting";
    EXPECT_NE(std::find(events.begin(), events.end(), "@10 postFrame target stride 6"), events.end())
        << "the seek got in at 10 and its frame was shown";
    rig.render->close();
    rig.expectFramesBalanced();
}

TEST_F(RenderLoop, FollowsAnExternalClock)
{
    const struct {
        const char* why;
        int64_t ahead; // external clock minus render clock
        bool running;
        Strings look;  // the lines of the one look at the frame at 1000
        int64_t shownAt;
        int64_t clockAtStop; // render clock when the run ends at 100
    } rows[] = {
        {"40 ahead is blended: measured against now + 8", 40, true, {"@0 Wait -8 Du 50"}, 0, 1100},
        {"40 behind is blended: now - 8", -40, true, {"@0 Wait 8 Du 50"}, 8, 1100},
        {"41 ahead resets the render clock", 41, true, {"@0 Desync 41 nSync 1041", "@0 SetTime 1041", "@0 Wait -41 Du 50"},
         0, 1141},
        {"41 behind resets it too", -41, true, {"@0 Desync -41 nSync 959", "@0 SetTime 959", "@0 Wait 41 Du 50"}, 41,
         1059},
        {"a clock that does not run is ignored", 1000, false, {"@0 Wait 0 Du 50"}, 0, 1100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(1000);
        // In 90 kHz units, so its time base is honoured.
        rig.clock.timeBase = {1, 90000};
        rig.clock.time = [ahead = row.ahead] { return (1000 + TestPlatform::now() + ahead) * 90; };
        rig.clock.running = row.running;
        ASSERT_EQ(rig.render->setSyncClock(&rig.clock), 0);
        rig.pushOnWanted(0, {&rig.frame(1000)});
        rig.stopAt(100);
        rig.log.clear();

        // A first frame at 1000 is a gap of 1001 from -1: a big one.
        Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 Big PrevPts -1 CurrPts 1000",
                     "@0 First Render Video Pts 1000"};
        append(e, row.look);
        append(e, deliveryAt(row.shownAt, "", "f1000", 1000));
        append(e, {at(row.shownAt, "wanted"), at(row.shownAt + 50, "Render Waiting Frame Too Long."),
                   at(row.shownAt + 50, "wanted")});
        append(e, {"@100 Exit Render Thread"});
        EXPECT_EQ(rig.run(), e);
        rig.render->setSyncClock(nullptr);
        EXPECT_EQ(rig.render->getTime(), row.clockAtStop);
        EXPECT_EQ(rig.clock.timeCalls.load() > 0, row.running);
        rig.render->close();
        rig.expectFramesBalanced();
        EXPECT_EQ(rig.clock.refs.load(), 1);
    }
}

TEST_F(RenderLoop, AClockCorrectionLeavesThePicturesAgeAlone)
{
    // A sound clock that jumps ahead by more than the blend takes corrects
    // the render's clock, as a seek would set it; but the picture on screen
    // has stood as long as it has. A late frame with nothing behind it then
    // replaces a picture that has stood a frame duration, where a seek's
    // fresh picture would keep it.
    TestPlatform::reset();
    RenderRig rig;
    rig.openAt(0);
    int64_t ahead = 0;
    rig.clock.time = [&ahead] { return TestPlatform::now() + ahead; };
    rig.clock.running = true;
    ASSERT_EQ(rig.render->setSyncClock(&rig.clock), 0);
    rig.pushOnWanted(0, {&rig.frame(0)});
    TestPlatform::at(60, [&] {
        ahead = 45;
        rig.render->pushFrame(&rig.frame(50, "late"));
    });
    rig.stopAt(100);
    const Strings events = rig.run();
    const auto has = [&events](const std::string& text) {
        return std::any_of(events.begin(), events.end(),
                           [&text](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Desync 45")) << "the clock was corrected";
    EXPECT_TRUE(has("postFrame late")) << "the late frame replaced a picture 60 ms old";
    EXPECT_FALSE(has("Skip Frame Delay"));
    rig.render->setSyncClock(nullptr);
    rig.render->close();
    rig.expectFramesBalanced();
}

TEST_F(RenderLoop, ErrorsAreLogged)
{
    {
    RenderRig rig;
    rig.openAt(49);
    rig.engine.postFrameResult = Shuttle::kEngineState;
    rig.pushOnWanted(0, {&rig.frame(49)});
    rig.stopAt(120);
    Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 49", "@0 Wait 0 Du 50"};
    append(e, deliveryAt(0, "", "f49", 49));
    append(e, {"@0 wanted", "@50 Render Waiting Frame Too Long.", "@50 wanted",
               "@100 Render Waiting Frame Too Long.", "@100 wanted", "@120 Exit Render Thread"});
    EXPECT_EQ(rig.run(), e);

    const std::vector<TestPlatform::LogRecord> records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 3u);
    const char* texts[] = {"Error When Feed Frame!", "Render Waiting Frame Too Long.", "Render Waiting Frame Too Long."};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].text, texts[i]);
        EXPECT_EQ(records[i].level, 3);
        EXPECT_EQ(records[i].tag, "SRF");
        EXPECT_NE(records[i].file.find("RenderLoop.cpp"), std::string::npos) << records[i].file;
        EXPECT_GT(records[i].line, 0);
    }
    rig.render->close();
    rig.expectFramesBalanced();
    }

    // Below level 3 nothing is written, and the task behaves the same.
    TestPlatform::reset();
    TestPlatform::setLogLevel(2);
    RenderRig quiet;
    quiet.openAt(0);
    quiet.stopAt(60);
    EXPECT_EQ(quiet.run(), (Strings{"@0 Start Render Thread", "@0 wanted", "@50 Render Waiting Frame Too Long.",
                                    "@50 wanted", "@60 Exit Render Thread"}));
    EXPECT_TRUE(TestPlatform::logRecords().empty());
}

TEST_F(RenderLoop, ANewRunStartsCountingAgainAndKeepsDurationAndClock)
{
    RenderRig rig;
    rig.openAt(39);
    rig.pushOnWanted(0, {&rig.frame(39)}); // learns 40
    rig.stopAt(10);
    rig.run();
    EXPECT_EQ(rig.render->getTime(), 49);

    rig.log.clear();
    rig.pushOnWanted(2, {&rig.frame(89)}); // the first run asked twice
    rig.stopAt(TestPlatform::now() + 100);
    // Gap 90 from -1 again, first frame again; the duration is still 40.
    Strings e = {"@10 Start Render Thread", "@10 wanted", "@10 First Render Video Pts 89", "@10 Wait 40 Du 40"};
    append(e, deliveryAt(50, "f39", "f89", 89));
    append(e, {"@50 wanted", "@90 Render Waiting Frame Too Long.", "@90 wanted", "@110 Exit Render Thread"});
    EXPECT_EQ(rig.run(), e);
    rig.render->close();
    rig.expectFramesBalanced();
}

} // namespace

namespace {

class RenderLoopRaces : public PlatformTest {};

// Frames at 0 and 40 are shown at their times (the duration is 40 from then
// on); then `waited` is pushed and waited for, and `atTimeout` runs as that
// wait times out, before the task has the render mutex back.
void raceTheTimeoutOfAWaitFor(RenderRig& rig, TestFrame& waited, std::function<void()> atTimeout)
{
    rig.openAt(0);
    TestFrame& first = rig.frame(0);
    TestFrame& second = rig.frame(40);
    rig.listener.onWanted = [&rig, &first, &second, &waited, atTimeout](int call) {
        if (call == 0) {
            rig.render->pushFrame(&first);
            rig.render->pushFrame(&second);
        }
        if (call != 2)
            return;
        rig.render->pushFrame(&waited);
        TestPlatform::onNextTimeout(atTimeout);
    };
}

// A flush that takes the render mutex as the task's wait before a frame
// times out (the wait no longer hears notifies, the task does not have the
// mutex back yet) drops that frame all the same: once flush() has returned,
// nothing queued or held before it reaches the engine. The frames pushed
// after the flush come next.
TEST_F(RenderLoopRaces, AFlushAsAWaitTimesOutStillDropsTheFrame)
{
    RenderRig rig;
    TestFrame& ahead = rig.frame(120); // waited for, 80 ms
    TestFrame& after = rig.frame(125, "after");
    bool flushed = false;
    raceTheTimeoutOfAWaitFor(rig, ahead, [&] {
        rig.render->flush();
        flushed = true;
        rig.render->pushFrame(&after);
    });
    rig.stopAt(200);
    const Strings events = rig.run();
    ASSERT_TRUE(flushed);
    Strings posts;
    for (const std::string& e : events)
        if (e.find("postFrame") != std::string::npos)
            posts.push_back(e);
    EXPECT_EQ(posts, (Strings{"@0 postFrame f0 stride 6", "@38 postFrame f40 stride 6", "@125 postFrame after stride 6"}));
    rig.render->close();
    rig.expectFramesBalanced();
}

// A seek back that takes the mutex as the wait for a frame's time times out:
// the frame is looked at again on the new clock (now far ahead) instead of
// being shown on the old one.
TEST_F(RenderLoopRaces, ASeekAsAWaitTimesOutIsLookedAtAgain)
{
    RenderRig rig;
    TestFrame& next = rig.frame(110); // waited for, 72 ms, then shown
    raceTheTimeoutOfAWaitFor(rig, next, [&rig] { rig.render->setTime(-1000); });
    rig.stopAt(200);
    const Strings events = rig.run();
    for (const std::string& e : events)
        EXPECT_EQ(e.find("postFrame f110"), std::string::npos) << "shown on the clock from before the seek: " << e;
    rig.render->close();
    rig.expectFramesBalanced();
}

} // namespace
