#include "vrender/CVideoRender.h"

#include <cstdint>
#include <limits>

#include "plinth/CMutexLock.h"
#include "plinth/Log.h"
#include "plinth/Platform.h"
#include "shuttle/ResultCodes.h"
#include "vrender/ClockFollow.h"
#include "vrender/FrameLook.h"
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
        break;
    case Weft::kParamHeight:
        format.height = value->i32;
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
    if (!changeState(Idle, Opened))
        return kBadState;
    int result;
    CObjectPtr<IRenderListener> notified;
    {
        CMutexLock lock(mutex.get());
        timer->stop();
        result = engine->setFormat(&format);
        notified = listener;
    }
    if (result != kOk) {
        Plinth::atomicExchange(state, Idle);
        return result;
    }
    if (notified)
        notified->onOpened(this);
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
    const int64_t reading = timer ? static_cast<int64_t>(timer->elapsed()) : 0;
    timeOffset.store(TimeMath::saturatingSub(ms, reading), std::memory_order_relaxed);
    RenderTrace::line("SetTime ", ms);
    return kOk;
}

int CVideoRender::setRendering(bool on)
{
    if (on) {
        if (!changeState(Opened, Rendering))
            return kOk;
        CMutexLock lock(mutex.get());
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
    return kOk;
}

bool CVideoRender::isRendering() { return loadState() == Rendering; }

int CVideoRender::close()
{
    if (loadState() == Rendering)
        setRendering(false);
    if (!changeState(Opened, Idle))
        return kBadState;
    flush();
    const int result = engine->unsetFormat();
    if (result != kOk)
        return result;
    CObjectPtr<IRenderListener> notified;
    {
        CMutexLock lock(mutex.get());
        notified = listener;
    }
    if (notified)
        notified->onClosed(this);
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
    // Following itself would change nothing but hold a reference to itself,
    // which would keep the render alive for ever.
    if (clock == static_cast<Shuttle::ISyncClock*>(this))
        return kBadState;
    CMutexLock lock(mutex.get());
    syncClock = clock;
    return kOk;
}

int CVideoRender::setListener(IRenderListener* newListener)
{
    if (!newListener)
        return kBadState;
    // Under the mutex: the task may be calling the old listener right now.
    CMutexLock lock(mutex.get());
    listener = newListener;
    return kOk;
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

// ---- The render task ----

int32_t CVideoRender::prepare() { return 0; }

void CVideoRender::finish() {}

int32_t CVideoRender::run()
{
    // The run's own reference, whatever the loop does with its own: the
    // render outlives this body. Declared before the lock, so the mutex is
    // unlocked before this reference goes.
    CObjectPtr<Plinth::ITask> self;
    self = static_cast<Plinth::ITask*>(this);
    CMutexLock lock(mutex.get());
    if (!isInitialised())
        return 0;

    timer->start();
    int64_t prevTime = -1;
    int32_t frameCount = 0;
    RenderTrace::line("Start Render Thread");
    while (loadState() == Rendering) {
        const CObjectPtr<Weft::IFrame> frame = fetchFrameLocked();
        if (!frame)
            continue;
        // Only "is this the first frame" matters; stop counting at the top.
        if (frameCount < std::numeric_limits<int32_t>::max())
            ++frameCount;
        const int64_t frameTime = frameTimeMs(frame.get());
        const int64_t gap = TimeMath::saturatingSub(frameTime, prevTime);
        presentFrameLocked(frame.get(), frameTime, prevTime, gap, frameCount);
        // Whatever became of the frame: shown, skipped or given up.
        frameDuration = FrameSpacing::learnDuration(gap, frameDuration);
        prevTime = frameTime;
    }
    RenderTrace::line("Exit Render Thread");
    // The clock stands still until the next run and goes on from here.
    const int64_t counted = static_cast<int64_t>(timer->stop());
    timeOffset.store(TimeMath::saturatingAdd(timeOffset.load(std::memory_order_relaxed), counted),
                     std::memory_order_relaxed);
    return 0;
}

CObjectPtr<Weft::IFrame> CVideoRender::fetchFrameLocked()
{
    if (queue.count() < 2) {
        // A copy: the listener may replace itself from inside the call.
        const CObjectPtr<IRenderListener> asked = listener;
        if (asked)
            asked->onFramesWanted(this);
    }
    if (queue.count() == 0) {
        // A push that comes between the count and the wait is noticed at the
        // latest when the wait times out.
        if (!frameCondition->wait(mutex.get(), static_cast<uint32_t>(frameDuration))) {
            PLINTH_LOG("Render Waiting Frame Too Long.");
            RenderTrace::line("Render Waiting Frame Too Long.");
        }
    }
    Weft::IFrame* taken = nullptr;
    queue.pop(&taken);
    return Plinth::attach(taken); // the queue's reference passes to us
}

bool CVideoRender::readSyncClockLocked(int64_t* syncTime)
{
    if (!syncClock)
        return false;
    // A copy: the clock may detach itself (setSyncClock) from its callbacks.
    const CObjectPtr<Shuttle::ISyncClock> clock = syncClock;
    if (!clock->isRunning())
        return false;
    Weft::TimeBase record{0, 1};
    const Weft::TimeBase* timeBase = clock->getTimeBase(&record);
    const int64_t time = clock->getTime();
    // No time base to read counts as an unreadable one.
    *syncTime = toMilliseconds(time, timeBase ? *timeBase : Weft::TimeBase{0, 1});
    return true;
}

void CVideoRender::presentFrameLocked(Weft::IFrame* frame, int64_t frameTime, int64_t prevTime, int64_t gap,
                                      int32_t frameCount)
{
    for (;;) {
        const int64_t now = getTime();
        if (FrameSpacing::isBigGap(gap, frameDuration))
            RenderTrace::line("Big PrevPts ", prevTime, " CurrPts ", frameTime);
        if (frameCount == 1)
            RenderTrace::line("First Render Video Pts ", frameTime);

        int64_t syncTime = 0;
        const bool following = readSyncClockLocked(&syncTime);
        const ClockFollow::Reference reference = ClockFollow::choose(now, following, syncTime);
        if (reference.desync) {
            RenderTrace::line("Desync ", reference.drift, " nSync ", reference.syncTime);
            setTime(reference.syncTime);
        }

        const FrameLook::Decision decision = FrameLook::look(frameTime, reference.refTime, frameDuration);
        if (decision.action == FrameLook::Action::Skip) {
            RenderTrace::line("Skip Frame Delay ", decision.delay);
            return;
        }
        RenderTrace::line(decision.far ? "Disc " : "Wait ", decision.delay, " Du ", frameDuration);
        // A notify means flush or setRendering(false): the frame is given up.
        if (FrameLook::waitsBefore(decision) &&
            wakeCondition->wait(mutex.get(), static_cast<uint32_t>(decision.waitTime)))
            return;
        if (decision.action == FrameLook::Action::Show) {
            if (!deliverFrame(frame))
                PLINTH_LOG("Error When Feed Frame!");
            return;
        }
        if (loadState() != Rendering)
            return;
    }
}
