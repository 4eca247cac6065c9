// The render object seen from the application: states and result codes,
// parameters, the clock between runs, frame hand-off order and lifetimes.

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <locale>
#include <streambuf>
#include <thread>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/PlatformTest.h"
#include "shuttle/ResultCodes.h"
#include "support/RenderRig.h"

namespace {

using Strings = std::vector<std::string>;

// Drives a CVideoRender through its public calls and compares what comes back: result codes, an
// event log stamped with the test platform's time, and reference counts. Where a RenderRig is
// used, it joins the render to a recording engine, a listener, a clock and frames that write to
// one log, so the order of calls across those objects can be checked as a list of strings. The
// usual path is to set a size, open, push frames or start the render task, wait for the platform
// to go idle, close, and then check that the frames are balanced. Table-driven tests that build a
// new render per row reset the platform first, so that time and object counts start afresh.
class RenderObject : public PlatformTest {};

// ---- States and result codes ----

enum class Op {
    SizeSet,    // width 320, height 240
    WidthZero,  // width 0
    Open,
    Close,
    On,         // setRendering(true); the steps after it run inside the render task
    Off,
    Push,
    PushNull,
    Flush,
    EngineRefuses,  // setFormat answers 13 from now on
    EngineAccepts,
    UnsetRefused,   // unsetFormat answers 13 from now on
};

// One call in a script together with what must hold once it has returned.
struct Step {
    Op op;
    int expected;   // result (ignored for the configuration steps)
    // Compared with both isRendering() and isRunning(), which have to agree after a step.
    bool rendering; // isRendering() afterwards
};

// A sequence played against one new render. The text in `why` is printed when a step fails, so it
// should state the rule and not list the calls.
struct Script {
    const char* why;
    std::vector<Step> steps;
};

// Runs one step and checks it. Steps after On run on the render thread, in the
// first onFramesWanted, while the task is parked there.
void runStep(RenderRig& rig, const Step& step, size_t index, bool checkState = true)
{
    // The index counts from 0 within the whole script, also for steps run on the render thread, so
    // a failure can be matched to its table entry.
    SCOPED_TRACE("step " + std::to_string(index));
    Weft::ParamValue value{};
    // Starting from the expected value makes the comparison below pass for steps that only
    // configure something and have no result of their own.
    int result = step.expected;
    switch (step.op) {
    case Op::SizeSet:
        value.i32 = 320;
        rig.render->setParameter(Weft::kParamWidth, &value, 1);
        value.i32 = 240;
        rig.render->setParameter(Weft::kParamHeight, &value, 1);
        break;
    case Op::WidthZero:
        value.i32 = 0;
        rig.render->setParameter(Weft::kParamWidth, &value, 1);
        break;
    case Op::Open: result = rig.render->open(); break;
    case Op::Close: result = rig.render->close(); break;
    case Op::On: result = rig.render->setRendering(true); break;
    case Op::Off: result = rig.render->setRendering(false); break;
    // Pushes the rig's first frame each time, so the caller must have created one before a script
    // with Push runs.
    case Op::Push: result = rig.render->pushFrame(&rig.frames.front()); break;
    case Op::PushNull: result = rig.render->pushFrame(nullptr); break;
    case Op::Flush: result = rig.render->flush(); break;
    // Sticks until EngineAccepts sets it back, so later opens in the same script are refused too.
    case Op::EngineRefuses: rig.engine.setFormatResult = Shuttle::kEngineState; break;
    case Op::EngineAccepts: rig.engine.setFormatResult = Shuttle::kOk; break;
    case Op::UnsetRefused: rig.engine.unsetFormatResult = Shuttle::kEngineState; break;
    }
    EXPECT_EQ(result, step.expected);
    // The step that starts the task is run with checkState false: the render thread may already
    // have gone on to later steps and changed the state. Its result code is still compared above.
    if (!checkState)
        return;
    EXPECT_EQ(rig.render->isRendering(), step.rendering);
    EXPECT_EQ(rig.render->isRunning(), step.rendering);
}

// In these scripts a push answers 1 while Idle, open and close answer 2 when the state does not
// allow them, and 13 is passed on from a refused size or engine call.
TEST_F(RenderObject, StatesAndResultCodes)
{
    // Short names for the last column of the table, to keep the scripts readable.
    const bool R = true, n = false;
    // In the first script open answers 0 although nothing was opened, so the steps after it prove
    // the state: push gives 1, close gives 2, and setRendering(true) gives 0 without rendering
    // starting. A result of 0 alone does not show that a call had an effect.
    const Script scripts[] = {
        {"open without a size does nothing; the render stays Idle",
         {{Op::WidthZero, 0, n}, {Op::Open, 0, n}, {Op::Push, 1, n}, {Op::Close, 2, n}, {Op::On, 0, n}}},
        {"a width of 0 is answered with 0 before the state is looked at: also while Opened, which stays",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::WidthZero, 0, n}, {Op::Open, 0, n}, {Op::Push, 0, n},
          {Op::Close, 0, n}, {Op::Open, 0, n}, {Op::Push, 1, n}}},
        {"right after init the size is the engine's exclusive bound: refused, still Idle",
         {{Op::Open, 13, n}, {Op::Open, 13, n}, {Op::Push, 1, n}}},
        {"open twice; close twice",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::Open, 2, n}, {Op::Close, 0, n}, {Op::Close, 2, n},
          {Op::Push, 1, n}, {Op::Open, 0, n}}},
        {"a refused format goes back to Idle and may be opened again",
         {{Op::SizeSet, 0, n}, {Op::EngineRefuses, 0, n}, {Op::Open, 13, n}, {Op::Push, 1, n},
          {Op::EngineAccepts, 0, n}, {Op::Open, 0, n}, {Op::PushNull, 0, n}}},
        {"while Opened: a frame is shown at once, a null one clears",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::Push, 0, n}, {Op::PushNull, 0, n}, {Op::Off, 0, n},
          {Op::Flush, 0, n}}},
        {"rendering: start once, queue frames, refuse null, stop once",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::On, 0, R}, {Op::On, 0, R}, {Op::Open, 2, R},
          {Op::Push, 0, R}, {Op::PushNull, 2, R}, {Op::Flush, 0, R}, {Op::Off, 0, n}, {Op::Off, 0, n},
          {Op::Push, 0, n}, {Op::Close, 0, n}, {Op::Push, 1, n}}},
        {"close while rendering stops, flushes and closes",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::On, 0, R}, {Op::Push, 0, R}, {Op::Close, 0, n},
          {Op::Push, 1, n}, {Op::Close, 2, n}}},
        {"a refused unsetFormat is reported; the render is Idle all the same",
         {{Op::SizeSet, 0, n}, {Op::Open, 0, n}, {Op::UnsetRefused, 0, n}, {Op::Close, 13, n},
          {Op::Close, 2, n}, {Op::Open, 0, n}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.why);
        // Must come before the rig is built, since the rig's render creates its platform objects
        // during init.
        TestPlatform::reset();
        RenderRig rig;
        // The frame that Push steps hand over; it has to exist before the first step runs.
        rig.frame(10);
        // The steps up to the start of rendering run here; the rest run in
        // the task, which takes them over from `split` on.
        size_t split = script.steps.size();
        // Only an On that is expected to start rendering splits the script. The On in the first
        // script expects no rendering, so that script runs here from end to end.
        for (size_t i = 0; i < script.steps.size(); ++i)
            if (script.steps[i].op == Op::On && script.steps[i].rendering) {
                // The On itself still runs on this thread. In "rendering: start once" it is step
                // 2, so split is 3: steps 0 to 2 run here and steps 3 to 12 in the task, including
                // the second On.
                split = i + 1;
                break;
            }
        // Shared with the callback by reference and read again after waitIdle(). Without a split
        // it already equals the number of steps, so the "steps left over" check holds although the
        // callback runs no step.
        size_t next = split;
        // Set before the first step, so it is in place when On starts the task. Later calls return
        // at once because the script must be played a single time.
        rig.listener.onWanted = [&](int call) {
            if (call != 0)
                return;
            // The start's own state check, made here: by the time the test
            // thread could look, this thread may have run the steps below.
            if (split < script.steps.size()) {
                EXPECT_TRUE(rig.render->isRendering()) << "step " << split - 1;
                EXPECT_TRUE(rig.render->isRunning()) << "step " << split - 1;
            }
            for (; next < script.steps.size(); ++next)
                runStep(rig, script.steps[next], next);
            // Asks for a stop whatever state the script ended in, so that the wait below does not
            // depend on the script having an Off. Stopping twice is harmless: the script above
            // expects 0 for it.
            rig.render->setRendering(false);
        };
        // The last argument turns the state check off for the splitting On alone. With split 3 of
        // 13 steps, i = 0 and 1 are checked and i = 2 is not; the callback checks that state
        // instead. When split equals the number of steps, nothing runs in the task and each step
        // is checked here.
        for (size_t i = 0; i < split; ++i)
            runStep(rig, script.steps[i], i, i + 1 < split || split == script.steps.size());
        // The callback uses locals of this loop by reference, so the task has to be finished
        // before they are read below or go out of scope.
        ASSERT_TRUE(TestPlatform::waitIdle());
        EXPECT_EQ(next, script.steps.size()) << "steps left over";
        // The result is not compared because scripts end in different states: one left Opened is
        // closed here, one left Idle answers 2.
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// The format the engine reports at init carries its texture-size bound, which
// is no size to render at. Once the engine's GL set-up has run that bound is
// larger, so the engine itself would take it: open refuses it first.
TEST_F(RenderObject, OpenRefusesASizeTheApplicationNeverSet)
{
    // Width and height are set independently, because setting one must not make the other count as
    // chosen by the application.
    const struct {
        const char* why;
        bool setWidth;
        bool setHeight;
        int opened;
    } rows[] = {
        {"neither set", false, false, 13},
        {"only the width set", true, false, 13},
        {"only the height set", false, true, 13},
        {"both set", true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestPlatform::reset();
        RenderRig rig;
        // Raised well above the 2048 reported at init, so the engine would accept that size. A 13
        // from open can then come only from the render's own check.
        rig.engine.bound = 16384;
        Weft::ParamValue value{};
        EXPECT_EQ(rig.render->getParameter(Weft::kParamWidth, &value), 0);
        EXPECT_EQ(value.i32, 2048) << "before a set, the engine's format reads as it is";
        value.i32 = 64;
        if (row.setWidth)
            rig.render->setParameter(Weft::kParamWidth, &value, 1);
        value.i32 = 48;
        if (row.setHeight)
            rig.render->setParameter(Weft::kParamHeight, &value, 1);
        // Drops what was logged during set-up, so that an empty log after a refused open means the
        // engine and the listener were not called.
        rig.log.clear();
        EXPECT_EQ(rig.render->open(), row.opened);
        // The push shows which state open left behind: 0 when Opened, 1 when still Idle.
        EXPECT_EQ(rig.render->pushFrame(&rig.frame(0)), row.opened == 0 ? 0 : 1);
        if (row.opened != 0) {
            EXPECT_EQ(rig.log.events(), Strings{}) << "no format handed to the engine, no onOpened";
        }
        rig.render->close();
        rig.expectFramesBalanced();
    }
}

// Plays a refused open, a good one, a refused close, another open and a good close, and reads from
// the log which of them reached the listener.
TEST_F(RenderObject, OpenAndCloseTellTheListenerOnlyOnSuccess)
{
    RenderRig rig;
    Weft::ParamValue value{};
    value.i32 = 640;
    rig.render->setParameter(Weft::kParamWidth, &value, 1);
    value.i32 = 360;
    rig.render->setParameter(Weft::kParamHeight, &value, 1);
    value.pair.first = 4;
    value.pair.second = 3;
    rig.render->setParameter(Weft::kParamPixelAspect, &value, 1);
    // From here on the log holds just the events of the five open and close calls below.
    rig.log.clear();

    rig.engine.setFormatResult = Shuttle::kEngineState;
    EXPECT_EQ(rig.render->open(), 13);
    rig.engine.setFormatResult = Shuttle::kOk;
    EXPECT_EQ(rig.render->open(), 0);
    rig.engine.unsetFormatResult = Shuttle::kEngineState;
    // The engine's refusal is reported, yet the render has left the Opened state: the next open
    // succeeds, where an open while Opened would answer 2.
    EXPECT_EQ(rig.render->close(), 13);
    EXPECT_EQ(rig.render->open(), 0);
    rig.engine.unsetFormatResult = Shuttle::kOk;
    EXPECT_EQ(rig.render->close(), 0);

    // The five calls give 1 + 2 + 1 + 2 + 2 events. A refused call leaves only its engine line; a
    // successful one is followed by "opened" or "closed", after the engine has agreed.
    EXPECT_EQ(rig.log.events(), (Strings{"@0 setFormat 640x360 4/3", "@0 setFormat 640x360 4/3", "@0 opened",
                                         "@0 unsetFormat", "@0 setFormat 640x360 4/3", "@0 opened",
                                         "@0 unsetFormat", "@0 closed"}));
    // The render has several base interfaces whose addresses may differ, so it is converted to
    // IRender before the pointers are compared.
    EXPECT_EQ(rig.listener.lastRender.load(), static_cast<Shuttle::IRender*>(rig.render.get()));
}

// Built by hand because RenderRig installs a listener. The run covers open, a task with no frames,
// and close, which are the places where a listener would be told something.
TEST_F(RenderObject, WithoutAListenerNotificationsAreSkipped)
{
    // Stamps events with the platform's time, which gives the "@50" style prefixes expected below.
    EventLog log{[] { return TestPlatform::now(); }};
    TraceCapture capture{log};
    RecordingEngine engine{log};
    {
        auto render = Plinth::attach(new CVideoRender());
        ASSERT_EQ(render->init(&engine), 0);
        Weft::ParamValue value{};
        value.i32 = 320;
        // One value serves for both dimensions, hence 320x320 in the log.
        render->setParameter(Weft::kParamWidth, &value, 1);
        render->setParameter(Weft::kParamHeight, &value, 1);
        ASSERT_EQ(render->open(), 0);
        // Planned before the task starts, so the stop is already waiting when the platform's time
        // begins to move.
        TestPlatform::at(120, [&] { render->setRendering(false); });
        ASSERT_EQ(render->setRendering(true), 0);
        ASSERT_TRUE(TestPlatform::waitIdle());
        EXPECT_EQ(render->close(), 0);
    }
    // No frame arrives, so the task reports the wait at 50 and 100 ms. The stop at 120 comes
    // before a third report would be due at 150.
    EXPECT_EQ(log.events(), (Strings{"@0 getFormat", "@0 setFormat 320x320 1/1", "@0 Start Render Thread",
                                     "@50 Render Waiting Frame Too Long.", "@100 Render Waiting Frame Too Long.",
                                     "@120 Exit Render Thread", "@120 unsetFormat"}));
    // The render was destroyed at the end of the block above, so only the engine's own initial
    // reference may be left.
    EXPECT_EQ(engine.refs.load(), 1);
}

// Bad arguments are answered with two different codes: 1 from getConfig, getSyncClock and
// getParameter, 2 from the other calls that return a code. Callers can tell them apart, so the
// exact number is checked.
TEST_F(RenderObject, ArgumentsAreChecked)
{
    RenderRig rig;
    CVideoRender& render = *rig.render.get();
    Weft::ParamValue value{};
    EXPECT_EQ(render.setListener(nullptr), 2);
    EXPECT_EQ(render.getConfig(nullptr), 1);
    EXPECT_EQ(render.getSyncClock(nullptr), 1);
    EXPECT_EQ(render.getParameter(Weft::kParamWidth, nullptr), 1);
    EXPECT_EQ(render.setParameter(Weft::kParamWidth, nullptr, 1), 2);
    // The count has to be exactly 1; both 0 and 2 are refused even though the value pointer is
    // good.
    EXPECT_EQ(render.setParameter(Weft::kParamWidth, &value, 0), 2);
    EXPECT_EQ(render.setParameter(Weft::kParamWidth, &value, 2), 2);
    EXPECT_EQ(render.getParameterValues(Weft::kParamPixelFormat, &value, nullptr), 2);
    EXPECT_EQ(render.getParameterIds(nullptr, nullptr), 2);
    EXPECT_EQ(render.getConfigurableIds(nullptr, nullptr), 2);
    // The call returns the pointer it was given, so null comes back as null.
    EXPECT_EQ(render.getTimeBase(nullptr), nullptr);
    // Following its own clock is following none, and holds no reference to
    // itself (which would keep it alive for ever).
    EXPECT_EQ(render.setSyncClock(&rig.clock), 0);
    // addRef returns the new count, so subtracting 1 gives the count before the call; the release
    // below undoes the probe.
    const int32_t count = render.addRef() - 1;
    render.release();
    EXPECT_EQ(render.setSyncClock(&render), 0);
    EXPECT_EQ(rig.clock.refs.load(), 1) << "the external clock it followed is let go";
    // Starts out non-null so that the check below proves null was written, not just left there.
    Shuttle::ISyncClock* followed = &rig.clock;
    EXPECT_EQ(render.getSyncClock(&followed), 0);
    EXPECT_EQ(followed, nullptr);
    EXPECT_EQ(render.addRef() - 1, count) << "no reference to itself";
    render.release();

    auto fresh = Plinth::attach(new CVideoRender());
    // A failed init must leave an object that can still be called and released, as the next line
    // does.
    EXPECT_EQ(fresh->init(nullptr), 2);
    EXPECT_EQ(fresh->open(), 0) << "no size yet: nothing to do";
}

// ---- Parameters ----

TEST_F(RenderObject, SetParameter)
{
    RenderRig rig;
    CVideoRender& render = *rig.render.get();
    // Builds a value for parameters made of two numbers, such as the pixel aspect; `one` below
    // does the same for single integers.
    auto pair = [](int32_t a, int32_t b) {
        Weft::ParamValue v{};
        v.pair.first = a;
        v.pair.second = b;
        return v;
    };
    auto one = [](int32_t a) {
        Weft::ParamValue v{};
        v.i32 = a;
        return v;
    };
    // Rows build on each other, since one render is used throughout: the height row expects
    // 640x480 because the row before it set the width. Reordering or removing a row changes what
    // later rows must expect.
    const struct {
        const char* why;
        int id;
        Weft::ParamValue value;
        int result;
        int32_t width, height, aspectNum, aspectDen;
    } cases[] = {
        {"the engine's format after init", 0, one(0), 6, 2048, 2048, 1, 1},
        {"width", Weft::kParamWidth, one(640), 0, 640, 2048, 1, 1},
        {"height", Weft::kParamHeight, one(480), 0, 640, 480, 1, 1},
        {"aspect", Weft::kParamPixelAspect, pair(16, 11), 0, 640, 480, 16, 11},
        {"aspect with a zero numerator is ignored", Weft::kParamPixelAspect, pair(0, 3), 0, 640, 480, 16, 11},
        {"aspect with a zero denominator is ignored", Weft::kParamPixelAspect, pair(3, 0), 0, 640, 480, 16, 11},
        {"pixel format cannot be set", Weft::kParamPixelFormat, one(99), 6, 640, 480, 16, 11},
        {"timestamp cannot be set", Weft::kParamTimestamp, one(5), 6, 640, 480, 16, 11},
        {"time base is a frame's", Weft::kParamTimeBase, one(5), 6, 640, 480, 16, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An aspect containing a zero is dropped but still answered with 0, unlike an id that
        // cannot be set, which gives 6. The reads that follow are what show the difference between
        // accepted and applied.
        EXPECT_EQ(render.setParameter(c.id, &c.value, 1), c.result);
        Weft::ParamValue got{};
        EXPECT_EQ(render.getParameter(Weft::kParamWidth, &got), 0);
        EXPECT_EQ(got.i32, c.width);
        EXPECT_EQ(render.getParameter(Weft::kParamHeight, &got), 0);
        EXPECT_EQ(got.i32, c.height);
        EXPECT_EQ(render.getParameter(Weft::kParamPixelAspect, &got), 0);
        EXPECT_EQ(got.pair.first, c.aspectNum);
        EXPECT_EQ(got.pair.second, c.aspectDen);
        // Read back in each row, so the attempt to set 99 is shown to have had no effect.
        EXPECT_EQ(render.getParameter(Weft::kParamPixelFormat, &got), 0);
        EXPECT_EQ(got.i32, Weft::kPixelFormatRgb24);
    }
    Weft::ParamValue untouched{};
    // A marker value: if the failing call cleared or filled the output, 77 would be gone.
    untouched.i64 = 77;
    EXPECT_EQ(render.getParameter(Weft::kParamTimeBase, &untouched), 6);
    EXPECT_EQ(untouched.i64, 77) << "an unknown id writes nothing";
}

// Both kinds of list take `count` as the room available and return in it the number of entries. A
// null array asks for the number alone.
TEST_F(RenderObject, IdListsAndValueLists)
{
    RenderRig rig;
    using Lister = int (CVideoRender::*)(int*, int*);
    // Pointers to the two member functions let the same checks run against both lists.
    const struct {
        const char* why;
        Lister list;
        // Compared in order, so the order is part of what callers may rely on here.
        std::vector<int> ids;
    } lists[] = {
        {"configurable ids", &CVideoRender::getConfigurableIds, {8, 9, 1, 11}},
        {"readable ids", &CVideoRender::getParameterIds, {8, 9, 1, 11, 5}},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.why);
        const int n = static_cast<int>(l.ids.size());
        // With a null array the incoming count is not treated as room: -1 is accepted and replaced
        // by the number of ids.
        int count = -1;
        EXPECT_EQ((rig.render.get()->*l.list)(nullptr, &count), 0);
        EXPECT_EQ(count, n);

        // Larger than either list and filled with a value found in neither, so a stray write shows
        // up.
        std::vector<int> ids(8, -7);
        // One slot too few: 3 for the first list, 4 for the second. The call must refuse as a
        // whole and not deliver part of the list.
        count = n - 1;
        EXPECT_EQ((rig.render.get()->*l.list)(ids.data(), &count), 2055);
        EXPECT_EQ(count, n - 1) << "too short: nothing changes";
        EXPECT_EQ(ids, std::vector<int>(8, -7));
        count = -1;
        EXPECT_EQ((rig.render.get()->*l.list)(ids.data(), &count), 2055) << "a negative room is too short";

        count = 8;
        EXPECT_EQ((rig.render.get()->*l.list)(ids.data(), &count), 0);
        EXPECT_EQ(count, n);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + n), l.ids);
        EXPECT_EQ(ids[n], -7) << "nothing written past the list";
    }

    // Three slots, but the call is told of two. The first gets the value, the second is zeroed,
    // and the third must keep its -1 because it lies outside the given room.
    Weft::ParamValue values[3];
    for (Weft::ParamValue& v : values)
        v.i64 = -1;
    int count = 2;
    EXPECT_EQ(rig.render->getParameterValues(Weft::kParamPixelFormat, values, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0].i32, 1026);
    EXPECT_EQ(values[1].i64, 0) << "the slots given are zeroed";
    EXPECT_EQ(values[2].i64, -1);

    // The same room of 0 is fine with a null array, which only asks for the number, and is refused
    // below once an array is passed.
    count = 0;
    EXPECT_EQ(rig.render->getParameterValues(Weft::kParamPixelFormat, nullptr, &count), 0);
    EXPECT_EQ(count, 1);
    count = 0;
    values[0].i64 = -1;
    EXPECT_EQ(rig.render->getParameterValues(Weft::kParamPixelFormat, values, &count), 2055)
        << "no room for the value: nothing written";
    EXPECT_EQ(values[0].i64, -1);

    // The width offers no list of values: the answer is 6 with a count of 0, and the slots given
    // are zeroed all the same.
    count = 2;
    values[0].i64 = -1;
    EXPECT_EQ(rig.render->getParameterValues(Weft::kParamWidth, values, &count), 6);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values[0].i64, 0);
}

