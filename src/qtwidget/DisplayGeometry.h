#pragma once

#include <QRect>
#include <QSize>
#include <Qt>
#include <cstdint>

#include "glengine/QuadGeometry.h"

// Where the widget puts the picture: pure functions of the drawing area, the
// video's native size, its pixel aspect ratio and the aspect-ratio mode,
// without GL or a widget.

// The shape the picture is shown in: the native (coded) size times the pixel
// aspect ratio num/den, as a width and a height of the same ratio (exact, in
// 64 bits). A ratio that the engine does not apply (aspectFactors gives 1:1)
// leaves the native size as it is.
struct DisplayShape {
    int64_t width;
    int64_t height;
};
DisplayShape displayShape(const QSize& nativeSize, int32_t aspectNum, int32_t aspectDen);

// The rectangle the picture fills within area, centred on it, its corners
// inclusive as QRect's are. Qt::KeepAspectRatio: the display shape fitted
// whole into the area (as QSize::scaled does it, ties included), letterboxed
// or pillarboxed. Qt::KeepAspectRatioByExpanding: the display shape scaled to
// the smallest size that covers the area (QSize::scaled again, each side at
// most 2^24), so the rectangle reaches beyond the area on two sides and the
// overflow, as equal on both as the centring allows, is cut off by the
// viewport. Any other mode stretches over the whole area. A native size with
// a zero side fills the whole area; one with a negative side (-1 x -1 while
// unset) counts as 1:1, a centred square.
QRect fitDisplayRect(const QRect& area, const QSize& nativeSize, Qt::AspectRatioMode mode,
                     int32_t aspectNum = 1, int32_t aspectDen = 1);

// The rectangle to hand the engine's onPaint so that the picture lands on
// displayRect, both in the pixels of a viewport of viewportSize: the engine
// widens (or heightens) the quad by the factors about the viewport's centre,
// so the edges are pulled towards the centre by as much, to the nearest
// pixel (the right and bottom edges as the far sides of their pixels, where
// the engine's quad ends); then top and bottom are exchanged (x1 = left,
// y1 = bottom, x2 = right, y2 = top), as the engine reads the widget's
// downward y axis as GL's upward one. With factors of 1 this is displayRect
// exchanged, exactly.
QRect engineRectFor(const QRect& displayRect, const QSize& viewportSize, AspectFactors factors);

// The widget's drawing area in device pixels: its logical size times the
// device pixel ratio, truncated, as QGLWidget hands it to resizeGL.
QSize deviceAreaSize(const QSize& logicalSize, qreal devicePixelRatio);
