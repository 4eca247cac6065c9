// The two upload paths side by side in a real GL context: the raw-byte
// texture whose pixels the fragment shader rebuilds, and the GL_RGB texture
// that GL_LINEAR samples. Both must show the same picture: identical at one
// texel per pixel, within 2 per channel when scaled.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "GlEngineFixture.h"
#include "glengine/UploadPath.h"
#include "shuttle/ResultCodes.h"

namespace {

// The engine's options with the raw upload allowed or not.
EngineOptions rawUpload(bool allowed)
{
    EngineOptions options;
    options.rawUpload = allowed;
    return options;
}

// The text of the last upload-path line logged, which names the path the
// engine took; empty when none was logged.
std::string lastPathLog()
{
    const std::vector<TestPlatform::LogRecord> logs = TestPlatform::logRecords();
    for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
        if (log->text.find("upload path = ") != std::string::npos)
            return log->text;
    }
    return std::string();
}

// Whether a path line names `path`.
bool names(const std::string& pathLog, UploadPath path)
{
    const char* expected = path == UploadPath::Raw ? "CGlEngine::onBeginPaint, upload path = raw bytes,"
                                                   : "CGlEngine::onBeginPaint, upload path = GL_RGB (";
    return pathLog.rfind(expected, 0) == 0;
}

// A frame whose memory ends right after the picture's bytes in its last row,
// at a guard page, as a decoder's last row may: a read of the stride's
// padding there faults.
struct TightFrame {
    TightFrame(const TestPicture& picture, int stride)
    {
        const size_t bytes = static_cast<size_t>(stride) * (picture.height - 1) + 3 * picture.width;
        memory = std::make_unique<GuardedMemory>(bytes, GuardedMemory::FlushWithEnd);
        for (int y = 0; y < picture.height; ++y) {
            uint8_t* row = memory->data() + static_cast<ptrdiff_t>(y) * stride;
            const int rowBytes = y + 1 < picture.height ? stride : 3 * picture.width;
            std::fill(row, row + rowBytes, 0xEE);
            for (int x = 0; x < picture.width; ++x) {
                const QRgb c = picture.at(x, y);
                row[3 * x] = static_cast<uint8_t>(qRed(c));
                row[3 * x + 1] = static_cast<uint8_t>(qGreen(c));
                row[3 * x + 2] = static_cast<uint8_t>(qBlue(c));
            }
        }
        planes[0] = memory->data();
        strides[0] = stride;
    }
    std::unique_ptr<GuardedMemory> memory;
    uint8_t* planes[Weft::kMaxPlanes] = {};
    int32_t strides[Weft::kMaxPlanes] = {};
};

// Empty when every pixel of the two images is within `tolerance` on each
// channel; else the first difference, the largest and the count.
std::string compareImages(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return "sizes differ";
    int wrong = 0;
    int largest = 0;
    std::ostringstream first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            largest = std::max(largest, d);
            if (d > tolerance && wrong++ == 0)
                first << "pixel (" << x << "," << y << ") raw (" << qRed(p) << "," << qGreen(p) << "," << qBlue(p)
                      << ") GL_RGB (" << qRed(q) << "," << qGreen(q) << "," << qBlue(q) << ")";
        }
    }
    if (wrong == 0)
        return std::string();
    first << "; " << wrong << " pixels differ by more than " << tolerance << ", at most by " << largest;
    return first.str();
}

struct PathCase {
    const char* why;
    int width, height, stride;
    QSize viewport;
    QRect displayRect; // top-down, inclusive, as the widget has it
    int aspectNum = 1;
    int aspectDen = 1;
};

