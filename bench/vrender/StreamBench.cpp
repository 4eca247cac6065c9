// The render with the real base library and an engine that only records:
// streams at 30, 60 and 120 fps on an idle machine and with every core busy,
// and the cost of pushFrame while rendering beside a mutex-guarded queue.
//
// Stream figures (one run of LUMAPANE_BENCH_SECONDS, default 10, per case):
// - err_p50_ms, err_p99_ms, err_max_ms: |delivery - due| of each frame, where
//   delivery is the engine's postFrame and due is the frame's time on the
//   render clock (the clock's origin is measured against steady_clock at a
//   tick of its millisecond counter, so errors have sub-ms resolution);
//   err_min_ms is the earliest (signed) delivery.
// - skipped: frames the render skipped as late; underruns: waits for a frame
//   that timed out (the feeder is the listener, so there should be none).
// - cpu_us_per_frame: the render thread's CPU time per shown frame.
// - allocs_per_frame: operator new calls on the render thread per shown
//   frame, after the first second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include <time.h>

#include "BenchHost.h"
#include "ThreadAllocations.h"
#include "glengine/IVideoEngine.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/IRenderListener.h"
#include "vrender/CVideoRender.h"
#include "vrender/TimeConversion.h"
#include "weft/IFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double benchSeconds()
{
    const char* s = std::getenv("LUMAPANE_BENCH_SECONDS");
    const double v = s ? std::atof(s) : 10.0;
    return v > 0 ? v : 10.0;
}

// Counts the render's trace lines that matter here and drops the rest, so
// the benchmark's own report (also on std::cout) stays readable. Swapped in
// only while a render runs.
class TraceCounter : public std::streambuf {
public:
    std::atomic<int> skipped{0};
    std::atomic<int> underruns{0};
    std::atomic<int> starts{0};
    std::atomic<int> exits{0};

protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Each line begins with its text, written in one piece.
        auto startsWith = [&](const char* text) {
            const std::streamsize len = static_cast<std::streamsize>(std::strlen(text));
            return n >= len && std::memcmp(s, text, static_cast<size_t>(len)) == 0;
        };
        if (startsWith("Skip Frame"))
            ++skipped;
        else if (startsWith("Render Waiting"))
            ++underruns;
        else if (startsWith("Start Render"))
            ++starts;
        else if (startsWith("Exit Render"))
            ++exits;
        return n;
    }
};

