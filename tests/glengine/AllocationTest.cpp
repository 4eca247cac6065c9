// A frame's road through the engine allocates nothing once warmed up:
// hand-off, upload and paint. Counts every operator new of the process
// (ours and Qt's) while a window of frames runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "GlEngineFixture.h"
#include "shuttle/ResultCodes.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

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
        const QRect rect = exchangedForPaint(QRect(QPoint(1, 1), QPoint(65, 49)));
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
