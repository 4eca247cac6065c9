/*
 * Checks the pictures CPatternSource draws and the times it gives them. Apart from the first test,
 * each one takes frames from a CFramePool of the source's own size, has readFrame fill them, and
 * then looks at pixels, timestamps or the result. Every read moves the source on by one frame, so
 * the order of reads and seeks decides which picture a test sees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "video/CFramePool.h"
#include "video/CPatternSource.h"

using PlayerKit::CFramePool;
using PlayerKit::CPatternSource;
using PlayerKit::IFrameSource;
using PlayerKit::Rgb;

namespace {

Rgb pixelAt(const PlayerKit::CVideoFrame& frame, int x, int y)
{
    // Rows start stride() bytes apart, so y steps by the stride rather than by width * 3.
    const uint8_t* p = frame.pixels() + y * frame.stride() + x * 3;
    return Rgb{p[0], p[1], p[2]};
}

bool same(Rgb a, Rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

} // namespace

TEST(PatternSource, DescribesItself)
{
    CPatternSource source;
    EXPECT_EQ(source.info().width, 1280);
    EXPECT_EQ(source.info().height, 720);
    EXPECT_EQ(source.info().timeBase.num, 1);
    EXPECT_EQ(source.info().timeBase.den, 30);
    EXPECT_EQ(source.info().pixelAspectNum, 1);
    EXPECT_EQ(source.info().pixelAspectDen, 1);
    // Without a frame count the pattern is endless, which is told as -1.
    EXPECT_EQ(source.info().durationMs, -1);
}

TEST(PatternSource, DrawsTheBarsWhereTheyBelongAndOverwritesEveryPixel)
{
    CPatternSource source;
    auto pool = CFramePool::create(1, 1280, 720);
    auto frame = pool->tryAcquire();
    std::memset(frame->pixels(), 0x77, static_cast<size_t>(frame->stride()) * 720); // remains of a recycled frame
    ASSERT_EQ(source.readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);

    const Rgb expected[CPatternSource::kBarCount] = {
        {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}};
    for (int bar = 0; bar < CPatternSource::kBarCount; ++bar) {
        SCOPED_TRACE(bar);
        // Bar k covers the columns from k * 1280 / 7 to (k + 1) * 1280 / 7.
        const int left = (bar * 1280 + 6) / 7;
        // Adding 6 before dividing by 7 rounds up to a whole column. Bar 1 begins at 182.86, so
        // left is 1286 / 7 = 183; bar 2 begins at 365.71, so right is 366 - 1 = 365.
        const int right = ((bar + 1) * 1280 + 6) / 7 - 1;
        // Row 479 is the last of the bars; row 480 is checked below as background.
        for (int y : {0, 240, 479}) {
            for (int x : {left, (left + right) / 2, right})
                EXPECT_TRUE(same(pixelAt(*frame.get(), x, y), expected[bar])) << x << "," << y;
        }
    }
    EXPECT_TRUE(same(pixelAt(*frame.get(), 0, 480), CPatternSource::kBackground));
    EXPECT_TRUE(same(pixelAt(*frame.get(), 1279, 719), CPatternSource::kBackground));

    // Every pixel is a bar colour, the background or the white of the marker
    // and the text: nothing of the 0x77 is left.
    std::set<std::tuple<int, int, int>> colours;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const Rgb c = pixelAt(*frame.get(), x, y);
            colours.insert({c.r, c.g, c.b});
        }
    }
    EXPECT_EQ(colours.count({0x77, 0x77, 0x77}), 0u);
    // The exact count also rules out blended shades, such as smoothed edges of the text would add.
    EXPECT_EQ(colours.size(), 8u) << "seven bars and the background (white is the first bar's)";
}

TEST(PatternSource, MovesAndNumbersEveryFrame)
{
    CPatternSource source;
    // Both frames are held at once for the comparison, so the pool needs two.
    auto pool = CFramePool::create(2, 1280, 720);
    auto first = pool->tryAcquire();
    auto second = pool->tryAcquire();
    ASSERT_EQ(source.readFrame(*first.get()), IFrameSource::ReadResult::kFrame);
    ASSERT_EQ(source.readFrame(*second.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_EQ(first->timestamp(), 0);
    EXPECT_EQ(second->timestamp(), 1);
    // Timestamps count thirtieths of a second: 1 * 1000 / 30 = 33.3, rounded to 33.
    EXPECT_EQ(second->timeMs(), 33);

    const size_t barsBytes = static_cast<size_t>(first->stride()) * CPatternSource::barsHeight(720);
    EXPECT_EQ(std::memcmp(first->pixels(), second->pixels(), barsBytes), 0) << "the bars stand still";
    const size_t bandBytes = static_cast<size_t>(first->stride()) * 720 - barsBytes;
    EXPECT_NE(std::memcmp(first->pixels() + barsBytes, second->pixels() + barsBytes, bandBytes), 0)
        << "the marker and the frame number change";
}

TEST(PatternSource, SeeksToThePictureShownAtATime)
{
    struct Case {
        int64_t ms;
        int64_t frame;
    };
    // Frame n lasts from round(n * 1000 / 30) ms to the next frame's time.
    const Case cases[] = {{0, 0}, {32, 0}, {33, 1}, {4999, 149}, {5000, 150}, {-40, 0}};
    auto pool = CFramePool::create(1, 64, 36);
    // The pairs sit on either side of a frame's start: frame 150 begins at 5000 ms, so 4999 still
    // shows 149. A time before the start gives frame 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        CPatternSource source(64, 36);
        ASSERT_TRUE(source.seek(c.ms));
        // Going out of scope at the end of each pass returns the pool's only frame for the next.
        auto frame = pool->tryAcquire();
        ASSERT_EQ(source.readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
        EXPECT_EQ(frame->timestamp(), c.frame);
    }
}

TEST(PatternSource, AFiniteOneEnds)
{
    CPatternSource source(64, 36, 2);
    // Two frames last 2 * 1000 / 30 = 66.7 ms, rounded to 67.
    EXPECT_EQ(source.info().durationMs, 67);
    auto pool = CFramePool::create(1, 64, 36);
    auto frame = pool->tryAcquire();
    EXPECT_EQ(source.readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_EQ(source.readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_EQ(source.readFrame(*frame.get()), IFrameSource::ReadResult::kEnd);
}
