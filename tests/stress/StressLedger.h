#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// What became of every host object the stress suite hands to renders: frames
// taken from the pool and given back, plane locks and unlocks, clocks and
// listeners alive, and the first broken promise seen (a second release, an
// unlock without a lock...). Any thread; counters are atomics, the first
// violation's text is under its own lock.
class StressLedger {
public:
    static StressLedger& instance()
    {
        static StressLedger ledger;
        return ledger;
    }

    void violation(const std::string& what)
    {
        violations.fetch_add(1);
        std::lock_guard<std::mutex> lock(textLock);
        if (firstViolation.empty())
            firstViolation = what;
    }
    std::string firstViolationText()
    {
        std::lock_guard<std::mutex> lock(textLock);
        return firstViolation;
    }

    std::atomic<int64_t> framesAcquired{0};
    std::atomic<int64_t> framesReturned{0};
    std::atomic<int64_t> framesPushed{0};
    std::atomic<int64_t> planeLocks{0};
    std::atomic<int64_t> planeUnlocks{0};
    std::atomic<int64_t> clocksAlive{0};
    std::atomic<int64_t> listenersAlive{0};
    std::atomic<int64_t> hostOperations{0};
    std::atomic<int64_t> violations{0};

private:
    std::mutex textLock;
    std::string firstViolation;
};
