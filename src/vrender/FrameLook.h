#pragma once

#include <cstdint>

// The render task's look at the frame in hand: how far it lies ahead of the
// reference clock, and whether to skip it, show it (after an optional wait) or
// wait a little and look again. Pure: the loop reads the clocks, prints the
// trace lines, waits and delivers; this only decides.
//
// Every threshold is measured in frame durations (the learnt spacing between
// frames), so the behaviour scales with the frame rate.
namespace FrameLook {

// A frame late by this many durations or more is skipped when a later frame
// is queued behind it: showing it would only delay that frame. With nothing
// behind it, it is shown at once when the picture on screen has stood for
// kSkipDurations or more (a host that cannot keep up still gets a picture
// for each frame it brings), and skipped while that picture is newer: after
// a seek (setTime, flush) the frames from before the target come one per
// onFramesWanted, as fast as asked, and showing each would flash them back
// to back.
constexpr int64_t kSkipDurations = 1;
// A frame further ahead than this many durations is approached in waits of
// one duration, looking at the clocks again after each, so that a clock
// change (setTime, an external clock) is noticed within one frame.
constexpr int64_t kFarDurations = 2;
// Waits shorter than this are not worth a timed wait (the wake-up would be
// late by about as much): the frame is treated as due.
constexpr int64_t kMinWaitMs = 3;

enum class Action {
    Skip,      // too late, and a later frame is queued or the picture is new; not shown
    Show,      // show it, after waitTime when that is worth waiting
    LookAgain  // wait waitTime when worth it, then look again
};

struct Decision {
    int64_t delay;    // frameTime - refTime: ahead (>0) or late (<0)
    bool far;         // more than kFarDurations ahead (traced as "Disc", else "Wait")
    int64_t waitTime; // meaningless for Skip
    Action action;
};

// laterFrameQueued: the queue holds a frame behind the one in hand.
// pictureStood: how long (ms, render clock) the picture on screen has stood,
// counted from when it was shown or from the last setTime or flush.
Decision look(int64_t frameTime, int64_t refTime, int64_t frameDuration, bool laterFrameQueued,
              int64_t pictureStood);

// Whether waitTime is long enough to be waited for.
inline bool worthWaiting(int64_t waitTime) { return waitTime >= kMinWaitMs; }

// Whether the loop waits before it acts on the decision. A frame still far
// ahead is waited for however short the learnt duration is: looking again at
// once would spin with the render mutex held, shutting flush, setTime and the
// other host calls out until the frame is due, which for a frame far in the
// future is never. The short threshold only matters for a frame about to be
// shown, where a late wake-up would make it late.
inline bool waitsBefore(const Decision& decision)
{
    return decision.action == Action::LookAgain ? decision.waitTime > 0 : worthWaiting(decision.waitTime);
}

} // namespace FrameLook
