#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "glengine/CGlEngine.h"

class CRenderWidget;

// The engine a CRenderWidget creates: the GL engine whose two hooks reach
// back to the widget, which asks for repaints and takes the picture size.
//
// The hooks run on other threads than the widget's: onFrameReady on the
// thread that hands frames over (the render's task, or the application's
// thread for a still frame), onFormatChanged on the application's thread that
// opens the render. Each uses the back pointer only under widgetLock, which
// detachWidget() also takes, so the widget's destructor cannot complete while
// a hook still uses it, and no hook starts on a destroyed widget.
class CGlVideoEngine : public CGlEngine {
public:
    // widget: the creator, held without a reference.
    explicit CGlVideoEngine(CRenderWidget* widget, const EngineOptions& options = EngineOptions());

    // GUI thread, from the widget's destructor. Clears the back pointer,
    // waiting for a hook that is using it. From then on the hooks do nothing.
    void detachWidget();

protected:
    // Engine mutex held (postFrame, drawFrame). Takes widgetLock.
    void onFrameReady() override;
    // No engine lock held (the caller may hold the render mutex). Takes
    // widgetLock.
    void onFormatChanged(int32_t width, int32_t height) override;

private:
    // Held by a hook for its whole use of `widget`, and by detachWidget()
    // while it clears it. Lock order: engine mutex, then widgetLock, then the
    // widget's nativeSizeLock; the GUI thread never waits for the engine
    // mutex while holding it.
    std::mutex widgetLock;
    // Written once, by detachWidget() under widgetLock; read once per hook
    // under widgetLock.
    std::atomic<CRenderWidget*> widget;
};
