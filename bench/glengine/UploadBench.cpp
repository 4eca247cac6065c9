// Per-frame cost of the engine's upload and paint (postFrame, then onPaint,
// which runs onBeginPaint), on its GL_RGB upload, beside a bare
// glTexSubImage2D of the same pixels
// plus one quad drawn with the same shaders, in the same context and the same
// run. Both finish the GL work with glFinish, so the figures are real. The two
// paths alternate in short rounds; times are the median round of each, the
// ratio the median of the rounds' paired ratios, so that load from other work
// on the machine falls on both alike. Also counts operator new calls per
// engine frame after warm-up.
//
// Then the engine's two upload paths against each other, in the same way: the
// raw-byte upload (the rows as they are into a GL_RGBA texture, the pixels
// rebuilt by the draw's fragment shader) against the GL_RGB upload (the
// baseline, in which the driver repacks every 3-byte pixel on the CPU), for
// 1080p and 4K frames drawn into a 1777x1000 window.
//
// Then what a QOpenGLWidget (the widget on Qt 6) adds to every frame: the
// engine draws into the widget's framebuffer object, and Qt composes that
// into the window with one more textured quad (QOpenGLTextureBlitter here,
// as Qt's compositor draws it), against the engine drawing into the window
// itself (QGLWidget, Qt 5), on the path the engine takes by default.
//
// Usage: glengine_upload_bench [--rounds=41] [--frames=3] (frames per round)
//        [--part=engine|paths|compose] (one part, in this process, under the caller's
//        LP_NUM_THREADS; without it every part runs in a process of its own)
// Needs a display (run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1).
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTextureBlitter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "CountingAllocator.h"
#include "glengine/CGlEngine.h"
#include "glengine/CRawRgbPicture.h"
#include "glengine/QuadGeometry.h"
#include "glengine/Shaders.h"
#include "glengine/UploadPath.h"
#include "plinth/CObjectPtr.h"

using CountingAllocator::allocations;
using CountingAllocator::counting;

namespace {

using Clock = std::chrono::steady_clock;

// The window the picture is drawn into: a common player size.
constexpr int kTargetWidth = 1280;
constexpr int kTargetHeight = 720;
// The window of the two paths' comparison: a 16:9 player window that scales
// 1080p down a little and 4K by more than 2.
constexpr int kPathsTargetWidth = 1777;
constexpr int kPathsTargetHeight = 1000;

struct Size {
    int width;
    int height;
};

// The baseline: what a frame costs at the least, one sub-image upload into a
// texture of the right size and one textured quad.
class BareUpload {
public:
    // rect: the quad as the widget passes it to the engine; the baseline draws
    // exactly the same pixels, computed once.
    BareUpload(QOpenGLFunctions& functions, Size size, const QRect& rect)
        : gl(functions), picture(size), quad(quadArrays(rect, {1.0f, 1.0f}))
    {
        viewportMatrix(kTargetWidth, kTargetHeight, {1.0f, 1.0f}, matrix);
        program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShaderSource);
        program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShaderSource);
        program.link();
        vertexLocation = program.attributeLocation("vertexCoordEntry");
        textureCoordLocation = program.attributeLocation("textureCoordEntry");
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size.width, size.height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~BareUpload() { gl.glDeleteTextures(1, &texture); }

    void frame(const uint8_t* pixels)
    {
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        program.bind();
        program.setUniformValue("matrix", matrix);
        program.setUniformValue("lastColumnCentre", lastColumnCentre(picture.width, picture.width));
        gl.glEnableVertexAttribArray(vertexLocation);
        gl.glEnableVertexAttribArray(textureCoordLocation);
        gl.glVertexAttribPointer(vertexLocation, 3, GL_FLOAT, GL_FALSE, 0, quad.positions);
        gl.glVertexAttribPointer(textureCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, quad.textureCoords);
        gl.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        gl.glDisableVertexAttribArray(vertexLocation);
        gl.glDisableVertexAttribArray(textureCoordLocation);
        program.release();
        gl.glFinish();
    }

private:
    QOpenGLFunctions& gl;
    Size picture;
    QuadArrays quad;
    QMatrix4x4 matrix;
    QOpenGLShaderProgram program;
    GLuint texture = 0;
    int vertexLocation = -1;
    int textureCoordLocation = -1;
};

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double msPerFrame(int frames, F&& frame)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

struct Paired {
    double firstMs;  // median round, per frame
    double secondMs; // median round, per frame
    double ratio;    // median of the rounds' first / second
};

