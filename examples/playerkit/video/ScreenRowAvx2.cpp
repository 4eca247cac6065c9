// Built with -mavx2 -mfma: nothing here may run before the CPU was asked
// (CScreenTransform does).

#include "video/ScreenRow.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace PlayerKit {

namespace {

// A NaN comes out as low, because _mm256_max_ps returns its second operand when either is NaN;
// swapping v and low would let it through to the table indices.
inline __m256 clamp(__m256 v, __m256 low, __m256 high)
{
    return _mm256_min_ps(_mm256_max_ps(v, low), high);
}

// Reads 16 bytes, unaligned, so eight codes must be readable at p. They are widened as unsigned,
// so codes from 32768 up stay positive.
inline __m256 load8(const uint16_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

} // namespace

int convertScreenRowAvx2(const ScreenRowTables& t, const uint16_t* ys, const uint16_t* cbs, const uint16_t* crs,
                         int count, uint8_t* out)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 ls = _mm256_set1_ps(t.lumaScale), lo = _mm256_set1_ps(t.lumaOffset);
    const __m256 cs = _mm256_set1_ps(t.chromaScale), co = _mm256_set1_ps(t.chromaOffset);
    const __m256 rCr = _mm256_set1_ps(t.redFromCr), gCb = _mm256_set1_ps(t.greenFromCb);
    const __m256 gCr = _mm256_set1_ps(t.greenFromCr), bCb = _mm256_set1_ps(t.blueFromCb);
    const __m256 kr = _mm256_set1_ps(t.kr), kg = _mm256_set1_ps(t.kg), kb = _mm256_set1_ps(t.kb);
    __m256 m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = _mm256_set1_ps(t.gamut[i]);
    const __m256 steps = _mm256_set1_ps(static_cast<float>(t.signalSteps));
    const __m256 gainScale = _mm256_set1_ps(t.gainScale), lastGain = _mm256_set1_ps(t.lastGain);
    const __m256 darkest = _mm256_set1_ps(t.darkest);
    const __m256i darkestBits = _mm256_set1_epi32(static_cast<int>(t.darkestBits));
    const __m128i shift = _mm_cvtsi32_si128(t.encodingShift);
    const __m256i byte = _mm256_set1_epi32(0xff);
    // Each lane's four pixels (r, g, b, unused) to 12 bytes at its start.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    // A gather reads 32 bits per index, here at byte offsets: the wanted entry is the lowest byte
    // and the mask drops its three neighbours. For the last entry those neighbours are the table's
    // padding.
    const int* encoding = reinterpret_cast<const int*>(t.encoding);

