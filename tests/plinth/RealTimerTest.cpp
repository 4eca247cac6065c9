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

// A reading is the whole milliseconds since start(), truncated: it never
// reads more than the steady clock has counted, taken from before start() to
// after the reading, and never less than the whole milliseconds counted from
// after start() returned to before the reading. (Rounded readings run up to
// half a millisecond ahead of real time.) The bounds hold however the machine
// schedules the test; each round reads where rounding and truncation differ,
// between 0.55 and 0.95 ms into a millisecond.
TEST(RealTimer, ReadsWholeElapsedMillisecondsNeverAheadOfTheSteadyClock)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    Plinth::CObjectPtr<Plinth::ITimer> timer;
    ASSERT_EQ(Plinth::createTimer(timer.receive()), Plinth::kPlatformOk);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const Clock::time_point beforeStart = Clock::now();
        timer->start();
        const Clock::time_point afterStart = Clock::now();
        // Into the late part of the millisecond (round % 3 + 0 to 2 ms in).
        const auto target = microseconds(1000 * (round % 3) + 550 + 10 * (round % 40));
        while (Clock::now() - afterStart < target) {
        }
        const Clock::time_point beforeRead = Clock::now();
        const uint32_t reading = round % 2 ? timer->elapsed() : timer->stop();
        const Clock::time_point afterRead = Clock::now();
        const auto most = duration_cast<milliseconds>(afterRead - beforeStart).count();
        const auto least = duration_cast<milliseconds>(beforeRead - afterStart).count();
        EXPECT_LE(reading, static_cast<uint32_t>(most)) << "ahead of real time";
        EXPECT_GE(reading, static_cast<uint32_t>(least));
        timer->stop();
    }
}

} // namespace
