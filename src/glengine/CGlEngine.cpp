// Format negotiation, the state word and the frame hand-off: everything of
// the engine that other threads call. The GL side is in CGlEngineGl.cpp.
#include "glengine/CGlEngine.h"

#include <QOpenGLShaderProgram>

#include "plinth/CMutexLock.h"
#include "plinth/Platform.h"
#include "shuttle/ResultCodes.h"

CGlEngine::CGlEngine() = default;

// Runs on whichever thread drops the last reference. No GL call: the texture
// and the program's GL object belong to the context, which frees them.
// Destruction order: the program first, then the condition, then the mutex
// (nobody can be waiting any more: a waiter would hold a reference).
CGlEngine::~CGlEngine()
{
    program.reset();
    condition.reset();
    mutex.reset();
}

int32_t CGlEngine::init()
{
    const int32_t mutexResult = Plinth::createMutex(mutex.receive());
    if (mutexResult != Plinth::kPlatformOk)
        return mutexResult;
    return Plinth::createCondition(condition.receive());
}

int32_t CGlEngine::getFormat(VideoFormat* out)
{
    if (!out)
        return Shuttle::kNullPointer;
    const int32_t bound = Plinth::atomicLoad(maxTextureSize);
    *out = VideoFormat{};
    out->pixelFormat = Weft::kPixelFormatRgb24;
    out->width = bound;
    out->height = bound;
    out->pixelAspectNum = 1;
    out->pixelAspectDen = 1;
    return bound == 0 ? Shuttle::kNoTextureSize : Shuttle::kOk;
}

int32_t CGlEngine::checkFormat(const VideoFormat* candidate)
{
    if (!candidate)
        return Shuttle::kUnsupported;
    const int32_t bound = Plinth::atomicLoad(maxTextureSize);
    if (candidate->pixelFormat != Weft::kPixelFormatRgb24 || candidate->width >= bound || candidate->height >= bound)
        return Shuttle::kUnsupported;
    return Shuttle::kOk;
}

int32_t CGlEngine::setFormat(const VideoFormat* candidate)
{
    if (checkFormat(candidate) != Shuttle::kOk)
        return Shuttle::kEngineState;
    Plinth::atomicStore(format.pixelFormat, candidate->pixelFormat);
    Plinth::atomicStore(format.width, candidate->width);
    Plinth::atomicStore(format.height, candidate->height);
    Plinth::atomicStore(format.pixelAspectNum, candidate->pixelAspectNum);
    Plinth::atomicStore(format.pixelAspectDen, candidate->pixelAspectDen);
    onFormatChanged(candidate->width, candidate->height);
    // After the five words, so that a thread that sees FormatSet sees them.
    Plinth::atomicExchange(state, FormatSet);
    return Shuttle::kOk;
}

void CGlEngine::storeFrameLocked(uint8_t* const newPlanes[Weft::kMaxPlanes],
                                 const int32_t newStrides[Weft::kMaxPlanes])
{
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = newPlanes[i];
        strides[i] = newStrides[i];
    }
    pendingHeight = Plinth::atomicLoad(format.height);
    pendingWidth = Plinth::atomicLoad(format.width);
    onFrameReady();
}

int32_t CGlEngine::drawFrame(uint8_t* const newPlanes[Weft::kMaxPlanes], const int32_t newStrides[Weft::kMaxPlanes])
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    if (!newPlanes || !newStrides)
        return Shuttle::kNullPointer;
    Plinth::CMutexLock lock(mutex.get());
    storeFrameLocked(newPlanes, newStrides);
    // Gives `mutex` up while waiting; the next onBeginPaint() on the GUI thread
    // needs it, so it cannot run between the store and the wait.
    const bool uploaded = condition->wait(mutex.get(), Plinth::ICondition::kInfinite);
    return uploaded ? Shuttle::kOk : Shuttle::kWaitFailed;
}

int32_t CGlEngine::postFrame(uint8_t* const newPlanes[Weft::kMaxPlanes], const int32_t newStrides[Weft::kMaxPlanes])
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    if (!newPlanes || !newStrides)
        return Shuttle::kNullPointer;
    Plinth::CMutexLock lock(mutex.get());
    storeFrameLocked(newPlanes, newStrides);
    return Shuttle::kOk;
}

int32_t CGlEngine::clearFrame()
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    // onBeginPaint() holds `mutex` through the whole upload: once this lock is
    // ours, nothing reads the frame's memory any more.
    Plinth::CMutexLock lock(mutex.get());
    planes[0] = nullptr;
    strides[0] = 0;
    return Shuttle::kOk;
}

int32_t CGlEngine::unsetFormat()
{
    const int32_t previous = Plinth::atomicCompareExchange(state, FormatUnset, FormatSet);
    return previous == FormatSet ? Shuttle::kOk : Shuttle::kEngineState;
}

int32_t CGlEngine::getState() const
{
    return Plinth::atomicLoad(state);
}

void CGlEngine::onFrameReady() {}

void CGlEngine::onFormatChanged(int32_t, int32_t) {}
