// Linked with the README's embedding example (extracted from README.md by
// RunConsumerCheck.cmake), whose main() runs the application until it quits:
// once the QApplication exists this looks at the widget's picture every
// 100 ms, and ends the application with 0 when the example's grey frames
// are on screen, letterboxed, or with 1 after 10 s without them.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QApplication>
#include <cstdio>
#include <memory>

#include "qtwidget/CRenderWidget.h"

namespace {

QImage pictureOf(CRenderWidget& widget)
{
#if QT_VERSION_MAJOR >= 6
    // QOpenGLWidget draws into its framebuffer object and reads it back.
    return widget.grabFramebuffer();
#else
    // Drawn into the back buffer and read back before any swap.
    widget.makeCurrent();
    widget.paintGL();
    return widget.grabFrameBuffer();
#endif
}

bool showsTheExamplesPicture(CRenderWidget& widget)
{
    const QImage picture = pictureOf(widget);
    if (picture.size() != QSize(800, 600))
        return false;
    // 640 x 360 frames of grey 0x80 in 800 x 600: rows 75 to 524, black
    // above and below.
    return picture.pixelColor(400, 300) == QColor(0x80, 0x80, 0x80) &&
           picture.pixelColor(400, 30) == QColor(Qt::black) && picture.pixelColor(400, 570) == QColor(Qt::black);
}

void watchTheWidget()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* widget = qobject_cast<CRenderWidget*>(top);
            if (widget && widget->isVisible() && showsTheExamplesPicture(*widget)) {
                std::printf("the README example shows its picture\n");
                timer->stop();
                QCoreApplication::exit(0);
                return;
            }
        }
        // Generous: a busy machine's software GL under Xvfb may take seconds
        // for a first paint; the check ends as soon as the picture is there.
        if (clock->elapsed() > 60000) {
            std::printf("the README example shows no picture\n");
            timer->stop();
            QCoreApplication::exit(1);
        }
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchTheWidget)