// Rounds of `frames` frames of each path, the order swapped each round: each
// round's ratio compares the two under the same conditions.
template <typename A, typename B>
Paired paired(int rounds, int frames, A&& first, B&& second)
{
    std::vector<double> firstMs, secondMs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = msPerFrame(frames, first);
            b = msPerFrame(frames, second);
        } else {
            b = msPerFrame(frames, second);
            a = msPerFrame(frames, first);
        }
        firstMs.push_back(a);
        secondMs.push_back(b);
        ratios.push_back(a / b);
    }
    return {medianOf(firstMs), medianOf(secondMs), medianOf(ratios)};
}

EngineOptions withRawUpload(bool allowed)
{
    EngineOptions options;
    options.rawUpload = allowed;
    return options;
}

// Whether the engine's raw-byte upload takes full frames of `size` in the
// current context, as the engine decides it for each frame (chooseUpload):
// its program links here and the frame's shape suits it. Asked of a picture
// of our own, set up and released here.
bool rawUploadServes(QOpenGLFunctions& gl, Size size)
{
    GLint limit = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    const PlaneShape shape{size.width * 3, size.width, size.height, limit};
    CRawRgbPicture raw;
    raw.setUp();
    const bool serves = chooseUpload(shape, true, raw.plan(shape), PathPlan()).path == UploadPath::Raw;
    raw.releaseGl(&gl);
    return serves;
}

// An engine built with `options`, set up in the current context for frames
// of `size`, drawing into a kTargetWidth x kTargetHeight target; null, with
// the reason printed, when it cannot be.
Plinth::CObjectPtr<CGlEngine> setUpEngine(Size size, const EngineOptions& options = EngineOptions())
{
    Plinth::CObjectPtr<CGlEngine> engine = Plinth::attach(new CGlEngine(options));
    if (engine->init() != 0) {
        std::fprintf(stderr, "engine init failed\n");
        return {};
    }
    engine->onInitGL();
    engine->onResize(kTargetWidth, kTargetHeight);
    const VideoFormat format{Weft::kPixelFormatRgb24, size.width, size.height, 1, 1};
    if (engine->setFormat(&format) != 0) {
        std::fprintf(stderr, "%dx%d is beyond this GL's texture size\n", size.width, size.height);
        return {};
    }
    return engine;
}

bool benchSize(QOpenGLFunctions& gl, Size size, int rounds, int frames)
{
    const int stride = size.width * 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * size.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 4099);

    // What the engine adds to the same GL_RGB upload.
    Plinth::CObjectPtr<CGlEngine> engine = setUpEngine(size, withRawUpload(false));
    if (!engine)
        return false;
    uint8_t* planes[Weft::kMaxPlanes] = {pixels.data()};
    const int32_t strides[Weft::kMaxPlanes] = {stride};
    // What the widget passes for a full-window display rectangle.
    const QRect rect(QPoint(0, kTargetHeight - 1), QPoint(kTargetWidth - 1, 0));
    auto engineFrame = [&] {
        engine->postFrame(planes, strides);
        engine->onPaint(rect);
        gl.glFinish();
    };
    BareUpload bare(gl, size, rect);
    auto bareFrame = [&] { bare.frame(pixels.data()); };

    // Warm-up: the engine's texture, the driver's caches.
    msPerFrame(3, engineFrame);
    msPerFrame(3, bareFrame);

    allocations = 0;
    counting = true;
    msPerFrame(frames, engineFrame);
    counting = false;
    const double allocationsPerFrame = static_cast<double>(allocations.load()) / frames;

    const Paired figures = paired(rounds, frames, engineFrame, bareFrame);
    // The same comparison between two identical bare paths: how far apart two
    // equal costs come out on this machine now.
    BareUpload secondBare(gl, size, rect);
    const Paired floor = paired(rounds, frames, [&] { secondBare.frame(pixels.data()); }, bareFrame);
    std::printf("%4dx%-4d  engine %8.3f ms/frame  bare %8.3f ms/frame  ratio %.3f  (bare vs bare %.3f)  "
                "allocations/frame %.2f\n",
                size.width, size.height, figures.firstMs, figures.secondMs, figures.ratio, floor.ratio,
                allocationsPerFrame);
    return true;
}

// One engine on one upload path, drawing full frames into the current
// framebuffer of kPathsTargetWidth x kPathsTargetHeight: built without the
// raw upload for GL_RGB, with it for raw bytes (which the frames take where
// rawUploadServes()).
class PathEngine {
public:
    PathEngine(QOpenGLFunctions& functions, UploadPath path, Size size, uint8_t* pixels)
        : gl(functions), planes{pixels}, strides{size.width * 3}
    {
        engine = Plinth::attach(new CGlEngine(withRawUpload(path == UploadPath::Raw)));
        ok = engine->init() == 0;
        engine->onInitGL();
        engine->onResize(kPathsTargetWidth, kPathsTargetHeight);
        const VideoFormat format{Weft::kPixelFormatRgb24, size.width, size.height, 1, 1};
        ok = ok && engine->setFormat(&format) == 0;
    }

