#pragma once

#include <cstdint>

// What the render task learns from the spacing (gap) between the times of
// consecutive frames.
namespace FrameSpacing {

// Assumed until a spacing is learnt: the wait for a pushed frame times out
// after it, and it is the unit of the skip and wait thresholds.
constexpr int64_t kInitialFrameDuration = 50;
// Gaps in [kMinLearnt, kMaxLearnt] are taken as the frame duration. 49 keeps
// out the initial 50 ms and anything slower than 20 fps (gaps that long are
// usually dropped or missing frames); 0 and negative gaps are repeats and
// seeks.
constexpr int64_t kMinLearnt = 1;
constexpr int64_t kMaxLearnt = 49;
// A gap of more than this many durations is traced as a discontinuity.
constexpr int64_t kBigGapDurations = 3;

inline int64_t learnDuration(int64_t gap, int64_t frameDuration)
{
    return gap >= kMinLearnt && gap <= kMaxLearnt ? gap : frameDuration;
}

inline bool isBigGap(int64_t gap, int64_t frameDuration) { return gap > kBigGapDurations * frameDuration; }

} // namespace FrameSpacing
