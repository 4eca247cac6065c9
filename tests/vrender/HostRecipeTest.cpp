// The host's recipes for a start, a seek, a pause and the end of a stream,
// played on the virtual clock against a decoder that takes time: opening
// the file or seeking costs a latency, each decoded frame a few ms, and a
// seek decodes from the key frame before its target (the frames before the
// target are the decoder's lead-in, which the host drops). The host answers
// onFramesWanted as a player does: with at most two frames that its decoder
// has ready, never waiting. Each case counts the frames the render skipped
// ("Skip Frame Delay " lines) and those it showed late ("Wait -" lines); the
// naive sequence beside each recipe shows why it skipped.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "support/RenderRig.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int64_t kSpacing = 40; // 25 frames a second
constexpr int kKeyEvery = 50;    // a key frame every 2 s

// The host's decoder on virtual time. Frame k (at 40 k ms) is decoded
// `perFrame` ms after the one before it, starting `latency` ms after the
// decoder was (re)started at the key frame at or before the first frame
// wanted.
class Decoder {
public:
    Decoder(RenderRig& r, int count) : rig(r)
    {
        for (int k = 0; k < count; ++k)
            frames.push_back(&rig.frame(kSpacing * k));
    }

    // Starts decoding at frame `first` now: from its key frame on, the
    // frames before it dropped.
    void restartAt(int first)
    {
        start = TestPlatform::now();
        key = first - first % kKeyEvery;
        next = first;
    }

    int64_t readyAt(int k) const { return start + latency + (k - key + 1) * perFrame; }
    bool ready(int k) const { return k < static_cast<int>(frames.size()) && readyAt(k) <= TestPlatform::now(); }
    // Lets virtual time pass until `n` frames from `next` on are ready (the
    // host waiting for its decoder while the render does not render).
    void waitForReady(int n) const
    {
        const int64_t t = readyAt(next + n - 1);
        if (t > TestPlatform::now())
            TestPlatform::advance(t - TestPlatform::now());
    }
    // Hands the next frame over (a still while Opened).
    void pushNext() { EXPECT_EQ(rig.render->pushFrame(frames[static_cast<size_t>(next++)]), 0); }

    // onFramesWanted: at most two ready frames, never a wait. Past the last
    // frame, or past `endAfter`, the host ends the playing once the frame
    // shown last is the last one it handed over (parameter 5).
    void answer()
    {
        if (next >= static_cast<int>(frames.size()) || frames[static_cast<size_t>(next)]->timestamp > endAfter) {
            if (shownTime() == frames[static_cast<size_t>(next - 1)]->timestamp)
                rig.render->setRendering(false);
            return;
        }
        for (int n = 0; n < 2 && ready(next) && frames[static_cast<size_t>(next)]->timestamp <= endAfter; ++n)
            pushNext();
    }

    int64_t shownTime() const
    {
        Plinth::CObjectPtr<Weft::IConfig> config;
        rig.render->getConfig(config.receive());
        Weft::ParamValue value{};
        config->getParameter(Weft::kParamTimestamp, &value);
        return value.i64;
    }

    RenderRig& rig;
    std::vector<TestFrame*> frames;
    int64_t latency = 0;
    int64_t perFrame = 3;
    int64_t start = 0;
    int key = 0;
    int next = 0;
    int64_t endAfter = INT64_MAX;
};

struct Count {
    int skipped = 0;
    int late = 0;
    int shown = 0;
    Strings skips; // the skip lines, for the failure message
};

Count countOf(const Strings& events)
{
    Count c;
    for (const std::string& e : events) {
        if (e.find("Skip Frame Delay ") != std::string::npos) {
            ++c.skipped;
            c.skips.push_back(e);
        }
        c.late += e.find(" Wait -") != std::string::npos;
        c.shown += e.find("postFrame ") != std::string::npos;
    }
    return c;
}

class HostRecipe : public PlatformTest {};

