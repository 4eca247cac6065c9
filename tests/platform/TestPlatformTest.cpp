// The virtual clock and the task loops of the tests' platform: every timing
// test of the render stands on these rules.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/PlatformTest.h"
#include "plinth/Atomic.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

using Plinth::CObjectPtr;

namespace {

// Gives the clock tests one mutex, condition and timer from the tests' platform. waitFor() takes
// the mutex itself, so a test calls it without holding the mutex.
class VirtualClockTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it resets the platform, so the objects below belong
        // to a fresh clock at virtual time 0.
        PlatformTest::SetUp();
        ASSERT_EQ(Plinth::createMutex(mutex.receive()), 0);
        ASSERT_EQ(Plinth::createCondition(condition.receive()), 0);
        ASSERT_EQ(Plinth::createTimer(timer.receive()), 0);
    }

    // Waits once for up to ms of virtual time. True means a notify ended the wait, false that it
    // reached its deadline.
    bool waitFor(uint32_t ms)
    {
        mutex->lock();
        const bool woken = condition->wait(mutex.get(), ms);
        mutex->unlock();
        return woken;
    }

    CObjectPtr<Plinth::IMutex> mutex;
    CObjectPtr<Plinth::ICondition> condition;
    CObjectPtr<Plinth::ITimer> timer;
};

TEST_F(VirtualClockTest, TimedWaitJumpsToItsDeadlineAndTimerFollows)
{
    // Started at virtual time 0, so the 40 ms wait leaves both the clock and elapsed() at 40.
    // stop() returns that figure, and elapsed() reads 0 afterwards.
    timer->start();
    EXPECT_FALSE(waitFor(40));
    EXPECT_EQ(TestPlatform::now(), 40);
    EXPECT_EQ(timer->elapsed(), 40u);
    EXPECT_EQ(timer->stop(), 40u);
    EXPECT_EQ(timer->elapsed(), 0u);
}

