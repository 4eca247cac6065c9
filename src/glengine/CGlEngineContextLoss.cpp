// The end of the GL context the engine's objects live in, while the engine
// lives on: a QOpenGLWidget's context goes whenever the widget moves to
// another top-level window, and the widget gets a new one.
#include "glengine/CGlEngine.h"

#include "plinth/CMutexLock.h"

void CGlEngine::onContextLost()
{
    releaseGL();
    // After a failed init() nothing was ever handed over.
    if (!hasSyncObjects())
        return;
    Plinth::CMutexLock lock(mutex.get());
    // A frame still pending goes up in the next context anyway; it is newer
    // than the shown one.
    if (planes[0] || !shownPlane)
        return;
    planes[0] = shownPlane;
    strides[0] = shownStride;
    pendingWidth = shownWidth;
    pendingHeight = shownHeight;
    pendingKeptUntilCleared = true;
    // No serial: drawFrame() waiters count hand-offs, and this is none.
}