class UploadPathTest : public GlEngineTest {
protected:
    // A fresh engine draws the case's picture, uploaded by the raw path or by
    // GL_RGB; the raw path's frame ends right after its last row's picture.
    // A fresh engine logs its first upload's path.
    QImage drawnBy(UploadPath path, const PathCase& c)
    {
        renewEngine(rawUpload(path == UploadPath::Raw));
        const TestPicture picture{c.width, c.height, 3};
        TightFrame tight(picture, c.stride);
        GuardedFrame full(picture, c.stride);
        setFormat(c.width, c.height, c.aspectNum, c.aspectDen);
        EXPECT_EQ(engine->postFrame(path == UploadPath::Raw ? tight.planes : full.planes, full.strides),
                  Shuttle::kOk);
        setViewport(c.viewport.width(), c.viewport.height());
        const QImage image = paint(c.displayRect);
        EXPECT_TRUE(names(lastPathLog(), path)) << lastPathLog();
        return image;
    }
};

// One texel per pixel (the quad w x h pixels at (1, 1)): the same bytes on
// screen, and the picture's own.
TEST_F(UploadPathTest, OneToOneBothPathsShowThePictureExactly)
{
    const PathCase cases[] = {
        {"small", 8, 6, 24, {10, 8}, QRect(QPoint(1, 1), QSize(8, 6))},
        {"padded stride, cropped", 8, 6, 32, {10, 8}, QRect(QPoint(1, 1), QSize(8, 6))},
        {"1080p rows", 1920, 4, 5760, {1922, 6}, QRect(QPoint(1, 1), QSize(1920, 4))},
        {"4K rows: byte indices beyond 11000", 3840, 3, 11520, {3842, 5}, QRect(QPoint(1, 1), QSize(3840, 3))},
        {"one row", 12, 1, 36, {14, 3}, QRect(QPoint(1, 1), QSize(12, 1))},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.why);
        const QImage raw = drawnBy(UploadPath::Raw, c);
        EXPECT_EQ(comparePicture(raw, TestPicture{c.width, c.height, 3}, QPoint(1, 1)), "");
        const QImage rgb = drawnBy(UploadPath::Rgb, c);
        EXPECT_EQ(compareImages(raw, rgb, 2), "");
    }
}

// Scaled, the shader's hand-made interpolation against GL_LINEAR's: the
// picture's neighbours differ by up to 255 (its components wrap), so a
// neighbour taken one pixel off or a weight taken from the wrong side shows.
TEST_F(UploadPathTest, ScaledBothPathsShowThePictureWithin2)
{
    const PathCase cases[] = {
        {"upscaled about 8x", 8, 6, 24, {64, 48}, QRect(QPoint(0, 0), QPoint(63, 47))},
        {"upscaled by an odd factor", 20, 12, 60, {37, 29}, QRect(QPoint(0, 0), QPoint(36, 28))},
        {"downscaled", 64, 48, 192, {27, 19}, QRect(QPoint(0, 0), QPoint(26, 18))},
        {"1080p rows into 1777", 1920, 12, 5760, {1777, 10}, QRect(QPoint(0, 0), QPoint(1776, 9))},
        {"4K rows into 1777", 3840, 12, 11520, {1777, 6}, QRect(QPoint(0, 0), QPoint(1776, 5))},
        {"letterboxed and stretched 2/1", 12, 8, 36, {100, 60}, QRect(QPoint(25, 10), QPoint(74, 49)), 2, 1},
        // Padded strides: the GL_RGB texture is stride / 3 pixels wide, and
        // its columns beyond the picture hold padding (and, in the last row,
        // texels no upload wrote); neither may reach the right edge.
        {"padded, upscaled about 8x", 8, 6, 32, {64, 48}, QRect(QPoint(0, 0), QPoint(63, 47))},
        {"padded, upscaled by an odd factor", 20, 12, 64, {37, 29}, QRect(QPoint(0, 0), QPoint(36, 28))},
        {"padded by a whole texel, upscaled 3x", 8, 4, 28, {24, 12}, QRect(QPoint(0, 0), QPoint(23, 11))},
        {"padded, downscaled", 64, 48, 208, {27, 19}, QRect(QPoint(0, 0), QPoint(26, 18))},
        {"padded 1080p rows into 1777", 1920, 12, 5888, {1777, 10}, QRect(QPoint(0, 0), QPoint(1776, 9))},
        {"padded, letterboxed and stretched 2/1", 12, 8, 48, {100, 60}, QRect(QPoint(25, 10), QPoint(74, 49)), 2,
         1},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.why);
        const QImage raw = drawnBy(UploadPath::Raw, c);
        const QImage rgb = drawnBy(UploadPath::Rgb, c);
        EXPECT_EQ(compareImages(raw, rgb, 2), "");
    }
}

