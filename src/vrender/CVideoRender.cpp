#include "vrender/CVideoRender.h"

#include <cstdint>
#include <utility>

#include "plinth/CMutexLock.h"
#include "plinth/Log.h"
#include "plinth/Platform.h"
#include "shuttle/ResultCodes.h"
#include "vrender/ClockFollow.h"
#include "vrender/FrameSpacing.h"
#include "vrender/FrameTime.h"
#include "vrender/RenderTrace.h"
#include "vrender/SaturatingMath.h"
#include "vrender/TimeConversion.h"

using Plinth::CMutexLock;
using Plinth::CObjectPtr;
using namespace Shuttle; // result codes

namespace {

// The ids setParameter knows and those getParameter knows, in the order the
// application reads them.
constexpr int kConfigurableIds[] = {Weft::kParamWidth, Weft::kParamHeight, Weft::kParamPixelFormat,
                                    Weft::kParamPixelAspect};
constexpr int kReadableIds[] = {Weft::kParamWidth, Weft::kParamHeight, Weft::kParamPixelFormat,
                                Weft::kParamPixelAspect, Weft::kParamTimestamp};

// A null ids asks for the length; a given array must have room for all.
int copyIds(const int* list, int length, int* ids, int* count)
{
    if (!count)
        return kBadState;
    if (!ids) {
        *count = length;
        return kOk;
    }
    if (*count < length)
        return kArrayTooShort;
    *count = length;
    for (int i = 0; i < length; ++i)
        ids[i] = list[i];
    return kOk;
}

} // namespace

CVideoRender::CVideoRender() : frameDuration(FrameSpacing::kInitialFrameDuration), format{} {}

CVideoRender::~CVideoRender()
{
    // The application closes before it lets go; if it did not, a frame may
    // still be shown. Withdraw it from the engine (which outlives us through
    // the widget) before the frame goes, or its next paint would read
    // released memory. No other thread can reach the render any more.
    dropCurrentFrameLocked();
}

int32_t CVideoRender::init(IVideoEngine* videoEngine)
{
    if (!videoEngine)
        return kBadState;
    engine = videoEngine;
    int32_t result = engine->getFormat(&format);
    // What the engine reports is its bound, not a size set by the application.
    widthSet = false;
    heightSet = false;
    if (result != kOk)
        return result;
    result = Plinth::createTaskLoop(taskLoop.receive(), Plinth::kTaskLoopThread);
    if (result != Plinth::kPlatformOk)
        return result;
    result = Plinth::createMutex(mutex.receive());
    if (result != Plinth::kPlatformOk)
        return result;
    result = Plinth::createTimer(timer.receive());
    if (result != Plinth::kPlatformOk)
        return result;
    result = Plinth::createCondition(wakeCondition.receive());
    if (result != Plinth::kPlatformOk)
        return result;
    result = Plinth::createCondition(frameCondition.receive());
    if (result != Plinth::kPlatformOk)
        return result;
    Plinth::atomicStore(state, Idle);
    return kOk;
}

bool CVideoRender::isInitialised() const
{
    return engine && taskLoop && mutex && timer && wakeCondition && frameCondition;
}

// ---- Weft::IConfigurator ----

int CVideoRender::setParameter(int id, const Weft::ParamValue* value, int count)
{
    if (count != 1)
        return kBadState;
    if (id != Weft::kParamWidth && id != Weft::kParamHeight && id != Weft::kParamPixelAspect)
        return kUnsupported;
    if (!value)
        return kBadState;
    switch (id) {
    case Weft::kParamWidth:
        format.width = value->i32;
        widthSet = true;
        break;
    case Weft::kParamHeight:
        format.height = value->i32;
        heightSet = true;
        break;
    default:
        // A ratio with a zero side means nothing; the old one stays.
        if (value->pair.first != 0 && value->pair.second != 0) {
            format.pixelAspectNum = value->pair.first;
            format.pixelAspectDen = value->pair.second;
        }
        break;
    }
    return kOk;
}

int CVideoRender::getParameterValues(int id, Weft::ParamValue* values, int* count)
{
    if (!count)
        return kBadState;
    if (values) {
        for (int i = 0; i < *count; ++i)
            values[i].i64 = 0;
    }
    if (id != Weft::kParamPixelFormat) {
        *count = 0;
        return kUnsupported;
    }
    if (values) {
        // No room for the one value: nothing is written past the caller's array.
        if (*count < 1)
            return kArrayTooShort;
        values[0].i32 = Weft::kPixelFormatRgb24;
    }
    *count = 1;
    return kOk;
}

