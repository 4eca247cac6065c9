// The render task: CVideoRender's run() on the task loop's thread.
//
// What it reads, and under which lock: everything under the render mutex,
// which it holds throughout except inside its two condition waits: the
// state word and runGeneration (does its start still stand?), heldFrame (has
// a flush or a stop taken its frame?), the queue's count, the clocks
// (getTime, syncClock), pictureSince, seekTarget, the listener. What moves
// the record of change (ChangeRecord): every push, and every command
// (flush, setTime, setRendering, open, close, setSyncClock, setListener).
//
// The loop turns one step at a time (Step). Before every step, that is after
// every wait and every call out (the listener, the engine, the external
// clock), it reads what it acts on in one place (readOutlookLocked) and
// makes one exit check. Its wait for a push takes what it read there to
// waitUnlessChanged, so that a push (which takes no lock) after that read
// ends the wait at once or wakes it. Its wait before a frame's time is woken
// by every command, and cannot miss one: commands are made under the render
// mutex, which it holds until that wait has begun. Whichever way a wait
// ends, what follows reads the record again, so a command that came as a
// wait timed out is not missed either.

#include <cstdint>
#include <limits>
#include <utility>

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
    Run current{};
    current.generation = runGeneration;
    RenderTrace::line("Start Render Thread");
    for (;;) {
        const Outlook outlook = readOutlookLocked(current);
        if (!outlook.serves)
            break;
        stepLocked(current, outlook);
    }
    // A frame given up by the stop counts as taken, as any other.
    if (current.holding)
        finishFrameLocked(current);
    RenderTrace::line("Exit Render Thread");
    // The clock stands still until the next run and goes on from here.
    stopClockLocked();
    return 0;
}

CVideoRender::Outlook CVideoRender::readOutlookLocked(const Run& run) const
{
    Outlook outlook{};
    // The record first: a push that the queue's count below misses has not
    // been recorded yet, so the next wait finds the record moved.
    outlook.seen = changes.read();
    outlook.serves = run.generation == runGeneration && loadState() == Rendering;
    outlook.holdsFrame = run.holding && heldFrame;
    // Only the steps that go by it read the queue's count: a host pushing a
    // burst writes it at every push, and each read takes its cache line
    // away from that host for a moment.
    const bool goesByQueue = run.step == Step::AskForFrames || run.step == Step::AwaitFrame;
    outlook.queued = goesByQueue ? queue.count() : 0;
    return outlook;
}

void CVideoRender::stepLocked(Run& run, const Outlook& outlook)
{
    // A flush or a stop took the frame in hand: it is not shown, and the
    // frames pushed after it come next.
    if (run.holding && !outlook.holdsFrame) {
        finishFrameLocked(run);
        run.step = Step::AskForFrames;
        return; // the next turn reads the queue for that step
    }
    switch (run.step) {
    case Step::AskForFrames:
        if (outlook.queued < 2)
            callListenerLocked(&IRenderListener::onFramesWanted);
        run.step = Step::AwaitFrame;
        return;
    case Step::AwaitFrame:
        run.pushWaitTimedOut =
            outlook.queued == 0 && !frameCondition->waitUnlessChanged(mutex.get(), static_cast<uint32_t>(frameDuration),
                                                                      changes.word(), outlook.seen);
        run.step = Step::TakeFrame;
        return;
    case Step::TakeFrame: {
        if (run.pushWaitTimedOut) {
            run.pushWaitTimedOut = false;
            PLINTH_LOG("Render Waiting Frame Too Long.");
            RenderTrace::line("Render Waiting Frame Too Long.");
        }
        Weft::IFrame* taken = nullptr;
        queue.pop(&taken);
        if (!taken) {
            run.step = Step::AskForFrames;
            return;
        }
        heldFrame = Plinth::attach(taken); // the queue's reference passes to us
        run.holding = true;
        // Only "is this the first frame" matters; stop counting at the top.
        if (run.frameCount < std::numeric_limits<int32_t>::max())
            ++run.frameCount;
        run.frameTime = frameTimeMs(taken);
        run.gap = TimeMath::saturatingSub(run.frameTime, run.prevTime);
        run.step = Step::Look;
        return;
    }
    case Step::Look:
        run.seenAtLook = outlook.seen;
        lookLocked(run);
        return;
    case Step::AwaitDue:
        awaitDueLocked(run, outlook);
        return;
    case Step::Deliver: {
        // Taken out of heldFrame for the hand-off, the queue's reference with
        // it: the shown frame it replaces is released in there, which runs
        // host code, and the frame stays ours whatever that code does.
        CObjectPtr<Weft::IFrame> frame;
        std::swap(frame, heldFrame);
        if (!deliverFrame(frame.get()))
            PLINTH_LOG("Error When Feed Frame!");
        finishFrameLocked(run);
        run.step = Step::AskForFrames;
        return;
    }
    }
}

