/*
 * Wraps the FFmpeg calls a reader makes in turn: open a file, build a decoder context for one
 * stream, silence the other streams, and seek. Failures come back as null or a negative code, with
 * whatever was allocated already released.
 */
#include "media/FfmpegFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace PlayerKit {

std::string describeAvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVFormatContext* openMediaFile(const std::string& path, std::string* message, const AVIOInterruptCB* interrupt)
{
    AVFormatContext* format = nullptr;
    if (interrupt) {
        format = avformat_alloc_context();
        if (!format) {
            *message = "cannot open '" + path + "': out of memory";
            return nullptr;
        }
        // Allocating the context by hand is what allows the callback to be set before opening;
        // with a null pointer avformat_open_input allocates its own.
        format->interrupt_callback = *interrupt;
    }
    int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *message = "cannot open '" + path + "': " + describeAvError(result);
        // Nothing to free here: avformat_open_input frees the context itself when it fails, even
        // one allocated by the caller.
        return nullptr;
    }
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        *message = "cannot read '" + path + "': " + describeAvError(result);
        avformat_close_input(&format);
        return nullptr;
    }
    return format;
}

AVCodecContext* decoderContextFor(const AVCodec* codec, const AVStream* stream)
{
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    context->pkt_timebase = stream->time_base;
    return context;
}

void keepOnlyStream(AVFormatContext* format, int streamIndex)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }
}

int seekStreamTo(AVFormatContext* format, int streamIndex, int64_t ms)
{
    const AVStream* stream = format->streams[streamIndex];
    // Converts to the stream's own units: 5000 ms in a 1/90000 time base becomes 450000.
    const int64_t target = av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
    const int result = av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (result >= 0)
        return result;
    // The open range up to INT64_MAX also accepts a seek point after the target, which the
    // backward seek rules out.
    return avformat_seek_file(format, streamIndex, INT64_MIN, target, INT64_MAX, 0);
}

} // namespace PlayerKit
