#pragma once

#include <cstdint>

#include "weft/Types.h"

// Converts a time value in timeBase units (one unit lasts num/den seconds) to
// milliseconds, rounded: value * num * 1000 / den + 0.5, truncated toward zero.
//
// Wherever value * num * 1000 fits in 64 bits the result is exactly that of
// the plain 64-bit/double formula (products formed in int64, divided in double),
// so existing timings do not move. Beyond that the product is formed in 128
// bits and divided exactly, and a result outside the int64 range saturates.
// A den of 0 or below makes the time base unreadable: the result is 0, as for
// a frame whose time base cannot be read. A negative num is computed as given
// (a negative time).
int64_t toMilliseconds(int64_t value, Weft::TimeBase timeBase);
