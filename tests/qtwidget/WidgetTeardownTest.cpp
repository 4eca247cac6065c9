// Widgets destroyed while the engine's hooks are reaching them from other
// threads. Meant for the sanitizer builds: a hook that touched a destroyed
// widget shows up there as a use after free or a data race.

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/PlatformTest.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ResultCodes.h"
#include "TestFrame.h"
#include "TestListener.h"
#include "WidgetTestSupport.h"

using namespace WidgetTest;

namespace {

constexpr int kFrameWidth = 32;
constexpr int kFrameHeight = 24;

class WidgetTeardownTest : public PlatformTest {
protected:
    static Plinth::CObjectPtr<Shuttle::IRender> configuredRender(CRenderWidget& widget, TestListener* listener)
    {
        Plinth::CObjectPtr<Shuttle::IRender> render;
        EXPECT_EQ(widget.getRender(render.receive()), Shuttle::kOk);
        EXPECT_EQ(render->setListener(listener), Shuttle::kOk);
        Weft::ParamValue v{};
        v.i32 = kFrameWidth;
        render->setParameter(Weft::kParamWidth, &v, 1);
        v.i32 = kFrameHeight;
        render->setParameter(Weft::kParamHeight, &v, 1);
        return render;
    }
};

// The render task delivers frames (the repaint hook, on the task's thread)
// while the GUI thread destroys the widget; the render goes on without it.
TEST_F(WidgetTeardownTest, WidgetDiesWhileTheRenderTaskDeliversFrames)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto* widget = new CapturingWidget();
        widget->capture = false;
        ASSERT_TRUE(showAt(*widget, {64, 48}));

        // The application's side, asked for by the task. Every frame is due
        // at time 0, where the virtual clock stands: each is shown at once,
        // a stream as fast as the task can deliver it.
        Plinth::CObjectPtr<TestListener> listener = Plinth::attach(new TestListener());
        listener->wanted = [](Shuttle::IRender* render) {
            for (int i = 0; i < 2; ++i) {
                Plinth::CObjectPtr<TestFrame> frame =
                    Plinth::attach(new TestFrame(kFrameWidth, kFrameHeight, Qt::blue, 0));
                render->pushFrame(frame.get());
            }
        };
        Plinth::CObjectPtr<Shuttle::IRender> render = configuredRender(*widget, listener.get());

        // A host thread opens (the format hook) and starts the render.
        std::thread host([&] {
            EXPECT_EQ(render->open(), Shuttle::kOk);
            EXPECT_EQ(render->setTime(0), Shuttle::kOk);
            EXPECT_EQ(render->setRendering(true), Shuttle::kOk);
        });
        ASSERT_TRUE(waitUntil([&] { return widget->paints >= 2 + round % 3; }));
        delete widget; // frames keep coming
        host.join();

        // The render lives on with its engine, whose hooks now do nothing.
        const int wanted = listener->wantedCalls.load();
        ASSERT_TRUE(waitUntil([&] { return listener->wantedCalls.load() > wanted + 2; }));
        settle(); // a repaint call queued for the dead widget must be dropped
        EXPECT_EQ(render->setRendering(false), Shuttle::kOk);
        EXPECT_EQ(render->close(), Shuttle::kOk);
        EXPECT_TRUE(TestPlatform::waitIdle());
        render.reset();
    }
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

// Still frames shown from a host thread (both hooks on that thread: open's
// format hook and every push's repaint hook) while the widget dies.
TEST_F(WidgetTeardownTest, WidgetDiesWhileAHostThreadOpensAndShowsStills)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto* widget = new CapturingWidget();
        widget->capture = false;
        ASSERT_TRUE(showAt(*widget, {64, 48}));
        Plinth::CObjectPtr<TestListener> listener = Plinth::attach(new TestListener());
        Plinth::CObjectPtr<Shuttle::IRender> render = configuredRender(*widget, listener.get());

        std::atomic<bool> stop{false};
        std::atomic<int> shown{0};
        std::thread host([&] {
            Plinth::CObjectPtr<TestFrame> frame =
                Plinth::attach(new TestFrame(kFrameWidth, kFrameHeight, Qt::yellow));
            while (!stop.load()) {
                EXPECT_EQ(render->open(), Shuttle::kOk);
                for (int i = 0; i < 20; ++i) {
                    EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
                    shown.fetch_add(1);
                }
                EXPECT_EQ(render->close(), Shuttle::kOk);
            }
        });
        ASSERT_TRUE(waitUntil([&] { return widget->paints >= 2 + round % 3; }));
        delete widget;
        const int before = shown.load();
        ASSERT_TRUE(waitUntil([&] { return shown.load() > before + 100; }));
        stop.store(true);
        host.join();
        settle();
        EXPECT_EQ(listener->opened.load(), listener->closed.load());
        render.reset();
    }
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

// What a player does when it stops: close, release the render and delete the
// widget at once, while the render's task may still be ending and drop the
// engine's last reference on its own thread. The GL objects must be gone by
// then (deleted by the widget with its context current), or the task deletes
// them while the GUI thread destroys their context.
TEST_F(WidgetTeardownTest, StopReleaseAndDeleteAtOnce)
{
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        auto* widget = new CapturingWidget();
        widget->capture = false;
        ASSERT_TRUE(showAt(*widget, {64, 48}));
        Plinth::CObjectPtr<TestListener> listener = Plinth::attach(new TestListener());
        listener->wanted = [](Shuttle::IRender* render) {
            Plinth::CObjectPtr<TestFrame> frame =
                Plinth::attach(new TestFrame(kFrameWidth, kFrameHeight, Qt::green, 0));
            render->pushFrame(frame.get());
        };
        Plinth::CObjectPtr<Shuttle::IRender> render = configuredRender(*widget, listener.get());
        ASSERT_EQ(render->open(), Shuttle::kOk);
        ASSERT_EQ(render->setTime(0), Shuttle::kOk);
        ASSERT_EQ(render->setRendering(true), Shuttle::kOk);
        ASSERT_TRUE(waitUntil([&] { return widget->paints >= 2; }));

        EXPECT_EQ(render->close(), Shuttle::kOk);
        render.reset();
        delete widget;
    }
    EXPECT_TRUE(TestPlatform::waitIdle());
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

} // namespace
