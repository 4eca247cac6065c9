// The widget on its own, in a real GL context, on the tests' platform.

#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/WidgetEngineOptions.h"
#include "shuttle/ResultCodes.h"
#include "TestFrame.h"
#include "TestListener.h"
#include "WidgetTestSupport.h"

using namespace WidgetTest;

namespace {

class RenderWidgetTest : public PlatformTest {
protected:
    // Shows one still frame (the render is opened: pushFrame shows it at once).
    static void showStill(Shuttle::IRender* render, int w, int h, QColor colour)
    {
        Plinth::CObjectPtr<TestFrame> frame = Plinth::attach(new TestFrame(w, h, colour));
        EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
    }
};

struct LetterboxCase {
    const char* name;
    QSize frame;
    Qt::AspectRatioMode mode;
    QRect picture; // where the frame must be, to the last pixel, black around it
};

TEST_F(RenderWidgetTest, ShownFrameCoversExactlyTheDisplayRectOnBlack)
{
    const LetterboxCase cases[] = {
        {"letterbox", {640, 360}, Qt::KeepAspectRatio, QRect(QPoint(0, 75), QPoint(799, 524))},
        {"pillarbox", {360, 640}, Qt::KeepAspectRatio, QRect(QPoint(231, 0), QPoint(567, 599))},
        {"stretched", {360, 640}, Qt::IgnoreAspectRatio, QRect(QPoint(0, 0), QPoint(799, 599))},
    };
    const QColor green(0, 200, 0);
    const QSize size(800, 600);
    for (const LetterboxCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingWidget widget;
        widget.setAspectRatioMode(c.mode);
        ASSERT_TRUE(showAt(widget, size));
        Plinth::CObjectPtr<TestListener> listener;
        Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, c.frame.width(), c.frame.height(), listener);
        EXPECT_EQ(widget.sizeHint(), c.frame);
        const int before = widget.paints;
        showStill(render.get(), c.frame.width(), c.frame.height(), green);
        ASSERT_TRUE(waitUntil([&] { return widget.paints > before; }));
        ASSERT_EQ(widget.lastPicture.size(), size);
        EXPECT_EQ(pictureOnBlack(widget.lastPicture, c.picture, green), "");
        EXPECT_EQ(render->close(), Shuttle::kOk);
    }
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

// Neighbours differ in every channel, so a picture drawn one pixel short
// (resampled) or shifted shows.
QRgb patternAt(int x, int y)
{
    return qRgb((20 + 37 * x + 11 * y) & 0xFF, (40 + 5 * x + 53 * y) & 0xFF, (60 + 3 * x * x + 29 * y) & 0xFF);
}

// Shows `frame` in a widget of `size` in `mode` and returns what was painted.
QImage shownPicture(Qt::AspectRatioMode mode, QSize size, const Plinth::CObjectPtr<TestFrame>& frame)
{
    CapturingWidget widget;
    widget.setAspectRatioMode(mode);
    EXPECT_TRUE(showAt(widget, size));
    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, frame->width, frame->height, listener);
    const int before = widget.paints;
    EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
    EXPECT_TRUE(waitUntil([&] { return widget.paints > before; }));
    EXPECT_EQ(render->close(), Shuttle::kOk);
    return widget.lastPicture;
}

// A widget of the frame's own size shows it pixel for pixel, in the fitting
// and the stretching mode alike: every pixel, the last column and the top
// row too. 3w a multiple of 4 or not, padded or not: both upload paths (the
// program runs once on each).
TEST_F(RenderWidgetTest, FrameAtItsOwnSizeIsShownPixelForPixel)
{
    const struct {
        const char* name;
        int width, height, stride;
    } cases[] = {
        {"3w a multiple of 4", 64, 48, 192},
        {"3w not a multiple of 4", 50, 30, 150},
        {"padded stride", 64, 48, 208},
        {"padded stride, 3w not a multiple of 4", 50, 30, 160},
    };
    for (const auto& c : cases) {
        for (Qt::AspectRatioMode mode : {Qt::KeepAspectRatio, Qt::IgnoreAspectRatio}) {
            SCOPED_TRACE(std::string(c.name) + (mode == Qt::KeepAspectRatio ? ", keep" : ", ignore"));
            const QImage picture = shownPicture(
                mode, {c.width, c.height}, Plinth::attach(new TestFrame(c.width, c.height, patternAt, c.stride)));
            ASSERT_EQ(picture.size(), QSize(c.width, c.height));
            int wrong = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const QRgb got = picture.pixel(x, y);
                    const QRgb want = patternAt(x, y);
                    const bool close = std::abs(qRed(got) - qRed(want)) <= 1 &&
                                       std::abs(qGreen(got) - qGreen(want)) <= 1 &&
                                       std::abs(qBlue(got) - qBlue(want)) <= 1;
                    if (!close && wrong++ == 0)
                        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << got << ", expected "
                                      << want;
                }
            EXPECT_EQ(wrong, 0) << "of " << c.width * c.height;
        }
    }
}

