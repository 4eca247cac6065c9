#include "vrender/ClockFollow.h"

#include "vrender/SaturatingMath.h"

namespace ClockFollow {

Reference choose(int64_t now, bool following, int64_t syncTime)
{
    Reference reference{now, false, 0, 0};
    if (!following)
        return reference;
    reference.syncTime = syncTime;
    reference.drift = TimeMath::saturatingSub(syncTime, now);
    if (reference.drift >= -kWindowMs && reference.drift <= kWindowMs) {
        // In double, as the blend always was; saturates only when now itself
        // lies within a few ms of the int64 limits.
        reference.refTime =
            TimeMath::saturatingTruncate(static_cast<double>(reference.drift) * kBlend + static_cast<double>(now));
    } else {
        reference.desync = true;
        reference.refTime = syncTime;
    }
    return reference;
}

} // namespace ClockFollow
