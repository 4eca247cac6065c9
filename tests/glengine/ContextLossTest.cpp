// The end of the context the engine's GL objects live in while the engine
// lives on (a QOpenGLWidget moved to another top-level window): the frame
// shown last comes back in the next context only while its memory is still
// the engine's to read, and a newer frame pending goes up in its place.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GlEngineFixture.h"
#include "shuttle/ResultCodes.h"

namespace {

// What happens before the context goes, in order: the render's calls and the
// paints between them.
enum class Step {
    PostFirst,  // postFrame() of the first frame
    PostSecond, // postFrame() of the second frame
    DrawSecond, // drawFrame() of the second frame on a thread of its own,
                // painted until it returns
    Paint,      // a paint, which shows the frame handed over last
    Clear,      // clearFrame()
    Unset,      // unsetFormat()
};

TEST_F(GlEngineTest, LostContextBringsBackOnlyAFrameStillHeld)
{
    const TestPicture pictures[2] = {{4, 3, 5}, {4, 3, 6}};
    const struct {
        const char* name;
        std::vector<Step> steps;
        // The frame the next context shows (0 or 1), or -1: none, it stays
        // black. The memory of every other frame is unmapped before the
        // context goes, as its caller may free it: a read of it faults.
        int comesBack;
    } cases[] = {
        {"posted, still held", {Step::PostFirst, Step::Paint}, 0},
        {"withdrawn by clearFrame", {Step::PostFirst, Step::Paint, Step::Clear}, -1},
        {"format withdrawn", {Step::PostFirst, Step::Paint, Step::Unset}, -1},
        {"drawn by drawFrame", {Step::DrawSecond}, -1},
        // drawFrame()'s caller may free its frame once it returns, also
        // where the frame before it was posted and held.
        {"drawn by drawFrame after a posted frame", {Step::PostFirst, Step::Paint, Step::DrawSecond}, -1},
        // The first frame's caller may free it once the second is handed
        // over; the second is the one to show.
        {"a newer frame posted, not yet uploaded", {Step::PostFirst, Step::Paint, Step::PostSecond}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gl.makeCurrent();
        renewEngine();
        setFormat(4, 3);
        std::unique_ptr<GuardedFrame> frames[2] = {std::make_unique<GuardedFrame>(pictures[0], 12),
                                                   std::make_unique<GuardedFrame>(pictures[1], 12)};
        int handedOver = -1;
        for (Step step : c.steps) {
            switch (step) {
            case Step::PostFirst:
            case Step::PostSecond:
                handedOver = step == Step::PostFirst ? 0 : 1;
                post(*frames[handedOver]);
                break;
            case Step::DrawSecond: {
                handedOver = 1;
                std::atomic<int32_t> result{-1};
                std::thread renderThread([&] { result = engine->drawFrame(frames[1]->planes, frames[1]->strides); });
                // Paints until the one that uploads the frame ends the wait.
                while (result.load() == -1)
                    paintOneToOne(pictures[1]);
                renderThread.join();
                ASSERT_EQ(result.load(), Shuttle::kOk);
                ASSERT_EQ(comparePicture(lastImage, pictures[1], QPoint(1, 1)), "");
                break;
            }
            case Step::Paint:
                ASSERT_EQ(comparePicture(paintOneToOne(pictures[handedOver]), pictures[handedOver], QPoint(1, 1)),
                          "");
                break;
            case Step::Clear:
                EXPECT_EQ(engine->clearFrame(), Shuttle::kOk);
                break;
            case Step::Unset:
                EXPECT_EQ(engine->unsetFormat(), Shuttle::kOk);
                break;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (i != c.comesBack)
                frames[i].reset();
        }

        engine->onContextLost();
        GlContext next;
        std::string error;
        ASSERT_TRUE(next.create(error)) << error;
        engine->onInitGL();
        next.setTarget(6, 5);
        engine->onResize(6, 5);
        engine->onPaint(exchangedForPaint(QRect(QPoint(1, 1), QSize(4, 3))));
        lastImage = next.readBack();
        if (c.comesBack >= 0) {
            EXPECT_EQ(comparePicture(lastImage, pictures[c.comesBack], QPoint(1, 1)), "") << "the picture came back";
        } else {
            EXPECT_EQ(compareArea(lastImage, QRect(0, 0, 6, 5), qRgb(0, 0, 0), qRgb(0, 0, 0)), "")
                << "nothing to show";
        }
        engine->releaseGL();
    }
    gl.makeCurrent();
}

} // namespace
