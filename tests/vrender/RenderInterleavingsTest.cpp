// The render under the interleaving explorer: each scenario is a few host
// threads and the render task, run under every schedule with up to two
// preemptions (the explorer switches threads at every mutex, condition and
// timer call and at each lock-free access of the render's own words). At
// every step the host objects check what must hold whatever the schedule:
// - no frame queued or held before a flush is handed to the engine after
//   that flush returned, none after close() returned;
// - the state reads Rendering exactly when a run serves it (a frame pushed
//   then is taken);
// - every thread can finish (the explorer fails a deadlock);
// - once setListener returned on a thread outside any listener call, the
//   old listener is in no call and is never called again;
// - the clock never goes back between two setTime calls;
// - an external clock is never called once the setSyncClock that detached
//   it returned;
// - open and close on two threads leave the render, the engine and the
//   listener agreeing on whether the render is open.
// The schedules each scenario explored are printed; docs/reliability.md
// keeps them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "explore/Explorer.h"
#include "glengine/IVideoEngine.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/IRenderListener.h"
#include "shuttle/ResultCodes.h"
#include "vrender/CVideoRender.h"

namespace {

// Swallows the render's trace lines: thousands of schedules would print
// tens of thousands of them.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

struct CoutSilencer {
    NullBuffer sink;
    std::streambuf* previous = std::cout.rdbuf(&sink);
    ~CoutSilencer() { std::cout.rdbuf(previous); }
};

// A frame whose fate the scenario follows. Owned by the scenario, never
// deleted through release(). Only one scenario thread runs at a time, so the
// plain fields need no lock.
class Frame : public Weft::IFrame {
public:
    Frame(std::string frameName, int64_t ms) : name(std::move(frameName)), time(ms) {}
    virtual ~Frame() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int getParameter(int id, Weft::ParamValue* value) override
    {
        if (id == Weft::kParamTimestamp) {
            value->i64 = time;
            return 0;
        }
        if (id == Weft::kParamTimeBase) {
            value->timeBase = Weft::TimeBase{1, 1000};
            return 0;
        }
        return Shuttle::kUnsupported;
    }
    int setParameter(int, const Weft::ParamValue*) override { return Shuttle::kUnsupported; }
    int lockPlanes(int, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        planes[0] = pixels;
        strides[0] = 3;
        ++locks;
        return 0;
    }
    void unlockPlanes() override { --locks; }

    const std::string name;
    const int64_t time;
    uint8_t pixels[3] = {};
    int refs = 1;
    int locks = 0;
    // Set when a flush or a close that began after this frame's push
    // returned: it may never reach the engine from then on.
    bool withdrawn = false;
    bool pushed = false;
};

// The scenario's frames, found by their pixels when the engine gets them.
class Frames {
public:
    Frame& add(const std::string& name, int64_t ms)
    {
        frames.emplace_back(name, ms);
        return frames.back();
    }
    Frame* byPixels(const uint8_t* pixels)
    {
        for (Frame& f : frames)
            if (f.pixels == pixels)
                return &f;
        return nullptr;
    }
    // What flush() and close() promise, for the frames pushed before they began.
    std::vector<Frame*> pushedSoFar()
    {
        std::vector<Frame*> out;
        for (Frame& f : frames)
            if (f.pushed)
                out.push_back(&f);
        return out;
    }
    void expectBalanced()
    {
        for (Frame& f : frames) {
            if (f.refs != 1)
                Explore::fail(f.name + " has " + std::to_string(f.refs) + " references at the end");
            if (f.locks != 0)
                Explore::fail(f.name + " is still locked at the end");
        }
    }
    std::deque<Frame> frames;
};

// The engine: checks each post against what the host was promised.
class CheckingEngine : public IVideoEngine {
public:
    explicit CheckingEngine(Frames& all) : frames(all) {}
    virtual ~CheckingEngine() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t getFormat(VideoFormat* format) override
    {
        *format = VideoFormat{Weft::kPixelFormatRgb24, 2048, 2048, 1, 1};
        return 0;
    }
    int32_t checkFormat(const VideoFormat*) override { return 0; }
    int32_t setFormat(const VideoFormat*) override
    {
        if (formatted)
            Explore::fail("setFormat on an engine that has a format");
        formatted = true;
        return 0;
    }
    int32_t drawFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override { return 0; }
    int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override
    {
        Frame* frame = frames.byPixels(planes[0]);
        if (!frame)
            Explore::fail("postFrame of planes no frame has");
        if (frame->withdrawn)
            Explore::fail(frame->name + " posted after a flush or close that followed its push returned");
        if (!formatted)
            Explore::fail(frame->name + " posted to an engine without a format");
        posted.push_back(frame->name);
        return 0;
    }
    int32_t clearFrame() override { return 0; }
    int32_t unsetFormat() override
    {
        formatted = false;
        return 0;
    }