    void frame()
    {
        engine->postFrame(planes, strides);
        engine->onPaint(rect);
        gl.glFinish();
    }

    bool ready() const { return ok; }

private:
    QOpenGLFunctions& gl;
    Plinth::CObjectPtr<CGlEngine> engine;
    uint8_t* planes[Weft::kMaxPlanes];
    int32_t strides[Weft::kMaxPlanes];
    // What the widget passes for a full-window display rectangle.
    const QRect rect{QPoint(0, kPathsTargetHeight - 1), QPoint(kPathsTargetWidth - 1, 0)};
    bool ok = false;
};

bool benchPaths(QOpenGLFunctions& gl, Size size, int rounds, int frames)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * 3 * size.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    if (!rawUploadServes(gl, size)) {
        std::fprintf(stderr, "%dx%d: the raw-byte upload does not take these frames here\n", size.width,
                     size.height);
        return false;
    }
    PathEngine raw(gl, UploadPath::Raw, size, pixels.data());
    PathEngine rgb(gl, UploadPath::Rgb, size, pixels.data());
    if (!raw.ready() || !rgb.ready()) {
        std::fprintf(stderr, "%dx%d: an engine could not be set up\n", size.width, size.height);
        return false;
    }
    auto rawFrame = [&] { raw.frame(); };
    auto rgbFrame = [&] { rgb.frame(); };
    msPerFrame(3, rawFrame);
    msPerFrame(3, rgbFrame);

    double allocationsPerFrame[2];
    int path = 0;
    for (PathEngine* engine : {&raw, &rgb}) {
        allocations = 0;
        counting = true;
        msPerFrame(frames, [&] { engine->frame(); });
        counting = false;
        allocationsPerFrame[path++] = static_cast<double>(allocations.load()) / frames;
    }

    const Paired figures = paired(rounds, frames, rawFrame, rgbFrame);
    std::printf("%4dx%-4d  raw %8.3f ms/frame  GL_RGB %8.3f ms/frame  ratio %.3f  allocations/frame %.2f / %.2f\n",
                size.width, size.height, figures.firstMs, figures.secondMs, figures.ratio, allocationsPerFrame[0],
                allocationsPerFrame[1]);
    return true;
}

// One engine frame of `size` drawn into the window, against the same frame
// drawn into a framebuffer object of the window's size that is then composed
// into the window as one textured quad.
bool benchCompose(QOpenGLFunctions& gl, Size size, int rounds, int frames)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * 3 * size.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    QOpenGLFramebufferObject window(kTargetWidth, kTargetHeight);
    QOpenGLFramebufferObject widget(kTargetWidth, kTargetHeight);
    QOpenGLTextureBlitter blitter;
    if (!blitter.create()) {
        std::fprintf(stderr, "no texture blitter\n");
        return false;
    }
    const QMatrix4x4 wholeWindow = QOpenGLTextureBlitter::targetTransform(
        QRectF(0, 0, kTargetWidth, kTargetHeight), QRect(0, 0, kTargetWidth, kTargetHeight));

    window.bind();
    Plinth::CObjectPtr<CGlEngine> engine = setUpEngine(size);
    if (!engine)
        return false;
    uint8_t* planes[Weft::kMaxPlanes] = {pixels.data()};
    const int32_t strides[Weft::kMaxPlanes] = {size.width * 3};
    const QRect rect(QPoint(0, kTargetHeight - 1), QPoint(kTargetWidth - 1, 0));
    auto compose = [&] {
        window.bind();
        blitter.bind();
        blitter.blit(widget.texture(), wholeWindow, QOpenGLTextureBlitter::OriginBottomLeft);
        blitter.release();
    };
    auto direct = [&] {
        window.bind();
        engine->postFrame(planes, strides);
        engine->onPaint(rect);
        gl.glFinish();
    };
    auto composed = [&] {
        widget.bind();
        engine->postFrame(planes, strides);
        engine->onPaint(rect);
        compose();
        gl.glFinish();
    };
    msPerFrame(3, direct);
    msPerFrame(3, composed);
    const Paired figures = paired(rounds, frames, composed, direct);
    std::vector<double> composeOnly;
    for (int r = 0; r < rounds; ++r)
        composeOnly.push_back(msPerFrame(frames, [&] {
            compose();
            gl.glFinish();
        }));
    std::printf("%4dx%-4d  into an FBO + composition %8.3f ms/frame  into the window %8.3f ms/frame  ratio %.3f  "
                "composition alone %.3f ms  (%s upload)\n",
                size.width, size.height, figures.firstMs, figures.secondMs, figures.ratio, medianOf(composeOnly),
                rawUploadServes(gl, size) ? "raw-byte" : "GL_RGB");
    return true;
}

