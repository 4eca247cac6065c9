// One decoded yuv420p picture to RGB24 in the frame pool's memory, two ways:
//   IntoPoolFrame      libswscale on its slice threads writes the pool
//                      frame's rows (the demo's way; the filter graph ends
//                      before the RGB conversion);
//   GraphThenCopy      a filter graph ends in RGB24 (scale with the matrix
//                      and range, as ffmpeg converts), and its sink's picture
//                      is copied row by row into the pool frame.
// Real time, and the CPU time of the whole process (all threads).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The caller owns the returned frame and releases it with av_frame_free; both benchmarks convert
// this one picture in every iteration.
AVFrame* makePicture(int width, int height)
{
    AVFrame* picture = av_frame_alloc();
    picture->width = width;
    picture->height = height;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    // Needs format, width and height set first. Alignment 0 lets libavutil choose, so a row may be
    // longer than the picture is wide, and the fill below steps by linesize.
    av_frame_get_buffer(picture, 0);
    // A gradient, so that nothing is constant.
    for (int plane = 0; plane < 3; ++plane) {
        // Plane 0 is luma at full size; planes 1 and 2 are halved both ways, so 1920x1080 gives
        // 960x540 chroma.
        const int rows = plane ? height / 2 : height;
        const int columns = plane ? width / 2 : width;
        // The remainder is 0 to 219, so samples stay within 16 to 235. In plane 1 at x = 100, y =
        // 100: 240 % 220 = 20, stored as 36.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                picture->data[plane][y * picture->linesize[plane] + x] = static_cast<uint8_t>(16 + (x + y + 40 * plane) % 220);
    }
    return picture;
}

void IntoPoolFrame(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    AVFrame* picture = makePicture(width, height);
    std::vector<uint8_t> pool(static_cast<size_t>(width) * 3 * height);
    SwsContext* scaler = sws_alloc_context();
    // The options must be in place before sws_init_context, which builds the scaler from them.
    av_opt_set_int(scaler, "srcw", width, 0);
    av_opt_set_int(scaler, "srch", height, 0);
    av_opt_set_int(scaler, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "dstw", width, 0);
    av_opt_set_int(scaler, "dsth", height, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_RGB24, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
    // 0 lets libswscale choose the number of slice threads.
    av_opt_set_int(scaler, "threads", 0, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        state.SkipWithError("scaler");
        return;
    }
    // BT.709 limited-range input (0), full-range output (1). Brightness 0 and contrast and
    // saturation 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    AVFrame* destination = av_frame_alloc();
    for (auto _ : state) {
        // Wraps the pool's memory without copying. With a buffer already set, the scaler writes
        // there instead of allocating one; the empty deleter leaves the memory to the vector.
        destination->buf[0] = av_buffer_create(pool.data(), pool.size(), [](void*, uint8_t*) {}, nullptr, 0);
        destination->data[0] = pool.data();
        // Rows are packed without padding: 1920 pixels take 5760 bytes.
        destination->linesize[0] = width * 3;
        destination->width = width;
        destination->height = height;
        destination->format = AV_PIX_FMT_RGB24;
        sws_scale_frame(scaler, destination, picture);
        // Drops the wrapper and resets the frame's fields, which is why each iteration fills them
        // in again.
        av_frame_unref(destination);
        benchmark::DoNotOptimize(pool.data());
    }
    av_frame_free(&destination);
    sws_freeContext(scaler);
    av_frame_free(&picture);
}

void GraphThenCopy(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    AVFrame* picture = makePicture(width, height);
    std::vector<uint8_t> pool(static_cast<size_t>(width) * 3 * height);
    AVFilterGraph* graph = avfilter_graph_alloc();
    char args[200];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", width, height,
                  AV_PIX_FMT_YUV420P);
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFilterContext* scale = nullptr;
    avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "rgb",
                                 "in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bicubic", nullptr, graph);
    // Pins the sink's format to RGB24, so that format negotiation makes the scale filter do the
    // conversion.
    AVFilterContext* format = nullptr;
    avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "fmt", "pix_fmts=rgb24", nullptr, graph);
    // The chain must be complete before avfilter_graph_config, which checks the links and
    // negotiates formats.
    avfilter_link(source, 0, scale, 0);
    avfilter_link(scale, 0, format, 0);
    avfilter_link(format, 0, sink, 0);
    if (avfilter_graph_config(graph, nullptr) < 0) {
        state.SkipWithError("graph");
        return;
    }
    AVFrame* input = av_frame_alloc();
    AVFrame* output = av_frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        // The buffer source takes over input's reference and resets the frame, so each iteration
        // needs a new one; the pixels are shared, not copied.
        av_frame_ref(input, picture);
        input->pts = pts++;
        if (av_buffersrc_add_frame(source, input) >= 0 && av_buffersink_get_frame(sink, output) >= 0) {
            // The sink's rows may be padded while the pool's are not, so each is copied
            // separately.
            for (int y = 0; y < height; ++y)
                std::memcpy(pool.data() + static_cast<size_t>(y) * width * 3, output->data[0] + y * output->linesize[0],
                            static_cast<size_t>(width) * 3);
            av_frame_unref(output);
        }
        benchmark::DoNotOptimize(pool.data());
    }
    av_frame_free(&output);
    av_frame_free(&input);
    // Also frees the filter contexts created in the graph.
    avfilter_graph_free(&graph);
    av_frame_free(&picture);
}

} // namespace

// Wall-clock time decides the number of iterations.
BENCHMARK(IntoPoolFrame)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GraphThenCopy)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
