// The engine drawing into a real GL context (Mesa's software renderer under
// Xvfb), checked by reading the pixels back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlEngineFixture.h"
#include "shuttle/ResultCodes.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);

TEST_F(GlEngineTest, FirstByteIsRedAndFirstRowIsTheTop)
{
    // Rows in memory: red, green / blue, white.
    const uint8_t bytes[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    GuardedFrame frame(TestPicture{2, 2}, 6);
    std::copy(bytes, bytes + 12, frame.planes[0]);
    setFormat(2, 2);
    post(frame);
    const QImage image = paintOneToOne(TestPicture{2, 2});
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 0, 0)) << "top left";
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 255, 0)) << "top right";
    EXPECT_EQ(image.pixel(1, 2), qRgb(0, 0, 255)) << "bottom left";
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255)) << "bottom right";
}

// Where the quad lands, for the widget's centred display rectangles, and how
// the pixel aspect ratio stretches it about the viewport's centre. `covered`
// is in read-back pixels, top row 0.
TEST_F(GlEngineTest, QuadLandsOnTheRectangleStretchedByTheAspectRatio)
{
    const struct {
        const char* why;
        QSize viewport;
        QRect displayRect;
        int num, den;
        QRect covered;
    } cases[] = {
        {"whole 100x100 widget: every pixel, the right column and the top row too", {100, 100},
         QRect(QPoint(0, 0), QPoint(99, 99)), 1, 1, QRect(QPoint(0, 0), QPoint(99, 99))},
        {"letterbox", {80, 60}, QRect(QPoint(0, 15), QPoint(79, 44)), 1, 1, QRect(QPoint(0, 15), QPoint(79, 44))},
        {"pillarbox", {60, 80}, QRect(QPoint(15, 0), QPoint(44, 79)), 1, 1, QRect(QPoint(15, 0), QPoint(44, 79))},
        // 40 x 40 pixels about the centre (50, 50): x from 30 to 70 widened
        // twice about 50 runs from 10 to 90.
        {"2/1 is twice as wide about the centre", {100, 100}, QRect(QPoint(30, 30), QPoint(69, 69)), 2, 1,
         QRect(QPoint(10, 30), QPoint(89, 69))},
        {"1/2 is twice as high about the centre", {100, 100}, QRect(QPoint(30, 30), QPoint(69, 69)), 1, 2,
         QRect(QPoint(30, 10), QPoint(69, 89))},
        {"1/1 keeps the rectangle", {100, 100}, QRect(QPoint(30, 30), QPoint(69, 69)), 1, 1,
         QRect(QPoint(30, 30), QPoint(69, 69))},
        {"a zero denominator counts as 1:1", {100, 100}, QRect(QPoint(30, 30), QPoint(69, 69)), 5, 0,
         QRect(QPoint(30, 30), QPoint(69, 69))},
        // Off the centre by one row, the rectangle is mirrored about the
        // viewport's centre line (GL's y axis points up): 1 row lower.
        {"one row off the centre", {100, 100}, QRect(QPoint(30, 31), QPoint(69, 70)), 1, 1,
         QRect(QPoint(30, 29), QPoint(69, 68))},
        {"a single pixel", {5, 5}, QRect(QPoint(2, 2), QPoint(2, 2)), 1, 1, QRect(QPoint(2, 2), QPoint(2, 2))},
    };
    const QRgb colour = qRgb(200, 100, 50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        GuardedFrame frame(TestPicture{4, 4}, 12);
        for (int i = 0; i < 48; i += 3) {
            frame.planes[0][i] = 200;
            frame.planes[0][i + 1] = 100;
            frame.planes[0][i + 2] = 50;
        }
        setFormat(4, 4, c.num, c.den);
        post(frame);
        setViewport(c.viewport.width(), c.viewport.height());
        const QImage image = paint(c.displayRect);
        EXPECT_EQ(compareArea(image, c.covered, colour, kBlack), "");
    }
}

