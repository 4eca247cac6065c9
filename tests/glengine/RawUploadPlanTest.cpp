// Which frames the raw-byte upload takes, and the texture it makes for them:
// rows exactly `stride` bytes apart, and a last row of the picture's bytes
// only.
#include <gtest/gtest.h>

#include "glengine/RawUploadPlan.h"

namespace {

// A texel here carries 4 bytes and a pixel 3, so both the stride and the picture's 3 * width bytes
// must divide by 4. Width 5 fails with 15 bytes, and stride 14 fails although its 12-byte row
// would fit.
TEST(RawUploadPlan, TakesOnlyFramesWhoseBytesFillWholeTexels)
{
    const struct {
        const char* why;
        int32_t stride, width, height, maxTextureSize;
        RawUploadPlan::Refusal refusal;
        // For stride 5888 and width 1920: 5888 / 4 = 1472 texels a row, 5760 / 4 = 1440 in the
        // last row, and 5888 / 3 = 1962 pixels, rounded down.
        int32_t texelWidth, lastRowTexels, strideWidth;
    } cases[] = {
        {"1080p, stride 3w", 5760, 1920, 1080, 16384, RawUploadPlan::None, 1440, 1440, 1920},
        {"4K, stride 3w", 11520, 3840, 2160, 16384, RawUploadPlan::None, 2880, 2880, 3840},
        {"padded stride: wider texture, last row the picture's bytes", 5888, 1920, 1080, 16384, RawUploadPlan::None,
         1472, 1440, 1962},
        {"4 pixels, the smallest row", 12, 4, 1, 2048, RawUploadPlan::None, 3, 3, 4},
        {"3w not a multiple of 4", 16, 5, 3, 2048, RawUploadPlan::RowNotMultipleOf4, 0, 0, 0},
        {"1366 wide: 4098 bytes", 4100, 1366, 768, 16384, RawUploadPlan::RowNotMultipleOf4, 0, 0, 0},
        {"odd stride", 13, 4, 3, 2048, RawUploadPlan::StrideNotMultipleOf4, 0, 0, 0},
        {"stride 4k + 2", 14, 4, 3, 2048, RawUploadPlan::StrideNotMultipleOf4, 0, 0, 0},
        {"stride shorter than the row", 8, 4, 3, 2048, RawUploadPlan::StrideTooShort, 0, 0, 0},
        {"negative stride", -12, 4, 3, 2048, RawUploadPlan::StrideTooShort, 0, 0, 0},
        {"no width", 12, 0, 3, 2048, RawUploadPlan::NoPicture, 0, 0, 0},
        {"no rows", 12, 4, 0, 2048, RawUploadPlan::NoPicture, 0, 0, 0},
        {"negative height", 12, 4, -3, 2048, RawUploadPlan::NoPicture, 0, 0, 0},
        {"at the limit", 24, 8, 8, 8, RawUploadPlan::None, 6, 6, 8},
        {"rows beyond the limit", 24, 8, 9, 8, RawUploadPlan::TooLarge, 0, 0, 0},
        {"stride / 3 beyond the limit: the quad's coordinates would differ", 28, 8, 4, 8, RawUploadPlan::TooLarge,
         0, 0, 0},
        {"no known limit", 11520, 3840, 2160, 0, RawUploadPlan::None, 2880, 2880, 3840},
        {"3w beyond 32 bits", 2147483644, 715827884, 1, 0, RawUploadPlan::StrideTooShort, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The size limit applies to stride / 3 as well as to the texels: stride 28 makes only 7
        // texels, but 28 / 3 = 9 exceeds a limit of 8. A limit of 0 refuses nothing. In the final
        // case 3 * 715827884 = 2147483652 doesn't fit in 32 signed bits; a wrapped product would
        // be negative and hide that the stride is too short.
        const RawUploadPlan plan = planRawUpload(c.stride, c.width, c.height, c.maxTextureSize);
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.texelWidth, c.texelWidth);
        EXPECT_EQ(plan.lastRowTexels, c.lastRowTexels);
        EXPECT_EQ(plan.strideWidth, c.strideWidth);
        if (plan.usable()) {
            EXPECT_EQ(plan.rows, c.height);
            EXPECT_EQ(plan.pictureWidth, c.width);
            // Rows of 4-byte texels need no padding at alignment 4, so the texture's width alone
            // sets the distance between rows.
            EXPECT_EQ(4 * plan.texelWidth, c.stride) << "rows walked exactly a stride apart at alignment 4";
            EXPECT_EQ(4 * plan.lastRowTexels, 3 * c.width) << "the last row reads the picture's bytes only";
        } else {
            // A refused plan describes no texture: its row count is 0, like the three widths in
            // the table.
            EXPECT_EQ(plan.rows, 0);
        }
    }
}

} // namespace
