#include "qtwidget/CRenderWidget.h"

#include <QEvent>
#include <QOpenGLContext>

#include "plinth/Log.h"
#include "qtwidget/CGlVideoEngine.h"
#include "qtwidget/CRepaintRelay.h"
#include "qtwidget/DisplayGeometry.h"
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

CRenderWidget::CRenderWidget(QWidget* parent, const QGLWidget* shareWidget)
    : QGLWidget(parent, shareWidget), nativeSize(-1, -1), aspectRatioMode(Qt::KeepAspectRatio),
      repaintRelay(std::make_unique<CRepaintRelay>(this))
{
    videoEngine = Plinth::attach(new CGlVideoEngine(this));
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
    {
        CurrentContextRestorer restorer;
        if (context() && context()->isValid())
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
    videoEngine->onInitGL();
    emit GLinit();
}

void CRenderWidget::resizeGL(int w, int h)
{
    // Device pixels: the viewport, and the area the picture is fitted into.
    viewportSize = QSize(w, h);
    videoEngine->onResize(w, h);
    updateGL();
}

void CRenderWidget::paintGL()
{
    const VideoFormat format = videoEngine->adoptedFormat();
    videoEngine->onPaint(engineRectFor(displayRect(), deviceViewportSize(),
                                       aspectFactors(format.pixelAspectNum, format.pixelAspectDen)));
}

void CRenderWidget::customEvent(QEvent* event)
{
    if (event->type() != kShowPendingFrameEvent)
        return;
    // Without a GL context yet there is nothing to upload into; the pending
    // frame stays with the engine and the first paint uploads it.
    if (!context() || !context()->isValid())
        return;
    // The event may arrive while the application has another context
    // current (its own GL work between events): give that back afterwards.
    CurrentContextRestorer restorer;
    makeCurrent();
    videoEngine->onBeginPaint();
    repaint();
}

QRect CRenderWidget::displayRect() const
{
    QSize native;
    {
        std::lock_guard<std::mutex> lock(nativeSizeLock);
        native = nativeSize;
    }
    const VideoFormat format = videoEngine->adoptedFormat();
    return fitDisplayRect(QRect(QPoint(0, 0), deviceViewportSize()), native, aspectRatioMode, format.pixelAspectNum,
                          format.pixelAspectDen);
}

QSize CRenderWidget::deviceViewportSize() const
{
    return viewportSize.isValid() ? viewportSize : deviceAreaSize(size(), devicePixelRatioF());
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
