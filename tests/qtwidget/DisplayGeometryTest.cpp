// Where the widget puts the picture, as pure functions: the display
// rectangle and the rectangle handed to the engine's onPaint.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "qtwidget/DisplayGeometry.h"

namespace {

struct DisplayRectCase {
    const char* name;
    QSize area;
    QSize native; // -1 x -1: never set
    Qt::AspectRatioMode mode;
    int aspectNum, aspectDen;
    QRect expected; // the display rectangle, top-left to bottom-right
};

// Without a pixel aspect ratio (1:1) the engine draws the rectangle it is
// given, so the widget hands it the display rectangle with top and bottom
// exchanged, exactly.
TEST(DisplayGeometry, SquarePixelsHandTheEngineTheDisplayRectWithTopAndBottomExchanged)
{
    const QSize unset(-1, -1);
    const DisplayRectCase cases[] = {
        // 640/360 is wider than 800/600: full width, 450 high, 75 above.
        {"letterbox", {800, 600}, {640, 360}, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(0, 75), QPoint(799, 524))},
        {"same aspect fills", {800, 600}, {640, 480}, Qt::KeepAspectRatio, 1, 1,
         QRect(QPoint(0, 0), QPoint(799, 599))},
        // 600 * 360 / 640 = 337 wide, centred on x = 399.
        {"pillarbox", {800, 600}, {360, 640}, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(231, 0), QPoint(567, 599))},
        // Centre (400, 300); 801 * 360 / 640 = 450 high.
        {"odd area size", {801, 601}, {640, 360}, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(0, 76), QPoint(800, 525))},
        {"unset is a square", {800, 600}, unset, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(100, 0), QPoint(699, 599))},
        {"zero width fills", {800, 600}, {0, 360}, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(0, 0), QPoint(799, 599))},
        {"zero height fills", {800, 600}, {640, 0}, Qt::KeepAspectRatio, 1, 1, QRect(QPoint(0, 0), QPoint(799, 599))},
        {"ignore stretches", {800, 600}, {640, 360}, Qt::IgnoreAspectRatio, 1, 1,
         QRect(QPoint(0, 0), QPoint(799, 599))},
        // 800 * 640 / 360 = 1422 high, centred on y = 299: 411 rows cut off
        // above and below.
        {"expanding covers", {800, 600}, {360, 640}, Qt::KeepAspectRatioByExpanding, 1, 1,
         QRect(QPoint(0, -411), QPoint(799, 1010))},
        // 600 * 640 / 360 = 1066 wide, centred on x = 399: 133 columns cut
        // off on the left, 133 on the right.
        {"expanding covers a wide picture", {800, 600}, {640, 360}, Qt::KeepAspectRatioByExpanding, 1, 1,
         QRect(QPoint(-133, 0), QPoint(932, 599))},
        {"expanding, unset is a covering square", {800, 600}, unset, Qt::KeepAspectRatioByExpanding, 1, 1,
         QRect(QPoint(0, -100), QPoint(799, 699))},
        {"unknown mode stretches", {800, 600}, {640, 360}, static_cast<Qt::AspectRatioMode>(3), 1, 1,
         QRect(QPoint(0, 0), QPoint(799, 599))},
        // One negative side would give a negative width: treated as unknown.
        {"negative side is a square", {800, 600}, {-1, 360}, Qt::KeepAspectRatio, 1, 1,
         QRect(QPoint(100, 0), QPoint(699, 599))},
        // 200 * 4000 / 3000 = 266 wide, centred on x = 149.
        {"large native size", {300, 200}, {4000, 3000}, Qt::KeepAspectRatio, 1, 1,
         QRect(QPoint(17, 0), QPoint(282, 199))},
        // Ratios the engine does not apply leave the coded shape.
        {"zero denominator", {800, 600}, {640, 360}, Qt::KeepAspectRatio, 5, 0, QRect(QPoint(0, 75), QPoint(799, 524))},
        {"mixed signs", {800, 600}, {640, 360}, Qt::KeepAspectRatio, -2, 1, QRect(QPoint(0, 75), QPoint(799, 524))},
    };
    for (const DisplayRectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect display = fitDisplayRect(QRect(QPoint(0, 0), c.area), c.native, c.mode, c.aspectNum, c.aspectDen);
        EXPECT_EQ(display, c.expected);
        int x1, y1, x2, y2;
        engineRectFor(display, c.area, aspectFactors(c.aspectNum, c.aspectDen)).getCoords(&x1, &y1, &x2, &y2);
        EXPECT_EQ(x1, c.expected.left());
        EXPECT_EQ(y1, c.expected.bottom());
        EXPECT_EQ(x2, c.expected.right());
        EXPECT_EQ(y2, c.expected.top());
    }
}

