// The render with the real base library and real threads: host threads
// pushing while the task renders, seeks, pauses, close, and the render let go
// while its task is still finishing. Meant for ThreadSanitizer and
// AddressSanitizer; nothing here depends on timing, only on counts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "plinth/CObjectPtr.h"
#include "support/EventLog.h"
#include "support/RecordingEngine.h"
#include "support/RecordingListener.h"
#include "support/TestFrame.h"
#include "vrender/CVideoRender.h"

namespace {

// Swallows the trace lines for the test's lifetime; installed before any
// render thread exists and removed after the last one has ended.
class QuietStdout : public std::streambuf {
public:
    QuietStdout() : previous(std::cout.rdbuf(this)) {}
    ~QuietStdout() override { std::cout.rdbuf(previous); }

protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }

private:
    std::streambuf* const previous;
};

// Waits (bounded) until pred holds; false when it never did.
template <typename Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 2000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class RenderThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        render = Plinth::attach(new CVideoRender());
        ASSERT_EQ(render->init(&engine), 0);
        ASSERT_EQ(render->setListener(&listener), 0);
        Weft::ParamValue value{};
        value.i32 = 64;
        render->setParameter(Weft::kParamWidth, &value, 1);
        render->setParameter(Weft::kParamHeight, &value, 1);
        ASSERT_EQ(render->open(), 0);
    }

    void TearDown() override
    {
        if (render) {
            render->close();
            render.reset();
        }
        // The last reference may have gone on the loop's thread.
        EXPECT_TRUE(eventually([this] { return listener.refs.load() == 1 && engine.refs.load() == 1; }));
        for (const TestFrame& f : frames) {
            EXPECT_EQ(f.refs.load(), 1) << f.name;
            EXPECT_EQ(f.locks.load(), f.unlocks.load()) << f.name;
        }
    }

    // Each frame made due now on the render clock and pushed from this
    // thread; every push must be accepted (the render is rendering).
    void pushFrames(std::vector<TestFrame*> batch)
    {
        for (TestFrame* f : batch) {
            f->timestamp = render->getTime();
            EXPECT_EQ(render->pushFrame(f), 0);
        }
    }

    std::vector<TestFrame*> makeFrames(int count, const std::string& prefix)
    {
        std::vector<TestFrame*> made;
        for (int i = 0; i < count; ++i) {
            frames.emplace_back(nullptr, prefix + std::to_string(i), 0);
            made.push_back(&frames.back());
        }
        return made;
    }

    QuietStdout quiet;
    EventLog log; // unstamped; the engine and listener record into it
    RecordingEngine engine{log};
    RecordingListener listener{log};
    std::deque<TestFrame> frames;
    Plinth::CObjectPtr<CVideoRender> render;
};

TEST_F(RenderThreads, TwoHostThreadsPushWhileTheListenerPushesToo)
{
    const std::vector<TestFrame*> a = makeFrames(300, "a");
    const std::vector<TestFrame*> b = makeFrames(300, "b");
    const std::vector<TestFrame*> fromListener = makeFrames(100, "l");
    std::atomic<size_t> nextFromListener{0};
    // On the render thread, with the render mutex held.
    listener.onWanted = [&](int) {
        const size_t i = nextFromListener.fetch_add(1);
        if (i < fromListener.size()) {
            fromListener[i]->timestamp = render->getTime();
            render->pushFrame(fromListener[i]);
        }
    };
    render->setTime(0);
    ASSERT_EQ(render->setRendering(true), 0);
    std::thread first([&] { pushFrames(a); });
    std::thread second([&] { pushFrames(b); });
    first.join();
    second.join();
    // Not a timing check: only that the task really took frames meanwhile,
    // shown or skipped (frames stamped with the clock at their push are
    // rightly skipped when a loaded machine holds the task up).
    EXPECT_TRUE(eventually([&] {
        int taken = 0;
        for (const TestFrame* f : a)
            taken += f->timestampReads.load() > 0;
        for (const TestFrame* f : b)
            taken += f->timestampReads.load() > 0;
        return taken >= 50;
    }));
    EXPECT_EQ(render->setRendering(false), 0);
    EXPECT_EQ(render->close(), 0);
    EXPECT_FALSE(render->isRendering());
}

