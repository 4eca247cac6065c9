#include "qtwidget/CRenderWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QShowEvent>
#include <atomic>

#include "plinth/Log.h"
#include "qtwidget/CGlVideoEngine.h"
#include "qtwidget/CRenderWidgetPrivate.h"
#include "qtwidget/CRepaintRelay.h"
#include "qtwidget/CWidgetPresentation.h"
#if QT_VERSION_MAJOR >= 6
#include "qtwidget/CWindowPresentation.h"
#endif
#include "qtwidget/DisplayGeometry.h"
#include "qtwidget/WidgetEngineOptions.h"
#include "shuttle/ResultCodes.h"
#include "vrender/CVideoRender.h"

namespace {

static_assert(CRenderWidget::kShowPendingFrameEvent == QEvent::User + 3, "the event type customEvent answers");

// Remembers which GL context (and surface) is current when it is built, and
// makes exactly that current again, or none, when it goes.
class CurrentContextRestorer {
public:
    CurrentContextRestorer()
        : context(QOpenGLContext::currentContext()), surface(context ? context->surface() : nullptr)
    {
    }
    ~CurrentContextRestorer()
    {
        QOpenGLContext* now = QOpenGLContext::currentContext();
        if (now == context && (!context || context->surface() == surface))
            return;
        if (context)
            context->makeCurrent(surface);
        else if (now)
            now->doneCurrent();
    }
    CurrentContextRestorer(const CurrentContextRestorer&) = delete;
    CurrentContextRestorer& operator=(const CurrentContextRestorer&) = delete;

private:
    QOpenGLContext* const context;
    QSurface* const surface;
};

} // namespace

#if QT_VERSION_MAJOR >= 6
CRenderWidget::CRenderWidget(QWidget* parent)
    : RenderWidgetBase(parent), nativeSize(-1, -1), aspectRatioMode(Qt::KeepAspectRatio),
#else
CRenderWidget::CRenderWidget(QWidget* parent, const QGLWidget* shareWidget)
    : RenderWidgetBase(parent, shareWidget), nativeSize(-1, -1), aspectRatioMode(Qt::KeepAspectRatio),
#endif
      d(std::make_unique<CRenderWidgetPrivate>())
{
    d->activePresentation = std::make_unique<CWidgetPresentation>(*this);
    d->repaintRelay = std::make_unique<CRepaintRelay>(this, [this] { d->activePresentation->requestPaint(); });
    videoEngine = Plinth::attach(new CGlVideoEngine(this, widgetEngineOptions()));
    if (videoEngine->init() != Shuttle::kOk)
        PLINTH_LOG("CGlVideoEngine Counstructor Fail");

    // The render is initialised with the engine even when the engine's own
    // set-up failed: the engine then refuses frames, and the widget still
    // hands out a render that answers every call.
    d->videoRender = Plinth::attach(new CVideoRender());
    if (d->videoRender->init(videoEngine.get()) != Shuttle::kOk)
        PLINTH_LOG("CVideoRender Counstructor Fail");

    // The engine clears every pixel at each paint.
    setAutoFillBackground(false);
}

CRenderWidget::~CRenderWidget()
{
    // The engine's GL objects belong to this thread and to this widget's
    // context: they are deleted here, with the context current, before the
    // engine is detached. The render may keep the engine alive and drop the
    // last reference on its task's thread, where nothing of GL may be touched.
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget's destructor destroys the context after this one has
    // run: its aboutToBeDestroyed must not reach this half-destroyed widget.
    QObject::disconnect(d->contextEndConnection);
#endif
    {
        CurrentContextRestorer restorer;
        if (d->activePresentation->liveContext())
            d->activePresentation->makeCurrent();
        videoEngine->releaseGL();
    }
    // A window of the presentation's own goes now, its context no longer
    // holding anything of the engine's.
    d->activePresentation.reset();
    // So that no hook of an engine the render keeps alive reaches this
    // widget any more; waits for a hook that is using it right now.
    videoEngine->detachWidget();
    videoEngine.reset();
    d->videoRender.reset();
    // The repaint relay goes with d, after the detach: no request is in
    // progress any more, and one it already signalled dies with its notifier.
}

