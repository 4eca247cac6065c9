// The base library's recursive mutex and its condition. Real threads; the
// only real-time waits are the 20 ms timeouts that a condition's contract is
// about, and short pauses that give a wrong implementation room to fail.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plinth/Atomic.h"
#include "plinth/CMutexLock.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

using Plinth::CObjectPtr;
using Clock = std::chrono::steady_clock;

namespace {

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class RealSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Plinth::createMutex(mutex.receive()), Plinth::kPlatformOk);
        ASSERT_EQ(Plinth::createCondition(condition.receive()), Plinth::kPlatformOk);
    }

    // Spins (yielding) until the flag is set; false after a real-time guard.
    static bool eventually(const std::atomic<bool>& flag)
    {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (!flag) {
            if (Clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    // The calling thread holds the mutex once: another thread cannot take it
    // while this one holds it (given a pause), and gets it once it is given
    // up. The mutex is held again on return.
    void expectHeldOnceByThisThread(const char* why)
    {
        std::atomic<bool> gotIt{false};
        std::thread other([&] {
            mutex->lock();
            gotIt = true;
            mutex->unlock();
        });
        pause();
        EXPECT_FALSE(gotIt) << why;
        mutex->unlock();
        other.join();
        mutex->lock();
    }

    // True once no other thread holds the mutex: takes and gives it back.
    void lockAndUnlock()
    {
        Plinth::CMutexLock lock(mutex.get());
    }

    CObjectPtr<Plinth::IMutex> mutex;
    CObjectPtr<Plinth::ICondition> condition;
};

TEST_F(RealSyncTest, MutexIsRecursiveAndExcludesOtherThreadsUntilFullyUnlocked)
{
    mutex->lock();
    mutex->lock();
    std::atomic<int> stage{0};
    std::atomic<int> lockedAtStage{-1};
    std::thread other([&] {
        mutex->lock();
        lockedAtStage = stage.load();
        mutex->unlock();
    });
    pause();
    stage = 1;
    mutex->unlock(); // still held once
    pause();
    stage = 2;
    mutex->unlock();
    other.join();
    EXPECT_EQ(lockedAtStage, 2);
}

TEST_F(RealSyncTest, UnlockFromAThreadThatDoesNotHoldTheMutexIsIgnored)
{
    mutex->lock();
    std::thread([&] { mutex->unlock(); }).join();
    std::atomic<bool> gotIt{false};
    std::thread other([&] {
        mutex->lock();
        gotIt = true;
        mutex->unlock();
    });
    pause();
    EXPECT_FALSE(gotIt) << "the foreign unlock released the mutex";
    mutex->unlock();
    other.join();
    EXPECT_TRUE(gotIt);
    mutex->unlock(); // not held at all now: ignored as well
    lockAndUnlock();
}

TEST_F(RealSyncTest, WaitReturnsFalseAtItsTimeoutWithTheMutexHeldAgain)
{
    Plinth::CMutexLock lock(mutex.get());
    const auto start = Clock::now();
    EXPECT_FALSE(condition->wait(mutex.get(), 20));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    expectHeldOnceByThisThread("the mutex was not held again after the wait");
}

TEST_F(RealSyncTest, NotifyWithNobodyWaitingIsNotRemembered)
{
    condition->notify();
    condition->notify();
    Plinth::CMutexLock lock(mutex.get());
    EXPECT_FALSE(condition->wait(mutex.get(), 20));
    EXPECT_FALSE(condition->wait(mutex.get(), 0));
}

// The waiter is known to be inside wait() once the notifier can take the
// mutex that the waiter held up to the call.
TEST_F(RealSyncTest, NotifyWakesAWaiterWithTrue)
{
    for (uint32_t timeout : {Plinth::ICondition::kInfinite, 60000u}) {
        SCOPED_TRACE(timeout);
        std::atomic<bool> entering{false};
        std::atomic<bool> result{false};
        std::thread waiter([&] {
            Plinth::CMutexLock lock(mutex.get());
            entering = true;
            result = condition->wait(mutex.get(), timeout);
        });
        ASSERT_TRUE(eventually(entering));
        {
            Plinth::CMutexLock lock(mutex.get());
            condition->notify();
        }
        waiter.join();
        EXPECT_TRUE(result);
    }
}

// A wait on a mutex held more than once gives it up entirely, so that a
// notifier that needs the mutex can come in, and restores the depth.
TEST_F(RealSyncTest, WaitWithTheMutexHeldTwiceReleasesAndRestoresBothLevels)
{
    std::atomic<bool> entering{false};
    std::atomic<bool> result{false};
    std::atomic<bool> stillHeld{false};
    std::thread waiter([&] {
        mutex->lock();
        mutex->lock();
        entering = true;
        result = condition->wait(mutex.get(), Plinth::ICondition::kInfinite);
        mutex->unlock();
        // Held once more: another thread must still be kept out.
        std::atomic<bool> gotIt{false};
        std::thread probe([&] {
            mutex->lock();
            gotIt = true;
            mutex->unlock();
        });
        pause();
        stillHeld = !gotIt;
        mutex->unlock();
        probe.join();
    });
    ASSERT_TRUE(eventually(entering));
    {
        Plinth::CMutexLock lock(mutex.get());
        condition->notify();
    }
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(stillHeld);
}

// Two waiters share the condition: one notify wakes exactly one of them and
// the other, though its thread may be woken too, must not return true.
TEST_F(RealSyncTest, OneNotifyWakesOneWaiterAndNeverASecondOne)
{
    std::atomic<int> entered{0};
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            Plinth::CMutexLock lock(mutex.get());
            entered++;
            if (condition->wait(mutex.get(), Plinth::ICondition::kInfinite))
                woken++;
            else
                timedOut++;
        });
    }
    const auto limit = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        Plinth::CMutexLock lock(mutex.get()); // both inside wait() once they have entered
        if (entered == 2 || Clock::now() > limit)
            break;
    }
    ASSERT_EQ(entered, 2);
    condition->notify();
    while (woken < 1 && Clock::now() < limit)
        std::this_thread::yield();
    pause();
    EXPECT_EQ(woken, 1);
    condition->notify();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(timedOut, 0);
}

