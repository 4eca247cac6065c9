// What Qt itself costs per paint of the render widget's base class, with no
// lumapane in it: a GL widget whose paintGL only clears, filling a 1920x1000
// window above a one-line label, updated 30 times a second for 5 s; the CPU
// time of the whole process (every thread: llvmpipe's too) per paint. Beside
// it the same clear in a QOpenGLWindow inside the window
// (QWidget::createWindowContainer), which Qt does not compose.
//
// On Qt 5 the widget is a QGLWidget, a native window drawn into directly. On
// Qt 6 it is a QOpenGLWidget: it draws into a framebuffer object that Qt
// composes into the window with the window's other widgets at every paint.
// The gap between the two lines is that composition. With a GPU it is a
// blit; with a software renderer it is most of a frame's cost.
//
// A small harness, not Google Benchmark: a paint's cost is only seen in the
// process's CPU time. Arguments are ignored (run-benchmarks.sh passes its
// own).

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

#include "qtwidget/RenderWidgetBase.h"

namespace {

constexpr int kUpdateIntervalMs = 33;
constexpr int kRunMs = 5000;
constexpr int kSettleMs = 500;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A clear that changes colour, so that no paint can be skipped as unchanged.
void clearForPaint(int paint)
{
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    gl->glClearColor(static_cast<float>(paint % 10) / 10.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

class ClearingWidget : public RenderWidgetBase {
public:
    int paints = 0;
    void paintGL() override { clearForPaint(++paints); }
};

class ClearingWindow : public QOpenGLWindow {
public:
    int paints = 0;
    void paintGL() override { clearForPaint(++paints); }
};

struct Result {
    int paints;
    double cpuMsPerPaint;
};

// Shows picture in a 1920x1000 window above a label, lets it settle, then
// asks for a paint every frame period and changes the label every eighth.
Result measure(QWidget* picture, const std::function<void()>& requestPaint, const std::function<int()>& paintsSoFar)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture, 1);
    auto* label = new QLabel("0");
    layout->addWidget(label);
    window.resize(1920, 1000);
    window.show();

    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kSettleMs)
        QCoreApplication::processEvents();

    const double cpuBefore = processCpuSeconds();
    const int paintsBefore = paintsSoFar();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        requestPaint();
        if (++ticks % 8 == 0)
            label->setNum(ticks);
    });
    timer.start(kUpdateIntervalMs);
    QEventLoop loop;
    QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();

    const int paints = paintsSoFar() - paintsBefore;
    return {paints, paints > 0 ? 1000.0 * (processCpuSeconds() - cpuBefore) / paints : 0.0};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::printf("Qt %s, 1920x1000 window, a paint every %d ms for %d s (%d asked for)\n", qVersion(),
                kUpdateIntervalMs, kRunMs / 1000, kRunMs / kUpdateIntervalMs);

    auto* widget = new ClearingWidget;
    const Result composed = measure(widget, [widget] { widget->update(); }, [widget] { return widget->paints; });
    std::printf("%-48s %4d paints  %6.1f ms CPU per paint\n",
                QT_VERSION_MAJOR >= 6 ? "QOpenGLWidget (composed by Qt)" : "QGLWidget (a native window)",
                composed.paints, composed.cpuMsPerPaint);

    auto* window = new ClearingWindow;
    const Result direct = measure(QWidget::createWindowContainer(window), [window] { window->update(); },
                                  [window] { return window->paints; });
    std::printf("%-48s %4d paints  %6.1f ms CPU per paint\n", "QOpenGLWindow in a window container",
                direct.paints, direct.cpuMsPerPaint);
    return 0;
}