// The interface returned by getConfig is another view of the same object, so references taken
// through it and through the render add up in one counter.
TEST_F(RenderObject, ConfigViewSharesTheOneCount)
{
    auto render = Plinth::attach(new CVideoRender());
    Weft::IConfig* config = nullptr;
    ASSERT_EQ(render->getConfig(&config), 0);
    ASSERT_NE(config, nullptr);
    // attach leaves the count at 1 and getConfig adds one for the caller, so this addRef makes 3.
    // The two releases on `config` undo the last two, and `render` gives back the remaining one at
    // the end of the test.
    EXPECT_EQ(config->addRef(), 3);
    EXPECT_EQ(config->release(), 2);
    Weft::ParamValue value{};
    EXPECT_EQ(config->getParameter(Weft::kParamPixelFormat, &value), 0);
    EXPECT_EQ(config->release(), 1);
}

// The object inherits release from several bases. Whichever one the last holder uses, it has to
// reach the same counter and destroy the whole object.
TEST_F(RenderObject, LastReleaseThroughAnyInterfaceDestroysIt)
{
    // The casts pick the base through which release is called; each entry returns the count that
    // is left.
    const std::vector<std::function<int32_t(CVideoRender*)>> releases = {
        [](CVideoRender* r) { return static_cast<Shuttle::IRender*>(r)->release(); },
        [](CVideoRender* r) { return static_cast<Weft::IConfigurator*>(r)->release(); },
        [](CVideoRender* r) { return static_cast<Shuttle::ISyncClock*>(r)->release(); },
        [](CVideoRender* r) { return static_cast<Weft::IConfig*>(r)->release(); },
        [](CVideoRender* r) { return static_cast<Plinth::ITask*>(r)->release(); },
        [](CVideoRender* r) { return static_cast<Plinth::CObject*>(r)->release(); },
    };
    EventLog log;
    RecordingEngine engine{log};
    for (size_t i = 0; i < releases.size(); ++i) {
        SCOPED_TRACE(i);
        TestPlatform::reset();
        // Held by a raw pointer on purpose: the release under test is the one that deletes the
        // object, and a smart pointer would release it a second time.
        CVideoRender* render = new CVideoRender();
        ASSERT_EQ(render->init(&engine), 0);
        // Shows that init really created platform objects, so the zero after the release means
        // they were destroyed.
        EXPECT_EQ(TestPlatform::aliveCount(TestPlatform::Factory::Mutex), 1);
        EXPECT_EQ(releases[i](render), 0);
        EXPECT_EQ(TestPlatform::aliveCount(TestPlatform::Factory::Mutex), 0);
        EXPECT_EQ(TestPlatform::aliveCount(TestPlatform::Factory::TaskLoop), 0);
        EXPECT_EQ(engine.refs.load(), 1);
    }
}

