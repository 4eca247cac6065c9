#include "qtwidget/CRenderWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>

#include "plinth/Log.h"
#include "qtwidget/CGlVideoEngine.h"
#include "qtwidget/CRepaintRelay.h"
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

// The widget's GL context, when it has a usable one.
QOpenGLContext* liveContextOf(const RenderWidgetBase& widget)
{
#if QT_VERSION_MAJOR >= 6
    // Null until the first initializeGL(), and between the end of a context
    // and the making of the next.
    QOpenGLContext* context = widget.context();
    return context && context->isValid() ? context : nullptr;
#else
    const QGLContext* context = widget.context();
    return context && context->isValid() ? context->contextHandle() : nullptr;
#endif
}

} // namespace

#if QT_VERSION_MAJOR >= 6
CRenderWidget::CRenderWidget(QWidget* parent)
    : RenderWidgetBase(parent), nativeSize(-1, -1), aspectRatioMode(Qt::KeepAspectRatio),
#else
CRenderWidget::CRenderWidget(QWidget* parent, const QGLWidget* shareWidget)
    : RenderWidgetBase(parent, shareWidget), nativeSize(-1, -1), aspectRatioMode(Qt::KeepAspectRatio),
#endif
      repaintRelay(std::make_unique<CRepaintRelay>(this))
{
    videoEngine = Plinth::attach(new CGlVideoEngine(this, widgetEngineOptions()));
    if (videoEngine->init() != Shuttle::kOk)
        PLINTH_LOG("CGlVideoEngine Counstructor Fail");

    // The render is initialised with the engine even when the engine's own
    // set-up failed: the engine then refuses frames, and the widget still
    // hands out a render that answers every call.
    videoRender = Plinth::attach(new CVideoRender());
    if (videoRender->init(videoEngine.get()) != Shuttle::kOk)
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
    QObject::disconnect(contextEndConnection);
#endif
    {
        CurrentContextRestorer restorer;
        if (liveContextOf(*this))
            makeCurrent();
        videoEngine->releaseGL();
    }
    // So that no hook of an engine the render keeps alive reaches this
    // widget any more; waits for a hook that is using it right now.
    videoEngine->detachWidget();
    videoEngine.reset();
    videoRender.reset();
    // repaintRelay goes with the members, after the detach: no request is in
    // progress any more, and one it already signalled dies with its notifier.
}

int CRenderWidget::getRender(Shuttle::IRender** out)
{
    if (!out)
        return Shuttle::kNullPointer;
    *out = videoRender.share();
    return Shuttle::kOk;
}

void CRenderWidget::setNativeSize(const QSize& size)
{
    std::lock_guard<std::mutex> lock(nativeSizeLock);
    nativeSize = size;
}

void CRenderWidget::setAspectRatioMode(Qt::AspectRatioMode mode)
{
    if (mode == aspectRatioMode)
        return;
    aspectRatioMode = mode;
    update();
}

QSize CRenderWidget::sizeHint() const
{
    std::lock_guard<std::mutex> lock(nativeSizeLock);
    return nativeSize;
}

void CRenderWidget::initializeGL()
{
#if QT_VERSION_MAJOR >= 6
    // Once for every context the widget is given. Direct: the clean-up needs
    // the ending context, which is gone once the signal returns.
    QObject::disconnect(contextEndConnection);
    if (QOpenGLContext* ownContext = context()) {
        contextEndConnection = QObject::connect(ownContext, &QOpenGLContext::aboutToBeDestroyed, this,
                                                [this] { releaseEndingContext(); }, Qt::DirectConnection);
    }
#endif
    videoEngine->onInitGL();
    emit GLinit();
}

void CRenderWidget::resizeGL(int w, int h)
{
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget hands over logical pixels and repaints after resizeGL()
    // by itself; its framebuffer and viewport are in device pixels.
    const QSize device = deviceAreaSize(QSize(w, h), devicePixelRatioF());
    videoEngine->onResize(device.width(), device.height());
#else
    // Device pixels: the viewport, and the area the picture is fitted into.
    viewportSize = QSize(w, h);
    videoEngine->onResize(w, h);
    updateGL();
#endif
}

void CRenderWidget::paintGL()
{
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
    if (!liveContextOf(*this))
        return;
    // The event may arrive while the application has another context
    // current (its own GL work between events): give that back afterwards.
    CurrentContextRestorer restorer;
    makeCurrent();
    videoEngine->onBeginPaint();
#if QT_VERSION_MAJOR >= 6
    // Qt 6 turns repaint() into update() while the window was composed less
    // than a frame ago, which a window with a QOpenGLWidget always is while
    // video plays. The window's update request is run here instead, as Qt
    // would run it at its next frame: the paint and the composition at once.
    update();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window(), &request);
#else
    repaint();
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
    QObject::disconnect(contextEndConnection);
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
        std::lock_guard<std::mutex> lock(nativeSizeLock);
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
    return viewportSize.isValid() ? viewportSize : deviceAreaSize(size(), devicePixelRatioF());
#endif
}

void CRenderWidget::requestRepaintFromEngine()
{
    // Any thread, the engine's widget lock held: the widget is alive, but no
    // QWidget member may be called here.
    repaintRelay->request();
}

void CRenderWidget::setNativeSizeFromEngine(int32_t width, int32_t height)
{
    // Any thread, the engine's widget lock held. No repaint: the next paint,
    // which the first frame of this format requests, uses the new size.
    std::lock_guard<std::mutex> lock(nativeSizeLock);
    nativeSize = QSize(width, height);
}
