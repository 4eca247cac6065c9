#pragma once

#include <cstdint>

#include "vrender/SaturatingMath.h"

// How the render task chooses the clock a frame is measured against: its own
// clock, or an attached external clock that it follows.
//
// Small differences between the two are blended in (a fifth of the drift per
// look), so jitter of the external clock does not shake the frame timing;
// larger ones mean the external clock jumped (a seek, a stall) and the render
// clock is reset to it. Pure: no clock is read or changed here.
namespace ClockFollow {

// Up to this drift (ms, either side, inclusive) the external clock is blended
// in; beyond it the render clock is reset. 40 ms is one frame at 25 fps: more
// than an audio clock's jitter, less than any real jump.
constexpr int64_t kWindowMs = 40;
// Share of the drift taken over per look.
constexpr double kBlend = 0.2;

struct Reference {
    int64_t refTime; // what the frame is measured against
    bool desync;     // the drift is outside the window: reset the render clock to syncTime
    int64_t drift;   // syncTime - now (0 when not following)
    int64_t syncTime;
};

// now: the render's own clock. following: an external clock is attached and
// runs; syncTime is then its time in ms.
Reference choose(int64_t now, bool following, int64_t syncTime);

// Whether the application's setTime(ms) on a clock that reads `now` is a
// correction (pulling the render's clock to a sound clock, say: within the
// window the render itself would blend) rather than a seek to a new position.
inline bool isCorrection(int64_t now, int64_t ms)
{
    const int64_t jump = TimeMath::saturatingSub(ms, now);
    return jump >= -kWindowMs && jump <= kWindowMs;
}

} // namespace ClockFollow
