/*
 * Decodes the best video stream of a file into RGB24 pictures written straight into frames the
 * caller provides. open() sets up demuxer and decoder and fills sourceInfo; readFrame() feeds
 * packets until a picture comes out, and convertInto() scales it to sourceInfo's size and stamps
 * it in the stream's time base. seek() repositions the file and clears the decoder's state, which
 * also makes reading possible again after the end.
 */
#include "CFfmpegSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "CVideoFrame.h"
#include "MediaTime.h"

namespace PlayerKit {

namespace {

constexpr AVRational kMilliseconds{1, 1000};

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Weft::TimeBase toTimeBase(AVRational r)
{
    return Weft::TimeBase{r.num, r.den};
}

} // namespace

std::unique_ptr<CFfmpegSource> CFfmpegSource::open(const std::string& path, std::string* error)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    // The destructor frees whatever has been set up when a step below returns early.
    std::unique_ptr<CFfmpegSource> source(new CFfmpegSource);
    source->path = path;

    int result = avformat_open_input(&source->format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        message = "cannot open '" + path + "': " + describe(result);
        return nullptr;
    }
    // Reads ahead into the packets, since some containers do not give the size, rate or start time
    // in their header.
    result = avformat_find_stream_info(source->format, nullptr);
    if (result < 0) {
        message = "cannot read '" + path + "': " + describe(result);
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(source->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (result < 0) {
        // The same call also looks for a decoder, so its result tells a file without video from
        // one whose video cannot be decoded.
        message = "'" + path + "' has no video stream" +
                  (result == AVERROR_DECODER_NOT_FOUND ? std::string(" that can be decoded") : std::string());
        return nullptr;
    }
    source->streamIndex = result;
    AVStream* stream = source->format->streams[result];
    // This size becomes the scaler's output size for the whole playback, so it has to be known
    // here.
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
        message = "'" + path + "': the video stream has no picture size";
        return nullptr;
    }

    source->codec = avcodec_alloc_context3(decoder);
    if (!source->codec || avcodec_parameters_to_context(source->codec, stream->codecpar) < 0) {
        message = "'" + path + "': cannot set up the video decoder";
        return nullptr;
    }
    // Tells the decoder the unit of the packets' timestamps; set before the decoder is opened.
    source->codec->pkt_timebase = stream->time_base;
    // As many frame and slice threads as FFmpeg thinks the machine and the
    // codec want: a 4K H.264 picture takes more than a frame period on one
    // core.
    source->codec->thread_count = 0;
    // With frame threads several packets may go in before the first picture comes out, which is
    // why readFrame() loops and drains at the end.
    source->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    result = avcodec_open2(source->codec, decoder, nullptr);
    if (result < 0) {
        message = "'" + path + "': cannot open the " + decoder->name + " decoder: " + describe(result);
        return nullptr;
    }
    source->decoded = av_frame_alloc();
    source->converted = av_frame_alloc();
    source->packet = av_packet_alloc();
    if (!source->decoded || !source->converted || !source->packet) {
        message = "out of memory";
        return nullptr;
    }

    SourceInfo& info = source->sourceInfo;
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    info.timeBase = toTimeBase(stream->time_base);
    const AVRational aspect = av_guess_sample_aspect_ratio(source->format, stream, nullptr);
    // A ratio of 0/1 means unknown; SourceInfo's own defaults then stand.
    if (aspect.num != 0 && aspect.den != 0) {
        info.pixelAspectNum = aspect.num;
        info.pixelAspectDen = aspect.den;
    }
    AVRational rate = av_guess_frame_rate(source->format, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    // The length of one picture in stream units, used to continue after a missing timestamp: 30
    // pictures a second in units of 1/90000 give 3000. A coarse time base can round it to 0, which
    // would leave such pictures on the same timestamp, hence the minimum of 1.
    source->frameDurationUnits = av_rescale_q(1, av_inv_q(rate), stream->time_base);
    if (source->frameDurationUnits <= 0)
        source->frameDurationUnits = 1;
    // Rounded to whole milliseconds: 25 pictures a second give 40, and 30 give 33.
    info.frameDurationMs = av_rescale_q(1, av_inv_q(rate), kMilliseconds);
    info.startMs = stream->start_time != AV_NOPTS_VALUE ? toMilliseconds(stream->start_time, info.timeBase) : 0;
    // The video stream's own length is preferred, since the container's may cover longer sound.
    // Without either, durationMs keeps its default.
    if (stream->duration != AV_NOPTS_VALUE)
        info.durationMs = toMilliseconds(stream->duration, info.timeBase);
    else if (source->format->duration != AV_NOPTS_VALUE)
        info.durationMs = av_rescale_q(source->format->duration, AV_TIME_BASE_Q, kMilliseconds);
    return source;
}

// Works on a half-built source as well, since these calls accept null.
CFfmpegSource::~CFfmpegSource()
{
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

void CFfmpegSource::fail(const std::string& what, int code)
{
    error = "'" + path + "': " + what + ": " + describe(code);
}

// Takes finished pictures out first and reads a packet only when the decoder wants input. Packets
// of other streams are released unused. After kEnd further calls return kEnd again until seek().
IFrameSource::ReadResult CFfmpegSource::readFrame(CVideoFrame& frame)
{
    for (;;) {
        int result = avcodec_receive_frame(codec, decoded);
        if (result == 0) {
            const bool converted = convertInto(frame);
            // Released after the conversion, which reads its pixels and timestamp.
            av_frame_unref(decoded);
            return converted ? ReadResult::kFrame : ReadResult::kError;
        }
        if (result == AVERROR_EOF)
            return ReadResult::kEnd;
        if (result != AVERROR(EAGAIN)) {
            fail("decoding failed", result);
            return ReadResult::kError;
        }
        if (draining)
            return ReadResult::kEnd;

        result = av_read_frame(format, packet);
        // The end of the file starts a drain: the null packet makes the decoder hand out the
        // pictures it still holds. Other read errors end the call with kError at once.
        if (result == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (result < 0) {
            fail("reading failed", result);
            return ReadResult::kError;
        }
        if (packet->stream_index == streamIndex) {
            // A damaged packet costs its picture, not the playback.
            avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
    }
}

// Reuses the scaler while the decoded size and pixel format stay the same. A stream may change
// them midway; the new pictures are then scaled to the size given in sourceInfo, so the caller's
// frames keep fitting.
bool CFfmpegSource::prepareScaler()
{
    const AVPixelFormat from = static_cast<AVPixelFormat>(decoded->format);
    if (scaler && scalerWidth == decoded->width && scalerHeight == decoded->height && scalerFormat == from)
        return true;
    sws_freeContext(scaler);
    // Built option by option because the thread count can be set only before the context is
    // initialised.
    scaler = sws_alloc_context();
    scalerWidth = decoded->width;
    scalerHeight = decoded->height;
    scalerFormat = from;
    if (!scaler)
        return false;
    av_opt_set_int(scaler, "srcw", decoded->width, 0);
    av_opt_set_int(scaler, "srch", decoded->height, 0);
    av_opt_set_int(scaler, "src_format", from, 0);
    av_opt_set_int(scaler, "dstw", sourceInfo.width, 0);
    av_opt_set_int(scaler, "dsth", sourceInfo.height, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_RGB24, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
    // Slice threads, one per core ("auto"), where this libswscale has them;
    // they work through sws_scale_frame() only.
    if (av_opt_find(scaler, "threads", nullptr, 0, 0))
        av_opt_set_int(scaler, "threads", 0, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        // sws_freeContext() does not clear the pointer; left as it was, the next picture would
        // pass the reuse test with freed memory.
        scaler = nullptr;
        return false;
    }
    return true;
}

// Expects a frame of sourceInfo's size, which is what the scaler writes. The picture goes into it
// without a copy in between, and timestamp and sequence are set only after the conversion
// succeeds.
bool CFfmpegSource::convertInto(CVideoFrame& frame)
{
    if (!prepareScaler()) {
        error = "'" + path + "': cannot convert the pictures to RGB";
        return false;
    }
    // The frame's own pixels as the destination. The buffer reference only
    // tells sws_scale_frame() the memory is there (it would allocate its
    // own otherwise); the frame keeps owning it, so the reference frees
    // nothing.
    const int bytes = frame.stride() * frame.height();
    AVBufferRef* memory =
        av_buffer_create(frame.pixels(), static_cast<size_t>(bytes), [](void*, uint8_t*) {}, nullptr, 0);
    if (!memory) {
        error = "out of memory";
        return false;
    }
    converted->buf[0] = memory;
    converted->data[0] = frame.pixels();
    // The frame's own row length, so padding at the end of its rows is respected.
    converted->linesize[0] = frame.stride();
    converted->width = frame.width();
    converted->height = frame.height();
    converted->format = AV_PIX_FMT_RGB24;
    const int result = sws_scale_frame(scaler, converted, decoded);
    // Drops the reference and resets the fields before the result is looked at, so `converted` is
    // empty for the next picture on both paths.
    av_frame_unref(converted);
    if (result < 0) {
        fail("cannot convert the picture to RGB", result);
        return false;
    }

    int64_t timestamp = decoded->best_effort_timestamp;
    // A picture without a timestamp is placed one picture length after the last: 9000 plus 3000
    // gives 12000. With no earlier one to go by it gets 0.
    if (timestamp == AV_NOPTS_VALUE)
        timestamp = lastTimestamp == INT64_MIN ? 0 : lastTimestamp + frameDurationUnits;
    lastTimestamp = timestamp;
    frame.setTimestamp(timestamp, sourceInfo.timeBase);
    // The sequence number is the timestamp itself, so consecutive pictures differ by their spacing
    // (0, 3000, 6000), not by one.
    frame.setSequence(timestamp);
    return true;
}

// Goes to a key picture at or before ms where the container allows it, so the first frames read
// afterwards can be earlier than ms.
bool CFfmpegSource::seek(int64_t ms)
{
    const AVStream* stream = format->streams[streamIndex];
    // 2000 ms in units of 1/90000 is 180000.
    const int64_t target = av_rescale_q(ms, kMilliseconds, stream->time_base);
    int result = av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    // The second try accepts a position on either side of the target, for files where no earlier
    // one is found.
    if (result < 0)
        result = avformat_seek_file(format, streamIndex, INT64_MIN, target, INT64_MAX, 0);
    if (result < 0) {
        fail("seeking failed", result);
        return false;
    }
    // Throws away pictures from the old position and ends a drain, so the decoder takes packets
    // again. Clearing lastTimestamp keeps the old position from being carried on.
    avcodec_flush_buffers(codec);
    draining = false;
    lastTimestamp = INT64_MIN;
    return true;
}

} // namespace PlayerKit
