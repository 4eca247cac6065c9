#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

#include "qtwidget/IPresentation.h"

class CPictureWindow;
class CRenderWidget;
class QOffscreenSurface;
class QOpenGLContext;
class QWidget;

// The picture drawn into a native GL window of its own (CPictureWindow) in a
// window container that fills the widget, with a GL context of its own:
// Qt does not compose it into the window, so a paint costs the picture's
// draw and the swap alone, as the Qt 5 widget's does. Qt 6 only; the
// widget's own QOpenGLWidget surface is then left unused (its paint events
// are not run, and its GL callbacks do not reach the engine).
//
// It runs the widget's GL callbacks itself, with its own context current:
// initializeGL() once for the context, resizeGL() when the window's device
// size changes, paintGL() for every paint, then swaps and emits the widget's
// frameSwapped().
//
// GUI thread only. Created before the widget is first shown; destroyed by
// the widget after the engine's GL objects are released.
class CWindowPresentation : public QObject, public IPresentation {
public:
    // widget: the owner, which outlives this.
    explicit CWindowPresentation(CRenderWidget& widget);
    ~CWindowPresentation() override;

    QOpenGLContext* liveContext() const override;
    void makeCurrent() override;
    bool ownsCallback() const override { return inCallback; }
    void requestPaint() override;
    void paintNow() override;

protected:
    // The widget's resizes: the container follows them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    // The container and the picture's window in it, made anew whenever the
    // widget moves to another top-level window.
    void makeWindow();
    void dropWindow();

    CRenderWidget& widget;
    // Child of the widget; owns `window`. Either may be destroyed by Qt
    // (with the widget's top-level window): both are watched.
    QPointer<QWidget> container;
    QPointer<CPictureWindow> window;
    // For makeCurrent() while there is no window on screen; made on first use.
    std::unique_ptr<QOffscreenSurface> spareSurface;
    // Made at the first paint of an exposed window.
    std::unique_ptr<QOpenGLContext> context;
    // Whether initializeGL() ran in `context`.
    bool initialized = false;
    // The window's size in device pixels at the last resizeGL().
    QSize resizedTo;
    // True while one of the widget's GL callbacks runs for this window.
    bool inCallback = false;
};
