// The rules by which the player turns and colours pictures, on the tags
// alone.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "video/PictureRules.h"

using namespace PlayerKit;

namespace {

struct Matrix {
    int32_t m[9];
};

// As FFmpeg's demuxers write it: the picture is to be shown turned by
// `clockwise` degrees, then mirrored.
Matrix displayMatrix(double clockwise, bool hflip = false, bool vflip = false)
{
    Matrix matrix{};
    av_display_rotation_set(matrix.m, clockwise);
    av_display_matrix_flip(matrix.m, hflip, vflip);
    return matrix;
}

} // namespace

// The chains are checked against ffmpeg's autorotation end to end for the
// plain turns (an mp4 "rotate=90" tag is the matrix of a turn of 270
// clockwise, ffprobe's "rotation=90"); the mirrored ones follow from the
// rotation then the mirror of x that such a matrix holds.
TEST(PictureRules, TurnsByTheDisplayMatrixInQuarterTurnsAndMirrors)
{
    struct Case {
        const char* what;
        Matrix matrix;
        const char* filters;
        bool swapsSides;
    };
    const Case cases[] = {
        {"none", displayMatrix(0), "", false},
        {"rotate=90 tag", displayMatrix(-90), "transpose=cclock", true},
        {"rotate=270 tag", displayMatrix(90), "transpose=clock", true},
        {"upside down", displayMatrix(180), "hflip,vflip", false},
        {"upside down the other way", displayMatrix(-180), "hflip,vflip", false},
        {"within a degree", displayMatrix(89.6), "transpose=clock", true},
        {"a degree off is a slant", displayMatrix(91), "", false},
        {"a slant is shown as stored", displayMatrix(45), "", false},
        {"mirrored", displayMatrix(0, true), "hflip", false},
        {"flipped", displayMatrix(0, false, true), "vflip", false},
        {"mirrored and upside down", displayMatrix(180, true), "vflip", false},
        {"turned and mirrored", displayMatrix(90, true), "transpose=cclock_flip", true},
        {"turned back and mirrored", displayMatrix(-90, true), "transpose=clock_flip", true},
        {"degenerate", Matrix{}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Orientation o = orientationOf(c.matrix.m);
        EXPECT_EQ(orientationFilters(o), c.filters);
        EXPECT_EQ(o.swapsSides(), c.swapsSides);
    }
    EXPECT_TRUE(orientationOf(nullptr).isIdentity());
}

TEST(PictureRules, ColourMatrixFromTheTagOrForUntaggedFramesFromTheSize)
{
    struct Case {
        int colorSpace;
        int width;
        int height;
        int matrix;
    };
    const Case cases[] = {
        {AVCOL_SPC_BT709, 640, 480, SWS_CS_ITU709},        // the tag wins over the size
        {AVCOL_SPC_SMPTE170M, 1920, 1080, SWS_CS_ITU601},
        {AVCOL_SPC_BT470BG, 1920, 1080, SWS_CS_ITU601},
        {AVCOL_SPC_SMPTE240M, 1920, 1080, SWS_CS_SMPTE240M},
        {AVCOL_SPC_FCC, 720, 480, SWS_CS_FCC},
        {AVCOL_SPC_BT2020_NCL, 3840, 2160, SWS_CS_BT2020},
        {AVCOL_SPC_BT2020_CL, 3840, 2160, SWS_CS_BT2020},
        {AVCOL_SPC_UNSPECIFIED, 1280, 720, SWS_CS_ITU709}, // HD from 1280 wide
        // By the width too, as players guess it: 1280 wide is HD at SD's rows.
        {AVCOL_SPC_UNSPECIFIED, 1280, 576, SWS_CS_ITU709},
        {AVCOL_SPC_UNSPECIFIED, 1280, 480, SWS_CS_ITU709},
        {AVCOL_SPC_UNSPECIFIED, 1279, 576, SWS_CS_ITU601}, // PAL is SD
        {AVCOL_SPC_UNSPECIFIED, 720, 577, SWS_CS_ITU709},  // more than 576 rows
        {AVCOL_SPC_UNSPECIFIED, 720, 480, SWS_CS_ITU601},
        {AVCOL_SPC_RESERVED, 1920, 1080, SWS_CS_ITU709},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.colorSpace << " at " << c.width << "x" << c.height);
        EXPECT_STREQ(colourMatrixName(colourMatrixFor(c.colorSpace, c.width, c.height)), colourMatrixName(c.matrix));
    }
}

TEST(PictureRules, FullRangeWhenTaggedSoOrAJFormat)
{
    EXPECT_FALSE(isFullRange(AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P));
    EXPECT_FALSE(isFullRange(AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P));
    EXPECT_TRUE(isFullRange(AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P));
    EXPECT_TRUE(isFullRange(AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P));
    EXPECT_TRUE(isFullRange(AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ422P));
}

// The conversion's slice threads follow the picture's size and the cores the
// process may run on.
TEST(ConversionThreads, OneForEach4KPicturesWorthOfPixelsNeverMoreThanTheCores)
{
    struct Case {
        int width, height, cores, threads;
    };
    const Case cases[] = {
        {1920, 1080, 15, 1}, {3840, 2160, 15, 1}, {3840, 2161, 15, 2}, {7680, 4320, 15, 4},
        {7680, 4320, 2, 2},  {7680, 4320, 0, 1},  {0, 0, 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.cores);
        EXPECT_EQ(PlayerKit::conversionThreadsFor(c.width, c.height, c.cores), c.threads);
    }
}