    int refs = 1;
    bool formatted = false;
    std::vector<std::string> posted;

private:
    Frames& frames;
};

// A listener that knows whether it may be called, and answers wanted calls
// with a scenario's own step.
class CheckingListener : public IRenderListener {
public:
    explicit CheckingListener(std::string listenerName) : name(std::move(listenerName)) {}
    virtual ~CheckingListener() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int onOpened(Shuttle::IRender* render) override
    {
        enter();
        opened = true;
        if (whenOpened)
            whenOpened(render);
        leave();
        return 0;
    }
    int onFramesWanted(Shuttle::IRender* render) override
    {
        enter();
        ++wanted;
        if (whenWanted)
            whenWanted(render);
        leave();
        return 0;
    }
    int onClosed(Shuttle::IRender*) override
    {
        enter();
        opened = false;
        leave();
        return 0;
    }

    // After a setListener that replaced this one returned, on a thread in no
    // listener call: no call may be in progress or begin.
    void replacedFromOutside()
    {
        if (inCalls != 0)
            Explore::fail(name + " still in a call when setListener returned");
        replaced = true;
    }

    const std::string name;
    int refs = 1;
    int inCalls = 0;
    int wanted = 0;
    bool opened = false;
    bool replaced = false;
    std::function<void(Shuttle::IRender*)> whenOpened;
    std::function<void(Shuttle::IRender*)> whenWanted;

private:
    void enter()
    {
        if (replaced)
            Explore::fail(name + " called after setListener replaced it");
        ++inCalls;
    }
    void leave() { --inCalls; }
};

// An external clock that knows whether it may be called: once a
// setSyncClock that detached it returned (on a thread in no callback), the
// render may not call it again.
class CheckingClock : public Shuttle::ISyncClock {
public:
    virtual ~CheckingClock() = default;
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int64_t getTime() override
    {
        check();
        return Explore::now();
    }
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override
    {
        check();
        *out = Weft::TimeBase{1, 1000};
        return out;
    }
    bool isRunning() override
    {
        check();
        return true;
    }

    int refs = 1;
    bool detached = false;

private:
    void check()
    {
        if (detached)
            Explore::fail("the external clock called after setSyncClock detached it");
    }
};

// One schedule's objects. The render is let go first (~Rig), before the
// frames, engine and listener it may still hold references to.
struct Rig {
    Rig()
    {
        render = Plinth::attach(new CVideoRender());
        if (render->init(&engine) != 0)
            Explore::fail("init failed");
        render->setListener(&listener);
        Weft::ParamValue value{};
        value.i32 = 4;
        render->setParameter(Weft::kParamWidth, &value, 1);
        render->setParameter(Weft::kParamHeight, &value, 1);
    }
    ~Rig() { render.reset(); }

    // A push that returned: the promises of flushes and closes that begin
    // after it cover the frame.
    int push(Frame& frame)
    {
        const int result = render->pushFrame(&frame);
        frame.pushed = true;
        return result;
    }
    int flush()
    {
        const std::vector<Frame*> before = frames.pushedSoFar();
        const int result = render->flush();
        for (Frame* f : before)
            f->withdrawn = true;
        return result;
    }
    int close()
    {
        const std::vector<Frame*> before = frames.pushedSoFar();
        const int result = render->close();
        if (result == Shuttle::kOk)
            for (Frame* f : before)
                f->withdrawn = true;
        return result;
    }
    // At the end, with every thread done: the render, the engine and the
    // listener agree, and no frame is left referenced.
    void expectConsistent()
    {
        if (render->isRendering())
            Explore::fail("still rendering with every thread done");
        render->close();
        if (engine.formatted)
            Explore::fail("the engine keeps a format after close");
        if (listener.opened)
            Explore::fail("the listener was told opened last, but the render is closed");
        frames.expectBalanced();
    }

