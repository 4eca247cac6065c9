#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "glengine/IVideoEngine.h"
#include "glengine/VideoFormat.h"
#include "plinth/Atomic.h"
#include "plinth/CFastQueue.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/ICondition.h"
#include "plinth/IMutex.h"
#include "plinth/ITask.h"
#include "plinth/ITaskLoop.h"
#include "plinth/ITimer.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"
#include "shuttle/ISyncClock.h"
#include "vrender/ChangeRecord.h"
#include "vrender/FrameLook.h"
#include "weft/IConfig.h"
#include "weft/IFrame.h"
#include "weft/Types.h"

// The render the application drives: it configures the picture, opens the
// display, queues decoded frames and shows each when it is due on the
// playback clock. The object is also its own playback clock (ISyncClock) and
// its own render task (ITask): setRendering(true) posts it to its task loop,
// whose thread runs run() (RenderLoop.cpp) until that rendering ends.
//
// Threads and locks:
// - Application threads call every IRender operation.
// - The task loop's thread runs run(), calls the listener's onFramesWanted,
//   the attached external clock and the engine's postFrame/clearFrame.
// - The render mutex (recursive) is held by run() for its whole extent and
//   released only inside its two condition waits. Every operation that
//   changes what the task does next but pushFrame takes it (open, close,
//   setRendering, flush, setTime, setSyncClock, setListener), and so does
//   frame delivery; they wait until the task waits.
// - The listener is called only with the render mutex held: onFramesWanted
//   by the task, onOpened and onClosed by open and close on their callers'
//   threads. So a setListener, which swaps the listener under the mutex,
//   returns with the old listener in no call on another thread, and from
//   inside a call (the mutex is recursive) it returns at once. The listener
//   and the external clock may call back into the render but MUST NOT WAIT
//   for a thread that takes the render mutex.
// - pushFrame while Rendering takes no mutex: the queue's own spin locks,
//   then the record of change (ChangeRecord), then a notify.
// - Lock order: render mutex, then the engine's mutex (the engine never
//   calls into the render), then the trace writer's leaf mutex.
//
// Created with the count 1 (the creator takes it over with Plinth::attach),
// then init() once with the engine. Destruction neither stops the task nor
// closes: the application closes first. While the task runs it holds a
// reference of its own, so the render cannot die under it.
class CVideoRender : public Shuttle::IRender, public Weft::IConfig, public Plinth::ITask, public Plinth::CObject {
public:
    enum State : int32_t { Idle = 0, Opened = 1, Rendering = 2 };

    CVideoRender();
    ~CVideoRender() override;

    PLINTH_OBJECT_IMPL

    // Keeps the engine, reads its format, creates the task loop, mutex, timer
    // and both conditions. Returns the first non-zero code (the engine's
    // getFormat: 10 without a texture size; a platform factory's), leaving
    // what was created before in place; 2 for a null engine. Called once, on
    // the creating thread, before the render is shared.
    int32_t init(IVideoEngine* videoEngine);

    // Weft::IConfigurator. Not under the render mutex: configure before open.
    int setParameter(int id, const Weft::ParamValue* value, int count) override;
    int getParameterValues(int id, Weft::ParamValue* values, int* count) override;
    int getConfigurableIds(int* ids, int* count) override;

    // Shuttle::ISyncClock: the render clock, in ms. No lock.
    int64_t getTime() override;
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override;
    bool isRunning() override;

    // Shuttle::IRender.
    int open() override;
    int pushFrame(Weft::IFrame* frame) override;
    int setTime(int64_t ms) override;
    int setRendering(bool on) override;
    int flush() override;
    bool isRendering() override;
    int close() override;
    int getConfig(Weft::IConfig** out) override;
    int setSyncClock(Shuttle::ISyncClock* clock) override;
    int setListener(IRenderListener* newListener) override;

    // The attached external clock (null when none), with a reference for the
    // caller. 1 for a null out.
    virtual int getSyncClock(Shuttle::ISyncClock** out);

    // Weft::IConfig: the read-only view handed out by getConfig. No lock.
    int getParameter(int id, Weft::ParamValue* value) override;
    int getParameterIds(int* ids, int* count) override;

