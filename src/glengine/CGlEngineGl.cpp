// The GUI-thread side of the engine: GL set-up and the context the GL objects
// live in, the upload of the pending plane (by the path CGlEngineUpload.cpp
// chooses) and the paint. Every function here runs on the GUI thread with the
// widget's GL context current; without a current context they do nothing.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "glengine/CGlEngine.h"
#include "glengine/QuadGeometry.h"
#include "plinth/CMutexLock.h"

namespace {

QOpenGLFunctions* currentFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

} // namespace

void CGlEngine::onInitGL()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    QOpenGLFunctions* gl = context ? context->functions() : nullptr;
    if (!gl)
        return;
    // Qt calls initializeGL once per context it gives the widget. In the
    // context that already holds the objects (a frame may have been uploaded
    // before the first initializeGL) they are kept: the picture survives, and
    // a second pair of shaders in the linked program would define main()
    // twice. A new context gets objects of its own.
    adoptContext(context);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    GLint limit = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    Plinth::atomicStore(maxTextureSize, limit);
    if (pathsSetUp)
        return;
    // The GL_RGB path's failures are not acted on: the paint then draws with
    // whatever its program is, and Qt reports the log as a warning. Where the
    // raw-byte picture's program does not link every frame goes up as GL_RGB.
    rgbPicture.setUp();
    rawPicture.setUp();
    pathsSetUp = true;
    madeGlObjects = true;
    shownPath = UploadPath::Rgb;
}

void CGlEngine::adoptContext(QOpenGLContext* context)
{
    if (glContext == context)
        return;
    releaseGL();
    glContext = context;
    glGroup = context->shareGroup();
}

void CGlEngine::releaseGL()
{
    if (!madeGlObjects) {
        glContext = nullptr;
        glGroup = nullptr;
        return;
    }
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current && glGroup && current->shareGroup() == glGroup) {
        // The current context shares the objects' names.
        deleteGlObjects(current->functions());
    } else {
        // Their context, or one that shares with it, if any still lives: made
        // current on a surface of our own for the deletion, then the caller's
        // context and surface are current again.
        QOpenGLContext* owner = glContext;
        if (!owner && glGroup && !glGroup->shares().isEmpty())
            owner = glGroup->shares().first();
        if (!owner) {
            // Gone, and their names with them.
            deleteGlObjects(nullptr);
        } else {
            QSurface* currentSurface = current ? current->surface() : nullptr;
            QOffscreenSurface surface;
            surface.setFormat(owner->format());
            surface.create();
            deleteGlObjects(owner->makeCurrent(&surface) ? owner->functions() : nullptr);
            if (current)
                current->makeCurrent(currentSurface);
            else
                owner->doneCurrent();
        }
    }
    glContext = nullptr;
    glGroup = nullptr;
}

void CGlEngine::deleteGlObjects(QOpenGLFunctions* gl)
{
    // Each program goes at once where a context of its group is current,
    // else when one next is (or with the group). Until a new set-up and
    // upload nothing of either path is drawn.
    rgbPicture.releaseGl(gl);
    rawPicture.releaseGl(gl);
    pathsSetUp = false;
    madeGlObjects = false;
    shownPath = UploadPath::Rgb;
}

void CGlEngine::onResize(int32_t width, int32_t height)
{
    if (QOpenGLFunctions* gl = currentFunctions())
        gl->glViewport(0, 0, width, height);
}

void CGlEngine::onBeginPaint()
{
    // After a failed init() nothing can have been handed over, and there is
    // nobody to wake.
    if (!hasSyncObjects())
        return;
    QOpenGLFunctions* gl = currentFunctions();
    // Held through the GL calls, so that clearFrame() cannot return while the
    // frame's memory is read and postFrame() cannot swap it halfway.
    Plinth::CMutexLock lock(mutex.get());
    // Without a current context (a caller's mistake) the frame stays pending
    // for the next paint that has one.
    if (planes[0] && gl) {
        adoptContext(QOpenGLContext::currentContext());
        uploadPendingLocked(*gl);
        shownPlane = pendingKeptUntilCleared ? planes[0] : nullptr;
        shownStride = strides[0];
        shownWidth = pendingWidth;
        shownHeight = pendingHeight;
        planes[0] = nullptr;
        uploadedSerial = handOffSerial;
    }
    // On every call, upload or not: this is what ends a drawFrame() wait.
    condition->notify();
}

void CGlEngine::onPaint(const QRect& rect)
{
    onPaint(rect, adoptedFormat());
}

void CGlEngine::onPaint(const QRect& rect, const VideoFormat& format)
{
    onBeginPaint();
    QOpenGLFunctions* gl = currentFunctions();
    if (!gl)
        return;
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!pathsSetUp)
        return;

    GLint viewport[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const AspectFactors factors = aspectFactors(format.pixelAspectNum, format.pixelAspectDen);
    if (!viewportMatrix(viewport[2], viewport[3], factors, matrix))
        return;
    pictureOf(shownPath).draw(*gl, matrix, rect, format.width, format.height);
}
