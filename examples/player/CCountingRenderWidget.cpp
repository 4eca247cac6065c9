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
    const PlayerKit::CFramePool::PaintTicket ticket = framePool->paintBegins();
    CRenderWidget::paintGL();
    framePool->paintEnded(ticket);
}
