#pragma once

#include <QWindow>
#include <functional>

// The native GL window the picture is drawn into when the widget presents
// it in a window of its own (Qt 6's native presentation), embedded in the
// widget through a window container.
//
// It takes no input: the window system gives clicks, wheel turns and
// pointer moves over the picture to the window under it, so that they
// reach the render widget and its parents as they do over any widget, and
// the keyboard focus stays with the application's widgets.
//
// GUI thread only.
class CPictureWindow : public QWindow {
public:
    // paintWanted: called, on the GUI thread, whenever the window needs its
    // picture drawn (it was exposed, or an update it asked for is due).
    explicit CPictureWindow(std::function<void()> paintWanted);

protected:
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    const std::function<void()> paintWanted;
};
