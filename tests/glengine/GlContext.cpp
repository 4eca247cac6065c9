/*
 * Makes an offscreen GL context current on the calling thread, gives it a framebuffer to draw into
 * and copies the pixels out. applicationAvailable() has to return true before create(), since Qt's
 * surfaces and contexts need the application. setTarget() must then precede readBack(), which
 * dereferences the target.
 */
#include "GlContext.h"

#include <QGuiApplication>
#include <cstdlib>

namespace {

// Looks at the environment first, because Qt ends the process when xcb cannot connect. An unset
// platform counts as xcb; "offscreen" passes without DISPLAY.
bool hasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool needsX = !platform || std::string(platform).rfind("xcb", 0) == 0;
    const char* display = std::getenv("DISPLAY");
    return !needsX || (display && *display);
}

} // namespace

bool GlContext::applicationAvailable()
{
    // QGuiApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "glengine_pixel_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = hasDisplay() ? new QGuiApplication(argc, argv) : nullptr;
    return app != nullptr;
}

std::string GlContext::unavailableReason()
{
    return "NO DISPLAY: GL pixel tests SKIPPED. Run them under Xvfb: "
           "xvfb-run -a -s \"-screen 0 1920x1080x24\" ctest";
}

GlContext::~GlContext()
{
    if (context && target) {
        // Deleting the framebuffer's GL objects needs their context current.
        context->makeCurrent(surface.get());
        target.reset();
    }
}

bool GlContext::create(std::string& error, GlContext* shareWith)
{
    surface = std::make_unique<QOffscreenSurface>();
    surface->create();
    context = std::make_unique<QOpenGLContext>();
    if (shareWith)
        context->setShareContext(shareWith->context.get());
    if (!context->create()) {
        error = "QOpenGLContext::create failed";
        return false;
    }
    if (!context->makeCurrent(surface.get())) {
        error = "QOpenGLContext::makeCurrent failed";
        return false;
    }
    return true;
}

void GlContext::setTarget(int width, int height)
{
    target = std::make_unique<QOpenGLFramebufferObject>(width, height);
    target->bind();
}

QImage GlContext::readBack()
{
    context->functions()->glFinish();
    return target->toImage(true);
}

QRect exchangedForPaint(const QRect& displayRect)
{
    // Top 1 and bottom 6 become top 6 and bottom 1, so height() is then -4.
    return QRect(QPoint(displayRect.left(), displayRect.bottom()), QPoint(displayRect.right(), displayRect.top()));
}

int liveTextureCount(QOpenGLFunctions& gl)
{
    int count = 0;
    for (GLuint name = 1; name < 64; ++name)
        count += gl.glIsTexture(name) ? 1 : 0;
    return count;
}
