#include "vrender/CVideoRender.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "plinth/CMutexLock.h"
#include "plinth/Log.h"
#include "plinth/Platform.h"
#include "shuttle/ResultCodes.h"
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
    const int64_t reading = timer ? static_cast<int64_t>(timer->elapsed()) : 0;
    return TimeMath::saturatingAdd(reading, timeOffset.load(std::memory_order_relaxed));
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
    int result;
    {
        // The change to Opened under the render mutex: a start can only find
        // Opened once the engine has the format.
        CMutexLock lock(mutex.get());
        if (!changeState(Idle, Opened))
            return kBadState;
        // A push that saw Rendering before the last close may have landed
        // after the close drained the queue: nothing of the previous file
        // may be shown in this one.
        queue.drain();
        timer->stop();
        result = engine->setFormat(&format);
        if (result != kOk) {
            Plinth::atomicExchange(state, Idle);
            return result;
        }
    }
    callListener(&IRenderListener::onOpened);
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
        // Counted before the notify: a task about to wait reads the count
        // inside the condition and does not sleep through this push.
        Plinth::atomicIncrement(pushCount);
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
    setClockLocked(ms);
    // A jump of the clock: the picture on screen has stood for no time on it.
    pictureSince = ms;
    return kOk;
}

void CVideoRender::setClockLocked(int64_t ms)
{
    const int64_t reading = timer ? static_cast<int64_t>(timer->elapsed()) : 0;
    timeOffset.store(TimeMath::saturatingSub(ms, reading), std::memory_order_relaxed);
    RenderTrace::line("SetTime ", ms);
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
        // of its own, so a stop that lands late, after a later start, changes
        // nothing but the queue: the run of that start goes on.
        if (loadState() != Rendering)
            return kOk;
        // A run still inside this render (stopped, but not yet back from its
        // wait) ends when it sees the new generation; the posted run serves it.
        ++runGeneration;
        // The loop holds a reference to the task until run() has returned.
        return taskLoop->post(static_cast<Plinth::ITask*>(this));
    }
    if (!changeState(Rendering, Opened))
        return kOk;
    CMutexLock lock(mutex.get());
    queue.drain();
    // Whichever wait the task is in ends now; it then sees the state.
    wakeCondition->notify();
    frameCondition->notify();
    return kOk;
}

int CVideoRender::flush()
{
    CMutexLock lock(mutex.get());
    queue.drain();
    if (wakeCondition)
        wakeCondition->notify();
    dropCurrentFrameLocked();
    // Nothing is on screen from here on; frames from before the seek that
    // come in a burst are not worth showing in its place.
    pictureSince = getTime();
    return kOk;
}

bool CVideoRender::isRendering() { return loadState() == Rendering; }

int CVideoRender::close()
{
    // A start from another thread between our stop and our change to Idle
    // is stopped again: the close wins, and a start after it finds Idle.
    for (;;) {
        const int32_t now = loadState();
        if (now == Rendering)
            setRendering(false);
        else if (now != Opened)
            return kBadState;
        else if (changeState(Opened, Idle))
            break;
    }
    flush();
    const int result = engine->unsetFormat();
    if (result != kOk)
        return result;
    callListener(&IRenderListener::onClosed);
    return result;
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
    CMutexLock lock(mutex.get());
    syncClock = clock;
    return kOk;
}

int CVideoRender::setListener(IRenderListener* newListener)
{
    if (!newListener)
        return kBadState;
    CObjectPtr<IRenderListener> previous;
    previous = newListener;
    {
        std::unique_lock<std::mutex> guard(listenerLock);
        std::swap(listener, previous);
        // Calls of the old listener begun before the swap end before we
        // return; calls from here on go to the new one. A call this thread
        // is inside (the old listener replacing itself) goes on after we
        // return: waiting for it would wait for ourselves. Nothing else is
        // waited for: the render task holds us up only while it is inside
        // the old listener.
        const std::thread::id self = std::this_thread::get_id();
        listenerIdle.wait(guard, [this, &previous, self] {
            for (const ListenerCall* c = callsInProgress; c; c = c->next)
                if (c->listener == previous.get() && c->thread != self)
                    return false;
            return true;
        });
    }
    // The old listener's reference goes with the lock free: its release may
    // run host code.
    return kOk;
}

void CVideoRender::callListener(ListenerOperation operation)
{
    CObjectPtr<IRenderListener> called;
    ListenerCall call{nullptr, std::this_thread::get_id(), nullptr};
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        if (!listener)
            return;
        // Listed from the copy on: a setListener after this waits for the
        // call, even one that has not begun yet.
        called = listener;
        call.listener = called.get();
        call.next = callsInProgress;
        callsInProgress = &call;
    }
    (called.get()->*operation)(this); // result ignored
    // Our reference goes before the call counts as over: once setListener
    // returns, nothing of ours reaches the old listener.
    called.reset();
    std::lock_guard<std::mutex> guard(listenerLock);
    ListenerCall** link = &callsInProgress;
    while (*link != &call)
        link = &(*link)->next;
    *link = call.next;
    listenerIdle.notify_all();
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
    // thread has flushed: close sets Idle before its flush, so a frame that
    // comes after the flush finds Idle and is not taken. Were it taken, the
    // engine would keep its planes once the format is withdrawn (clearFrame
    // is then refused) and upload them after the frame was released.
    if (loadState() == Idle)
        return true;
    dropCurrentFrameLocked();
    if (!frame)
        return true;
    currentFrame = frame;
    pictureSince = getTime();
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
