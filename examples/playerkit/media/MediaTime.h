#pragma once

#include <cstdint>

#include "weft/Types.h"

namespace PlayerKit {

// A timestamp in milliseconds, rounded the way the render rounds frame times,
// so that the host's idea of "the frame at 5000 ms" is the render's too. A
// time base with a zero denominator gives 0.
inline int64_t toMilliseconds(int64_t value, Weft::TimeBase timeBase)
{
    if (timeBase.den == 0)
        return 0;
    const int64_t scaled = value * timeBase.num * 1000;
    return static_cast<int64_t>(static_cast<double>(scaled) / static_cast<double>(timeBase.den) + 0.5);
}

// The first timestamp in timeBase whose time is at or after ms. A time base
// with a zero numerator gives 0.
inline int64_t fromMilliseconds(int64_t ms, Weft::TimeBase timeBase)
{
    if (timeBase.num == 0)
        return 0;
    const int64_t unitsScaled = ms * timeBase.den;
    const int64_t divisor = static_cast<int64_t>(timeBase.num) * 1000;
    int64_t value = unitsScaled / divisor;
    while (toMilliseconds(value, timeBase) < ms)
        ++value;
    while (value > 0 && toMilliseconds(value - 1, timeBase) >= ms)
        --value;
    return value;
}

} // namespace PlayerKit
