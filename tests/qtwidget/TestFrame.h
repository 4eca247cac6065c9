#pragma once

#include <QColor>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "plinth/CObject.h"
#include "weft/IFrame.h"

// A decoded picture for the widget tests: one solid colour in RGB24 rows of
// width * 3 bytes with a timestamp in milliseconds, or a pattern in rows of
// any stride. Counts its own lifetime and
// plane locks so tests can see that every reference and lock is given back.
class TestFrame : public Weft::IFrame, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    TestFrame(int w, int h, QColor colour, int64_t timestampMs = 0)
        : width(w), height(h), stride(w * 3), timestamp(timestampMs), pixels(static_cast<size_t>(stride) * h)
    {
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            pixels[i] = static_cast<uint8_t>(colour.red());
            pixels[i + 1] = static_cast<uint8_t>(colour.green());
            pixels[i + 2] = static_cast<uint8_t>(colour.blue());
        }
        alive().fetch_add(1);
    }
    // A picture with pixel(x, y) at each pixel, rows rowStride bytes apart,
    // the bytes between rows 0xEE.
    TestFrame(int w, int h, const std::function<QRgb(int, int)>& pixel, int rowStride)
        : width(w), height(h), stride(rowStride), timestamp(0), pixels(static_cast<size_t>(stride) * h, 0xEE)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = pixels.data() + static_cast<size_t>(y) * stride + 3 * x;
                const QRgb c = pixel(x, y);
                p[0] = static_cast<uint8_t>(qRed(c));
                p[1] = static_cast<uint8_t>(qGreen(c));
                p[2] = static_cast<uint8_t>(qBlue(c));
            }
        alive().fetch_add(1);
    }
    ~TestFrame() override { alive().fetch_sub(1); }

    int getParameter(int id, Weft::ParamValue* value) override
    {
        if (id == Weft::kParamTimestamp) {
            value->i64 = timestamp;
            return 0;
        }
        if (id == Weft::kParamTimeBase) {
            value->timeBase = Weft::TimeBase{1, 1000};
            return 0;
        }
        return 6;
    }
    int setParameter(int, const Weft::ParamValue*) override { return 6; }
    int lockPlanes(int, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override
    {
        for (int i = 0; i < Weft::kMaxPlanes; ++i) {
            planes[i] = nullptr;
            strides[i] = 0;
        }
        planes[0] = pixels.data();
        strides[0] = stride;
        locked.fetch_add(1);
        return 0;
    }
    void unlockPlanes() override { locked.fetch_sub(1); }

    // Frames constructed and not yet destroyed, over all tests.
    static std::atomic<int>& alive()
    {
        static std::atomic<int> count{0};
        return count;
    }

    const int width;
    const int height;
    const int stride;
    const int64_t timestamp;
    // Locks not yet given back.
    std::atomic<int> locked{0};

private:
    std::vector<uint8_t> pixels;
};
