/*
 * Turns decoded pictures into the RGB pixels of pool frames, in two stages. A libavfilter graph
 * first deinterlaces and turns the picture where needed; then either the screen converter or
 * libswscale writes it into the frame at the frame's size. Callers feed send() and drain receive()
 * until it asks for input, and call sendEnd() once at the end of the stream. When the kind of
 * picture changes, the new one is parked in pending while the old graph is emptied, so pictures
 * come out in order. Graph, scaler and resizer are kept between pictures and rebuilt only when
 * their parameters change.
 */
#include "video/CPictureConverter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

#include "video/CScreenConverter.h"
#include "video/CVideoFrame.h"
#include "media/FfmpegFile.h"

namespace PlayerKit {

namespace {

// Newer libavutil carries this as a flag bit, older ones as a field of its own; the macro exists
// only where the flag does.
bool isInterlaced(const AVFrame* picture)
{
#ifdef AV_FRAME_FLAG_INTERLACED
    return (picture->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return picture->interlaced_frame != 0;
#endif
}

// The J formats are the plain ones with full-range luma; libswscale wants
// the plain format and the range said apart.
AVPixelFormat withoutJ(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return format;
    }
}

std::string pixelFormatName(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    // The lookup returns null for an unknown format, which must not reach std::string.
    return name ? name : "?";
}

} // namespace

bool CPictureConverter::GraphKey::operator==(const GraphKey& o) const
{
    // Everything the graph was configured with belongs here, since a difference left out would
    // push a picture into a graph built for another kind. Aspects are compared by value, so 2/2
    // equals 1/1.
    return width == o.width && height == o.height && format == o.format &&
           av_cmp_q(sampleAspect, o.sampleAspect) == 0 &&
           orientation.quarterTurnsDegrees == o.orientation.quarterTurnsDegrees &&
           orientation.mirrored == o.orientation.mirrored && deinterlace == o.deinterlace;
}

bool CPictureConverter::ScalerKey::operator==(const ScalerKey& o) const
{
    // The target size is part of the key because the scaler is set up for one output size as well
    // as one input.
    return width == o.width && height == o.height && format == o.format && matrix == o.matrix &&
           fullRange == o.fullRange && toWidth == o.toWidth && toHeight == o.toHeight;
}

CPictureConverter::CPictureConverter(const PictureSettings& pictureSettings, AVRational streamTimeBase)
    : settings(pictureSettings), timeBase(streamTimeBase)
{
    // Four empty shells, reused for every picture; their buffers come and go by reference while
    // the shells live as long as the converter.
    pending = av_frame_alloc();
    filtered = av_frame_alloc();
    destination = av_frame_alloc();
    resized = av_frame_alloc();
    if (!pending || !filtered || !destination || !resized)
        throw std::bad_alloc();
}

CPictureConverter::~CPictureConverter()
{
    freeGraph();
    sws_freeContext(scaler);
    sws_freeContext(resizer);
    av_frame_free(&resized);
    av_frame_free(&destination);
    av_frame_free(&filtered);
    av_frame_free(&pending);
}

Orientation CPictureConverter::orientationFor(const int32_t* displayMatrix) const
{
    // With autorotate off every matrix yields the same neutral orientation, so a changing matrix
    // then never forces a new graph.
    return settings.autorotate ? orientationOf(displayMatrix) : Orientation{};
}

CPictureConverter::GraphKey CPictureConverter::keyFor(const AVFrame* picture, const int32_t* streamMatrix)
{
    GraphKey key;
    key.width = picture->width;
    key.height = picture->height;
    key.format = picture->format;
    key.sampleAspect = picture->sample_aspect_ratio;
    const AVFrameSideData* side = av_frame_get_side_data(picture, AV_FRAME_DATA_DISPLAYMATRIX);
    // A matrix on the picture itself wins over the stream's. It is nine 32-bit values, so side
    // data shorter than 36 bytes is ignored rather than read past its end.
    const int32_t* matrix =
        side && side->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(side->data) : streamMatrix;
    key.orientation = orientationFor(matrix);
    // Sticky: in a stream mixing interlaced and progressive pictures, automatic deinterlacing
    // stays on after the first interlaced one. Otherwise the key would flip, and the graph be
    // drained and rebuilt, at each change.
    if (isInterlaced(picture))
        interlacedSeen = true;
    key.deinterlace = settings.deinterlace == PictureSettings::Deinterlace::kYes ||
                      (settings.deinterlace == PictureSettings::Deinterlace::kAuto && interlacedSeen);
    return key;
}

void CPictureConverter::freeGraph()
{
    // Frees the filters along with the graph and nulls the graph pointer. source and sink pointed
    // into it, so they are cleared too; a null graph is what send() and receive() take as "none
    // built".
    avfilter_graph_free(&graph);
    source = nullptr;
    sink = nullptr;
    graphEnded = false;
}

bool CPictureConverter::buildGraph(const GraphKey& key)
{
    freeGraph();
    // Stored before anything can fail, which does no harm: a failed build leaves no graph, and
    // send() compares keys only when there is one.
    graphKey = key;
    graph = avfilter_graph_alloc();
    if (!graph) {
        error = "out of memory";
        return false;
    }
    // An unknown aspect (commonly 0/1) is passed to the buffer source as square pixels.
    const AVRational aspect = key.sampleAspect.num > 0 && key.sampleAspect.den > 0 ? key.sampleAspect : AVRational{1, 1};
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", key.width,
                  key.height, key.format, timeBase.num, timeBase.den, aspect.num, aspect.den);
    int result = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph);
    if (result >= 0)
        result = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);

    // bwdif gives one picture for each picture in (send_frame), so the frame
    // rate and the timestamps stay; which field comes first it reads from
    // each picture's flags.
    std::string chain;
    // In automatic mode bwdif itself passes progressive pictures through, which is what lets the
    // filter stay in place for mixed streams. Deinterlacing comes before the turn because fields
    // are alternate rows, and a quarter turn would make them columns.
    if (key.deinterlace)
        chain = std::string("bwdif=mode=send_frame:parity=auto:deint=") +
                (settings.deinterlace == PictureSettings::Deinterlace::kYes ? "all" : "interlaced");
    const std::string turn = orientationFilters(key.orientation);
    if (!turn.empty())
        chain += (chain.empty() ? "" : ",") + turn;

    // With nothing to do, the source is joined directly to the sink and pictures pass through
    // unchanged, so receive() needs no separate path.
    if (result >= 0 && chain.empty()) {
        result = avfilter_link(source, 0, sink, 0);
    } else if (result >= 0) {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            result = AVERROR(ENOMEM);
        } else {
            // The names look swapped because they are seen from outside the chain: the source's
            // output feeds the chain's open input, labelled "in", and the chain's open output,
            // "out", feeds the sink.
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source;
            outputs->pad_idx = 0;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink;
            inputs->pad_idx = 0;
            result = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
        }
        // The parser updates both lists to what it left unconnected, so they are freed here on
        // success and failure alike; null is accepted.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
    }
    if (result >= 0)
        result = avfilter_graph_config(graph, nullptr);
    if (result < 0) {
        error = "cannot set up the picture conversion (" + (chain.empty() ? std::string("none") : chain) +
                ") for " + std::to_string(key.width) + "x" + std::to_string(key.height) + " " +
                pixelFormatName(key.format) + ": " + describeAvError(result);
        freeGraph();
        return false;
    }
    return true;
}

