// How the widget presents its picture: the choice an application makes, the
// picture on the screen itself, the input and the widgets over it, in either
// presentation (the program runs once more with --presentation=native on
// Qt 6).

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "TestFrame.h"
#include "TestListener.h"
#include "WidgetTestSupport.h"
#include "XServerInput.h"
#include "platform/PlatformTest.h"

using namespace WidgetTest;
using Presentation = CRenderWidget::Presentation;

namespace {

class PresentationTest : public PlatformTest {};

TEST_F(PresentationTest, TheApplicationChoosesBeforeTheFirstShowAndIsToldWhatItGot)
{
    CRenderWidget widget;
#if QT_VERSION_MAJOR >= 6
    EXPECT_EQ(widget.presentation(), Presentation::Composed);
    EXPECT_TRUE(widget.setPresentation(Presentation::Native));
    EXPECT_EQ(widget.presentation(), Presentation::Native);
    EXPECT_TRUE(widget.setPresentation(Presentation::Composed)) << "changed again before the show";
    EXPECT_TRUE(widget.setPresentation(Presentation::Native));
    EXPECT_TRUE(TestPlatform::logRecords().empty());
    widget.resize(80, 60);
    widget.show();
    EXPECT_FALSE(widget.setPresentation(Presentation::Composed));
    EXPECT_EQ(widget.presentation(), Presentation::Native);
    EXPECT_TRUE(widget.setPresentation(Presentation::Native)) << "what it already does";
    const std::vector<TestPlatform::LogRecord> records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("before the widget is first shown"), std::string::npos) << records[0].text;

    // A hidden widget grabbed before its show has made its context, and the
    // engine its objects there: it stays composed.
    CRenderWidget grabbed;
    grabbed.resize(40, 30);
    EXPECT_FALSE(grabbed.grabFramebuffer().isNull());
    EXPECT_FALSE(grabbed.setPresentation(Presentation::Native));
    EXPECT_EQ(grabbed.presentation(), Presentation::Composed);
#else
    // QGLWidget is a native window; Qt 5 has nothing to compose a GL widget with.
    EXPECT_EQ(widget.presentation(), Presentation::Native);
    EXPECT_FALSE(widget.setPresentation(Presentation::Composed));
    EXPECT_EQ(widget.presentation(), Presentation::Native);
    EXPECT_TRUE(widget.setPresentation(Presentation::Native));
#endif
}

// The application's window: the picture above a label, keyboard focus on
// the window. Records what reaches the window, and what the render widget
// saw of it on the way.
class PlayerLikeWindow : public QWidget {
public:
    PlayerLikeWindow()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        picture = new CapturingWidget(this);
        layout->addWidget(picture, 1);
        layout->addWidget(new QLabel("status", this));
        setFocusPolicy(Qt::StrongFocus);
        picture->installEventFilter(&pictureEvents);
    }

    struct Recorder : QObject {
        std::vector<QEvent::Type> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            const QEvent::Type type = event->type();
            if (type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::KeyPress)
                seen.push_back(type);
            return false;
        }
    };

    CapturingWidget* picture;
    Recorder pictureEvents;
    int presses = 0, wheels = 0, keys = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

bool seen(const std::vector<QEvent::Type>& events, QEvent::Type type)
{
    return std::find(events.begin(), events.end(), type) != events.end();
}

TEST_F(PresentationTest, ThePictureIsOnTheScreenAndInputOverItReachesTheWidgetAndItsParents)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "drives the X server's input";
    PlayerLikeWindow window;
    window.resize(320, 260);
    window.show();
    window.activateWindow();
    window.setFocus();
    CapturingWidget& picture = *window.picture;
    ASSERT_TRUE(waitUntil([&] { return picture.paints > 0 && window.windowHandle()->isExposed(); }));

    Plinth::CObjectPtr<TestListener> listener;
    Plinth::CObjectPtr<Shuttle::IRender> render = openRender(picture, 64, 48, listener);
    const QColor green(0, 200, 0);
    Plinth::CObjectPtr<TestFrame> frame = Plinth::attach(new TestFrame(64, 48, green));
    const int before = picture.paints;
    ASSERT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
    ASSERT_TRUE(waitUntil([&] { return picture.paints > before; }));

    // On the screen, after the swap or the composition: the X server's own
    // pixels of the window, the picture's window inside it included.
    const QRect area(picture.mapTo(&window, QPoint(0, 0)), picture.size());
    QImage screen;
    EXPECT_TRUE(waitUntil(
        [&] {
            screen = window.screen()->grabWindow(window.winId()).toImage();
            return allPixels(screen, QRect(area.center() - QPoint(20, 20), QSize(40, 40)), green);
        },
        10000))
        << "the centre of the picture on the screen is " << screen.pixelColor(area.center()).name().toStdString();

    const QPoint centre = picture.mapToGlobal(QPoint(picture.width() / 2, picture.height() / 2));
    ASSERT_TRUE(clickWheelAndPressSpaceAt(centre.x(), centre.y()));
    EXPECT_TRUE(waitUntil([&] { return window.presses > 0 && window.wheels > 0 && window.keys > 0; }, 10000))
        << "presses " << window.presses << ", wheels " << window.wheels << ", keys " << window.keys;
    EXPECT_TRUE(seen(window.pictureEvents.seen, QEvent::MouseButtonPress)) << "the click went to the picture first";
    EXPECT_TRUE(seen(window.pictureEvents.seen, QEvent::Wheel));
    EXPECT_EQ(QApplication::focusWidget(), &window) << "the keyboard focus stays where the application put it";
    EXPECT_EQ(render->close(), Shuttle::kOk);
}

