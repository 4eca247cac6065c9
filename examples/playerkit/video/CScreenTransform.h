#pragma once

#include <cstdint>
#include <vector>

#include "video/ScreenColour.h"

namespace PlayerKit {

// screenColourOf() per pixel, fast: its non-linear steps sampled once into
// 1D tables (the signal's transfer per channel, HLG's OOTF gain, the tone
// curve's gain on the brightest channel, the screen's encoding), its linear
// ones (the Y'CbCr matrix, the gamut matrix) done in floats. A pixel costs
// about 25 multiply-adds and 8 table reads, no pow(); with AVX2, eight
// pixels at a time (ScreenRowAvx2.cpp), the reads gathered.
//
// Not a 3D table of the whole: a 65-point cube over Y'CbCr, in linear light
// or encoded, was out by 2 to 4 codes a channel (mean over a frame of
// saturated bars) where PQ's steep curve meets the gamut conversion's
// cancelling terms (a BT.709 red's green is the difference of two large
// BT.2020 channels), and a finer one no longer fits the cache. Each 1D
// table here is a function of one variable, sampled finely enough to be
// exact to a fraction of an 8-bit code, and together they fit a core's L2
// cache (330 KB for PQ, 590 KB for HLG).
//
// Built by one thread; read-only afterwards, by any number at once.
class CScreenTransform {
public:
    CScreenTransform();

    void build(const ScreenRecipe& recipe);
    bool isBuiltFor(const ScreenRecipe& recipe) const { return ready && built == recipe; }

    // The screen colours of count pixels, y, cb, cr as 16-bit values
    // (code << (16 - bits)), into rgb (3 bytes a pixel). A row at a time, so
    // that the loop keeps the tables and factors in registers.
    void convertRow(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int count, uint8_t* rgb) const;

private:
    // Signals (0 to 1) and scene luminance (0 to 1) in 1/65535 steps: a
    // 64th of a 10-bit code.
    static constexpr int kSignalSteps = 65535;
    // The tone gain, linearly interpolated, over [0, kGainSteps / gainScale].
    static constexpr int kGainSteps = 16384;
    // The encoding, indexed by the bits of the light as a float: its
    // exponent and the top kEncodeMantissaBits of its mantissa, a step of
    // 1/512 of the value (a fifth of an 8-bit code at most) over 24 octaves
    // below white; darker is black.
    static constexpr int kEncodeMantissaBits = 9;
    static constexpr int kEncodeOctaves = 24;

    bool ready = false;
    ScreenRecipe built;
    bool hlg = false;
    bool toneMapped = false;
    // The 16-bit axis values to nominal Y'CbCr, and on to R'G'B'.
    float lumaScale = 1, lumaOffset = 0, chromaScale = 1, chromaOffset = 0;
    float redFromCr = 0, greenFromCb = 0, greenFromCr = 0, blueFromCb = 0;
    float kr = 0, kg = 0, kb = 0;
    float gamut[9] = {};
    float gainScale = 1;
    std::vector<float> light;
    std::vector<float> systemGain;
    std::vector<float> toneGain;
    std::vector<uint8_t> encoding;
};

} // namespace PlayerKit
