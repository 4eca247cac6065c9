/*
 * Rasterises short strings straight into a caller's RGB24 buffer from a constant bitmap table. For
 * each character drawText looks up a glyph and paints every set bit as a clipped square, while
 * textWidth applies the same advance without drawing, so callers can position text beforehand.
 * Nothing is kept between calls.
 */
#include "video/DigitFont.h"

#include <cstddef>

namespace PlayerKit {

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kAdvance = 6;

// One row a byte, the glyph's leftmost pixel in bit 4.
struct Glyph {
    char ch;
    uint8_t rows[kGlyphHeight];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

// Null for a character without an entry, space included; drawText then paints nothing but still
// moves the pen.
const Glyph* findGlyph(char ch)
{
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.ch == ch)
            return &glyph;
    }
    return nullptr;
}

void fillSquare(uint8_t* pixels, int stride, int width, int height, int x, int y, int size, Rgb colour)
{
    // Clip to the picture before forming a pointer: x = -2 with size 4 fills columns 0 and 1. A
    // square wholly outside leaves an empty range, so the loops write nothing.
    const int x0 = x < 0 ? 0 : x;
    const int y0 = y < 0 ? 0 : y;
    const int x1 = x + size > width ? width : x + size;
    const int y1 = y + size > height ? height : y + size;
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = pixels + static_cast<std::ptrdiff_t>(row) * stride + static_cast<std::ptrdiff_t>(x0) * 3;
        for (int col = x0; col < x1; ++col) {
            *p++ = colour.r;
            *p++ = colour.g;
            *p++ = colour.b;
        }
    }
}

} // namespace

void drawText(uint8_t* pixels, int stride, int width, int height, int x, int y, int scale, std::string_view text,
              Rgb colour)
{
    if (!pixels || scale <= 0)
        return;
    int penX = x;
    for (char ch : text) {
        if (const Glyph* glyph = findGlyph(ch)) {
            for (int row = 0; row < kGlyphHeight; ++row) {
                for (int col = 0; col < kGlyphWidth; ++col) {
                    // The mask starts at bit 4 for column 0 and reaches bit 0 at column 4.
                    if (glyph->rows[row] & (0x10 >> col))
                        fillSquare(pixels, stride, width, height, penX + col * scale, y + row * scale, scale, colour);
                }
            }
        }
        penX += kAdvance * scale;
    }
}

int textWidth(std::string_view text, int scale)
{
    // The last character's blank column is not counted: four characters at scale 2 give (4 * 6 -
    // 1) * 2 = 46.
    return text.empty() ? 0 : (static_cast<int>(text.size()) * kAdvance - 1) * scale;
}

} // namespace PlayerKit