    Frames frames;
    CheckingEngine engine{frames};
    CheckingListener listener{"first"};
    // The one that replaces it in the scenarios that replace it.
    CheckingListener second{"second"};
    CheckingClock clock;
    Plinth::CObjectPtr<CVideoRender> render;
};

// Explores one scenario and fails the test with the failing schedule.
// Two preemptions in the plain build; one under the sanitizers, which run
// every schedule some 15 times slower (the plain build covers the full bound,
// the sanitizers check the memory and the races of what they run).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPreemptionBound = 1;
#else
constexpr int kPreemptionBound = 2;
#endif

void exploreScenario(const char* name, const std::function<void(Explore::Run&)>& body)
{
    CoutSilencer silence;
    Explore::Options options;
    options.preemptionBound = kPreemptionBound;
    const Explore::Outcome outcome = Explore::explore(body, options);
    std::cout.rdbuf(silence.previous);
    std::cerr << name << ": " << outcome.schedules << " schedules up to " << kPreemptionBound << " preemptions"
              << (outcome.complete ? "" : " (bound not exhausted)") << "\n";
    EXPECT_FALSE(outcome.failed) << name << ": " << outcome.failure;
    EXPECT_TRUE(outcome.complete) << name << ": the search stopped at its cap";
}

// A flush while the task holds a frame it waits for: the frame must not
// reach the engine once flush() has returned, however the task's wait ends
// (its timeout racing the flush included), and the frame pushed after the
// flush is shown.
TEST(RenderInterleavings, AFlushDropsEveryFrameBeforeIt)
{
    exploreScenario("flush during a wait", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        Frame& shown = rig->frames.add("shown", 0);
        Frame& ahead = rig->frames.add("ahead", 60);
        Frame& after = rig->frames.add("after", 0);
        rig->render->open();
        rig->render->setTime(0);
        rig->render->setRendering(true);
        rig->push(shown);
        rig->push(ahead);
        run.thread("host", [rig, &after] {
            // As the task's wait for `ahead` ends, at its time: the two are
            // free to come in either order.
            Explore::sleepUntil(60);
            rig->flush();
            rig->push(after);
            rig->render->setRendering(false);
        });
        if (!run.go())
            return;
        rig->expectConsistent();
    });
}

// Pause and resume from two threads while the task runs, as a player's GUI
// thread and its sound thread may: whatever order they land in, the render
// ends as the last change said, and while it reads Rendering a run serves
// it (a frame pushed then is taken).
TEST(RenderInterleavings, PauseAndResumeFromTwoThreads)
{
    exploreScenario("pause and resume", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        Frame& probe = rig->frames.add("probe", 0);
        rig->render->open();
        rig->render->setRendering(true);
        run.thread("pauser", [rig] { rig->render->setRendering(false); });
        run.thread("resumer", [rig, &probe] {
            rig->render->setRendering(true);
            if (!rig->render->isRendering())
                return;
            rig->push(probe);
            // A few waits for the task to take it: at most two of them can
            // end early (each is a preemption), the others let every other
            // thread run until it waits.
            const auto taken = [rig] { return !rig->engine.posted.empty() && rig->engine.posted.back() == "probe"; };
            for (int i = 0; i < 3 && !taken(); ++i)
                Explore::sleepUntil(Explore::now() + 1);
            // The other thread's stop may have come after the push (and
            // dropped the frame, as a stop does); otherwise it must be shown.
            if (rig->render->isRendering() && !taken())
                Explore::fail("the render reads Rendering, but no run took the frame pushed");
            rig->render->setRendering(false);
        });
        if (!run.go())
            return;
        rig->expectConsistent();
    });
}

// The task, inside onFramesWanted, replaces the listener while another
// thread opens (its onOpened calls back into the render) and a third starts
// the rendering: every thread finishes, and the old listener is never called
// once its replacement took effect.
TEST(RenderInterleavings, AListenerReplacedFromTheTaskWhileAnotherThreadOpens)
{
    exploreScenario("setListener from the task", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        Rig* const r = rig.get();
        rig->listener.whenOpened = [](Shuttle::IRender* render) { render->setTime(0); };
        rig->listener.whenWanted = [r](Shuttle::IRender* render) {
            if (r->listener.wanted == 1)
                render->setListener(&r->second);
        };
        run.thread("opener", [rig] { rig->render->open(); });
        run.thread("starter", [rig] {
            if (rig->render->setRendering(true) != Shuttle::kOk || !rig->render->isRendering())
                return;
            Explore::sleepUntil(Explore::now() + 100);
            rig->render->setRendering(false);
        });
        if (!run.go())
            return;
        rig->render->close();
        if (rig->listener.wanted > 1)
            Explore::fail("the old listener asked again after it replaced itself");
        rig->frames.expectBalanced();
    });
}

