// Host chaos on the real base library and real widgets: per widget, two
// threads push frames while one pauses, resumes, closes and reopens and
// another seeks (flush, setTime) and attaches and detaches external clocks;
// the GUI thread paints, changes the widget's settings and destroys widgets
// mid-stream. Every frame must come back to its pool exactly once with its
// planes unlocked, every clock and listener must die, and every render task
// must end after each close. Nothing here asserts timing; the suite runs for
// LUMAPANE_STRESS_SECONDS (3 by default) and a watchdog turns a hang into a
// failure with the phase that hung.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FramePool.h"
#include "StressClock.h"
#include "StressLedger.h"
#include "StressListener.h"
#include "TaskTraceCounter.h"
#include "Watchdog.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"
#include "shuttle/ResultCodes.h"

namespace {

using Clock = std::chrono::steady_clock;
using Plinth::CObjectPtr;

constexpr int kFrameWidth = 64;
constexpr int kFrameHeight = 48;
constexpr int kRowPadding = 8; // a stride that is not width * 3
constexpr int kPoolFrames = 96;
constexpr int kWidgetSlots = 2;
// Real-time guard for "the task has ended after close": a hang, not a speed.
constexpr auto kTaskEndGuard = std::chrono::seconds(20);

int stressSeconds()
{
    const char* setting = std::getenv("LUMAPANE_STRESS_SECONDS");
    const int seconds = setting ? std::atoi(setting) : 3;
    return seconds > 0 ? seconds : 3;
}

StressLedger& ledger() { return StressLedger::instance(); }

void expectCode(const char* operation, int code, std::initializer_list<int> allowed)
{
    ledger().hostOperations.fetch_add(1);
    if (std::find(allowed.begin(), allowed.end(), code) == allowed.end())
        ledger().violation(std::string(operation) + " returned " + std::to_string(code));
}

// Processes GUI events until done() holds or the guard runs out.
template <typename Done>
bool pumpUntil(Done done, std::chrono::seconds guard = std::chrono::seconds(20))
{
    const auto limit = Clock::now() + guard;
    while (!done()) {
        if (Clock::now() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// One widget and the host threads driving its render, from creation to the
// render's last release. Created, ended and destroyed on the GUI thread.
class Session {
public:
    Session(FramePool& frames, TaskTraceCounter& traces, uint32_t seed)
        : pool(frames), trace(traces), random(seed), widget(new CRenderWidget())
    {
        widget->resize(96 + static_cast<int>(random() % 64), 72 + static_cast<int>(random() % 48));
        widget->show();
        EXPECT_EQ(widget->getRender(render.receive()), Shuttle::kOk);
        listener = Plinth::attach(new StressListener(pool));
        expectCode("setListener", render->setListener(listener.get()), {Shuttle::kOk});
        Weft::ParamValue value{};
        value.i32 = kFrameWidth;
        expectCode("setParameter(width)", render->setParameter(Weft::kParamWidth, &value, 1), {Shuttle::kOk});
        value.i32 = kFrameHeight;
        expectCode("setParameter(height)", render->setParameter(Weft::kParamHeight, &value, 1), {Shuttle::kOk});
        expectCode("open", render->open(), {Shuttle::kOk});
        expectCode("setTime", render->setTime(0), {Shuttle::kOk});
        expectCode("setRendering(true)", render->setRendering(true), {Shuttle::kOk});

        const auto life = std::chrono::milliseconds(300 + random() % 700);
        endAt = Clock::now() + life;
        // Some widgets die mid-stream, some only after their render closed.
        widgetDiesAt = Clock::now() + life * static_cast<int>(20 + random() % 100) / 100;

        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this, s = seed + 11 * i] { pushFrames(s); });
        threads.emplace_back([this, s = seed + 101] { changeStates(s); });
        threads.emplace_back([this, s = seed + 211] { seekAndFollow(s); });
    }

    // GUI thread, every turn of the event loop: settings of the widget, the
    // show-now event, and the widget's death when its time has come.
    void tend()
    {
        if (!widget)
            return;
        if (Clock::now() >= widgetDiesAt) {
            destroyWidget();
            return;
        }
        switch (random() % 8) {
        case 0:
            widget->setAspectRatioMode(static_cast<Qt::AspectRatioMode>(random() % 3));
            break;
        case 1:
            widget->setNativeSize(QSize(static_cast<int>(random() % 200) - 10, static_cast<int>(random() % 200) - 10));
            break;
        case 2:
            QCoreApplication::postEvent(widget, new QEvent(static_cast<QEvent::Type>(QEvent::User + 3)));
            break;
        case 3: {
            expectCode("getRender(null)", widget->getRender(nullptr), {Shuttle::kNullPointer});
            CObjectPtr<Shuttle::IRender> again;
            expectCode("getRender", widget->getRender(again.receive()), {Shuttle::kOk});
            if (again.get() != render.get())
                ledger().violation("getRender handed out another render");
            break;
        }
        case 4:
            (void)widget->sizeHint();
            break;
        default:
            break;
        }
    }

    bool due() const { return Clock::now() >= endAt; }

    // GUI thread: stops the host threads, closes, checks that the render task
    // ended, lets the render go and destroys the widget if it still lives.
    void end()
    {
        stop.store(true);
        EXPECT_TRUE(pumpUntil([this] { return finishedThreads.load() == static_cast<int>(threads.size()); }))
            << "a host thread did not finish";
        for (std::thread& thread : threads)
            thread.join();
        expectCode("close", render->close(), {Shuttle::kOk, Shuttle::kBadState});
        expectTaskEnded("the session's end");
        if (render->isRendering())
            ledger().violation("rendering after close");
        render.reset();
        destroyWidget();
        listener.reset();
    }

    bool widgetDestroyedMidStream = false;

private:
    void destroyWidget()
    {
        if (!widget)
            return;
        widgetDestroyedMidStream = !stop.load();
        delete widget;
        widget = nullptr;
    }

    // Waits (a hang guard, not a timing bound) until the task thread that
    // last asked for frames has printed its exit line for every start.
    void expectTaskEnded(const char* where)
    {
        const std::thread::id taskThread = listener->lastTaskThread();
        if (taskThread == std::thread::id())
            return; // no run ever asked for frames; the global count covers it
        const auto limit = Clock::now() + kTaskEndGuard;
        while (trace.running(taskThread) != 0) {
            if (Clock::now() > limit) {
                ledger().violation(std::string("the render task still ran after close at ") + where);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int64_t dueSoon(std::mt19937& rng) const
    {
        return render->getTime() + static_cast<int64_t>(rng() % 320) - 120;
    }

    void pushFrames(uint32_t seed)
    {
        std::mt19937 rng(seed);
        while (!stop.load()) {
            if (rng() % 64 == 0) {
                // Rendering refuses it with 2, Opened withdraws the shown
                // frame, Idle answers 1.
                expectCode("pushFrame(null)", render->pushFrame(nullptr),
                           {Shuttle::kOk, Shuttle::kNullPointer, Shuttle::kBadState});
                continue;
            }
            const bool ninety = rng() % 2 == 0;
            const int64_t ms = dueSoon(rng);
            LedgerFrame* frame =
                pool.acquire(ninety ? ms * 90 : ms, ninety ? Weft::TimeBase{1, 90000} : Weft::TimeBase{1, 1000});
            if (!frame) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const int code = render->pushFrame(frame);
            expectCode("pushFrame", code, {Shuttle::kOk, Shuttle::kNullPointer});
            if (code == Shuttle::kOk)
                ledger().framesPushed.fetch_add(1);
            frame->release();
            if (rng() % 4 == 0)
                std::this_thread::yield();
        }
        finishedThreads.fetch_add(1);
    }

    // The only thread that opens, closes and starts the render, so that after
    // its close nothing restarts the task before the check.
    void changeStates(uint32_t seed)
    {
        std::mt19937 rng(seed);
        while (!stop.load()) {
            switch (rng() % 10) {
            case 0:
            case 1:
                expectCode("setRendering(false)", render->setRendering(false), {Shuttle::kOk});
                break;
            case 2:
            case 3:
            case 4:
                expectCode("setRendering(true)", render->setRendering(true), {Shuttle::kOk});
                break;
            case 5:
                expectCode("close", render->close(), {Shuttle::kOk, Shuttle::kBadState});
                expectTaskEnded("a close mid-stream");
                break;
            case 6:
                expectCode("open", render->open(), {Shuttle::kOk, Shuttle::kBadState});
                break;
            case 7: {
                CObjectPtr<Weft::IConfig> config;
                expectCode("getConfig", render->getConfig(config.receive()), {Shuttle::kOk});
                Weft::ParamValue value{};
                expectCode("getParameter(5)", config->getParameter(Weft::kParamTimestamp, &value), {Shuttle::kOk});
                expectCode("getParameter(8)", config->getParameter(Weft::kParamWidth, &value), {Shuttle::kOk});
                if (value.i32 != kFrameWidth)
                    ledger().violation("width changed without a setParameter");
                break;
            }
            default:
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4));
                break;
            }
        }
        finishedThreads.fetch_add(1);
    }

    void seekAndFollow(uint32_t seed)
    {
        std::mt19937 rng(seed);
        CObjectPtr<StressClock> clock;
        while (!stop.load()) {
            switch (rng() % 8) {
            case 0: // a seek: flush, new position, and the pushers go on
                expectCode("flush", render->flush(), {Shuttle::kOk});
                expectCode("setTime", render->setTime(static_cast<int64_t>(rng() % 100000)), {Shuttle::kOk});
                break;
            case 1:
                clock = Plinth::attach(new StressClock(rng() % 2 == 0));
                // Within the follow window now and then, far off otherwise.
                clock->offsetMs.store(render->getTime() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              Clock::now().time_since_epoch())
                                                              .count() +
                                      static_cast<int64_t>(rng() % 200) - 100);
                expectCode("setSyncClock", render->setSyncClock(clock.get()), {Shuttle::kOk});
                break;
            case 2:
                expectCode("setSyncClock(null)", render->setSyncClock(nullptr), {Shuttle::kOk});
                clock.reset();
                break;
            case 3:
                if (clock)
                    clock->running.store(!clock->running.load());
                break;
            case 4:
                (void)render->getTime();
                (void)render->isRendering();
                (void)render->isRunning();
                ledger().hostOperations.fetch_add(1);
                break;
            default:
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
                break;
            }
        }
        // Left attached on purpose now and then: the render must let it go
        // when it dies.
        clock.reset();
        finishedThreads.fetch_add(1);
    }

    FramePool& pool;
    TaskTraceCounter& trace;
    std::mt19937 random; // GUI thread
    CRenderWidget* widget; // GUI thread; null once destroyed
    CObjectPtr<Shuttle::IRender> render; // set before the threads start, reset after they end
    CObjectPtr<StressListener> listener;
    Clock::time_point endAt;
    Clock::time_point widgetDiesAt;
    std::atomic<bool> stop{false};
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> threads;
};

TEST(RenderStress, HostThreadsPushSeekPauseCloseWhileWidgetsComeAndGo)
{
    const int seconds = stressSeconds();
    Watchdog watchdog(std::chrono::seconds(seconds * 4 + 120));
    FramePool pool(kPoolFrames, kFrameWidth, kFrameHeight, kRowPadding);
    int sessions = 0;
    int widgetsDestroyedMidStream = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    {
        TaskTraceCounter trace;
        const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
        std::printf("stress seed %u, %d s\n", seed, seconds);
        std::mt19937 random(seed);
        std::vector<std::unique_ptr<Session>> liveSessions(kWidgetSlots);
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);

        watchdog.phase("sessions");
        while (Clock::now() < deadline) {
            for (auto& slot : liveSessions) {
                if (!slot) {
                    slot = std::make_unique<Session>(pool, trace, static_cast<uint32_t>(random()));
                    continue;
                }
                slot->tend();
                if (slot->due()) {
                    watchdog.phase("ending a session");
                    slot->end();
                    widgetsDestroyedMidStream += slot->widgetDestroyedMidStream ? 1 : 0;
                    ++sessions;
                    slot.reset();
                    watchdog.phase("sessions");
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        watchdog.phase("ending the last sessions");
        for (auto& slot : liveSessions) {
            if (!slot)
                continue;
            slot->end();
            widgetsDestroyedMidStream += slot->widgetDestroyedMidStream ? 1 : 0;
            ++sessions;
            slot.reset();
        }

        // A render's last reference may go on its own task thread, after
        // the run returned; the listener dies with the render.
        watchdog.phase("waiting for the renders to die");
        EXPECT_TRUE(pumpUntil([] { return ledger().listenersAlive.load() == 0 && ledger().clocksAlive.load() == 0; }))
            << ledger().listenersAlive.load() << " listeners and " << ledger().clocksAlive.load()
            << " clocks still alive: a render was never destroyed";
        EXPECT_EQ(trace.totalStarts(), trace.totalExits()) << "a render task never ended";
        EXPECT_GT(trace.totalStarts(), 0);
        watchdog.phase("settling");
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);

        std::printf("stress: %d sessions (%d widgets destroyed mid-stream), %lld host operations, %lld frames "
                    "pushed, %lld frames shown, %lld task runs, %lld trace lines, %.1f s\n",
                    sessions, widgetsDestroyedMidStream, static_cast<long long>(ledger().hostOperations.load()),
                    static_cast<long long>(ledger().framesPushed.load()),
                    static_cast<long long>(ledger().planeLocks.load()),
                    static_cast<long long>(trace.totalStarts()), static_cast<long long>(trace.totalLines()),
                    elapsed.elapsed() / 1000.0);
    }

    EXPECT_EQ(ledger().violations.load(), 0) << "first: " << ledger().firstViolationText();
    EXPECT_EQ(ledger().framesAcquired.load(), ledger().framesReturned.load()) << "frames not released exactly once";
    EXPECT_EQ(ledger().planeLocks.load(), ledger().planeUnlocks.load()) << "locked planes never unlocked";
    EXPECT_EQ(pool.outstanding(), 0);
    EXPECT_EQ(pool.freeCount(), pool.capacity());
    EXPECT_GT(ledger().framesPushed.load(), 0);
    EXPECT_GT(sessions, 0);
    RecordProperty("sessions", sessions);
    RecordProperty("framesPushed", std::to_string(ledger().framesPushed.load()));
    RecordProperty("hostOperations", std::to_string(ledger().hostOperations.load()));
}

} // namespace