// One part in this process, under whatever LP_NUM_THREADS it was started with.
int runPart(int argc, char** argv, const std::string& part, int rounds, int frames)
{
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no GL context: run under xvfb-run\n");
        return 1;
    }
    QOpenGLFunctions& gl = *context.functions();
    const char* threads = std::getenv("LP_NUM_THREADS");
    const std::string threadText = threads ? threads : "unset: llvmpipe's default, one per core";
    bool ok = true;
    if (part == "engine") {
        QOpenGLFramebufferObject target(kTargetWidth, kTargetHeight);
        target.bind();
        std::printf("GL engine upload + paint (GL_RGB upload) vs bare glTexSubImage2D + quad, %dx%d target, %s\n",
                    kTargetWidth, kTargetHeight, reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER)));
        std::printf("%d paired rounds of %d frames each, medians; LP_NUM_THREADS=%s\n", rounds, frames,
                    threadText.c_str());
        for (Size size : {Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}})
            ok = benchSize(gl, size, rounds, frames) && ok;
    } else if (part == "compose") {
        std::printf("GL engine upload + paint into a %dx%d framebuffer object + its composition into the window "
                    "(QOpenGLWidget, Qt 6) vs into the window (QGLWidget, Qt 5), LP_NUM_THREADS=%s\n",
                    kTargetWidth, kTargetHeight, threadText.c_str());
        for (Size size : {Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}})
            ok = benchCompose(gl, size, rounds, frames) && ok;
    } else {
        QOpenGLFramebufferObject pathsTarget(kPathsTargetWidth, kPathsTargetHeight);
        pathsTarget.bind();
        std::printf("GL engine upload + paint, raw-byte upload vs GL_RGB upload (baseline), %dx%d target, "
                    "LP_NUM_THREADS=%s\n",
                    kPathsTargetWidth, kPathsTargetHeight, threadText.c_str());
        for (Size size : {Size{1920, 1080}, Size{3840, 2160}})
            ok = benchPaths(gl, size, rounds, frames) && ok;
    }
    return ok ? 0 : 1;
}

// Runs this program again for one part, with LP_NUM_THREADS set to `threads`
// (nullptr: unset). llvmpipe reads it once, when its screen is created, so
// each thread count needs a process of its own.
bool runChild(char** argv, const std::string& part, const char* threads)
{
    std::vector<std::string> args = {"/proc/self/exe", "--part=" + part};
    for (int i = 1; argv[i]; ++i)
        if (std::strncmp(argv[i], "--part=", 7) != 0)
            args.push_back(argv[i]);
    std::vector<char*> childArgv;
    for (std::string& arg : args)
        childArgv.push_back(arg.data());
    childArgv.push_back(nullptr);

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (threads)
            setenv("LP_NUM_THREADS", threads, 1);
        else
            unsetenv("LP_NUM_THREADS");
        execv(childArgv[0], childArgv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    std::printf("\n");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Other flags (run-benchmarks.sh passes Google Benchmark's to every
    // benchmark) are not ours and are ignored.
    int rounds = 41;
    int frames = 3;
    std::string part;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--frames=", 9) == 0)
            frames = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--part=", 7) == 0)
            part = argv[i] + 7;
    }
    if (!part.empty())
        return runPart(argc, argv, part, rounds, frames);

    // An explicit setting wins and is used for both parts.
    if (const char* threads = std::getenv("LP_NUM_THREADS")) {
        const bool engineOk = runChild(argv, "engine", threads);
        const bool pathsOk = runChild(argv, "paths", threads);
        const bool composeOk = runChild(argv, "compose", threads);
        return engineOk && pathsOk && composeOk ? 0 : 1;
    }
    // The engine-against-bare part compares one path with itself: llvmpipe's
    // rasteriser threads weigh on both sides alike, and four keep the rounds
    // steady on a machine shared with builds and tests (one per core scatter
    // by +-10 % there).
    bool ok = runChild(argv, "engine", "4");
    // The two paths spend their time in different places: the GL_RGB upload
    // repacks pixels on the calling thread alone, the raw-byte picture is
    // rebuilt by the draw, which llvmpipe spreads over its rasteriser
    // threads. So the ratio depends on how many there are: first as the
    // player runs (llvmpipe's default, one per core), then with four and
    // two, as on smaller machines.
    for (const char* threads : {static_cast<const char*>(nullptr), "4", "2"})
        ok = runChild(argv, "paths", threads) && ok;
    // The composition as the player runs: llvmpipe's default.
    ok = runChild(argv, "compose", nullptr) && ok;
    return ok ? 0 : 1;
}
