// What the widget adds to a frame hand-off on the render's thread: the
// engine's postFrame with the widget's repaint hook (its lock and the
// coalesced relay) beside the bare engine, in the same run.

#include <QApplication>
#include <benchmark/benchmark.h>
#include <vector>

#include "glengine/CGlEngine.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CGlVideoEngine.h"
#include "qtwidget/CRenderWidget.h"

namespace {

template <typename Engine>
void postFrames(benchmark::State& state, Engine* engine)
{
    engine->init();
    VideoFormat format{Weft::kPixelFormatRgb24, 64, 48, 1, 1};
    engine->setFormat(&format);
    std::vector<uint8_t> pixels(64 * 48 * 3);
    uint8_t* planes[Weft::kMaxPlanes] = {pixels.data()};
    int32_t strides[Weft::kMaxPlanes] = {64 * 3};
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->postFrame(planes, strides));
    // A repaint the relay asked for is delivered here, outside the timing.
    QCoreApplication::processEvents();
}

void BM_PostFrame_BareEngine(benchmark::State& state)
{
    Plinth::CObjectPtr<CGlEngine> engine = Plinth::attach(new CGlEngine());
    postFrames(state, engine.get());
}
BENCHMARK(BM_PostFrame_BareEngine);

void BM_PostFrame_WidgetEngine(benchmark::State& state)
{
    CRenderWidget widget;
    Plinth::CObjectPtr<CGlVideoEngine> engine = Plinth::attach(new CGlVideoEngine(&widget));
    postFrames(state, engine.get());
    engine->detachWidget();
}
BENCHMARK(BM_PostFrame_WidgetEngine);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
