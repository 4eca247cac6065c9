// The render's lifecycle on the tests' virtual clock: a restart that comes
// while the old run still waits (from a host thread, or from the listener),
// a push that lands while a close runs, and a listener replaced while the
// task is inside it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformTest.h"
#include "support/RenderRig.h"

namespace {

using Strings = std::vector<std::string>;

std::string at(int64_t t, const std::string& what) { return "@" + std::to_string(t) + " " + what; }

int countOf(const Strings& events, const std::string& suffix)
{
    int n = 0;
    for (const std::string& e : events)
        if (e.size() >= suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++n;
    return n;
}

// A frame whose first reference taken (the queue's, inside pushFrame, after
// pushFrame has read the state) runs a hook first.
class HookedFrame : public TestFrame {
public:
    using TestFrame::TestFrame;
    int32_t addRef() override
    {
        if (onFirstAddRef) {
            std::function<void()> hook = std::move(onFirstAddRef);
            onFirstAddRef = nullptr;
            hook();
        }
        return TestFrame::addRef();
    }
    std::function<void()> onFirstAddRef;
};

// What a player does to go on with the next file: close, open, clock to 0,
// start. Back to back, with no wait for the old run.
void restart(RenderRig& rig)
{
    EXPECT_EQ(rig.render->close(), 0);
    EXPECT_EQ(rig.render->open(), 0);
    EXPECT_EQ(rig.render->setTime(0), 0);
    EXPECT_EQ(rig.render->setRendering(true), 0);
}

// The old file: f39 shown at 0 (duration 40 learnt from it). The restart at
// `restartAt` withdraws it; the new run starts afresh and shows the next
// file's first frame, at 30 on the reset clock.
Strings restartedEvents(int64_t restartAt)
{
    const int64_t r = restartAt;
    Strings e = {"@0 Start Render Thread", "@0 wanted", "@0 First Render Video Pts 39", "@0 Wait 0 Du 50"};
    append(e, deliveryAt(0, "", "f39", 39));
    append(e, {"@0 wanted"});
    append(e, {at(r, "clearFrame"), at(r, "unlock f39"), at(r, "unsetFormat"), at(r, "closed"),
               at(r, "setFormat 320x240 1/1"), at(r, "opened"), at(r, "SetTime 0"),
               // The old run ends: the rendering it served has ended, although
               // the state reads Rendering again.
               at(r, "Exit Render Thread"),
               // The new run counts afresh: its first frame is a first frame.
               at(r, "Start Render Thread"), at(r, "wanted"), at(r, "First Render Video Pts 30"),
               at(r, "Wait 30 Du 40")});
    append(e, deliveryAt(r + 30, "", "g30", 30));
    append(e, {at(r + 30, "wanted")});
    // Duration 31 learnt from the gap from -1; no more frames until the stop.
    for (int64_t t = r + 61; t < 100; t += 31)
        append(e, {at(t, "Render Waiting Frame Too Long."), at(t, "wanted")});
    append(e, {"@100 Exit Render Thread"});
    return e;
}

class RenderLifecycle : public PlatformTest {};

TEST_F(RenderLifecycle, AQuickRestartEndsTheOldRunAndStartsAFreshOne)
{
    const struct {
        const char* why;
        bool fromHostThread; // else from inside onFramesWanted, on the task's thread
        int64_t restartAt;
    } rows[] = {
        {"a host thread restarts while the task waits for a frame", true, 20},
        {"the listener restarts from inside onFramesWanted", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        rig.frame(39);
        TestFrame& next = rig.frame(30, "g30");
        rig.listener.onWanted = [&rig, &next, &row](int call) {
            if (call == 0)
                rig.render->pushFrame(&rig.frames.front());
            if (call == 1 && !row.fromHostThread)
                restart(rig);
            if (call == 2)
                rig.render->pushFrame(&next);
        };
        if (row.fromHostThread) {
            // The action runs inside the task's wait, with the render mutex
            // free; the host thread's calls all get in before the task wakes.
            TestPlatform::at(row.restartAt, [&rig] {
                std::thread host([&rig] { restart(rig); });
                host.join();
            });
        }
        rig.stopAt(100);
        const Strings events = rig.run();
        EXPECT_EQ(events, restartedEvents(row.restartAt));
        EXPECT_EQ(countOf(events, "Start Render Thread"), 2);
        EXPECT_EQ(rig.render->getTime(), 100 - row.restartAt) << "the new run's timer ran from the restart on";
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// A stop from a host thread that is held up at the render mutex, in the
// middle of its call, while the task is inside onFramesWanted, and a start
// from inside that call. Whatever order they land in, the render must end
// consistent: rendering with a task that runs, or not rendering. Never
// "rendering" with no task: a render left so shows nothing more, and a
// further start does nothing either. Here the start lands after the pause
// (the pause's state change came first) and stands: the render goes on
// until the stop at 100. Against a close, the close wins.
TEST_F(RenderLifecycle, AStopAndAStartThatOverlapLeaveTheRenderConsistent)
{
    const struct {
        const char* why;
        bool close; // else setRendering(false)
    } rows[] = {
        {"a host thread's pause, held at the mutex, and a resume from the listener", false},
        {"a host thread's close, held at the mutex, and a resume from the listener", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        std::thread host;
        int stopResult = -1;
        rig.listener.onWanted = [&](int call) {
            if (call != 0)
                return;
            host = std::thread([&] {
                TestPlatform::parkNextLockOnThisThread();
                stopResult = row.close ? rig.render->close() : rig.render->setRendering(false);
            });
            EXPECT_TRUE(TestPlatform::waitForParkedLock());
            EXPECT_EQ(rig.render->setRendering(true), 0);
        };
        // Inside the task's wait for a frame, with the render mutex free.
        TestPlatform::at(10, [&host] {
            TestPlatform::releaseParkedLock();
            host.join();
        });
        rig.stopAt(100);
        const Strings events = rig.run();
        // A run that ended before 10 left the host thread parked.
        if (host.joinable()) {
            ADD_FAILURE() << "the run ended before the host's stop was let in";
            TestPlatform::releaseParkedLock();
            host.join();
        }
        EXPECT_EQ(stopResult, 0);
        const bool stoppedAt100 = TestPlatform::pendingActions() == 0;
        if (rig.render->isRendering()) {
            ADD_FAILURE() << "rendering, and no task runs";
            continue;
        }
        EXPECT_EQ(stoppedAt100, !row.close) << "the resume stands against a pause, not against a close";
        EXPECT_EQ(events.back(), row.close ? "@10 Exit Render Thread" : "@100 Exit Render Thread");
        if (row.close) {
            EXPECT_EQ(countOf(events, "closed"), 1);
            ASSERT_EQ(rig.render->open(), 0);
        }

        // A start works again.
        rig.log.clear();
        const int64_t restartedAt = TestPlatform::now();
        rig.stopAt(restartedAt + 60);
        EXPECT_EQ(rig.run(), (Strings{at(restartedAt, "Start Render Thread"), at(restartedAt, "wanted"),
                                      at(restartedAt + 50, "Render Waiting Frame Too Long."),
                                      at(restartedAt + 50, "wanted"), at(restartedAt + 60, "Exit Render Thread")}));
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// A task that never waits (the host answers each onFramesWanted with frames
// already due) holds the render mutex for good. A stop must still get in:
// the task sees it at its next test of the state, ends, and lets the mutex go.
TEST_F(RenderLifecycle, AStopGetsInWhileTheTaskNeverWaits)
{
    // The host answers with due frames until the stop has returned. Only a
    // stop that waits for the task to wait outlasts the guard; the task then
    // runs dry, waits, and lets that stop in, so the test ends either way.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::atomic<bool> stopped{false};
    std::atomic<bool> ranDry{false};
    RenderRig rig;
    rig.openAt(0);
    TestFrame& due = rig.frame(0);
    rig.listener.onWanted = [&](int) {
        if (stopped.load())
            return;
        if (std::chrono::steady_clock::now() > guard) {
            ranDry.store(true);
            return;
        }
        rig.render->pushFrame(&due);
    };
    EXPECT_EQ(rig.render->setRendering(true), 0);
    for (int i = 0; i < 20000 && rig.listener.wantedCalls.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.render->setRendering(false), 0);
    stopped.store(true);
    EXPECT_FALSE(ranDry.load()) << "the stop waited until the task waited";
    EXPECT_TRUE(TestPlatform::waitIdle());
    rig.render->close();
    rig.expectFramesBalanced();
}

// Starts and stops that come before the task loop runs the first posted
// run: each start posts one, the first to run serves the latest start, and
// the others find it served and return at once, without a trace.
TEST_F(RenderLifecycle, RunsQueuedBeforeTheLoopStartsOneMakeOneRun)
{
    const struct {
        const char* why;
        bool endStarted; // the last call is a start (else a stop)
        Strings expected;
    } rows[] = {
        {"start and stop three times: one run, which ends at once", false,
         {"@0 Start Render Thread", "@0 Exit Render Thread"}},
        {"three starts with two stops between: one run, which renders", true,
         {"@0 Start Render Thread", "@0 wanted", "@50 Render Waiting Frame Too Long.", "@50 wanted",
          "@60 Exit Render Thread"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        TestPlatform::holdTaskLoops();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.render->setRendering(true), 0);
            if (i < 2 || !row.endStarted) {
                EXPECT_EQ(rig.render->setRendering(false), 0);
            }
        }
        rig.stopAt(60);
        TestPlatform::releaseTaskLoops();
        EXPECT_TRUE(TestPlatform::waitIdle());
        EXPECT_EQ(rig.log.events(), row.expected);
        EXPECT_EQ(rig.render->isRendering(), false);
        EXPECT_EQ(rig.render->getTime(), row.endStarted ? 99 : 39) << "the clock ran only while the run rendered";
        rig.render->close();
    }
}

TEST_F(RenderLifecycle, AFramePushedWhileACloseRunsIsNotShownInTheNextFile)
{
    RenderRig rig;
    rig.openAt(39);
    rig.pushOnWanted(0, {&rig.frame(39)});
    TestFrame& next = rig.frame(30, "g30");
    rig.pushOnWanted(2, {&next});
    HookedFrame straggler(&rig.log, "straggler", 777777);
    // pushFrame has read Rendering; a close on another thread runs to its end
    // before the frame reaches the queue.
    straggler.onFirstAddRef = [&rig] {
        std::thread closer([&rig] { EXPECT_EQ(rig.render->close(), 0); });
        closer.join();
    };
    TestPlatform::at(20, [&rig, &straggler] {
        EXPECT_EQ(rig.render->pushFrame(&straggler), 0);
        EXPECT_EQ(rig.render->open(), 0);
        rig.render->setTime(0);
        EXPECT_EQ(rig.render->setRendering(true), 0);
    });
    rig.stopAt(100);
    const Strings events = rig.run();
    EXPECT_EQ(events, restartedEvents(20));
    EXPECT_EQ(straggler.refs.load(), 1) << "the queue's reference was released, once";
    EXPECT_EQ(straggler.locks.load(), 0);
    rig.render->close();
    rig.expectFramesBalanced();
}

// When setListener returns, the old listener is not in a call: a host may
// then tear down what it feeds from. The exception is the old listener
// replacing itself from inside onFramesWanted: setListener returns at once
// there, and the call goes on to its end. A task waiting for a frame asks
// the new listener at once.
TEST_F(RenderLifecycle, ReplacingTheListenerWaitsForACallInProgress)
{
    const struct {
        const char* why;
        bool fromInside;
    } rows[] = {
        {"a host thread replaces it while it is in onFramesWanted", false},
        {"it replaces itself from inside onFramesWanted", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        rig.openAt(39);
        RecordingListener second{rig.log};
        std::mutex lock;
        std::condition_variable changed;
        bool returned = false;
        bool returnedDuringTheCall = false;
        std::thread replacer;
        rig.listener.onWanted = [&](int call) {
            if (call != 0)
                return;
            if (row.fromInside) {
                const int32_t before = rig.listener.refs.load();
                EXPECT_EQ(rig.render->setListener(&second), 0);
                // The render's own reference is gone by the time setListener
                // returns (the call in progress keeps the one it holds).
                EXPECT_EQ(rig.listener.refs.load(), before - 1);
                return;
            }
            replacer = std::thread([&] {
                EXPECT_EQ(rig.render->setListener(&second), 0);
                std::lock_guard<std::mutex> guard(lock);
                returned = true;
                changed.notify_all();
            });
            // setListener has begun once it holds the new listener; this call
            // then goes on a while, in which setListener must not return.
            // (Not a timing check: a correct render passes whatever the
            // machine does; a render that returns early is caught at once.)
            for (int i = 0; i < 2000 && second.refs.load() == 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return returned; });
            returnedDuringTheCall = returned;
        };
        // The task's next wait lets the host thread's setListener in: hold the
        // wait (on the virtual clock it would end at once) until it returned.
        if (!row.fromInside) {
            TestPlatform::at(25, [&] {
                std::unique_lock<std::mutex> guard(lock);
                EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return returned; }));
            });
        }
        rig.stopAt(60);
        const Strings events = rig.run();
        if (replacer.joinable())
            replacer.join();
        EXPECT_FALSE(returnedDuringTheCall) << "setListener returned while the old listener was in a call";
        EXPECT_EQ(rig.listener.wantedCalls.load(), 1);
        EXPECT_EQ(second.wantedCalls.load(), 1) << "the next call goes to the new listener";
        if (row.fromInside) {
            EXPECT_EQ(events, (Strings{"@0 Start Render Thread", "@0 wanted", "@50 Render Waiting Frame Too Long.",
                                       "@50 wanted", "@60 Exit Render Thread"}));
        } else {
            EXPECT_EQ(events, (Strings{"@0 Start Render Thread", "@0 wanted", "@25 wanted", "@60 Exit Render Thread"}));
        }
        EXPECT_EQ(rig.listener.refs.load(), 1) << "nothing of the render's holds the old listener";
        rig.render->close();
        EXPECT_EQ(rig.render->setListener(&rig.listener), 0);
        EXPECT_EQ(second.refs.load(), 1);
    }
}

} // namespace
