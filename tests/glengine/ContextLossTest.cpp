// The end of the context the engine's GL objects live in while the engine
// lives on (a QOpenGLWidget moved to another top-level window): the shown
// frame comes back in the next context only while its memory is still the
// engine's to read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "GlEngineFixture.h"
#include "shuttle/ResultCodes.h"

namespace {

TEST_F(GlEngineTest, LostContextBringsBackOnlyAFrameStillHeld)
{
    const TestPicture shown{4, 3, 5};
    const struct {
        const char* name;
        // Handed over by drawFrame(), whose caller may free the frame as soon
        // as it returns, rather than by postFrame().
        bool drawn;
        // What follows before the context goes; the frame's memory is freed
        // after it unless the frame is still held.
        std::function<void(CGlEngine&)> then;
        bool comesBack;
    } cases[] = {
        {"posted, still held", false, nullptr, true},
        {"withdrawn by clearFrame", false, [](CGlEngine& e) { EXPECT_EQ(e.clearFrame(), Shuttle::kOk); }, false},
        {"format withdrawn", false, [](CGlEngine& e) { EXPECT_EQ(e.unsetFormat(), Shuttle::kOk); }, false},
        {"drawn by drawFrame", true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gl.makeCurrent();
        renewEngine();
        setFormat(4, 3);
        auto frame = std::make_unique<GuardedFrame>(shown, 12);
        if (c.drawn) {
            std::atomic<int32_t> result{-1};
            std::thread renderThread([&] { result = engine->drawFrame(frame->planes, frame->strides); });
            // Paints until the one that uploads the frame ends the wait.
            while (result.load() == -1)
                paintOneToOne(shown);
            renderThread.join();
            ASSERT_EQ(result.load(), Shuttle::kOk);
        } else {
            post(*frame);
        }
        ASSERT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "");
        if (c.then)
            c.then(*engine.get());
        if (!c.comesBack)
            frame.reset(); // unmapped: a read of it faults

        engine->onContextLost();
        GlContext next;
        std::string error;
        ASSERT_TRUE(next.create(error)) << error;
        engine->onInitGL();
        next.setTarget(6, 5);
        engine->onResize(6, 5);
        engine->onPaint(exchangedForPaint(QRect(QPoint(1, 1), QSize(4, 3))));
        lastImage = next.readBack();
        if (c.comesBack) {
            EXPECT_EQ(comparePicture(lastImage, shown, QPoint(1, 1)), "") << "the picture came back";
        } else {
            EXPECT_EQ(compareArea(lastImage, QRect(0, 0, 6, 5), qRgb(0, 0, 0), qRgb(0, 0, 0)), "")
                << "nothing to show";
        }
        engine->releaseGL();
    }
    gl.makeCurrent();
}

} // namespace
