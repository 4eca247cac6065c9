#pragma once

#include <cstdint>
#include <limits>

// Clock and frame times are signed 64-bit milliseconds that come from the
// application (timestamps, setTime, an external clock) and may lie anywhere in
// that range. Sums and differences of them saturate instead of overflowing, so
// an absurd input gives an absurd but defined time, never undefined behaviour.
namespace TimeMath {

inline int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

inline int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

// Truncates toward zero like a cast, but maps values outside the int64 range
// (and NaN, to 0) onto it instead of leaving the conversion undefined.
inline int64_t saturatingTruncate(double value)
{
    // 2^63 is exact in double; every double below it converts safely.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value != value)
        return 0;
    if (value >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace TimeMath
