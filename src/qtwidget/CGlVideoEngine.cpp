/*
 * Forwards the engine's frame and format events to the widget through a back pointer that
 * detaching nulls under the same mutex.
 */
#include "qtwidget/CGlVideoEngine.h"

#include "qtwidget/CRenderWidget.h"

CGlVideoEngine::CGlVideoEngine(CRenderWidget* owner, const EngineOptions& options)
    : CGlEngine(options), widget(owner)
{
}

void CGlVideoEngine::detachWidget()
{
    std::lock_guard<std::mutex> lock(widgetLock);
    // A hook blocked on the lock meanwhile then loads null and returns without calling the widget.
    widget.exchange(nullptr);
}

void CGlVideoEngine::onFrameReady()
{
    std::lock_guard<std::mutex> lock(widgetLock);
    if (CRenderWidget* target = widget.load())
        target->requestRepaintFromEngine();
}

void CGlVideoEngine::onFormatChanged(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(widgetLock);
    if (CRenderWidget* target = widget.load())
        target->setNativeSizeFromEngine(width, height);
}