// 1x1 and 2x2 pictures fill their whole rectangle: the 120 x 90 widget's
// centred 90 x 90 square when fitted (columns 15 to 104), the whole widget
// when stretched; black around it. The rectangle's corner pixels show the
// picture's corner pixels. 4x4, the smallest square the raw-byte upload
// takes, for that path.
TEST_F(RenderWidgetTest, TinyPicturesFillTheirRectangle)
{
    const QColor colours[4] = {QColor(200, 40, 60), QColor(40, 200, 60), QColor(60, 40, 200), QColor(200, 200, 40)};
    const auto tiny = [&](int x, int y) { return colours[2 * (y % 2) + x % 2].rgb(); };
    const QSize size(120, 90);
    for (int side : {1, 2, 4}) {
        for (Qt::AspectRatioMode mode : {Qt::KeepAspectRatio, Qt::IgnoreAspectRatio}) {
            const bool kept = mode == Qt::KeepAspectRatio;
            SCOPED_TRACE(std::to_string(side) + "x" + std::to_string(side) + (kept ? ", keep" : ", ignore"));
            const QRect area = kept ? QRect(QPoint(15, 0), QPoint(104, 89)) : QRect(QPoint(0, 0), size);
            const QImage picture =
                shownPicture(mode, size, Plinth::attach(new TestFrame(side, side, tiny, 3 * side)));
            ASSERT_EQ(picture.size(), size);
            if (side == 1) {
                EXPECT_EQ(pictureOnBlack(picture, area, colours[0]), "");
                continue;
            }
            // Black exactly outside; inside, blends of the four colours, none
            // of them near black.
            int wrong = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    const int brightest = std::max({c.red(), c.green(), c.blue()});
                    wrong += area.contains(x, y) ? (brightest < 40 ? 1 : 0) : (brightest > 1 ? 1 : 0);
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(allPixels(picture, QRect(area.topLeft(), QSize(1, 1)), colours[0], 1));
            EXPECT_TRUE(allPixels(picture, QRect(area.topRight(), QSize(1, 1)), colours[1], 1));
            EXPECT_TRUE(allPixels(picture, QRect(area.bottomLeft(), QSize(1, 1)), colours[2], 1));
            EXPECT_TRUE(allPixels(picture, QRect(area.bottomRight(), QSize(1, 1)), colours[3], 1));
        }
    }
}

