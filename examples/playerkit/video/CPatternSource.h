#pragma once

#include <cstdint>
#include <string>

#include "video/DigitFont.h"
#include "video/IFrameSource.h"

namespace PlayerKit {

// The built-in moving test pattern: seven full-intensity colour bars over the
// top two thirds, and below them on dark grey a white marker that moves with
// the frame number and the frame number and time as text. 30 frames a
// second, timestamps counted in frames (time base 1/30).
//
// Generating a frame writes every pixel (no state carried between frames), so
// a recycled frame never shows remains of an earlier one.
class CPatternSource : public IFrameSource {
public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 720;
    static constexpr int kFramesPerSecond = 30;
    static constexpr int kBarCount = 7;

    // frameLimit < 0: endless.
    CPatternSource(int width = kDefaultWidth, int height = kDefaultHeight, int64_t frameLimit = -1);

    const SourceInfo& info() const override { return sourceInfo; }
    ReadResult readFrame(CVideoFrame& frame) override;
    bool seek(int64_t ms) override;
    std::string lastError() const override { return {}; }

    // The bars from left to right.
    static Rgb barColour(int index);
    // Bar index at column x of a picture width pixels wide.
    static int barAt(int x, int width);
    // Bottom edge (exclusive) of the bars, in rows.
    static int barsHeight(int height) { return height * 2 / 3; }
    static constexpr Rgb kBackground{32, 32, 32};

    // Draws frame number n into pixels (width x height, stride bytes a row).
    static void render(uint8_t* pixels, int stride, int width, int height, int64_t n);

private:
    SourceInfo sourceInfo;
    int64_t limit;
    // Decoder thread only.
    int64_t next = 0;
};

} // namespace PlayerKit
