#include "vrender/FrameLook.h"

#include "vrender/SaturatingMath.h"

namespace FrameLook {

namespace {

bool skipsLate(const Frame& frame)
{
    if (frame.laterFrameQueued)
        return true;
    if (frame.seekTarget != kNoSeek && frame.frameTime < frame.seekTarget)
        return true;
    // Rounded down, so that a duration of 1 ms asks for no standing at all.
    const int64_t standing = frame.frameDuration * kStandShareNum / kStandShareDen;
    return frame.pictureStood < standing;
}

} // namespace

Decision look(const Frame& frame)
{
    Decision decision{};
    decision.delay = TimeMath::saturatingSub(frame.frameTime, frame.refTime);
    if (decision.delay <= -kSkipDurations * frame.frameDuration && skipsLate(frame)) {
        decision.action = Action::Skip;
        return decision;
    }
    // A late frame that is shown goes on to the show below with a negative
    // wait (never waited), so it goes out at once.
    decision.far = decision.delay > kFarDurations * frame.frameDuration;
    decision.waitTime = decision.far ? frame.frameDuration : decision.delay;
    // What is left after the wait: nothing (due now) or still ahead.
    const int64_t remaining = TimeMath::saturatingSub(decision.delay, decision.waitTime);
    decision.action = remaining <= 0 ? Action::Show : Action::LookAgain;
    return decision;
}

} // namespace FrameLook
