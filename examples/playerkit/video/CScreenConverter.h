#pragma once

#include <cstdint>

#include "video/CScreenTransform.h"
#include "video/CRowWorkers.h"
#include "video/ScreenColour.h"

struct AVFrame;

namespace PlayerKit {

// Converts decoded Y'CbCr pictures (8 to 16 bits) to the screen's RGB24
// (tone-mapped, in BT.709's gamut: CScreenTransform), straight from the
// decoder's planes into the destination: each row reads its luma,
// upsamples its chroma from the two nearest chroma rows (bilinear, at the
// siting the picture is tagged with, MPEG-2's by default, as zimg does),
// and converts every pixel. Nothing is held but a row of chroma per thread;
// the rows are shared over the row workers, as many as the cores this
// process may run on.
//
// The transform's tables are built again when the recipe changes (new
// tags, a new peak): a few milliseconds, once per set of tags.
//
// Used by one thread at a time (the picture converter's).
class CScreenConverter {
public:
    CScreenConverter();

    // Whether pictures in this AVPixelFormat can be read: Y'CbCr in planes
    // or with the chroma interleaved (NV12, P010), 8 to 16 bits per sample,
    // little-endian.
    static bool canRead(int avPixelFormat);

    // Converts picture (of a format canRead() takes) into rgb, rows of
    // stride bytes, the picture's own size.
    void convert(const AVFrame* picture, const ScreenRecipe& recipe, uint8_t* rgb, int stride);

private:
    CRowWorkers workers;
    CScreenTransform transform;
};

} // namespace PlayerKit