// Each frame goes up by the path its own shape allows, the picture is right
// whichever it is, and each new shape or path is logged once. An engine built
// without the raw upload takes GL_RGB for every frame and says why.
TEST_F(UploadPathTest, EachFrameTakesThePathItsShapeAllowsLoggedOnce)
{
    const struct {
        const char* why;
        int width, stride;
        bool allowRaw; // the engine's options: a change builds a new engine
        const char* log; // nullptr: nothing new logged
    } steps[] = {
        {"stride 3w, a multiple of 4", 4, 12, true,
         "CGlEngine::onBeginPaint, upload path = raw bytes, width = 4, height = 3, stride = 12"},
        {"the same shape again", 4, 12, true, nullptr},
        {"odd stride", 4, 13, true,
         "CGlEngine::onBeginPaint, upload path = GL_RGB (stride not a multiple of 4), width = 4, height = 3, "
         "stride = 13"},
        {"back to raw", 4, 12, true,
         "CGlEngine::onBeginPaint, upload path = raw bytes, width = 4, height = 3, stride = 12"},
        {"padded stride", 4, 16, true,
         "CGlEngine::onBeginPaint, upload path = raw bytes, width = 4, height = 3, stride = 16"},
        {"3w not a multiple of 4", 5, 16, true,
         "CGlEngine::onBeginPaint, upload path = GL_RGB (row bytes not a multiple of 4), width = 5, height = 3, "
         "stride = 16"},
        {"an engine without the raw upload", 4, 12, false,
         "CGlEngine::onBeginPaint, upload path = GL_RGB (raw upload turned off), width = 4, height = 3, "
         "stride = 12"},
        {"the same shape again, GL_RGB", 4, 12, false, nullptr},
        {"an engine with it again", 4, 12, true,
         "CGlEngine::onBeginPaint, upload path = raw bytes, width = 4, height = 3, stride = 12"},
    };
    bool allowRaw = !steps[0].allowRaw;
    int seed = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.why);
        if (s.allowRaw != allowRaw) {
            allowRaw = s.allowRaw;
            renewEngine(rawUpload(allowRaw));
        }
        const TestPicture picture{s.width, 3, ++seed};
        GuardedFrame frame(picture, s.stride);
        setFormat(s.width, 3);
        const size_t logsBefore = TestPlatform::logRecords().size();
        post(frame);
        EXPECT_EQ(comparePicture(paintOneToOne(picture), picture, QPoint(1, 1)), "");
        const std::vector<TestPlatform::LogRecord> logs = TestPlatform::logRecords();
        if (!s.log) {
            EXPECT_EQ(logs.size(), logsBefore);
            continue;
        }
        ASSERT_EQ(logs.size(), logsBefore + 1);
        EXPECT_EQ(logs.back().text, s.log);
        EXPECT_EQ(logs.back().level, 3);
        EXPECT_EQ(logs.back().tag, "SRF");
        EXPECT_NE(logs.back().file.find("CGlEngineUpload.cpp"), std::string::npos) << logs.back().file;
    }
}

