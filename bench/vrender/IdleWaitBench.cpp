// The render waiting for frames, with the real base library: what a render
// costs while it renders with nothing queued (a decoder that ran dry, a
// stream buffering), and how soon it takes a frame pushed while it waits.
//
// Figures, for the render task's own thread (read with getrusage on it, from
// inside onFramesWanted, which the render calls on that thread):
// - wakeups_per_s: its context switches (voluntary and involuntary) per
//   second while it renders with nothing pushed;
// - cpu_percent: its CPU time in that span, in % of one core;
// - error_interval_ms: the spacing of "Render Waiting Frame Too Long." lines
//   (mean, min, max), each of which follows one wait that timed out;
// - push_to_post_us: from a host thread's pushFrame of a frame due at once,
//   while the render waits for one, to the engine's postFrame (p50, p99, max).
//
// Uses only the render's public interface (and BenchHost.h), so the same
// source builds against older versions of the library for a comparison in
// one run.
//
// Usage: vrender_idle_bench [idle seconds, default 10] [pushes, default 100]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "BenchHost.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/IRenderListener.h"
#include "vrender/CVideoRender.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct ThreadUsage {
    Clock::time_point at;
    int64_t switches = 0;
    int64_t cpuUs = 0;
};

// The calling thread's context switches and CPU time.
ThreadUsage threadUsage()
{
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    ThreadUsage u;
    u.at = Clock::now();
    u.switches = r.ru_nvcsw + r.ru_nivcsw;
    u.cpuUs = (static_cast<int64_t>(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec +
              r.ru_stime.tv_usec;
    return u;
}

// Stamps each "Render Waiting Frame Too Long." line and drops the rest.
class ErrorLines : public std::streambuf {
public:
    std::mutex lock;
    std::vector<Clock::time_point> stamps; // under lock

protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        static const char kText[] = "Render Waiting Frame Too Long.";
        if (n >= static_cast<std::streamsize>(sizeof kText - 1) && std::memcmp(s, kText, sizeof kText - 1) == 0) {
            std::lock_guard<std::mutex> guard(lock);
            stamps.push_back(Clock::now());
        }
        return n;
    }
};

// Stamps each postFrame (render thread).
class Engine : public NullEngine {
public:
    int32_t postFrame(uint8_t* const[Weft::kMaxPlanes], const int32_t[Weft::kMaxPlanes]) override
    {
        lastPost.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        posts.fetch_add(1, std::memory_order_release);
        return 0;
    }

    std::atomic<int> posts{0};
    std::atomic<Clock::rep> lastPost{0};
};

// Records the render thread's usage at each onFramesWanted.
class Listener : public IRenderListener {
public:
    virtual ~Listener() = default;
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int onOpened(Shuttle::IRender*) override { return 0; }
    int onClosed(Shuttle::IRender*) override { return 0; }
    int onFramesWanted(Shuttle::IRender*) override
    {
        const ThreadUsage u = threadUsage();
        std::lock_guard<std::mutex> guard(lock);
        if (calls++ == 0)
            first = u;
        last = u;
        return 0;
    }

    std::atomic<int32_t> refs{1};
    std::mutex lock;
    int calls = 0;     // under lock
    ThreadUsage first; // under lock
    ThreadUsage last;  // under lock
};

Plinth::CObjectPtr<CVideoRender> openRender(Engine& engine, Listener& listener)
{
    auto render = Plinth::attach(new CVideoRender());
    if (render->init(&engine) != 0) {
        std::fprintf(stderr, "init failed\n");
        std::exit(1);
    }
    render->setListener(&listener);
    Weft::ParamValue value{};
    value.i32 = 64;
    render->setParameter(Weft::kParamWidth, &value, 1);
    render->setParameter(Weft::kParamHeight, &value, 1);
    if (render->open() != 0) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    render->setTime(0);
    return render;
}

// The render's last reference may go on its task's thread, after close:
// the engine and listener on our stack must outlive it.
void waitUntilReleased(const Engine& engine, const Listener& listener)
{
    while (engine.refs.load() != 1 || listener.refs.load() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void idle(double seconds)
{
    Engine engine;
    Listener listener;
    ErrorLines lines;
    std::streambuf* previous = std::cout.rdbuf(&lines);
    {
        auto render = openRender(engine, listener);
        render->setRendering(true);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        render->close();
    }
    waitUntilReleased(engine, listener);
    std::cout.rdbuf(previous);

    std::lock_guard<std::mutex> guard(listener.lock);
    const double spanS = msBetween(listener.first.at, listener.last.at) / 1000.0;
    const double wakeups = static_cast<double>(listener.last.switches - listener.first.switches) / spanS;
    const double cpu = static_cast<double>(listener.last.cpuUs - listener.first.cpuUs) / 1e4 / spanS;
    std::vector<double> intervals;
    {
        std::lock_guard<std::mutex> linesGuard(lines.lock);
        for (size_t i = 1; i < lines.stamps.size(); ++i)
            intervals.push_back(msBetween(lines.stamps[i - 1], lines.stamps[i]));
    }
    double sum = 0;
    for (double i : intervals)
        sum += i;
    std::printf("idle %.1f s: wakeups_per_s %.1f  cpu_percent %.3f  error_lines %zu  error_interval_ms mean %.2f "
                "min %.2f max %.2f\n",
                spanS, wakeups, cpu, intervals.size() + 1, intervals.empty() ? 0 : sum / intervals.size(),
                intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end()),
                intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()));
}

void pushes(int count)
{
    Engine engine;
    Listener listener;
    ErrorLines lines;
    std::vector<BenchFrame> frames(static_cast<size_t>(count));
    std::vector<double> latencies;
    std::streambuf* previous = std::cout.rdbuf(&lines);
    {
        auto render = openRender(engine, listener);
        render->setRendering(true);
        for (BenchFrame& f : frames) {
            // 60 ms apart, a spacing the render does not learn (its duration
            // stays 50): each push lands 10 ms into its second wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const int before = engine.posts.load(std::memory_order_acquire);
            f.base = Weft::TimeBase{1, 1000};
            f.index = render->getTime();
            const Clock::time_point pushed = Clock::now();
            render->pushFrame(&f);
            while (engine.posts.load(std::memory_order_acquire) == before)
                std::this_thread::yield();
            const Clock::time_point posted(Clock::duration(engine.lastPost.load(std::memory_order_acquire)));
            latencies.push_back(msBetween(pushed, posted) * 1000.0);
        }
        render->close();
    }
    waitUntilReleased(engine, listener);
    std::cout.rdbuf(previous);
    std::printf("pushes %d: push_to_post_us p50 %.1f  p99 %.1f  max %.1f\n", count, percentile(latencies, 0.5),
                percentile(latencies, 0.99), *std::max_element(latencies.begin(), latencies.end()));
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int count = argc > 2 ? std::atoi(argv[2]) : 100;
    idle(seconds > 0 ? seconds : 10.0);
    pushes(count > 0 ? count : 100);
    return 0;
}
