#pragma once

// What a user does with the mouse and keyboard, made through the X server
// (its XTest extension) on the display in DISPLAY: the window system then
// decides which window gets it, as for a real mouse and keyboard. Its own
// file, because X11's headers define names (None, KeyPress, Bool) that clash
// with Qt's and GoogleTest's.
namespace WidgetTest {

// Moves the pointer to (x, y) on the screen, clicks the left button, turns
// the wheel one step up and presses and releases the space bar. False when
// the display cannot be opened.
bool clickWheelAndPressSpaceAt(int x, int y);

} // namespace WidgetTest
