#pragma once

#include <cstdint>

namespace PlayerKit {

// What CScreenTransform's row loop reads: its tables and factors, gathered
// so that the loop can be written twice, once in plain C++ and once in AVX2
// (ScreenRowAvx2.cpp, the only file built for AVX2), the CPU choosing at
// run time.
struct ScreenRowTables {
    // Signal (0 to 1, in signalSteps steps) to linear light.
    const float* light = nullptr;
    // HLG only: scene luminance (same steps) to the OOTF's gain.
    const float* systemGain = nullptr;
    // Tone-mapped only: the gain by the brightest channel times gainScale,
    // lastGain + 2 entries, linearly interpolated.
    const float* toneGain = nullptr;
    // Light to 8-bit code, by (bits of the light as a float - darkestBits)
    // >> encodingShift; 3 bytes of padding at its end for 32-bit reads.
    const uint8_t* encoding = nullptr;
    float lumaScale = 1, lumaOffset = 0, chromaScale = 1, chromaOffset = 0;
    float redFromCr = 0, greenFromCb = 0, greenFromCr = 0, blueFromCb = 0;
    float kr = 0, kg = 0, kb = 0;
    float gamut[9] = {};
    float gainScale = 1;
    float lastGain = 0;
    float darkest = 0;
    uint32_t darkestBits = 0;
    int signalSteps = 0;
    int encodingShift = 0;
    bool hlg = false;
    bool toneMapped = false;
};

// count pixels, y, cb, cr as 16-bit values, into rgb (3 bytes a pixel).
void convertScreenRow(const ScreenRowTables& tables, const uint16_t* y, const uint16_t* cb, const uint16_t* cr,
                      int count, uint8_t* rgb);

// The same, 8 pixels at a time; the CPU must have AVX2 and FMA. Returns how
// many pixels it did (a multiple of 8); the rest is the caller's.
int convertScreenRowAvx2(const ScreenRowTables& tables, const uint16_t* y, const uint16_t* cb, const uint16_t* cr,
                         int count, uint8_t* rgb);

} // namespace PlayerKit