// Rows are walked exactly `stride` bytes apart whatever the remainder, and
// columns beyond the picture are cropped. The memory ends at a guard page,
// so reading past the last row faults.
TEST_F(GlEngineTest, EveryStrideShowsThePictureUnsheared)
{
    const struct {
        const char* why;
        int width, height, stride;
    } cases[] = {
        {"remainder 0", 4, 3, 12},
        {"remainder 1, even stride", 5, 3, 16},
        {"remainder 1, odd stride (no alignment fits)", 4, 3, 13},
        {"7 bytes for 2-pixel rows", 2, 3, 7},
        {"remainder 2, multiple of 4", 6, 3, 20},
        {"remainder 2, 4k+2 (no alignment fits)", 4, 3, 14},
        {"1934-byte rows", 644, 4, 1934},
        {"wider stride: texture wider than the picture, cropped", 5, 3, 32},
        {"wider stride with remainder 1 and odd", 3, 4, 19},
        {"one row", 3, 1, 11},
        {"3w and stride multiples of 4 (raw bytes where allowed)", 8, 3, 24},
        {"padded stride, multiples of 4 (raw bytes where allowed)", 8, 3, 40},
        {"one row of raw bytes", 4, 1, 12},
        // The body (all rows but the last) is a single row here.
        {"two rows of raw bytes", 8, 2, 24},
        {"two rows, padded stride", 8, 2, 40},
        {"1x1", 1, 1, 3},
        {"2x2", 2, 2, 6},
        {"2x2, padded stride", 2, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        const TestPicture picture{c.width, c.height, 1};
        GuardedFrame frame(picture, c.stride);
        setFormat(c.width, c.height);
        post(frame);
        const QImage image = paintOneToOne(picture);
        EXPECT_EQ(comparePicture(image, picture, QPoint(1, 1)), "");
    }
}

// A stride's padding (0xEE bytes, far from the picture's colour) never shows:
// at every scale, up or down, the picture's right edge is the picture's own
// colour to the last column of its rectangle. Wide strides are what
// decoders hand over; the GL_RGB texture is as wide as the stride.
TEST_F(GlEngineTest, PaddingNeverReachesTheRightEdgeAtAnyScale)
{
    const struct {
        const char* why;
        int width, height, stride;
    } frames[] = {
        {"3w a multiple of 4 (raw bytes where allowed)", 8, 6, 40},
        {"3w not a multiple of 4", 5, 6, 20},
        {"wide padding", 6, 4, 64},
    };
    const QSize viewports[] = {{9, 7}, {13, 10}, {40, 29}, {61, 47}, {4, 3}, {7, 5}};
    const QRgb colour = qRgb(10, 200, 30);
    for (const auto& f : frames) {
        for (QSize viewport : viewports) {
            SCOPED_TRACE(std::string(f.why) + ", into " + std::to_string(viewport.width()) + "x" +
                         std::to_string(viewport.height()));
            renewEngine();
            GuardedFrame frame(TestPicture{f.width, f.height}, f.stride);
            for (int y = 0; y < f.height; ++y) {
                uint8_t* row = frame.planes[0] + y * f.stride;
                for (int x = 0; x < f.width; ++x) {
                    row[3 * x] = qRed(colour);
                    row[3 * x + 1] = qGreen(colour);
                    row[3 * x + 2] = qBlue(colour);
                }
            }
            setFormat(f.width, f.height);
            post(frame);
            setViewport(viewport.width(), viewport.height());
            const QRect whole(QPoint(0, 0), viewport);
            EXPECT_EQ(compareArea(paint(whole), whole, colour, kBlack), "");
        }
    }
}

// The texture is as wide as the stride, but a frame's memory may end at its
// last row's last pixel (a picture cut out of a wider one): the upload never
// reads past it, for a new texture and for one re-used. The memory ends at a
// guard page, so a read past it faults inside the driver.
TEST_F(GlEngineTest, MemoryEndingAtTheLastPixelIsNeverReadPast)
{
    struct Case {
        std::string why;
        int width, height, stride;
    };
    std::vector<Case> cases;
    for (int pad = 0; pad <= 8; ++pad)
        cases.push_back({"pad " + std::to_string(pad), 5, 3, 15 + pad});
    cases.push_back({"cut out of a 40-pixel picture", 7, 4, 120});
    cases.push_back({"cut out, odd stride (row by row)", 7, 4, 119});
    cases.push_back({"cut out, one row", 7, 1, 120});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        setFormat(c.width, c.height);
        for (int seed : {1, 2}) {
            const TestPicture picture{c.width, c.height, seed};
            GuardedFrame frame(picture, c.stride, GuardedMemory::FlushWithEnd, GuardedFrame::EndsAtLastPixel);
            post(frame);
            EXPECT_EQ(comparePicture(paintOneToOne(picture), picture, QPoint(1, 1)), "") << "frame " << seed;
        }
    }
}