// Qt::KeepAspectRatioByExpanding: the picture keeps its shape, covers the
// whole widget, and what overflows is cut off evenly on both sides. The
// picture is 16 stripes of 2 pixels; scaled 8 times, each stripe is 16
// pixels wide, and the widget, half as wide as the picture's 256, shows
// stripes 4 to 11, the middle half.
TEST_F(RenderWidgetTest, ExpandingCoversTheWidgetAndCropsTheOverflowEvenly)
{
    const auto stripe = [](int k) {
        return qRgb((40 + 53 * k) & 0xFF, (20 + 97 * k) & 0xFF, (200 + 71 * k) & 0xFF);
    };
    const struct {
        const char* name;
        bool acrossColumns; // stripes side by side (a wide picture), else one above the other
        QSize frame, widget;
    } cases[] = {
        {"wide picture, cut left and right", true, {32, 8}, {128, 64}},
        {"tall picture, cut above and below", false, {8, 32}, {64, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixel = [&](int x, int y) { return stripe((c.acrossColumns ? x : y) / 2); };
        const QImage picture =
            shownPicture(Qt::KeepAspectRatioByExpanding, c.widget,
                         Plinth::attach(new TestFrame(c.frame.width(), c.frame.height(), pixel, 3 * c.frame.width())));
        ASSERT_EQ(picture.size(), c.widget);
        const int across = c.acrossColumns ? c.widget.height() : c.widget.width();
        for (int shown = 0; shown < 8; ++shown) {
            // Pixels 4 to 11 of each 16: away from the blend with the next stripe.
            for (int along = 16 * shown + 4; along <= 16 * shown + 11; ++along) {
                const QRect line = c.acrossColumns ? QRect(along, 0, 1, across) : QRect(0, along, across, 1);
                EXPECT_TRUE(allPixels(picture, line, QColor(stripe(4 + shown)), 1))
                    << "stripe " << 4 + shown << " at " << along;
            }
        }
        int black = 0;
        for (int y = 0; y < c.widget.height(); ++y)
            for (int x = 0; x < c.widget.width(); ++x) {
                const QColor p = picture.pixelColor(x, y);
                black += std::max({p.red(), p.green(), p.blue()}) < 40 ? 1 : 0;
            }
        EXPECT_EQ(black, 0) << "the picture covers the widget";
    }
}

// The program runs twice (QtTestMain.cpp): a frame of a shape the raw upload
// takes goes up as raw bytes, or as GL_RGB with the raw upload turned off,
// and the widget shows the same picture either way.
TEST_F(RenderWidgetTest, ShownFrameTakesTheUploadPathOfThisRun)
{
    const char* expected = widgetEngineOptions().rawUpload
                               ? "CGlEngine::onBeginPaint, upload path = raw bytes, width = 64, height = 48, "
                                 "stride = 192"
                               : "CGlEngine::onBeginPaint, upload path = GL_RGB (raw upload turned off), width = 64, "
                                 "height = 48, stride = 192";
    const QColor colour(200, 40, 120);
    CapturingWidget widget;
    widget.setAspectRatioMode(Qt::IgnoreAspectRatio);
    ASSERT_TRUE(showAt(widget, {130, 90}));
    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, 64, 48, listener);
    const int before = widget.paints;
    showStill(render.get(), 64, 48, colour);
    ASSERT_TRUE(waitUntil([&] { return widget.paints > before; }));
    EXPECT_TRUE(allPixels(widget.lastPicture, QRect(2, 2, 126, 86), colour, 1));
    int found = 0;
    for (const TestPlatform::LogRecord& record : TestPlatform::logRecords())
        found += record.text == expected ? 1 : 0;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

// Records the order of initializeGL and GLinit, and the GL state the signal
// finds.
class InitRecordingWidget : public CapturingWidget {
public:
    InitRecordingWidget()
    {
        QObject::connect(this, &CRenderWidget::GLinit, [this] {
            events.push_back("GLinit");
            GLfloat clear[4] = {-1, -1, -1, -1};
            QOpenGLContext::currentContext()->functions()->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            clearAtSignal = QColor::fromRgbF(clear[0], clear[1], clear[2], clear[3]);
        });
    }
    void initializeGL() override
    {
        events.push_back("initializeGL");
        CRenderWidget::initializeGL();
        events.push_back("initializeGL done");
    }
    std::vector<std::string> events;
    QColor clearAtSignal;
};

TEST_F(RenderWidgetTest, GLinitIsEmittedAtTheEndOfInitializeGL)
{
    InitRecordingWidget widget;
    EXPECT_TRUE(widget.events.empty());
    ASSERT_TRUE(showAt(widget, {200, 100}));
    const std::vector<std::string> expected = {"initializeGL", "GLinit", "initializeGL done"};
    EXPECT_EQ(widget.events, expected);
    // The engine's set-up (opaque black clear colour) ran before the signal.
    EXPECT_EQ(widget.clearAtSignal, QColor(Qt::black));
}

TEST_F(RenderWidgetTest, AspectRatioModeRepaintsOnlyWhenItChanges)
{
    CapturingWidget widget;
    widget.capture = false;
    ASSERT_TRUE(showAt(widget, {200, 100}));
    settle();
    const int before = widget.paints;
    widget.setAspectRatioMode(Qt::KeepAspectRatio); // the initial mode
    settle();
    EXPECT_EQ(widget.paints, before);
    widget.setAspectRatioMode(Qt::IgnoreAspectRatio);
    settle();
    EXPECT_EQ(widget.paints, before + 1);
    widget.setAspectRatioMode(Qt::IgnoreAspectRatio);
    settle();
    EXPECT_EQ(widget.paints, before + 1);
}

TEST_F(RenderWidgetTest, SizeHintIsTheNativeSizeAndSettingItRepaintsNothing)
{
    CapturingWidget widget;
    EXPECT_EQ(widget.sizeHint(), QSize(-1, -1));
    ASSERT_TRUE(showAt(widget, {200, 100}));
    settle();
    const int before = widget.paints;
    widget.setNativeSize({640, 360});
    EXPECT_EQ(widget.sizeHint(), QSize(640, 360));
    settle();
    EXPECT_EQ(widget.paints, before);
    // The engine's format hook sets it too, from open().
    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, 320, 240, listener);
    EXPECT_EQ(widget.sizeHint(), QSize(320, 240));
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

enum class CurrentBefore { None, Other, Own };

TEST_F(RenderWidgetTest, ShowPendingFrameEventUploadsAndRepaintsAtOnceAndRestoresTheContext)
{
    const struct {
        const char* name;
        CurrentBefore current;
    } cases[] = {{"no context current", CurrentBefore::None},
                 {"another context current", CurrentBefore::Other},
                 {"own context current", CurrentBefore::Own}};

    QOffscreenSurface otherSurface;
    otherSurface.create();
    QOpenGLContext other;
    ASSERT_TRUE(other.create());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingWidget widget;
        ASSERT_TRUE(showAt(widget, {160, 120}));
        Plinth::CObjectPtr<TestListener> listener;
        Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, 64, 48, listener);
        const QColor red(220, 0, 0);
        showStill(render.get(), 64, 48, red); // its repaint is queued, not yet run

        QOpenGLContext* expectedContext = nullptr;
        QSurface* expectedSurface = nullptr;
        if (c.current == CurrentBefore::Other) {
            ASSERT_TRUE(other.makeCurrent(&otherSurface));
            expectedContext = &other;
            expectedSurface = &otherSurface;
        } else if (c.current == CurrentBefore::Own) {
            widget.makePictureCurrent();
            expectedContext = QOpenGLContext::currentContext();
            expectedSurface = expectedContext->surface();
        } else if (QOpenGLContext* now = QOpenGLContext::currentContext()) {
            now->doneCurrent();
        }

        const int before = widget.paints;
        for (int type : {1000, 1002, 1004, 2000}) {
            QEvent ignored(static_cast<QEvent::Type>(type));
            QCoreApplication::sendEvent(&widget, &ignored);
        }
        EXPECT_EQ(widget.paints, before) << "other event types do nothing";
        EXPECT_EQ(QOpenGLContext::currentContext(), expectedContext);

        QEvent showNow(static_cast<QEvent::Type>(QEvent::User + 3));
        QCoreApplication::sendEvent(&widget, &showNow);
        EXPECT_EQ(widget.paints, before + 1) << "a synchronous repaint";
        EXPECT_TRUE(allPixels(widget.lastPicture, QRect(10, 10, 140, 100), red));
        EXPECT_EQ(QOpenGLContext::currentContext(), expectedContext);
        if (expectedContext) {
            EXPECT_EQ(expectedContext->surface(), expectedSurface);
        }

        if (QOpenGLContext* now = QOpenGLContext::currentContext())
            now->doneCurrent();
        EXPECT_EQ(render->close(), Shuttle::kOk);
    }
}

