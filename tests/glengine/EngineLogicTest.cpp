// The engine's negotiation, state word, hooks and set-up on the tests'
// platform, without GL: what the render and the widget rely on.
#include <gtest/gtest.h>

#include <vector>

#include "glengine/CGlEngine.h"
#include "platform/PlatformTest.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/ResultCodes.h"

namespace {

using Plinth::CObjectPtr;
using TestPlatform::Factory;

// Counts hook calls and what the engine looked like at each.
class ProbeEngine : public CGlEngine {
public:
    // One setFormat() notification as the hook saw it, including the state word at that moment, so
    // that a test can check the order of the hook and the state change afterwards.
    struct FormatCall {
        int32_t width;
        int32_t height;
        int32_t stateDuringCall;
    };
    // A plain int is enough, because the tests in this file call the engine from a single thread.
    int frameReadyCalls = 0;
    std::vector<FormatCall> formatCalls;

protected:
    void onFrameReady() override { ++frameReadyCalls; }
    void onFormatChanged(int32_t width, int32_t height) override
    {
        // The state is read inside the hook, while setFormat() is still running. Reading it after
        // the call would give FormatSet every time and show nothing about the order.
        formatCalls.push_back({width, height, getState()});
    }
};

// Sizes and aspect words pass through unchecked, so the tests can also build records such as 0 x
// -5 or a 0/0 aspect.
VideoFormat rgb(int32_t width, int32_t height, int32_t num = 1, int32_t den = 1)
{
    return VideoFormat{Weft::kPixelFormatRgb24, width, height, num, den};
}

// A 2 x 2 RGB24 picture: 2 pixels of 3 bytes give a stride of 6, and 2 rows of 6 give the 12
// bytes. The planes and strides not listed are null and 0.
struct Frame {
    uint8_t pixels[12] = {};
    // Points into this same object, so a copied Frame would still refer to the pixels of the one
    // it was copied from.
    uint8_t* planes[Weft::kMaxPlanes] = {pixels};
    int32_t strides[Weft::kMaxPlanes] = {6};
};

class EngineLogic : public PlatformTest {
protected:
    void SetUp() override
    {
        // The base goes first, since init() gets its mutex and condition from the test platform.
        PlatformTest::SetUp();
        engine = Plinth::attach(new ProbeEngine());
        ASSERT_EQ(engine->init(), Shuttle::kOk);
    }
    void TearDown() override
    {
        // The fixture's reference has to go before the counts are read, or the engine's own mutex
        // and condition would still be alive. Engines local to a test body are already gone by
        // now.
        engine.reset();
        EXPECT_EQ(TestPlatform::aliveCount(Factory::Mutex), 0);
        EXPECT_EQ(TestPlatform::aliveCount(Factory::Condition), 0);
        PlatformTest::TearDown();
    }