// The texture is re-used while stride / 3 and the height hold, but each
// frame's own stride decides how its rows are read.
TEST_F(GlEngineTest, StrideChangesBetweenFramesStayUnsheared)
{
    // Width 4 then 5 pixels of texture; 13 and 14 reuse the texture of 12,
    // 15 and 17 the one of 16.
    const int strides[] = {12, 13, 14, 12, 16, 15, 17, 16};
    setFormat(4, 3);
    int seed = 0;
    for (int stride : strides) {
        SCOPED_TRACE(stride);
        const TestPicture picture{4, 3, ++seed};
        GuardedFrame frame(picture, stride);
        post(frame);
        const QImage image = paintOneToOne(picture);
        EXPECT_EQ(comparePicture(image, picture, QPoint(1, 1)), "");
    }
}

TEST_F(GlEngineTest, PaintsWithoutANewFrameShowTheLastUploadedPicture)
{
    const TestPicture first{4, 3, 1};
    const TestPicture second{4, 3, 2};
    const TestPicture third{4, 3, 3};
    setFormat(4, 3);

    EXPECT_EQ(compareArea(paintOneToOne(first), QRect(), 0, kBlack), "") << "before any upload: black";

    GuardedFrame a(first, 12);
    GuardedFrame b(second, 12);
    post(a);
    post(b);
    EXPECT_EQ(comparePicture(paintOneToOne(second), second, QPoint(1, 1)), "") << "only the last hand-off counts";

    // The frame was consumed: its memory may change or go away.
    b.memory.reset();
    EXPECT_EQ(comparePicture(paintOneToOne(second), second, QPoint(1, 1)), "") << "redrawn from the texture";

    GuardedFrame c(third, 12);
    post(c);
    ASSERT_EQ(engine->clearFrame(), Shuttle::kOk);
    EXPECT_EQ(comparePicture(paintOneToOne(second), second, QPoint(1, 1)), "") << "withdrawn before the paint";

    ASSERT_EQ(engine->unsetFormat(), Shuttle::kOk);
    EXPECT_EQ(comparePicture(paintOneToOne(second), second, QPoint(1, 1)), "") << "shown in every state";
}

// A frame withdrawn before a paint uploaded it is never read: its caller may
// free it as soon as the withdrawal returns (here its memory is unmapped, so
// a read faults), and the picture before it stays.
TEST_F(GlEngineTest, FrameWithdrawnBeforeItsUploadIsNeverRead)
{
    const VideoFormat format{Weft::kPixelFormatRgb24, 4, 3, 1, 1};
    const struct {
        const char* why;
        std::function<void(CGlEngine&)> withdraw;
    } cases[] = {
        {"clearFrame", [](CGlEngine& e) { EXPECT_EQ(e.clearFrame(), Shuttle::kOk); }},
        // clearFrame() is refused from then on: unsetFormat() is the caller's
        // last word on the frame.
        {"unsetFormat", [](CGlEngine& e) { EXPECT_EQ(e.unsetFormat(), Shuttle::kOk); }},
        {"unsetFormat, then a new format",
         [&](CGlEngine& e) {
             EXPECT_EQ(e.unsetFormat(), Shuttle::kOk);
             EXPECT_EQ(e.setFormat(&format), Shuttle::kOk);
         }},
    };
    const TestPicture shown{4, 3, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        setFormat(4, 3);
        GuardedFrame first(shown, 12);
        post(first);
        paintOneToOne(shown);
        auto frame = std::make_unique<GuardedFrame>(TestPicture{4, 3, 2}, 12);
        post(*frame);
        c.withdraw(*engine.get());
        frame.reset();
        EXPECT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "") << "the last picture stays";
    }
}

