/*
 * Checks toMilliseconds, which turns a timestamp counted in units of num/den seconds into whole
 * milliseconds, in two ways. A table pins hand-picked results for rounding, unusable denominators
 * and the 64-bit limits. A seeded random sweep then compares the function with plain 64-bit and
 * double arithmetic, restricted to inputs whose product fits in 64 bits, since that arithmetic is
 * undefined beyond them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "vrender/TimeConversion.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One table row: value * base.num / base.den is a time in seconds, expected is the same time in
// milliseconds, and why labels the row when it fails.
struct Case {
    const char* why;
    int64_t value;
    Weft::TimeBase base;
    int64_t expected;
};

TEST(ToMilliseconds, ConvertsRoundsAndSaturates)
{
    // Adding 0.5 and then truncating toward zero makes negative results asymmetric: -1 at 1/3 is
    // -333.33, plus 0.5 is -332.83, cut to -332 and not -333.
    const Case cases[] = {
        {"90 kHz: 45 / 90 s", 45, {1, 90}, 500},
        {"a third rounds down", 1, {1, 3}, 333},
        {"two thirds round up", 1, {2, 3}, 667},
        {"ms stay ms", 7, {1, 1000}, 7},
        {"half a ms rounds up", 1, {1, 2000}, 1},
        {"just under half rounds down", 499, {1, 1000000}, 0},
        {"negative: +0.5 then toward zero", -45, {1, 90}, -499},
        {"negative third", -1, {1, 3}, -332},
        {"num 0 is time 0", 123456, {0, 1}, 0},
        {"negative num gives a negative time", 5, {-1, 1}, -4999},
        {"den 0 is unreadable", 45, {1, 0}, 0},
        {"negative den is unreadable", 45, {1, -90}, 0},
        {"den INT32_MIN is unreadable", kMax, {1, std::numeric_limits<int32_t>::min()}, 0},
        // value * num * 1000 overflows 64 bits from here on; the result is
        // exact where it fits and saturated where it does not.
        {"INT64_MAX in ms fits", kMax, {1, 1000}, kMax},
        {"INT64_MIN in ms: -2^63 + 0.5 toward zero", kMin, {1, 1000}, kMin + 1},
        {"huge 90 kHz timestamp", int64_t{1} << 60, {1, 90000}, 12810238940076078},
        {"huge negative 90 kHz timestamp", -(int64_t{1} << 60), {1, 90000}, -12810238940076077},
        {"INT64_MAX at 90 kHz", kMax, {1, 90000}, 102481911520608620},
        {"too large saturates", kMax, {1000, 1}, kMax},
        {"too small saturates", kMin, {1000, 1}, kMin},
        {"INT64_MIN times -1 saturates", kMin, {-1, 1}, kMax},
        {"INT64_MIN times -1/1000 saturates", kMin, {-1, 1000}, kMax},
        {"ratio 3/7 of 2^62 seconds", int64_t{1} << 62, {3, 7}, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(toMilliseconds(c.value, c.base), c.expected);
    }
}

// Where the 64-bit product does not overflow, the result is bit for bit
// that of the 64-bit/double form (doubles round above 2^53, and existing
// timings must not move).
TEST(ToMilliseconds, MatchesTheSixtyFourBitFormWhereItDoesNotOverflow)
{
    // Call it only after the overflow checks below, and with a nonzero den. 1 at 2/3 gives 2000 /
    // 3 + 0.5 = 667.17, so 667.
    auto legacy = [](int64_t value, Weft::TimeBase base) {
        const int64_t product = value * base.num * 1000;
        return static_cast<int64_t>(static_cast<double>(product) / static_cast<double>(base.den) + 0.5);
    };
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    const Weft::TimeBase bases[] = {{1, 1000}, {1, 90000}, {1001, 30000}, {1, 3}, {7, 1}, {-1, 90}, {1, 1}};
    int compared = 0;
    for (const Weft::TimeBase& base : bases) {
        for (int i = 0; i < 2000; ++i) {
            // Magnitudes from 2^0 to 2^62, both signs.
            const int bits = static_cast<int>(random() % 63);
            // The shift is at least 1, which clears the sign bit, so the negation below cannot
            // overflow.
            int64_t value = static_cast<int64_t>(random() >> (63 - bits));
            if (random() & 1)
                value = -value;
            int64_t scaled;
            int64_t product;
            // Multiplies in the same order as legacy, so a pair that passes here cannot overflow
            // there.
            if (__builtin_mul_overflow(value, static_cast<int64_t>(base.num), &scaled) ||
                __builtin_mul_overflow(scaled, int64_t{1000}, &product))
                continue;
            ASSERT_EQ(toMilliseconds(value, base), legacy(value, base))
                << value << " in " << base.num << "/" << base.den;
            ++compared;
        }
    }
    // Skipped draws are not counted, so this fails if too few of the 14000 were really compared.
    EXPECT_GT(compared, 5000); // the sample reaches the large values it is about
}

} // namespace
