/*
 * Finds a way to walk a plane's rows at their exact stride. planUpload() settles the texture size
 * first, tries the alignment from preferredAlignment(), then the others from the smallest up, and
 * takes one only if alignmentReproducesStride() confirms it. Failing all, rows go up singly.
 */
#include "glengine/UploadPlan.h"

#include <algorithm>

namespace {

constexpr int32_t kBytesPerPixel = 3;
constexpr int32_t kAlignments[] = {1, 2, 4, 8};

} // namespace

int32_t preferredAlignment(int32_t pad)
{
    switch (pad) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 4;
    default:
        return 0;
    }
}

bool alignmentReproducesStride(int32_t rowBytes, int32_t alignment, int32_t stride)
{
    if (alignment <= 0 || rowBytes < 0 || stride < rowBytes)
        return false;
    // The stride must be the first multiple at or after rowBytes: 15 bytes at alignment 4 reach
    // 16, not 20.
    return stride % alignment == 0 && stride - rowBytes < alignment;
}

UploadPlan planUpload(int32_t stride, int32_t height, int32_t maxTextureSize)
{
    UploadPlan plan;
    plan.pad = stride % kBytesPerPixel;
    if (stride < 0) {
        plan.negativeStride = true;
        return plan;
    }
    int32_t width = stride / kBytesPerPixel;
    int32_t rows = height;
    if (maxTextureSize > 0) {
        width = std::min(width, maxTextureSize);
        rows = std::min(rows, maxTextureSize);
    }
    if (width <= 0 || rows <= 0)
        return plan;

    plan.width = width;
    plan.height = rows;
    const int32_t rowBytes = width * kBytesPerPixel;
    // Taken from the final width, not from plan.pad: stride 30 cut to 8 pixels leaves 6 here,
    // while pad is 0.
    const int32_t preferred = preferredAlignment(stride - rowBytes);
    if (alignmentReproducesStride(rowBytes, preferred, stride)) {
        plan.kind = UploadPlan::Whole;
        plan.alignment = preferred;
        return plan;
    }
    for (int32_t alignment : kAlignments) {
        if (alignmentReproducesStride(rowBytes, alignment, stride)) {
            plan.kind = UploadPlan::Whole;
            plan.alignment = alignment;
            return plan;
        }
    }
    plan.kind = UploadPlan::RowByRow;
    plan.alignment = 1;
    return plan;
}
