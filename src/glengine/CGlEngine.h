#pragma once

#include <QMatrix4x4>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>

#include "glengine/CRawRgbPicture.h"
#include "glengine/CRgbPicture.h"
#include "glengine/EngineOptions.h"
#include "glengine/IVideoEngine.h"
#include "glengine/UploadPath.h"
#include "plinth/CObject.h"
#include "plinth/Atomic.h"
#include "plinth/CObjectPtr.h"
#include "plinth/ICondition.h"
#include "plinth/IMutex.h"

class QOpenGLContext;
class QOpenGLContextGroup;
class QOpenGLFunctions;

// The GL video engine: negotiates the one format it shows (RGB24), keeps the
// planes handed over by the render under its mutex until the GUI thread
// uploads them into a texture, and draws that texture as a quad. Two paths
// (IPicturePath) do the uploading and drawing: a frame goes up as its raw
// bytes (CRawRgbPicture) wherever its shape and the context allow it, else as
// a GL_RGB texture (CRgbPicture), or always as GL_RGB when its options say so
// (EngineOptions). The engine owns both, chooses for every frame, keeps only
// the chosen path's texture, and logs the choice once for each new frame
// shape (CGlEngineUpload.cpp).
//
// Threads: the format and frame operations come from the render's thread and
// the application's threads; init(), onInitGL(), onResize(), onBeginPaint()
// and onPaint() run on the GUI thread with the widget's GL context current.
// Lock order: the caller's locks (the render mutex), then `mutex`; the engine
// calls nothing of the render.
//
// GL objects (the paths' textures and programs) belong to the GUI thread and
// to the context they were made in. The owner deletes them with releaseGL(),
// on the GUI thread with that context current, before it drops its
// reference: the last reference may go on any thread (the render's task),
// and the destructor makes no GL call and deletes no Qt GL object there.
class CGlEngine : public IVideoEngine, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    // State word values.
    enum State : int32_t { NoFormat = 0, FormatUnset = 1, FormatSet = 2 };

    explicit CGlEngine(const EngineOptions& options = EngineOptions());
    ~CGlEngine() override;

    // Creates the mutex and the condition. Returns the platform's code when one
    // cannot be created; the engine then refuses frame operations with 13 and
    // uploads nothing. A later call creates only what is missing and never
    // replaces an object somebody may be using; once both exist it returns 0
    // and does nothing.
    int32_t init();

    int32_t getFormat(VideoFormat* format) override;
    int32_t checkFormat(const VideoFormat* format) override;
    int32_t setFormat(const VideoFormat* format) override;
    int32_t drawFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) override;
    int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t strides[Weft::kMaxPlanes]) override;
    int32_t clearFrame() override;
    int32_t unsetFormat() override;

    // GUI thread, GL context current.
    void onInitGL();
    void onResize(int32_t width, int32_t height);
    // Uploads the pending frame, if any, and wakes a drawFrame() waiter.
    void onBeginPaint();
    // Uploads as onBeginPaint() does, then draws the picture into `rect`,
    // sized and stretched by `format`: the caller's one read of
    // adoptedFormat() for this paint, from which it also fitted `rect`, so
    // that a setFormat() on another thread meanwhile cannot give the
    // rectangle one format and the draw another.
    // rect: x1 = left, y1 = bottom, x2 = right, y2 = top of the display
    // rectangle in widget pixels (top and bottom exchanged by the widget).
    void onPaint(const QRect& rect, const VideoFormat& format);
    // The same with a read of adoptedFormat() of its own, for a caller whose
    // rectangle does not depend on the format.
    void onPaint(const QRect& rect);
    // GUI thread, with the context the GL objects were made in current (or
    // with that context already gone, when they went with it): deletes both
    // paths' textures and programs. The picture is lost; a later onInitGL()
    // and upload make new ones. The widget calls it from its destructor.
    void releaseGL();
    // GUI thread, with the context the GL objects were made in current, as
    // that context is about to be destroyed (a QOpenGLWidget moved to another
    // top-level window): releaseGL(), and the frame shown last, when its
    // memory is still the engine's to read (handed over by postFrame(), not
    // withdrawn, and no frame pending after it), becomes pending again, so
    // that the first paint in the next context uploads it: a paused picture
    // comes back by itself. A frame pending goes up there in its place.
    void onContextLost();

    int32_t getState() const;
    // The adopted format, word by word; any thread, no lock.
    VideoFormat adoptedFormat() const;

protected:
    // Called by drawFrame() and postFrame() on the caller's thread with `mutex`
    // held, after the planes are stored. Must not wait for the GUI thread,
    // which may itself wait for `mutex` in onBeginPaint().
    virtual void onFrameReady();
    // Called by setFormat() on the caller's thread, no lock held, before the
    // state becomes FormatSet.
    virtual void onFormatChanged(int32_t width, int32_t height);

