#pragma once

#include <cstdint>

namespace PlayerKit {

// Where a headless run (--frames, --stats, --screenshot) stands, as the
// player's window sees it at one tick of its poll timer.
struct HeadlessProgress {
    // --frames; 0 when not given.
    int64_t framesWanted = 0;
    // Frames the render took, shown or skipped, and frames shown, both
    // counted from the --seek when there is one.
    int64_t taken = 0;
    int64_t shown = 0;
    // The media ended: nothing more to decode, every frame taken.
    bool ended = false;
    // The frame delivered last has not been painted yet.
    bool lastFrameAwaitsPaint = false;
    // Ticks spent at the end waiting for that paint.
    int ticksWaitedForPaint = 0;
};

// The poll ticks a run at its end waits for the last frame's paint: that
// paint usually comes within a tick or two, and a window that is never
// painted (hidden) ends after half a second of 5 ms ticks anyway.
constexpr int kLastPaintWaitTicks = 100;

// Whether a headless run stops now. --frames stops once the render took that
// many frames, shown or skipped (a slow or busy machine skips its late frames
// and must still stop), and one of them was shown at least, so that there is
// a picture to keep. The end of the media stops once its last frame was
// painted, or the wait for that paint is over.
inline bool headlessRunIsOver(const HeadlessProgress& p)
{
    if (p.framesWanted > 0 && p.taken >= p.framesWanted && p.shown > 0)
        return true;
    return p.ended && (!p.lastFrameAwaitsPaint || p.ticksWaitedForPaint >= kLastPaintWaitTicks);
}

} // namespace PlayerKit
