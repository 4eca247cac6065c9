#include "video/ScreenColour.h"

#include <algorithm>
#include <cmath>

namespace PlayerKit {

namespace {

// SMPTE ST 2084's constants.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPqPeakNits = 10000;

// BT.2100's HLG constants, and the display its OOTF is defined for: a
// 1000-nit one, whose system gamma is 1.2.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;
constexpr double kHlgDisplayNits = 1000;
constexpr double kHlgSystemGamma = 1.2;

// BT.1886's gamma for an ideal screen (black at 0), the one every SDR
// picture is shown with.
constexpr double kScreenGamma = 2.4;

double hable(double x)
{
    // John Hable's filmic curve with his published constants (shoulder,
    // linear, toe strengths and angles), as FFmpeg's tonemap filter uses it.
    constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return (x * (x * a + b * c) + d * e) / (x * (x * a + b) + d * f) - e / f;
}

double hlgToSceneLight(double signal)
{
    return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

void invert3x3(const double m[9], double out[9])
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
}

// Linear RGB to CIE XYZ for primaries and white given as xy.
void rgbToXyz(const double xy[8], double out[9])
{
    double primaries[9];
    for (int c = 0; c < 3; ++c) {
        const double x = xy[2 * c], y = xy[2 * c + 1];
        primaries[c] = x / y;
        primaries[3 + c] = 1;
        primaries[6 + c] = (1 - x - y) / y;
    }
    const double wx = xy[6], wy = xy[7];
    const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    double inverse[9];
    invert3x3(primaries, inverse);
    // Each primary's weight so that the three add up to the white.
    for (int c = 0; c < 3; ++c) {
        const double s = inverse[3 * c] * white[0] + inverse[3 * c + 1] * white[1] + inverse[3 * c + 2] * white[2];
        for (int row = 0; row < 3; ++row)
            out[3 * row + c] = primaries[3 * row + c] * s;
    }
}

} // namespace

bool ScreenRecipe::operator==(const ScreenRecipe& o) const
{
    return bitDepth == o.bitDepth && fullRange == o.fullRange && kr == o.kr && kb == o.kb && signal == o.signal &&
           std::equal(gamut, gamut + 9, o.gamut) && curve == o.curve && sourcePeakNits == o.sourcePeakNits &&
           targetPeakNits == o.targetPeakNits;
}

double pqToNits(double signal)
{
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPqM2);
    return kPqPeakNits * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

double nitsToPq(double nits)
{
    const double p = std::pow(std::clamp(nits / kPqPeakNits, 0.0, 1.0), kPqM1);
    return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
}

double hableCurve(double light, double peak)
{
    if (peak <= 1)
        return light;
    return hable(light) / hable(peak);
}

double bt2390Curve(double light, double peak, double targetPeakNits)
{
    if (peak <= 1)
        return light;
    // In PQ's perceptual space, normalised to the source's peak: below the
    // knee untouched, above it a Hermite spline that meets the screen's
    // peak with a slope of zero.
    const double sourcePq = nitsToPq(peak * targetPeakNits);
    const double e = nitsToPq(std::min(light, peak) * targetPeakNits) / sourcePq;
    const double maxLum = nitsToPq(targetPeakNits) / sourcePq;
    const double knee = std::max(0.0, 1.5 * maxLum - 0.5);
    double mapped = e;
    if (e > knee) {
        const double t = (e - knee) / (1 - knee);
        const double t2 = t * t, t3 = t2 * t;
        mapped = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * maxLum;
    }
    return std::min(1.0, pqToNits(mapped * sourcePq) / targetPeakNits);
}

void gamutToBt709(const double xy[8], double out[9])
{
    static const double kBt709[8] = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
    double fromSource[9], toXyz709[9], fromXyz709[9];
    rgbToXyz(xy, fromSource);
    rgbToXyz(kBt709, toXyz709);
    invert3x3(toXyz709, fromXyz709);
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            out[3 * row + c] = fromXyz709[3 * row] * fromSource[c] + fromXyz709[3 * row + 1] * fromSource[3 + c] +
                               fromXyz709[3 * row + 2] * fromSource[6 + c];
}

CodeScale codeScaleOf(const ScreenRecipe& recipe)
{
    const double levels = std::ldexp(1.0, recipe.bitDepth);
    CodeScale scale;
    if (recipe.fullRange) {
        scale.luma = 1 / (levels - 1);
        scale.lumaOffset = 0;
        scale.chroma = 1 / (levels - 1);
        scale.chromaOffset = -(levels / 2) / (levels - 1);
    } else {
        const double unit = levels / 256;
        scale.luma = 1 / (219 * unit);
        scale.lumaOffset = -16 / 219.0;
        scale.chroma = 1 / (224 * unit);
        scale.chromaOffset = -128 / 224.0;
    }
    return scale;
}

double signalToLight(const ScreenRecipe& recipe, double signal)
{
    switch (recipe.signal) {
    case ScreenRecipe::Signal::kPq:
        return pqToNits(signal) / recipe.targetPeakNits;
    case ScreenRecipe::Signal::kHlg:
        return hlgToSceneLight(std::clamp(signal, 0.0, 1.0));
    default:
        // Above white (codes past 235) is white, as the table's domain ends.
        return std::pow(std::clamp(signal, 0.0, 1.0), kScreenGamma);
    }
}

double hlgSystemGain(const ScreenRecipe& recipe, double sceneLuminance)
{
    if (sceneLuminance <= 0)
        return 0;
    return kHlgDisplayNits / recipe.targetPeakNits * std::pow(sceneLuminance, kHlgSystemGamma - 1);
}

double toneGain(const ScreenRecipe& recipe, double brightest)
{
    // At black the curve's slope there.
    constexpr double kNearBlack = 1e-6;
    const double light = std::max(brightest, kNearBlack);
    const double peak = recipe.sourcePeakNits / recipe.targetPeakNits;
    switch (recipe.curve) {
    case ScreenRecipe::Curve::kHable:
        return hableCurve(light, peak) / light;
    case ScreenRecipe::Curve::kBt2390:
        return bt2390Curve(light, peak, recipe.targetPeakNits) / light;
    default:
        // Linear, clipped per pixel by fitIntoBt709().
        return 1;
    }
}

ScreenRgb screenLightOf(const ScreenRecipe& recipe, double y, double cb, double cr)
{
    const CodeScale scale = codeScaleOf(recipe);
    const double luma = y * scale.luma + scale.lumaOffset;
    const double blue = cb * scale.chroma + scale.chromaOffset;
    const double red = cr * scale.chroma + scale.chromaOffset;
    const double kr = recipe.kr, kb = recipe.kb, kg = 1 - kr - kb;
    double rgb[3];
    rgb[0] = luma + 2 * (1 - kr) * red;
    rgb[2] = luma + 2 * (1 - kb) * blue;
    rgb[1] = (luma - kr * rgb[0] - kb * rgb[2]) / kg;
    for (double& c : rgb)
        c = signalToLight(recipe, c);
    if (recipe.signal == ScreenRecipe::Signal::kHlg) {
        // The OOTF on the scene's luminance, so that colours keep their hue
        // and saturation as they are brightened.
        const double gain = hlgSystemGain(recipe, kr * rgb[0] + kg * rgb[1] + kb * rgb[2]);
        for (double& c : rgb)
            c *= gain;
    }
    const double* m = recipe.gamut;
    double lin[3];
    for (int row = 0; row < 3; ++row)
        lin[row] = m[3 * row] * rgb[0] + m[3 * row + 1] * rgb[1] + m[3 * row + 2] * rgb[2];
    if (recipe.signal != ScreenRecipe::Signal::kSdr) {
        // The curve on the brightest channel, the others scaled with it:
        // hue and saturation stay as graded.
        const double gain = toneGain(recipe, std::max({lin[0], lin[1], lin[2]}));
        for (double& c : lin)
            c *= gain;
    }
    return ScreenRgb{lin[0], lin[1], lin[2]};
}

double encodeForScreen(double light)
{
    return std::pow(std::clamp(light, 0.0, 1.0), 1 / kScreenGamma);
}

ScreenRgb screenColourOf(const ScreenRecipe& recipe, double y, double cb, double cr)
{
    ScreenRgb c = screenLightOf(recipe, y, cb, cr);
    fitIntoBt709(c.r, c.g, c.b);
    return ScreenRgb{encodeForScreen(c.r), encodeForScreen(c.g), encodeForScreen(c.b)};
}

} // namespace PlayerKit
