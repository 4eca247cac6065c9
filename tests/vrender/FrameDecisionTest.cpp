/*
 * Checks the arithmetic behind three rendering decisions on plain numbers, with no render or clock
 * running: whether a frame is skipped, shown or looked at again, which reference time follows from
 * an external clock, and what the gap between frames says about their duration. Most tests walk a
 * table whose rows hold the inputs followed by the expected results, and the rest call a predicate
 * directly on either side of its limit. Rows sit right at the limits and at the ends of int64_t,
 * so moving a threshold by one millisecond or letting a subtraction overflow fails a named row.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vrender/ClockFollow.h"
#include "vrender/FrameLook.h"
#include "vrender/FrameSpacing.h"

namespace {

using FrameLook::Action;

// One row for FrameLook::look: the six fields from frameTime to seekTarget are passed in that
// order, the four from delay on are what must come back. Rows are filled by position, so inserting
// or reordering a field silently shifts the neighbouring numbers in the whole table.
struct LookCase {
    const char* why;
    int64_t frameTime;
    int64_t refTime;
    int64_t frameDuration;
    bool laterFrameQueued;
    // Matters only for a frame late by a duration or more with nothing queued behind it: at 40 ms
    // a frame, 20 is long enough and 19 is not. A frame that is due, or late by 39, is shown even
    // at 0.
    int64_t pictureStood;
    // The comparison is strict: with a target of 2000, a late frame at 1999 is skipped and one at
    // 2000 is shown.
    int64_t seekTarget;
    // frameTime minus refTime, negative when the frame is late, and held at the int64_t limits
    // where the difference would not fit.
    int64_t delay;
    // True only above two durations: at 40 ms, 80 ahead is not far and waits the whole 80, while
    // 81 is far and waits just 40 before the next look.
    bool far;
    int64_t waitTime; // not compared for Skip
    Action action;
};

TEST(FrameLook, SkipsWaitsOrShows)
{
    // With these limits the plain subtraction overflows: kMax - (-1) and kMin - 1 have no int64_t
    // value, so the rows expect kMax and kMin themselves.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const bool later = true, nothing = false;
    constexpr int64_t kStood = 1000; // the picture on screen is old
    // Passed where no seek is in play. It must not count even a frame time of kMin as lying before
    // a target, or the late kMin row with nothing behind it would be skipped instead of shown.
    constexpr int64_t kNoSeek = FrameLook::kNoSeek;
    const LookCase cases[] = {
        {"due now", 1000, 1000, 40, later, kStood, kNoSeek, 0, false, 0, Action::Show},
        {"late by less than a duration is shown at once", 1000, 1039, 40, later, kStood, kNoSeek, -39, false, -39, Action::Show},
        {"30 ms late with 40 ms frames is shown", 1000, 1030, 40, later, kStood, kNoSeek, -30, false, -30, Action::Show},
        {"late by one duration is skipped", 1000, 1040, 40, later, kStood, kNoSeek, -40, false, 0, Action::Skip},
        {"late by more is skipped", 1000, 1500, 40, later, kStood, kNoSeek, -500, false, 0, Action::Skip},
        {"two durations ahead: one wait, then shown", 1080, 1000, 40, later, kStood, kNoSeek, 80, false, 80, Action::Show},
        {"just over two durations: one duration, look again", 1081, 1000, 40, later, kStood, kNoSeek, 81, true, 40, Action::LookAgain},
        {"200 ahead: approached in durations", 1200, 1000, 40, later, kStood, kNoSeek, 200, true, 40, Action::LookAgain},
        {"2 ms ahead with duration 1 is shown", 42, 40, 1, later, kStood, kNoSeek, 2, false, 2, Action::Show},
        {"3 ms ahead with duration 1 is far", 43, 40, 1, later, kStood, kNoSeek, 3, true, 1, Action::LookAgain},
        {"initial duration 50: 100 ahead waits once", 100, 0, 50, later, kStood, kNoSeek, 100, false, 100, Action::Show},
        {"initial duration 50: -49 is shown", 0, 49, 50, later, kStood, kNoSeek, -49, false, -49, Action::Show},
        {"initial duration 50: -50 is skipped", 0, 50, 50, later, kStood, kNoSeek, -50, false, 0, Action::Skip},
        {"delay saturates far ahead", kMax, -1, 40, later, kStood, kNoSeek, kMax, true, 40, Action::LookAgain},
        {"delay saturates far behind", kMin, 1, 40, later, kStood, kNoSeek, kMin, false, 0, Action::Skip},
        // With nothing queued behind it a late frame is shown at once: a skip
        // would catch up with nothing and only freeze the picture.
        {"late by one duration, nothing behind: shown at once", 1000, 1040, 40, nothing, kStood, kNoSeek, -40, false, -40, Action::Show},
        {"late by far more, nothing behind: shown at once", 1000, 1500, 40, nothing, kStood, kNoSeek, -500, false, -500, Action::Show},
        {"saturated far behind, nothing behind: shown", kMin, 1, 40, nothing, kStood, kNoSeek, kMin, false, kMin, Action::Show},
        {"ahead, nothing behind: as with frames behind", 1200, 1000, 40, nothing, kStood, kNoSeek, 200, true, 40, Action::LookAgain},
        // A picture newer than half a duration (just shown, or a seek or a
        // flush just now) is not replaced by a late frame: frames that come
        // faster than that would flash by.
        {"late, nothing behind, picture stood one duration: shown", 1000, 1040, 40, nothing, 40, kNoSeek, -40, false, -40,
         Action::Show},
        // Half a duration, so that a steady stream with a fixed latency and a
        // few ms of jitter loses none of its frames.
        {"late, nothing behind, picture stood a duration less 1 ms of jitter: shown", 1000, 1040, 40, nothing, 39,
         kNoSeek, -40, false, -40, Action::Show},
        {"late, nothing behind, picture stood half a duration: shown", 1000, 1040, 40, nothing, 20, kNoSeek, -40,
         false, -40, Action::Show},
        {"late, nothing behind, picture stood less than half: skipped", 1000, 1040, 40, nothing, 19, kNoSeek, -40,
         false, 0, Action::Skip},
        {"late, duration 1: no standing asked", 1000, 1001, 1, nothing, 0, kNoSeek, -1, false, -1, Action::Show},
        // Frames from before the last seek's position are the decoder's
        // lead-in from its key frame: late, they are never shown, however
        // long the picture has stood; once due, they are frames like any.
        {"late lead-in before the seek target: skipped", 1000, 2250, 40, nothing, kStood, 2000, -1250, false, 0,
         Action::Skip},
        {"late lead-in just before the target: skipped", 1999, 2100, 40, nothing, kStood, 2000, -101, false, 0,
         Action::Skip},
        {"the target's own frame, late: shown", 2000, 2100, 40, nothing, kStood, 2000, -100, false, -100, Action::Show},
        {"before the target but not late: shown", 1990, 2000, 40, nothing, kStood, 2000, -10, false, -10, Action::Show},
        {"before the target and due later: waited for", 1990, 1900, 40, nothing, kStood, 2000, 90, true, 40,
         Action::LookAgain},
        {"late, nothing behind, just after a seek: skipped", 0, 1000, 40, nothing, 0, kNoSeek, -1000, false, 0, Action::Skip},
        {"late by less than a duration, new picture: shown anyway", 1000, 1039, 40, nothing, 0, kNoSeek, -39, false, -39,
         Action::Show},
        {"late, frames behind, old picture: skipped as ever", 1000, 1040, 40, later, kStood, kNoSeek, -40, false, 0, Action::Skip},
        {"due, new picture: shown", 1000, 1000, 40, nothing, 0, kNoSeek, 0, false, 0, Action::Show},
        {"never shown (stood for ever): late frame shown", 1000, 1500, 40, nothing, kMax, kNoSeek, -500, false, -500,
         Action::Show},
    };
    for (const LookCase& c : cases) {
        // Names the row in a failure message, since all rows fail on the same few lines.
        SCOPED_TRACE(c.why);
        const FrameLook::Decision d = FrameLook::look(
            {c.frameTime, c.refTime, c.frameDuration, c.laterFrameQueued, c.pictureStood, c.seekTarget});
        EXPECT_EQ(d.delay, c.delay);
        EXPECT_EQ(d.action, c.action);
        // For a skip only delay and action are binding; the false and 0 in those rows are fillers,
        // and look may return anything there.
        if (c.action != Action::Skip) {
            EXPECT_EQ(d.far, c.far);
            EXPECT_EQ(d.waitTime, c.waitTime);
            // A late frame that is shown carries its negative delay as waitTime, -39 for a frame
            // at 1000 against 1039, so whoever uses the decision has to ask waitsBefore rather
            // than take waitTime as a sleep.
            EXPECT_FALSE(c.action == Action::Show && c.delay < 0 && FrameLook::waitsBefore(d)) << "a late frame is not waited for";
        }
    }
}

// The limit lies between 2 and 3, and negative times count as no wait. A frame 2 ms ahead
// therefore still gets a waitTime of 2 from look, though that is too short to be worth waiting
// for.
TEST(FrameLook, WaitsOfThreeMillisecondsOrMoreOnly)
{
    EXPECT_FALSE(FrameLook::worthWaiting(-5));
    EXPECT_FALSE(FrameLook::worthWaiting(0));
    EXPECT_FALSE(FrameLook::worthWaiting(2));
    EXPECT_TRUE(FrameLook::worthWaiting(3));
    EXPECT_TRUE(FrameLook::worthWaiting(80));
}

// One row for ClockFollow::choose: now, following and syncTime go in; refTime, desync and drift
// are expected back.
struct FollowCase {
    const char* why;
    int64_t now;
    // When false, syncTime is ignored altogether: 5000 against a clock at 1000 still gives 1000,
    // with no drift and no desync.
    bool following;
    int64_t syncTime;
    // Up to 40 ms apart this is four fifths of now plus one fifth of syncTime, truncated toward
    // zero only after the sum. For 1000 and 997 that is 999.4, so 999; truncating the fifth of -3
    // first would give 1000. For -100 and -103 it is -100.6, so -100, where rounding down would
    // give -101.
    int64_t refTime;
    bool desync;
    // syncTime minus now, before any blending, so it keeps its sign and full size even when the
    // reference moves by only a fifth of it.
    int64_t drift;
};

TEST(ClockFollow, BlendsWithinFortyMillisecondsAndResetsBeyond)
{
    const FollowCase cases[] = {
        {"no external clock: own clock", 1000, false, 5000, 1000, false, 0},
        {"40 ahead: a fifth of it", 1000, true, 1040, 1008, false, 40},
        {"40 behind: a fifth of it", 1000, true, 960, 992, false, -40},
        {"41 ahead: reset to it", 1000, true, 1041, 1041, true, 41},
        {"41 behind: reset to it", 1000, true, 959, 959, true, -41},
        {"39 ahead: 7.8 truncated", 1000, true, 1039, 1007, false, 39},
        {"3 behind: 999.4 truncated", 1000, true, 997, 999, false, -3},
        {"3 behind near 0: -0.6 toward zero", 0, true, -3, 0, false, -3},
        {"negative times: -100.6 toward zero", -100, true, -103, -100, false, -3},
        {"in step", 1000, true, 1000, 1000, false, 0},
        {"far off, drift saturates", std::numeric_limits<int64_t>::min(), true, std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::max(), true, std::numeric_limits<int64_t>::max()},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.why);
        const ClockFollow::Reference r = ClockFollow::choose(c.now, c.following, c.syncTime);
        EXPECT_EQ(r.refTime, c.refTime);
        EXPECT_EQ(r.desync, c.desync);
        EXPECT_EQ(r.drift, c.drift);
        // The returned syncTime is pinned only for a reset; rows that blend or use the own clock
        // leave it open.
        if (c.desync) {
            EXPECT_EQ(r.syncTime, c.syncTime);
        }
    }
}

// A setTime within the window the render would blend an external clock in
// is a correction (the player pulling the clock to the sound's), anything
// further a seek.
TEST(ClockFollow, SetTimeWithinFortyMillisecondsIsACorrection)
{
    // The distance between these two does not fit in int64_t. Wrapped around it would come out as
    // -1 or 1, well inside the 40 ms window, and the farthest possible jump would pass for a
    // correction.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        int64_t now;
        int64_t ms;
        bool correction;
    } cases[] = {
        {1000, 1000, true}, {1000, 1040, true}, {1000, 960, true}, {1000, 1041, false}, {1000, 959, false},
        {0, 5000, false},   {5000, 0, false},   {kMin, kMax, false}, {kMax, kMin, false},
    };
    for (const auto& c : cases) {
        // These rows have no description, so the two times identify the failing one.
        SCOPED_TRACE(testing::Message() << c.now << " -> " << c.ms);
        EXPECT_EQ(ClockFollow::isCorrection(c.now, c.ms), c.correction);
    }
}

// Gaps from 1 to 49 become the duration; outside that range the result is 40, the same value that
// is passed as the second argument. The limit is exact: 49 is learnt, 50 is not.
TEST(FrameSpacing, LearnsGapsOfOneToFortyNine)
{
    const struct {
        int64_t gap;
        int64_t learnt;
    } cases[] = {
        {-40, 40}, // a seek backwards
        {0, 40},   // a repeated time
        {1, 1},    {2, 2}, {49, 49},
        {50, 40},  // the initial value, or slower than 20 fps
        {200, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        EXPECT_EQ(FrameSpacing::learnDuration(c.gap, 40), c.learnt);
    }
}

// The limit scales with the duration and is itself not big: 3 x 40 = 120 is still ordinary, 121 is
// big. The sign counts, so a jump back by 1000 is not a big gap however large it is.
TEST(FrameSpacing, BigGapIsMoreThanThreeDurations)
{
    EXPECT_FALSE(FrameSpacing::isBigGap(120, 40));
    EXPECT_TRUE(FrameSpacing::isBigGap(121, 40));
    EXPECT_FALSE(FrameSpacing::isBigGap(3, 1));
    EXPECT_TRUE(FrameSpacing::isBigGap(4, 1));
    EXPECT_FALSE(FrameSpacing::isBigGap(-1000, 40));
}

} // namespace