// The picture's shape is the coded size times the pixel aspect ratio; the
// engine widens (or heightens) what it is given by that ratio about the
// viewport's centre, so the widget hands it a rectangle that the widening
// turns into the display rectangle, to within half a pixel of the widening.
// The engine's quad ends at the far sides of the right column and the bottom
// row (right + 1, bottom + 1): those are the edges that must land.
TEST(DisplayGeometry, AnamorphicPictureIsFittedWholeAndTheEngineRectWidensOntoIt)
{
    const DisplayRectCase cases[] = {
        // 720 * 64/45 = 1024 by 576: 16:9, 720 x 405 in a 720 x 576 area.
        {"PAL 16:9 letterboxed", {720, 576}, {720, 576}, Qt::KeepAspectRatio, 64, 45,
         QRect(QPoint(0, 85), QPoint(719, 489))},
        // 768 x 576, 4:3: 576 * 4/3 = 768 wide in a 800 x 576 area.
        {"PAL 4:3 pillarboxed", {800, 576}, {720, 576}, Qt::KeepAspectRatio, 16, 15,
         QRect(QPoint(16, 0), QPoint(783, 575))},
        // 2:1 pixels make a square picture 2:1 wide.
        {"wide pixels", {300, 300}, {100, 100}, Qt::KeepAspectRatio, 2, 1, QRect(QPoint(0, 75), QPoint(299, 224))},
        {"tall pixels", {300, 300}, {100, 100}, Qt::KeepAspectRatio, 1, 2, QRect(QPoint(75, 0), QPoint(224, 299))},
        {"stretch fills whatever the pixels", {400, 150}, {720, 576}, Qt::IgnoreAspectRatio, 64, 45,
         QRect(QPoint(0, 0), QPoint(399, 149))},
        // 100 x 200 covers 400 x 150 at 400 x 800, centred on y = 74.
        {"expanding covers with the display shape", {400, 150}, {100, 100}, Qt::KeepAspectRatioByExpanding, 1, 2,
         QRect(QPoint(0, -325), QPoint(399, 474))},
    };
    for (const DisplayRectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect display = fitDisplayRect(QRect(QPoint(0, 0), c.area), c.native, c.mode, c.aspectNum, c.aspectDen);
        EXPECT_EQ(display, c.expected);

        const AspectFactors factors = aspectFactors(c.aspectNum, c.aspectDen);
        int x1, y1, x2, y2;
        engineRectFor(display, c.area, factors).getCoords(&x1, &y1, &x2, &y2);
        // The engine's widening: x ends at W/2 + (x - W/2) * sx.
        const auto widened = [](int x, int extent, float factor) {
            return extent * 0.5 + (x - extent * 0.5) * factor;
        };
        const double xSlack = 0.5 * factors.sx + 1e-3;
        const double ySlack = 0.5 * factors.sy + 1e-3;
        EXPECT_NEAR(widened(x1, c.area.width(), factors.sx), display.left(), xSlack);
        EXPECT_NEAR(widened(x2 + 1, c.area.width(), factors.sx), display.right() + 1, xSlack);
        EXPECT_NEAR(widened(y1 + 1, c.area.height(), factors.sy), display.bottom() + 1, ySlack);
        EXPECT_NEAR(widened(y2, c.area.height(), factors.sy), display.top(), ySlack);
    }
}