int CVideoRender::getConfigurableIds(int* ids, int* count)
{
    return copyIds(kConfigurableIds, static_cast<int>(sizeof kConfigurableIds / sizeof kConfigurableIds[0]), ids,
                   count);
}

// ---- Weft::IConfig ----

int CVideoRender::getParameter(int id, Weft::ParamValue* value)
{
    if (!value)
        return kNullPointer;
    Weft::ParamValue result{};
    switch (id) {
    case Weft::kParamPixelFormat:
        result.i32 = format.pixelFormat;
        break;
    case Weft::kParamTimestamp:
        result.i64 = lastFrameTime.load(std::memory_order_relaxed);
        break;
    case Weft::kParamWidth:
        result.i32 = format.width;
        break;
    case Weft::kParamHeight:
        result.i32 = format.height;
        break;
    case Weft::kParamPixelAspect:
        result.pair.first = format.pixelAspectNum;
        result.pair.second = format.pixelAspectDen;
        break;
    default:
        return kUnsupported;
    }
    *value = result;
    return kOk;
}

int CVideoRender::getParameterIds(int* ids, int* count)
{
    return copyIds(kReadableIds, static_cast<int>(sizeof kReadableIds / sizeof kReadableIds[0]), ids, count);
}

// ---- Shuttle::ISyncClock ----

int64_t CVideoRender::getTime()
{
    if (!timer)
        return TimeMath::saturatingAdd(0, timeOffset.load());
    // The timer and the offset change together at the end of a run and at a
    // setTime: read both between two equal even values of clockChanging, or
    // one read could take the stopped timer with the old offset (a whole run
    // back) or the new offset with the running timer.
    for (int tries = 0; tries < 2; ++tries) {
        RENDER_SWITCH_POINT();
        const int32_t before = clockChanging.load();
        if (before & 1)
            break;
        const int64_t reading = static_cast<int64_t>(timer->elapsed());
        RENDER_SWITCH_POINT();
        const int64_t offset = timeOffset.load();
        RENDER_SWITCH_POINT();
        if (clockChanging.load() == before)
            return TimeMath::saturatingAdd(reading, offset);
    }
    // A change is under way: it is made under the render mutex and over once
    // the mutex is ours (rare: the change is a few instructions long).
    CMutexLock lock(mutex.get());
    return TimeMath::saturatingAdd(static_cast<int64_t>(timer->elapsed()), timeOffset.load());
}

int64_t CVideoRender::clockLocked() const
{
    // No change of the clock can be under way: they are all made locked.
    const int64_t reading = timer ? static_cast<int64_t>(timer->elapsed()) : 0;
    return TimeMath::saturatingAdd(reading, timeOffset.load());
}

Weft::TimeBase* CVideoRender::getTimeBase(Weft::TimeBase* out)
{
    if (out)
        *out = Weft::TimeBase{1, 1000};
    return out;
}

bool CVideoRender::isRunning() { return loadState() == Rendering; }

// ---- Shuttle::IRender ----

int CVideoRender::open()
{
    if (format.width == 0 || format.height == 0)
        return kOk;
    // A render whose init failed has nothing to render with.
    if (!isInitialised())
        return kBadState;
    // Without a size of the application's, format still holds the engine's
    // texture-size bound: a picture that large is not one to show, and
    // frames of the real size would be read as that many rows.
    if (!widthSet || !heightSet)
        return kEngineState;
    // Refused before the mutex: a task that renders may hold it for long.
    if (loadState() != Idle)
        return kBadState;
    // The change to Opened, the engine's format and onOpened under the
    // render mutex, as close() makes its changes: whichever of the two comes
    // first ends before the other begins, so the render, the engine and the
    // listener see the same order.
    CMutexLock lock(mutex.get());
    if (!changeState(Idle, Opened))
        return kBadState;
    // A push that saw Rendering before the last close may have landed
    // after the close drained the queue: nothing of the previous file
    // may be shown in this one.
    queue.drain();
    stopClockLocked();
    const int result = engine->setFormat(&format);
    if (result != kOk) {
        Plinth::atomicExchange(state, Idle);
        return result;
    }
    noteCommandLocked();
    callListenerLocked(&IRenderListener::onOpened);
    return result;
}

