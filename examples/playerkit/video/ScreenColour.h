#pragma once

#include <algorithm>

namespace PlayerKit {

// The colour maths that brings HDR and wide-gamut pictures to an SDR BT.709
// screen, as plain functions: decode Y'CbCr, linearise by the transfer (PQ,
// HLG through its OOTF, or BT.1886 for SDR), convert the primaries to
// BT.709 in linear light, tone-map from the source's peak to the screen's,
// bring what is still outside BT.709 back in, and encode for the screen
// (BT.1886's inverse, the gamma a BT.709 picture is shown with untouched).
// CScreenTransform samples its non-linear steps into tables; the
// functions here are its reference and are not called per pixel.

// How HDR pictures are brought to the screen's brightness (--tone-mapping).
enum class ToneMapping {
    // BT.2390's EETF for PQ and HLG; the gamut conversion alone for SDR
    // pictures in a wide gamut.
    kAuto,
    // Hable's filmic curve, as FFmpeg's tonemap filter has it.
    kHable,
    // BT.2390's EETF: untouched up to a knee, then rolled off into the
    // screen's peak.
    kBt2390,
    // Linear up to the screen's peak, clipped above.
    kClip,
    // No conversion at all: the coded values through the colour matrix
    // alone, as libswscale gives them.
    kNone,
};

// What the viewer asked for on the command line.
struct ScreenSettings {
    ToneMapping toneMapping = ToneMapping::kAuto;
    // The screen's white, in nits: what HDR light at this level is shown as.
    // BT.2408's reference (diffuse) white, which mpv takes for an SDR screen.
    double targetPeakNits = 203;
};

// One conversion, everything the tables depend on. Built by
// screenRecipeFor() (PictureRules.h) from a picture's tags.
struct ScreenRecipe {
    enum class Signal { kSdr, kPq, kHlg };
    enum class Curve { kClip, kHable, kBt2390 };

    // The coded values: bits per sample, range, the matrix's luma weights.
    int bitDepth = 10;
    bool fullRange = false;
    double kr = 0.2627;
    double kb = 0.0593;
    Signal signal = Signal::kSdr;
    // Linear source RGB to linear BT.709 RGB, row-major.
    double gamut[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Curve curve = Curve::kClip;
    // The brightest light in the picture and the screen's white, in nits
    // (PQ and HLG only).
    double sourcePeakNits = 1000;
    double targetPeakNits = 203;

    bool operator==(const ScreenRecipe& other) const;
    bool operator!=(const ScreenRecipe& other) const { return !(*this == other); }
};

struct ScreenRgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// The steps of screenLightOf(), apart, for tables that sample them.

// Y'CbCr code values to nominal values (luma 0 to 1, chroma -0.5 to 0.5):
// value = code * scale + offset.
struct CodeScale {
    double luma = 1;
    double lumaOffset = 0;
    double chroma = 1;
    double chromaOffset = 0;
};
CodeScale codeScaleOf(const ScreenRecipe& recipe);

// One channel's non-linear signal (0 to 1) as linear light: SDR in units of
// its white, PQ in units of the screen's white, HLG as scene light (0 to 1),
// before its OOTF.
double signalToLight(const ScreenRecipe& recipe, double signal);

// HLG's OOTF as the gain on a pixel's scene light, by the scene luminance
// (the recipe's luma weights over its scene light), into units of the
// screen's white.
double hlgSystemGain(const ScreenRecipe& recipe, double sceneLuminance);

// What the tone curve does to a pixel whose brightest channel (BT.709,
// linear, in units of the screen's white) is brightest: the gain on all
// three. 1 for SDR and the clip curve.
double toneGain(const ScreenRecipe& recipe, double brightest);

// The light of one coded sample on the screen: linear BT.709 RGB, 1 the
// screen's white, tone-mapped but not yet fitted into the gamut (channels
// may be below 0 or above 1). y, cb, cr: code values at the recipe's bit
// depth, fractions allowed (the table's grid falls between codes).
ScreenRgb screenLightOf(const ScreenRecipe& recipe, double y, double cb, double cr);

// What BT.709 cannot show, brought into it in place. A channel below 0
// (a colour outside the gamut) is clipped to 0, as zimg and mpv's default
// clip it: desaturating towards the colour's brightness instead would keep
// its hue, but costs the BT.709 primaries themselves up to 4 codes when the
// coding's rounding takes one of their channels just below 0 (a red's
// brightness is a fifth of its red). A colour brighter than the screen (a
// channel above 1) is dimmed as a whole, keeping its hue and saturation.
// Per pixel, so in floats or doubles.
template <typename T>
inline void fitIntoBt709(T& r, T& g, T& b)
{
    r = std::max(r, T(0));
    g = std::max(g, T(0));
    b = std::max(b, T(0));
    const T highest = std::max(r, std::max(g, b));
    if (highest > T(1)) {
        const T dim = T(1) / highest;
        r *= dim;
        g *= dim;
        b *= dim;
    }
}

// Linear light, 0 to 1, encoded for the screen (BT.1886's inverse).
double encodeForScreen(double light);

// The screen colour of one coded sample, encoded, 0 to 1: the reference the
// table is held to.
ScreenRgb screenColourOf(const ScreenRecipe& recipe, double y, double cb, double cr);

// The tone curves, on light in units of the screen's white (1 is the
// screen's peak), with peak the source's brightest light in those units;
// each maps [0, peak] onto [0, 1], rising, and goes on smoothly above the
// peak (Hable's rises on past 1, BT.2390's stays at 1), so that a table
// that samples it has no kink to blur there.
double hableCurve(double light, double peak);
double bt2390Curve(double light, double peak, double targetPeakNits);

// Linear light from a PQ signal, in nits, and back (SMPTE ST 2084).
double pqToNits(double signal);
double nitsToPq(double nits);

// Linear RGB in the primaries given (red, green, blue and white as CIE xy)
// to linear BT.709 RGB, row-major into out.
void gamutToBt709(const double xy[8], double out[9]);

} // namespace PlayerKit