// A bad frame after a raw one uploads nothing and switches no path: the raw
// picture stays.
TEST_F(UploadPathTest, BadFrameKeepsTheRawPicture)
{
    renewEngine(rawUpload(true));
    const TestPicture shown{4, 3, 1};
    setFormat(4, 3);
    GuardedFrame good(shown, 12);
    post(good);
    paintOneToOne(shown);
    ASSERT_TRUE(names(lastPathLog(), UploadPath::Raw)) << lastPathLog();
    const size_t logsBefore = TestPlatform::logRecords().size();
    GuardedFrame bad(TestPicture{4, 3, 2}, 12, GuardedMemory::FlushWithStart);
    bad.strides[0] = -12;
    post(bad);
    EXPECT_EQ(comparePicture(paintOneToOne(shown), shown, QPoint(1, 1)), "");
    const std::vector<TestPlatform::LogRecord> logs = TestPlatform::logRecords();
    ASSERT_EQ(logs.size(), logsBefore + 1) << "the bad frame's line alone";
    EXPECT_EQ(logs.back().text, "CVideoWidget::onBeginPaint, negative stride = -12, frame not read");
}

// A frame that goes up by the other path than the frame before it leaves the
// engine one texture, the new path's: the old picture is never drawn again,
// and at 4K its texture holds tens of MB. Counted with glIsTexture, beside
// the framebuffer's own.
TEST_F(UploadPathTest, SwitchOfPathDeletesTheOldPathsTexture)
{
    renewEngine(rawUpload(true));
    setFormat(4, 3);
    setViewport(6, 5);
    const int before = liveTextureCount(gl.functions());
    const struct {
        const char* why;
        int stride;
        UploadPath path;
    } frames[] = {
        {"raw bytes", 12, UploadPath::Raw},
        {"GL_RGB: an odd stride", 13, UploadPath::Rgb},
        {"raw bytes again", 12, UploadPath::Raw},
        {"GL_RGB, at another width", 16 * 3 + 1, UploadPath::Rgb},
    };
    int seed = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.why);
        const TestPicture picture{4, 3, ++seed};
        GuardedFrame frame(picture, f.stride);
        post(frame);
        EXPECT_EQ(comparePicture(paintOneToOne(picture), picture, QPoint(1, 1)), "");
        ASSERT_TRUE(names(lastPathLog(), f.path)) << lastPathLog();
        EXPECT_EQ(liveTextureCount(gl.functions()), before + 1);
    }
}

// In an OpenGL ES 2.0 context the shaders are compiled as GLSL ES, where
// the rebuilding shader needs highp floats: Mesa's fragment shaders have
// them, so frames go up raw there too and show the picture exactly.
TEST_F(UploadPathTest, InAnEs2ContextTheRawPathServesAsWell)
{
    QSurfaceFormat es;
    es.setRenderableType(QSurfaceFormat::OpenGLES);
    es.setVersion(2, 0);
    QOffscreenSurface surface;
    surface.setFormat(es);
    surface.create();
    QOpenGLContext context;
    context.setFormat(es);
    if (!context.create() || !context.makeCurrent(&surface) || !context.isOpenGLES())
        GTEST_SKIP() << "no OpenGL ES 2.0 context here";
    {
        Plinth::CObjectPtr<HookedEngine> esEngine = Plinth::attach(new HookedEngine(rawUpload(true)));
        ASSERT_EQ(esEngine->init(), Shuttle::kOk);
        esEngine->onInitGL();
        const TestPicture picture{1920, 3, 4};
        TightFrame frame(picture, 5760);
        const VideoFormat format{Weft::kPixelFormatRgb24, 1920, 3, 1, 1};
        ASSERT_EQ(esEngine->setFormat(&format), Shuttle::kOk);
        ASSERT_EQ(esEngine->postFrame(frame.planes, frame.strides), Shuttle::kOk);
        QOpenGLFramebufferObject target(1922, 5);
        target.bind();
        esEngine->onResize(1922, 5);
        esEngine->onPaint(exchangedForPaint(QRect(QPoint(1, 1), QSize(1920, 3))));
        context.functions()->glFinish();
        lastImage = target.toImage(true);
        EXPECT_TRUE(names(lastPathLog(), UploadPath::Raw)) << lastPathLog();
        EXPECT_EQ(comparePicture(lastImage, picture, QPoint(1, 1)), "");
    }
    context.doneCurrent();
    gl.makeCurrent();
}

} // namespace
