/*
 * Draws a synthetic video frame by frame, straight into the caller's pixels, so playback can run
 * without a media file. One frame counter drives everything: readFrame() renders the frame it
 * points at, stamps that number as timestamp and sequence, then advances it, and seek() merely
 * moves it. The picture depends on the frame number and size alone, so a frame reached by seeking
 * equals the same frame reached by playing.
 */
#include "video/CPatternSource.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "video/CVideoFrame.h"
#include "media/MediaTime.h"

namespace PlayerKit {

namespace {
constexpr Weft::TimeBase kFrameTimeBase{1, CPatternSource::kFramesPerSecond};
constexpr Rgb kBars[CPatternSource::kBarCount] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255},
};
constexpr Rgb kWhite{255, 255, 255};
// The marker crosses the picture in about four seconds at 1280 pixels.
constexpr int kMarkerStepDivisor = 128;

void fillRow(uint8_t* row, int from, int to, Rgb colour)
{
    for (int x = from; x < to; ++x) {
        row[x * 3] = colour.r;
        row[x * 3 + 1] = colour.g;
        row[x * 3 + 2] = colour.b;
    }
}
} // namespace

CPatternSource::CPatternSource(int width, int height, int64_t frameLimit) : limit(frameLimit)
{
    sourceInfo.width = width;
    sourceInfo.height = height;
    sourceInfo.timeBase = kFrameTimeBase;
    sourceInfo.pixelAspectNum = 1;
    sourceInfo.pixelAspectDen = 1;
    sourceInfo.startMs = 0;
    // Integer division gives 33 ms, a rounded figure; the timestamps count whole frames in the
    // 1/30 time base, so this rounding never adds up over time.
    sourceInfo.frameDurationMs = 1000 / kFramesPerSecond;
    sourceInfo.durationMs = frameLimit < 0 ? -1 : toMilliseconds(frameLimit, kFrameTimeBase);
}

Rgb CPatternSource::barColour(int index)
{
    return kBars[index < 0 ? 0 : (index >= kBarCount ? kBarCount - 1 : index)];
}

int CPatternSource::barAt(int x, int width)
{
    if (width <= 0)
        return 0;
    // Widened to 64 bits before multiplying so that large columns cannot overflow. At width 1280,
    // column 182 gives 1274 / 1280 = 0 and column 183 gives 1281 / 1280 = 1, so the second bar
    // starts at 183.
    const int index = static_cast<int>(static_cast<int64_t>(x) * kBarCount / width);
    return index < 0 ? 0 : (index >= kBarCount ? kBarCount - 1 : index);
}

void CPatternSource::render(uint8_t* pixels, int stride, int width, int height, int64_t n)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    const int bars = barsHeight(height);
    // One row of bars, copied down.
    for (int x = 0; x < width; ++x) {
        const Rgb c = kBars[barAt(x, width)];
        pixels[x * 3] = c.r;
        pixels[x * 3 + 1] = c.g;
        pixels[x * 3 + 2] = c.b;
    }
    for (int y = 1; y < bars; ++y)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride, pixels, static_cast<size_t>(width) * 3);
    for (int y = bars; y < height; ++y)
        fillRow(pixels + static_cast<std::ptrdiff_t>(y) * stride, 0, width, kBackground);

    // All sizes below the bars derive from this band, with a floor of 1 for tiny pictures. At
    // 1280x720 the bars end at row 480, the band is 240, the marker 60 square, the step 10 and the
    // travel 1220, so the marker returns to the left edge every 122 frames.
    const int band = height - bars;
    const int marker = band / 4 > 0 ? band / 4 : 1;
    const int step = width / kMarkerStepDivisor > 0 ? width / kMarkerStepDivisor : 1;
    const int travel = width - marker > 0 ? width - marker : 1;
    const int markerX = static_cast<int>((n * step) % travel);
    const int markerY = bars + band / 8;
    for (int y = markerY; y < markerY + marker && y < height; ++y)
        fillRow(pixels + static_cast<std::ptrdiff_t>(y) * stride, markerX, markerX + marker, kWhite);

    const int64_t ms = toMilliseconds(n, kFrameTimeBase);
    char text[64];
    std::snprintf(text, sizeof text, "#%06lld %02lld:%02lld.%03lld", static_cast<long long>(n),
                  static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    const int scale = band / 40 > 0 ? band / 40 : 1;
    drawText(pixels, stride, width, height, width / 32, markerY + marker + band / 8, scale, text, kWhite);
}

IFrameSource::ReadResult CPatternSource::readFrame(CVideoFrame& frame)
{
    if (limit >= 0 && next >= limit)
        return ReadResult::kEnd;
    render(frame.pixels(), frame.stride(), frame.width(), frame.height(), next);
    frame.setTimestamp(next, kFrameTimeBase);
    frame.setSequence(next);
    ++next;
    return ReadResult::kFrame;
}

bool CPatternSource::seek(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    // The target is the frame on screen at ms, not the nearest one. For 50 ms, frame 2 would start
    // at about 67 ms, so a result of 2 is taken back to 1.
    int64_t n = fromMilliseconds(ms, kFrameTimeBase);
    if (n > 0 && toMilliseconds(n, kFrameTimeBase) > ms)
        --n;
    next = n;
    return true;
}

} // namespace PlayerKit
