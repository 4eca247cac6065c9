#pragma once

#include <QMetaObject>
#include <QSize>
#include <memory>
#include <mutex>

#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"

class CRepaintRelay;
class CVideoRender;
class IPresentation;

// What CRenderWidget holds beyond the three fields its header shows: kept
// here, out of the installed header, so that the widget's size and layout
// stay as applications compiled them.
class CRenderWidgetPrivate {
public:
    CRenderWidgetPrivate();
    ~CRenderWidgetPrivate();

    // Guards the widget's nativeSize: taken by the GUI thread and by the
    // engine's format hook on the application's thread.
    mutable std::mutex nativeSizeLock;
    // The viewport's size in device pixels, as resizeGL() last gave it; GUI
    // thread only. Invalid until the first resizeGL(). Qt 5 only: on Qt 6
    // QOpenGLWidget sets the viewport itself before each paint.
    QSize viewportSize;
    // The presentation the widget draws through; replaced only before the
    // first show. GUI thread only. Destroyed by the widget's destructor
    // after the engine's GL objects are released.
    std::unique_ptr<IPresentation> activePresentation;
    // GUI thread only.
    CRenderWidget::Presentation presentationKind;
    // Set by the first showEvent(); GUI thread only.
    bool shownOnce = false;
    // Carries the frame hook's repaint requests to the GUI thread, coalesced.
    // Created before the engine, destroyed after it is detached.
    std::unique_ptr<CRepaintRelay> repaintRelay;
    // The render, which the widget hands out; its reference is dropped after
    // the widget's engine reference.
    Plinth::CObjectPtr<CVideoRender> videoRender;
#if QT_VERSION_MAJOR >= 6
    // The connection to the current context's aboutToBeDestroyed; cut by the
    // destructor, before QOpenGLWidget's own destroys the context. GUI
    // thread only.
    QMetaObject::Connection contextEndConnection;
#endif
};
