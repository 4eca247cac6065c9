#pragma once

#include <QColor>
#include <QImage>
#include <cstdint>
#include <string>

// A picture whose every pixel differs from its neighbours in all three
// components, so that a shear, a swapped byte order or a flipped row order
// changes what is read back. `seed` tells frames apart.
struct TestPicture {
    int width;
    int height;
    int seed = 0;

    QRgb at(int x, int y) const
    {
        return qRgb((20 + 37 * x + 11 * y + 91 * seed) & 0xFF, (40 + 5 * x + 53 * y + 57 * seed) & 0xFF,
                    (60 + 3 * x * x + 29 * y + 13 * seed) & 0xFF);
    }

    // Writes the rows `stride` bytes apart, red byte first, and fills the
    // padding between rows with a colour the picture never has much of. Not a
    // byte after the last row's last pixel is written.
    void writeTo(uint8_t* memory, int stride) const
    {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = memory + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                const QRgb c = at(x, y);
                row[3 * x] = static_cast<uint8_t>(qRed(c));
                row[3 * x + 1] = static_cast<uint8_t>(qGreen(c));
                row[3 * x + 2] = static_cast<uint8_t>(qBlue(c));
            }
            for (int b = 3 * width; b < stride && y + 1 < height; ++b)
                row[b] = 0xEE;
        }
    }
};

// Compares the picture drawn one texel per pixel with its top-left at
// `origin`, with a tolerance of 1 per component. Empty when all match, else
// a description of the first mismatch and the count.
std::string comparePicture(const QImage& image, const TestPicture& picture, QPoint origin);
// Every pixel inside `area` is `inside`, every other one `outside`.
std::string compareArea(const QImage& image, const QRect& area, QRgb inside, QRgb outside);