void CPictureConverter::endGraphInput()
{
    // Set before the call, because freeGraph() below clears it again for the graph that no longer
    // exists.
    graphEnded = true;
    // A graph that cannot take the end holds nothing worth draining.
    if (av_buffersrc_add_frame(source, nullptr) < 0)
        freeGraph();
}

bool CPictureConverter::push(AVFrame* picture)
{
    const int result = av_buffersrc_add_frame(source, picture);
    // On success the source has taken the reference and the shell is already empty; on failure it
    // has not, and this releases the picture. Either way the caller's frame ends up empty, which
    // receive() relies on to see pending as used up.
    av_frame_unref(picture);
    if (result < 0) {
        error = "cannot convert a picture: " + describeAvError(result);
        return false;
    }
    return true;
}

// Takes over the decoded picture in every case, failure included, so the caller gets its frame
// back empty. Run receive() until kNeedInput before the next call: there is room for one parked
// picture only, and a second change of kind would replace it.
bool CPictureConverter::send(AVFrame* decoded, const int32_t* streamMatrix)
{
    const GraphKey key = keyFor(decoded, streamMatrix);
    if (!graph) {
        if (!buildGraph(key)) {
            av_frame_unref(decoded);
            return false;
        }
        return push(decoded);
    }
    if (key == graphKey)
        return push(decoded);
    // A new kind of picture: the old graph gives out what it holds first.
    av_frame_unref(pending);
    av_frame_move_ref(pending, decoded);
    pendingKey = key;
    if (!graphEnded)
        endGraphInput();
    return true;
}