TEST_F(VirtualClockTest, ActionsRunInTimeOrderAndANotifyEndsTheWaitAtItsTime)
{
    std::vector<int64_t> ran;
    // Scheduled as 30, 10, 20, so the order found in ran can only come from the times, not from
    // the order of the calls.
    TestPlatform::at(30, [&] { ran.push_back(TestPlatform::now()); });
    TestPlatform::at(10, [&] { ran.push_back(TestPlatform::now()); });
    TestPlatform::at(20, [&] {
        ran.push_back(TestPlatform::now());
        condition->notify();
    });
    // The wait could last until 100, but the action at 20 notifies. It therefore ends at 20, with
    // the action at 30 still pending.
    EXPECT_TRUE(waitFor(100));
    EXPECT_EQ(ran, (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(TestPlatform::now(), 20);
    EXPECT_EQ(TestPlatform::pendingActions(), 1);

    // The action at 30 runs in the next wait, which then times out.
    EXPECT_FALSE(waitFor(50));
    EXPECT_EQ(ran.back(), 30);
    // The second wait began at 20, so its deadline is 20 + 50 = 70. The leftover action at 30 ran
    // on the way without ending it.
    EXPECT_EQ(TestPlatform::now(), 70);

    const auto waits = TestPlatform::waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_TRUE(waits[0].notified);
    EXPECT_EQ(waits[0].end, 20);
    EXPECT_FALSE(waits[1].notified);
    EXPECT_EQ(waits[1].start, 20);
}

TEST_F(VirtualClockTest, ANotifyWithNobodyWaitingIsNotRemembered)
{
    // Were this notify kept for later, the next wait would return true at once instead of running
    // out its 5 ms.
    condition->notify();
    EXPECT_FALSE(waitFor(5));
}

TEST_F(VirtualClockTest, ActionsBeyondTheDeadlineWait)
{
    bool ran = false;
    TestPlatform::at(50, [&] { ran = true; });
    // Ends at 49, one millisecond short of the action. The next wait's deadline is 49 + 1 = 50,
    // which shows that an action due exactly at the deadline still runs.
    EXPECT_FALSE(waitFor(49));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(waitFor(1));
    EXPECT_TRUE(ran);
}

TEST_F(VirtualClockTest, AnActionRunsWithTheWaitersMutexReleased)
{
    std::atomic<bool> lockedElsewhere{false};
    TestPlatform::at(5, [&] {
        // Another thread can take the mutex while the wait runs the action.
        std::thread other([&] {
            mutex->lock();
            lockedElsewhere = true;
            mutex->unlock();
        });
        // Joining inside the action is what proves the point: if the waiter still held the mutex,
        // the other thread could not finish and the test would hang here.
        other.join();
    });
    EXPECT_FALSE(waitFor(10));
    EXPECT_TRUE(lockedElsewhere);
}

// waitUnlessChanged reads its word after the beforeNextWait action, as the
// real condition reads it once the wait can be woken: a change made there is
// seen at once, at the current time, while a notify made there is not heard.
TEST_F(VirtualClockTest, AWaitUnlessChangedSeesAWordMovedJustBeforeItsWait)
{
    const struct {
        const char* why;
        bool moveTheWord; // else only notify
        bool result;
        int64_t end;
    } rows[] = {
        {"the word moved: ends at once", true, true, 0},
        {"only a notify: it is not heard, the wait runs out", false, false, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Puts the clock back to 0 and clears the wait records, so each row can expect exactly one
        // record and an absolute end time. The fixture's mutex and condition stay in use across
        // the reset.
        TestPlatform::reset();
        Plinth::AtomicWord word{0};
        TestPlatform::beforeNextWait([&] {
            if (row.moveTheWord)
                word = 1;
            // Issued in both rows, so the word alone makes the difference between them.
            condition->notify();
        });
        mutex->lock();
        // The wait expects the word to be 0. In the first row it reads 1 and returns true at time
        // 0; in the second it still reads 0 and times out at 30.
        EXPECT_EQ(condition->waitUnlessChanged(mutex.get(), 30, word, 0), row.result);
        mutex->unlock();
        ASSERT_EQ(TestPlatform::waits().size(), 1u);
        EXPECT_EQ(TestPlatform::waits()[0].end, row.end);
        EXPECT_EQ(TestPlatform::now(), row.end);
    }
}

TEST_F(PlatformTest, FactoriesFailAsToldAndCountTheirObjects)
{
    // Only one call is to fail, so the second createMutex() below succeeds without another reset.
    TestPlatform::failFactory(TestPlatform::Factory::Mutex, 42, 1);
    CObjectPtr<Plinth::IMutex> mutex;
    EXPECT_EQ(Plinth::createMutex(mutex.receive()), 42);
    EXPECT_FALSE(mutex);
    EXPECT_EQ(Plinth::createMutex(mutex.receive()), 0);
    // The failed call created nothing and is not counted.
    EXPECT_EQ(TestPlatform::createdCount(TestPlatform::Factory::Mutex), 1);
    const int alive = TestPlatform::aliveCount(TestPlatform::Factory::Mutex);
    mutex.reset();
    EXPECT_EQ(TestPlatform::aliveCount(TestPlatform::Factory::Mutex), alive - 1);
    EXPECT_EQ(Plinth::createTimer(nullptr), Plinth::kPlatformNullOut);
}

TEST_F(PlatformTest, LoggersRecordWritesAndReportTheChosenLevel)
{
    TestPlatform::setLogLevel(2);
    CObjectPtr<Plinth::ILogger> logger;
    ASSERT_EQ(Plinth::createLogger(logger.receive()), 0);
    EXPECT_EQ(logger->getLevel(), 2);
    // Written at level 3 while the logger reports 2, and still recorded: write() does not filter,
    // so checking the level is up to the caller.
    logger->write(3, nullptr, "text", "file.cpp", 7);
    const auto records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].tagIsNull);
    EXPECT_EQ(records[0].text, "text");
    EXPECT_EQ(records[0].line, 7);
}

// Appends its id to the test's vector when run. The vector has no lock: the loop's one worker does
// the writing, and the test reads only after waitIdle().
class CountingTask : public Plinth::ITask, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    CountingTask(std::vector<int>* log, int id, Plinth::ITaskLoop* loopToDrop = nullptr)
        : runs(log), taskId(id), drop(loopToDrop)
    {
    }
    int32_t prepare() override { return 0; }
    int32_t run() override
    {
        runs->push_back(taskId);
        if (drop)
            drop->release(); // the loop's last reference, from its own worker
        return 0;
    }
    void finish() override {}

private:
    std::vector<int>* runs;
    int taskId;
    Plinth::ITaskLoop* drop;
};

TEST_F(PlatformTest, TaskLoopRunsInOrderAndSurvivesItsDestructionFromATask)
{
    std::vector<int> runs;
    Plinth::ITaskLoop* loop = nullptr;
    // Held as a raw pointer because the third task gives up this reference; an owning pointer here
    // would release it a second time.
    ASSERT_EQ(Plinth::createTaskLoop(&loop, Plinth::kTaskLoopThread), 0);
    for (int i = 0; i < 3; ++i) {
        // The local pointer lets go of the task at the end of each round, so a queued task depends
        // on the loop's own reference. Once the third task is posted, the loop may be gone and
        // must not be used again.
        auto task = Plinth::attach<Plinth::ITask>(new CountingTask(&runs, i, i == 2 ? loop : nullptr));
        EXPECT_EQ(loop->post(task.get()), 0);
    }
    ASSERT_TRUE(TestPlatform::waitIdle());
    EXPECT_EQ(runs, (std::vector<int>{0, 1, 2}));
}

} // namespace
