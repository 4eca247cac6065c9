#pragma once

#include <cstdint>
#include <string_view>

namespace PlayerKit {

struct Rgb {
    uint8_t r, g, b;
};

// Draws text in a 5 x 7 pixel font, each font pixel a scale x scale square,
// into packed RGB24 pixels; glyphs that fall outside the picture are clipped.
// Knows the digits, ':', '.', '#', '/', '-' and space; other characters draw
// as space. Each character advances 6 font pixels.
void drawText(uint8_t* pixels, int stride, int width, int height, int x, int y, int scale, std::string_view text,
              Rgb colour);

// Width in picture pixels of text drawn at scale.
int textWidth(std::string_view text, int scale);

} // namespace PlayerKit