int CVideoRender::pushFrame(Weft::IFrame* frame)
{
    switch (loadState()) {
    case Rendering:
        // A null frame cannot be queued: the task would take it for a frame.
        if (!frame)
            return kBadState;
        queue.push(frame);
        // Recorded before the notify: a task about to wait finds the record
        // moved and does not sleep through this push.
        changes.notePush();
        frameCondition->notify();
        return kOk;
    case Opened:
        // A still picture (after a seek, say); null withdraws the shown one.
        RenderTrace::line("Render ");
        deliverFrame(frame);
        return kOk;
    default:
        return kNullPointer;
    }
}

int CVideoRender::setTime(int64_t ms)
{
    CMutexLock lock(mutex.get());
    const int64_t before = clockLocked();
    setClockLocked(ms);
    if (ClockFollow::isCorrection(before, ms)) {
        // Pulling the clock to another (the sound's) by a few ms: the picture
        // on screen keeps its age, and a late stream stays a stream.
        keepPictureAgeLocked(before, ms);
    } else {
        // A seek: the picture on screen has stood for no time at the new
        // position, and the frames before it that the decoder brings on its
        // way from the key frame are not shown while they are late.
        pictureSince = ms;
        seekTarget = ms;
    }
    noteCommandLocked();
    return kOk;
}

void CVideoRender::setClockLocked(int64_t ms)
{
    RENDER_SWITCH_POINT();
    clockChanging.fetch_add(1);
    const int64_t reading = timer ? static_cast<int64_t>(timer->elapsed()) : 0;
    RENDER_SWITCH_POINT();
    timeOffset.store(TimeMath::saturatingSub(ms, reading));
    RENDER_SWITCH_POINT();
    clockChanging.fetch_add(1);
    RenderTrace::line("SetTime ", ms);
}

void CVideoRender::stopClockLocked()
{
    if (!timer->isStarted())
        return;
    RENDER_SWITCH_POINT();
    clockChanging.fetch_add(1);
    const int64_t counted = static_cast<int64_t>(timer->stop());
    RENDER_SWITCH_POINT();
    timeOffset.store(TimeMath::saturatingAdd(timeOffset.load(), counted));
    RENDER_SWITCH_POINT();
    clockChanging.fetch_add(1);
}

void CVideoRender::keepPictureAgeLocked(int64_t before, int64_t after)
{
    if (pictureSince != std::numeric_limits<int64_t>::min())
        pictureSince = TimeMath::saturatingAdd(pictureSince, TimeMath::saturatingSub(after, before));
}

int CVideoRender::setRendering(bool on)
{
    // The state word is the one record of whether the render renders. It
    // changes at once, without the render mutex: a task that never waits
    // (frames always due) holds the mutex for good, and sees a stop at its
    // next test of the state.
    if (on) {
        if (!changeState(Opened, Rendering))
            return kOk;
        CMutexLock lock(mutex.get());
        // A stop that came after our change ended this start before it took
        // effect: the generation moves (and a run is posted) only while the
        // state is still what this start made it. A stop needs no generation
        // of its own: one that a later start overtakes changes nothing.
        if (loadState() != Rendering)
            return kOk;
        // A run still inside this render (stopped, but not yet back from its
        // wait) wakes, sees the new generation and ends; the posted run
        // serves this start.
        ++runGeneration;
        noteCommandLocked();
        // The loop holds a reference to the task until run() has returned.
        return taskLoop->post(static_cast<Plinth::ITask*>(this));
    }
    if (!changeState(Rendering, Opened))
        return kOk;
    CMutexLock lock(mutex.get());
    // A start on another thread overtook this stop before it took effect:
    // the rendering goes on, and so do the frames queued for it, those the
    // host pushed after that start among them. Nothing is left to stop.
    if (loadState() == Rendering)
        return kOk;
    dropPendingLocked();
    return kOk;
}

int CVideoRender::flush()
{
    CMutexLock lock(mutex.get());
    dropPendingLocked();
    dropCurrentFrameLocked();
    // Nothing is on screen from here on; frames from before the seek that
    // come in a burst are not worth showing in its place.
    pictureSince = clockLocked();
    return kOk;
}

void CVideoRender::dropPendingLocked()
{
    queue.drain();
    heldFrame.reset();
    noteCommandLocked();
}

void CVideoRender::noteCommandLocked()
{
    changes.noteCommand();
    // Whichever wait the task is in ends now; it then reads what changed.
    // (Before a successful init there is no task and nothing to notify.)
    if (wakeCondition)
        wakeCondition->notify();
    if (frameCondition)
        frameCondition->notify();
}

bool CVideoRender::isRendering() { return loadState() == Rendering; }

