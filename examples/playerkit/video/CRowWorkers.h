#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace PlayerKit {

// A few threads that share out one job's rows with the thread that asks:
// the picture conversions that libswscale does not do (its slice threads
// are its own) run on them.
//
// The rows are taken in chunks from a shared counter, so that a thread that
// is held up (the machine is busy) takes fewer and no one waits for it at
// the end. The threads start with the first job and sleep between jobs.
//
// Used by one thread at a time (the picture converter's); the job runs on
// that thread and on the workers at once.
class CRowWorkers {
public:
    // threads: how many run a job in all, the caller's own included (at
    // least 1: the caller alone).
    explicit CRowWorkers(int threads);
    ~CRowWorkers();
    CRowWorkers(const CRowWorkers&) = delete;
    CRowWorkers& operator=(const CRowWorkers&) = delete;

    // Calls job(first, end) for chunks of rows covering [0, rows), each at
    // most chunk rows, on this thread and the workers, and returns when all
    // are done. job must be safe to call from several threads at once on
    // different rows.
    void run(int rows, int chunk, const std::function<void(int first, int end)>& job);

    int threads() const { return threadCount; }

    // The threads a job should have: the cores this process may run on (its
    // CPU affinity, which taskset and containers narrow), at most 16.
    static int threadsForThisProcess();

private:
    void work();
    // Takes chunks until none are left.
    void takeChunks();

    const int threadCount;
    std::vector<std::thread> workers;

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    // Under lock: the current job (one at a time), a count that tells the
    // workers a new one came, how many workers are still on it, the end.
    const std::function<void(int, int)>* job = nullptr;
    uint64_t generation = 0;
    int working = 0;
    bool quitting = false;
    // Set under lock before a job is announced; read by every thread on it.
    int jobRows = 0;
    int jobChunk = 1;
    // The next row to take, by any thread on the job.
    std::atomic<int> nextRow{0};
};

} // namespace PlayerKit
