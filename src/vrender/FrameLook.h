#pragma once

#include <cstdint>
#include <limits>

// The render task's look at the frame in hand: how far it lies ahead of the
// reference clock, and whether to skip it, show it (after an optional wait) or
// wait a little and look again. Pure: the loop reads the clocks, prints the
// trace lines, waits and delivers; this only decides.
//
// Every threshold is measured in frame durations (the learnt spacing between
// frames), so the behaviour scales with the frame rate.
namespace FrameLook {

// A frame late by this many durations or more is late. It is skipped when a
// later frame is queued behind it (showing it would only delay that one),
// and when it comes from before the position of the last seek (the
// decoder's lead-in from the key frame). Otherwise it is the newest picture
// there is, and it is shown once the picture on screen has stood for
// kStandShare of a duration:
// - a source with a fixed latency (a live stream, a slow decoder) brings one
//   late frame per duration, give or take its jitter; every one is shown;
// - a host that cannot keep up (frames further apart than a duration) still
//   moves the picture at each frame;
// - frames that come faster than that (a burst after a stall, one per
//   onFramesWanted) are shown at most every half duration instead of being
//   flashed back to back.
constexpr int64_t kSkipDurations = 1;
// Half: a jitter of up to half a duration still counts as one frame per
// duration, and a burst still leaves each picture on screen at least that
// long.
constexpr int64_t kStandShareNum = 1;
constexpr int64_t kStandShareDen = 2;
// A frame further ahead than this many durations is approached in waits of
// one duration, looking at the clocks again after each, so that a clock
// change (setTime, an external clock) is noticed within one frame.
constexpr int64_t kFarDurations = 2;
// Waits shorter than this are not worth a timed wait (the wake-up would be
// late by about as much): the frame is treated as due.
constexpr int64_t kMinWaitMs = 3;

// No seek yet: no frame is lead-in.
constexpr int64_t kNoSeek = std::numeric_limits<int64_t>::min();

enum class Action {
    Skip,      // not shown (see kSkipDurations)
    Show,      // show it, after waitTime when that is worth waiting
    LookAgain  // wait waitTime when worth it, then look again
};

struct Frame {
    int64_t frameTime;     // the frame's time, ms
    int64_t refTime;       // the clock it is measured against, ms
    int64_t frameDuration; // the learnt spacing, ms, >= 1
    bool laterFrameQueued; // the queue holds a frame behind this one
    int64_t pictureStood;  // how long (ms, render clock) the picture on screen has stood
    int64_t seekTarget;    // the position the last seek set (kNoSeek: none)
};

struct Decision {
    int64_t delay;    // frameTime - refTime: ahead (>0) or late (<0)
    bool far;         // more than kFarDurations ahead (traced as "Disc", else "Wait")
    int64_t waitTime; // meaningless for Skip
    Action action;
};

Decision look(const Frame& frame);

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
