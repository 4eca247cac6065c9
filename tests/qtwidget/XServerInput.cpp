/*
 * Queues one fixed burst of fake input on a private X connection, opened and closed within the
 * call.
 */
#include "XServerInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace WidgetTest {

bool clickWheelAndPressSpaceAt(int x, int y)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Must come first: button events carry no position and land where the pointer is.
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XTestFakeButtonEvent(display, 4, True, 0); // the wheel, one step up
    XTestFakeButtonEvent(display, 4, False, 0);
    const KeyCode space = XKeysymToKeycode(display, XK_space);
    XTestFakeKeyEvent(display, space, True, 0);
    XTestFakeKeyEvent(display, space, False, 0);
    // Waits until the server has processed the buffered requests; the receiving window may still
    // have the events to handle.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace WidgetTest
