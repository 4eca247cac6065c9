// The colour maths that brings HDR and wide-gamut pictures to an SDR
// screen, and the tables the player runs it through, against their
// standards' defining points and against the maths itself.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "video/CScreenTransform.h"
#include "video/PictureRules.h"
#include "video/ScreenColour.h"

using namespace PlayerKit;

namespace {

ScreenRecipe recipeFor(int transfer, int primaries, ToneMapping mapping, double targetNits, int pixelFormat,
                       double maxContentLight = 0)
{
    ColourTags tags;
    tags.transfer = transfer;
    tags.primaries = primaries;
    tags.colorSpace = AVCOL_SPC_BT2020_NCL;
    tags.range = AVCOL_RANGE_MPEG;
    tags.pixelFormat = pixelFormat;
    tags.maxContentLightNits = maxContentLight;
    ScreenSettings settings;
    settings.toneMapping = mapping;
    settings.targetPeakNits = targetNits;
    ScreenRecipe recipe;
    EXPECT_TRUE(screenRecipeFor(tags, settings, &recipe));
    return recipe;
}

} // namespace

// ST 2084's codes for 100 and 1000 nits (BT.2100's tables: 0.5081, 0.7518)
// both ways, and its ends.
TEST(ScreenColour, PqMeetsItsDefiningPoints)
{
    EXPECT_NEAR(nitsToPq(100), 0.5081, 1e-4);
    EXPECT_NEAR(nitsToPq(1000), 0.7518, 1e-4);
    EXPECT_NEAR(pqToNits(0.5081), 100, 0.05);
    EXPECT_NEAR(pqToNits(1), 10000, 1e-6);
    EXPECT_EQ(pqToNits(0), 0);
}

// Each curve reaches the screen's peak at the source's, keeps rising up to
// it, and (BT.2390) leaves the light below its knee untouched, so that
// faces and diffuse white keep their brightness.
TEST(ScreenColour, ToneCurvesRollOffIntoTheScreensPeak)
{
    struct Case {
        const char* what;
        double sourceNits;
        double targetNits;
    };
    const Case cases[] = {
        {"HDR10 on the default screen", 1000, 203},
        {"untold PQ peak, dim screen", 10000, 100},
        {"600-nit grade", 600, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double peak = c.sourceNits / c.targetNits;
        EXPECT_NEAR(hableCurve(peak, peak), 1, 1e-12);
        EXPECT_NEAR(bt2390Curve(peak, peak, c.targetNits), 1, 1e-9);
        EXPECT_NEAR(bt2390Curve(0.05, peak, c.targetNits), 0.05, 1e-9) << "below the knee";
        double hable = 0, bt2390 = 0;
        for (int i = 1; i <= 1000; ++i) {
            const double light = peak * i / 1000;
            const double nextHable = hableCurve(light, peak), nextBt2390 = bt2390Curve(light, peak, c.targetNits);
            ASSERT_GT(nextHable, hable) << light;
            ASSERT_GE(nextBt2390, bt2390) << light;
            ASSERT_LE(nextBt2390, 1.0) << light;
            hable = nextHable, bt2390 = nextBt2390;
        }
    }
    // A source no brighter than the screen needs no curve.
    EXPECT_EQ(bt2390Curve(0.7, 0.9, 203), 0.7);
    EXPECT_EQ(hableCurve(0.7, 0.9), 0.7);
}

// BT.2087's matrix from BT.2020 to BT.709 (its first row), and BT.709 to
// itself untouched.
TEST(ScreenColour, GamutMatrixFromThePrimaries)
{
    const double bt709[8] = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
    const double bt2020[8] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    double m[9];
    gamutToBt709(bt709, m);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-9) << i;
    gamutToBt709(bt2020, m);
    EXPECT_NEAR(m[0], 1.6605, 1e-3);
    EXPECT_NEAR(m[1], -0.5876, 1e-3);
    EXPECT_NEAR(m[2], -0.0728, 1e-3);
    EXPECT_NEAR(m[0] + m[1] + m[2], 1, 1e-9) << "white stays white";
}

