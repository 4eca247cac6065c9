// The whole road through liblumapane on the real base library: a host thread
// opens and starts the render, the render task asks for frames and shows them
// in time, the widget paints them; pause, seek, close; the widget dies before
// the render.

#include <QGridLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plinth/CObjectPtr.h"
#include "shuttle/ResultCodes.h"
#include "TestFrame.h"
#include "TestListener.h"
#include "WidgetTestSupport.h"

using namespace WidgetTest;

namespace {

constexpr int kFrameSpacingMs = 40;

// Frame k of a stream: a colour that says k (red = 20 k).
QColor colourOfFrame(int k) { return QColor(20 * k, 255 - 20 * k, 128); }
int frameOfColour(QColor c) { return (c.red() + 10) / 20; }

Plinth::CObjectPtr<Shuttle::IRender> configuredRender(CRenderWidget& widget, TestListener* listener, int w, int h)
{
    Plinth::CObjectPtr<Shuttle::IRender> render;
    EXPECT_EQ(widget.getRender(render.receive()), Shuttle::kOk);
    EXPECT_EQ(render->setListener(listener), Shuttle::kOk);
    Weft::ParamValue v{};
    v.i32 = w;
    EXPECT_EQ(render->setParameter(Weft::kParamWidth, &v, 1), Shuttle::kOk);
    v.i32 = h;
    EXPECT_EQ(render->setParameter(Weft::kParamHeight, &v, 1), Shuttle::kOk);
    return render;
}

// What the render did with each frame of a stream: the frames it locked to
// show them, in that order, and the frames it let go (shown or skipped).
// Written on the render task's thread, read on the test's; under `lock`.
struct StreamLog {
    explicit StreamLog(int count) : released(static_cast<size_t>(count), false) {}

    // Every frame shown or skipped: a loaded machine skips late frames, so
    // this, not the last frame shown, is the stream's end.
    bool allTaken()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t k = 0; k < released.size(); ++k)
            if (!released[k] && std::find(shown.begin(), shown.end(), int(k)) == shown.end())
                return false;
        return true;
    }
    std::vector<int> shownInOrder()
    {
        std::lock_guard<std::mutex> guard(lock);
        return shown;
    }

    std::mutex lock;
    std::vector<int> shown;
    std::vector<bool> released;
};

// Frame k of a stream, which books its first lock and its end in the log.
class LoggedFrame : public TestFrame {
public:
    LoggedFrame(int w, int h, QColor colour, int k, std::shared_ptr<StreamLog> streamLog)
        : TestFrame(w, h, colour, int64_t(k) * kFrameSpacingMs), index(k), log(std::move(streamLog))
    {
    }
    ~LoggedFrame() override
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->released[static_cast<size_t>(index)] = true;
    }
    int lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        {
            std::lock_guard<std::mutex> guard(log->lock);
            if (std::find(log->shown.begin(), log->shown.end(), index) == log->shown.end())
                log->shown.push_back(index);
        }
        return TestFrame::lockPlanes(mode, planes, strides);
    }

private:
    const int index;
    const std::shared_ptr<StreamLog> log;
};

// The host's answer to onFramesWanted: the next two frames of `count`, each
// kFrameSpacingMs after the one before, in colour(k), booked in log.
std::shared_ptr<StreamLog> feedFrames(TestListener& listener, int w, int h, int count,
                                      std::function<QColor(int)> colour)
{
    auto next = std::make_shared<std::atomic<int>>(0);
    auto log = std::make_shared<StreamLog>(count);
    listener.wanted = [=](Shuttle::IRender* render) {
        for (int i = 0; i < 2; ++i) {
            const int k = next->load();
            if (k >= count)
                return;
            next->store(k + 1);
            Plinth::CObjectPtr<TestFrame> frame = Plinth::attach<TestFrame>(new LoggedFrame(w, h, colour(k), k, log));
            EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
        }
    };
    return log;
}

void startOnHostThread(Shuttle::IRender* render)
{
    std::thread host([render] {
        EXPECT_EQ(render->open(), Shuttle::kOk);
        EXPECT_EQ(render->setTime(0), Shuttle::kOk);
        EXPECT_EQ(render->setRendering(true), Shuttle::kOk);
    });
    host.join();
}