    // Plinth::ITask, on the task loop's thread.
    int32_t prepare() override;
    int32_t run() override;
    void finish() override;

private:
    // Where the render task is with the frames: what it does at the next
    // turn of its loop (RenderLoop.cpp).
    enum class Step {
        AskForFrames, // ask the listener when fewer than 2 are queued
        AwaitFrame,   // wait up to a duration for a push when none is queued
        TakeFrame,    // take the oldest queued frame, if any, into heldFrame
        Look,         // time heldFrame against the clock
        AwaitDue,     // wait before heldFrame as the look decided
        Deliver       // hand heldFrame to the engine
    };

    // One run of the render task (run() to its return), on the task's thread.
    struct Run {
        // The start this run serves: it ends when runGeneration moves on.
        uint64_t generation;
        // Time (ms) of the frame taken before, whatever became of it; -1 at first.
        int64_t prevTime = -1;
        // Frames taken in this run, stopping at the int32 maximum.
        int32_t frameCount = 0;
        Step step = Step::AskForFrames;
        // The frame taken last, while heldFrame holds it: its time and its
        // gap to the one before.
        bool holding = false;
        int64_t frameTime = 0;
        int64_t gap = 0;
        // The last look's decision, and the record of change read before it.
        FrameLook::Decision decision{};
        int32_t seenAtLook = 0;
        // The last wait for a push ended by its timeout.
        bool pushWaitTimedOut = false;
    };

    // What the task acts on after each of its waits and calls out, read in
    // one place (RenderLoop.cpp). Always read locked.
    struct Outlook {
        int32_t seen;       // the record of change, read first
        bool serves;        // the run's start is the rendering going on
        bool holdsFrame;    // heldFrame still holds the run's frame
        int32_t queued;     // frames queued (read after `seen`), for the steps that go by it
    };

    // The hand-off of one frame to the engine: the shown frame is withdrawn
    // (engine first, then its planes, then our reference) and frame, when not
    // null, becomes the shown frame with its planes posted. False when the
    // engine refused the planes. Takes the render mutex.
    bool deliverFrame(Weft::IFrame* frame);
    // Withdraws the shown frame, if any. Always called locked.
    void dropCurrentFrameLocked();
    // Drops every frame the task could still show (the queue and the frame
    // it holds) and tells it. Always called locked.
    void dropPendingLocked();
    // Moves the record of change for a command and wakes whichever wait the
    // task is in. Always called locked.
    void noteCommandLocked();

    // The render task's parts (RenderLoop.cpp), always called locked on the
    // task's thread.
    Outlook readOutlookLocked(const Run& run) const;
    void stepLocked(Run& run, const Outlook& outlook);
    void lookLocked(Run& run);
    void awaitDueLocked(Run& run, const Outlook& outlook);
    // Ends the frame in hand, whatever became of it: learns the spacing and
    // lets the frame go.
    void finishFrameLocked(Run& run);
    // The clock at the end of a run: it stands still until the next one.
    void stopClockLocked();

    // The render clock, read by a thread that holds the render mutex (which
    // every change of the clock holds too). Always called locked.
    int64_t clockLocked() const;
    // Sets the render's clock to ms without touching the picture's age.
    // Always called locked.
    void setClockLocked(int64_t ms);
    // Moves the picture's age along with a jump of the clock (a correction:
    // the picture has stood as long as it had). Always called locked.
    void keepPictureAgeLocked(int64_t before, int64_t after);
    // The attached external clock's time in ms, when one is attached and runs.
    // Always called locked.
    bool readSyncClockLocked(int64_t* syncTime);
    // Calls one operation of the listener held now (none: nothing). Always
    // called locked.
    using ListenerOperation = int (IRenderListener::*)(Shuttle::IRender*);
    void callListenerLocked(ListenerOperation operation);
    // Whether init() created everything the operations after open() need.
    bool isInitialised() const;
    int32_t loadState() const
    {
        RENDER_SWITCH_POINT();
        return Plinth::atomicLoad(state);
    }
    bool changeState(int32_t from, int32_t to)
    {
        RENDER_SWITCH_POINT();
        return Plinth::atomicCompareExchange(state, to, from) == from;
    }

    // Fields in this order on purpose: destruction releases them bottom-up,
    // the clock and timer first, the listener last (the queue's frames are
    // released before the task loop, the engine before the mutex).

