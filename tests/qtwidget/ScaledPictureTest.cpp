// Where the picture lands in device pixels, read back, at the screen's
// device pixel ratio: ctest runs this binary with --device-pixel-ratio 1, 2
// and 1.5 (QtTestMain.cpp sets QT_SCALE_FACTOR from it before the
// QApplication exists). Square and anamorphic pixels, each aspect-ratio
// mode, widgets wider and taller than the picture.

#include <QRectF>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ResultCodes.h"
#include "TestFrame.h"
#include "TestListener.h"
#include "WidgetTestSupport.h"

using namespace WidgetTest;

namespace {

struct PictureCase {
    std::string name;
    QSize widget; // logical pixels
    QSize frame;
    int aspectNum, aspectDen;
    Qt::AspectRatioMode mode;
    QRectF picture; // where the picture is, in logical pixels
};

// The cases of one picture shape, in every mode: in the keeping mode the
// picture at `kept`, in the others the whole widget.
void addModes(std::vector<PictureCase>& cases, const std::string& name, QSize widget, QSize frame, int num, int den,
              QRectF kept)
{
    const QRectF whole(0, 0, widget.width(), widget.height());
    cases.push_back({name + ", keep", widget, frame, num, den, Qt::KeepAspectRatio, kept});
    cases.push_back({name + ", ignore", widget, frame, num, den, Qt::IgnoreAspectRatio, whole});
    cases.push_back({name + ", expanding", widget, frame, num, den, Qt::KeepAspectRatioByExpanding, whole});
}

std::vector<PictureCase> pictureCases()
{
    std::vector<PictureCase> cases;
    const QSize wide(400, 150);
    const QSize tall(240, 300);
    // Square pixels: 4:3 pillarboxed, 4:1 letterboxed.
    addModes(cases, "4:3 in a wide widget", wide, {64, 48}, 1, 1, QRectF(100, 0, 200, 150));
    addModes(cases, "4:1 in a tall widget", tall, {64, 16}, 1, 1, QRectF(0, 120, 240, 60));
    // 720 x 576 at 64:45 shows as 16:9, at 16:15 as 4:3.
    addModes(cases, "PAL 16:9 in a wide widget", wide, {720, 576}, 64, 45, QRectF(400 / 2.0 - 400 / 3.0, 0, 800 / 3.0, 150));
    addModes(cases, "PAL 16:9 in a tall widget", tall, {720, 576}, 64, 45, QRectF(0, 82.5, 240, 135));
    addModes(cases, "PAL 4:3 in a wide widget", wide, {720, 576}, 16, 15, QRectF(100, 0, 200, 150));
    addModes(cases, "PAL 4:3 in a tall widget", tall, {720, 576}, 16, 15, QRectF(0, 60, 240, 180));
    // 100 x 100 at 2:1 shows as 2:1, at 1:2 as 1:2.
    addModes(cases, "2:1 pixels in a wide widget", wide, {100, 100}, 2, 1, QRectF(50, 0, 300, 150));
    addModes(cases, "2:1 pixels in a tall widget", tall, {100, 100}, 2, 1, QRectF(0, 90, 240, 120));
    addModes(cases, "1:2 pixels in a wide widget", wide, {100, 100}, 1, 2, QRectF(162.5, 0, 75, 150));
    addModes(cases, "1:2 pixels in a tall widget", tall, {100, 100}, 1, 2, QRectF(45, 0, 150, 300));
    return cases;
}

class ScaledPictureTest : public PlatformTest {};

TEST_F(ScaledPictureTest, PictureFillsItsPlaceInDevicePixels)
{
    const QColor green(0, 200, 0);
    for (const PictureCase& c : pictureCases()) {
        SCOPED_TRACE(c.name);
        CapturingWidget widget;
        widget.setAspectRatioMode(c.mode);
        widget.resize(c.widget);
        widget.show();
        const qreal ratio = widget.devicePixelRatioF();
        ASSERT_EQ(ratio, requestedDevicePixelRatio() > 0 ? requestedDevicePixelRatio() : 1.0)
            << "the ratio this run was asked for";
        const QSize device(static_cast<int>(c.widget.width() * ratio), static_cast<int>(c.widget.height() * ratio));
        Plinth::CObjectPtr<TestListener> listener;
        Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, c.frame.width(), c.frame.height(), listener, c.aspectNum, c.aspectDen);
        EXPECT_EQ(widget.sizeHint(), c.frame) << "the native size, whatever the pixels";
        Plinth::CObjectPtr<TestFrame> frame =
            Plinth::attach(new TestFrame(c.frame.width(), c.frame.height(), green));
        ASSERT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
        ASSERT_TRUE(waitUntil([&] {
            return widget.lastPicture.size() == device && widget.lastPicture.pixelColor(device.width() / 2,
                                                                                         device.height() / 2) == green;
        })) << "ratio " << ratio;

        const QImage& picture = widget.lastPicture;
        // In device pixels, right and bottom exclusive. Where those edges are
        // whole pixels the picture reaches them exactly; elsewhere (a
        // fractional edge, or the rounding of an anamorphic quad) a pixel
        // either way may go either way.
        const QRectF at(c.picture.x() * ratio, c.picture.y() * ratio, c.picture.width() * ratio,
                        c.picture.height() * ratio);
        const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-9; };
        const bool exact = c.aspectNum == c.aspectDen && whole(at.left()) && whole(at.right()) &&
                           whole(at.top()) && whole(at.bottom());
        const int slack = exact ? 0 : 1;
        const auto inside = [&](int p, qreal low, qreal high) {
            return p >= std::ceil(low) + slack && p <= std::floor(high) - 1 - slack;
        };
        const auto outside = [&](int p, qreal low, qreal high) {
            return p <= std::floor(low) - 1 - slack || p >= std::ceil(high) + slack;
        };
        int wrongInside = 0;
        int wrongOutside = 0;
        for (int y = 0; y < device.height(); ++y)
            for (int x = 0; x < device.width(); ++x) {
                const QColor p = picture.pixelColor(x, y);
                const bool isGreen = std::abs(p.red()) <= 1 && std::abs(p.green() - 200) <= 1 && p.blue() <= 1;
                const bool isBlack = p.red() <= 1 && p.green() <= 1 && p.blue() <= 1;
                if (inside(x, at.left(), at.right()) && inside(y, at.top(), at.bottom()))
                    wrongInside += isGreen ? 0 : 1;
                else if (outside(x, at.left(), at.right()) || outside(y, at.top(), at.bottom()))
                    wrongOutside += isBlack ? 0 : 1;
            }
        EXPECT_EQ(wrongInside, 0) << "pixels of the picture not green, ratio " << ratio;
        EXPECT_EQ(wrongOutside, 0) << "pixels around the picture not black, ratio " << ratio;
        EXPECT_EQ(render->close(), Shuttle::kOk);
    }
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

} // namespace
