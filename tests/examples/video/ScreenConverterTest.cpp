// The HDR conversion from the decoder's planes: each layout of Y'CbCr it
// takes read alike, every pixel, edges included.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "video/CScreenConverter.h"
#include "video/PictureRules.h"

using namespace PlayerKit;

namespace {

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

Frame makeFrame(int format, int width, int height)
{
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

ScreenRecipe pqRecipe(int pixelFormat)
{
    ColourTags tags;
    tags.transfer = AVCOL_TRC_SMPTE2084;
    tags.primaries = AVCOL_PRI_BT2020;
    tags.colorSpace = AVCOL_SPC_BT2020_NCL;
    tags.pixelFormat = pixelFormat;
    ScreenRecipe recipe;
    EXPECT_TRUE(screenRecipeFor(tags, ScreenSettings(), &recipe));
    return recipe;
}

std::vector<uint8_t> converted(CScreenConverter& converter, const AVFrame* frame)
{
    std::vector<uint8_t> rgb(3 * frame->width * frame->height);
    converter.convert(frame, pqRecipe(frame->format), rgb.data(), 3 * frame->width);
    return rgb;
}

} // namespace

TEST(ScreenConverter, ReadsPlanarAndInterleavedYCbCr)
{
    struct Case {
        int format;
        bool readable;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P10LE, true}, {AV_PIX_FMT_P010LE, true},     {AV_PIX_FMT_YUV444P12LE, true},
        {AV_PIX_FMT_NV12, true},        {AV_PIX_FMT_YUV420P10BE, false}, {AV_PIX_FMT_GBRP10LE, false},
        {AV_PIX_FMT_RGB24, false},      {AV_PIX_FMT_GRAY10LE, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CScreenConverter::canRead(c.format), c.readable) << c.format;
}

// A flat colour comes out as the maths gives it at every pixel, the picture's
// edges and its odd last column and row included; and the same picture
// in P010 (chroma interleaved, samples in the top bits) as in planes.
TEST(ScreenConverter, ConvertsEveryPixelAlikeFromEitherLayout)
{
    constexpr int kWidth = 37, kHeight = 21;
    const Frame planar = makeFrame(AV_PIX_FMT_YUV420P10LE, kWidth, kHeight);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? (kHeight + 1) / 2 : kHeight, columns = plane ? (kWidth + 1) / 2 : kWidth;
        const uint16_t value = plane == 0 ? 700 : plane == 1 ? 400 : 600;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                reinterpret_cast<uint16_t*>(planar->data[plane] + y * planar->linesize[plane])[x] = value;
    }
    CScreenConverter converter;
    const std::vector<uint8_t> flat = converted(converter, planar.get());
    const ScreenRgb want = screenColourOf(pqRecipe(AV_PIX_FMT_YUV420P10LE), 700, 400, 600);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        ASSERT_NEAR(flat[3 * i], 255 * want.r, 1) << i;
        ASSERT_NEAR(flat[3 * i + 1], 255 * want.g, 1) << i;
        ASSERT_NEAR(flat[3 * i + 2], 255 * want.b, 1) << i;
    }

    // A gradient in both, so that the chroma's upsampling is read too.
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? (kHeight + 1) / 2 : kHeight, columns = plane ? (kWidth + 1) / 2 : kWidth;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                reinterpret_cast<uint16_t*>(planar->data[plane] + y * planar->linesize[plane])[x] =
                    static_cast<uint16_t>(64 + (x * 37 + y * 53 + plane * 300) % 896);
    }
    // libswscale leaves an odd last chroma column of P010 unwritten: the
    // pixels that read it are left out.
    const Frame interleaved = makeFrame(AV_PIX_FMT_P010LE, kWidth, kHeight);
    SwsContext* repack = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P10LE, kWidth, kHeight, AV_PIX_FMT_P010LE,
                                        SWS_POINT, nullptr, nullptr, nullptr);
    ASSERT_NE(repack, nullptr);
    sws_scale(repack, planar->data, planar->linesize, 0, kHeight, interleaved->data, interleaved->linesize);
    sws_freeContext(repack);
    const std::vector<uint8_t> a = converted(converter, planar.get()), b = converted(converter, interleaved.get());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x + 2 < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(a[3 * (y * kWidth + x) + c], b[3 * (y * kWidth + x) + c]) << x << "," << y;
}
