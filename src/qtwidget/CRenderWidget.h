#pragma once

#include <QSize>
#include <memory>

#include "plinth/CObjectPtr.h"
#include "qtwidget/LumapaneExport.h"
#include "qtwidget/RenderWidgetBase.h"
#include "shuttle/IRender.h"

class CGlVideoEngine;
class CRenderWidgetPrivate;
class QEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;
struct VideoFormat;

// The video output widget an application places in its window.
//
// It creates the GL video engine bound to itself and the render that drives
// that engine, and hands the render out (getRender) as the application's
// handle on playback. Its own work happens on the GUI thread: it forwards
// Qt's GL callbacks to the engine, fits the picture into itself by the native
// size and the aspect-ratio mode, and emits GLinit after GL set-up.
//
// The engine reaches the widget from other threads (the render's thread asks
// for repaints, the application's thread calling open() sets the native
// size); those requests are carried to the GUI thread and never touch a
// widget that is being destroyed.
//
// On Qt 5 it is a QGLWidget; on Qt 6 a QOpenGLWidget (RenderWidgetBase.h),
// with the same members and behaviour. Qt 6's widget draws into a
// framebuffer object that Qt composes into the window, and its GL context is
// destroyed and made anew when it moves to another top-level window: the
// engine's GL objects go with the old context and the picture comes back in
// the new one. The Qt 6 widget can also draw into a native window of its
// own instead (setPresentation), as the Qt 5 one does.
class LUMAPANE_API CRenderWidget : public RenderWidgetBase {
    Q_OBJECT

public:
    // The type of the event (QEvent::User + 3) that an application may post
    // to the widget, from any thread, to have the pending frame uploaded and
    // shown at once (customEvent).
    static constexpr int kShowPendingFrameEvent = 1003;

    // How the picture reaches the screen.
    enum class Presentation {
        // Drawn into a framebuffer object that Qt composes into the window
        // with its other widgets (Qt 6's QOpenGLWidget): widgets over the
        // picture blend with it, QWidget::grab() takes it, and it works on
        // every platform Qt 6 runs on. Qt composes the whole window at every
        // paint: with a software GL renderer that is most of a frame's cost.
        Composed,
        // Drawn into a native GL window that Qt does not compose (Qt 5's
        // QGLWidget, or a window of the widget's own on Qt 6): a paint costs
        // the draw and the swap alone. The window system draws it over any
        // widget placed over the picture, and QWidget::grab() does not see
        // it. Qt 6 offers it on X11 only: on Wayland a native child window is
        // not shown.
        Native,
    };

    // GUI thread. Never fails: when the engine's or the render's set-up fails
    // the failure is logged and the widget still works (it shows nothing).
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget takes no share widget: every one of them in a top-level
    // window shares names with the others there.
    explicit CRenderWidget(QWidget* parent = nullptr);
#else
    explicit CRenderWidget(QWidget* parent = nullptr, const QGLWidget* shareWidget = nullptr);
#endif
    // GUI thread. Deletes the engine's GL objects with the widget's context
    // current, detaches the engine from the widget, waiting for a hook that
    // is using the widget at this moment, then drops the widget's references. Neither stops nor closes the render: one the application
    // still holds lives on, with its engine, without the widget.
    ~CRenderWidget() override;

    // Stores the render, with a reference for the caller, into *out (null if
    // the widget holds none). Returns Shuttle::kOk, or Shuttle::kNullPointer
    // for a null out (nothing changes).
    int getRender(Shuttle::IRender** out);

    // Takes effect at the next paint; requests no repaint. GUI thread.
    void setNativeSize(const QSize& size);
    // Requests one repaint when the mode changes, none otherwise.
    // Qt::KeepAspectRatio letterboxes, Qt::KeepAspectRatioByExpanding covers
    // the widget and cuts the overflow off; any other value stretches. GUI
    // thread.
    void setAspectRatioMode(Qt::AspectRatioMode mode);

    // GUI thread, before the widget is first shown. Returns whether the
    // widget will present its picture so: Qt 6 draws Composed unless asked
    // for Native, and takes Native on X11 (the xcb platform) only, saying
    // once through the logger why not elsewhere; Qt 5 draws Native only.
    // After the first show nothing changes and the answer is false unless
    // the request is what the widget already does.
    bool setPresentation(Presentation presentation);
    // GUI thread.
    Presentation presentation() const;

    // The native size; -1 x -1 until one is known.
    QSize sizeHint() const override;

    // Qt's GL callbacks, public here; the widget's context is current.
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

Q_SIGNALS:
    // After every initializeGL(), whatever the engine's set-up did.
    void GLinit();

protected:
    // Type 1003 (QEvent::User + 3): uploads the pending frame and repaints at
    // once. Any other type is ignored.
    void customEvent(QEvent* event) override;
    // Qt 6, Native: the QOpenGLWidget's own surface is never made, nor
    // drawn, nor composed: its events go to QWidget's handlers, past
    // QOpenGLWidget's. Otherwise the base class's.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class CGlVideoEngine;

    // The rectangle the picture is shown in, in the device pixels of the
    // viewport (corners inclusive): the native size times the adopted
    // format's pixel aspect ratio, fitted by the aspect-ratio mode
    // (fitDisplayRect). GUI thread.
    QRect displayRect() const;
    // The same for `format`, the one read of the adopted format that a paint
    // makes and draws with. GUI thread.
    QRect displayRectFor(const VideoFormat& format) const;
    // The viewport's size in device pixels: on Qt 5 as resizeGL() last gave
    // it, or before the first resizeGL() the widget's size at its pixel
    // ratio; on Qt 6 always the latter, the viewport QOpenGLWidget sets. GUI
    // thread.
    QSize deviceViewportSize() const;

    // Engine hooks, from any thread, called by the engine with its widget
    // lock held (so the widget is alive throughout). They touch no QWidget
    // member.
    void requestRepaintFromEngine();
    void setNativeSizeFromEngine(int32_t width, int32_t height);

#if QT_VERSION_MAJOR >= 6
    // GUI thread, from the context's aboutToBeDestroyed (connected directly
    // by initializeGL()): deletes the engine's GL objects with that context
    // current and keeps the shown frame for the next context.
    void releaseEndingContext();
#endif

    // Written on the GUI thread and by the engine's format hook on the
    // application's thread; read by displayRect() and sizeHint() on the GUI
    // thread. Guarded by the lock in `d`, so width and height are always
    // read as one pair.
    QSize nativeSize;
    // GUI thread only.
    Qt::AspectRatioMode aspectRatioMode;
    // Dropped by the destructor, after the engine's GL objects are released
    // and before the render reference in `d`.
    Plinth::CObjectPtr<CGlVideoEngine> videoEngine;
    // Everything else the widget holds (CRenderWidgetPrivate.h), behind one
    // pointer so that a field added there changes neither this class's size
    // nor its layout: applications allocate it with the size their header
    // gave.
    std::unique_ptr<CRenderWidgetPrivate> const d;
};
