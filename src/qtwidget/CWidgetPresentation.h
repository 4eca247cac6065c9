#pragma once

#include "qtwidget/IPresentation.h"

class CRenderWidget;

// The picture drawn by the widget's own GL surface, as its Qt base class
// gives it: on Qt 5 the QGLWidget's native window, drawn into directly; on
// Qt 6 the QOpenGLWidget's framebuffer object, which Qt composes into the
// window with the window's other widgets at every paint.
//
// GUI thread only.
class CWidgetPresentation : public IPresentation {
public:
    // widget: the owner, which outlives this.
    explicit CWidgetPresentation(CRenderWidget& widget);

    QOpenGLContext* liveContext() const override;
    void makeCurrent() override;
    bool ownsCallback() const override { return true; }
    void requestPaint() override;
    void paintNow() override;

private:
    CRenderWidget& widget;
};
