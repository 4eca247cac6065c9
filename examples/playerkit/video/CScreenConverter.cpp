#include "video/CScreenConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace PlayerKit {

namespace {

// Rows per chunk a worker takes: enough to keep the shared counter out of
// the way, few enough that the last chunks even out between the threads.
constexpr int kRowsPerChunk = 8;

// Chroma weights in 1/256: exact for the half and quarter sample offsets
// of every standard siting.
constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;

// Where one component lives and how its samples are packed.
struct Component {
    const uint8_t* plane = nullptr;
    int linesize = 0;
    int offset = 0;
    int step = 0;
    int shift = 0;
    uint32_t mask = 0;
};

Component componentOf(const AVFrame* picture, const AVPixFmtDescriptor* desc, int index)
{
    const AVComponentDescriptor& c = desc->comp[index];
    Component out;
    out.plane = picture->data[c.plane];
    out.linesize = picture->linesize[c.plane];
    out.offset = c.offset;
    out.step = c.step;
    out.shift = c.shift;
    out.mask = (1u << c.depth) - 1;
    return out;
}

// kPlain: the component has a plane of its own, one sample after another
// (yuv420p10 and its kin), which the compiler turns into vector loads.
template <typename Sample, bool kPlain>
inline uint32_t sampleAt(const uint8_t* row, const Component& c, int x)
{
    if (kPlain)
        return reinterpret_cast<const Sample*>(row)[x] & c.mask;
    const Sample* at = reinterpret_cast<const Sample*>(row + c.offset + x * c.step);
    return (static_cast<uint32_t>(*at) >> c.shift) & c.mask;
}

template <typename Sample>
bool isPlain(const Component& c)
{
    return c.offset == 0 && c.shift == 0 && c.step == static_cast<int>(sizeof(Sample));
}

// The chroma sample (in chroma coordinates) that luma position t falls on,
// its integer part at or below it and the weight of the next one.
struct Tap {
    int base = 0;
    int weight = 0;
};

// t: the luma position; sited: where chroma sample 0 lies, in luma samples;
// log2: the subsampling.
Tap tapFor(double t, double sited, int log2)
{
    const double position = (t - sited) / (1 << log2);
    Tap tap;
    tap.base = static_cast<int>(std::floor(position));
    tap.weight = static_cast<int>(std::lround((position - tap.base) * kWeightOne));
    if (tap.weight == kWeightOne) {
        ++tap.base;
        tap.weight = 0;
    }
    return tap;
}

// Where chroma sample 0 lies, in luma samples, horizontally and
// vertically, by the picture's siting (untagged: MPEG-2's "left", as FFmpeg
// and zimg assume).
void sitingOf(int location, double* horizontal, double* vertical)
{
    switch (location) {
    case AVCHROMA_LOC_CENTER:
        *horizontal = 0.5, *vertical = 0.5;
        break;
    case AVCHROMA_LOC_TOPLEFT:
        *horizontal = 0, *vertical = 0;
        break;
    case AVCHROMA_LOC_TOP:
        *horizontal = 0.5, *vertical = 0;
        break;
    case AVCHROMA_LOC_BOTTOMLEFT:
        *horizontal = 0, *vertical = 1;
        break;
    case AVCHROMA_LOC_BOTTOM:
        *horizontal = 0.5, *vertical = 1;
        break;
    default:
        *horizontal = 0, *vertical = 0.5;
        break;
    }
}

struct RowJob {
    const AVFrame* picture;
    const AVPixFmtDescriptor* desc;
    const CScreenTransform* transform;
    Component luma, blue, red;
    int bits;
    int chromaWidth;
    int chromaHeight;
    double sitedX;
    double sitedY;
    // Per phase of x within its chroma sample (up to 4:1:1's four).
    Tap across[4];
    uint8_t* rgb;
    int stride;
};

// A thread's rows: chroma weighted from two chroma rows (code <<
// kWeightBits, one sample of padding on either side), then the three
// components at the luma's width on the transform's 16-bit axis.
struct RowScratch {
    std::vector<uint32_t> blueBetween;
    std::vector<uint32_t> redBetween;
    std::vector<uint16_t> luma;
    std::vector<uint16_t> blue;
    std::vector<uint16_t> red;
};

template <typename Sample, bool kPlain>
void convertRows(const RowJob& job, int first, int end)
{
    thread_local RowScratch scratch;
    const int width = job.picture->width;
    const int cw = job.chromaWidth;
    scratch.blueBetween.resize(static_cast<size_t>(cw) + 2);
    scratch.redBetween.resize(static_cast<size_t>(cw) + 2);
    scratch.luma.resize(width);
    scratch.blue.resize(width);
    scratch.red.resize(width);
    uint32_t* blueBetween = scratch.blueBetween.data() + 1;
    uint32_t* redBetween = scratch.redBetween.data() + 1;
    uint16_t* luma = scratch.luma.data();
    uint16_t* blue = scratch.blue.data();
    uint16_t* red = scratch.red.data();
    const int log2w = job.desc->log2_chroma_w;
    const int log2h = job.desc->log2_chroma_h;
    const uint32_t phaseMask = (1u << log2w) - 1;
    const int lumaUp = 16 - job.bits;
    const uint32_t chromaRound = 1u << (job.bits - 1);

    for (int y = first; y < end; ++y) {
        const Tap down = tapFor(y, job.sitedY, log2h);
        const int row0 = std::clamp(down.base, 0, job.chromaHeight - 1);
        const int row1 = std::clamp(down.base + 1, 0, job.chromaHeight - 1);
        const uint8_t* b0 = job.blue.plane + static_cast<ptrdiff_t>(row0) * job.blue.linesize;
        const uint8_t* b1 = job.blue.plane + static_cast<ptrdiff_t>(row1) * job.blue.linesize;
        const uint8_t* r0 = job.red.plane + static_cast<ptrdiff_t>(row0) * job.red.linesize;
        const uint8_t* r1 = job.red.plane + static_cast<ptrdiff_t>(row1) * job.red.linesize;
        const uint32_t w1 = static_cast<uint32_t>(down.weight), w0 = kWeightOne - w1;
        for (int x = 0; x < cw; ++x) {
            blueBetween[x] = sampleAt<Sample, kPlain>(b0, job.blue, x) * w0 + sampleAt<Sample, kPlain>(b1, job.blue, x) * w1;
            redBetween[x] = sampleAt<Sample, kPlain>(r0, job.red, x) * w0 + sampleAt<Sample, kPlain>(r1, job.red, x) * w1;
        }
        blueBetween[-1] = blueBetween[0], blueBetween[cw] = blueBetween[cw - 1];
        redBetween[-1] = redBetween[0], redBetween[cw] = redBetween[cw - 1];

        const uint8_t* lumaRow = job.luma.plane + static_cast<ptrdiff_t>(y) * job.luma.linesize;
        const int bits = job.bits;
        auto upsample = [&](int x, const Tap& tap) {
            const int at = (x >> log2w) + tap.base;
            const uint32_t v1 = static_cast<uint32_t>(tap.weight), v0 = kWeightOne - v1;
            // code << 16, so >> bits leaves the code on the 16-bit axis.
            blue[x] = static_cast<uint16_t>(
                std::min((blueBetween[at] * v0 + blueBetween[at + 1] * v1 + chromaRound) >> bits, 65535u));
            red[x] = static_cast<uint16_t>(
                std::min((redBetween[at] * v0 + redBetween[at + 1] * v1 + chromaRound) >> bits, 65535u));
        };
        if (log2w == 1) {
            // 4:2:0 and 4:2:2: the two phases' taps held apart, no lookup.
            const Tap even = job.across[0], odd = job.across[1];
            int x = 0;
            for (; x + 1 < width; x += 2) {
                upsample(x, even);
                upsample(x + 1, odd);
            }
            if (x < width)
                upsample(x, even);
        } else {
            for (int x = 0; x < width; ++x)
                upsample(x, job.across[x & phaseMask]);
        }
        for (int x = 0; x < width; ++x)
            luma[x] = static_cast<uint16_t>(sampleAt<Sample, kPlain>(lumaRow, job.luma, x) << lumaUp);
        job.transform->convertRow(luma, blue, red, width,
                                  job.rgb + static_cast<ptrdiff_t>(y) * job.stride);
    }
}

} // namespace