TEST(WholeRoadTest, FramesAppearInOrderWhereTheyShouldThenPauseSeekCloseAndTheRenderOutlivesTheWidget)
{
    const int frames = 12;
    auto* widget = new CapturingWidget();
    ASSERT_TRUE(showAt(*widget, {320, 240}));
    std::vector<int> seen; // frame index at each paint, GUI thread
    widget->onPainted = [&seen](CapturingWidget& w) {
        const QColor centre = w.lastPicture.pixelColor(160, 120);
        if (centre != QColor(Qt::black))
            seen.push_back(frameOfColour(centre));
    };

    Plinth::CObjectPtr<TestListener> listener = Plinth::attach(new TestListener());
    // 16:9 frames in a 4:3 widget: letterboxed, rows 30 to 209.
    const std::shared_ptr<StreamLog> log = feedFrames(*listener.get(), 160, 90, frames, colourOfFrame);
    Plinth::CObjectPtr<Shuttle::IRender> render = configuredRender(*widget, listener.get(), 160, 90);
    startOnHostThread(render.get());
    EXPECT_EQ(listener->opened.load(), 1);

    // The end of the stream: every frame taken, then the last one shown on
    // screen. Which frames a loaded machine skipped as late is its speed;
    // that the render shows them in order and the widget paints what the
    // render shows is the case.
    ASSERT_TRUE(waitUntil([&] { return log->allTaken(); }));
    const std::vector<int> shown = log->shownInOrder();
    ASSERT_FALSE(shown.empty()) << "not one frame shown";
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1], shown[i]) << "the render showed frames out of order";
    ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == shown.back(); }));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), seen[i]), shown.end()) << "painted a frame never shown";
        if (i > 0) {
            EXPECT_LE(seen[i - 1], seen[i]) << "frames painted out of order";
        }
    }
    const QImage last = widget->lastPicture;
    EXPECT_TRUE(allPixels(last, QRect(QPoint(2, 32), QPoint(317, 207)), colourOfFrame(shown.back())));
    EXPECT_TRUE(allPixels(last, QRect(0, 0, 320, 28), Qt::black));
    EXPECT_TRUE(allPixels(last, QRect(QPoint(0, 212), QPoint(319, 239)), Qt::black));

    // Pause: the last picture stays.
    EXPECT_EQ(render->setRendering(false), Shuttle::kOk);
    EXPECT_FALSE(render->isRendering());
    // Seek: drop everything, move the clock, show a still at once.
    EXPECT_EQ(render->flush(), Shuttle::kOk);
    EXPECT_EQ(render->setTime(5000), Shuttle::kOk);
    {
        Plinth::CObjectPtr<TestFrame> still = Plinth::attach(new TestFrame(160, 90, Qt::white, 5000));
        EXPECT_EQ(render->pushFrame(still.get()), Shuttle::kOk);
    }
    ASSERT_TRUE(waitUntil([&] { return widget->lastPicture.pixelColor(160, 120) == QColor(Qt::white); }));
    EXPECT_EQ(render->close(), Shuttle::kOk);
    EXPECT_EQ(listener->closed.load(), 1);

    // The widget goes first; the host's render keeps its engine and works.
    delete widget;
    settle();
    Plinth::CObjectPtr<TestFrame> frame = Plinth::attach(new TestFrame(160, 90, Qt::red));
    EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kNullPointer) << "closed: idle";
    EXPECT_EQ(render->open(), Shuttle::kOk);
    EXPECT_EQ(render->pushFrame(frame.get()), Shuttle::kOk);
    EXPECT_EQ(render->close(), Shuttle::kOk);
    frame.reset();
    EXPECT_EQ(render.reset(), 0) << "the host held the last reference";
    EXPECT_EQ(TestFrame::alive().load(), 0);
}

TEST(WholeRoadTest, FourWidgetsInOneWindowEachShowTheirOwnStream)
{
    const QColor streams[4] = {QColor(230, 0, 0), QColor(0, 230, 0), QColor(0, 0, 230), QColor(230, 230, 0)};
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    CapturingWidget* widgets[4];
    Plinth::CObjectPtr<TestListener> listeners[4];
    Plinth::CObjectPtr<Shuttle::IRender> renders[4];
    for (int i = 0; i < 4; ++i) {
        widgets[i] = new CapturingWidget(&window);
        widgets[i]->setMinimumSize(160, 120);
        grid->addWidget(widgets[i], i / 2, i % 2);
    }
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        for (CapturingWidget* w : widgets)
            if (w->paints == 0)
                return false;
        return true;
    }));

    for (int i = 0; i < 4; ++i) {
        listeners[i] = Plinth::attach(new TestListener());
        const QColor colour = streams[i];
        // Each stream at its own aspect, all played at once.
        const int w = 64 + 16 * i;
        feedFrames(*listeners[i].get(), w, 48, 25, [colour](int) { return colour; });
        renders[i] = configuredRender(*widgets[i], listeners[i].get(), w, 48);
        startOnHostThread(renders[i].get());
    }
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 4; ++i) {
            const QImage& p = widgets[i]->lastPicture;
            if (p.isNull() || p.pixelColor(p.width() / 2, p.height() / 2) != streams[i])
                return false;
        }
        return true;
    }));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QImage& p = widgets[i]->lastPicture;
        EXPECT_TRUE(allPixels(p, QRect(p.width() / 2 - 10, p.height() / 2 - 10, 20, 20), streams[i]));
        EXPECT_EQ(renders[i]->close(), Shuttle::kOk);
        renders[i].reset(); // the widget still holds one, until the window goes
    }
}

} // namespace
