#pragma once

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A real GL context for pixel tests: a hidden offscreen surface, a context
// current on the test's thread and a framebuffer object of the viewport's
// size to draw into and read back.
//
// Without a display the tests are skipped, loudly; with one (under Xvfb) a
// context that cannot be made is a failure, not a skip.
class GlContext {
public:
    // Creates the QGuiApplication once per process, if a display is there.
    static bool applicationAvailable();
    // Why the tests were skipped, for the skip message.
    static std::string unavailableReason();

    // False, with `error` set, when no context could be made current.
    // shareWith: a context whose GL names this one shares, or null.
    bool create(std::string& error, GlContext* shareWith = nullptr);
    GlContext() = default;
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // A framebuffer of this size, bound as the draw target.
    void setTarget(int width, int height);
    // glFinish, then the framebuffer top row first, as it appears on screen.
    QImage readBack();
    QOpenGLFunctions& functions() { return *context->functions(); }
    void makeCurrent() { context->makeCurrent(surface.get()); }
    bool sharesWith(const GlContext& other) const
    {
        return QOpenGLContext::areSharing(context.get(), other.context.get());
    }

private:
    // Made by create(), once the application exists. Destroyed target first.
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

// The widget's display rectangle, top-down and inclusive as QWidget::rect
// gives it, turned into what the widget hands onPaint: top and bottom
// exchanged.
QRect exchangedForPaint(const QRect& displayRect);

// How many of the texture names 1 to 63 are textures in the current context
// (glIsTexture): the few a test makes, the framebuffers' own among them.
int liveTextureCount(QOpenGLFunctions& gl);
