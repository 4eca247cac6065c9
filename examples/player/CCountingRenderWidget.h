#pragma once

#include <QImage>
#include <functional>

#include "video/CFramePool.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"

// The demo's render widget: tells the frame pool about every paint, so that
// a frame counts as shown when the paint that uploads it happens, and its
// lateness and offset from the sound are taken when the swap after that
// paint put it on the screen (CFramePool::paintBegins, paintEnded).
//
// GUI thread only, like the widget.
class CCountingRenderWidget : public CRenderWidget {
public:
    explicit CCountingRenderWidget(QWidget* parent);

    // The pool whose frames this widget shows; null: count nothing (once the
    // player stopped). A reference is held until the next call.
    void setFramePool(PlayerKit::CFramePool* pool);

    // Called when a paint's picture, which showed a frame for the first
    // time, is on the screen (after paintEnded).
    void setShownListener(std::function<void(const PlayerKit::CFramePool::PaintTicket&)> listener)
    {
        shownListener = std::move(listener);
    }

    void paintGL() override;

    // Whether a paint of this widget has reached the screen (its swap is
    // done), frame or no frame.
    bool painted() const { return anyPaintDone; }

    // The picture drawn anew now and read back before the swap: what the
    // screen shows. For a natively presented Qt 6 widget, whose picture
    // QOpenGLWidget's own grab cannot see. GUI thread.
    QImage pictureNow();

#if QT_VERSION_MAJOR < 6
protected:
    // QGLWidget's paint: paintGL, then the buffer swap.
    void glDraw() override;
#endif

private:
    Plinth::CObjectPtr<PlayerKit::CFramePool> framePool;
    // What the paintGL of the glDraw in progress took on (Qt 5); on Qt 6,
    // what the last paintGL took on until the window's swap that composes
    // it (QOpenGLWidget::frameSwapped).
    PlayerKit::CFramePool::PaintTicket ticket;
    std::function<void(const PlayerKit::CFramePool::PaintTicket&)> shownListener;
    // Set by pictureNow() around the paint it asks for; the picture read
    // back in that paint.
    bool readBackNext = false;
    QImage readBack;

    // A paintGL ran since the last swap (QGLWidget's glDraw swaps, and is
    // called, also without a GL context); one of them reached the screen.
    bool paintRan = false;
    bool anyPaintDone = false;

    void swapDone();
    // In a paint that pictureNow() asked for, after the draw: reads it back.
    void takeReadBack();
};
