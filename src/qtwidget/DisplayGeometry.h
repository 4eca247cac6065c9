#pragma once

#include <QRect>
#include <QSize>
#include <Qt>

// Where the widget puts the picture: pure functions of the widget's area, the
// video's native size and the aspect-ratio mode, without GL or a widget.

// The rectangle the picture fills within area (QWidget::rect()). Only
// Qt::KeepAspectRatio letterboxes: the native size scaled to fit, centred.
// Any other mode stretches over the whole area. A native size with a zero
// side fills the whole area; one with a negative side (-1 x -1 while unset)
// counts as 1:1, a centred square.
QRect fitDisplayRect(const QRect& area, const QSize& nativeSize, Qt::AspectRatioMode mode);

// The rectangle handed to the engine's onPaint: the display rectangle with
// top and bottom exchanged (x1 = left, y1 = bottom, x2 = right, y2 = top), as
// the engine reads the widget's downward y axis as GL's upward one.
QRect engineRectFor(const QRect& displayRect);
