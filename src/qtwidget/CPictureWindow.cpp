#include "qtwidget/CPictureWindow.h"

#include <QEvent>

CPictureWindow::CPictureWindow(std::function<void()> onPaintWanted) : paintWanted(std::move(onPaintWanted))
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFlag(Qt::WindowTransparentForInput);
}

void CPictureWindow::exposeEvent(QExposeEvent*)
{
    // Also the first show, a resize and a change of screen: each exposes.
    if (isExposed())
        paintWanted();
}

bool CPictureWindow::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest) {
        paintWanted();
        return true;
    }
    return QWindow::event(event);
}
