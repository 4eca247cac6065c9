#pragma once

#include <cstdint>

// The picture format negotiated between render and engine. Plain record,
// copied by value.
struct VideoFormat {
    int32_t pixelFormat;    // Weft::kPixelFormatRgb24 is the only one shown
    int32_t width;          // pixels
    int32_t height;         // pixels
    int32_t pixelAspectNum; // width of one pixel over its height: num/den
    int32_t pixelAspectDen;
};
