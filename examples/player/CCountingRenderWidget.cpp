#include "CCountingRenderWidget.h"

CCountingRenderWidget::CCountingRenderWidget(QWidget* parent) : CRenderWidget(parent) {}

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
    // Before the engine's upload: the frame it uploads is decided here.
    ticket = framePool->paintBegins();
    CRenderWidget::paintGL();
}

void CCountingRenderWidget::glDraw()
{
    ticket = PlayerKit::CFramePool::PaintTicket();
    CRenderWidget::glDraw();
    // The swap is done: the picture is on the screen (a software renderer
    // draws it only now, in the swap).
    if (framePool)
        framePool->paintEnded(ticket);
    ticket = PlayerKit::CFramePool::PaintTicket();
}
