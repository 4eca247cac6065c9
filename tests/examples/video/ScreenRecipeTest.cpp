// Which pictures the player converts for the screen, and with what: the
// rule on the tags alone.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "video/PictureRules.h"

using namespace PlayerKit;

namespace {

ColourTags tagged(int transfer, int primaries, int pixelFormat = AV_PIX_FMT_YUV420P10LE)
{
    ColourTags tags;
    tags.transfer = transfer;
    tags.primaries = primaries;
    tags.colorSpace = AVCOL_SPC_BT2020_NCL;
    tags.range = AVCOL_RANGE_MPEG;
    tags.pixelFormat = pixelFormat;
    return tags;
}

} // namespace

// Only HDR transfers and wide gamuts take the conversion: SDR in BT.709's or
// the SD primaries, and untagged pictures, stay with libswscale's matrix
// (and so exactly as ffmpeg shows them), as do RGB pictures and
// --tone-mapping=none.
TEST(ScreenRecipe, ConvertsHdrAndWideGamutPicturesOnly)
{
    struct Case {
        const char* what;
        ColourTags tags;
        ToneMapping mapping;
        bool converted;
        ScreenRecipe::Signal signal;
    };
    const Case cases[] = {
        {"PQ", tagged(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020), ToneMapping::kAuto, true, ScreenRecipe::Signal::kPq},
        {"HLG", tagged(AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020), ToneMapping::kAuto, true,
         ScreenRecipe::Signal::kHlg},
        {"PQ, primaries untold", tagged(AVCOL_TRC_SMPTE2084, AVCOL_PRI_UNSPECIFIED), ToneMapping::kAuto, true,
         ScreenRecipe::Signal::kPq},
        {"BT.2020 SDR", tagged(AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020), ToneMapping::kAuto, true,
         ScreenRecipe::Signal::kSdr},
        {"Display P3 SDR", tagged(AVCOL_TRC_IEC61966_2_1, AVCOL_PRI_SMPTE432), ToneMapping::kAuto, true,
         ScreenRecipe::Signal::kSdr},
        {"BT.709 SDR", tagged(AVCOL_TRC_BT709, AVCOL_PRI_BT709), ToneMapping::kAuto, false, {}},
        {"SD primaries", tagged(AVCOL_TRC_SMPTE170M, AVCOL_PRI_SMPTE170M), ToneMapping::kAuto, false, {}},
        {"untagged", tagged(AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED), ToneMapping::kHable, false, {}},
        {"none", tagged(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020), ToneMapping::kNone, false, {}},
        {"RGB", tagged(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AV_PIX_FMT_GBRP10LE), ToneMapping::kAuto, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenSettings settings;
        settings.toneMapping = c.mapping;
        ScreenRecipe recipe;
        ASSERT_EQ(screenRecipeFor(c.tags, settings, &recipe), c.converted);
        if (c.converted)
            EXPECT_EQ(recipe.signal, c.signal);
    }
}

// The source's peak: MaxCLL first, then the mastering display's, then the
// 1000 nits HDR10 is graded on; HLG's is its OOTF's display, whatever the
// stream says. auto is BT.2390's curve.
TEST(ScreenRecipe, TakesTheSourcePeakFromTheHdr10Metadata)
{
    struct Case {
        const char* what;
        int transfer;
        double maxContentLight;
        double masteringPeak;
        double peak;
    };
    const Case cases[] = {
        {"MaxCLL over the mastering peak", AVCOL_TRC_SMPTE2084, 600, 4000, 600},
        {"mastering peak without MaxCLL", AVCOL_TRC_SMPTE2084, 0, 4000, 4000},
        {"neither", AVCOL_TRC_SMPTE2084, 0, 0, 1000},
        {"HLG", AVCOL_TRC_ARIB_STD_B67, 600, 4000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourTags tags = tagged(c.transfer, AVCOL_PRI_BT2020);
        tags.maxContentLightNits = c.maxContentLight;
        tags.masteringPeakNits = c.masteringPeak;
        ScreenSettings settings;
        settings.targetPeakNits = 150;
        ScreenRecipe recipe;
        ASSERT_TRUE(screenRecipeFor(tags, settings, &recipe));
        EXPECT_EQ(recipe.sourcePeakNits, c.peak);
        EXPECT_EQ(recipe.targetPeakNits, 150);
        EXPECT_EQ(recipe.curve, ScreenRecipe::Curve::kBt2390);
    }
}
