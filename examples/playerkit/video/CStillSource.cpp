#include "video/CStillSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "video/CVideoFrame.h"
#include "media/FfmpegFile.h"
#include "video/PictureRules.h"

namespace PlayerKit {

namespace {

constexpr Weft::TimeBase kMilliseconds{1, 1000};

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The J formats are the plain ones at full range; libswscale wants the range
// said apart from the format.
AVPixelFormat withoutJ(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

bool isCoverArt(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The attached picture of stream, decoded and converted to packed RGB24 at
// most kMaxWidth x kMaxHeight; false when it cannot be.
bool decodeCoverArt(AVStream* stream, std::vector<uint8_t>* rgb, int* width, int* height)
{
    if (stream->attached_pic.size <= 0)
        return false;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return false;
    AVCodecContext* codec = decoderContextFor(decoder, stream);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_clone(&stream->attached_pic);
    bool ok = codec && frame && packet && avcodec_open2(codec, decoder, nullptr) >= 0 &&
              avcodec_send_packet(codec, packet) >= 0;
    if (ok) {
        // One packet, one picture: the drain hands it out from a decoder
        // that holds pictures back (frame threads).
        avcodec_send_packet(codec, nullptr);
        ok = avcodec_receive_frame(codec, frame) >= 0 && frame->width > 0 && frame->height > 0;
    }
    if (ok) {
        // Fitted within the cap, shape kept: a scan of a sleeve can be
        // thousands of pixels wide, which no window shows.
        const double scale = std::min({1.0, static_cast<double>(CStillSource::kMaxWidth) / frame->width,
                                       static_cast<double>(CStillSource::kMaxHeight) / frame->height});
        *width = std::max(1, static_cast<int>(frame->width * scale + 0.5));
        *height = std::max(1, static_cast<int>(frame->height * scale + 0.5));
        const AVPixelFormat decodedFormat = static_cast<AVPixelFormat>(frame->format);
        SwsContext* scaler = sws_getContext(frame->width, frame->height, withoutJ(decodedFormat), *width, *height,
                                            AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        ok = scaler != nullptr;
        if (ok) {
            // The colours by the picture's own tags, as the video's: a JPEG
            // is full range BT.601, whatever its size.
            const int matrix = colourMatrixFor(frame->colorspace, frame->width, frame->height);
            const int* coefficients = sws_getCoefficients(
                decodedFormat != withoutJ(decodedFormat) && frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU601
                                                                                                         : matrix);
            sws_setColorspaceDetails(scaler, coefficients, isFullRange(frame->color_range, decodedFormat) ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
            uint8_t* planes[4] = {rgb->data(), nullptr, nullptr, nullptr};
            int strides[4] = {*width * 3, 0, 0, 0};
            ok = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == *height;
            sws_freeContext(scaler);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return ok;
}

} // namespace

FileStreams describeFileStreams(const std::string& path)
{
    FileStreams streams;
    std::string ignored;
    FormatPtr format(openMediaFile(path, &ignored));
    if (!format)
        return streams;
    streams.opened = true;
    const int best = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            if (isCoverArt(stream))
                streams.coverArt = true;
            else
                streams.movingPicture = true;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++streams.audioStreams;
            if (static_cast<int>(i) == best)
                streams.bestAudioStream = streams.audioStreams;
            break;
        default:
            break;
        }
    }
    return streams;
}

std::unique_ptr<CStillSource> CStillSource::open(const std::string& path, std::string* error)
{
    std::string ignored;
    FormatPtr format(openMediaFile(path, error ? error : &ignored));
    if (!format)
        return nullptr;
    std::unique_ptr<CStillSource> source(new CStillSource);
    SourceInfo& info = source->sourceInfo;
    int width = 0;
    int height = 0;
    for (unsigned i = 0; i < format->nb_streams && !source->coverArt; ++i) {
        if (isCoverArt(format->streams[i]))
            source->coverArt = decodeCoverArt(format->streams[i], &source->picture, &width, &height);
    }
    if (!source->coverArt) {
        width = kBlackWidth;
        height = kBlackHeight;
        source->picture.assign(static_cast<size_t>(width) * height * 3, 0);
    }
    info.width = width;
    info.height = height;
    info.timeBase = kMilliseconds;
    info.pixelAspectNum = 1;
    info.pixelAspectDen = 1;
    // The picture starts with the file, so that the sound, which the player
    // starts where the picture does, begins with its first sample.
    info.startMs = format->start_time != AV_NOPTS_VALUE && format->start_time > 0
                       ? av_rescale(format->start_time, 1000, AV_TIME_BASE)
                       : 0;
    info.frameDurationMs = 40;
    info.durationMs = format->duration != AV_NOPTS_VALUE && format->duration > 0
                          ? av_rescale(format->duration, 1000, AV_TIME_BASE)
                          : -1;
    source->nextMs = info.startMs;
    return source;
}

IFrameSource::ReadResult CStillSource::readFrame(CVideoFrame& frame)
{
    if (!pending)
        return ReadResult::kEnd;
    pending = false;
    const int width = sourceInfo.width;
    const int height = sourceInfo.height;
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(frame.pixels() + static_cast<size_t>(y) * frame.stride(), picture.data() + y * row, row);
    frame.setTimestamp(nextMs, kMilliseconds);
    return ReadResult::kFrame;
}

bool CStillSource::seek(int64_t ms)
{
    // One picture again, at the target: the decoder thread keeps what is at
    // or after it, and the render shows it there.
    nextMs = std::max(ms, sourceInfo.startMs);
    pending = true;
    return true;
}

} // namespace PlayerKit
