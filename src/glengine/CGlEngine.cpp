// Format negotiation, the state word and the frame hand-off: everything of
// the engine that other threads call. The GL side is in CGlEngineGl.cpp, the
// choice of upload path in CGlEngineUpload.cpp.
#include "glengine/CGlEngine.h"

#include "plinth/CMutexLock.h"
#include "plinth/Platform.h"
#include "shuttle/ResultCodes.h"

CGlEngine::CGlEngine(const EngineOptions& engineOptions) : options(engineOptions) {}

// Runs on whichever thread drops the last reference. No GL call, and no Qt
// GL object left to delete: an owner that shares the engine with other
// threads (the widget, whose render may drop the last reference on its
// task's thread) has deleted them with releaseGL() on the GUI thread. Only an
// engine that never left the GUI thread still has its programs here (their
// textures are left to the GL context).
// Destruction order: the programs first, then the condition, then the mutex
// (nobody can be waiting any more: a waiter would hold a reference).
CGlEngine::~CGlEngine()
{
    rgbPicture.releaseGl(nullptr);
    rawPicture.releaseGl(nullptr);
    condition.reset();
    mutex.reset();
}

int32_t CGlEngine::init()
{
    if (!mutex) {
        const int32_t mutexResult = Plinth::createMutex(mutex.receive());
        if (mutexResult != Plinth::kPlatformOk)
            return mutexResult;
    }
    if (!condition)
        return Plinth::createCondition(condition.receive());
    return Plinth::kPlatformOk;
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
    // After the five words, and sequentially consistent (a release): a thread
    // that sees FormatSet with an acquire load sees them.
    Plinth::atomicExchange(state, FormatSet);
    return Shuttle::kOk;
}

bool CGlEngine::acceptsFrames() const
{
    return state.load(std::memory_order_acquire) == FormatSet && hasSyncObjects();
}

uint64_t CGlEngine::storeFrameLocked(uint8_t* const newPlanes[Weft::kMaxPlanes],
                                     const int32_t newStrides[Weft::kMaxPlanes])
{
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = newPlanes[i];
        strides[i] = newStrides[i];
    }
    pendingWidth = Plinth::atomicLoad(format.width);
    pendingHeight = Plinth::atomicLoad(format.height);
    onFrameReady();
    return ++handOffSerial;
}

void CGlEngine::withdrawFramesLocked()
{
    planes[0] = nullptr;
    strides[0] = 0;
    shownPlane = nullptr;
}

int32_t CGlEngine::drawFrame(uint8_t* const newPlanes[Weft::kMaxPlanes], const int32_t newStrides[Weft::kMaxPlanes])
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    if (!newPlanes || !newStrides)
        return Shuttle::kNullPointer;
    Plinth::CMutexLock lock(mutex.get());
    const uint64_t mine = storeFrameLocked(newPlanes, newStrides);
    pendingKeptUntilCleared = false;
    // Each wait gives `mutex` up; the next onBeginPaint() on the GUI thread
    // needs it, so it cannot run between the store and the first wait. A
    // paint that uploaded nothing (no context current) wakes us too: we wait
    // again for the one that uploads.
    for (;;) {
        // Ours, or a later frame that replaced it, went into the texture.
        if (uploadedSerial >= mine)
            return Shuttle::kOk;
        // Withdrawn by clearFrame(): no paint will ever upload it.
        if (clearedSerial >= mine)
            return Shuttle::kWaitFailed;
        // The format was withdrawn, or the wait failed: the caller may free
        // the frame once we return, so it must not stay pending.
        int32_t givenUp = Shuttle::kOk;
        if (Plinth::atomicLoad(state) != FormatSet)
            givenUp = Shuttle::kEngineState;
        else if (!condition->wait(mutex.get(), Plinth::ICondition::kInfinite))
            givenUp = Shuttle::kWaitFailed;
        if (givenUp != Shuttle::kOk) {
            if (planes[0] && handOffSerial == mine)
                withdrawFramesLocked();
            return givenUp;
        }
    }
}

int32_t CGlEngine::postFrame(uint8_t* const newPlanes[Weft::kMaxPlanes], const int32_t newStrides[Weft::kMaxPlanes])
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    if (!newPlanes || !newStrides)
        return Shuttle::kNullPointer;
    Plinth::CMutexLock lock(mutex.get());
    // Again under the lock: an unsetFormat() that began after the first look
    // has withdrawn the pending frame, and this one must not arrive after it.
    if (Plinth::atomicLoad(state) != FormatSet)
        return Shuttle::kEngineState;
    storeFrameLocked(newPlanes, newStrides);
    pendingKeptUntilCleared = true;
    return Shuttle::kOk;
}

int32_t CGlEngine::clearFrame()
{
    if (!acceptsFrames())
        return Shuttle::kEngineState;
    // onBeginPaint() holds `mutex` through the whole upload: once this lock is
    // ours, nothing reads the frame's memory any more.
    Plinth::CMutexLock lock(mutex.get());
    withdrawFramesLocked();
    clearedSerial = handOffSerial;
    // A drawFrame() waiting for the withdrawn frame gives up.
    condition->notify();
    return Shuttle::kOk;
}

int32_t CGlEngine::unsetFormat()
{
    const int32_t previous = Plinth::atomicCompareExchange(state, FormatUnset, FormatSet);
    if (previous != FormatSet)
        return Shuttle::kEngineState;
    if (hasSyncObjects()) {
        Plinth::CMutexLock lock(mutex.get());
        // clearFrame() is refused from now on, so the caller may free a
        // posted frame once we return: neither the shown one nor one still
        // pending is read again. The frame of a drawFrame() still waiting
        // stays its caller's until that returns, and it withdraws the frame
        // itself when it wakes (13).
        if (planes[0] && pendingKeptUntilCleared) {
            planes[0] = nullptr;
            strides[0] = 0;
        }
        shownPlane = nullptr;
        condition->notify();
    }
    return Shuttle::kOk;
}

int32_t CGlEngine::getState() const
{
    return Plinth::atomicLoad(state);
}

VideoFormat CGlEngine::adoptedFormat() const
{
    return VideoFormat{Plinth::atomicLoad(format.pixelFormat), Plinth::atomicLoad(format.width),
                       Plinth::atomicLoad(format.height), Plinth::atomicLoad(format.pixelAspectNum),
                       Plinth::atomicLoad(format.pixelAspectDen)};
}

void CGlEngine::onFrameReady() {}

void CGlEngine::onFormatChanged(int32_t, int32_t) {}