// The fit is QSize::scaled's, ties included (1920 x 1080 in 801 x 451 is
// 801 x 451, since 451 * 1920 / 1080 truncates to 801), in both keeping
// modes, and centred: the margins (or, expanding, the overflow cut off) on
// opposite sides differ by one pixel at most.
TEST(DisplayGeometry, FitIsQSizeScaledOverAGridOfSizesAndExpandingCropsEvenly)
{
    for (Qt::AspectRatioMode mode : {Qt::KeepAspectRatio, Qt::KeepAspectRatioByExpanding}) {
        for (int nw = 1; nw <= 16; ++nw)
            for (int nh = 1; nh <= 16; ++nh)
                for (int w = 1; w <= 48; ++w)
                    for (int h = 1; h <= 48; ++h) {
                        const QSize native(nw, nh);
                        const QRect fitted = fitDisplayRect(QRect(0, 0, w, h), native, mode);
                        const QSize expected = native.scaled(w, h, mode);
                        if (fitted.size() != expected) {
                            ADD_FAILURE() << nw << "x" << nh << " in " << w << "x" << h << " mode " << mode
                                          << ": " << fitted.width() << "x" << fitted.height() << ", QSize::scaled "
                                          << expected.width() << "x" << expected.height();
                            return;
                        }
                        const int cutLeft = -fitted.left();
                        const int cutRight = fitted.right() - (w - 1);
                        const int cutTop = -fitted.top();
                        const int cutBottom = fitted.bottom() - (h - 1);
                        const bool even = std::abs(cutRight - cutLeft) <= 1 && std::abs(cutBottom - cutTop) <= 1;
                        // A picture truncated to no pixels has no sides.
                        if (!even && !fitted.isEmpty()) {
                            ADD_FAILURE() << nw << "x" << nh << " in " << w << "x" << h << " mode " << mode
                                          << ": cut " << cutLeft << " left, " << cutRight << " right, " << cutTop
                                          << " above, " << cutBottom << " below";
                            return;
                        }
                    }
    }
    EXPECT_EQ(fitDisplayRect(QRect(0, 0, 801, 451), {1920, 1080}, Qt::KeepAspectRatio).size(), QSize(801, 451));
    EXPECT_EQ(fitDisplayRect(QRect(0, 0, 801, 451), {1920, 1080}, Qt::KeepAspectRatioByExpanding).size(),
              QSize(801, 451));
}

TEST(DisplayGeometry, DisplayShapeIsTheCodedSizeTimesThePixelAspect)
{
    EXPECT_EQ(displayShape({720, 576}, 64, 45).width * 9, displayShape({720, 576}, 64, 45).height * 16);
    EXPECT_EQ(displayShape({720, 576}, 1, 1).width, 720);
    // Huge words do not overflow the fitting.
    const QRect fitted = fitDisplayRect(QRect(0, 0, 1000, 1000), {2000000000, 2000000000}, Qt::KeepAspectRatio,
                                        2000000000, 1000000000);
    EXPECT_EQ(fitted.size(), QSize(1000, 500));
    // Expanded, a side is limited so that the corners still fit an int.
    const QRect expanded = fitDisplayRect(QRect(0, 0, 1000, 1000), {1, 2000000000}, Qt::KeepAspectRatioByExpanding);
    EXPECT_EQ(expanded.size(), QSize(1000, 1 << 24));
    EXPECT_EQ(expanded.center().y(), 499);
}

TEST(DisplayGeometry, DeviceAreaIsTheLogicalSizeTimesTheRatioTruncated)
{
    EXPECT_EQ(deviceAreaSize({200, 100}, 1.0), QSize(200, 100));
    EXPECT_EQ(deviceAreaSize({200, 100}, 2.0), QSize(400, 200));
    EXPECT_EQ(deviceAreaSize({201, 101}, 1.5), QSize(301, 151));
}

} // namespace
