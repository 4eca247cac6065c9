#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "TestListener.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"
#include "shuttle/ResultCodes.h"

namespace WidgetTest {

// The device pixel ratio the program was asked to run at
// (--device-pixel-ratio, QtTestMain.cpp); 0 when none was asked for.
double requestedDevicePixelRatio();
// Whether the program was asked to run its widgets natively presented
// (--presentation=native).
bool nativePresentationRequested();

// Processes GUI events until done() holds; false when `limitMs` of real time
// passed first (a guard against hangs, not a timing assertion: a first window
// under ThreadSanitizer on two loaded cores takes seconds).
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets queued calls and posted paints run out.
inline void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// Opens the widget's render for frames of size w x h (which the engine passes
// on to the widget as its native size), with a fresh listener in `listener`
// and, when aspectNum is not 0, pixels of aspect aspectNum:aspectDen.
inline Plinth::CObjectPtr<Shuttle::IRender> openRender(CRenderWidget& widget, int w, int h,
                                                       Plinth::CObjectPtr<TestListener>& listener, int aspectNum = 0,
                                                       int aspectDen = 1)
{
    Plinth::CObjectPtr<Shuttle::IRender> render;
    EXPECT_EQ(widget.getRender(render.receive()), Shuttle::kOk);
    listener = Plinth::attach(new TestListener());
    EXPECT_EQ(render->setListener(listener.get()), Shuttle::kOk);
    Weft::ParamValue v{};
    v.i32 = w;
    EXPECT_EQ(render->setParameter(Weft::kParamWidth, &v, 1), Shuttle::kOk);
    v.i32 = h;
    EXPECT_EQ(render->setParameter(Weft::kParamHeight, &v, 1), Shuttle::kOk);
    if (aspectNum != 0) {
        v.pair.first = aspectNum;
        v.pair.second = aspectDen;
        EXPECT_EQ(render->setParameter(Weft::kParamPixelAspect, &v, 1), Shuttle::kOk);
    }
    EXPECT_EQ(render->open(), Shuttle::kOk);
    return render;
}

// The picture the widget has just drawn, read back inside paintGL: on Qt 5
// from the window's back buffer (QGLWidget), on Qt 6 from the framebuffer
// object that QOpenGLWidget draws into (the names differ by one letter's
// case), or, natively presented, from the back buffer of the widget's own
// window, before the swap.
inline QImage grabPicture(CRenderWidget& widget)
{
#if QT_VERSION_MAJOR >= 6
    if (widget.presentation() == CRenderWidget::Presentation::Native) {
        const qreal ratio = widget.devicePixelRatioF();
        const QSize device(qRound(widget.width() * ratio), qRound(widget.height() * ratio));
        QImage picture(device, QImage::Format_RGBA8888);
        QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, device.width(), device.height(), GL_RGBA,
                                                                     GL_UNSIGNED_BYTE, picture.bits());
        picture = picture.mirrored().convertToFormat(QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        return picture;
    }
    return widget.grabFramebuffer();
#else
    return widget.grabFrameBuffer();
#endif
}

// A widget that counts its paints and keeps a picture of each, read back from
// the framebuffer inside paintGL, before the buffers are swapped. Presented
// natively when the program was asked to (--presentation=native).
class CapturingWidget : public CRenderWidget {
public:
    template <typename... Args>
    explicit CapturingWidget(Args&&... args) : CRenderWidget(std::forward<Args>(args)...)
    {
        if (nativePresentationRequested()) {
            EXPECT_TRUE(setPresentation(Presentation::Native));
        }
    }

    void paintGL() override
    {
        CRenderWidget::paintGL();
        ++paints;
        pictureContext = QOpenGLContext::currentContext();
        pictureSurface = pictureContext ? pictureContext->surface() : nullptr;
        if (capture)
            lastPicture = grabPicture(*this);
        if (onPainted)
            onPainted(*this);
    }

    // The context and surface the picture was last drawn with: the widget's
    // own, or its native window's.
    QOpenGLContext* glContext() const { return pictureContext; }
    void makePictureCurrent() { pictureContext->makeCurrent(pictureSurface); }

    int paints = 0;
    bool capture = true;
    QImage lastPicture;
    std::function<void(CapturingWidget&)> onPainted;

private:
    QPointer<QOpenGLContext> pictureContext;
    QSurface* pictureSurface = nullptr;
};

// Shows the widget (as a top-level window, or in its parent) at the given
// size and waits until it has painted at that size and its window is on
// screen. The paint may come within show() itself, before the window is
// exposed: Qt 6's QOpenGLWidget paints at once when it is shown with a new
// context.
inline bool showAt(CapturingWidget& widget, QSize size)
{
    const int before = widget.paints;
    widget.resize(size);
    widget.show();
    return waitUntil([&] {
        const QWindow* window = widget.window()->windowHandle();
        return widget.paints > before && widget.size() == size &&
               (!widget.capture || widget.lastPicture.size() == size) && window && window->isExposed();
    });
}

// Whether every pixel of `area` in picture has `colour` (within tolerance on
// each channel).
inline bool allPixels(const QImage& picture, const QRect& area, QColor colour, int tolerance = 8)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > tolerance || std::abs(c.green() - colour.green()) > tolerance ||
                std::abs(c.blue() - colour.blue()) > tolerance)
                return false;
        }
    return true;
}

// Empty when every pixel inside `area` has `colour` and every other one is
// black (within 1 on each channel); else the first wrong pixel and the count.
inline std::string pictureOnBlack(const QImage& picture, const QRect& area, QColor colour)
{
    int wrong = 0;
    std::string first;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor want = area.contains(x, y) ? colour : QColor(Qt::black);
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) > 1 || std::abs(c.green() - want.green()) > 1 ||
                std::abs(c.blue() - want.blue()) > 1) {
                if (wrong++ == 0)
                    first = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                            c.name().toStdString() + ", expected " + want.name().toStdString();
            }
        }
    return wrong == 0 ? std::string() : first + "; " + std::to_string(wrong) + " pixels wrong";
}

} // namespace WidgetTest
