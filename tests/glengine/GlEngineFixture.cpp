/*
 * Takes a picture through the engine and back: guarded memory is filled, posted as a frame,
 * painted into the framebuffer and read out as an image. SetUp makes the context before the
 * engine, whose onInitGL runs with it current. A test then sets a format, posts a frame and sets a
 * viewport before it paints, because paint reads the framebuffer that setViewport made.
 */
#include "GlEngineFixture.h"

#include <cstdio>
#include <string>

#include "shuttle/ResultCodes.h"

EngineOptions& programEngineOptions()
{
    // One shared object, so what main changes before the tests run reaches renewEngine, whose
    // default argument is evaluated at each call.
    static EngineOptions options;
    return options;
}

GuardedFrame::GuardedFrame(const TestPicture& picture, int stride, GuardedMemory::Placement placement,
                           Extent extent)
{
    const size_t rows = static_cast<size_t>(picture.height);
    // Width 4, height 3 and stride 16 give 48 bytes for WholeRows, else 16 * 2 + 12 = 44.
    const size_t bytes = extent == WholeRows ? static_cast<size_t>(stride) * rows
                                             : static_cast<size_t>(stride) * (rows - 1) + 3u * picture.width;
    memory = std::make_unique<GuardedMemory>(bytes, placement);
    picture.writeTo(memory->data(), stride);
    planes[0] = memory->data();
    strides[0] = stride;
}

void GlEngineTest::SetUp()
{
    PlatformTest::SetUp();
    if (!GlContext::applicationAvailable()) {
        std::fprintf(stderr, "\n*** %s ***\n\n", GlContext::unavailableReason().c_str());
        GTEST_SKIP() << GlContext::unavailableReason();
    }
    std::string error;
    // A display is there (Xvfb in `make test`): a context must be made.
    ASSERT_TRUE(gl.create(error)) << error;
    renewEngine();
}

void GlEngineTest::renewEngine(const EngineOptions& options)
{
    engine = Plinth::attach(new HookedEngine(options));
    ASSERT_EQ(engine->init(), Shuttle::kOk);
    engine->onInitGL();
}

void GlEngineTest::TearDown()
{
    if (HasFailure() && !lastImage.isNull()) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string file = std::string(info->test_suite_name()) + "." + info->name() + ".png";
        if (lastImage.save(QString::fromStdString(file)))
            std::fprintf(stderr, "last image read back saved as %s\n", file.c_str());
    }
    // Released here while gl still exists, as the fixture's members are destroyed only after
    // TearDown.
    engine.reset();
    PlatformTest::TearDown();
}

void GlEngineTest::setFormat(int width, int height, int aspectNum, int aspectDen)
{
    const VideoFormat format{Weft::kPixelFormatRgb24, width, height, aspectNum, aspectDen};
    ASSERT_EQ(engine->setFormat(&format), Shuttle::kOk);
}

void GlEngineTest::post(GuardedFrame& frame)
{
    ASSERT_EQ(engine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
}

void GlEngineTest::setViewport(int width, int height)
{
    // The new framebuffer is bound before the engine hears of the size.
    gl.setTarget(width, height);
    engine->onResize(width, height);
}

QImage GlEngineTest::paint(const QRect& displayRect)
{
    engine->onPaint(exchangedForPaint(displayRect));
    lastImage = gl.readBack();
    return lastImage;
}

QImage GlEngineTest::paintOneToOne(const TestPicture& picture)
{
    // A 4 x 3 picture gets a 6 x 5 viewport, leaving a one-pixel border on every side.
    setViewport(picture.width + 2, picture.height + 2);
    // The display rectangle of w x h pixels with its top left at (1, 1), as
    // the widget has it for a picture at its own size.
    return paint(QRect(QPoint(1, 1), QSize(picture.width, picture.height)));
}