// Notifies racing with short timeouts: a true result always has a notify
// behind it (never more trues than notifies).
TEST_F(RealSyncTest, NotifyRacingTimeoutsNeverYieldsAnUnbackedTrue)
{
    constexpr int kWaits = 300;
    std::atomic<bool> done{false};
    std::atomic<int> notifies{0};
    std::thread notifier([&] {
        while (!done) {
            condition->notify();
            notifies++;
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    int trues = 0;
    for (int i = 0; i < kWaits; ++i) {
        Plinth::CMutexLock lock(mutex.get());
        if (condition->wait(mutex.get(), 1))
            trues++;
    }
    done = true;
    notifier.join();
    EXPECT_LE(trues, notifies.load());
}

// waitUnlessChanged: a word that moved before the wait began ends it at
// once, as a notify would, even without a time limit; the mutex stays held.
// An unmoved word waits as wait() does.
TEST_F(RealSyncTest, AWaitUnlessChangedEndsAtOnceForAWordThatMoved)
{
    Plinth::AtomicWord word{7};
    Plinth::CMutexLock lock(mutex.get());
    EXPECT_FALSE(condition->waitUnlessChanged(mutex.get(), 20, word, 7));
    word = 8;
    EXPECT_TRUE(condition->waitUnlessChanged(mutex.get(), Plinth::ICondition::kInfinite, word, 7));
    expectHeldOnceByThisThread("the mutex was given up");
}

// A wait that ended at once for a moved word is no waiter any more: the
// next notify goes to the thread that waits after it, not to the first
// wait's dead record (the waiter would then sleep to its timeout).
TEST_F(RealSyncTest, AWaitThatEndedAtOnceLeavesNoWaiterBehind)
{
    Plinth::AtomicWord word{8};
    {
        Plinth::CMutexLock lock(mutex.get());
        ASSERT_TRUE(condition->waitUnlessChanged(mutex.get(), 60000, word, 7));
    }
    std::atomic<bool> entering{false};
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        Plinth::CMutexLock lock(mutex.get());
        entering = true;
        result = condition->wait(mutex.get(), 10000);
    });
    ASSERT_TRUE(eventually(entering));
    {
        Plinth::CMutexLock lock(mutex.get());
        condition->notify();
    }
    waiter.join();
    EXPECT_TRUE(result) << "the notify went to a wait that had already returned";
}

// A producer that takes no mutex (as pushFrame): it adds an item, moves the
// word, then notifies. A consumer that reads the word before it looks for
// items never sleeps through one, however the two interleave: each of its
// waits ends by the item, long before the guard.
TEST_F(RealSyncTest, AProducerWithoutTheMutexIsNeverSleptThrough)
{
    constexpr int kItems = 3000;
    Plinth::AtomicWord word{0};
    std::atomic<int> items{0};
    std::atomic<bool> go{false};
    std::thread producer([&] {
        while (!go) {
        }
        for (int i = 0; i < kItems; ++i) {
            while (items.load() != 0) // one at a time: each is a fresh race
                std::this_thread::yield();
            items.fetch_add(1);
            Plinth::atomicIncrement(word);
            condition->notify();
        }
    });
    int taken = 0;
    int slept = 0;
    {
        Plinth::CMutexLock lock(mutex.get());
        go = true;
        while (taken < kItems) {
            const int32_t seen = word.load(std::memory_order_acquire);
            if (items.load() == 0) {
                if (!condition->waitUnlessChanged(mutex.get(), 10000, word, seen)) {
                    ++slept;
                    continue;
                }
            }
            if (items.load() > 0) {
                items.fetch_sub(1);
                ++taken;
            }
        }
    }
    producer.join();
    EXPECT_EQ(slept, 0) << "a wait timed out with an item there";
}

// A mutex of somebody else's making, for a wait that cannot use it.
class CForeignMutex : public Plinth::IMutex, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    void lock() override {}
    void unlock() override {}
};

TEST_F(RealSyncTest, WaitOnAMutexItCannotUseReturnsFalseAtOnce)
{
    CObjectPtr<Plinth::IMutex> foreign = Plinth::attach<Plinth::IMutex>(new CForeignMutex);
    const auto start = Clock::now();
    EXPECT_FALSE(condition->wait(nullptr, Plinth::ICondition::kInfinite));
    EXPECT_FALSE(condition->wait(foreign.get(), Plinth::ICondition::kInfinite));
    EXPECT_FALSE(condition->wait(mutex.get(), Plinth::ICondition::kInfinite)) << "not held by the caller";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    lockAndUnlock();
}

} // namespace