void CVideoRender::lookLocked(Run& run)
{
    const int64_t now = clockLocked();
    if (FrameSpacing::isBigGap(run.gap, frameDuration))
        RenderTrace::line("Big PrevPts ", run.prevTime, " CurrPts ", run.frameTime);
    if (run.frameCount == 1)
        RenderTrace::line("First Render Video Pts ", run.frameTime);

    int64_t syncTime = 0;
    const bool following = readSyncClockLocked(&syncTime);
    const ClockFollow::Reference reference = ClockFollow::choose(now, following, syncTime);
    if (reference.desync) {
        RenderTrace::line("Desync ", reference.drift, " nSync ", reference.syncTime);
        // A correction of the clock, not a seek: the picture on screen keeps
        // the age it has, counted on the corrected clock.
        setClockLocked(reference.syncTime);
        keepPictureAgeLocked(now, reference.syncTime);
    }
    // The clock now: no time passes in a look that matters to its age.
    const int64_t clockNow = reference.desync ? reference.syncTime : now;

    FrameLook::Frame look{};
    look.frameTime = run.frameTime;
    look.refTime = reference.refTime;
    look.frameDuration = frameDuration;
    // Frames behind this one are what a skip catches up with.
    look.laterFrameQueued = queue.count() > 0;
    look.pictureStood = TimeMath::saturatingSub(clockNow, pictureSince);
    look.seekTarget = seekTarget;
    run.decision = FrameLook::look(look);
    if (run.decision.action == FrameLook::Action::Skip) {
        RenderTrace::line("Skip Frame Delay ", run.decision.delay);
        finishFrameLocked(run);
        run.step = Step::AskForFrames;
        return;
    }
    RenderTrace::line(run.decision.far ? "Disc " : "Wait ", run.decision.delay, " Du ", frameDuration);
    if (FrameLook::waitsBefore(run.decision))
        run.step = Step::AwaitDue;
    else
        run.step = run.decision.action == FrameLook::Action::Show ? Step::Deliver : Step::Look;
}

void CVideoRender::awaitDueLocked(Run& run, const Outlook& outlook)
{
    // A command made during the look itself (by the external clock's
    // callbacks, on this thread) came before this wait could hear it.
    // Otherwise none can come before the wait has begun: commands are made
    // under the render mutex, which we hold until the wait gives it up, so
    // the notify of any later one finds the wait. Pushes do not notify it:
    // they change nothing about the frame in hand.
    const bool notified =
        !ChangeRecord::commandSince(run.seenAtLook, outlook.seen) &&
        wakeCondition->wait(mutex.get(), static_cast<uint32_t>(run.decision.waitTime));
    // A command since the look (a flush, a stop, a new clock; it may also
    // have come as the timeout ended the wait, before we had the mutex back)
    // means the look is out of date: the next step reads what is left.
    if (notified || ChangeRecord::commandSince(run.seenAtLook, changes.read())) {
        run.step = Step::Look;
        return;
    }
    run.step = run.decision.action == FrameLook::Action::Show ? Step::Deliver : Step::Look;
}

void CVideoRender::finishFrameLocked(Run& run)
{
    // Whatever became of the frame: shown, skipped or given up.
    frameDuration = FrameSpacing::learnDuration(run.gap, frameDuration);
    run.prevTime = run.frameTime;
    run.holding = false;
    heldFrame.reset();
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