// Records, on the render thread, when each frame reached the engine. All
// storage is reserved up front so that recording allocates nothing.
class TimingEngine : public NullEngine {
public:
    explicit TimingEngine(size_t capacity)
    {
        deliveries.reserve(capacity);
        planesSeen.reserve(capacity);
    }
    int32_t postFrame(uint8_t* const planes[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override
    {
        if (deliveries.size() < deliveries.capacity()) {
            const int64_t reading = renderClock ? renderClock->getTime() : 0;
            deliveries.push_back(Delivery{Clock::now(), reading, threadCpuNs(), threadAllocations()});
            planesSeen.push_back(planes[0]);
            delivered.store(deliveries.size(), std::memory_order_release);
        }
        return 0;
    }

    struct Delivery {
        Clock::time_point at;
        int64_t clockMs; // the render clock's reading
        int64_t cpuNs;
        int64_t allocations;
    };
    // Set before rendering starts; read on the render thread.
    Shuttle::ISyncClock* renderClock = nullptr;
    // How many deliveries are recorded; any thread.
    std::atomic<size_t> delivered{0};
    // Render thread while rendering; read after the run.
    std::vector<Delivery> deliveries;
    std::vector<const void*> planesSeen;
};

// The host: answers onFramesWanted (render thread, render mutex held) with
// the next frames of the stream, keeping a few queued.
class Feeder : public IRenderListener {
public:
    virtual ~Feeder() = default;
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int onOpened(Shuttle::IRender*) override { return 0; }
    int onClosed(Shuttle::IRender*) override { return 0; }
    int onFramesWanted(Shuttle::IRender* render) override
    {
        for (int i = 0; i < 2 && next < frames->size(); ++i)
            render->pushFrame(&(*frames)[next++]);
        return 0;
    }
    std::atomic<int32_t> refs{1};
    std::deque<BenchFrame>* frames = nullptr;
    size_t next = 0;
};

// nproc threads spinning for as long as it lives.
class BusyCores {
public:
    explicit BusyCores(bool on)
    {
        if (!on)
            return;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyCores()
    {
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_Stream(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    const bool loaded = state.range(1) != 0;
    const double seconds = benchSeconds();
    const size_t count = static_cast<size_t>(seconds * fps);
    constexpr int64_t kLeadMs = 200; // the first frame's due time: room to measure the clock

    for (auto _ : state) {
        std::deque<BenchFrame> frames;
        // Half a second more than is measured, so the feeder never runs dry
        // before the last measured frame.
        for (size_t i = 0; i < count + static_cast<size_t>(fps / 2); ++i) {
            frames.emplace_back();
            // Frame i at 200 ms + i / fps: timestamps in 1/fps units.
            frames.back().index = static_cast<int64_t>(i) + kLeadMs * fps / 1000;
            frames.back().base = Weft::TimeBase{1, fps};
        }
        TimingEngine engine(count + 16);
        Feeder feeder;
        feeder.frames = &frames;
        TraceCounter traces;
        std::streambuf* previous = std::cout.rdbuf(&traces);
        BusyCores busy(loaded);
        {
            auto render = Plinth::attach(new CVideoRender());
            render->init(&engine);
            engine.renderClock = render.get();
            render->setListener(&feeder);
            Weft::ParamValue v{};
            v.i32 = 1;
            render->setParameter(Weft::kParamWidth, &v, 1);
            render->setParameter(Weft::kParamHeight, &v, 1);
            render->open();
            render->setTime(0);
            render->setRendering(true);

            // The render clock's origin on steady_clock: the moment its
            // millisecond reading ticks over. Reading the clock takes no lock.
            const int64_t before = render->getTime();
            int64_t tick = before;
            Clock::time_point tickAt;
            do {
                tick = render->getTime();
                tickAt = Clock::now();
            } while (tick == before);

            const auto end = Clock::now() + std::chrono::milliseconds(kLeadMs) +
                             std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)) +
                             std::chrono::milliseconds(100);
            while (Clock::now() < end && engine.delivered.load(std::memory_order_acquire) < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int underruns = traces.underruns.load();
            const int skipped = traces.skipped.load();
            render->setRendering(false);
            render->close();
            // Until the task has printed its last line into our stream.
            while (traces.exits.load() < traces.starts.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            render.reset();

            // Due time on steady_clock of a frame at t ms on the render clock.
            // The base library's timer truncates to whole milliseconds, so
            // its reading ticks over to `tick` when the clock reaches `tick`.
            auto dueAt = [&](int64_t t) { return tickAt + std::chrono::milliseconds(t - tick); };
            std::vector<double> errors;
            std::vector<double> clockErrors; // on the render clock's own ms reading
            double earliest = 1e9;
            // Only the measured frames; the rest only kept the feeder going.
            const size_t measured = std::min(engine.deliveries.size(), count);
            for (size_t i = 0; i < measured; ++i) {
                // Which frame: its planes are its own.
                const void* p = engine.planesSeen[i];
                const BenchFrame* f = nullptr;
                for (size_t k = i; k < frames.size() && !f; ++k)
                    if (frames[k].pixels == p)
                        f = &frames[k];
                if (!f)
                    continue;
                const int64_t due = toMilliseconds(f->index, f->base);
                const double err = msBetween(dueAt(due), engine.deliveries[i].at);
                earliest = std::min(earliest, err);
                errors.push_back(err < 0 ? -err : err);
                const int64_t clockErr = engine.deliveries[i].clockMs - due;
                clockErrors.push_back(static_cast<double>(clockErr < 0 ? -clockErr : clockErr));
            }
            // After the first second: CPU time and allocations per frame.
            const size_t warm = std::min(engine.deliveries.size(), static_cast<size_t>(fps));
            const size_t last = engine.deliveries.size() ? engine.deliveries.size() - 1 : 0;
            const double shown = last > warm ? static_cast<double>(last - warm) : 1.0;
            const double cpuUs =
                last > warm ? (engine.deliveries[last].cpuNs - engine.deliveries[warm].cpuNs) / 1000.0 / shown : 0;
            const double allocs =
                last > warm
                    ? static_cast<double>(engine.deliveries[last].allocations - engine.deliveries[warm].allocations) /
                          shown
                    : 0;

            state.counters["frames"] = static_cast<double>(count);
            state.counters["shown"] = static_cast<double>(engine.deliveries.size());
            state.counters["skipped"] = skipped;
            state.counters["underruns"] = underruns;
            state.counters["err_p50_ms"] = percentile(errors, 0.50);
            state.counters["err_p99_ms"] = percentile(errors, 0.99);
            state.counters["err_max_ms"] = percentile(errors, 1.0);
            state.counters["err_min_ms"] = earliest;
            state.counters["clock_err_p99_ms"] = percentile(clockErrors, 0.99);
            state.counters["cpu_us_per_frame"] = cpuUs;
            state.counters["allocs_per_frame"] = allocs;
        }
        std::cout.rdbuf(previous);
    }
}
BENCHMARK(BM_Stream)
    ->ArgNames({"fps", "busy"})
    ->ArgsProduct({{30, 60, 120}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- pushFrame while rendering, beside a mutex-guarded deque ----

constexpr int kBatch = 64;

// The render's task sits in a wait before a frame far in the future while
// the host pushes a batch; the batch is flushed (untimed) after each.
void BM_PushFrameWhileRendering(benchmark::State& state)
{
    std::deque<BenchFrame> frames(kBatch);
    for (BenchFrame& f : frames) {
        f.index = 1000000000; // far ahead: the task never shows them
        f.base = Weft::TimeBase{1, 1000};
    }
    TimingEngine engine(16);
    TraceCounter traces;
    std::streambuf* previous = std::cout.rdbuf(&traces);
    {
        auto render = Plinth::attach(new CVideoRender());
        render->init(&engine);
        Weft::ParamValue v{};
        v.i32 = 1;
        render->setParameter(Weft::kParamWidth, &v, 1);
        render->setParameter(Weft::kParamHeight, &v, 1);
        render->open();
        render->setRendering(true);
        // Warm-up: the queue's nodes for one batch.
        for (BenchFrame& f : frames)
            render->pushFrame(&f);
        render->flush();
        const int64_t allocationsBefore = threadAllocations();
        double ns = 0;
        int64_t pushes = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (BenchFrame& f : frames)
                render->pushFrame(&f);
            const auto stop = Clock::now();
            const double batchNs = std::chrono::duration<double, std::nano>(stop - start).count();
            state.SetIterationTime(batchNs / 1e9);
            ns += batchNs;
            pushes += kBatch;
            render->flush();
        }
        state.counters["ns_per_push"] = pushes ? ns / static_cast<double>(pushes) : 0;
        state.counters["allocs_per_push"] =
            pushes ? static_cast<double>(threadAllocations() - allocationsBefore) / static_cast<double>(pushes) : 0;
        render->setRendering(false);
        render->close();
        while (traces.exits.load() < traces.starts.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::cout.rdbuf(previous);
}
BENCHMARK(BM_PushFrameWhileRendering)->UseManualTime();

// The same batch into a std::deque under a std::mutex, with a reference
// taken and a condition notified per push, as pushFrame does, and a consumer
// that behaves as the render task does here: it waits for a push, takes one
// frame, then stays parked (before a far frame) until the batch is dropped.
void BM_MutexDequePush(benchmark::State& state)
{
    std::deque<BenchFrame> frames(kBatch);
    std::mutex lock;
    std::condition_variable pushed;
    std::condition_variable parked;
    std::deque<Weft::IFrame*> queue; // under lock
    bool stop = false;               // under lock
    bool dropped = false;            // under lock
    std::thread consumer([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (!stop) {
            pushed.wait(guard, [&] { return stop || !queue.empty(); });
            if (stop)
                break;
            queue.front()->release();
            queue.pop_front();
            parked.wait(guard, [&] { return stop || dropped; });
            dropped = false;
        }
    });
    const int64_t allocationsBefore = threadAllocations();
    double ns = 0;
    int64_t pushes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (BenchFrame& f : frames) {
            {
                std::lock_guard<std::mutex> guard(lock);
                f.addRef();
                queue.push_back(&f);
            }
            pushed.notify_one();
        }
        const auto end = Clock::now();
        const double batchNs = std::chrono::duration<double, std::nano>(end - start).count();
        state.SetIterationTime(batchNs / 1e9);
        ns += batchNs;
        pushes += kBatch;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (Weft::IFrame* f : queue)
                f->release();
            queue.clear();
            dropped = true;
        }
        parked.notify_one();
    }
    state.counters["ns_per_push"] = pushes ? ns / static_cast<double>(pushes) : 0;
    state.counters["allocs_per_push"] =
        pushes ? static_cast<double>(threadAllocations() - allocationsBefore) / static_cast<double>(pushes) : 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    pushed.notify_one();
    parked.notify_one();
    consumer.join();
}
BENCHMARK(BM_MutexDequePush)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