// ---- init ----

TEST_F(RenderObject, InitPassesFailuresOnAndTheRenderStaysHarmless)
{
    // The `created` column follows from the order in which init makes its objects: task loop,
    // mutex, timer, condition. A timer failure therefore leaves 2 alive. Changing that order in
    // init means changing these rows.
    const struct {
        const char* why;
        TestPlatform::Factory factory; // ignored for the engine row
        bool engineFails;
        int32_t expected;
        int created; // platform objects created before the failure
    } cases[] = {
        {"no texture size", TestPlatform::Factory::Logger, true, 10, 0},
        {"task loop", TestPlatform::Factory::TaskLoop, false, 3, 0},
        {"mutex", TestPlatform::Factory::Mutex, false, 3, 1},
        {"timer", TestPlatform::Factory::Timer, false, 3, 2},
        {"condition", TestPlatform::Factory::Condition, false, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestPlatform::reset();
        EventLog log;
        TraceCapture capture{log};
        RecordingEngine engine{log};
        // Declared outside the block below so that it outlives the render and its count can be
        // read after the render is gone.
        TestFrame frame{&log, "f", 0};
        {
            auto render = Plinth::attach(new CVideoRender());
            if (c.engineFails)
                engine.getFormatResult = Shuttle::kNoTextureSize;
            else
                TestPlatform::failFactory(c.factory, 3, 1);
            // The code given to failFactory is 3, and init has to hand exactly that back; the
            // engine row expects the engine's own 10.
            EXPECT_EQ(render->init(&engine), c.expected);
            const int alive = TestPlatform::aliveCount(TestPlatform::Factory::TaskLoop) +
                              TestPlatform::aliveCount(TestPlatform::Factory::Mutex) +
                              TestPlatform::aliveCount(TestPlatform::Factory::Timer) +
                              TestPlatform::aliveCount(TestPlatform::Factory::Condition);
            EXPECT_EQ(alive, c.created) << "what was made before the failure stays";

            // Nothing to render with: refused, never a crash.
            Weft::ParamValue value{};
            // A size is set first because open answers 0 for a missing size before it looks at
            // anything else. With one set, the 2 below comes from the failed init.
            value.i32 = 320;
            render->setParameter(Weft::kParamWidth, &value, 1);
            render->setParameter(Weft::kParamHeight, &value, 1);
            EXPECT_EQ(render->open(), 2);
            EXPECT_EQ(render->setRendering(true), 0);
            EXPECT_EQ(render->pushFrame(&frame), 1);
            EXPECT_EQ(render->setTime(5), 0);
            EXPECT_EQ(render->flush(), 0);
            EXPECT_EQ(render->close(), 2);
            EXPECT_GE(render->getTime(), 0);
        }
        // Checked after the render's destruction: neither the refused push nor the failed init may
        // leave a reference behind.
        EXPECT_EQ(frame.refs.load(), 1);
        EXPECT_EQ(engine.refs.load(), 1);
    }
}

// ---- Frame hand-off ----

TEST_F(RenderObject, StillFramesAreHandedOverInOrder)
{
    RenderRig rig;
    // Opens with the render's clock at 0 and leaves the log empty, so the expected list further
    // down starts with the first push.
    rig.openAt(0);
    TestFrame& first = rig.frame(45, "first");
    // 45 ticks of 1/90 second: 45 * 1000 / 90 = 500 ms.
    first.timeBase = {1, 90}; // 500 ms
    TestFrame& second = rig.frame(1, "second");
    // One tick of 2/3 second is 666.67 ms, which must be rounded to 667 and not cut to 666.
    second.timeBase = {2, 3}; // 667 ms
    // Adds the frames' addRef and release calls to the log, so that the hand-over of ownership can
    // be checked along with locking.
    first.logRefs = second.logRefs = true;

    EXPECT_EQ(rig.render->pushFrame(&first), 0);
    Weft::ParamValue shown{};
    EXPECT_EQ(rig.render->getParameter(Weft::kParamTimestamp, &shown), 0);
    EXPECT_EQ(shown.i64, 500);
    EXPECT_EQ(rig.render->pushFrame(&second), 0);
    EXPECT_EQ(rig.render->getParameter(Weft::kParamTimestamp, &shown), 0);
    EXPECT_EQ(shown.i64, 667);
    EXPECT_EQ(rig.render->flush(), 0);
    EXPECT_EQ(rig.render->pushFrame(nullptr), 0) << "nothing shown: nothing to clear";
    EXPECT_EQ(rig.render->getParameter(Weft::kParamTimestamp, &shown), 0);
    EXPECT_EQ(shown.i64, 667) << "flush keeps the time of the last frame";

    // The old frame is fully withdrawn, in the order clearFrame, unlock, release, before the new
    // one gets its reference. Unlocking earlier would take the planes away while the engine still
    // knows them.
    EXPECT_EQ(rig.log.events(),
              (Strings{"@0 Render ", "@0 addRef first 2", "@0 Setup PrevFrame 500", "@0 lock first mode 1",
                       "@0 postFrame first stride 6",
                       // the engine forgets the planes before they are unlocked and released
                       "@0 Render ", "@0 clearFrame", "@0 unlock first", "@0 release first 1",
                       "@0 addRef second 2", "@0 Setup PrevFrame 667", "@0 lock second mode 1",
                       "@0 postFrame second stride 6",
                       // flush
                       "@0 clearFrame", "@0 unlock second", "@0 release second 1",
                       // null while opened
                       "@0 Render "}));
    rig.expectFramesBalanced();
}

// Five frames go through one opened render. One that fails in some way must neither stop the next
// from being shown nor upset the balance of locks.
TEST_F(RenderObject, FramesThatCannotBeReadOrLocked)
{
    RenderRig rig;
    rig.openAt(0);
    TestFrame& noTime = rig.frame(900, "noTime");
    // A time that cannot be read counts as 0: this frame and the two after it carry 900 but appear
    // as "Setup PrevFrame 0".
    noTime.failTimestamp = true;
    TestFrame& noBase = rig.frame(900, "noBase");
    noBase.failTimeBase = true;
    TestFrame& badBase = rig.frame(900, "badBase");
    // A zero denominator cannot be divided by, so the time becomes 0 just as when the time base
    // cannot be read.
    badBase.timeBase = {1, 0};
    TestFrame& unlockable = rig.frame(300, "unlockable");
    unlockable.lockResult = 5;
    TestFrame& last = rig.frame(400, "last");
    rig.engine.postFrameResult = Shuttle::kEngineState; // refused: not reported from pushFrame

    // pushFrame answers 0 even when the lock or the engine's postFrame fails, so the log is the
    // only place where those failures can be seen.
    for (TestFrame* f : {&noTime, &noBase, &badBase, &unlockable, &last})
        EXPECT_EQ(rig.render->pushFrame(f), 0) << f->name;
    // Also withdraws the frame still shown, which is why clearFrame and the unlock of "last" come
    // before unsetFormat.
    rig.render->close();

    const Strings expected = {
        "@0 Render ", "@0 Setup PrevFrame 0", "@0 lock noTime mode 1", "@0 postFrame noTime stride 6",
        "@0 Render ", "@0 clearFrame", "@0 unlock noTime", "@0 Setup PrevFrame 0", "@0 lock noBase mode 1",
        "@0 postFrame noBase stride 6",
        "@0 Render ", "@0 clearFrame", "@0 unlock noBase", "@0 Setup PrevFrame 0", "@0 lock badBase mode 1",
        "@0 postFrame badBase stride 6",
        // The lock fails: nothing is posted...
        "@0 Render ", "@0 clearFrame", "@0 unlock badBase", "@0 Setup PrevFrame 300", "@0 lock unlockable mode 1",
        // ...and the failed lock is never ended with an unlock.
        "@0 Render ", "@0 clearFrame", "@0 Setup PrevFrame 400", "@0 lock last mode 1", "@0 postFrame last stride 6",
        "@0 clearFrame", "@0 unlock last", "@0 unsetFormat", "@0 closed"};
    EXPECT_EQ(rig.log.events(), expected);
    EXPECT_EQ(unlockable.unlocks.load(), 0);
    rig.expectFramesBalanced();
}

TEST_F(RenderObject, AStillThatLosesTheRaceWithCloseIsNotTaken)
{
    RenderRig rig;
    rig.openAt(0);
    TestFrame& still = rig.frame(5);
    // pushFrame has seen Opened and printed its trace; another thread's close
    // runs to the end before the frame is handed over.
    rig.capture.onLine = [&](const std::string& line) {
        if (line == "Render ") {
            rig.capture.onLine = nullptr;
            std::thread closer([&] { EXPECT_EQ(rig.render->close(), 0); });
            // Waiting here means close has finished before pushFrame continues, so the order is
            // the same on each run.
            closer.join();
        }
    };
    // Losing the race is not an error for the caller: the answer is still 0, and the frame is left
    // unlocked with its references balanced.
    EXPECT_EQ(rig.render->pushFrame(&still), 0);
    EXPECT_EQ(rig.log.events(), (Strings{"@0 Render ", "@0 unsetFormat", "@0 closed"}))
        << "nothing posted to an engine whose format is withdrawn";
    rig.expectFramesBalanced();
    EXPECT_EQ(still.locks.load(), 0);
}

// Destroying an Opened render still clears and unlocks the shown frame, but does not call
// unsetFormat or tell the listener, as the two-line log shows.
TEST_F(RenderObject, ReleasingWithoutCloseWithdrawsTheShownFrame)
{
    RenderRig rig;
    rig.openAt(0);
    TestFrame& still = rig.frame(5);
    rig.render->pushFrame(&still);
    // Removes the lines from showing the frame, leaving just those caused by the release.
    rig.log.clear();
    rig.render.reset(); // the application forgot to close
    EXPECT_EQ(rig.log.events(), (Strings{"@0 clearFrame", "@0 unlock f5"}));
    rig.expectFramesBalanced();
    EXPECT_EQ(rig.engine.refs.load(), 1);
    EXPECT_EQ(rig.listener.refs.load(), 1);
}

// ---- The clock ----

TEST_F(RenderObject, ClockStandsStillBetweenRuns)
{
    // Two clocks are at work here: the platform's, which advance() moves at any time, and the
    // render's, which moves only during a run.
    RenderRig rig;
    rig.openAt(700);
    EXPECT_EQ(rig.render->getTime(), 700);
    TestPlatform::advance(250);
    EXPECT_EQ(rig.render->getTime(), 700) << "no run: the clock holds";

    // Plans the stop before the run starts. The render's clock stands at 700 and runs for 120 ms,
    // which gives 820.
    rig.stopAt(TestPlatform::now() + 120);
    rig.run();
    EXPECT_EQ(rig.render->getTime(), 820) << "ran 120 ms";
    TestPlatform::advance(1000);
    EXPECT_EQ(rig.render->getTime(), 820);

    // The 1000 ms that passed while stopped are not made up: 820 + 30 = 850.
    rig.stopAt(TestPlatform::now() + 30);
    rig.run();
    EXPECT_EQ(rig.render->getTime(), 850) << "goes on from where it stood";

    rig.render->setTime(-5);
    EXPECT_EQ(rig.render->getTime(), -5);
    // Starts as 0/0 so that the 1 and 1000 below are seen to be written by the call.
    Weft::TimeBase base{0, 0};
    EXPECT_EQ(rig.render->getTimeBase(&base), &base);
    EXPECT_EQ(base.num, 1);
    EXPECT_EQ(base.den, 1000);
    // The stamp is the platform's time, the sum of both pauses and both runs: 250 + 120 + 1000 +
    // 30 = 1400. The render's own clock stood at 850 just before.
    EXPECT_EQ(rig.log.events().back(), "@1400 SetTime -5");
}

TEST_F(RenderObject, TraceLinesAreFlushedOneByOne)
{
    RenderRig rig;
    rig.openAt(0);
    // Lines may have been flushed during set-up, so the difference is what counts.
    const int before = rig.capture.flushes();
    rig.render->setTime(-42);
    // Too large for 32 bits, so a narrowing anywhere on the way to the trace would change the
    // printed number.
    rig.render->setTime(9000000000LL);
    EXPECT_EQ(rig.capture.flushes() - before, 2);
    EXPECT_FALSE(rig.capture.hasPartialLine());
    EXPECT_EQ(rig.log.events(), (Strings{"@0 SetTime -42", "@0 SetTime 9000000000"}));
}

// Keeps every piece the stream hands its buffer, so a test can see whether a
// line came in one write.
class ChunkRecorder : public std::streambuf {
public:
    // Takes over std::cout for as long as the object lives. `chunks` is declared before `previous`
    // and so already exists when the stream is redirected.
    ChunkRecorder() : previous(std::cout.rdbuf(this)) {}
    // Has to run before the buffer is gone, or std::cout would keep writing to a dead object;
    // hence the recorder lives in a block of its own.
    ~ChunkRecorder() override { std::cout.rdbuf(previous); }
    std::vector<std::string> chunks;

protected:
    // Receives single characters. Storing each as its own piece makes a line written character by
    // character show up as many entries.
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            chunks.emplace_back(1, static_cast<char>(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Recorded but not passed on to the previous buffer; returning n tells the stream that
        // everything was written.
        chunks.emplace_back(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::streambuf* const previous;
};

// Groups digits by threes with a dot, as some locales do.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3 means groups of three digits, so 1234567 would come out as
    // 1.234.567 if this locale reached the trace.
    std::string do_grouping() const override { return "\3"; }
};

// The render prints to the same std::cout as the application, whose format flags, fill, width and
// locale must not alter the trace lines.
TEST_F(RenderObject, TraceLinesIgnoreTheApplicationsStreamSettings)
{
    RenderRig rig;
    rig.openAt(0);
    TestFrame& still = rig.frame(1234567);
    // std::cout is shared by the whole test program, so its settings are saved here and put back
    // before the results are compared.
    const std::ios_base::fmtflags flags = std::cout.flags();
    const std::locale locale = std::cout.getloc();
    const char fill = std::cout.fill();
    // Any of these leaking through would show: in hex with a base prefix and capitals, 700 would
    // read 0X2BC.
    std::cout << std::hex << std::showbase << std::showpos << std::uppercase << std::setfill('*');
    // The new locale takes ownership of the facet and deletes it, so there is no matching delete
    // here.
    std::cout.imbue(std::locale(std::locale::classic(), new GroupingPunct));
    Strings lines;
    {
        ChunkRecorder recorder;
        // Set again before each call because a formatted write resets the width to 0. With the
        // fill set above, a leak would pad the line with asterisks.
        std::cout.width(12);
        rig.render->setTime(700);
        std::cout.width(12);
        rig.render->setTime(-9000000000LL);
        std::cout.width(12);
        rig.render->pushFrame(&still);
        // Copied out because the recorder ends with this block.
        lines = recorder.chunks;
    }
    std::cout.flags(flags);
    std::cout.imbue(locale);
    std::cout.fill(fill);
    EXPECT_EQ(lines, (Strings{"SetTime 700\n", "SetTime -9000000000\n", "Render \n", "Setup PrevFrame 1234567\n"}))
        << "plain signed decimals, each line in one write";
    rig.render->close();
    rig.expectFramesBalanced();
}

// Follows the counts as clocks and listeners are replaced. Each test object starts at 1, so 2
// means that the render holds it.
TEST_F(RenderObject, ExternalClockAndListenerReferences)
{
    RenderRig rig;
    TestClock other;
    EXPECT_EQ(rig.render->setSyncClock(&rig.clock), 0);
    EXPECT_EQ(rig.clock.refs.load(), 2);
    Shuttle::ISyncClock* got = nullptr;
    EXPECT_EQ(rig.render->getSyncClock(&got), 0);
    EXPECT_EQ(got, &rig.clock);
    // The getter hands out a reference of its own, 1 + 1 + 1 = 3, which the caller has to release
    // as the next line does.
    EXPECT_EQ(rig.clock.refs.load(), 3);
    got->release();
    EXPECT_EQ(rig.render->setSyncClock(&other), 0);
    EXPECT_EQ(rig.clock.refs.load(), 1);
    // For the clock, null is a valid argument meaning "follow none", whereas setListener below
    // refuses it with 2.
    EXPECT_EQ(rig.render->setSyncClock(nullptr), 0);
    EXPECT_EQ(other.refs.load(), 1);
    // `got` still holds the earlier clock's address, so this also shows that null is written over
    // it.
    EXPECT_EQ(rig.render->getSyncClock(&got), 0);
    EXPECT_EQ(got, nullptr);

    RecordingListener second{rig.log};
    EXPECT_EQ(rig.listener.refs.load(), 2);
    EXPECT_EQ(rig.render->setListener(&second), 0);
    EXPECT_EQ(rig.listener.refs.load(), 1);
    EXPECT_EQ(rig.render->setListener(nullptr), 2);
    EXPECT_EQ(second.refs.load(), 2) << "null keeps the one held";
    // `second` is declared after the rig and is destroyed before it, so the render must let go of
    // it here while it still exists.
    rig.render.reset();
    EXPECT_EQ(second.refs.load(), 1);
}

} // namespace
