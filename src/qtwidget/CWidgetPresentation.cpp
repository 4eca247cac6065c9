#include "qtwidget/CWidgetPresentation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>

#include "qtwidget/CRenderWidget.h"

CWidgetPresentation::CWidgetPresentation(CRenderWidget& owner) : widget(owner) {}

QOpenGLContext* CWidgetPresentation::liveContext() const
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

void CWidgetPresentation::makeCurrent()
{
    widget.makeCurrent();
}

void CWidgetPresentation::requestPaint()
{
    widget.update();
}

void CWidgetPresentation::paintNow()
{
#if QT_VERSION_MAJOR >= 6
    // Qt 6 turns repaint() into update() while the window was composed less
    // than a frame ago, which a window with a QOpenGLWidget always is while
    // video plays. The window's update request is run here instead, as Qt
    // would run it at its next frame: the paint and the composition at once.
    widget.update();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(widget.window(), &request);
#else
    widget.repaint();
#endif
}
