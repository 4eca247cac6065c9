/*
 * Checks a rendered image against expected colours, pixel by pixel, and returns the outcome as
 * text, where an empty string means that every compared pixel matched. Both checks go row by row
 * from the top, so the pixel described is the first mismatch in that order and later ones are only
 * counted. They share one tolerance of 1 for red, green and blue, and alpha is not looked at.
 */
#include "TestPicture.h"

#include <cstdlib>
#include <sstream>

namespace {

bool close(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
           std::abs(qBlue(a) - qBlue(b)) <= 1;
}

std::string rgbText(QRgb c)
{
    std::ostringstream s;
    s << "(" << qRed(c) << "," << qGreen(c) << "," << qBlue(c) << ")";
    return s.str();
}

} // namespace

std::string comparePicture(const QImage& image, const TestPicture& picture, QPoint origin)
{
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const QRgb got = image.pixel(origin.x() + x, origin.y() + y);
            // The count rises only when close() fails, and its old value of 0 lets just the first
            // mismatch write its text.
            if (!close(got, picture.at(x, y)) && wrong++ == 0)
                first << "picture pixel (" << x << "," << y << ") is " << rgbText(got) << ", expected "
                      << rgbText(picture.at(x, y));
        }
    }
    if (wrong == 0)
        return std::string();
    first << "; " << wrong << " of " << picture.width * picture.height << " pixels differ";
    return first.str();
}

std::string compareArea(const QImage& image, const QRect& area, QRgb inside, QRgb outside)
{
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool in = area.contains(x, y);
            const QRgb want = in ? inside : outside;
            const QRgb got = image.pixel(x, y);
            if (!close(got, want) && wrong++ == 0)
                first << "pixel (" << x << "," << y << ") " << (in ? "inside" : "outside") << " is "
                      << rgbText(got) << ", expected " << rgbText(want);
        }
    }
    if (wrong == 0)
        return std::string();
    first << "; " << wrong << " pixels differ";
    return first.str();
}
