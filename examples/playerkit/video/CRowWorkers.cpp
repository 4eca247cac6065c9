#include "video/CRowWorkers.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>

namespace PlayerKit {

namespace {

// More than this is more than a picture's rows need: the memory's bandwidth
// runs out first.
constexpr int kMostThreads = 16;

} // namespace

int CRowWorkers::threadsForThisProcess()
{
    // libavutil counts the cores of the process's affinity mask, not the
    // machine's.
    return std::clamp(av_cpu_count(), 1, kMostThreads);
}

CRowWorkers::CRowWorkers(int threads) : threadCount(std::max(1, threads)) {}

CRowWorkers::~CRowWorkers()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        quitting = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void CRowWorkers::takeChunks()
{
    for (;;) {
        const int first = nextRow.fetch_add(jobChunk);
        if (first >= jobRows)
            return;
        (*job)(first, std::min(jobRows, first + jobChunk));
    }
}

void CRowWorkers::work()
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return quitting || generation != seen; });
        if (quitting)
            return;
        seen = generation;
        guard.unlock();
        takeChunks();
        guard.lock();
        if (--working == 0)
            finished.notify_one();
    }
}

void CRowWorkers::run(int rows, int chunk, const std::function<void(int, int)>& rowJob)
{
    if (rows <= 0)
        return;
    if (threadCount == 1) {
        for (int first = 0; first < rows; first += std::max(1, chunk))
            rowJob(first, std::min(rows, first + std::max(1, chunk)));
        return;
    }
    if (workers.empty()) {
        for (int i = 1; i < threadCount; ++i)
            workers.emplace_back([this] { this->work(); });
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        job = &rowJob;
        jobRows = rows;
        jobChunk = std::max(1, chunk);
        nextRow.store(0);
        working = static_cast<int>(workers.size());
        ++generation;
    }
    wake.notify_all();
    takeChunks();
    // Every worker comes by once per job, late or not, so that none is
    // still reading the job when the next one is set.
    std::unique_lock<std::mutex> guard(lock);
    finished.wait(guard, [&] { return working == 0; });
    job = nullptr;
}

} // namespace PlayerKit
