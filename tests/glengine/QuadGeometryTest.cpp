// The quad's numbers for degenerate inputs: nothing that is not a finite
// number may reach GL. The ordinary cases are checked on real pixels in
// EnginePixelTest.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "glengine/QuadGeometry.h"

namespace {

// The expected extent is picture size over texture size, capped at 1: 5 / 10 gives 0.5, while 8 /
// 4 would give 2 and is held to 1. A texture missing either dimension gives 0 for both, even where
// the widths agree, as in 640 against 640 with height 0.
TEST(TextureExtent, CropsToThePictureAndStaysWithin01)
{
    const struct {
        const char* why;
        int32_t pictureWidth, pictureHeight, textureWidth, textureHeight;
        float u, v;
    } cases[] = {
        {"same size", 4, 3, 4, 3, 1.0f, 1.0f},
        {"texture wider than the picture (wide stride)", 5, 3, 10, 3, 0.5f, 1.0f},
        {"before the first upload", 640, 480, 0, 0, 0.0f, 0.0f},
        {"texture height 0", 640, 480, 640, 0, 0.0f, 0.0f},
        {"frame narrower than its format", 8, 3, 4, 3, 1.0f, 1.0f},
        {"format of zero or negative size", 0, -3, 4, 3, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TextureExtent e = textureExtent(c.pictureWidth, c.pictureHeight, c.textureWidth, c.textureHeight);
        EXPECT_FLOAT_EQ(e.u, c.u);
        EXPECT_FLOAT_EQ(e.v, c.v);
    }
}

TEST(LastColumnCentre, StaysWithinTheTextureAndThePicture)
{
    // Only 4 of the format's 8 columns exist in the texture, so the last centre is 4 - 0.5 = 3.5
    // texels, or 0.875. Taking the format's width would give 7.5 / 4, outside the texture.
    EXPECT_FLOAT_EQ(lastColumnCentre(8, 4), 3.5f / 4.0f) << "a frame narrower than its format";
    EXPECT_FLOAT_EQ(lastColumnCentre(640, 0), 0.0f) << "before any upload";
    EXPECT_FLOAT_EQ(lastColumnCentre(0, 4), 0.0f) << "a format of zero width";
}

// The longer side is stretched and the other stays at 1, so no factor in the table is below 1: 1/2
// gives sy 2 rather than sx 0.5. A ratio that is zero or negative overall falls back to 1 and 1.
TEST(AspectFactors, WidenOrHeightenAndTreatDegenerateRatiosAsSquare)
{
    const struct {
        const char* why;
        int32_t num, den;
        float sx, sy;
    } cases[] = {
        {"square", 1, 1, 1.0f, 1.0f},
        {"2/1 widens", 2, 1, 2.0f, 1.0f},
        {"1/2 heightens", 1, 2, 1.0f, 2.0f},
        {"4/3 widens", 4, 3, 4.0f / 3.0f, 1.0f},
        {"0/0 before the first format", 0, 0, 1.0f, 1.0f},
        {"zero denominator", 5, 0, 1.0f, 1.0f},
        {"zero numerator", 0, 5, 1.0f, 1.0f},
        {"negative ratio", -1, 2, 1.0f, 1.0f},
        {"negative words on both sides count as positive", -2, -1, 2.0f, 1.0f},
        {"extreme ratio stays finite", INT_MAX, 1, static_cast<float>(INT_MAX), 1.0f},
        {"extreme inverse stays finite", 1, INT_MAX, 1.0f, static_cast<float>(INT_MAX)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const AspectFactors f = aspectFactors(c.num, c.den);
        EXPECT_TRUE(std::isfinite(f.sx) && std::isfinite(f.sy));
        EXPECT_FLOAT_EQ(f.sx, c.sx);
        EXPECT_FLOAT_EQ(f.sy, c.sy);
    }
}

TEST(QuadArrays, CornersCoverTheRectanglesPixelsWithTheFirstByteAtX1Y1)
{
    // As the widget passes it: left 10, bottom 50, right 70, top 20. The
    // quad runs to the far sides of column 70 and of row 50.
    const QRect rect(QPoint(10, 50), QPoint(70, 20));
    // QRect is inclusive, so column 70 ends at x = 71 and row 50 at y = 51; using right() and
    // bottom() unchanged would lose a column and a row.
    const QuadArrays q = quadArrays(rect, {0.5f, 0.25f});
    // Four corners of x, y, z, going round the quad from (10, 51) to (71, 51), (71, 20) and (10,
    // 20).
    const float positions[12] = {10, 51, 0, 71, 51, 0, 71, 20, 0, 10, 20, 0};
    // Pairs in the same corner order: (0, 0), the picture's first byte, belongs to (10, 51), and
    // the extent's u and v appear at the opposite corner.
    const float coords[8] = {0, 0, 0.5f, 0, 0.5f, 0.25f, 0, 0.25f};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(q.positions[i], positions[i]) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(q.textureCoords[i], coords[i]) << i;
}

TEST(ViewportMatrix, MapsPixelsToDeviceCoordinatesAboutTheCentre)
{
    QMatrix4x4 m;
    // With both factors 1, x = 200 maps to 2 * 200 / 200 - 1 = 1 and the middle of the viewport to
    // 0.
    ASSERT_TRUE(viewportMatrix(200, 100, {1.0f, 1.0f}, m));
    EXPECT_EQ(m.map(QVector3D(0, 0, 0)), QVector3D(-1, -1, 0));
    EXPECT_EQ(m.map(QVector3D(200, 100, 0)), QVector3D(1, 1, 0));
    EXPECT_EQ(m.map(QVector3D(100, 50, 0)), QVector3D(0, 0, 0));

    ASSERT_TRUE(viewportMatrix(200, 100, {2.0f, 1.0f}, m));
    EXPECT_EQ(m.map(QVector3D(100, 50, 0)), QVector3D(0, 0, 0)) << "the centre stays";
    // Unscaled, x = 150 would map to 0.5; the factor 2 applies about the centre and takes it to 1.
    // y keeps its factor of 1.
    EXPECT_EQ(m.map(QVector3D(150, 100, 0)), QVector3D(1, 1, 0)) << "twice as wide";
}

TEST(ViewportMatrix, ViewportWithoutAreaDrawsNothing)
{
    QMatrix4x4 m;
    // The copy shows that a refused viewport also leaves the caller's matrix untouched.
    const QMatrix4x4 before = m;
    EXPECT_FALSE(viewportMatrix(0, 100, {1, 1}, m));
    EXPECT_FALSE(viewportMatrix(100, 0, {1, 1}, m));
    EXPECT_FALSE(viewportMatrix(-5, 100, {1, 1}, m));
    EXPECT_EQ(m, before);
}

} // namespace
