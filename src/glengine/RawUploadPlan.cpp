/*
 * Checks a frame's shape against what a raw-byte upload needs, then derives the sizes for it. The
 * first failed check decides the refusal, and each later step relies on the earlier ones: sizes
 * are positive and the stride covers the row. A refusal leaves through refused(), which keeps the
 * size fields at zero, and refusalText() turns its reason into a log text.
 */
#include "glengine/RawUploadPlan.h"

#include <cstdint>

namespace {

constexpr int64_t kBytesPerPixel = 3;
constexpr int64_t kBytesPerTexel = 4;

RawUploadPlan refused(RawUploadPlan::Refusal why)
{
    RawUploadPlan plan;
    plan.refusal = why;
    return plan;
}

} // namespace

RawUploadPlan planRawUpload(int32_t stride, int32_t width, int32_t height, int32_t maxTextureSize)
{
    if (width <= 0 || height <= 0)
        return refused(RawUploadPlan::NoPicture);
    // In 64 bits: 3 * width may not fit 32.
    const int64_t rowBytes = kBytesPerPixel * width;
    // A negative stride ends here too, since rowBytes is at least 3.
    if (stride < rowBytes)
        return refused(RawUploadPlan::StrideTooShort);
    if (stride % kBytesPerTexel != 0)
        return refused(RawUploadPlan::StrideNotMultipleOf4);
    // A padded stride can pass while its row fails: width 638 in a stride of 1916 has 1914 row
    // bytes, 2 over a whole texel.
    if (rowBytes % kBytesPerTexel != 0)
        return refused(RawUploadPlan::RowNotMultipleOf4);
    const int32_t texelWidth = stride / kBytesPerTexel;
    const int32_t strideWidth = stride / kBytesPerPixel;
    // The raw texture is narrower than stride / 3 pixels: that width bounds both.
    if (maxTextureSize > 0 && (strideWidth > maxTextureSize || height > maxTextureSize))
        return refused(RawUploadPlan::TooLarge);

    RawUploadPlan plan;
    plan.refusal = RawUploadPlan::None;
    plan.texelWidth = texelWidth;
    plan.rows = height;
    // The cast cannot overflow, as rowBytes is at most stride. Width 636 in a stride of 1920 gives
    // texelWidth 480, strideWidth 640 and 477 texels here.
    plan.lastRowTexels = static_cast<int32_t>(rowBytes / kBytesPerTexel);
    plan.pictureWidth = width;
    plan.strideWidth = strideWidth;
    return plan;
}

const char* refusalText(RawUploadPlan::Refusal refusal)
{
    switch (refusal) {
    case RawUploadPlan::None:
        return "none";
    case RawUploadPlan::NoPicture:
        return "no picture";
    case RawUploadPlan::StrideTooShort:
        return "stride shorter than the row";
    case RawUploadPlan::StrideNotMultipleOf4:
        return "stride not a multiple of 4";
    case RawUploadPlan::RowNotMultipleOf4:
        return "row bytes not a multiple of 4";
    case RawUploadPlan::TooLarge:
        return "beyond GL_MAX_TEXTURE_SIZE";
    case RawUploadPlan::Disabled:
        return "raw upload turned off";
    case RawUploadPlan::NoShader:
        return "no rebuilding shader (no highp in fragment shaders, or it did not link)";
    }
    return "unknown";
}