private:
    // Whole-word atomic copy of a VideoFormat: written by setFormat() on the
    // host's thread, read without `mutex` by adoptedFormat() (once for each
    // paint, on the GUI thread) and by the hand-off on the render's thread. A
    // reader may see a format halfway replaced for one paint; every word on
    // its own is always valid.
    struct AtomicFormat {
        Plinth::AtomicWord pixelFormat{0};
        Plinth::AtomicWord width{0};
        Plinth::AtomicWord height{0};
        Plinth::AtomicWord pixelAspectNum{0};
        Plinth::AtomicWord pixelAspectDen{0};
    };

    // Frame operations need both the mutex and the condition; after a failed
    // init() they are refused.
    bool hasSyncObjects() const { return mutex && condition; }
    // Frame operations need a format and the objects init() creates.
    bool acceptsFrames() const;
    // Stores the hand-off and calls onFrameReady(). Called with `mutex` held.
    // Returns the hand-off's serial number.
    uint64_t storeFrameLocked(uint8_t* const newPlanes[Weft::kMaxPlanes], const int32_t newStrides[Weft::kMaxPlanes]);
    // Forgets the pending frame without an upload, and the shown one with
    // it: neither is read again. Called with `mutex` held.
    void withdrawFramesLocked();
    // Uploads the pending plane by the path its shape allows. Called with
    // `mutex` held, on the GUI thread, GL context current
    // (CGlEngineUpload.cpp).
    void uploadPendingLocked(QOpenGLFunctions& gl);
    // After an upload by the path `choice` names: keeps only that path's
    // texture and logs the choice when the frame's shape or the path
    // changed. Same thread, lock and context as above.
    void handOverLocked(QOpenGLFunctions& gl, const UploadChoice& choice);
    // A plane no path takes: a negative stride is logged, once for each
    // shape. Same thread and lock as above.
    void noteUnreadLocked(const UploadChoice& unread);
    IPicturePath& pictureOf(UploadPath path);
    // Makes `context` (current) the one the GL objects live in. When they
    // live in another context, they are deleted first: here when that context
    // shares names with this one, in their own context when it still lives,
    // and not at all when it is gone (they went with it). GUI thread.
    void adoptContext(QOpenGLContext* context);
    // Deletes both paths' textures and programs; `gl` is a context they are
    // valid in, or null when their context is gone. GUI thread.
    void deleteGlObjects(QOpenGLFunctions* gl);

    // Set by the constructor, never changed; read by the upload on the GUI
    // thread.
    const EngineOptions options;

    // ---- GUI thread only ----
    QMatrix4x4 matrix;
    // The context the paths' GL objects were made in, and its share group;
    // a new context (the widget re-created its GL context) gets objects of its
    // own. Set by the first onInitGL() or upload; cleared by Qt when deleted.
    QPointer<QOpenGLContext> glContext;
    QPointer<QOpenGLContextGroup> glGroup;
    // The two paths. Only `shownPath`'s keeps a texture: the picture the
    // paint draws.
    CRgbPicture rgbPicture;
    CRawRgbPicture rawPicture;
    UploadPath shownPath = UploadPath::Rgb;
    // The paths' programs were built in `glContext` (by onInitGL()).
    bool pathsSetUp = false;
    // Some GL object (a program or a texture) was made in `glContext`.
    bool madeGlObjects = false;
    // The last choice logged.
    UploadChoice loggedChoice;

    AtomicFormat format;
    // Exclusive bound of width and height. Written by onInitGL() on the GUI
    // thread, read by checkFormat() and getFormat() on any thread.
    Plinth::AtomicWord maxTextureSize{2048};
    // NoFormat / FormatUnset / FormatSet: compare-exchange and exchange
    // (sequentially consistent, so they release the format words written
    // before), read with acquire loads where the format words are read after.
    Plinth::AtomicWord state{NoFormat};

    // Created by init() on the GUI thread before any other thread can see the
    // engine, and not replaced while frames flow; read without a lock.
    Plinth::CObjectPtr<Plinth::IMutex> mutex;
    Plinth::CObjectPtr<Plinth::ICondition> condition;

    // ---- Guarded by `mutex` ----
    // The frames' bytes are never the engine's. The record that owns their
    // lifetime is the caller's (the render's current frame, whose planes it
    // keeps locked until clearFrame() has returned); the pending and the
    // shown planes here are a view the engine borrows, never copies and never
    // frees, and may read only
    // - for a frame handed over by postFrame(): until clearFrame(),
    //   unsetFormat() or the next postFrame() or drawFrame() returns;
    // - for a frame handed over by drawFrame(): until drawFrame() returns.
    // Once one of those has returned the engine reads none of that memory
    // again. The upload (onBeginPaint()) and onContextLost() run under
    // `mutex`, so they find a view whole or withdrawn, never half of it.
    //
    // The frame handed over last and not yet uploaded (entry 0 null: none).
    // Only entry 0 is read.
    uint8_t* planes[Weft::kMaxPlanes] = {};
    int32_t strides[Weft::kMaxPlanes] = {};
    // The format's height when the pending frame was handed over: the number
    // of rows its memory holds, even if setFormat() changes the format before
    // the upload.
    int32_t pendingHeight = 0;
    // The format's width at the hand-off: how many pixels of the last row the
    // frame's memory is known to hold.
    int32_t pendingWidth = 0;
    // Serial numbers of hand-offs, for drawFrame(): the last one stored, the
    // last one uploaded, and the last one stored before a clearFrame().
    uint64_t handOffSerial = 0;
    uint64_t uploadedSerial = 0;
    uint64_t clearedSerial = 0;
    // Whether the pending frame's memory stays readable after its upload,
    // until it is withdrawn or replaced: true for postFrame(), false for
    // drawFrame(), whose caller may free it once drawFrame() returns.
    bool pendingKeptUntilCleared = false;
    // The frame uploaded last, when it came from postFrame(): its plane,
    // stride and the format's width and height at its hand-off, which
    // onContextLost() hands over again. Read only while nothing is pending:
    // a later frame that is pending has superseded it and replaces it at its
    // upload, and whatever empties `planes` without an upload (clearFrame(),
    // unsetFormat(), a drawFrame() that gives up) forgets it too.
    uint8_t* shownPlane = nullptr;
    int32_t shownStride = 0;
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
};
