#include "video/CScreenTransform.h"

#include "video/ScreenRow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PlayerKit {

namespace {

// The tone gain's table reaches this far past the brightest light the
// signal codes: the gamut conversion makes channels brighter than any of
// the source's (a BT.2020 red is 1.66 times as bright in BT.709's red).
constexpr double kGainHeadroom = 2;
// PQ codes light up to 10000 nits; HLG's OOTF reaches 1000.
constexpr double kPqBrightestNits = 10000;
constexpr double kHlgBrightestNits = 1000;

inline uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

CScreenTransform::CScreenTransform()
{
    // Entry i: the float whose bits are (i << shift) above the darkest,
    // rounded at the middle of its step.
    const int shift = 23 - kEncodeMantissaBits;
    const uint32_t darkest = bitsOf(std::ldexp(1.0f, -kEncodeOctaves));
    const int entries = (kEncodeOctaves << kEncodeMantissaBits) + 1;
    // 3 bytes more: the AVX2 loop reads 4 bytes at an entry.
    encoding.resize(entries + 3);
    for (int i = 0; i < entries; ++i) {
        const double middle = floatOf(darkest + (static_cast<uint32_t>(i) << shift) + (1u << (shift - 1)));
        encoding[i] = static_cast<uint8_t>(std::lround(255 * encodeForScreen(std::min(middle, 1.0))));
    }
    encoding[0] = 0;
}

void CScreenTransform::build(const ScreenRecipe& recipe)
{
    built = recipe;
    hlg = recipe.signal == ScreenRecipe::Signal::kHlg;
    toneMapped = recipe.signal != ScreenRecipe::Signal::kSdr && recipe.curve != ScreenRecipe::Curve::kClip;

    // The 16-bit axis holds code << (16 - bits).
    const CodeScale scale = codeScaleOf(recipe);
    const double perAxisStep = std::ldexp(1.0, recipe.bitDepth - 16);
    lumaScale = static_cast<float>(scale.luma * perAxisStep);
    lumaOffset = static_cast<float>(scale.lumaOffset);
    chromaScale = static_cast<float>(scale.chroma * perAxisStep);
    chromaOffset = static_cast<float>(scale.chromaOffset);
    const double g = 1 - recipe.kr - recipe.kb;
    redFromCr = static_cast<float>(2 * (1 - recipe.kr));
    blueFromCb = static_cast<float>(2 * (1 - recipe.kb));
    greenFromCb = static_cast<float>(-recipe.kb * 2 * (1 - recipe.kb) / g);
    greenFromCr = static_cast<float>(-recipe.kr * 2 * (1 - recipe.kr) / g);
    kr = static_cast<float>(recipe.kr);
    kb = static_cast<float>(recipe.kb);
    kg = static_cast<float>(g);
    for (int i = 0; i < 9; ++i)
        gamut[i] = static_cast<float>(recipe.gamut[i]);

    light.resize(kSignalSteps + 1);
    for (int i = 0; i <= kSignalSteps; ++i)
        light[i] = static_cast<float>(signalToLight(recipe, static_cast<double>(i) / kSignalSteps));
    systemGain.clear();
    if (hlg) {
        systemGain.resize(kSignalSteps + 1);
        for (int i = 0; i <= kSignalSteps; ++i)
            systemGain[i] = static_cast<float>(hlgSystemGain(recipe, static_cast<double>(i) / kSignalSteps));
        // The first step holds luminance from 0 to half a step, where the
        // gain climbs fastest (a fifth power): its middle, not its 0, or
        // light that dim but not black would come out black.
        systemGain[0] = static_cast<float>(hlgSystemGain(recipe, 0.25 / kSignalSteps));
    }
    toneGain.clear();
    if (toneMapped) {
        const double brightest =
            (hlg ? kHlgBrightestNits : kPqBrightestNits) / recipe.targetPeakNits * kGainHeadroom;
        gainScale = static_cast<float>((kGainSteps - 1) / brightest);
        toneGain.resize(kGainSteps + 1);
        for (int i = 0; i <= kGainSteps; ++i)
            toneGain[i] = static_cast<float>(PlayerKit::toneGain(recipe, i / static_cast<double>(gainScale)));
    }
    ready = true;
}

namespace {

// By value, so that the compiler sees a select, without a branch.
inline float atLeast(float value, float low)
{
    return value < low ? low : value;
}
inline float atMost(float value, float high)
{
    return value > high ? high : value;
}

} // namespace

void convertScreenRow(const ScreenRowTables& t, const uint16_t* ys, const uint16_t* cbs, const uint16_t* crs,
                      int count, uint8_t* out)
{
    const float steps = static_cast<float>(t.signalSteps);
    auto signalIndex = [steps](float signal) {
        return static_cast<int>(atMost(atLeast(signal, 0.0f), 1.0f) * steps + 0.5f);
    };
    auto encoded = [&t](float value) {
        // Below the darkest entry is black; at or above 1, white.
        return t.encoding[(bitsOf(atMost(atLeast(value, t.darkest), 1.0f)) - t.darkestBits) >> t.encodingShift];
    };
    const float* m = t.gamut;
    for (int x = 0; x < count; ++x) {
        const float luma = static_cast<float>(ys[x]) * t.lumaScale + t.lumaOffset;
        const float blue = static_cast<float>(cbs[x]) * t.chromaScale + t.chromaOffset;
        const float red = static_cast<float>(crs[x]) * t.chromaScale + t.chromaOffset;
        float r = t.light[signalIndex(luma + t.redFromCr * red)];
        float g = t.light[signalIndex(luma + t.greenFromCb * blue + t.greenFromCr * red)];
        float b = t.light[signalIndex(luma + t.blueFromCb * blue)];
        if (t.hlg) {
            const float gain = t.systemGain[signalIndex(t.kr * r + t.kg * g + t.kb * b)];
            r *= gain, g *= gain, b *= gain;
        }
        float outR = m[0] * r + m[1] * g + m[2] * b;
        float outG = m[3] * r + m[4] * g + m[5] * b;
        float outB = m[6] * r + m[7] * g + m[8] * b;
        if (t.toneMapped) {
            const float at = atMost(atLeast(atLeast(outR, atLeast(outG, outB)), 0.0f) * t.gainScale, t.lastGain);
            const int i = static_cast<int>(at);
            const float gain = t.toneGain[i] + (at - static_cast<float>(i)) * (t.toneGain[i + 1] - t.toneGain[i]);
            outR *= gain, outG *= gain, outB *= gain;
        }
        fitIntoBt709(outR, outG, outB);
        out[3 * x] = encoded(outR);
        out[3 * x + 1] = encoded(outG);
        out[3 * x + 2] = encoded(outB);
    }
}

void CScreenTransform::convertRow(const uint16_t* ys, const uint16_t* cbs, const uint16_t* crs, int count,
                                  uint8_t* out) const
{
    ScreenRowTables t;
    t.light = light.data();
    t.systemGain = systemGain.data();
    t.toneGain = toneGain.data();
    t.encoding = encoding.data();
    t.lumaScale = lumaScale, t.lumaOffset = lumaOffset, t.chromaScale = chromaScale, t.chromaOffset = chromaOffset;
    t.redFromCr = redFromCr, t.greenFromCb = greenFromCb, t.greenFromCr = greenFromCr, t.blueFromCb = blueFromCb;
    t.kr = kr, t.kg = kg, t.kb = kb;
    std::copy(gamut, gamut + 9, t.gamut);
    t.gainScale = gainScale;
    t.lastGain = kGainSteps - 1;
    t.darkest = std::ldexp(1.0f, -kEncodeOctaves);
    t.darkestBits = bitsOf(t.darkest);
    t.signalSteps = kSignalSteps;
    t.encodingShift = 23 - kEncodeMantissaBits;
    t.hlg = hlg;
    t.toneMapped = toneMapped;
    int done = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2)
        done = convertScreenRowAvx2(t, ys, cbs, crs, count, out);
#endif
    convertScreenRow(t, ys + done, cbs + done, crs + done, count - done, out + 3 * done);
}

} // namespace PlayerKit