// A postFrame() that has passed its look at the state when unsetFormat()
// runs (held up at the engine mutex) is refused once it gets the mutex: it
// cannot leave a frame pending after unsetFormat() has returned, where no
// clearFrame() could withdraw it any more.
TEST_F(GlEngineTest, PostFrameOvertakenByUnsetFormatIsRefused)
{
    const TestPicture shown{4, 3, 1};
    setFormat(4, 3);
    GuardedFrame first(shown, 12);
    post(first);
    paintOneToOne(shown);
    auto frame = std::make_unique<GuardedFrame>(TestPicture{4, 3, 2}, 12);
    std::atomic<int32_t> result{-1};
    std::thread renderThread([&] {
        TestPlatform::parkNextLockOnThisThread();
        result = engine->postFrame(frame->planes, frame->strides);
    });
    EXPECT_TRUE(TestPlatform::waitForParkedLock()) << "postFrame() takes the engine mutex";
    EXPECT_EQ(engine->unsetFormat(), Shuttle::kOk);
    TestPlatform::releaseParkedLock();
    renderThread.join();
    EXPECT_EQ(result.load(), Shuttle::kEngineState);
    frame.reset();
    EXPECT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "") << "the last picture stays";
}

// A negative stride would put rows before the plane pointer: the engine reads
// nothing (the memory starts at a guard page), keeps the last picture and
// says so, once for each shape (a decoder sends every frame so); a remainder
// that picks no unpack alignment is also logged with the upload's own
// message.
TEST_F(GlEngineTest, NegativeStrideIsLoggedAndNotRead)
{
    const struct {
        int32_t stride;
        std::vector<std::string> texts;
    } cases[] = {
        {-13, {"CVideoWidget::onBeginPaint, error nPad = -1",
               "CVideoWidget::onBeginPaint, negative stride = -13, frame not read"}},
        {-14, {"CVideoWidget::onBeginPaint, error nPad = -2",
               "CVideoWidget::onBeginPaint, negative stride = -14, frame not read"}},
        // A remainder of 0 is no "error nPad".
        {-12, {"CVideoWidget::onBeginPaint, negative stride = -12, frame not read"}},
    };
    const TestPicture shown{4, 3, 1};
    setFormat(4, 3);
    GuardedFrame good(shown, 12);
    post(good);
    paintOneToOne(shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        const size_t logsBefore = TestPlatform::logRecords().size();
        GuardedFrame bad(TestPicture{4, 3, 2}, 12, GuardedMemory::FlushWithStart);
        bad.strides[0] = c.stride;
        for (int frame = 0; frame < 3; ++frame) {
            post(bad);
            EXPECT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "") << "frame " << frame;
        }
        const std::vector<TestPlatform::LogRecord> logs = TestPlatform::logRecords();
        ASSERT_EQ(logs.size(), logsBefore + c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i) {
            const TestPlatform::LogRecord& log = logs[logsBefore + i];
            EXPECT_EQ(log.level, 3);
            EXPECT_FALSE(log.tagIsNull);
            EXPECT_EQ(log.tag, "SRF");
            EXPECT_EQ(log.text, c.texts[i]);
            // Relative to the source tree, whichever machine built it.
            EXPECT_EQ(log.file, "src/glengine/CGlEngineUpload.cpp");
            EXPECT_GT(log.line, 0);
        }
    }
}

// A stride narrower than the format's rows is bad input: only whole pixels
// inside the stride are read, the memory ends at a guard page.
TEST_F(GlEngineTest, StrideNarrowerThanTheFormatReadsOnlyWithinIt)
{
    const TestPicture narrow{2, 3, 1};
    GuardedFrame frame(narrow, 6);
    setFormat(4, 3);
    post(frame);
    const QImage image = paintOneToOne(TestPicture{4, 3});
    EXPECT_EQ(image.pixel(1, 1), narrow.at(0, 0)) << "the frame's first column";
    EXPECT_NE(image.pixel(1, 1), kBlack);
}