    // Adding a half before truncating picks the nearest entry: with 1000 steps, 0.4567 becomes
    // 457.2 and reads entry 457. A signal of 1 reads entry signalSteps, so these tables need
    // signalSteps + 1 entries.
    auto signalIndex = [&](__m256 signal) {
        return _mm256_cvttps_epi32(_mm256_fmadd_ps(clamp(signal, zero, one), steps, half));
    };
    // Positive floats sort like their bit patterns, so the shifted difference is an index that
    // grows with the light, finer towards black: a shift of 15 would give 256 entries per
    // doubling. Clamping to darkest first keeps the difference from going negative.
    auto encoded = [&](__m256 light) {
        const __m256i bits = _mm256_castps_si256(clamp(light, darkest, one));
        const __m256i index = _mm256_srl_epi32(_mm256_sub_epi32(bits, darkestBits), shift);
        return _mm256_and_si256(_mm256_i32gather_epi32(encoding, index, 1), byte);
    };

    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 luma = _mm256_fmadd_ps(load8(ys + x), ls, lo);
        const __m256 blue = _mm256_fmadd_ps(load8(cbs + x), cs, co);
        const __m256 red = _mm256_fmadd_ps(load8(crs + x), cs, co);
        // Strong chroma can push a signal outside 0 to 1; signalIndex clamps it before the lookup.
        __m256 r = _mm256_i32gather_ps(t.light, signalIndex(_mm256_fmadd_ps(rCr, red, luma)), 4);
        __m256 g = _mm256_i32gather_ps(
            t.light, signalIndex(_mm256_fmadd_ps(gCr, red, _mm256_fmadd_ps(gCb, blue, luma))), 4);
        __m256 b = _mm256_i32gather_ps(t.light, signalIndex(_mm256_fmadd_ps(bCb, blue, luma)), 4);
        if (t.hlg) {
            // Must precede the gamut matrix: kr, kg and kb weigh the source's own primaries.
            const __m256 scene = _mm256_fmadd_ps(kr, r, _mm256_fmadd_ps(kg, g, _mm256_mul_ps(kb, b)));
            const __m256 gain = _mm256_i32gather_ps(t.systemGain, signalIndex(scene), 4);
            r = _mm256_mul_ps(r, gain), g = _mm256_mul_ps(g, gain), b = _mm256_mul_ps(b, gain);
        }
        __m256 outR = _mm256_fmadd_ps(m[0], r, _mm256_fmadd_ps(m[1], g, _mm256_mul_ps(m[2], b)));
        __m256 outG = _mm256_fmadd_ps(m[3], r, _mm256_fmadd_ps(m[4], g, _mm256_mul_ps(m[5], b)));
        __m256 outB = _mm256_fmadd_ps(m[6], r, _mm256_fmadd_ps(m[7], g, _mm256_mul_ps(m[8], b)));
        if (t.toneMapped) {
            const __m256 brightest = _mm256_max_ps(outR, _mm256_max_ps(outG, outB));
            // Capping at lastGain keeps the read of entry i + 1 inside the table's lastGain + 2
            // entries; brighter pixels keep the last gain.
            const __m256 at = _mm256_min_ps(_mm256_mul_ps(_mm256_max_ps(brightest, zero), gainScale), lastGain);
            const __m256i i = _mm256_cvttps_epi32(at);
            const __m256 below = _mm256_i32gather_ps(t.toneGain, i, 4);
            const __m256 above = _mm256_i32gather_ps(t.toneGain + 1, i, 4);
            // At position 10.25 this is entry 10 plus a quarter of the step to entry 11.
            const __m256 gain =
                _mm256_fmadd_ps(_mm256_sub_ps(at, _mm256_cvtepi32_ps(i)), _mm256_sub_ps(above, below), below);
            outR = _mm256_mul_ps(outR, gain), outG = _mm256_mul_ps(outG, gain), outB = _mm256_mul_ps(outB, gain);
        }
        // fitIntoBt709(): below 0 clipped, above 1 dimmed as a whole.
        outR = _mm256_max_ps(outR, zero), outG = _mm256_max_ps(outG, zero), outB = _mm256_max_ps(outB, zero);
        // The divisor is at least 1, so colours within range keep their value and black divides
        // safely; (2, 1, 0.5) is halved to (1, 0.5, 0.25).
        const __m256 dim = _mm256_div_ps(one, _mm256_max_ps(_mm256_max_ps(outR, _mm256_max_ps(outG, outB)), one));
        const __m256i pixels = _mm256_or_si256(
            encoded(_mm256_mul_ps(outR, dim)),
            _mm256_or_si256(_mm256_slli_epi32(encoded(_mm256_mul_ps(outG, dim)), 8),
                            _mm256_slli_epi32(encoded(_mm256_mul_ps(outB, dim)), 16)));
        alignas(32) uint8_t packed[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(packed), _mm256_shuffle_epi8(pixels, pack));
        // Exactly 24 bytes: a wider store would run into the next row, which
        // another thread may be writing.
        std::memcpy(out + 3 * x, packed, 12);
        // The shuffle works within 128-bit lanes, so pixels 4 to 7 start at byte 16 of packed.
        std::memcpy(out + 3 * x + 12, packed + 16, 12);
    }
    return x;
}

} // namespace PlayerKit

#endif
