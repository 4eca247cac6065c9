// Shows one frame in a CRenderWidget through the installed library and checks
// that it reached the screen. Exit code 0 when the picture is there.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>
#include <vector>

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"
#include "shuttle/IRenderListener.h"

namespace {

// One decoded picture: solid orange RGB24, 64 x 36.
class Frame : public Weft::IFrame, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    Frame() : pixels(64 * 36 * 3)
    {
        // Three bytes a pixel in the order red, green, blue. 255, 128, 0 is the exact colour
        // main() waits for, so the two must change together.
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = 255;
            pixels[i + 1] = 128;
            pixels[i + 2] = 0;
        }
    }
    int getParameter(int, Weft::ParamValue*) override { return 6; }
    int setParameter(int, const Weft::ParamValue*) override { return 6; }
    int lockPlanes(int, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        // Packed RGB fills plane 0 alone; the other entries are cleared so the caller finds null
        // there instead of whatever its arrays held.
        for (int i = 0; i < Weft::kMaxPlanes; ++i) {
            planes[i] = nullptr;
            strides[i] = 0;
        }
        planes[0] = pixels.data();
        // Rows lie back to back: 192 bytes each, 36 of them, 6912 in all.
        strides[0] = 64 * 3;
        return 0;
    }
    void unlockPlanes() override {}

private:
    std::vector<unsigned char> pixels;
};

class Listener : public IRenderListener, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    int onOpened(Shuttle::IRender*) override { return 0; }
    int onFramesWanted(Shuttle::IRender*) override { return 0; }
    int onClosed(Shuttle::IRender*) override { return 0; }
};

// Reads the picture back before the buffers are swapped.
class Widget : public CRenderWidget {
public:
    void paintGL() override
    {
        CRenderWidget::paintGL();
#if QT_VERSION_MAJOR >= 6
        picture = grabFramebuffer();
#else
        picture = grabFrameBuffer();
#endif
    }
    // Null until the first paint, then replaced by each later one. Painting and main()'s check
    // share the GUI thread, so it needs no lock.
    QImage picture;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Widget widget;
    widget.resize(320, 180);
    widget.show();

    // Declared after the widget, so on every return path this reference is dropped before the
    // widget is destroyed.
    Plinth::CObjectPtr<Shuttle::IRender> render;
    Plinth::CObjectPtr<Listener> listener = Plinth::attach(new Listener());
    if (widget.getRender(render.receive()) != 0 || render->setListener(listener.get()) != 0)
        return 2;
    Weft::ParamValue v{};
    v.i32 = 64;
    render->setParameter(Weft::kParamWidth, &v, 1);
    v.i32 = 36;
    render->setParameter(Weft::kParamHeight, &v, 1);
    if (render->open() != 0)
        return 3;
    Plinth::CObjectPtr<Frame> frame = Plinth::attach(new Frame());
    render->pushFrame(frame.get()); // opened, not rendering: shown at once

    QElapsedTimer guard;
    guard.start();
    // Paints run inside processEvents, so the loop has to keep pumping; after 10 s without the
    // colour the program gives up with 1.
    while (guard.elapsed() < 10000) {
        app.processEvents(QEventLoop::AllEvents, 10);
        // The null test comes first because an early turn may precede any paint. 64 x 36 and 320 x
        // 180 are both 16:9, a factor of 5, and (160, 90) is the centre.
        if (!widget.picture.isNull() && widget.picture.pixelColor(160, 90) == QColor(255, 128, 0)) {
            std::printf("frame shown\n");
            render->close();
            return 0;
        }
    }
    std::printf("no frame on screen\n");
    render->close();
    return 1;
}
