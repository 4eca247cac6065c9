#include "vrender/FrameLook.h"

#include "vrender/SaturatingMath.h"

namespace FrameLook {

Decision look(int64_t frameTime, int64_t refTime, int64_t frameDuration, bool laterFrameQueued,
              int64_t pictureStood)
{
    Decision decision{};
    decision.delay = TimeMath::saturatingSub(frameTime, refTime);
    const int64_t skipBound = kSkipDurations * frameDuration;
    // Late with nothing behind it and a picture that has stood its time: on
    // to the show below, with a negative wait (never waited), so it goes out
    // at once.
    const bool pictureIsNew = pictureStood < skipBound;
    if (decision.delay <= -skipBound && (laterFrameQueued || pictureIsNew)) {
        decision.action = Action::Skip;
        return decision;
    }
    decision.far = decision.delay > kFarDurations * frameDuration;
    decision.waitTime = decision.far ? frameDuration : decision.delay;
    // What is left after the wait: nothing (due now) or still ahead.
    const int64_t remaining = TimeMath::saturatingSub(decision.delay, decision.waitTime);
    decision.action = remaining <= 0 ? Action::Show : Action::LookAgain;
    return decision;
}

} // namespace FrameLook
