#include "CStatusLine.h"

#include <QPainter>

namespace {

// Room between the text and the window's left and right edges.
constexpr int kSideMargin = 2;

} // namespace

CStatusLine::CStatusLine(QWidget* parent) : QWidget(parent)
{
    // Every pixel is painted here: nothing under it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void CStatusLine::setText(const QString& text)
{
    if (text == shown)
        return;
    shown = text;
    // What a QLabel gives a screen reader: the text as the widget's name.
    setAccessibleName(text);
    update();
}

QSize CStatusLine::sizeHint() const
{
    return QSize(0, fontMetrics().height());
}

QSize CStatusLine::minimumSizeHint() const
{
    return sizeHint();
}

void CStatusLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    painter.drawText(rect().adjusted(kSideMargin, 0, -kSideMargin, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