int CVideoRender::close()
{
    // A start from another thread between our stop and our change to Idle
    // is stopped again: the close wins, and a start after it finds Idle.
    for (;;) {
        const int32_t now = loadState();
        if (now == Rendering) {
            setRendering(false);
            continue;
        }
        if (now != Opened)
            return kBadState;
        // The change to Idle, the flush, the engine's withdrawal and
        // onClosed under the render mutex: an open() on another thread comes
        // wholly before or wholly after (see open()).
        CMutexLock lock(mutex.get());
        if (!changeState(Opened, Idle))
            continue;
        // The flush records the change and wakes the task.
        flush();
        const int result = engine->unsetFormat();
        if (result == kOk)
            callListenerLocked(&IRenderListener::onClosed);
        return result;
    }
}

int CVideoRender::getConfig(Weft::IConfig** out)
{
    if (!out)
        return kNullPointer;
    Weft::IConfig* view = this;
    view->addRef();
    *out = view;
    return kOk;
}

int CVideoRender::setSyncClock(Shuttle::ISyncClock* clock)
{
    // Following its own clock is following no external one; holding a
    // reference to itself would keep the render alive for ever.
    if (clock == static_cast<Shuttle::ISyncClock*>(this))
        clock = nullptr;
    // The clock let go (its last release may run host code) after the mutex.
    CObjectPtr<Shuttle::ISyncClock> previous;
    previous = clock;
    CMutexLock lock(mutex.get());
    std::swap(syncClock, previous);
    noteCommandLocked();
    return kOk;
}

int CVideoRender::setListener(IRenderListener* newListener)
{
    if (!newListener)
        return kBadState;
    // Declared before the lock, so that the old listener's reference goes
    // after the mutex (its release may run host code) and before we return.
    CObjectPtr<IRenderListener> previous;
    previous = newListener;
    CMutexLock lock(mutex.get());
    // Every listener call is made with the mutex held: once we hold it, no
    // other thread is in a call of the old listener, and none will call it
    // again. A call on this thread (the old listener replacing itself, or
    // the task) goes on to its end.
    std::swap(listener, previous);
    // A task waiting for a push asks the new listener at once.
    noteCommandLocked();
    return kOk;
}

void CVideoRender::callListenerLocked(ListenerOperation operation)
{
    // A copy: the listener may replace itself (setListener) from the call.
    const CObjectPtr<IRenderListener> called = listener;
    if (called)
        (called.get()->*operation)(this); // result ignored
}

int CVideoRender::getSyncClock(Shuttle::ISyncClock** out)
{
    if (!out)
        return kNullPointer;
    CMutexLock lock(mutex.get());
    *out = syncClock.share();
    return kOk;
}

// ---- Frame delivery ----

void CVideoRender::dropCurrentFrameLocked()
{
    if (!currentFrame)
        return;
    // The engine forgets the planes first: once clearFrame returns it never
    // reads them again, so they may be unlocked and the frame released.
    if (engine)
        engine->clearFrame();
    if (currentLocked)
        currentFrame->unlockPlanes();
    currentLocked = false;
    currentFrame.reset();
}

bool CVideoRender::deliverFrame(Weft::IFrame* frame)
{
    CMutexLock lock(mutex.get());
    // A still pushed while Opened may reach here after a close on another
    // thread: close sets Idle, flushes and withdraws the format under this
    // mutex, so a frame that comes after it finds Idle and is not taken.
    // Were it taken, nothing would ever withdraw it from the engine again.
    if (loadState() == Idle)
        return true;
    dropCurrentFrameLocked();
    if (!frame)
        return true;
    currentFrame = frame;
    pictureSince = clockLocked();
    const int64_t time = frameTimeMs(frame);
    lastFrameTime.store(time, std::memory_order_relaxed);
    RenderTrace::line("Setup PrevFrame ", time);

    void* planes[Weft::kMaxPlanes] = {};
    int strides[Weft::kMaxPlanes] = {};
    // A frame whose planes cannot be locked stays the shown frame with
    // nothing posted; that is not the engine refusing it.
    if (frame->lockPlanes(Weft::kLockRead, planes, strides) != 0)
        return true;
    currentLocked = true;
    uint8_t* bytePlanes[Weft::kMaxPlanes];
    for (int i = 0; i < Weft::kMaxPlanes; ++i)
        bytePlanes[i] = static_cast<uint8_t*>(planes[i]);
    return engine && engine->postFrame(bytePlanes, strides) == 0;
}
