#include "qtwidget/DisplayGeometry.h"

#include <QPoint>

QRect fitDisplayRect(const QRect& area, const QSize& nativeSize, Qt::AspectRatioMode mode)
{
    if (mode != Qt::KeepAspectRatio)
        return area;
    // QSize::scaled only treats -1 x -1 as 1:1 by accident of its arithmetic;
    // a size with one negative side would give a negative width and a
    // mirrored picture, so every negative side means "not known yet".
    const bool unknown = nativeSize.width() < 0 || nativeSize.height() < 0;
    const QSize aspect = unknown ? QSize(1, 1) : nativeSize;
    QRect picture(QPoint(0, 0), aspect.scaled(area.size(), Qt::KeepAspectRatio));
    picture.moveCenter(area.center());
    return picture;
}

QRect engineRectFor(const QRect& displayRect)
{
    return QRect(QPoint(displayRect.left(), displayRect.bottom()), QPoint(displayRect.right(), displayRect.top()));
}
