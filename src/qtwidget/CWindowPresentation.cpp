#include "qtwidget/CWindowPresentation.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOffscreenSurface>
#include <QWidget>

#include "plinth/Log.h"
#include "qtwidget/CPictureWindow.h"
#include "qtwidget/CRenderWidget.h"
#include "qtwidget/DisplayGeometry.h"

namespace {

// Sets a flag for the life of a scope.
class FlagScope {
public:
    explicit FlagScope(bool& target) : flag(target) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag;
};

} // namespace

CWindowPresentation::CWindowPresentation(CRenderWidget& owner) : widget(owner)
{
    makeWindow();
    widget.installEventFilter(this);
}

CWindowPresentation::~CWindowPresentation()
{
    widget.removeEventFilter(this);
    if (context && QOpenGLContext::currentContext() == context.get())
        context->doneCurrent();
    context.reset();
    dropWindow();
}

void CWindowPresentation::makeWindow()
{
    window = new CPictureWindow([this] { paint(); });
    window->setFormat(widget.format());
    container = QWidget::createWindowContainer(window, &widget);
    // Input over the picture goes to the widget, as over any widget: the
    // window takes none (CPictureWindow), and the container lets Qt find
    // the widget under the pointer.
    container->setAttribute(Qt::WA_TransparentForMouseEvents);
    container->setFocusPolicy(Qt::NoFocus);
    container->setGeometry(widget.rect());
    if (widget.isVisible())
        container->show();
}

void CWindowPresentation::dropWindow()
{
    if (context && QOpenGLContext::currentContext() == context.get() && context->surface() == window.data())
        context->doneCurrent();
    delete container.data(); // and the window with it
}

QOpenGLContext* CWindowPresentation::liveContext() const
{
    return context && context->isValid() ? context.get() : nullptr;
}

void CWindowPresentation::makeCurrent()
{
    // Without a window on screen (between top-level windows, or hidden
    // before its first show) the context still holds the engine's objects:
    // it is made current on a surface of its own to upload or release them.
    if (window && window->handle()) {
        context->makeCurrent(window);
        return;
    }
    if (!spareSurface) {
        spareSurface = std::make_unique<QOffscreenSurface>();
        spareSurface->setFormat(context->format());
        spareSurface->create();
    }
    context->makeCurrent(spareSurface.get());
}

void CWindowPresentation::requestPaint()
{
    // At once: the requests come coalesced (the repaint relay's, on the GUI
    // thread), and QWindow::requestUpdate() would hold every frame back by
    // its own timer (5 ms on X11) and allocate an event for it.
    paint();
}

void CWindowPresentation::paintNow()
{
    paint();
}

bool CWindowPresentation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &widget)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        if (container)
            container->setGeometry(widget.rect());
        break;
    case QEvent::ParentAboutToChange:
        // Qt destroys a window container's native window when the widget
        // moves to another top-level window. The picture's window goes first,
        // and a new one is made in the new place; the context, and the
        // engine's objects in it, stay.
        dropWindow();
        break;
    case QEvent::ParentChange:
    case QEvent::WindowChangeInternal: // an ancestor moved: Qt may have destroyed it
        if (!window) {
            dropWindow();
            makeWindow();
        }
        break;
    default:
        break;
    }
    return false;
}

void CWindowPresentation::paint()
{
    if (!window || !window->isExposed())
        return;
    if (!context) {
        context = std::make_unique<QOpenGLContext>();
        context->setFormat(window->requestedFormat());
        // Null unless the application asked for one context shared by all.
        context->setShareContext(QOpenGLContext::globalShareContext());
        if (!context->create()) {
            PLINTH_LOG("CRenderWidget: cannot create a GL context for its native window; it shows nothing");
            return;
        }
    }
    if (!context->makeCurrent(window))
        return;
    {
        FlagScope callback(inCallback);
        if (!initialized) {
            initialized = true;
            widget.initializeGL();
        }
        // The widget's callbacks take logical pixels, as QOpenGLWidget gives
        // them; the device size also changes with the screen's ratio alone.
        const QSize device = deviceAreaSize(widget.size(), widget.devicePixelRatioF());
        if (device != resizedTo) {
            resizedTo = device;
            widget.resizeGL(widget.width(), widget.height());
        }
        // As QOpenGLWidget does before every paintGL().
        context->functions()->glViewport(0, 0, device.width(), device.height());
        widget.paintGL();
    }
    context->swapBuffers(window);
    emit widget.frameSwapped();
}
