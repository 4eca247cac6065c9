#pragma once

#include <cstdint>

namespace PlayerKit {

// What the sound did, for --stats: kept by the player after the sound was
// dropped, so the figures of what did play are not lost.
struct SoundFigures {
    // The device ran dry while the sound played.
    int64_t underruns = 0;
    // Times the sound clock stood still for longer than kHoldMs while the
    // sound played (a device that rewinds, a stalled server): the picture
    // holds with it, which frame lateness cannot see.
    int64_t clockHolds = 0;
    // The longest such hold, in ms.
    int64_t longestHoldMs = 0;
    // Where the sound clock stood last (-1: never ran).
    int64_t playedMs = -1;

    static constexpr int64_t kHoldMs = 100;
};

} // namespace PlayerKit
