#include "CCountingRenderWidget.h"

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

void CCountingRenderWidget::paintGL()
{
    if (!framePool) {
        CRenderWidget::paintGL();
        return;
    }
    // Before the engine's upload: the frame it uploads is decided here. A
    // paint that shows no new frame keeps the ticket of one that did and
    // whose swap is still to come (Qt 6 may paint twice before composing).
    const PlayerKit::CFramePool::PaintTicket taken = framePool->paintBegins();
    if (taken.showsFrame || !ticket.showsFrame)
        ticket = taken;
    CRenderWidget::paintGL();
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
    if (!framePool)
        return;
    framePool->paintEnded(done);
    if (done.showsFrame && shownListener)
        shownListener(done);
}