// A new format may be adopted while a frame of the old one is pending: the
// upload reads the rows that frame was handed over with, not the new height
// (its memory ends at a guard page after 3 rows).
TEST_F(GlEngineTest, FormatGrowingBeforeTheUploadReadsOnlyTheFramesRows)
{
    const TestPicture picture{4, 3, 1};
    GuardedFrame frame(picture, 12);
    setFormat(4, 3);
    post(frame);
    setFormat(4, 6);
    const QImage image = paintOneToOne(TestPicture{4, 6});
    EXPECT_EQ(image.pixel(1, 1), picture.at(0, 0)) << "the frame's first row at the top";
}

// drawFrame() hands over from a thread of its own and returns only once the
// GUI thread's onBeginPaint() has uploaded the frame.
TEST_F(GlEngineTest, DrawFrameReturnsOnlyAfterAnUpload)
{
    const TestPicture picture{4, 3, 5};
    GuardedFrame frame(picture, 12);
    setFormat(4, 3);

    std::mutex eventsLock;
    std::vector<std::string> events;
    auto note = [&](const char* e) {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.push_back(e);
    };
    std::promise<void> handedOver;
    engine->frameReady = [&] {
        note("handed over");
        handedOver.set_value();
    };
    std::atomic<int32_t> result{-1};
    std::thread renderThread([&] {
        result = engine->drawFrame(frame.planes, frame.strides);
        note("returned");
    });
    handedOver.get_future().wait();
    note("upload");
    // Blocks until drawFrame waits: it holds the engine mutex until then.
    engine->onBeginPaint();
    renderThread.join();
    engine->frameReady = nullptr;

    EXPECT_EQ(result.load(), Shuttle::kOk);
    EXPECT_EQ(events, (std::vector<std::string>{"handed over", "upload", "returned"}));
    bool notifiedUnlimitedWait = false;
    for (const TestPlatform::WaitRecord& w : TestPlatform::waits())
        notifiedUnlimitedWait = notifiedUnlimitedWait || (w.timeout == 0xFFFFFFFFu && w.notified);
    EXPECT_TRUE(notifiedUnlimitedWait);
    EXPECT_EQ(comparePicture(paintOneToOne(picture), picture, QPoint(1, 1)), "") << "uploaded by that paint";
}

// A paint without a current context uploads nothing: drawFrame() keeps
// waiting through it and returns 0 only after the paint that uploads.
TEST_F(GlEngineTest, DrawFrameWaitsThroughPaintsThatUploadNothing)
{
    const TestPicture picture{4, 3, 6};
    GuardedFrame frame(picture, 12);
    setFormat(4, 3);
    std::atomic<int32_t> result{-1};
    std::thread renderThread([&] { result = engine->drawFrame(frame.planes, frame.strides); });
    // Until the waiter has begun its n-th wait, or has returned. A guard
    // against a hang, not a measure of time.
    auto waiting = [&](int n) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TestPlatform::unlimitedWaitsBegun() < n && result.load() == -1) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return result.load() == -1;
    };

    ASSERT_TRUE(waiting(1));
    QOpenGLContext::currentContext()->doneCurrent();
    for (int paint = 1; paint <= 2; ++paint) {
        engine->onBeginPaint();
        EXPECT_TRUE(waiting(paint + 1)) << "returned " << result.load() << " after paint " << paint
                                        << ", which uploaded nothing";
    }
    gl.makeCurrent();
    engine->onBeginPaint();
    renderThread.join();
    EXPECT_EQ(result.load(), Shuttle::kOk);
    EXPECT_EQ(comparePicture(paintOneToOne(picture), picture, QPoint(1, 1)), "");
}

