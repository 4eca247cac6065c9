#include "glengine/QuadGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

float ratioWithin01(int32_t part, int32_t whole)
{
    if (whole <= 0 || part <= 0)
        return 0.0f;
    return std::min(1.0f, static_cast<float>(part) / static_cast<float>(whole));
}

} // namespace

TextureExtent textureExtent(int32_t pictureWidth, int32_t pictureHeight, int32_t textureWidth,
                            int32_t textureHeight)
{
    if (textureWidth <= 0 || textureHeight <= 0)
        return {0.0f, 0.0f};
    return {ratioWithin01(pictureWidth, textureWidth), ratioWithin01(pictureHeight, textureHeight)};
}

float lastColumnCentre(int32_t pictureWidth, int32_t textureWidth)
{
    if (textureWidth <= 0 || pictureWidth <= 0)
        return 0.0f;
    const int32_t columns = std::min(pictureWidth, textureWidth);
    return (static_cast<float>(columns) - 0.5f) / static_cast<float>(textureWidth);
}

AspectFactors aspectFactors(int32_t num, int32_t den)
{
    // 0/0 before the first format, or a zero denominator: no ratio at all.
    if (den == 0)
        return {1.0f, 1.0f};
    const float r = static_cast<float>(num) / static_cast<float>(den);
    // A zero or negative ratio fails the first test.
    if (!(r > 0.0f) || !std::isfinite(r))
        return {1.0f, 1.0f};
    if (r >= 1.0f)
        return {r, 1.0f};
    const float inverse = 1.0f / r;
    if (!std::isfinite(inverse))
        return {1.0f, 1.0f};
    return {1.0f, inverse};
}

QuadArrays quadArrays(const QRect& rect, TextureExtent extent)
{
    // QRect's corners are pixels, inclusive: the quad reaches to the far side
    // of the rightmost column and of the row at the larger y, so that a
    // rectangle of w x h pixels is a quad of w x h pixels. Which corner is
    // which stays as given (the widget's top and bottom come exchanged).
    // In float: a corner at INT_MAX must not overflow.
    const float x1 = static_cast<float>(rect.left());
    const float y1 = static_cast<float>(rect.top());
    const float x2 = static_cast<float>(rect.right());
    const float y2 = static_cast<float>(rect.bottom());
    const float qx1 = x1 > x2 ? x1 + 1.0f : x1;
    const float qx2 = x1 > x2 ? x2 : x2 + 1.0f;
    const float qy1 = y1 >= y2 ? y1 + 1.0f : y1;
    const float qy2 = y1 >= y2 ? y2 : y2 + 1.0f;
    const float u = extent.u;
    const float v = extent.v;
    return QuadArrays{
        {qx1, qy1, 0.0f, qx2, qy1, 0.0f, qx2, qy2, 0.0f, qx1, qy2, 0.0f},
        {0.0f, 0.0f, u, 0.0f, u, v, 0.0f, v},
    };
}

bool viewportMatrix(int32_t viewportWidth, int32_t viewportHeight, AspectFactors factors, QMatrix4x4& matrix)
{
    if (viewportWidth <= 0 || viewportHeight <= 0)
        return false;
    const float w = static_cast<float>(viewportWidth);
    const float h = static_cast<float>(viewportHeight);
    matrix.setToIdentity();
    matrix.scale(2.0f * factors.sx / w, 2.0f * factors.sy / h);
    matrix.translate(-w * 0.5f, -h * 0.5f);
    return true;
}
