#pragma once

#include <QRect>

class CRenderWidget;

// Test seam: when set, every paintGL() calls it on the GUI thread with the
// widget and the rectangle it hands to the engine's onPaint, just before the
// call. Unset (null) in production; not exported from the library.
using PaintProbe = void (*)(const CRenderWidget* widget, const QRect& engineRect);

// Any thread; takes effect at the next paint.
void setPaintProbe(PaintProbe probe);
PaintProbe paintProbe();
