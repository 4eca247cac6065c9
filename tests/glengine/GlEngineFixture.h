#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

#include "GlContext.h"
#include "GuardedMemory.h"
#include "TestPicture.h"
#include "glengine/CGlEngine.h"
#include "platform/PlatformTest.h"
#include "plinth/CObjectPtr.h"

// The options this program builds its engines with where a test asks for
// none: the engine's defaults, or without the raw upload when the program
// runs with --upload=rgb (UploadPathMain.cpp).
EngineOptions& programEngineOptions();

// An engine whose frame-ready hook a test can watch.
class HookedEngine : public CGlEngine {
public:
    explicit HookedEngine(const EngineOptions& options) : CGlEngine(options) {}

    // Called on the handing-over thread with the engine mutex held.
    std::function<void()> frameReady;

protected:
    void onFrameReady() override
    {
        if (frameReady)
            frameReady();
    }
};

// A frame in guarded memory, `stride` bytes a row.
struct GuardedFrame {
    // WholeRows: every row `stride` bytes long, the last one too.
    // EndsAtLastPixel: the memory ends at the last row's last pixel, as for a
    // picture cut out of a wider one.
    enum Extent { WholeRows, EndsAtLastPixel };

    GuardedFrame(const TestPicture& picture, int stride,
                 GuardedMemory::Placement placement = GuardedMemory::FlushWithEnd, Extent extent = WholeRows);
    std::unique_ptr<GuardedMemory> memory;
    uint8_t* planes[Weft::kMaxPlanes] = {};
    int32_t strides[Weft::kMaxPlanes] = {};
};

// A fresh engine on the tests' platform with GL set up in a current context.
// On failure the last image read back is saved as <test name>.png in the
// working directory.
class GlEngineTest : public PlatformTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new engine in the same context, set up as the fixture's first one,
    // built with `options`.
    void renewEngine(const EngineOptions& options = programEngineOptions());
    void setFormat(int width, int height, int aspectNum = 1, int aspectDen = 1);
    void post(GuardedFrame& frame);
    // Resizes the viewport (and the framebuffer) to width x height.
    void setViewport(int width, int height);
    // onPaint with the widget's display rectangle (top-down, inclusive), read
    // back top row first.
    QImage paint(const QRect& displayRect);
    // A viewport 2 pixels larger than the picture and the rectangle that puts
    // one texel on each pixel with the picture's top left at (1, 1).
    QImage paintOneToOne(const TestPicture& picture);

    GlContext gl;
    Plinth::CObjectPtr<HookedEngine> engine;
    QImage lastImage;
};
