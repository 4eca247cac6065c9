// A frame's road through the engine allocates nothing once warmed up:
// hand-off, upload and paint. Counts every operator new of the process
// (ours and Qt's) while a window of frames runs.
#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "GlEngineFixture.h"
#include "shuttle/ResultCodes.h"

namespace {

using CountingAllocator::allocations;
using CountingAllocator::counting;

TEST_F(GlEngineTest, FramesAllocateNothingAfterWarmUp)
{
    const struct {
        const char* why;
        int stride;
    } cases[] = {{"one upload a frame", 192}, {"row by row", 193}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        const TestPicture picture{64, 48, 1};
        GuardedFrame frame(picture, c.stride);
        setFormat(64, 48);
        setViewport(66, 50);
        const QRect rect = exchangedForPaint(QRect(QPoint(1, 1), QSize(64, 48)));
        for (int warmUp = 0; warmUp < 3; ++warmUp) {
            ASSERT_EQ(engine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
            engine->onPaint(rect);
        }
        allocations = 0;
        counting = true;
        for (int i = 0; i < 50; ++i) {
            engine->postFrame(frame.planes, frame.strides);
            engine->onPaint(rect);
            engine->clearFrame();
        }
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
    }
}

} // namespace