void CPictureConverter::sendEnd()
{
    streamEnded = true;
    // A graph already ended by a change of kind is left alone. The parked picture gets its own
    // graph in receive(), which sees streamEnded and ends that one as well.
    if (graph && !graphEnded)
        endGraphInput();
}

CPictureConverter::Result CPictureConverter::receive(CVideoFrame& frame, int64_t* pts)
{
    // Each round returns a picture, an answer or an error, or moves one step on: end the graph's
    // input, free the drained graph, or start the parked picture's graph. After a change of kind
    // at the end of the stream, one call may pass through all of these.
    for (;;) {
        if (graph) {
            const int result = av_buffersink_get_frame(sink, filtered);
            if (result >= 0) {
                // graphKey still describes the graph this picture came from, even when a picture
                // of another kind is waiting with pendingKey.
                const bool ok = convert(filtered, graphKey, frame);
                *pts = filtered->pts == AV_NOPTS_VALUE
                           ? AV_NOPTS_VALUE
                           : av_rescale_q(filtered->pts, av_buffersink_get_time_base(sink), timeBase);
                // Drops the reference the sink handed over; without it the picture's buffer would
                // stay held until the next use of the shell. The timestamp has to be read before
                // this.
                av_frame_unref(filtered);
                return ok ? Result::kPicture : Result::kError;
            }
            if (result == AVERROR(EAGAIN) && !graphEnded) {
                if (!streamEnded)
                    return Result::kNeedInput;
                endGraphInput();
                continue;
            }
            // Once the input has ended, EAGAIN counts as drained just like EOF, as nothing more
            // will be fed to this graph and waiting for it would loop forever.
            if (result != AVERROR_EOF && result != AVERROR(EAGAIN)) {
                error = "cannot convert a picture: " + describeAvError(result);
                return Result::kError;
            }
            freeGraph(); // drained
        }
        // A buffer in the first slot marks the parked picture as present; push() empties it, so it
        // is sent once.
        if (pending->buf[0]) {
            if (!buildGraph(pendingKey) || !push(pending))
                return Result::kError;
            continue;
        }
        return streamEnded ? Result::kEnd : Result::kNeedInput;
    }
}

// Discards what is in flight, the parked picture included, and accepts input again after an end.
// The scaler, the interlaced mark and the remembered light levels stay, since they describe the
// stream rather than a position in it.
void CPictureConverter::reset()
{
    freeGraph();
    av_frame_unref(pending);
    streamEnded = false;
}