// A drawFrame() whose frame is withdrawn while it waits returns at once and
// leaves nothing pending: its caller may free the frame.
TEST_F(GlEngineTest, DrawFrameGivesUpWhenItsFrameOrTheFormatIsWithdrawn)
{
    const struct {
        const char* why;
        std::function<int32_t(CGlEngine&)> withdraw;
        int32_t expected;
    } cases[] = {
        {"format withdrawn", [](CGlEngine& e) { return e.unsetFormat(); }, Shuttle::kEngineState},
        {"frame withdrawn", [](CGlEngine& e) { return e.clearFrame(); }, Shuttle::kWaitFailed},
    };
    const TestPicture shown{4, 3, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        renewEngine();
        setFormat(4, 3);
        GuardedFrame first(shown, 12);
        post(first);
        paintOneToOne(shown);

        auto frame = std::make_unique<GuardedFrame>(TestPicture{4, 3, 2}, 12);
        std::promise<void> handedOver;
        engine->frameReady = [&] { handedOver.set_value(); };
        std::atomic<int32_t> result{-1};
        std::thread renderThread([&] { result = engine->drawFrame(frame->planes, frame->strides); });
        handedOver.get_future().wait();
        // Takes the engine mutex only once drawFrame() waits.
        EXPECT_EQ(c.withdraw(*engine.get()), Shuttle::kOk);
        renderThread.join();
        engine->frameReady = nullptr;
        EXPECT_EQ(result.load(), c.expected);

        frame.reset(); // unmapped: a later read of it faults
        EXPECT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "") << "the last picture stays";
    }
}

// Qt calls initializeGL again for every new context: the engine must still
// draw, in the same context and in a new one.
TEST_F(GlEngineTest, SetUpAgainStillDraws)
{
    const TestPicture first{4, 3, 1};
    setFormat(4, 3);
    GuardedFrame a(first, 12);
    post(a);
    paintOneToOne(first);

    engine->onInitGL();
    EXPECT_EQ(comparePicture(paintOneToOne(first), first, QPoint(1, 1)), "") << "same context";

    GlContext other;
    std::string error;
    ASSERT_TRUE(other.create(error)) << error;
    engine->onInitGL();
    const TestPicture second{4, 3, 2};
    GuardedFrame b(second, 12);
    post(b);
    other.setTarget(6, 5);
    engine->onResize(6, 5);
    engine->onPaint(exchangedForPaint(QRect(QPoint(1, 1), QSize(4, 3))));
    lastImage = other.readBack();
    EXPECT_EQ(comparePicture(lastImage, second, QPoint(1, 1)), "") << "new context";
    gl.makeCurrent();
}

// A new context gets a texture of its own; the old one is deleted in its
// own context, which still lives, or at once when the new one shares its
// names. The engine's owner deletes the last one with releaseGL(). Counted
// with glIsTexture, beside the framebuffers' own textures.
TEST_F(GlEngineTest, NewContextDeletesTheOldTextureWhereItLives)
{
    auto liveTextures = [](QOpenGLFunctions& f) { return liveTextureCount(f); };
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "sharing names" : "a context of its own");
        gl.makeCurrent();
        renewEngine();
        const TestPicture first{4, 3, 1};
        setFormat(4, 3);
        setViewport(first.width + 2, first.height + 2);
        const int inFirst = liveTextures(gl.functions());
        GuardedFrame a(first, 12);
        post(a);
        paintOneToOne(first);
        ASSERT_EQ(liveTextures(gl.functions()), inFirst + 1) << "the engine's texture";

        GlContext other;
        std::string error;
        ASSERT_TRUE(other.create(error, shared ? &gl : nullptr)) << error;
        ASSERT_EQ(other.sharesWith(gl), shared);
        other.setTarget(6, 5);
        const int inOther = liveTextures(other.functions());
        engine->onInitGL();
        EXPECT_EQ(liveTextures(other.functions()), shared ? inOther - 1 : inOther) << "after the new set-up";
        const TestPicture second{4, 3, 2};
        GuardedFrame b(second, 12);
        post(b);
        engine->onResize(6, 5);
        engine->onPaint(exchangedForPaint(QRect(QPoint(1, 1), QSize(4, 3))));
        lastImage = other.readBack();
        EXPECT_EQ(comparePicture(lastImage, second, QPoint(1, 1)), "");
        const int withNew = liveTextures(other.functions());
        EXPECT_EQ(withNew, shared ? inOther : inOther + 1) << "one texture of the engine's";

        if (!shared) {
            gl.makeCurrent();
            EXPECT_EQ(liveTextures(gl.functions()), inFirst) << "deleted in the context it was made in";
            other.makeCurrent();
        }
        engine->releaseGL();
        EXPECT_EQ(liveTextures(other.functions()), withNew - 1) << "released";
    }
    gl.makeCurrent();
}

} // namespace