// An on-screen display: a label with a translucent background. It counts its
// paints, so that the screen is read only after it has been drawn: a label
// that never reaches the screen must not pass for one not yet painted.
class TranslucentLabel : public QLabel {
public:
    static constexpr int alpha = 128;
    static QColor colour() { return QColor(255, 0, 0, alpha); }

    explicit TranslucentLabel(QWidget* parent) : QLabel(parent)
    {
        setStyleSheet(QStringLiteral("background-color: rgba(255, 0, 0, %1);").arg(alpha));
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        ++paints;
    }
};

// The label's colour drawn over `under`, as QPainter blends it.
QColor labelOver(QColor under)
{
    const QColor label = TranslucentLabel::colour();
    const auto mix = [](int top, int bottom) {
        return qRound((top * TranslucentLabel::alpha + bottom * (255 - TranslucentLabel::alpha)) / 255.0);
    };
    return QColor(mix(label.red(), under.red()), mix(label.green(), under.green()), mix(label.blue(), under.blue()));
}

// What the X server shows under the label while the picture is `frame`.
QColor underTheLabel(const CRenderWidget& picture, QColor frame)
{
#if QT_VERSION_MAJOR >= 6
    if (picture.presentation() == Presentation::Composed)
        return labelOver(frame); // Qt composes the window, picture and label in one image
    return frame; // the picture's own window lies over the label
#else
    // Nothing composes the label with QGLWidget's window: it is blended over
    // black and hides the picture, whatever frame is shown.
    (void)picture;
    (void)frame;
    return labelOver(Qt::black);
#endif
}

std::string rgb(const QImage& image, QPoint at)
{
    const QColor c = image.pixelColor(at);
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

struct OverlayCase {
    const char* name;
    bool childOfPicture; // else a sibling of the picture, raised over it
};

TEST_F(PresentationTest, ATranslucentLabelOverThePictureBlendsWithItOnlyWhenComposed)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X server's pixels";
    // Two ways an application puts a widget over the picture: inside the GL
    // widget, or beside it in the widget tree, which Qt paints and places on
    // the screen apart.
    const OverlayCase cases[] = {{"child of the picture", true}, {"sibling over the picture", false}};
    // Two frames, so that what shows under the label follows the picture, or
    // stays as it was, when the frame changes.
    const QColor frames[] = {QColor(0, 200, 0), QColor(0, 0, 200)};
    for (const OverlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(320, 240);
        auto* picture = new CapturingWidget(&window);
        picture->capture = false;
        picture->setGeometry(window.rect());
        auto* label = new TranslucentLabel(c.childOfPicture ? static_cast<QWidget*>(picture) : &window);
        label->setGeometry(40, 40, 120, 80);
        label->raise();
        window.show();
        ASSERT_TRUE(waitUntil([&] { return picture->paints > 0 && window.windowHandle()->isExposed(); }));

        Plinth::CObjectPtr<TestListener> listener;
        Plinth::CObjectPtr<Shuttle::IRender> render = openRender(*picture, 64, 48, listener);
        // Inside the label, and on the picture well away from it, in the
        // window's pixels.
        const QRect under(label->mapTo(&window, QPoint(50, 30)), QSize(20, 20));
        const QRect beside(picture->mapTo(&window, QPoint(240, 160)), QSize(20, 20));
        int64_t timestamp = 0;
        for (const QColor& colour : frames) {
            SCOPED_TRACE("frame " + colour.name().toStdString());
            Plinth::CObjectPtr<TestFrame> frame = Plinth::attach(new TestFrame(64, 48, colour, timestamp += 40));
            const int before = picture->paints;
            ASSERT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
            ASSERT_TRUE(waitUntil([&] { return picture->paints > before && label->paints > 0; }));

            // The frame on the screen beside the label, then, in that same
            // image, what shows under it.
            QImage screen;
            ASSERT_TRUE(waitUntil(
                [&] {
                    screen = window.screen()->grabWindow(window.winId()).toImage();
                    return allPixels(screen, beside, colour);
                },
                10000))
                << "beside the label the screen shows " << rgb(screen, beside.center());
            const QColor expected = underTheLabel(*picture, colour);
            EXPECT_TRUE(allPixels(screen, under, expected))
                << "under the label the screen shows " << rgb(screen, under.center()) << ", expected ("
                << expected.red() << "," << expected.green() << "," << expected.blue() << ")";
        }
        EXPECT_EQ(render->close(), Shuttle::kOk);
    }
}

} // namespace
