// The base library's steady-clock timer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

namespace {

TEST(RealTimer, CountsFromStartAndReadsZeroAfterStop)
{
    Plinth::CObjectPtr<Plinth::ITimer> timer;
    ASSERT_EQ(Plinth::createTimer(timer.receive()), Plinth::kPlatformOk);
    EXPECT_FALSE(timer->isStarted());
    EXPECT_EQ(timer->elapsed(), 0u);
    EXPECT_EQ(timer->stop(), 0u) << "a timer never started counted nothing";

    timer->start();
    EXPECT_TRUE(timer->isStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const uint32_t before = timer->elapsed();
    EXPECT_GE(before, 25u);

    const uint32_t counted = timer->stop();
    EXPECT_GE(counted, before);
    EXPECT_FALSE(timer->isStarted());
    EXPECT_EQ(timer->elapsed(), 0u);

    // Counts from 0 again: no more than the time the restart and the reading
    // took (which a loaded machine may stretch past `before`), rounded up.
    const auto restarted = std::chrono::steady_clock::now();
    timer->start();
    const uint32_t again = timer->elapsed();
    const auto read = std::chrono::steady_clock::now();
    EXPECT_LE(static_cast<int64_t>(again), std::chrono::duration_cast<std::chrono::milliseconds>(read - restarted).count() + 1);
}

} // namespace