// A host thread replaces the listener while the task may be inside its
// onFramesWanted: when setListener returns the old one is in no call and is
// never called again.
TEST(RenderInterleavings, AListenerReplacedFromAHostThread)
{
    exploreScenario("setListener from a host thread", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        rig->render->open();
        rig->render->setRendering(true);
        run.thread("replacer", [rig] {
            rig->render->setListener(&rig->second);
            rig->listener.replacedFromOutside();
            Explore::sleepUntil(100);
            rig->render->setRendering(false);
        });
        if (!run.go())
            return;
        rig->render->close();
        rig->frames.expectBalanced();
    });
}

// open() and close() on two threads, from Idle and from Opened: each result
// says what happened, and the render, the engine and the listener end in
// agreement (the listener hears them in the order they took effect).
TEST(RenderInterleavings, OpenAgainstClose)
{
    for (const bool openedFirst : {false, true}) {
        SCOPED_TRACE(openedFirst ? "from Opened" : "from Idle");
        exploreScenario(openedFirst ? "open against close, from Opened" : "open against close, from Idle",
                        [openedFirst](Explore::Run& run) {
                            auto rig = std::make_shared<Rig>();
                            if (openedFirst)
                                rig->render->open();
                            auto opened = std::make_shared<int>(-1);
                            auto closed = std::make_shared<int>(-1);
                            run.thread("opener", [rig, opened] { *opened = rig->render->open(); });
                            run.thread("closer", [rig, closed] { *closed = rig->render->close(); });
                            if (!run.go())
                                return;
                            // The render is open exactly when the engine has the format
                            // and the listener heard onOpened last.
                            const bool engineOpen = rig->engine.formatted;
                            if (rig->listener.opened != engineOpen)
                                Explore::fail("the listener and the engine disagree on whether it is open");
                            if (rig->render->setRendering(true) == Shuttle::kOk && rig->render->isRendering() != engineOpen)
                                Explore::fail("the render's state and the engine disagree");
                            rig->render->setRendering(false);
                            const bool openedNow = *opened == Shuttle::kOk;
                            const bool closedNow = *closed == Shuttle::kOk;
                            if (!openedFirst && !openedNow)
                                Explore::fail("open from Idle failed");
                            if (!closedNow && !openedFirst && !engineOpen)
                                Explore::fail("close failed, yet the render ended closed");
                            rig->render->close();
                        });
    }
}

// A host thread reads the clock while the run ends and a new one begins: the
// clock never appears to go back without a setTime.
TEST(RenderInterleavings, TheClockNeverGoesBackAcrossTheEndOfARun)
{
    exploreScenario("getTime at the end of a run", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        rig->render->open();
        rig->render->setTime(1000);
        rig->render->setRendering(true);
        run.thread("player", [rig] { rig->render->setRendering(false); });
        run.thread("reader", [rig] {
            int64_t last = rig->render->getTime();
            for (int i = 0; i < 2; ++i) {
                const int64_t now = rig->render->getTime();
                if (now < last)
                    Explore::fail("the clock went back from " + std::to_string(last) + " to " + std::to_string(now));
                last = now;
            }
        });
        if (!run.go())
            return;
        rig->expectConsistent();
    });
}

// While the task times frames against an attached clock, a host thread
// seeks, detaches the clock and closes the render: the clock is never called
// once the detach returned, no frame from before the close reaches the
// engine after it, and everything ends closed and let go.
TEST(RenderInterleavings, AClockDetachedAndACloseWhileRendering)
{
    exploreScenario("setSyncClock and close while rendering", [](Explore::Run& run) {
        auto rig = std::make_shared<Rig>();
        Frame& first = rig->frames.add("first", 0);
        Frame& second = rig->frames.add("second", 30);
        rig->render->open();
        rig->render->setTime(0);
        rig->render->setSyncClock(&rig->clock);
        rig->render->setRendering(true);
        rig->push(first);
        rig->push(second);
        run.thread("host", [rig] {
            rig->render->setTime(10);
            rig->render->setSyncClock(nullptr);
            rig->clock.detached = true;
            rig->close();
        });
        if (!run.go())
            return;
        rig->expectConsistent();
        if (rig->clock.refs != 1)
            Explore::fail("the render still holds the detached clock");
    });
}

} // namespace
