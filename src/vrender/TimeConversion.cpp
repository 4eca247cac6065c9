#include "vrender/TimeConversion.h"

#include <limits>

#include "vrender/SaturatingMath.h"

namespace {
// -Wpedantic accepts the GCC/Clang 128-bit integer only as an extension.
__extension__ typedef __int128 Int128;
} // namespace

int64_t toMilliseconds(int64_t value, Weft::TimeBase timeBase)
{
    if (timeBase.den <= 0)
        return 0;

    int64_t scaled = 0;
    int64_t product = 0;
    const bool overflows = __builtin_mul_overflow(value, static_cast<int64_t>(timeBase.num), &scaled) ||
                           __builtin_mul_overflow(scaled, static_cast<int64_t>(1000), &product);
    if (!overflows) {
        // The 64-bit form. Its double can still round up to 2^63 (a product
        // near INT64_MAX over den 1), hence the saturating conversion.
        return TimeMath::saturatingTruncate(static_cast<double>(product) / static_cast<double>(timeBase.den) + 0.5);
    }

    // |value * num * 1000| < 2^63 * 2^31 * 2^10 = 2^104: fits in 128 bits, and
    // so does twice it. trunc(p / den + 0.5) == trunc((2p + den) / (2 den)) in
    // exact integer arithmetic, whose division truncates toward zero.
    const Int128 exact = static_cast<Int128>(value) * timeBase.num * 1000;
    const Int128 rounded = (2 * exact + timeBase.den) / (2 * static_cast<Int128>(timeBase.den));
    if (rounded > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (rounded < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}