ColourTags CPictureConverter::colourTagsOf(const AVFrame* picture)
{
    // Light levels are remembered across pictures, because a stream may attach them to some
    // pictures only; one without this side data takes the last values seen.
    if (const AVFrameSideData* side = av_frame_get_side_data(picture, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        const auto* light = reinterpret_cast<const AVContentLightMetadata*>(side->data);
        maxContentLightNits = light->MaxCLL;
    }
    if (const AVFrameSideData* side = av_frame_get_side_data(picture, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
        // Mastering data without luminance resets the peak to 0 instead of keeping an earlier one.
        masteringPeakNits = mastering->has_luminance ? av_q2d(mastering->max_luminance) : 0;
    }
    ColourTags tags;
    tags.transfer = picture->color_trc;
    tags.primaries = picture->color_primaries;
    tags.colorSpace = picture->colorspace;
    tags.range = picture->color_range;
    tags.pixelFormat = picture->format;
    tags.maxContentLightNits = maxContentLightNits;
    tags.masteringPeakNits = masteringPeakNits;
    return tags;
}

bool CPictureConverter::convertForScreen(const AVFrame* picture, const ScreenRecipe& recipe, CVideoFrame& frame)
{
    if (!screen)
        screen = std::make_unique<CScreenConverter>();
    const AVFrame* input = picture;
    if (picture->width != frame.width() || picture->height != frame.height()) {
        // Rare (a stream whose size changes mid-way): the one case with a
        // whole picture held in between.
        if (resized->width != frame.width() || resized->height != frame.height() ||
            resized->format != picture->format) {
            av_frame_unref(resized);
            resized->width = frame.width();
            resized->height = frame.height();
            resized->format = picture->format;
            if (av_frame_get_buffer(resized, 0) < 0) {
                av_frame_unref(resized);
                error = "out of memory";
                return false;
            }
        }
        const auto format = static_cast<AVPixelFormat>(picture->format);
        // Only the size changes here and the pixel format stays, so the colour conversion still
        // works on the original kind of samples. The context is reused while the sizes and format
        // match, and replaced otherwise.
        resizer = sws_getCachedContext(resizer, picture->width, picture->height, format, frame.width(),
                                       frame.height(), format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!resizer || sws_scale(resizer, picture->data, picture->linesize, 0, picture->height, resized->data,
                                  resized->linesize) < 0) {
            error = "cannot scale the picture";
            return false;
        }
        // The new frame has only size and format of its own, so the position of the chroma samples
        // is carried over. The colour tags need no copy, as the recipe was already made from the
        // original picture.
        resized->chroma_location = picture->chroma_location;
        input = resized;
    }
    screen->convert(input, recipe, frame.pixels(), frame.stride());
    return true;
}

bool CPictureConverter::convert(const AVFrame* picture, const GraphKey& decodedAs, CVideoFrame& frame)
{
    ScreenRecipe recipe;
    // The order matters: the tags are read, and the light levels remembered, only for formats the
    // screen converter can read. Whatever gets no recipe goes through libswscale below.
    if (CScreenConverter::canRead(picture->format) && screenRecipeFor(colourTagsOf(picture), settings.screen, &recipe))
        return convertForScreen(picture, recipe, frame);

    ScalerKey key;
    key.width = picture->width;
    key.height = picture->height;
    key.format = picture->format;
    // Untagged pictures are judged by the size they were coded at, before a
    // quarter turn swapped their sides.
    key.matrix = colourMatrixFor(picture->colorspace, decodedAs.width, decodedAs.height);
    // Given the format as decoded, J formats included; withoutJ() is applied only to what
    // libswscale is told.
    key.fullRange = isFullRange(picture->color_range, picture->format);
    key.toWidth = frame.width();
    key.toHeight = frame.height();
    // A failed setup leaves scaler null, so the next picture tries again even though scalerKey
    // already matches.
    if (!scaler || !(key == scalerKey)) {
        sws_freeContext(scaler);
        scalerKey = key;
        scaler = sws_alloc_context();
        if (!scaler) {
            error = "out of memory";
            return false;
        }
        av_opt_set_int(scaler, "srcw", key.width, 0);
        av_opt_set_int(scaler, "srch", key.height, 0);
        av_opt_set_int(scaler, "src_format", withoutJ(static_cast<AVPixelFormat>(key.format)), 0);
        av_opt_set_int(scaler, "dstw", key.toWidth, 0);
        av_opt_set_int(scaler, "dsth", key.toHeight, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_RGB24, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
        // Slice threads by the picture's size and the cores the process may
        // run on (av_cpu_count() reads its affinity), where this libswscale
        // has them; they work through sws_scale_frame() only.
        if (av_opt_find(scaler, "threads", nullptr, 0, 0))
            av_opt_set_int(scaler, "threads", conversionThreadsFor(key.toWidth, key.toHeight, av_cpu_count()), 0);
        // Sizes, formats and thread count must all be set before this call, which builds the
        // scaler from them.
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            sws_freeContext(scaler);
            scaler = nullptr;
            error = "cannot convert the pictures to RGB";
            return false;
        }
        // The picture's matrix and range in, full-range RGB out. Refused
        // (and meaningless) for pictures that are RGB already.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(key.matrix), key.fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }

    // The pool frame's own pixels as the destination. The buffer reference
    // only tells sws_scale_frame() the memory is there (it would allocate
    // its own otherwise); the frame keeps owning it, so the reference frees
    // nothing.
    const int bytes = frame.stride() * frame.height();
    AVBufferRef* memory =
        av_buffer_create(frame.pixels(), static_cast<size_t>(bytes), [](void*, uint8_t*) {}, nullptr, 0);
    if (!memory) {
        error = "out of memory";
        return false;
    }
    destination->buf[0] = memory;
    destination->data[0] = frame.pixels();
    destination->linesize[0] = frame.stride();
    destination->width = frame.width();
    destination->height = frame.height();
    destination->format = AV_PIX_FMT_RGB24;
    const int result = sws_scale_frame(scaler, destination, picture);
    // Drops the borrowed buffer reference and clears the fields, so no pointer to a pool frame
    // outlives this call; that is why they are filled in anew for each picture.
    av_frame_unref(destination);
    if (result < 0) {
        error = "cannot convert the picture to RGB: " + describeAvError(result);
        return false;
    }
    return true;
}

} // namespace PlayerKit