// Out of gamut is clipped at 0; too bright is dimmed as a whole, so the
// colour keeps its hue.
TEST(ScreenColour, FitsColoursIntoTheScreen)
{
    double r = 1.5, g = 0.75, b = -0.1;
    fitIntoBt709(r, g, b);
    EXPECT_DOUBLE_EQ(r, 1);
    EXPECT_DOUBLE_EQ(g, 0.5);
    EXPECT_DOUBLE_EQ(b, 0);
    double inR = 0.2, inG = 0.4, inB = 0.9;
    fitIntoBt709(inR, inG, inB);
    EXPECT_DOUBLE_EQ(inR, 0.2) << "in gamut and range: untouched";
    EXPECT_DOUBLE_EQ(inB, 0.9);
}

// The tables the player converts through give what the maths gives, to a
// code or two, over random samples of every kind of picture, odd counts
// included (the vector loop's tail). Two where a channel is within 1e-5 of
// black: floats, and the gamut's cancelling terms, land it on 0 where the
// maths in doubles gives a code or two (the screen's gamma is steepest
// there).
TEST(ScreenColour, TablesGiveTheMathsToACode)
{
    struct Case {
        const char* what;
        ScreenRecipe recipe;
    };
    const Case cases[] = {
        {"PQ, BT.2390, 203 nits",
         recipeFor(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, ToneMapping::kAuto, 203, AV_PIX_FMT_YUV420P10LE)},
        {"PQ, Hable, 100 nits, MaxCLL 600", recipeFor(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, ToneMapping::kHable, 100,
                                                      AV_PIX_FMT_YUV420P10LE, 600)},
        {"PQ, clip", recipeFor(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, ToneMapping::kClip, 203, AV_PIX_FMT_YUV420P10LE)},
        {"HLG, BT.2390", recipeFor(AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, ToneMapping::kAuto, 203,
                                   AV_PIX_FMT_YUV420P10LE)},
        {"BT.2020 SDR", recipeFor(AVCOL_TRC_BT709, AVCOL_PRI_BT2020, ToneMapping::kAuto, 203, AV_PIX_FMT_YUV420P10LE)},
        {"PQ, 8 bits", recipeFor(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, ToneMapping::kAuto, 203, AV_PIX_FMT_YUV420P)},
        {"HLG, 12 bits",
         recipeFor(AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, ToneMapping::kHable, 203, AV_PIX_FMT_YUV420P12LE)},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScreenTransform transform;
        transform.build(c.recipe);
        const int shift = 16 - c.recipe.bitDepth;
        const int codes = 1 << c.recipe.bitDepth;
        constexpr int kSamples = 20001;
        std::vector<uint16_t> y(kSamples), cb(kSamples), cr(kSamples);
        for (int i = 0; i < kSamples; ++i) {
            y[i] = static_cast<uint16_t>(random() % codes << shift);
            cb[i] = static_cast<uint16_t>(random() % codes << shift);
            cr[i] = static_cast<uint16_t>(random() % codes << shift);
        }
        std::vector<uint8_t> rgb(3 * kSamples);
        transform.convertRow(y.data(), cb.data(), cr.data(), kSamples, rgb.data());
        int worst = 0, worstAt = 0;
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            const ScreenRgb want = screenColourOf(c.recipe, y[i] >> shift, cb[i] >> shift, cr[i] >> shift);
            const double channels[3] = {want.r, want.g, want.b};
            for (int k = 0; k < 3; ++k) {
                const int off = std::abs(rgb[3 * i + k] - static_cast<int>(std::lround(255 * channels[k])));
                if (off > worst)
                    worst = off, worstAt = i;
                sum += off;
            }
        }
        EXPECT_LE(worst, 2) << "at " << (y[worstAt] >> shift) << " " << (cb[worstAt] >> shift) << " "
                            << (cr[worstAt] >> shift);
        EXPECT_LT(sum / (3.0 * kSamples), 0.05);
    }
}
