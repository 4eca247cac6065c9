#pragma once

class QOpenGLContext;

// How the widget's picture reaches the screen: the GL surface the engine
// draws into and the context the engine's GL objects live in. The widget
// drives one of them and runs the same engine calls, from the same GL
// callbacks (initializeGL, resizeGL, paintGL), whichever it is.
//
// GUI thread only; the widget owns it and outlives it.
class IPresentation {
public:
    virtual ~IPresentation() = default;

    // The context the engine's GL objects belong to while it is usable;
    // null before the first one is made, and between the end of one and the
    // making of the next.
    virtual QOpenGLContext* liveContext() const = 0;
    // Makes liveContext() current on the surface the picture is drawn
    // into. Only while liveContext() is not null.
    virtual void makeCurrent() = 0;
    // Whether the widget's GL callback now running was called for this
    // presentation's surface: a presentation that draws into a window of its
    // own leaves the widget's own surface unused, and Qt's callbacks for
    // that surface must not reach the engine.
    virtual bool ownsCallback() const = 0;
    // A paint soon, or at once; requests made before it runs are one paint.
    virtual void requestPaint() = 0;
    // A paint now, and the picture put on the screen before it returns when
    // the window system allows (event 1003). The caller has made the
    // context current and has had the engine upload the pending frame.
    virtual void paintNow() = 0;
};
