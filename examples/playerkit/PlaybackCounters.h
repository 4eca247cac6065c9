#pragma once

#include <cstdint>

namespace PlayerKit {

// What became of the frames handed to the render, as counted by the frames
// themselves: a frame whose planes were locked was shown; one released
// without ever being locked was skipped, or dropped when a flush, a pause or
// a close discarded it (its epoch had passed).
struct PlaybackCounters {
    int64_t handed = 0;
    int64_t shown = 0;
    int64_t skipped = 0;
    int64_t dropped = 0;
    // Lateness of shown frames while the clock ran: the clock when the render
    // locked the planes minus the frame's time, in ms.
    int64_t latenessSamples = 0;
    int64_t latenessSumMs = 0;
    int64_t worstLatenessMs = 0;

    // Handed frames whose fate is not known yet (queued in the render).
    int64_t outstanding() const { return handed - shown - skipped - dropped; }
    double meanLatenessMs() const
    {
        return latenessSamples ? static_cast<double>(latenessSumMs) / static_cast<double>(latenessSamples) : 0.0;
    }
};

} // namespace PlayerKit