int CRenderWidget::getRender(Shuttle::IRender** out)
{
    if (!out)
        return Shuttle::kNullPointer;
    *out = d->videoRender.share();
    return Shuttle::kOk;
}

void CRenderWidget::setNativeSize(const QSize& size)
{
    std::lock_guard<std::mutex> lock(d->nativeSizeLock);
    nativeSize = size;
}

void CRenderWidget::setAspectRatioMode(Qt::AspectRatioMode mode)
{
    if (mode == aspectRatioMode)
        return;
    aspectRatioMode = mode;
    d->activePresentation->requestPaint();
}

bool CRenderWidget::setPresentation(Presentation requested)
{
    if (requested == d->presentationKind)
        return true;
#if QT_VERSION_MAJOR >= 6
    // A context made before the show (grabFramebuffer() on a hidden widget)
    // already holds the engine's objects: they stay where they are.
    if (d->shownOnce || d->activePresentation->liveContext()) {
        PLINTH_LOG("CRenderWidget: the presentation is chosen before the widget is first shown; it stays as it is");
        return false;
    }
    if (requested == Presentation::Native) {
        // Measured: on Wayland a native child window in a window container
        // is never painted, and neither is Qt 5's child QGLWidget.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb")) {
            PLINTH_LOG("CRenderWidget: no native presentation on the " << platform.toStdString()
                                                                       << " platform; composed instead");
            return false;
        }
        d->activePresentation = std::make_unique<CWindowPresentation>(*this);
    } else {
        d->activePresentation = std::make_unique<CWidgetPresentation>(*this);
    }
    d->presentationKind = requested;
    return true;
#else
    // QGLWidget draws into its own native window; Qt 5 has no composed GL widget.
    return false;
#endif
}

CRenderWidget::Presentation CRenderWidget::presentation() const
{
    return d->presentationKind;
}

QSize CRenderWidget::sizeHint() const
{
    std::lock_guard<std::mutex> lock(d->nativeSizeLock);
    return nativeSize;
}

void CRenderWidget::initializeGL()
{
    // The QOpenGLWidget's own surface, unused by a native presentation.
    if (!d->activePresentation->ownsCallback())
        return;
#if QT_VERSION_MAJOR >= 6
    // Once for every context the widget is given. Direct: the clean-up needs
    // the ending context, which is gone once the signal returns.
    QObject::disconnect(d->contextEndConnection);
    if (QOpenGLContext* ownContext = context()) {
        d->contextEndConnection = QObject::connect(ownContext, &QOpenGLContext::aboutToBeDestroyed, this,
                                                [this] { releaseEndingContext(); }, Qt::DirectConnection);
    }
#endif
    videoEngine->onInitGL();
    emit GLinit();
}

void CRenderWidget::resizeGL(int w, int h)
{
    if (!d->activePresentation->ownsCallback())
        return;
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget hands over logical pixels and repaints after resizeGL()
    // by itself; its framebuffer and viewport are in device pixels.
    const QSize device = deviceAreaSize(QSize(w, h), devicePixelRatioF());
    videoEngine->onResize(device.width(), device.height());
#else
    // Device pixels: the viewport, and the area the picture is fitted into.
    d->viewportSize = QSize(w, h);
    videoEngine->onResize(w, h);
    updateGL();
#endif
}

void CRenderWidget::paintGL()
{
    // Also QOpenGLWidget's grabFramebuffer() and QWidget::grab() while the
    // picture is drawn elsewhere: the engine's objects are not in this
    // context.
    if (!d->activePresentation->ownsCallback())
        return;
    // One read of the format for the whole paint: the rectangle, the aspect
    // correction and the draw all take this one, whatever setFormat() does on
    // another thread meanwhile.
    const VideoFormat format = videoEngine->adoptedFormat();
    videoEngine->onPaint(engineRectFor(displayRectFor(format), deviceViewportSize(),
                                       aspectFactors(format.pixelAspectNum, format.pixelAspectDen)),
                         format);
}

void CRenderWidget::customEvent(QEvent* event)
{
    if (event->type() != kShowPendingFrameEvent)
        return;
    // Without a GL context yet there is nothing to upload into; the pending
    // frame stays with the engine and the first paint uploads it.
    if (!d->activePresentation->liveContext())
        return;
    // The event may arrive while the application has another context
    // current (its own GL work between events): give that back afterwards.
    CurrentContextRestorer restorer;
    d->activePresentation->makeCurrent();
    videoEngine->onBeginPaint();
    d->activePresentation->paintNow();
}

