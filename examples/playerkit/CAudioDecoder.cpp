/*
 * Turns a file's best audio stream into interleaved 16-bit stereo on a gapless timeline counted in
 * samples. open() sets up demuxer, codec and buffers; read() then feeds packets to the codec, and
 * each decoded frame passes through appendDecoded(), which converts it and trims or pads it
 * against nextSample. seek() moves nextSample to the requested time, so whatever is decoded from
 * before that time is cut by the same comparison that handles overlaps. Failures after open()
 * leave their text in error.
 */
#include "CAudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "FfmpegFile.h"

namespace PlayerKit {

namespace {

constexpr AVRational kMilliseconds{1, 1000};
// A stream that jumps by less than this is taken as continuous: timestamps
// rounded to the container's time base wobble by a fraction of it.
constexpr int64_t kContinuityMs = 1;
// A gap in the stream longer than this is not filled with silence in one
// piece: it is a damaged timestamp, not a pause in the sound.
constexpr int64_t kLongestGapMs = 60000;
// Must agree with the stereo layout given to the converter and with channelMask(): buffer sizes
// and offsets are sample frames times this.
constexpr int kChannels = 2;

} // namespace

std::unique_ptr<CAudioDecoder> CAudioDecoder::open(const std::string& path, std::string* error, bool* noStream,
                                                   const AudioSettings&)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    if (noStream)
        *noStream = false;
    // Owned from the start, so an early return below frees whatever has been set up through the
    // destructor.
    std::unique_ptr<CAudioDecoder> decoder(new CAudioDecoder);
    decoder->path = path;