TEST_F(RenderWidgetTest, ShowPendingFrameEventBeforeTheWidgetIsShownIsHarmless)
{
    CapturingWidget widget;
    QEvent showNow(static_cast<QEvent::Type>(QEvent::User + 3));
    QCoreApplication::sendEvent(&widget, &showNow);
    EXPECT_EQ(widget.paints, 0);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

// A paused player in a hidden tab: the still is uploaded (event 1003) before
// the widget is first shown. The first initializeGL runs in the context that
// already holds the texture, which must keep the picture.
TEST_F(RenderWidgetTest, PictureUploadedBeforeTheFirstShowIsShown)
{
    CapturingWidget widget;
    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(widget, 64, 48, listener);
    const QColor blue(0, 0, 220);
    showStill(render.get(), 64, 48, blue);
    QEvent showNow(static_cast<QEvent::Type>(QEvent::User + 3));
    QCoreApplication::sendEvent(&widget, &showNow);
    settle(); // the still's own repaint request goes to a hidden widget
    ASSERT_TRUE(showAt(widget, {160, 120}));
    EXPECT_TRUE(allPixels(widget.lastPicture, QRect(30, 10, 100, 100), blue));
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

// Widgets that share their GL names with another one come and go: each
// deletes its texture and program when it is destroyed, and the widget that
// stays still draws.
TEST_F(RenderWidgetTest, ShareGroupKeepsNoTexturesOfDestroyedWidgets)
{
    if (nativePresentationRequested() && QT_VERSION_MAJOR >= 6)
        GTEST_SKIP() << "a native window's context shares its names with no other widget's, and goes with it";
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget takes no share widget: the ones in one top-level window
    // share their names, so here they all live in one window.
    QWidget window;
    window.resize(240, 120);
    window.show();
    CapturingWidget survivor(&window);
#else
    CapturingWidget survivor;
#endif
    ASSERT_TRUE(showAt(survivor, {120, 90}));
    settle(); // Qt's own textures for the window's composition (Qt 6) are made
    // Texture names alive in the share group, seen from the survivor.
    auto liveTextures = [&] {
        survivor.makePictureCurrent();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        std::vector<GLuint> names;
        for (GLuint name = 1; name < 512; ++name)
            if (gl->glIsTexture(name))
                names.push_back(name);
        return names;
    };
    const std::vector<GLuint> before = liveTextures();
    std::vector<GLuint> theirs;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
#if QT_VERSION_MAJOR >= 6
        auto* widget = new CapturingWidget(&window);
        widget->move(140, 0);
#else
        auto* widget = new CapturingWidget(nullptr, &survivor);
#endif
        ASSERT_TRUE(showAt(*widget, {80, 60}));
        ASSERT_TRUE(QOpenGLContext::areSharing(widget->glContext(), survivor.glContext()));
        Plinth::CObjectPtr<TestListener> listener;
        Plinth::CObjectPtr<Shuttle::IRender> render = openRender(*widget, 16, 12, listener);
        const QColor yellow(220, 220, 0);
        showStill(render.get(), 16, 12, yellow);
        ASSERT_TRUE(waitUntil([&] { return widget->lastPicture.pixelColor(40, 30) == yellow; }));
        for (GLuint name : liveTextures())
            if (std::find(before.begin(), before.end(), name) == before.end())
                theirs.push_back(name);
        EXPECT_EQ(render->close(), Shuttle::kOk);
        render.reset();
        delete widget;
    }
    ASSERT_FALSE(theirs.empty()) << "each shown frame made a texture";
    EXPECT_EQ(liveTextures(), before);
    for (GLuint name : theirs)
        EXPECT_FALSE(QOpenGLContext::currentContext()->functions()->glIsTexture(name)) << name;
    survivor.doneCurrent();

    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(survivor, 16, 12, listener);
    const QColor red(220, 0, 0);
    const int paintsBefore = survivor.paints;
    showStill(render.get(), 16, 12, red);
    ASSERT_TRUE(waitUntil([&] { return survivor.paints > paintsBefore; }));
    EXPECT_TRUE(allPixels(survivor.lastPicture, QRect(20, 10, 80, 70), red));
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

// A paused player's widget moves to another top-level window (docking, full
// screen in some set-ups). A context of the first window's share group that
// outlives the move watches the engine's texture names there.
TEST_F(RenderWidgetTest, PausedPictureSurvivesAMoveToAnotherWindowAndLeavesNoTextureBehind)
{
    QWidget first;
    QWidget second;
    first.resize(200, 150);
    second.resize(200, 150);
    first.show();
    second.show();
    auto* widget = new CapturingWidget(&first);
    ASSERT_TRUE(showAt(*widget, {160, 120}));

    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext observer;
    observer.setShareContext(widget->glContext());
    ASSERT_TRUE(observer.create());
    auto liveTextures = [&] {
        EXPECT_TRUE(observer.makeCurrent(&surface));
        std::vector<GLuint> names;
        for (GLuint name = 1; name < 512; ++name)
            if (observer.functions()->glIsTexture(name))
                names.push_back(name);
        observer.doneCurrent();
        return names;
    };
    settle(); // Qt's own textures for the window's composition are made
    const std::vector<GLuint> before = liveTextures();

    // Paused: one still on screen, no frame after it.
    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(*widget, 64, 48, listener);
    const QColor blue(0, 0, 220);
    showStill(render.get(), 64, 48, blue);
    ASSERT_TRUE(waitUntil([&] { return widget->lastPicture.pixelColor(80, 60) == blue; }));
    settle();
    std::vector<GLuint> engineTextures;
    for (GLuint name : liveTextures())
        if (std::find(before.begin(), before.end(), name) == before.end())
            engineTextures.push_back(name);
    ASSERT_FALSE(engineTextures.empty()) << "the still made a texture";

    QPointer<QOpenGLContext> oldContext = widget->glContext();
    widget->setParent(&second); // hidden until shown again
    if (widget->presentation() == CRenderWidget::Presentation::Composed) {
        // QOpenGLWidget destroys its context as it leaves the window (QGLWidget
        // and a native window of the widget's own keep theirs): the engine's
        // texture must have gone with it, not stay behind in the first
        // window's share group.
        EXPECT_TRUE(oldContext.isNull());
        const std::vector<GLuint> after = liveTextures();
        for (GLuint name : engineTextures)
            EXPECT_EQ(std::find(after.begin(), after.end(), name), after.end()) << "texture " << name << " left behind";
    } else {
        EXPECT_FALSE(oldContext.isNull());
    }
    ASSERT_TRUE(showAt(*widget, {160, 120}));
    EXPECT_TRUE(allPixels(widget->lastPicture, QRect(30, 10, 100, 100), blue)) << "the paused picture came back";
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

TEST_F(RenderWidgetTest, GetRenderAddsOneReferencePerCall)
{
    CapturingWidget widget;
    EXPECT_EQ(widget.getRender(nullptr), Shuttle::kNullPointer);

    Shuttle::IRender* first = nullptr;
    Shuttle::IRender* second = nullptr;
    ASSERT_EQ(widget.getRender(&first), Shuttle::kOk);
    ASSERT_NE(first, nullptr);
    // addRef answers the count: the widget's reference, first's, and its own.
    const int32_t afterOne = first->addRef();
    first->release();
    EXPECT_EQ(widget.getRender(nullptr), Shuttle::kNullPointer);
    ASSERT_EQ(widget.getRender(&second), Shuttle::kOk);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->addRef(), afterOne + 1);
    second->release();
    EXPECT_EQ(first->release(), afterOne - 1);
    EXPECT_EQ(second->release(), afterOne - 2);
}

struct SetupFailureCase {
    const char* name;
    TestPlatform::Factory factory;
    const char* message;
};

TEST_F(RenderWidgetTest, FailedSetUpIsLoggedAndTheWidgetStillWorks)
{
    const SetupFailureCase cases[] = {
        // The engine creates the first mutex and condition, the render the rest.
        {"engine mutex", TestPlatform::Factory::Mutex, "CGlVideoEngine Counstructor Fail"},
        {"engine condition", TestPlatform::Factory::Condition, "CGlVideoEngine Counstructor Fail"},
        {"render task loop", TestPlatform::Factory::TaskLoop, "CVideoRender Counstructor Fail"},
        {"render timer", TestPlatform::Factory::Timer, "CVideoRender Counstructor Fail"},
    };
    for (const SetupFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform::reset();
        TestPlatform::failFactory(c.factory, 3, 1);
        CapturingWidget widget;
        const std::vector<TestPlatform::LogRecord> records = TestPlatform::logRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.message);
        EXPECT_EQ(records[0].level, 3);
        EXPECT_EQ(records[0].tag, "SRF");
        EXPECT_NE(records[0].file.find("CRenderWidget.cpp"), std::string::npos);

        Plinth::CObjectPtr<Shuttle::IRender> render;
        EXPECT_EQ(widget.getRender(render.receive()), Shuttle::kOk);
        EXPECT_TRUE(render);
        ASSERT_TRUE(showAt(widget, {120, 90}));
        EXPECT_TRUE(allPixels(widget.lastPicture, QRect(0, 0, 120, 90), Qt::black));
    }
}

TEST_F(RenderWidgetTest, NoMessageWhenTheLoggerDropsLevelThree)
{
    TestPlatform::setLogLevel(2);
    TestPlatform::failFactory(TestPlatform::Factory::Mutex, 3, 1);
    CapturingWidget widget;
    EXPECT_TRUE(TestPlatform::logRecords().empty());
}

} // namespace
