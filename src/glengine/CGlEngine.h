#pragma once

#include <QMatrix4x4>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>

#include "glengine/IVideoEngine.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/ICondition.h"
#include "plinth/IMutex.h"

class QOpenGLShaderProgram;

// The GL video engine: negotiates the one format it shows (RGB24), keeps the
// planes handed over by the render under its mutex until the GUI thread
// uploads them into one texture, and draws that texture as a quad.
//
// Threads: the format and frame operations come from the render's thread and
// the application's threads; init(), onInitGL(), onResize(), onBeginPaint()
// and onPaint() run on the GUI thread with the widget's GL context current.
// Lock order: the caller's locks (the render mutex), then `mutex`; the engine
// calls nothing of the render.
class CGlEngine : public IVideoEngine, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    // State word values.
    enum State : int32_t { NoFormat = 0, FormatUnset = 1, FormatSet = 2 };

    CGlEngine();
    ~CGlEngine() override;

    // Creates the mutex and the condition (again, if called twice). Returns the
    // platform's code when one cannot be created; the engine then refuses
    // frame operations with 13 and uploads nothing.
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
    // rect: x1 = left, y1 = bottom, x2 = right, y2 = top of the display
    // rectangle in widget pixels (top and bottom exchanged by the widget).
    void onPaint(const QRect& rect);

    int32_t getState() const;

protected:
    // Called by drawFrame() and postFrame() on the caller's thread with `mutex`
    // held, after the planes are stored. Must not wait for the GUI thread,
    // which may itself wait for `mutex` in onBeginPaint().
    virtual void onFrameReady();
    // Called by setFormat() on the caller's thread, no lock held, before the
    // state becomes FormatSet.
    virtual void onFormatChanged(int32_t width, int32_t height);

private:
    // GUI thread only.
    uint32_t texture = 0;
    std::unique_ptr<QOpenGLShaderProgram> program;
    QMatrix4x4 matrix;
    int32_t matrixLocation = -1;
    int32_t vertexLocation = -1;
    int32_t textureCoordLocation = -1;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;

    // Written by setFormat() on the host's thread, read by onPaint() on the GUI
    // thread without `mutex`: whole-word atomic stores and loads.
    Plinth::AtomicWord formatWords[5];
    // Written by onInitGL() on the GUI thread, read by checkFormat() anywhere.
    Plinth::AtomicWord maxTextureSize{2048};
    // NoFormat / FormatUnset / FormatSet; compare-exchange and whole-word stores.
    Plinth::AtomicWord state{NoFormat};

    // Created by init() on the GUI thread before any other thread can see the
    // engine; never replaced while frames flow.
    Plinth::CObjectPtr<Plinth::IMutex> mutex;
    Plinth::CObjectPtr<Plinth::ICondition> condition;

    // Guarded by `mutex`: the frame handed over last and not yet uploaded.
    uint8_t* planes[Weft::kMaxPlanes] = {};
    int32_t strides[Weft::kMaxPlanes] = {};
};