// Start. Naive: open, setTime(0), setRendering(true) at once, as the file is
// opened. The clock runs from the start while the decoder still opens the
// file (45 ms to the first frame): the render's first ask finds nothing,
// waits a duration (50 ms: "Render Waiting Frame Too Long."), and then the
// first two frames come together, the first 50 ms late with one behind it:
// skipped ("Skip Frame Delay -50"); the second is shown 10 ms late, and the
// third too (asked for 1 ms before it is decoded, the render waits a
// duration again). Recipe: open, setTime(0), wait for the first frame and push it as
// a still (shown at once, the clock standing), wait until the next two are
// ready, then setRendering(true): the first ask is answered and every frame
// is shown on time. Pushing the still alone, without waiting for the next,
// skips nothing either but shows the second frame late: the first ask finds
// nothing and the render waits a duration with its clock running.
TEST_F(HostRecipe, StartShowsEveryFrameWhenTheFirstIsAStillAndTheNextAreReady)
{
    const struct {
        const char* why;
        bool still;
        int readyBeforeStart; // frames after the still ready at setRendering(true)
        int skipped;
        int late;
    } rows[] = {
        {"naive: rendering from the open on; the first frame is skipped", false, 0, 1, 2},
        {"a still, then rendering at once: the second frame is late", true, 0, 0, 1},
        {"the recipe: a still, and two frames ready before the start", true, 2, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        Decoder decoder(rig, 25); // one second
        decoder.latency = 42;     // the first frame is ready at 45
        rig.listener.onWanted = [&decoder](int) { decoder.answer(); };
        rig.openAt(0);
        decoder.restartAt(0);
        if (row.still) {
            decoder.waitForReady(1);
            decoder.pushNext();
            if (row.readyBeforeStart > 0)
                decoder.waitForReady(row.readyBeforeStart);
        }
        const Count c = countOf(rig.run());
        EXPECT_EQ(c.skipped, row.skipped) << ::testing::PrintToString(c.skips);
        EXPECT_EQ(c.late, row.late);
        EXPECT_EQ(c.shown + c.skipped, 25) << "every frame is shown or skipped, the last one shown";
        EXPECT_EQ(decoder.shownTime(), 960);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// Seek, 5 s back: playing at 6000, the host seeks to 1000, whose key frame
// is at 0, so the decoder decodes 25 frames of lead-in first (3 ms each,
// after 20 ms of seeking). Naive, as the render renders: flush, setTime(1000),
// new frames. The clock runs on from 1000 while the decoder works its way to
// the target (three asks of a duration each find nothing): at 1120 on the
// clock the frames from 1000 come together, and the three with one behind
// them are skipped ("Skip Frame Delay -120", -80, -40) before one is due. Recipe: pause (setRendering(false); the clock stands),
// flush, setTime(1000), the target's frame as a still once decoded, resume
// once the next two are ready: nothing skipped, nothing late.
TEST_F(HostRecipe, SeekShowsEveryFrameWhenPausedAndTheTargetIsAStill)
{
    const struct {
        const char* why;
        bool paused;
        int skipped;
        int late;
    } rows[] = {
        {"naive: flush and setTime while rendering", false, 3, 0},
        {"the recipe: pause, flush, setTime, the target as a still, resume", true, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        Decoder decoder(rig, 200); // 8 s
        rig.listener.onWanted = [&decoder](int) { decoder.answer(); };
        rig.openAt(0);
        // Started by the recipe above: the seek is the only event that counts.
        decoder.restartAt(0);
        decoder.waitForReady(1);
        decoder.pushNext();
        decoder.waitForReady(2);
        decoder.endAfter = 6000;
        rig.run(); // ends once 6000 is shown
        ASSERT_EQ(decoder.shownTime(), 6000);
        decoder.endAfter = 2000;
        decoder.latency = 20;
        rig.log.clear();
        if (row.paused) {
            // Already paused here (the host's end above): the recipe's steps.
            rig.render->flush();
            rig.render->setTime(1000);
            decoder.restartAt(25);
            decoder.waitForReady(1);
            decoder.pushNext();
            decoder.waitForReady(2);
        } else {
            // Resumed first, then the naive seek as the render renders.
            decoder.endAfter = 6040;
            TestPlatform::at(TestPlatform::now() + 1, [&] {
                rig.render->flush();
                rig.render->setTime(1000);
                decoder.restartAt(25);
                decoder.endAfter = 2000;
            });
        }
        const Count c = countOf(rig.run());
        EXPECT_EQ(c.skipped, row.skipped) << ::testing::PrintToString(c.skips);
        EXPECT_EQ(c.late, row.late);
        EXPECT_EQ(decoder.shownTime(), 2000);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// Pause and resume. setRendering(false) drains the queue: the frames the
// host had handed over and the render had not shown are gone. A host that
// goes on after a resume from where its decoder stands jumps over them; one
// that hands over again from the frame after the one shown (parameter 5)
// shows every frame. The pause comes while the frame at 520 is awaited and
// the one at 560 is queued (both pushed at the render's last ask), and lasts
// 300 ms of virtual time, during which the clock stands.
TEST_F(HostRecipe, AResumeAfterAPauseHandsTheDrainedFramesOverAgain)
{
    const struct {
        const char* why;
        bool handOverAgain;
        int shown; // of 25
    } rows[] = {
        {"goes on from the decoder: the two drained frames are never shown", false, 23},
        {"hands over again from the frame after the one shown", true, 25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        Decoder decoder(rig, 25);
        rig.listener.onWanted = [&decoder](int) { decoder.answer(); };
        rig.openAt(0);
        decoder.restartAt(0);
        decoder.waitForReady(1);
        decoder.pushNext();
        decoder.waitForReady(2);
        decoder.endAfter = 560; // nothing after 560 is handed over before the pause
        TestPlatform::at(500, [&rig] { rig.render->setRendering(false); });
        rig.run();
        ASSERT_EQ(decoder.shownTime(), 480);
        ASSERT_EQ(decoder.next, 15) << "520 and 560 were handed over, then drained";
        const int64_t pausedAt = rig.render->getTime();
        TestPlatform::advance(300);
        EXPECT_EQ(rig.render->getTime(), pausedAt) << "the clock stands while paused";
        if (row.handOverAgain)
            decoder.next = static_cast<int>(decoder.shownTime() / kSpacing) + 1;
        decoder.endAfter = INT64_MAX;
        rig.log.clear();
        const Count c = countOf(rig.run());
        EXPECT_EQ(c.skipped, 0);
        EXPECT_EQ(c.shown + 13, row.shown) << "13 frames were shown before the pause";
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// The end of a stream. No callback says the last frame was shown: a host
// that has nothing more answers onFramesWanted with nothing, and the render
// waits a duration for a push, logs "Render Waiting Frame Too Long." and
// asks again, its clock running. The host knows the end from the shown
// frame's time (parameter 5 is the last frame's) or from the clock (past the
// last frame's time plus a duration, when the last picture has had its
// time on screen), and then pauses.
TEST_F(HostRecipe, TheEndOfAStreamIsTheLastFrameShownOrTheClockPastIt)
{
    const struct {
        const char* why;
        bool byClock;
        int asksAfterTheLast; // asks that found nothing after the last frame was shown
    } rows[] = {
        {"by the shown frame's time: at the first ask after it", false, 1},
        {"by the clock past the last frame's end (200)", true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        Decoder decoder(rig, 5); // 0 to 160
        rig.openAt(0);
        decoder.restartAt(0);
        decoder.waitForReady(1);
        decoder.pushNext();
        decoder.waitForReady(2);
        std::vector<int64_t> clockAtEmptyAsks;
        rig.listener.onWanted = [&](int) {
            if (decoder.next < 5) {
                decoder.answer();
                return;
            }
            if (decoder.shownTime() != 160)
                return; // the last frame is queued, not yet shown
            const int64_t clock = rig.render->getTime();
            clockAtEmptyAsks.push_back(clock);
            if (row.byClock ? clock >= 160 + kSpacing : true)
                rig.render->setRendering(false);
        };
        const Strings events = rig.run();
        EXPECT_EQ(static_cast<int>(clockAtEmptyAsks.size()), row.asksAfterTheLast);
        // Each ask that found nothing came one duration (40) after the last,
        // the clock running: the first as the last frame was shown.
        for (size_t k = 0; k < clockAtEmptyAsks.size(); ++k)
            EXPECT_EQ(clockAtEmptyAsks[k], 160 + kSpacing * static_cast<int64_t>(k));
        int waitingLines = 0;
        for (const std::string& e : events)
            waitingLines += e.find("Render Waiting Frame Too Long.") != std::string::npos;
        int waitingLogs = 0;
        for (const TestPlatform::LogRecord& r : TestPlatform::logRecords())
            waitingLogs += r.text == "Render Waiting Frame Too Long." && r.level == 3 && r.tag == "SRF";
        EXPECT_EQ(waitingLines, row.asksAfterTheLast - 1);
        EXPECT_EQ(waitingLogs, row.asksAfterTheLast - 1);
        EXPECT_EQ(countOf(events).skipped, 0);
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

} // namespace
