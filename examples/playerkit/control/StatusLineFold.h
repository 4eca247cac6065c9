#pragma once

#include <optional>
#include <string>

namespace PlayerKit {

// When the player's window puts a new text into its status line.
//
// On Qt 6 the render widget is a QOpenGLWidget, which Qt composes into the
// window with the window's other widgets: a status line repainted on its own
// makes Qt compose the whole window again, the picture with it, which on a
// software renderer costs about what showing a frame costs. While the window
// is painted anyway (frames are shown), a new status text is therefore held
// and handed out when the window's next paint begins, which then paints and
// composes both at once. A text held through a whole status period with no
// paint to take it (paused, ended, a still picture) gives way at the next
// status tick to that tick's text, shown at once. On Qt 5, whose GL widget
// is a native window of its own, holding costs nothing and saves nothing.
//
// GUI thread only.
class StatusLineFold {
public:
    // A status tick with the text it would show: the text to show now, or
    // nothing (unchanged, or held for the window's next paint).
    std::optional<std::string> atStatusTick(const std::string& text)
    {
        const bool paintsFlow = paintSinceTick;
        paintSinceTick = false;
        if (text == shown) {
            held.reset();
            return std::nullopt;
        }
        if (paintsFlow) {
            held = text;
            return std::nullopt;
        }
        return showNow(text);
    }

    // The window's paint begins (its update request): the held text to show
    // in it, if any.
    std::optional<std::string> atWindowPaint()
    {
        paintSinceTick = true;
        if (!held)
            return std::nullopt;
        const std::string text = *held;
        return showNow(text);
    }

    // A text to show at once, whatever is held (after a key the user pressed).
    std::optional<std::string> showNow(const std::string& text)
    {
        held.reset();
        if (text == shown)
            return std::nullopt;
        shown = text;
        return text;
    }

private:
    std::string shown;
    std::optional<std::string> held;
    bool paintSinceTick = false;
};

} // namespace PlayerKit
