// The choice of texture size and unpack alignment for a stride: every plan
// must walk the rows exactly `stride` bytes apart.
#include <gtest/gtest.h>

#include "glengine/UploadPlan.h"

namespace {

struct PlanCase {
    const char* why;
    int32_t stride;
    int32_t height;
    // 0 stands for no known limit: a stride of 30 then keeps its 10 pixels, where a limit of 8
    // cuts them to 8.
    int32_t maxTextureSize;
    UploadPlan::Kind kind;
    int32_t width;
    int32_t rows;
    int32_t alignment;
};

// The expected width is stride / 3 rounded down unless the limit cuts it, and "remainder" is
// stride % 3. For stride 20, 6 pixels take 18 bytes and alignment 4 rounds them up to 20, so one
// call does. For stride 7, 2 pixels take 6 bytes, which the alignments 1, 2, 4 and 8 turn into 6,
// 6, 8 and 8, never 7.
const PlanCase kPlanCases[] = {
    {"remainder 0 keeps alignment 1", 12, 3, 2048, UploadPlan::Whole, 4, 3, 1},
    {"remainder 1 with an even stride keeps 2", 16, 3, 2048, UploadPlan::Whole, 5, 3, 2},
    {"remainder 2 on a multiple of 4 keeps 4", 20, 3, 2048, UploadPlan::Whole, 6, 3, 4},
    {"remainder 1 on a multiple of 4 (even, so 2 already fits)", 4, 2, 2048, UploadPlan::Whole, 1, 2, 2},
    {"remainder 2 on a multiple of 8: 4 fits first", 32, 2, 2048, UploadPlan::Whole, 10, 2, 4},
    {"7 bytes for 2-pixel rows: odd, no alignment fits", 7, 2, 2048, UploadPlan::RowByRow, 2, 2, 1},
    {"1934 = 4k+2 with remainder 2: no alignment fits", 1934, 4, 2048, UploadPlan::RowByRow, 644, 4, 1},
    {"1920 rows of RGB24 (1920*3 = 5760, remainder 0)", 5760, 1080, 16384, UploadPlan::Whole, 1920, 1080, 1},
    {"a stride below one pixel has nothing to show", 2, 3, 2048, UploadPlan::Nothing, 0, 0, 1},
    {"a height of 0 has nothing to show", 12, 0, 2048, UploadPlan::Nothing, 0, 0, 1},
    {"a negative height has nothing to show", 12, -3, 2048, UploadPlan::Nothing, 0, 0, 1},
    {"a row wider than the GL limit is cut to it and goes row by row", 30, 2, 8, UploadPlan::RowByRow, 8, 2, 1},
    {"more rows than the GL limit are cut to it", 12, 40, 8, UploadPlan::Whole, 4, 8, 1},
    {"no known limit: nothing is cut", 30, 2, 0, UploadPlan::Whole, 10, 2, 1},
};

TEST(UploadPlan, ReproducesEveryStrideOrGoesRowByRow)
{
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.why);
        const UploadPlan plan = planUpload(c.stride, c.height, c.maxTextureSize);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.height, c.rows);
        EXPECT_EQ(plan.alignment, c.alignment);
        EXPECT_FALSE(plan.negativeStride);
        // Only a single call depends on the alignment to step from row to row, so the other kinds
        // are not held to this.
        if (plan.kind == UploadPlan::Whole) {
            EXPECT_TRUE(alignmentReproducesStride(plan.width * 3, plan.alignment, c.stride));
        }
    }
}

// Exhaustive over small strides: whatever is chosen for a single call walks
// the rows exactly, and row by row is used only where nothing fits.
TEST(UploadPlan, WholeUploadsNeverShear)
{
    // Starts at 3 because a smaller stride holds no whole pixel. The widest row here is 599 / 3 =
    // 199 pixels, so the limit of 16384 never cuts one.
    for (int32_t stride = 3; stride < 600; ++stride) {
        SCOPED_TRACE(stride);
        const UploadPlan plan = planUpload(stride, 5, 16384);
        const int32_t rowBytes = plan.width * 3;
        bool anyFits = false;
        for (int32_t a : {1, 2, 4, 8})
            anyFits = anyFits || alignmentReproducesStride(rowBytes, a, stride);
        EXPECT_EQ(plan.kind == UploadPlan::Whole, anyFits);
        if (plan.kind == UploadPlan::Whole) {
            // Rounds the row up by hand instead of asking alignmentReproducesStride() again.
            // Stride 32 gives 10 pixels, 30 bytes and alignment 4: (30 + 3) / 4 * 4 = 32.
            const int32_t pitch = (rowBytes + plan.alignment - 1) / plan.alignment * plan.alignment;
            EXPECT_EQ(pitch, stride);
        }
    }
}

TEST(UploadPlan, NegativeStrideReadsNothingAndKeepsItsRemainder)
{
    const struct {
        int32_t stride;
        // The remainder of stride / 3 with the sign C++ gives it: -14 = 3 * -4 - 2, so -2.
        int32_t pad;
    } cases[] = {{-12, 0}, {-13, -1}, {-14, -2}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        const UploadPlan plan = planUpload(c.stride, 4, 2048);
        EXPECT_EQ(plan.kind, UploadPlan::Nothing);
        EXPECT_TRUE(plan.negativeStride);
        EXPECT_EQ(plan.pad, c.pad);
    }
}

// The argument is the stride's remainder by 3, so 0 to 2 are the real cases. The values just
// outside, -1 and 3, must give 0, which is no GL alignment.
TEST(UploadPlan, PreferredAlignmentFollowsTheRemainder)
{
    EXPECT_EQ(preferredAlignment(0), 1);
    EXPECT_EQ(preferredAlignment(1), 2);
    EXPECT_EQ(preferredAlignment(2), 4);
    EXPECT_EQ(preferredAlignment(-1), 0);
    EXPECT_EQ(preferredAlignment(3), 0);
}

} // namespace
