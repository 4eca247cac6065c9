#include "CCountingRenderWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

CCountingRenderWidget::CCountingRenderWidget(QWidget* parent) : CRenderWidget(parent)
{
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget paints into its framebuffer object; the picture reaches
    // the screen only when Qt has composed the window and swapped it, which
    // it signals here, after paintGL returned.
    connect(this, &QOpenGLWidget::frameSwapped, this, [this]() { swapDone(); });
#endif
}

void CCountingRenderWidget::setFramePool(PlayerKit::CFramePool* pool)
{
    framePool = pool;
}

QImage CCountingRenderWidget::pictureNow()
{
    readBack = QImage();
    readBackNext = true;
    // A paint at once, in whichever context the picture is drawn with.
    QEvent paintNow(static_cast<QEvent::Type>(kShowPendingFrameEvent));
    QCoreApplication::sendEvent(this, &paintNow);
    readBackNext = false;
    return readBack;
}

void CCountingRenderWidget::paintGL()
{
    paintRan = true;
    if (!framePool) {
        CRenderWidget::paintGL();
        takeReadBack();
        return;
    }
    // Before the engine's upload: the frame it uploads is decided here. A
    // paint that shows no new frame keeps the ticket of one that did and
    // whose swap is still to come (Qt 6 may paint twice before composing).
    const PlayerKit::CFramePool::PaintTicket taken = framePool->paintBegins();
    if (taken.showsFrame || !ticket.showsFrame)
        ticket = taken;
    CRenderWidget::paintGL();
    takeReadBack();
}

void CCountingRenderWidget::takeReadBack()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!readBackNext || !context)
        return;
    readBackNext = false;
    const qreal ratio = devicePixelRatioF();
    const QSize device(qRound(width() * ratio), qRound(height() * ratio));
    QImage picture(device, QImage::Format_RGBA8888);
    context->functions()->glReadPixels(0, 0, device.width(), device.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                                       picture.bits());
    // GL's rows run bottom up.
    readBack = picture.mirrored().convertToFormat(QImage::Format_RGB32);
}

#if QT_VERSION_MAJOR < 6
void CCountingRenderWidget::glDraw()
{
    ticket = PlayerKit::CFramePool::PaintTicket();
    CRenderWidget::glDraw();
    // The swap is done: the picture is on the screen (a software renderer
    // draws it only now, in the swap).
    swapDone();
}
#endif

void CCountingRenderWidget::swapDone()
{
    const PlayerKit::CFramePool::PaintTicket done = ticket;
    ticket = PlayerKit::CFramePool::PaintTicket();
    anyPaintDone = anyPaintDone || paintRan;
    paintRan = false;
    if (!framePool)
        return;
    framePool->paintEnded(done);
    if (done.showsFrame && shownListener)
        shownListener(done);
}
