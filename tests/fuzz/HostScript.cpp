#include "HostScript.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <vector>

#include "ByteReader.h"
#include "FuzzEngine.h"
#include "FuzzHostObjects.h"
#include "Violations.h"
#include "platform/TestPlatform.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ResultCodes.h"
#include "vrender/CVideoRender.h"

namespace {

using Plinth::CObjectPtr;
using namespace Shuttle; // result codes

std::atomic<uint64_t> totalScripts{0};
std::atomic<uint64_t> totalOperations{0};
std::atomic<uint64_t> totalFramesPushed{0};
std::atomic<uint64_t> totalTaskRuns{0};

// A render task that has not returned within this much real time is hung.
constexpr auto kHangGuard = std::chrono::seconds(20);
// Looks at one frame in a row without a wait before the host gives up and
// pauses (see TraceSink).
constexpr int kSpinLooksBeforePause = 4096;

Weft::TimeBase pickTimeBase(ByteReader& in)
{
    static const Weft::TimeBase kTable[] = {{1, 1000}, {1, 90000}, {1, 3},       {2, 3},      {0, 1},
                                            {1, 0},    {-1, 1000}, {1, -5},      {INT32_MAX, 1}, {1, INT32_MIN},
                                            {1001, 30000}};
    const uint8_t kind = in.u8();
    if (kind >= sizeof kTable / sizeof kTable[0])
        return Weft::TimeBase{in.i32(), in.i32()};
    return kTable[kind];
}

int pickId(ByteReader& in)
{
    static const int kTable[] = {Weft::kParamPixelFormat, Weft::kParamTimeBase, Weft::kParamTimestamp,
                                 Weft::kParamWidth,       Weft::kParamHeight,   Weft::kParamPixelAspect,
                                 0,                       -1,                   INT32_MAX};
    const uint8_t kind = in.u8();
    if (kind >= sizeof kTable / sizeof kTable[0])
        return in.i32();
    return kTable[kind];
}

bool isOneOf(int code, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// One script run: the render, its engine, the host objects and the cursor
// over the script. The script is played by one thread at a time: the host's
// thread while no render task runs, the task's callbacks (a driving
// listener's onFramesWanted, actions in the task's timed waits) while one
// does. A task started by the host's batch waits for that batch to end
// (HostTurn); no lock is held across render calls, so the hand-over adds no
// lock order to the render's own.
class ScriptRun {
public:
    ScriptRun(const uint8_t* data, size_t size) : in(data, size), engine(violations) {}

    void play();
    std::vector<std::string> result() { return violations.list(); }

    // From the trace sink, on the task's thread: the host pauses a render
    // that keeps looking at a far frame without waiting.
    void pauseSpinningRender()
    {
        if (render)
            render->setRendering(false);
    }

private:
    enum class Step { Next, Yield };

    void setUp();
    void tearDown();
    // Plays a few operations; on the task's side also keeps the chain of
    // timed actions going and, when the script is over, stops rendering.
    void playBatch(bool onTaskThread, bool fromAction);
    Step playOne(bool onTaskThread);
    void scheduleTaskBatch(int64_t afterMs);
    void waitForTask();

    void expect(const char* operation, int code, std::initializer_list<int> allowed)
    {
        ++operations;
        if (!isOneOf(code, allowed))
            violations.add(std::string(operation) + " returned " + std::to_string(code));
    }

    FuzzFrame* newFrame();
    FuzzClock* newClock();
    void checkIdList(const char* operation, int (CVideoRender::*list)(int*, int*), std::initializer_list<int> ids);
    void checkParameterValues();
    void checkConfig();

    ByteReader in;
    Violations violations;
    FuzzEngine engine;
    std::vector<std::unique_ptr<FuzzFrame>> frames;
    std::vector<std::unique_ptr<FuzzClock>> clocks;
    std::unique_ptr<FuzzListener> drivingListener;
    std::unique_ptr<FuzzListener> quietListener;
    CObjectPtr<CVideoRender> render;
    bool closeAtEnd = true;
    // Whether the host's thread is playing a batch; under turnLock.
    std::mutex turnLock;
    std::condition_variable turnEnded;
    bool hostPlaying = false;

    // The host's batch marks itself; a task-side batch waits until the
    // host's has ended.
    class HostTurn {
    public:
        HostTurn(ScriptRun& script, bool onTaskThread) : run(script), host(!onTaskThread)
        {
            std::unique_lock<std::mutex> hold(run.turnLock);
            if (host)
                run.hostPlaying = true;
            else
                run.turnEnded.wait(hold, [this] { return !run.hostPlaying; });
        }
        ~HostTurn()
        {
            if (!host)
                return;
            {
                std::lock_guard<std::mutex> hold(run.turnLock);
                run.hostPlaying = false;
            }
            run.turnEnded.notify_all();
        }
        HostTurn(const HostTurn&) = delete;
        HostTurn& operator=(const HostTurn&) = delete;

    private:
        ScriptRun& run;
        const bool host;
    };
    uint64_t operations = 0;
    uint64_t framesPushed = 0;
    uint64_t taskRuns = 0;
};

// std::cout while a script runs: drops the trace lines, and models the real
// time a look at a frame takes. A far frame whose wait is below 3 ms is
// looked at again at once, without a wait; on the virtual clock no time would
// pass and the task would look for ever, so each such look moves the clock to
// the frame. A frame beyond the timer's range never comes due: after
// kSpinLooksBeforePause such looks the host pauses the render, as a player
// whose picture froze would.
class TraceSink : public std::streambuf {
public:
    explicit TraceSink(ScriptRun& script)
        : run(script), previous(std::cout.rdbuf(this)), echo(std::getenv("LUMAPANE_HOST_SCRIPT_ECHO") != nullptr)
    {
    }
    ~TraceSink() override { std::cout.rdbuf(previous); }

    uint64_t starts = 0;

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            take(traits_type::to_char_type(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            take(text[i]);
        return count;
    }

private:
    // Lines come whole, one at a time, under the render's trace lock.
    void take(char ch)
    {
        if (ch != '\n') {
            if (line.size() < 64)
                line.push_back(ch);
            return;
        }
        lineEnded();
        line.clear();
    }

    void lineEnded()
    {
        // Set LUMAPANE_HOST_SCRIPT_ECHO to see the trace of a saved script.
        if (echo)
            std::fprintf(stderr, "@%lld %s\n", static_cast<long long>(TestPlatform::now()), line.c_str());
        if (line == "Start Render Thread")
            ++starts;
        long long delay = 0;
        long long duration = 0;
        if (std::sscanf(line.c_str(), "Disc %lld Du %lld", &delay, &duration) != 2 || duration >= 3) {
            // Lines of the same look ("Big PrevPts", "Desync"...) are no
            // progress; a wait, a decision or a new frame is.
            for (const char* progress : {"Wait ", "Skip ", "Setup ", "Exit ", "Render Waiting", "Disc "})
                if (line.rfind(progress, 0) == 0)
                    spinLooks = 0;
            return;
        }
        TestPlatform::advance(std::min<long long>(std::max<long long>(delay, 1), 1LL << 20));
        if (++spinLooks >= kSpinLooksBeforePause) {
            spinLooks = 0;
            run.pauseSpinningRender();
        }
    }

    ScriptRun& run;
    std::streambuf* const previous;
    const bool echo;
    std::string line;
    int spinLooks = 0;
};

FuzzFrame* ScriptRun::newFrame()
{
    FuzzFrame::Shape shape{};
    shape.timestamp = in.time();
    shape.timeBase = pickTimeBase(in);
    const int width = 1 + in.u8() % 8;
    shape.rows = 1 + in.u8() % 4;
    const uint8_t strideKind = in.u8();
    switch (strideKind % 6) {
    case 0:
        shape.stride = width * 3;
        break;
    case 1:
        shape.stride = width * 3 + strideKind / 6;
        break;
    case 2:
        shape.stride = 0;
        break;
    case 3:
        shape.stride = -width * 3;
        break;
    case 4:
        shape.stride = 1;
        break;
    default:
        shape.stride = static_cast<int16_t>(in.u8() << 8 | in.u8()) / 16;
        break;
    }
    const uint8_t failures = in.u8();
    shape.failTimestamp = failures & 1;
    shape.failTimeBase = failures & 2;
    shape.lockResult = failures & 4 ? 1 + (failures >> 3) : 0;
    frames.push_back(std::make_unique<FuzzFrame>(violations, engine, shape));
    return frames.back().get();
}

FuzzClock* ScriptRun::newClock()
{
    const int64_t start = in.time();
    const int32_t step = in.smallOrAny();
    const Weft::TimeBase base = pickTimeBase(in);
    const uint8_t flags = in.u8();
    clocks.push_back(std::make_unique<FuzzClock>(violations, start, step, base, flags & 1, !(flags & 2)));
    return clocks.back().get();
}

// getConfigurableIds and getParameterIds: a null count is refused, a null
// array asks for the length, a short array is refused untouched, and nothing
// is written past the list.
void ScriptRun::checkIdList(const char* operation, int (CVideoRender::*list)(int*, int*),
                            std::initializer_list<int> ids)
{
    const int length = static_cast<int>(ids.size());
    const bool nullCount = in.flag();
    const bool nullIds = in.flag();
    const int room = in.u8() % 8;
    constexpr int kCanary = 0x5a5a5a5a;
    std::vector<int> array(static_cast<size_t>(room) + 2, kCanary);
    int count = std::min(in.smallOrAny(), room);
    const int given = count;
    const int code = (render.get()->*list)(nullIds ? nullptr : array.data(), nullCount ? nullptr : &count);
    ++operations;
    if (nullCount) {
        if (code != kBadState)
            violations.add(std::string(operation) + " with a null count returned " + std::to_string(code));
        return;
    }
    if (nullIds) {
        if (code != kOk || count != length)
            violations.add(std::string(operation) + " asked for the length answered " + std::to_string(code));
        return;
    }
    if (given < length) {
        if (code != kArrayTooShort || count != given)
            violations.add(std::string(operation) + " with a short array returned " + std::to_string(code));
    } else if (code != kOk || count != length || !std::equal(ids.begin(), ids.end(), array.begin())) {
        violations.add(std::string(operation) + " returned " + std::to_string(code) + " or the wrong ids");
    }
    const int written = code == kOk ? length : 0;
    for (size_t i = static_cast<size_t>(written); i < array.size(); ++i)
        if (array[i] != kCanary)
            violations.add(std::string(operation) + " wrote past what it answered");
}

// getParameterValues: only id 1 has values (the one value 1026); the first
// *count slots are zeroed and nothing past the caller's capacity is touched.
void ScriptRun::checkParameterValues()
{
    const int id = pickId(in);
    const bool nullCount = in.flag();
    const bool nullValues = in.flag();
    const int room = in.u8() % 6;
    std::vector<Weft::ParamValue> slots(static_cast<size_t>(room) + 2);
    for (auto& slot : slots)
        slot.i64 = 0x5a5a5a5a5a5a5a5a;
    int count = nullValues ? in.smallOrAny() : std::min(in.smallOrAny(), room);
    const int capacity = nullValues ? 0 : std::max(count, 0);
    const int code = render->getParameterValues(id, nullValues ? nullptr : slots.data(), nullCount ? nullptr : &count);
    ++operations;
    if (nullCount) {
        if (code != kBadState)
            violations.add("getParameterValues with a null count returned " + std::to_string(code));
    } else if (id != Weft::kParamPixelFormat) {
        if (code != kUnsupported || count != 0)
            violations.add("getParameterValues of id " + std::to_string(id) + " returned " + std::to_string(code));
    } else if (!nullValues && capacity < 1) {
        if (code != kArrayTooShort)
            violations.add("getParameterValues into no room returned " + std::to_string(code));
    } else if (code != kOk || count != 1 || (!nullValues && slots[0].i32 != Weft::kPixelFormatRgb24)) {
        violations.add("getParameterValues of the pixel format returned " + std::to_string(code));
    }
    for (size_t i = static_cast<size_t>(capacity); i < slots.size(); ++i)
        if (slots[i].i64 != 0x5a5a5a5a5a5a5a5a)
            violations.add("getParameterValues wrote past the caller's capacity");
}

void ScriptRun::checkConfig()
{
    if (in.flag()) {
        expect("getConfig(null)", render->getConfig(nullptr), {kNullPointer});
        return;
    }
    Weft::IConfig* config = nullptr;
    expect("getConfig", render->getConfig(&config), {kOk});
    if (!config) {
        violations.add("getConfig handed out nothing");
        return;
    }
    const int id = pickId(in);
    const bool known = isOneOf(id, {Weft::kParamPixelFormat, Weft::kParamTimestamp, Weft::kParamWidth,
                                    Weft::kParamHeight, Weft::kParamPixelAspect});
    if (in.flag()) {
        expect("getParameter(null)", config->getParameter(id, nullptr), {kNullPointer, kUnsupported});
    } else {
        Weft::ParamValue value{};
        const int code = config->getParameter(id, &value);
        ++operations;
        if (code != (known ? kOk : kUnsupported))
            violations.add("getParameter of id " + std::to_string(id) + " returned " + std::to_string(code));
    }
    config->release();
}

ScriptRun::Step ScriptRun::playOne(bool onTaskThread)
{
    const uint8_t op = in.u8();
    switch (op % 24) {
    case 0: {
        const int id = pickId(in);
        Weft::ParamValue value{};
        value.i64 = in.i64();
        const bool nullValue = in.u8() % 8 == 0;
        const int count = in.u8() % 4 == 0 ? in.smallOrAny() : 1;
        const int code = render->setParameter(id, nullValue ? nullptr : &value, count);
        ++operations;
        const bool settable = isOneOf(id, {Weft::kParamWidth, Weft::kParamHeight, Weft::kParamPixelAspect});
        const int expected = count != 1 ? kBadState : !settable ? kUnsupported : nullValue ? kBadState : kOk;
        if (code != expected)
            violations.add("setParameter(" + std::to_string(id) + ", count " + std::to_string(count) + ") returned " +
                           std::to_string(code));
        break;
    }
    case 1:
        checkParameterValues();
        break;
    case 2:
        checkIdList("getConfigurableIds", &CVideoRender::getConfigurableIds,
                    {Weft::kParamWidth, Weft::kParamHeight, Weft::kParamPixelFormat, Weft::kParamPixelAspect});
        break;
    case 3:
        checkIdList("getParameterIds", &CVideoRender::getParameterIds,
                    {Weft::kParamWidth, Weft::kParamHeight, Weft::kParamPixelFormat, Weft::kParamPixelAspect,
                     Weft::kParamTimestamp});
        break;
    case 4:
        checkConfig();
        break;
    case 5:
        expect("open", render->open(), {kOk, kBadState, kEngineState});
        break;
    case 6:
        expect("close", render->close(), {kOk, kBadState, kEngineState});
        break;
    case 7:
    case 8: {
        const bool on = op % 24 == 7;
        expect("setRendering", render->setRendering(on), {kOk});
        break;
    }
    case 9:
        expect("flush", render->flush(), {kOk});
        break;
    case 10:
        expect("setTime", render->setTime(in.time()), {kOk});
        break;
    case 11: {
        FuzzClock* clock = newClock();
        expect("setSyncClock", render->setSyncClock(clock), {kOk});
        clock->release();
        break;
    }
    case 12:
        expect("setSyncClock(null)", render->setSyncClock(nullptr), {kOk});
        break;
    case 13:
        // Following itself is following no clock: accepted, nothing retained.
        expect("setSyncClock(itself)", render->setSyncClock(static_cast<Shuttle::ISyncClock*>(render.get())),
               {kOk});
        break;
    case 14:
    case 15: {
        FuzzFrame* frame = newFrame();
        const bool rendering = render->isRendering();
        const int times = in.u8() % 4 == 0 ? 2 : 1; // the same frame pushed twice
        for (int i = 0; i < times; ++i) {
            const int code = render->pushFrame(frame);
            ++operations;
            if (!(rendering ? code == kOk : isOneOf(code, {kOk, kNullPointer})))
                violations.add("pushFrame returned " + std::to_string(code));
            if (code == kOk)
                ++framesPushed;
        }
        frame->release();
        break;
    }
    case 16: {
        const bool rendering = render->isRendering();
        const int code = render->pushFrame(nullptr);
        ++operations;
        if (!(rendering ? code == kBadState : isOneOf(code, {kOk, kNullPointer})))
            violations.add("pushFrame(null) returned " + std::to_string(code));
        break;
    }
    case 17: {
        const uint8_t which = in.u8() % 3;
        FuzzListener* chosen = which == 0 ? drivingListener.get() : which == 1 ? quietListener.get() : nullptr;
        expect("setListener", render->setListener(chosen), {chosen ? kOk : kBadState});
        break;
    }
    case 18: {
        (void)render->getTime();
        if (render->isRunning() != render->isRendering())
            violations.add("isRunning and isRendering disagree");
        Weft::TimeBase base{0, 0};
        Weft::TimeBase* answer = render->getTimeBase(in.flag() ? nullptr : &base);
        if (answer && (answer->num != 1 || answer->den != 1000))
            violations.add("the render clock's time base is not 1/1000");
        operations += 3;
        break;
    }
    case 19: {
        const uint8_t which = in.u8();
        engine.refuseFormats = which & 1;
        engine.refusePosts = which & 2;
        engine.refuseUnset = which & 4;
        break;
    }
    case 20:
        engine.paint();
        break;
    case 21: {
        if (in.flag()) {
            expect("getSyncClock(null)", render->getSyncClock(nullptr), {kNullPointer});
            break;
        }
        Shuttle::ISyncClock* clock = nullptr;
        expect("getSyncClock", render->getSyncClock(&clock), {kOk});
        if (clock)
            clock->release();
        break;
    }
    case 22:
        TestPlatform::advance(in.u8());
        break;
    default:
        // The host's turn ends; on the task's side the script goes on in the
        // task's next callback.
        (void)onTaskThread;
        return Step::Yield;
    }
    return Step::Next;
}

void ScriptRun::scheduleTaskBatch(int64_t afterMs)
{
    TestPlatform::after(afterMs, [this] { playBatch(true, true); });
}

void ScriptRun::playBatch(bool onTaskThread, bool fromAction)
{
    HostTurn turn(*this, onTaskThread);
    if (!in.empty()) {
        const int count = 1 + in.u8() % 8;
        for (int i = 0; i < count && !in.empty(); ++i) {
            if (playOne(onTaskThread) == Step::Yield)
                break;
            // A task now runs and holds the render mutex: from here on the
            // script is its callbacks' to play.
            if (!onTaskThread && render->isRendering())
                break;
        }
    }
    if (!onTaskThread) {
        // A render task was started: the rest of the script plays in its
        // callbacks. Scheduled before the host's turn ends, so that the
        // script reads the same way whichever thread gets there first.
        if (render->isRendering())
            scheduleTaskBatch(1 + in.u8());
        return;
    }
    if (in.empty()) {
        // The script is over: the host stops the render, so the task ends.
        render->setRendering(false);
        return;
    }
    // One chain of actions per run keeps the script going even while no
    // driving listener is attached.
    if (fromAction)
        scheduleTaskBatch(1 + in.u8());
}

void ScriptRun::waitForTask()
{
    if (!TestPlatform::waitIdle(kHangGuard)) {
        // The task holds the objects of this run; nothing can be cleaned up.
        std::fprintf(stderr, "host script: the render task did not return within %lld s\n",
                     static_cast<long long>(kHangGuard.count()));
        std::abort();
    }
}

void ScriptRun::setUp()
{
    TestPlatform::reset();
    const uint8_t setup = in.u8();
    // Rarely, one platform factory fails during init; the render must still
    // answer every call.
    if (setup % 16 == 1)
        TestPlatform::failFactory(static_cast<TestPlatform::Factory>(in.u8() % 5), 1 + in.u8() % 100, 1);
    if (setup % 16 == 2)
        engine.getFormatResult = kNoTextureSize;
    closeAtEnd = (setup & 0x80) == 0;

    render = Plinth::attach(new CVideoRender());
    const int code = render->init(&engine);
    ++operations;
    if (setup % 16 > 2 && code != kOk)
        violations.add("init returned " + std::to_string(code));
    drivingListener = std::make_unique<FuzzListener>(violations, [this] { playBatch(true, false); });
    quietListener = std::make_unique<FuzzListener>(violations, nullptr);
    drivingListener->expectedRender = render.get();
    quietListener->expectedRender = render.get();
    if (setup & 0x40)
        expect("setListener", render->setListener(drivingListener.get()), {kOk});
}

void ScriptRun::play()
{
    TraceSink sink(*this);
    setUp();
    while (!in.empty()) {
        playBatch(false, false);
        waitForTask();
    }
    taskRuns = sink.starts;
    tearDown();
}

void ScriptRun::tearDown()
{
    if (closeAtEnd) {
        expect("close", render->close(), {kOk, kBadState, kEngineState});
        waitForTask();
    }
    if (render->isRendering()) {
        // Only a failed post leaves it so; the destructor would not stop it.
        render->setRendering(false);
        waitForTask();
    }
    render.reset();
    waitForTask();

    if (engine.references() != 1)
        violations.add("the render kept " + std::to_string(engine.references() - 1) + " engine references");
    for (const auto& listener : {drivingListener.get(), quietListener.get()})
        if (listener->references() != 1)
            violations.add("the render kept a listener reference");
    for (const auto& clock : clocks)
        if (clock->references() != 0)
            violations.add("a clock was never released");
    int locks = 0;
    int unlocks = 0;
    for (const auto& frame : frames) {
        if (frame->references() != 0)
            violations.add("a frame was never released (" + std::to_string(frame->references()) + " left)");
        if (frame->isLocked())
            violations.add("a frame's planes were never unlocked");
        locks += frame->locks;
        unlocks += frame->unlocks;
    }
    if (locks != unlocks)
        violations.add("plane locks and unlocks differ");

    totalScripts.fetch_add(1);
    totalOperations.fetch_add(operations);
    totalFramesPushed.fetch_add(framesPushed);
    totalTaskRuns.fetch_add(taskRuns);
}

} // namespace

std::vector<std::string> runHostScript(const uint8_t* data, size_t size)
{
    ScriptRun run(data, size);
    run.play();
    return run.result();
}

HostScriptTotals hostScriptTotals()
{
    HostScriptTotals totals;
    totals.scripts = totalScripts.load();
    totals.operations = totalOperations.load();
    totals.framesPushed = totalFramesPushed.load();
    totals.taskRuns = totalTaskRuns.load();
    return totals;
}