    // Host object told about open and close and asked for frames. Under the
    // render mutex; always called through a copy, so that it may replace
    // itself from inside a call.
    Plinth::CObjectPtr<IRenderListener> listener;
    // Runs the render task. Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ITaskLoop> taskLoop;
    // Frames pushed while Rendering, in push order; one reference each. Its
    // own spin locks: pushed by application threads, popped by the task,
    // drained by flush/setRendering(false)/open under the render mutex.
    Plinth::CFastQueue<Weft::IFrame> queue;
    // The frame the task has taken from the queue and not yet shown, skipped
    // or given up: the task's while it looks and waits, but flush and
    // setRendering(false) drop it (that is how the task learns that its
    // frame is gone, whenever its wait ended). Under the render mutex.
    Plinth::CObjectPtr<Weft::IFrame> heldFrame;
    // The frame the engine shows, kept referenced and (when currentLocked) its
    // planes locked until it is replaced or flushed: the owner of the bytes
    // the engine reads. Under the render mutex.
    Plinth::CObjectPtr<Weft::IFrame> currentFrame;
    // Whether currentFrame's lockPlanes succeeded, so that only a successful
    // lock is ended with unlockPlanes. Under the render mutex.
    bool currentLocked = false;
    // The task's timed wait before a frame; notified by every command.
    // Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ICondition> wakeCondition;
    // The task's wait for a pushed frame; notified by every push and every
    // command. Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ICondition> frameCondition;
    // The render mutex, recursive: the task calls setTime and deliverFrame
    // while holding it, and flush takes it twice. Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::IMutex> mutex;
    // Set by init, then read-only; called under the render mutex (setFormat,
    // postFrame, clearFrame, unsetFormat).
    Plinth::CObjectPtr<IVideoEngine> engine;
    // Render-clock time (ms) since which the picture on screen has stood:
    // when it was shown, or the last seek or flush, whichever came last;
    // moved along with a correction of the clock. Under the render mutex.
    int64_t pictureSince = std::numeric_limits<int64_t>::min();
    // The position the last seek (a setTime that is no correction) set;
    // late frames from before it are the decoder's lead-in and not shown.
    // Under the render mutex.
    int64_t seekTarget = FrameLook::kNoSeek;
    // What the task should do next has changed: moved by every push (no
    // lock) and every command (under the render mutex). See ChangeRecord.
    ChangeRecord changes;
    // Time (ms) of the frame last handed to the engine; parameter 5. Written
    // under the render mutex, read by getParameter without it.
    std::atomic<int64_t> lastFrameTime{0};
    // Learnt spacing between frames (ms), in [1, 50]. The task's, under the
    // render mutex; carries over from run to run.
    int64_t frameDuration;
    // Odd while the clock (the timer and timeOffset together) is being
    // changed, under the render mutex; getTime, which takes no lock, reads
    // both between two equal even values of it, or takes the mutex.
    Plinth::AtomicWord clockChanging{0};
    // Added to the timer's reading to give the render clock. Written under the
    // render mutex inside clockChanging, read by getTime without it.
    std::atomic<int64_t> timeOffset{0};
    // Counts while the task runs, reads 0 while stopped. Set by init.
    Plinth::CObjectPtr<Plinth::ITimer> timer;
    // External clock the task follows; under the render mutex.
    Plinth::CObjectPtr<Shuttle::ISyncClock> syncClock;
    // Filled by init from the engine, changed by setParameter (application
    // thread, before open), handed to the engine by open.
    VideoFormat format;
    // Whether the application has set the width (8) and the height (9). The
    // engine's format carries its exclusive texture-size bound, never a size
    // to render at, so open() refuses a size the application never set.
    // Application thread, like format.
    bool widthSet = false;
    bool heightSet = false;
    // Advanced by every start of the rendering that still finds the state
    // Rendering under the render mutex, with the post of its run; a run
    // serves the generation it claimed at its start and ends when the state
    // leaves Rendering or this moves on (a stop and a start may both have
    // come while it waited). Under the render mutex.
    uint64_t runGeneration = 0;
    // The generation the latest run claimed; a run that finds the current
    // generation claimed already (its start was served by an earlier run)
    // returns at once. Under the render mutex.
    uint64_t claimedGeneration = ~uint64_t{0};
    // Idle, Opened, Rendering: the one record of whether the render renders.
    // Changed by compare-exchange (a plain store in init; Idle to Opened and
    // Opened to Idle under the render mutex), read with plain loads anywhere.
    Plinth::AtomicWord state{Idle};
};