TEST_F(RenderThreads, SeekPauseResumeAndClose)
{
    render->setTime(0);
    ASSERT_EQ(render->setRendering(true), 0);
    std::atomic<bool> stop{false};
    const std::vector<TestFrame*> stream = makeFrames(400, "s");
    // The decoder's thread: a stream of frames 40 ms apart from where the
    // clock stands. (Stamped with the clock at each push instead, frames a
    // millisecond apart teach the render a duration of 1 ms, and a render
    // thread that a loaded machine holds up for a few milliseconds then
    // rightly skips all of them.)
    std::thread decoder([&] {
        const int64_t start = render->getTime() + 10;
        int64_t index = 0;
        for (TestFrame* f : stream) {
            if (stop.load())
                break;
            f->timestamp = start + 40 * index++;
            render->pushFrame(f); // 0 while rendering, shown at once while paused
        }
    });
    // Not a timing check: only that frames flow before the seeks begin.
    EXPECT_TRUE(eventually([this] { return engine.posts.load() >= 3; }));
    // The application's thread: seek, pause, resume, a still picture, seek.
    const std::vector<TestFrame*> stills = makeFrames(3, "still");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(render->flush(), 0);
        EXPECT_EQ(render->setTime(5000 * (round + 1)), 0);
        EXPECT_EQ(render->setRendering(false), 0);
        stills[round]->timestamp = 5000 * (round + 1);
        EXPECT_EQ(render->pushFrame(stills[round]), 0);
        EXPECT_EQ(render->setRendering(true), 0);
        std::this_thread::yield();
    }
    stop = true;
    decoder.join();
    EXPECT_EQ(render->close(), 0);
    Weft::ParamValue shown{};
    EXPECT_EQ(render->getParameter(Weft::kParamTimestamp, &shown), 0);
}

// A player going on to the next file: close, open, clock to 0, start, back
// to back while the old run still waits. Each time the new run must take
// over with its timer running, so the clock moves on from 0. (The same
// restart is pinned order by order on the virtual clock in
// RenderLifecycle.AQuickRestartEndsTheOldRunAndStartsAFreshOne; here it
// meets real threads.)
TEST_F(RenderThreads, QuickRestartsKeepTheClockRunning)
{
    render->setTime(0);
    ASSERT_EQ(render->setRendering(true), 0);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(render->close(), 0);
        ASSERT_EQ(render->open(), 0);
        ASSERT_EQ(render->setTime(0), 0);
        ASSERT_EQ(render->setRendering(true), 0);
        ASSERT_TRUE(eventually([this] { return render->getTime() > 0; })) << "the clock stood still after the restart";
    }
    EXPECT_EQ(render->close(), 0);
}

// Two host threads, one stopping (a pause or a close) and one starting,
// released together, round after round. Whatever order they land in, the
// render must end consistent: rendering with a task that runs (it takes a
// pushed frame and asks for more), or not rendering, and then a start works.
TEST_F(RenderThreads, OverlappingStopsAndStartsLeaveTheRenderConsistent)
{
    constexpr int kRounds = 600;
    const std::vector<TestFrame*> pool = makeFrames(2 * kRounds, "p");
    size_t nextFrame = 0;
    // Shows that a run is alive: a frame due now is taken and shown, and the
    // run asks for frames again.
    auto expectARunServes = [&] {
        const int asked = listener.wantedCalls.load();
        TestFrame* f = pool[nextFrame++];
        f->timestamp = render->getTime();
        EXPECT_EQ(render->pushFrame(f), 0);
        return eventually([&] { return listener.wantedCalls.load() > asked; });
    };
    // The task is often inside onFramesWanted, with the render mutex held,
    // when the host calls come: each then waits at the mutex, in the middle
    // of its call, and the two calls overlap there.
    listener.onWanted = [](int) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close against a resume" : "pause against a resume");
        render->setTime(0);
        ASSERT_EQ(render->setRendering(true), 0);
        for (int round = 0; round < kRounds / 2; ++round) {
            std::atomic<int> ready{0};
            auto together = [&ready] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
            };
            std::thread stopper([&] {
                together();
                if (close)
                    render->close();
                else
                    render->setRendering(false);
            });
            std::thread starter([&] {
                together();
                render->setRendering(true);
            });
            stopper.join();
            starter.join();
            if (!render->isRendering()) {
                if (close) {
                    ASSERT_EQ(render->open(), 0) << round;
                }
                ASSERT_EQ(render->setRendering(true), 0);
            }
            ASSERT_TRUE(expectARunServes()) << "round " << round << ": rendering, and no task runs";
        }
        ASSERT_EQ(render->close(), 0);
        ASSERT_EQ(render->open(), 0);
    }
}

TEST_F(RenderThreads, ReleasedWhileItsTaskIsFinishing)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto other = Plinth::attach(new CVideoRender());
        ASSERT_EQ(other->init(&engine), 0);
        Weft::ParamValue value{};
        value.i32 = 64;
        other->setParameter(Weft::kParamWidth, &value, 1);
        other->setParameter(Weft::kParamHeight, &value, 1);
        ASSERT_EQ(other->open(), 0);
        const std::vector<TestFrame*> some = makeFrames(3, "r" + std::to_string(round) + "-");
        ASSERT_EQ(other->setRendering(true), 0);
        for (TestFrame* f : some)
            other->pushFrame(f);
        // Stop and let go at once: the task may still be running, and the
        // last reference then goes on the loop's own thread.
        other->setRendering(false);
        other->flush();
        other.reset();
    }
}

} // namespace
