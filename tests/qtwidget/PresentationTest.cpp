// How the widget presents its picture: the choice an application makes, the
// picture on the screen itself, and the input over it, in either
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

} // namespace