    decoder->format = openMediaFile(path, &message);
    if (!decoder->format)
        return nullptr;
    const AVCodec* codec = nullptr;
    int result = av_find_best_stream(decoder->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // Only this result sets *noStream. A stream without a decoder leaves it false, so the caller
    // can tell a silent file from sound it cannot play.
    if (result == AVERROR_STREAM_NOT_FOUND) {
        if (noStream)
            *noStream = true;
        message = "'" + path + "' has no audio stream";
        return nullptr;
    }
    if (result < 0 || !codec) {
        message = "'" + path + "': no decoder for its audio stream";
        return nullptr;
    }
    decoder->streamIndex = result;
    AVStream* stream = decoder->format->streams[result];
    keepOnlyStream(decoder->format, result);
    decoder->codec = decoderContextFor(codec, stream);
    if (!decoder->codec) {
        message = "'" + path + "': cannot set up the audio decoder";
        return nullptr;
    }
    result = avcodec_open2(decoder->codec, codec, nullptr);
    if (result < 0) {
        message = "'" + path + "': cannot open the " + std::string(codec->name) + " audio decoder: " + describeAvError(result);
        return nullptr;
    }
    // Positions are counted at this rate and it becomes the denominator of a time base, so it must
    // not be zero. The range test also refuses absurd values.
    decoder->rate = decoder->codec->sample_rate;
    if (decoder->rate < 1000 || decoder->rate > 384000) {
        message = "'" + path + "': the audio stream has no usable sample rate";
        return nullptr;
    }
    decoder->decoded = av_frame_alloc();
    decoder->packet = av_packet_alloc();
    if (!decoder->decoded || !decoder->packet) {
        message = "out of memory";
        return nullptr;
    }
    // Stays 0 when the container gives no start time. A start of 1024 in units of 1/48000 becomes
    // 21 ms.
    if (stream->start_time != AV_NOPTS_VALUE)
        decoder->streamStartMs = av_rescale_q(stream->start_time, stream->time_base, kMilliseconds);
    return decoder;
}

std::vector<std::string> CAudioDecoder::listAudioStreams(const std::string&)
{
    return {};
}

int CAudioDecoder::channels() const
{
    return kChannels;
}

uint64_t CAudioDecoder::channelMask() const
{
    return AV_CH_LAYOUT_STEREO;
}

void CAudioDecoder::setInterrupt(const std::atomic<bool>*) {}

void CAudioDecoder::setSpeed(double) {}

// These calls accept null pointers, so a decoder that open() gave up halfway is released the same
// way.
CAudioDecoder::~CAudioDecoder()
{
    swr_free(&converter);
    av_packet_free(&packet);
    av_frame_free(&decoded);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

void CAudioDecoder::fail(const std::string& what, int code)
{
    error = "'" + path + "': " + what + ": " + describeAvError(code);
}

// On failure the timeline position stays as it was, with the reason in lastError().
bool CAudioDecoder::seek(int64_t ms)
{
    const int result = seekStreamTo(format, streamIndex, ms);
    if (result < 0) {
        fail("seeking the sound failed", result);
        return false;
    }
    // Drops frames still held from the old position and takes the codec out of its end-of-stream
    // state, so packets are accepted again after a drain.
    avcodec_flush_buffers(codec);
    draining = false;
    // Seeking to 1500 ms at 48000 Hz sets 72000.
    nextSample = av_rescale(ms, rate, 1000);
    return true;
}

// Keeps the converter while the decoded format, rate and layout stay the same, and rebuilds it
// when a stream changes them midway. The output side is fixed to stereo at `rate`, so such a
// change does not disturb the sample count.
bool CAudioDecoder::prepareConverter()
{
    const AVChannelLayout& inLayout = decoded->ch_layout;
    const int channels = inLayout.nb_channels;
    // The layout's mask sits in a union and is valid for native order only; other orders are
    // compared by channel count.
    const uint64_t mask = inLayout.order == AV_CHANNEL_ORDER_NATIVE ? inLayout.u.mask : 0;
    if (converter && converterFormat == decoded->format && converterRate == decoded->sample_rate &&
        converterChannels == channels && converterLayoutMask == mask)
        return true;
    swr_free(&converter);
    converterFormat = decoded->format;
    converterRate = decoded->sample_rate;
    converterChannels = channels;
    converterLayoutMask = mask;
    AVChannelLayout in{};
    // Some streams give a channel count without saying which channel is which; the default layout
    // for that count stands in, such as stereo for two.
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else
        av_channel_layout_copy(&in, &inLayout);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int result = swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_S16, rate, &in,
                                     static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (result >= 0)
        result = swr_init(converter);
    if (result < 0) {
        // Also nulls the pointer, so the reuse test above cannot accept a converter that failed to
        // initialise.
        swr_free(&converter);
        fail("cannot convert the sound", result);
        return false;
    }
    return true;
}

bool CAudioDecoder::appendDecoded(std::vector<int16_t>* samples)
{
    if (!prepareConverter())
        return false;
    // An upper bound for sizing the buffer; the count that swr_convert() returns is what gets
    // used.
    const int room = swr_get_out_samples(converter, decoded->nb_samples);
    if (room <= 0)
        return true;
    convertBuffer.resize(static_cast<size_t>(room) * kChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(convertBuffer.data());
    const int got = swr_convert(converter, &out, room, const_cast<const uint8_t**>(decoded->extended_data),
                                decoded->nb_samples);
    if (got < 0) {
        fail("cannot convert the sound", got);
        return false;
    }
    // A frame without a timestamp is taken to follow directly on the last one.
    int64_t first = nextSample; // where these samples belong on the timeline
    if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
        const AVRational base = format->streams[streamIndex]->time_base;
        first = av_rescale_q(decoded->best_effort_timestamp, base, AVRational{1, rate});
    }
    // 48 samples at 48000 Hz, and at least one at low rates.
    const int64_t tolerance = std::max<int64_t>(1, rate * kContinuityMs / 1000);
    int64_t skip = 0;
    // With nextSample at 48000 and a frame at 48480, 480 sample frames of silence (960 values) go
    // in first.
    if (first > nextSample + tolerance) {
        const int64_t gap = std::min(first - nextSample, rate * kLongestGapMs / 1000);
        samples->insert(samples->end(), static_cast<size_t>(gap) * kChannels, 0);
        nextSample += gap;
    } else if (first < nextSample - tolerance) {
        // After a seek to sample 72000, a frame of 1024 starting at 71680 loses its first 320 and
        // gives 704, leaving nextSample at 72704. A frame that ends before the position is skipped
        // whole.
        skip = std::min<int64_t>(nextSample - first, got);
    }
    const int64_t kept = got - skip;
    samples->insert(samples->end(), convertBuffer.begin() + skip * kChannels,
                    convertBuffer.begin() + static_cast<std::ptrdiff_t>(got) * kChannels);
    nextSample += kept;
    return true;
}

CAudioDecoder::ReadResult CAudioDecoder::read(std::vector<int16_t>* samples)
{
    samples->clear();
    for (;;) {
        // Frames are taken out before more is put in: a packet is read only once the codec asks
        // for input with EAGAIN, so the codec has room when it is sent.
        int result = avcodec_receive_frame(codec, decoded);
        if (result == 0) {
            const bool ok = appendDecoded(samples);
            av_frame_unref(decoded);
            if (!ok)
                return ReadResult::kError;
            if (!samples->empty())
                return ReadResult::kSamples;
            continue; // everything before the position: decode on
        }
        if (result == AVERROR_EOF)
            return ReadResult::kEnd;
        if (result != AVERROR(EAGAIN)) {
            fail("decoding the sound failed", result);
            return ReadResult::kError;
        }
        if (draining)
            return ReadResult::kEnd;
        result = av_read_frame(format, packet);
        if (result < 0) {
            // A read error (a cut file) ends the sound where the file ends,
            // as it ends the picture; what was read is still decoded.
            draining = true;
            // A null packet starts the drain: the codec hands out the frames it still holds and
            // then reports the end.
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (packet->stream_index == streamIndex) {
            // A damaged packet costs its piece of sound, not the playback.
            avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
    }
}

} // namespace PlayerKit
