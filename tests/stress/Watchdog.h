#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the process with a message when the scope it guards has not finished
// within `limit`: a hang in the suite fails its test instead of holding ctest
// until its own timeout, and says which phase hung.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : guard([this, limit] { watch(limit); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_all();
        guard.join();
    }

    // What the guarded code is doing now; a string literal.
    void phase(const char* what) { currentPhase.store(what); }

private:
    void watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (wake.wait_for(hold, limit, [this] { return done; }))
            return;
        std::fprintf(stderr, "stress watchdog: no end after %lld s, hung in phase \"%s\"\n",
                     static_cast<long long>(limit.count()), currentPhase.load());
        std::fflush(stderr);
        std::_Exit(3);
    }

    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<const char*> currentPhase{"start"};
    std::thread guard;
};
