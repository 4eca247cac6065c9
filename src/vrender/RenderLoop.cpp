// The render task: CVideoRender's run() on the task loop's thread, with the
// render mutex held throughout except inside its two condition waits. It
// fetches the queued frames, looks at each against the reference clock
// (FrameLook, ClockFollow), waits until it is due and hands it to the engine.

#include <cstdint>
#include <limits>

#include "plinth/CMutexLock.h"
#include "plinth/Log.h"
#include "vrender/CVideoRender.h"
#include "vrender/ClockFollow.h"
#include "vrender/FrameLook.h"
#include "vrender/FrameSpacing.h"
#include "vrender/FrameTime.h"
#include "vrender/RenderTrace.h"
#include "vrender/SaturatingMath.h"
#include "vrender/TimeConversion.h"

using Plinth::CMutexLock;
using Plinth::CObjectPtr;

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
    // A start that an earlier run already served (several starts came before
    // it began): nothing is left for this one.
    if (claimedGeneration == runGeneration)
        return 0;
    claimedGeneration = runGeneration;

    timer->start();
    Run current{runGeneration, -1, 0};
    RenderTrace::line("Start Render Thread");
    while (servesRenderingLocked(current)) {
        const CObjectPtr<Weft::IFrame> frame = fetchFrameLocked(current);
        if (!frame)
            continue;
        // Only "is this the first frame" matters; stop counting at the top.
        if (current.frameCount < std::numeric_limits<int32_t>::max())
            ++current.frameCount;
        const int64_t frameTime = frameTimeMs(frame.get());
        const int64_t gap = TimeMath::saturatingSub(frameTime, current.prevTime);
        presentFrameLocked(current, frame.get(), frameTime, gap);
        // Whatever became of the frame: shown, skipped or given up.
        frameDuration = FrameSpacing::learnDuration(gap, frameDuration);
        current.prevTime = frameTime;
    }
    RenderTrace::line("Exit Render Thread");
    // The clock stands still until the next run and goes on from here.
    const int64_t counted = static_cast<int64_t>(timer->stop());
    timeOffset.store(TimeMath::saturatingAdd(timeOffset.load(std::memory_order_relaxed), counted),
                     std::memory_order_relaxed);
    return 0;
}

bool CVideoRender::servesRenderingLocked(const Run& run) const
{
    return run.generation == runGeneration && loadState() == Rendering;
}

CObjectPtr<Weft::IFrame> CVideoRender::fetchFrameLocked(const Run& run)
{
    if (queue.count() < 2) {
        // The listener may be replaced from inside the call.
        callListener(&IRenderListener::onFramesWanted);
        // The listener may have stopped or restarted the render: the frames
        // queued now belong to the next run.
        if (!servesRenderingLocked(run))
            return CObjectPtr<Weft::IFrame>();
    }
    if (!waitForPushLocked()) {
        if (!servesRenderingLocked(run))
            return CObjectPtr<Weft::IFrame>();
        PLINTH_LOG("Render Waiting Frame Too Long.");
        RenderTrace::line("Render Waiting Frame Too Long.");
    }
    if (!servesRenderingLocked(run))
        return CObjectPtr<Weft::IFrame>();
    Weft::IFrame* taken = nullptr;
    queue.pop(&taken);
    return Plinth::attach(taken); // the queue's reference passes to us
}

bool CVideoRender::waitForPushLocked()
{
    // Read before the queue: a push that the look below misses has not been
    // counted yet, so the condition finds the count moved, or its notify
    // finds the wait. pushFrame takes no mutex that could order it otherwise.
    const int32_t seen = pushCount.load(std::memory_order_acquire);
    if (queue.count() > 0)
        return true;
    // A notify with nothing queued: setRendering(false), or a push that a
    // flush took away again. Either way the caller looks at the state.
    return frameCondition->waitUnlessChanged(mutex.get(), static_cast<uint32_t>(frameDuration), pushCount, seen);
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

void CVideoRender::presentFrameLocked(const Run& run, Weft::IFrame* frame, int64_t frameTime, int64_t gap)
{
    for (;;) {
        const int64_t now = getTime();
        if (FrameSpacing::isBigGap(gap, frameDuration))
            RenderTrace::line("Big PrevPts ", run.prevTime, " CurrPts ", frameTime);
        if (run.frameCount == 1)
            RenderTrace::line("First Render Video Pts ", frameTime);

        int64_t syncTime = 0;
        const bool following = readSyncClockLocked(&syncTime);
        const ClockFollow::Reference reference = ClockFollow::choose(now, following, syncTime);
        if (reference.desync) {
            RenderTrace::line("Desync ", reference.drift, " nSync ", reference.syncTime);
            // A correction of the clock, not a seek: the picture on screen
            // keeps the age it has, counted on the corrected clock.
            const int64_t before = getTime();
            setClockLocked(reference.syncTime);
            if (pictureSince != std::numeric_limits<int64_t>::min())
                pictureSince = TimeMath::saturatingAdd(pictureSince, TimeMath::saturatingSub(getTime(), before));
        }

        // Frames behind this one are what a skip catches up with.
        const FrameLook::Decision decision =
            FrameLook::look(frameTime, reference.refTime, frameDuration, queue.count() > 0,
                            TimeMath::saturatingSub(getTime(), pictureSince));
        if (decision.action == FrameLook::Action::Skip) {
            RenderTrace::line("Skip Frame Delay ", decision.delay);
            return;
        }
        RenderTrace::line(decision.far ? "Disc " : "Wait ", decision.delay, " Du ", frameDuration);
        // A notify means flush or setRendering(false): the frame is given up.
        if (FrameLook::waitsBefore(decision) &&
            wakeCondition->wait(mutex.get(), static_cast<uint32_t>(decision.waitTime)))
            return;
        // The wait let host calls in: a stop and a restart end this run.
        if (!servesRenderingLocked(run))
            return;
        if (decision.action == FrameLook::Action::Show) {
            if (!deliverFrame(frame))
                PLINTH_LOG("Error When Feed Frame!");
            return;
        }
    }
}
