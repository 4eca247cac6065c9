#pragma once

#include <QString>
#include <QWidget>

// The player's status line: one line of text under the picture.
//
// It keeps one size whatever it shows. A QLabel asks the window's layout to
// run again at each new text, and on Qt 6 that run repaints and composes the
// whole window once more, the render widget's picture with it: the render
// widget is a QOpenGLWidget there, which Qt composes into the window with
// the window's other widgets.
//
// GUI thread only.
class CStatusLine : public QWidget {
public:
    explicit CStatusLine(QWidget* parent);

    // Repaints this line, and only when the text changed.
    void setText(const QString& text);

    // One line of the font in height; the width is the layout's.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shown;
};
