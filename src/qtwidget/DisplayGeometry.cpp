#include "qtwidget/DisplayGeometry.h"

#include <QPoint>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

__extension__ typedef __int128 Wide;

// The largest side an expanded picture is given. Beyond it the picture's
// overflow would not fit a QRect's int corners; 2^24 is also as far as the
// quad's float corners stay exact.
constexpr Wide kMaxExpandedSide = Wide(1) << 24;

// QSize::scaled for a shape given in 64 bits, with Qt's arithmetic and ties:
// Qt::KeepAspectRatio gives the largest size of the shape's ratio within
// bounds, Qt::KeepAspectRatioByExpanding the smallest that covers them, each
// side truncated. The products take 128 bits: a shape side may use 62.
QSize scaledShape(DisplayShape shape, const QSize& bounds, Qt::AspectRatioMode mode)
{
    const Wide w = bounds.width();
    const Wide h = bounds.height();
    if (shape.width == 0 || shape.height == 0)
        return bounds;
    const Wide rw = h * shape.width / shape.height;
    const bool useHeight = mode == Qt::KeepAspectRatio ? rw <= w : rw >= w;
    Wide width = useHeight ? rw : w;
    Wide height = useHeight ? h : w * shape.height / shape.width;
    if (mode != Qt::KeepAspectRatio) {
        width = std::min(width, kMaxExpandedSide);
        height = std::min(height, kMaxExpandedSide);
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

// One corner coordinate pulled towards the viewport's centre by 1 / factor.
int towardsCentre(int coordinate, int viewportExtent, float factor)
{
    if (factor == 1.0f)
        return coordinate;
    const double centre = viewportExtent * 0.5;
    return static_cast<int>(std::lround(centre + (coordinate - centre) / static_cast<double>(factor)));
}

} // namespace

DisplayShape displayShape(const QSize& nativeSize, int32_t aspectNum, int32_t aspectDen)
{
    const AspectFactors factors = aspectFactors(aspectNum, aspectDen);
    DisplayShape shape{nativeSize.width(), nativeSize.height()};
    if (factors.sx == 1.0f && factors.sy == 1.0f)
        return shape;
    // Both words of the same sign here (aspectFactors counts no other ratio).
    shape.width *= std::llabs(aspectNum);
    shape.height *= std::llabs(aspectDen);
    return shape;
}

QRect fitDisplayRect(const QRect& area, const QSize& nativeSize, Qt::AspectRatioMode mode, int32_t aspectNum,
                     int32_t aspectDen)
{
    if (mode != Qt::KeepAspectRatio && mode != Qt::KeepAspectRatioByExpanding)
        return area;
    // QSize::scaled only treats -1 x -1 as 1:1 by accident of its arithmetic;
    // a size with one negative side would give a negative width and a
    // mirrored picture, so every negative side means "not known yet".
    const bool unknown = nativeSize.width() < 0 || nativeSize.height() < 0;
    const DisplayShape shape = unknown ? DisplayShape{1, 1} : displayShape(nativeSize, aspectNum, aspectDen);
    QRect picture(QPoint(0, 0), scaledShape(shape, area.size(), mode));
    picture.moveCenter(area.center());
    return picture;
}

QRect engineRectFor(const QRect& displayRect, const QSize& viewportSize, AspectFactors factors)
{
    // The engine's quad reaches to the far side of the right column and of
    // the bottom row: those edges are pulled in as the pixel edges they are
    // (right + 1, bottom + 1), and handed back as the pixels before them.
    const int left = towardsCentre(displayRect.left(), viewportSize.width(), factors.sx);
    const int right = towardsCentre(displayRect.right() + 1, viewportSize.width(), factors.sx) - 1;
    const int top = towardsCentre(displayRect.top(), viewportSize.height(), factors.sy);
    const int bottom = towardsCentre(displayRect.bottom() + 1, viewportSize.height(), factors.sy) - 1;
    return QRect(QPoint(left, bottom), QPoint(right, top));
}

QSize deviceAreaSize(const QSize& logicalSize, qreal devicePixelRatio)
{
    return QSize(static_cast<int>(logicalSize.width() * devicePixelRatio),
                 static_cast<int>(logicalSize.height() * devicePixelRatio));
}
