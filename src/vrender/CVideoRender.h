#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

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
//   released only inside its two condition waits. open, setRendering, flush,
//   setTime, setSyncClock and frame delivery take it, so they wait until the
//   task waits. setListener does not take it: the listener holder has a small lock of
//   its own, and setListener waits only for a call of the old listener that
//   is in progress on another thread. The task calls the listener and
//   the external clock WITH THE MUTEX HELD: they may call back into the
//   render (the mutex is recursive) but must not wait for a thread that takes
//   it.
// - pushFrame while Rendering takes no mutex: the queue's own spin locks.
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
    // One run of the render task (run() to its return), on the task's thread.
    struct Run {
        // The rendering this run serves: it ends when runGeneration moves on.
        uint64_t generation;
        // Time (ms) of the frame taken before, whatever became of it; -1 at first.
        int64_t prevTime;
        // Frames taken in this run, stopping at the int32 maximum.
        int32_t frameCount;
    };

    // The hand-off of one frame to the engine: the shown frame is withdrawn
    // (engine first, then its planes, then our reference) and frame, when not
    // null, becomes the shown frame with its planes posted. False when the
    // engine refused the planes. Takes the render mutex.
    bool deliverFrame(Weft::IFrame* frame);
    // Withdraws the shown frame, if any. Always called locked.
    void dropCurrentFrameLocked();
    // Whether the rendering that `run` serves is still going on: Rendering,
    // and no start since the run began (so no stop either: the state would
    // read Opened, or a start after it would have moved the generation).
    // Always called locked.
    bool servesRenderingLocked(const Run& run) const;
    // The next queued frame, asking the listener first when frames run low and
    // waiting up to one frame duration for a push when none is queued. None
    // once the run's rendering has ended. Always called locked, from run().
    Plinth::CObjectPtr<Weft::IFrame> fetchFrameLocked(const Run& run);
    // Waits up to one frame duration for a frame to be queued, in one wait
    // that a push cannot slip past (pushCount, read inside the condition).
    // False when the duration passed with none; true when one was queued, or
    // a notify (a stop, or a push a flush took away again) cut the wait
    // short. Always called locked, from run().
    bool waitForPushLocked();
    // Times one frame taken from the queue: looks at it until it is shown,
    // skipped or given up. Always called locked, from run().
    void presentFrameLocked(const Run& run, Weft::IFrame* frame, int64_t frameTime, int64_t gap);
    // Sets the render's clock to ms, as setTime does, without touching the
    // picture's age. Under the render mutex.
    void setClockLocked(int64_t ms);
    // The attached external clock's time in ms, when one is attached and runs.
    // Always called locked.
    bool readSyncClockLocked(int64_t* syncTime);
    // A listener call in progress, on the calling thread's stack, listed in
    // callsInProgress from the copy of the holder until the copy is let go.
    struct ListenerCall {
        IRenderListener* listener; // the listener called
        std::thread::id thread;    // the thread calling it
        ListenerCall* next;        // the next in callsInProgress
    };
    // Calls one operation of the listener held now (none: nothing), listed
    // while it runs. Any thread, without listenerLock held during the call.
    using ListenerOperation = int (IRenderListener::*)(Shuttle::IRender*);
    void callListener(ListenerOperation operation);
    // Whether init() created everything the operations after open() need.
    bool isInitialised() const;
    int32_t loadState() const { return Plinth::atomicLoad(state); }
    bool changeState(int32_t from, int32_t to) { return Plinth::atomicCompareExchange(state, to, from) == from; }

    // Fields in this order on purpose: destruction releases them bottom-up,
    // the clock and timer first, the listener last (the queue's frames are
    // released before the task loop, the engine before the mutex).

    // Host object told about open and close and asked for frames. Under
    // listenerLock, which is held only to copy or swap the holder: the
    // listener is always called through a copy, with listenerLock free.
    Plinth::CObjectPtr<IRenderListener> listener;
    // Leaf lock of `listener`, callsInProgress and listenerIdle; nothing is
    // called while it is held.
    std::mutex listenerLock;
    // Listener calls in progress (open's and close's on application threads,
    // onFramesWanted on the task's), newest first. Under listenerLock.
    ListenerCall* callsInProgress = nullptr;
    // Notified, under listenerLock, whenever a listener call ends; a
    // setListener waits on it for the calls of the old listener.
    std::condition_variable listenerIdle;
    // Runs the render task. Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ITaskLoop> taskLoop;
    // Frames pushed while Rendering, in push order; one reference each. Its
    // own spin locks: pushed by application threads, popped by the task,
    // drained by flush/setRendering(false) under the render mutex.
    Plinth::CFastQueue<Weft::IFrame> queue;
    // The frame the engine shows, kept referenced and (when currentLocked) its
    // planes locked until it is replaced or flushed. Under the render mutex.
    Plinth::CObjectPtr<Weft::IFrame> currentFrame;
    // Whether currentFrame's lockPlanes succeeded, so that only a successful
    // lock is ended with unlockPlanes. Under the render mutex.
    bool currentLocked = false;
    // The task's timed wait before a frame; notified by flush and
    // setRendering(false). Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ICondition> wakeCondition;
    // The task's wait for a pushed frame; notified by pushFrame and
    // setRendering(false). Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::ICondition> frameCondition;
    // The render mutex, recursive: the task calls setTime and deliverFrame
    // while holding it, and flush takes it twice. Set by init, then read-only.
    Plinth::CObjectPtr<Plinth::IMutex> mutex;
    // Set by init, then read-only; called under the render mutex (setFormat,
    // postFrame, clearFrame, unsetFormat).
    Plinth::CObjectPtr<IVideoEngine> engine;
    // Render-clock time (ms) since which the picture on screen has stood:
    // when it was shown, or the last setTime or flush, whichever came last.
    // A late frame with nothing queued behind it is shown only once the
    // picture has stood for a frame duration. Under the render mutex.
    int64_t pictureSince = std::numeric_limits<int64_t>::min();
    // Bumped (atomic increment) by pushFrame on any application thread, with
    // no lock, after the frame is queued and before frameCondition is
    // notified. The task reads it before it looks at the queue, and
    // frameCondition reads it again inside the wait.
    Plinth::AtomicWord pushCount{0};
    // Time (ms) of the frame last handed to the engine; parameter 5. Written
    // under the render mutex, read by getParameter without it.
    std::atomic<int64_t> lastFrameTime{0};
    // Learnt spacing between frames (ms), in [1, 50]. The task's, under the
    // render mutex; carries over from run to run.
    int64_t frameDuration;
    // Added to the timer's reading to give the render clock. Written under the
    // render mutex (setTime, the end of a run), read by getTime without it.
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
    // Changed by compare-exchange (a plain store in init; Idle to Opened
    // under the render mutex), read with plain loads anywhere.
    Plinth::AtomicWord state{Idle};
};
