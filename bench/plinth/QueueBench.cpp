// The fast queue beside a mutex-guarded deque and moodycamel's queues, all
// holding the same reference-counted elements: an uncontended push+pop pair,
// and the throughput of one and of four producers feeding one consumer.
// allocs_per_push counts the producers' allocations after warm-up.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BenchQueues.h"
#include "ThreadAllocations.h"

namespace {

// Distinct elements, so that producer and consumer do not always touch the
// same reference count.
class ItemPool {
public:
    ItemPool() : items(kSize) {}
    IBenchItem* at(size_t i) { return &items[i & (kSize - 1)]; }

private:
    static constexpr size_t kSize = 4096;
    std::vector<CBenchItem> items;
};

template <typename Queue>
void pushPopPair(benchmark::State& state)
{
    ItemPool pool;
    Queue queue;
    IBenchItem* out = nullptr;
    for (int i = 0; i < 64; ++i) { // warm-up
        queue.push(pool.at(i));
        queue.pop(&out);
        out->release();
    }
    size_t i = 0;
    const int64_t before = threadAllocations();
    for (auto _ : state) {
        queue.push(pool.at(i++));
        queue.pop(&out);
        out->release();
    }
    state.counters["allocs_per_push"] = double(threadAllocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Elements moved per iteration: long enough to bury thread start-up.
constexpr int kTransfer = 200000;

// One transfer: `producers` threads push kTransfer elements between them,
// this thread pops them all. Returns the producers' allocations.
template <typename Queue>
int64_t transfer(Queue& queue, ItemPool& pool, int producers)
{
    std::atomic<int64_t> allocations{0};
    std::vector<std::thread> threads;
    const int share = kTransfer / producers;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            const int64_t before = threadAllocations();
            for (int i = 0; i < share; ++i)
                queue.push(pool.at(size_t(p) * share + i));
            allocations += threadAllocations() - before;
        });
    }
    IBenchItem* out = nullptr;
    for (int taken = 0; taken < share * producers;) {
        if (queue.pop(&out)) {
            out->release();
            ++taken;
        } else {
            spinPause(); // the same polite poll for every queue
        }
    }
    for (auto& t : threads)
        t.join();
    return allocations;
}

template <typename Queue>
void throughput(benchmark::State& state)
{
    const int producers = int(state.range(0));
    ItemPool pool;
    Queue queue;
    // Warm-up: the queue grows to the most it can hold in a transfer, so the
    // figures show what pushes allocate once it has.
    IBenchItem* out = nullptr;
    for (int i = 0; i < kTransfer; ++i)
        queue.push(pool.at(i));
    while (queue.pop(&out))
        out->release();
    transfer(queue, pool, producers);
    int64_t allocations = 0;
    for (auto _ : state)
        allocations += transfer(queue, pool, producers);
    const double pushes = double(state.iterations()) * (kTransfer / producers) * producers;
    state.counters["allocs_per_push"] = double(allocations) / pushes;
    state.SetItemsProcessed(int64_t(pushes));
}

} // namespace

BENCHMARK_TEMPLATE(pushPopPair, FastQueue)->Name("PushPop/CFastQueue");
BENCHMARK_TEMPLATE(pushPopPair, MutexDequeQueue)->Name("PushPop/MutexDeque");
BENCHMARK_TEMPLATE(pushPopPair, ReaderWriterQueue)->Name("PushPop/moodycamel_ReaderWriterQueue");
BENCHMARK_TEMPLATE(pushPopPair, ConcurrentQueue)->Name("PushPop/moodycamel_ConcurrentQueue");

BENCHMARK_TEMPLATE(throughput, FastQueue)->Name("1P1C/CFastQueue")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(throughput, MutexDequeQueue)->Name("1P1C/MutexDeque")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(throughput, ReaderWriterQueue)->Name("1P1C/moodycamel_ReaderWriterQueue")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(throughput, ConcurrentQueue)->Name("1P1C/moodycamel_ConcurrentQueue")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(throughput, FastQueue)->Name("4P1C/CFastQueue")->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(throughput, MutexDequeQueue)->Name("4P1C/MutexDeque")->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(throughput, ConcurrentQueue)->Name("4P1C/moodycamel_ConcurrentQueue")->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
