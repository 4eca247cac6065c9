#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EventLog.h"
#include "RecordingEngine.h"
#include "RecordingListener.h"
#include "TestClock.h"
#include "TestFrame.h"
#include "TraceCapture.h"
#include "platform/TestPlatform.h"
#include "plinth/CObjectPtr.h"
#include "vrender/CVideoRender.h"

// A render on the tests' platform with a recording engine, listener, clock
// and counting frames, all writing into one event log stamped with virtual
// time. The test thread sets the host side up, starts the render and parks
// in TestPlatform::waitIdle(); the host's part then runs on the render
// thread, in onFramesWanted and in actions scheduled with TestPlatform::at.
//
// Construct it after TestPlatform::reset(). Member order: the render goes
// first, then the frames, engine and listener it referenced.
class RenderRig {
public:
    RenderRig()
    {
        render = Plinth::attach(new CVideoRender());
        initResult = render->init(&engine);
        render->setListener(&listener);
        listener.onWanted = [this](int call) {
            auto it = pushesOnWanted.find(call);
            if (it == pushesOnWanted.end())
                return;
            for (TestFrame* frame : it->second) {
                EXPECT_EQ(render->pushFrame(frame), 0) << frame->name;
            }
        };
    }

    ~RenderRig()
    {
        EXPECT_TRUE(TestPlatform::waitIdle()) << "the render task never returned";
        render.reset();
    }

    // A frame at `ms` (time base 1/1000) named f<ms>, or as given.
    TestFrame& frame(int64_t ms, std::string name = "")
    {
        frames.emplace_back(&log, name.empty() ? "f" + std::to_string(ms) : name, ms);
        return frames.back();
    }

    // Width and height set, opened, the clock set; the log cleared.
    void openAt(int64_t clockMs)
    {
        Weft::ParamValue value{};
        value.i32 = 320;
        ASSERT_EQ(render->setParameter(Weft::kParamWidth, &value, 1), 0);
        value.i32 = 240;
        ASSERT_EQ(render->setParameter(Weft::kParamHeight, &value, 1), 0);
        ASSERT_EQ(render->open(), 0);
        render->setTime(clockMs);
        log.clear();
    }

    // The host answers the call-th onFramesWanted (0-based) with these frames.
    void pushOnWanted(int call, std::vector<TestFrame*> pushed) { pushesOnWanted[call] = std::move(pushed); }

    // setRendering(false) from an action at virtual time t.
    void stopAt(int64_t t)
    {
        TestPlatform::at(t, [this] { render->setRendering(false); });
    }

    // Starts the task and waits until it has returned; the events it made.
    std::vector<std::string> run()
    {
        EXPECT_EQ(render->setRendering(true), 0);
        EXPECT_TRUE(TestPlatform::waitIdle()) << "the render task never returned";
        return log.events();
    }

    // Every frame back to the test's own reference, every lock ended.
    void expectFramesBalanced() const
    {
        for (const TestFrame& f : frames) {
            EXPECT_EQ(f.refs.load(), 1) << f.name;
            EXPECT_EQ(f.locks.load(), f.unlocks.load()) << f.name;
        }
    }

    EventLog log{[] { return TestPlatform::now(); }};
    TraceCapture capture{log};
    RecordingEngine engine{log};
    RecordingListener listener{log};
    TestClock clock;
    std::deque<TestFrame> frames;
    std::map<int, std::vector<TestFrame*>> pushesOnWanted;
    Plinth::CObjectPtr<CVideoRender> render;
    int32_t initResult = -1;
};

// The delivery of frame `name` at time `at`, after the shown frame `shown`
// (empty: none) was withdrawn: the engine's clearFrame before the planes'
// unlock, then the new frame's trace, lock and post.
inline std::vector<std::string> deliveryAt(int64_t at, const std::string& shown, const std::string& name,
                                           int64_t frameTime)
{
    const std::string stamp = "@" + std::to_string(at) + " ";
    std::vector<std::string> events;
    if (!shown.empty()) {
        events.push_back(stamp + "clearFrame");
        events.push_back(stamp + "unlock " + shown);
    }
    events.push_back(stamp + "Setup PrevFrame " + std::to_string(frameTime));
    events.push_back(stamp + "lock " + name + " mode 1");
    events.push_back(stamp + "postFrame " + name + " stride 6");
    return events;
}

// Appends b to a.
inline void append(std::vector<std::string>& a, const std::vector<std::string>& b) { a.insert(a.end(), b.begin(), b.end()); }