#if QT_VERSION_MAJOR >= 6
// Natively presented, the QOpenGLWidget would still make a context and a
// framebuffer object of the widget's size at its show and resizes, run
// initializeGL() and resizeGL() for them, and have Qt compose that unused
// texture into the window at every flush: none of it happens.
bool CRenderWidget::event(QEvent* event)
{
    if (d->presentationKind == Presentation::Native)
        return QWidget::event(event);
    return RenderWidgetBase::event(event);
}

void CRenderWidget::paintEvent(QPaintEvent* event)
{
    if (d->presentationKind != Presentation::Native)
        RenderWidgetBase::paintEvent(event);
}

void CRenderWidget::resizeEvent(QResizeEvent* event)
{
    if (d->presentationKind == Presentation::Native)
        QWidget::resizeEvent(event);
    else
        RenderWidgetBase::resizeEvent(event);
}
#else
bool CRenderWidget::event(QEvent* event)
{
    return RenderWidgetBase::event(event);
}

void CRenderWidget::paintEvent(QPaintEvent* event)
{
    RenderWidgetBase::paintEvent(event);
}

void CRenderWidget::resizeEvent(QResizeEvent* event)
{
    RenderWidgetBase::resizeEvent(event);
}
#endif

void CRenderWidget::showEvent(QShowEvent* event)
{
    RenderWidgetBase::showEvent(event);
    if (d->shownOnce)
        return;
    d->shownOnce = true;
#if QT_VERSION_MAJOR < 6
    // A top-level QGLWidget paints on Wayland; a child one never does (Qt
    // 5.15's wayland plugin), and nothing else tells the application why its
    // picture stays empty.
    if (!isWindow() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            PLINTH_LOG("CRenderWidget: on Qt 5 the wayland platform never paints a GL widget inside a window, so "
                       "the picture stays empty; run the application on X11 (XWayland) with QT_QPA_PLATFORM=xcb");
    }
#endif
}

#if QT_VERSION_MAJOR >= 6
void CRenderWidget::releaseEndingContext()
{
    // QOpenGLWidget destroys its context when the widget moves to another
    // top-level window (and in its own destructor, which has cut this
    // connection first). The context still lives here; the engine's objects
    // are deleted in it, and the next initializeGL() makes new ones.
    CurrentContextRestorer restorer;
    makeCurrent();
    videoEngine->onContextLost();
    QObject::disconnect(d->contextEndConnection);
}
#endif

QRect CRenderWidget::displayRect() const
{
    return displayRectFor(videoEngine->adoptedFormat());
}

QRect CRenderWidget::displayRectFor(const VideoFormat& format) const
{
    QSize native;
    {
        std::lock_guard<std::mutex> lock(d->nativeSizeLock);
        native = nativeSize;
    }
    return fitDisplayRect(QRect(QPoint(0, 0), deviceViewportSize()), native, aspectRatioMode, format.pixelAspectNum,
                          format.pixelAspectDen);
}

QSize CRenderWidget::deviceViewportSize() const
{
#if QT_VERSION_MAJOR >= 6
    // Before every paintGL() QOpenGLWidget sets the viewport to its size in
    // device pixels, whatever resizeGL() set: a change of the device pixel
    // ratio alone (another screen) reaches a paint without a resize.
    return deviceAreaSize(size(), devicePixelRatioF());
#else
    return d->viewportSize.isValid() ? d->viewportSize : deviceAreaSize(size(), devicePixelRatioF());
#endif
}

void CRenderWidget::requestRepaintFromEngine()
{
    // Any thread, the engine's widget lock held: the widget is alive, but no
    // QWidget member may be called here.
    d->repaintRelay->request();
}

void CRenderWidget::setNativeSizeFromEngine(int32_t width, int32_t height)
{
    // Any thread, the engine's widget lock held. No repaint: the next paint,
    // which the first frame of this format requests, uses the new size.
    std::lock_guard<std::mutex> lock(d->nativeSizeLock);
    nativeSize = QSize(width, height);
}