    CObjectPtr<ProbeEngine> engine;
    Frame frame;
};

TEST_F(EngineLogic, GetFormatBeforeGlReportsTheDefaultBound)
{
    // Filled with sevens, so a field that getFormat() left alone would fail its check below.
    VideoFormat f{7, 7, 7, 7, 7};
    EXPECT_EQ(engine->getFormat(&f), Shuttle::kOk);
    EXPECT_EQ(f.pixelFormat, 1026);
    EXPECT_EQ(f.width, 2048);
    EXPECT_EQ(f.height, 2048);
    EXPECT_EQ(f.pixelAspectNum, 1);
    EXPECT_EQ(f.pixelAspectDen, 1);
    // The bound is exclusive: the record as returned is refused.
    EXPECT_EQ(engine->checkFormat(&f), Shuttle::kUnsupported);
}

TEST_F(EngineLogic, CheckAndSetFormat)
{
    // Only checkFormat()'s answer is listed; what setFormat() must do follows from it in the loop.
    const struct {
        const char* why;
        VideoFormat format;
        int32_t check;
    } cases[] = {
        {"largest accepted", rgb(2047, 2047), Shuttle::kOk},
        {"width at the bound", rgb(2048, 10), Shuttle::kUnsupported},
        {"height at the bound", rgb(10, 2048), Shuttle::kUnsupported},
        {"another pixel format", {1025, 10, 10, 1, 1}, Shuttle::kUnsupported},
        {"no lower bound", rgb(0, -5), Shuttle::kOk},
        {"aspect words are not looked at", rgb(16, 9, 0, 0), Shuttle::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one engine, so a refusal is compared with what the previous cases left:
        // the first starts from NoFormat, the second already from FormatSet.
        const int32_t stateBefore = engine->getState();
        const size_t hooksBefore = engine->formatCalls.size();
        EXPECT_EQ(engine->checkFormat(&c.format), c.check);
        const int32_t set = engine->setFormat(&c.format);
        if (c.check == Shuttle::kOk) {
            EXPECT_EQ(set, Shuttle::kOk);
            EXPECT_EQ(engine->getState(), CGlEngine::FormatSet);
            // Stops the test on a mismatch, because back() on an empty vector is undefined.
            ASSERT_EQ(engine->formatCalls.size(), hooksBefore + 1);
            EXPECT_EQ(engine->formatCalls.back().width, c.format.width);
            EXPECT_EQ(engine->formatCalls.back().height, c.format.height);
        } else {
            // The same refusal has two codes: checkFormat() answers kUnsupported, setFormat()
            // answers kEngineState. It must leave the state and the previous format's hook count
            // untouched.
            EXPECT_EQ(set, Shuttle::kEngineState);
            EXPECT_EQ(engine->getState(), stateBefore);
            EXPECT_EQ(engine->formatCalls.size(), hooksBefore);
        }
    }
}

TEST_F(EngineLogic, FormatHookRunsBeforeTheStateChanges)
{
    const VideoFormat f = rgb(640, 360);
    ASSERT_EQ(engine->setFormat(&f), Shuttle::kOk);
    ASSERT_EQ(engine->setFormat(&f), Shuttle::kOk) << "replacing a format is allowed";
    // The first call records the state from before any format, the second the state the first call
    // left behind.
    ASSERT_EQ(engine->formatCalls.size(), 2u);
    EXPECT_EQ(engine->formatCalls[0].stateDuringCall, CGlEngine::NoFormat);
    EXPECT_EQ(engine->formatCalls[1].stateDuringCall, CGlEngine::FormatSet);
}

// Frame operations in each state; drawFrame is accepted only in FormatSet,
// where it would wait for a paint (EnginePixelTest covers that).
TEST_F(EngineLogic, FrameOperationsFollowTheStateWord)
{
    const VideoFormat f = rgb(2, 2);
    const struct {
        const char* why;
        int setFormats;   // setFormat calls first
        int unsetFormats; // then unsetFormat calls
        int32_t state;
        int32_t frameCode;
    } cases[] = {
        {"new engine", 0, 0, CGlEngine::NoFormat, Shuttle::kEngineState},
        {"format set", 1, 0, CGlEngine::FormatSet, Shuttle::kOk},
        {"format withdrawn", 1, 1, CGlEngine::FormatUnset, Shuttle::kEngineState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case needs its own engine, since no call used here leads back to NoFormat once a
        // format was set.
        CObjectPtr<ProbeEngine> e = Plinth::attach(new ProbeEngine());
        ASSERT_EQ(e->init(), Shuttle::kOk);
        for (int i = 0; i < c.setFormats; ++i)
            ASSERT_EQ(e->setFormat(&f), Shuttle::kOk);
        for (int i = 0; i < c.unsetFormats; ++i)
            ASSERT_EQ(e->unsetFormat(), Shuttle::kOk);
        EXPECT_EQ(e->getState(), c.state);

        EXPECT_EQ(e->postFrame(frame.planes, frame.strides), c.frameCode);
        EXPECT_EQ(e->clearFrame(), c.frameCode);
        if (c.frameCode != Shuttle::kOk) {
            EXPECT_EQ(e->drawFrame(frame.planes, frame.strides), c.frameCode);
        }
        // Only the accepted postFrame() counts: clearFrame() adds nothing, and neither do the
        // refused calls.
        EXPECT_EQ(e->frameReadyCalls, c.frameCode == Shuttle::kOk ? 1 : 0);
        // Withdrawing works only from FormatSet. In the third case this is a second unsetFormat(),
        // which is refused and leaves FormatUnset in place.
        EXPECT_EQ(e->unsetFormat(), c.state == CGlEngine::FormatSet ? Shuttle::kOk : Shuttle::kEngineState);
        EXPECT_EQ(e->getState(), c.state == CGlEngine::FormatSet ? CGlEngine::FormatUnset : c.state);

        // A new format opens the frame operations again, from any state.
        ASSERT_EQ(e->setFormat(&f), Shuttle::kOk);
        EXPECT_EQ(e->postFrame(frame.planes, frame.strides), Shuttle::kOk);
    }
}

TEST_F(EngineLogic, FrameReadyHookPerAcceptedHandOff)
{
    const VideoFormat f = rgb(2, 2);
    ASSERT_EQ(engine->setFormat(&f), Shuttle::kOk);
    EXPECT_EQ(engine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
    // No paint comes between the two posts, yet the second one, replacing a frame still pending,
    // calls the hook again: 2 posts, 2 calls.
    EXPECT_EQ(engine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
    EXPECT_EQ(engine->clearFrame(), Shuttle::kOk);
    EXPECT_EQ(engine->frameReadyCalls, 2) << "clearFrame asks for no paint";
}

TEST_F(EngineLogic, NullArgumentsAreRefusedWithoutACrash)
{
    // A null record gets a different code from each of the three format calls.
    EXPECT_EQ(engine->getFormat(nullptr), Shuttle::kNullPointer);
    EXPECT_EQ(engine->checkFormat(nullptr), Shuttle::kUnsupported);
    EXPECT_EQ(engine->setFormat(nullptr), Shuttle::kEngineState);
    // With a format set, the state word no longer refuses frame operations, so the codes below
    // come from the null arguments alone.
    const VideoFormat f = rgb(2, 2);
    ASSERT_EQ(engine->setFormat(&f), Shuttle::kOk);
    EXPECT_EQ(engine->postFrame(nullptr, frame.strides), Shuttle::kNullPointer);
    EXPECT_EQ(engine->postFrame(frame.planes, nullptr), Shuttle::kNullPointer);
    // Must return before waiting: no paint ever comes in this test, so a wait would hang it.
    EXPECT_EQ(engine->drawFrame(nullptr, frame.strides), Shuttle::kNullPointer);
    EXPECT_EQ(engine->frameReadyCalls, 0);
}

// After a failed init the widget carries on with the engine: every frame
// operation is refused and a paint's upload does nothing, with no crash.
using EngineSetUp = PlatformTest;

TEST_F(EngineSetUp, FailedInitRefusesFramesAndUploadsNothing)
{
    Frame frame;
    const struct {
        const char* why;
        Factory failing;
    } cases[] = {{"no mutex", Factory::Mutex}, {"no condition", Factory::Condition}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Set up before init(), which is where the factories are used. The 3 is the code init() is
        // expected to hand back.
        TestPlatform::failFactory(c.failing, 3, 1);
        CObjectPtr<ProbeEngine> e = Plinth::attach(new ProbeEngine());
        EXPECT_EQ(e->init(), 3) << "the platform's own code";

        const VideoFormat f = rgb(2, 2);
        // This brings the engine to FormatSet, where a fully set-up engine accepts frames. The
        // kEngineState answers below therefore come from the missing mutex or condition.
        EXPECT_EQ(e->setFormat(&f), Shuttle::kOk) << "formats need no lock";
        EXPECT_EQ(e->postFrame(frame.planes, frame.strides), Shuttle::kEngineState);
        EXPECT_EQ(e->drawFrame(frame.planes, frame.strides), Shuttle::kEngineState);
        EXPECT_EQ(e->clearFrame(), Shuttle::kEngineState);
        EXPECT_EQ(e->frameReadyCalls, 0);
        e->onBeginPaint();
        e->onPaint(QRect(0, 0, 10, 10)); // no GL context either: nothing happens
        // Released by hand, because e would otherwise live to the end of the loop body and a mutex
        // it holds would still be counted.
        e.reset();
        EXPECT_EQ(TestPlatform::aliveCount(Factory::Mutex), 0) << "a mutex made before the failure is released";
    }
}

// A holder may be using the mutex and the condition (a drawFrame() waiting on
// them): a second init() keeps them, and after a failed one it creates only
// what is missing.
TEST_F(EngineLogic, InitAgainKeepsTheSyncObjects)
{
    // SetUp() already ran init() once, so this is the second call and the counts must stay at 1.
    EXPECT_EQ(engine->init(), Shuttle::kOk);
    EXPECT_EQ(TestPlatform::createdCount(Factory::Mutex), 1);
    EXPECT_EQ(TestPlatform::createdCount(Factory::Condition), 1);

    // Declared before e and so destroyed after it: the frame posted at the end is still pending
    // when the engine goes.
    Frame frame;
    TestPlatform::failFactory(Factory::Condition, 3, 1);
    CObjectPtr<ProbeEngine> e = Plinth::attach(new ProbeEngine());
    EXPECT_EQ(e->init(), 3);
    EXPECT_EQ(e->init(), Shuttle::kOk) << "the condition, this time";
    // The counts run over the whole test: one mutex and one condition from the fixture's engine,
    // plus one of each for e over both its init() calls. The failed attempt at a condition adds
    // nothing.
    EXPECT_EQ(TestPlatform::createdCount(Factory::Mutex), 2);
    EXPECT_EQ(TestPlatform::createdCount(Factory::Condition), 2);
    const VideoFormat f = rgb(2, 2);
    ASSERT_EQ(e->setFormat(&f), Shuttle::kOk);
    // Accepted only if the second init() left the engine complete; after a failed one the same
    // call answers kEngineState.
    EXPECT_EQ(e->postFrame(frame.planes, frame.strides), Shuttle::kOk);
}

// Without a current GL context a paint must not touch GL; the hand-off stays
// intact for the next paint that has one.
TEST_F(EngineLogic, PaintWithoutGlContextIsHarmless)
{
    const VideoFormat f = rgb(2, 2);
    ASSERT_EQ(engine->setFormat(&f), Shuttle::kOk);
    // Leaves a frame pending, so the paint below has something it could try to upload.
    ASSERT_EQ(engine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
    engine->onInitGL();
    engine->onResize(100, 100);
    engine->onBeginPaint();
    engine->onPaint(QRect(0, 0, 10, 10));
    // Zeroed first, so the 2048 below can only have come from the engine.
    VideoFormat bound{};
    EXPECT_EQ(engine->getFormat(&bound), Shuttle::kOk);
    EXPECT_EQ(bound.width, 2048) << "no context, no new limit";
}

} // namespace