CScreenConverter::CScreenConverter() : workers(CRowWorkers::threadsForThisProcess()) {}

bool CScreenConverter::canRead(int avPixelFormat)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(avPixelFormat));
    constexpr uint64_t kNot = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                              AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT;
    if (!desc || (desc->flags & kNot) || desc->nb_components < 3 || desc->log2_chroma_w > 2 ||
        desc->log2_chroma_h > 1)
        return false;
    const int bits = desc->comp[0].depth;
    if (bits < 8 || bits > 16)
        return false;
    const int bytes = bits > 8 ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        if (c.depth != bits || c.step % bytes || c.offset % bytes || c.shift + c.depth > 8 * bytes)
            return false;
    }
    return true;
}

void CScreenConverter::convert(const AVFrame* picture, const ScreenRecipe& recipe, uint8_t* rgb, int stride)
{
    if (!transform.isBuiltFor(recipe))
        transform.build(recipe);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    RowJob job{};
    job.picture = picture;
    job.desc = desc;
    job.transform = &transform;
    job.luma = componentOf(picture, desc, 0);
    job.blue = componentOf(picture, desc, 1);
    job.red = componentOf(picture, desc, 2);
    job.bits = desc->comp[0].depth;
    job.chromaWidth = AV_CEIL_RSHIFT(picture->width, desc->log2_chroma_w);
    job.chromaHeight = AV_CEIL_RSHIFT(picture->height, desc->log2_chroma_h);
    sitingOf(picture->chroma_location, &job.sitedX, &job.sitedY);
    if (desc->log2_chroma_w == 0)
        job.sitedX = 0;
    if (desc->log2_chroma_h == 0)
        job.sitedY = 0;
    for (int phase = 0; phase < (1 << desc->log2_chroma_w); ++phase)
        job.across[phase] = tapFor(phase, job.sitedX, desc->log2_chroma_w);
    job.rgb = rgb;
    job.stride = stride;
    const bool wide = job.bits > 8;
    const bool plain = wide ? isPlain<uint16_t>(job.luma) && isPlain<uint16_t>(job.blue) && isPlain<uint16_t>(job.red)
                            : isPlain<uint8_t>(job.luma) && isPlain<uint8_t>(job.blue) && isPlain<uint8_t>(job.red);
    workers.run(picture->height, kRowsPerChunk, [&](int first, int end) {
        if (wide)
            plain ? convertRows<uint16_t, true>(job, first, end) : convertRows<uint16_t, false>(job, first, end);
        else
            plain ? convertRows<uint8_t, true>(job, first, end) : convertRows<uint8_t, false>(job, first, end);
    });
}

} // namespace PlayerKit
