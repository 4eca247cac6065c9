#pragma once

#include <cstdint>

namespace PlayerKit {

// What became of the frames handed to the render, as counted by the frames
// themselves and by the paints of the widget.
//
// The render's part: a frame whose planes it locked was delivered (handed on
// to the GL engine); one released without ever being locked was skipped, or
// dropped when a flush, a pause or a close discarded it (its epoch had
// passed).
//
// The screen's part, for delivered frames: the first paint that began while a
// frame was the one delivered last uploaded it, and the frame was shown; a
// delivered frame replaced or cleared before any paint began never reached
// the screen and was overwritten.
struct PlaybackCounters {
    int64_t handed = 0;
    int64_t delivered = 0;
    int64_t skipped = 0;
    int64_t dropped = 0;
    int64_t shown = 0;
    int64_t overwritten = 0;
    // Lateness of shown frames while the clock ran: the clock when the paint
    // that showed the frame was done minus the frame's time, in ms.
    int64_t latenessSamples = 0;
    int64_t latenessSumMs = 0;
    int64_t worstLatenessMs = 0;
    // Picture against sound, for shown frames while the sound clock ran:
    // the frame's time minus the sound clock when the paint that showed it
    // was done, in ms (positive: the picture is early). The p95 and the
    // worst are of its absolute value.
    int64_t avSamples = 0;
    int64_t avSumMs = 0;
    int64_t avP95AbsMs = 0;
    int64_t avWorstAbsMs = 0;
    // Pictures the decoder dropped before converting them, because the
    // clock had already passed them (a machine too slow for the file): they
    // never became frames, so they are in none of the fates above.
    int64_t lateDropped = 0;

    // Handed frames the render has not delivered, skipped or dropped yet
    // (queued in the render).
    int64_t outstanding() const { return handed - delivered - skipped - dropped; }
    // What the viewer sees as skipped: frames the render skipped as late and
    // pictures the decoder dropped behind the clock.
    int64_t skippedAsLate() const { return skipped + lateDropped; }
    double meanAvOffsetMs() const
    {
        return avSamples ? static_cast<double>(avSumMs) / static_cast<double>(avSamples) : 0.0;
    }
    double meanLatenessMs() const
    {
        return latenessSamples ? static_cast<double>(latenessSumMs) / static_cast<double>(latenessSamples) : 0.0;
    }
};

} // namespace PlayerKit
