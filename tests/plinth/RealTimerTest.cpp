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

    timer->start(); // counts from 0 again
    EXPECT_LT(timer->elapsed(), before);
}

} // namespace
