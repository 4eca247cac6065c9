#include "audio/CAudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "media/CDamageLog.h"
#include "media/FfmpegFile.h"

namespace PlayerKit {

namespace {

constexpr AVRational kMilliseconds{1, 1000};
// A frame whose timestamp is off the timeline by more than this is put in
// its place by libswresample's hard compensation (silence before it, or
// its overlap cut off); less is the rounding of timestamps to the
// container's time base (1 ms in Matroska), not a gap.
constexpr double kHardCompensationSeconds = 0.002;
// The decoding after a seek starts this much before the position (more
// the codec's own preroll), so that the samples at the position are not
// the fade-in of a decoder that has not seen the packet before.
constexpr int64_t kPrerollMs = 100;
// A fresh decoder is at the stream's start: a position up to this far
// after it is reached by decoding on and cutting, without a seek.
constexpr int64_t kReadOnMs = 500;
// Read errors in a row that end the sound: one is a damaged packet that
// the demuxer resynchronises after; this many is a file that cannot be read.
constexpr int kMostReadErrorsInARow = 16;
constexpr int kMostDecodeErrorsInARow = 64;
// The channels PulseAudio has positions for: AV_CH_FRONT_LEFT through
// AV_CH_TOP_BACK_RIGHT (pulseChannelMapFor), at most 8 of them.
constexpr uint64_t kPulsePlaceable = (1ULL << 18) - 1;
constexpr int kMostChannels = 8;

// Frames of one read at most: 50 ms (at least 1024), so that neither a
// gap's silence nor a long packet makes one large buffer.
int pieceFrames(int rate)
{
    return std::max(1024, rate / 20);
}

bool placeable(uint64_t mask, int channels)
{
    return mask != 0 && (mask & ~kPulsePlaceable) == 0 && av_popcount64(mask) == channels &&
           channels <= kMostChannels;
}

// The native layout the stream's channels are played in: its own when
// PulseAudio can place them, else the nearest it can (FFmpeg's default for
// the count, 7.1 for more than 8, stereo for ambisonic sound).
uint64_t outputMaskFor(const AVChannelLayout& in)
{
    const int n = in.nb_channels;
    if (n <= 0)
        return AV_CH_LAYOUT_STEREO;
    if (in.order == AV_CHANNEL_ORDER_NATIVE && placeable(in.u.mask, n))
        return in.u.mask;
    if (in.order == AV_CHANNEL_ORDER_CUSTOM) {
        // Known channels in an order of their own: the same channels in
        // the native order (libswresample reorders them).
        uint64_t mask = 0;
        for (int i = 0; i < n; ++i) {
            const int id = in.u.map[i].id;
            if (id >= 0 && id < 64)
                mask |= 1ULL << id;
        }
        if (placeable(mask, n))
            return mask;
    }
    if (in.order == AV_CHANNEL_ORDER_AMBISONIC)
        return AV_CH_LAYOUT_STEREO;
    AVChannelLayout nearest{};
    av_channel_layout_default(&nearest, std::min(n, kMostChannels));
    const uint64_t mask = nearest.order == AV_CHANNEL_ORDER_NATIVE ? nearest.u.mask : 0;
    av_channel_layout_uninit(&nearest);
    return placeable(mask, av_popcount64(mask)) ? mask : AV_CH_LAYOUT_STEREO;
}

std::string describeLayout(const AVChannelLayout& layout)
{
    char text[128] = {};
    AVChannelLayout named{};
    // A count without names is told as FFmpeg takes it ("mono", "5.1").
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&named, layout.nb_channels);
    else
        av_channel_layout_copy(&named, &layout);
    const int result = av_channel_layout_describe(&named, text, sizeof text);
    av_channel_layout_uninit(&named);
    if (result < 0)
        return std::to_string(layout.nb_channels) + " channels";
    return text;
}

} // namespace

int CAudioDecoder::interruptCallback(void* opaque)
{
    return static_cast<const CAudioDecoder*>(opaque)->interrupted() ? 1 : 0;
}

bool CAudioDecoder::interrupted() const
{
    const std::atomic<bool>* flag = interruptFlag.load();
    return flag && flag->load();
}

std::unique_ptr<CAudioDecoder> CAudioDecoder::open(const std::string& path, std::string* error, bool* noStream,
                                                   const AudioSettings& settings)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    if (noStream)
        *noStream = false;
    std::unique_ptr<CAudioDecoder> decoder(new CAudioDecoder);
    decoder->path = path;
    decoder->damage = settings.damage;

    const AVIOInterruptCB interrupt{&CAudioDecoder::interruptCallback, decoder.get()};
    decoder->format = openMediaFile(path, &message, &interrupt);
    if (!decoder->format)
        return nullptr;
    const AVCodec* codec = nullptr;
    int result = AVERROR_STREAM_NOT_FOUND;
    if (settings.streamNumber == 0) {
        result = av_find_best_stream(decoder->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    } else {
        int audioStreams = 0;
        for (unsigned i = 0; i < decoder->format->nb_streams; ++i) {
            const AVCodecParameters* parameters = decoder->format->streams[i]->codecpar;
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (++audioStreams == settings.streamNumber) {
                codec = avcodec_find_decoder(parameters->codec_id);
                result = codec ? static_cast<int>(i) : AVERROR_DECODER_NOT_FOUND;
            }
        }
        if (audioStreams > 0 && (settings.streamNumber < 0 || settings.streamNumber > audioStreams)) {
            message = "'" + path + "' has " + std::to_string(audioStreams) +
                      (audioStreams == 1 ? " audio stream" : " audio streams") + ", not " +
                      std::to_string(settings.streamNumber);
            return nullptr;
        }
    }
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
    decoder->rate = decoder->codec->sample_rate;
    if (decoder->rate < 1000 || decoder->rate > 384000) {
        message = "'" + path + "': the audio stream has no usable sample rate";
        return nullptr;
    }
    // The output's channels are the stream's as declared; a layout that
    // changes later is converted to this one, as the output cannot change.
    decoder->outMask = outputMaskFor(decoder->codec->ch_layout);
    decoder->outChannels = av_popcount64(decoder->outMask);
    decoder->decoded = av_frame_alloc();
    decoder->stretched = av_frame_alloc();
    decoder->packet = av_packet_alloc();
    if (!decoder->decoded || !decoder->stretched || !decoder->packet) {
        message = "out of memory";
        return nullptr;
    }
    if (stream->start_time != AV_NOPTS_VALUE)
        decoder->streamStartMs = av_rescale_q(stream->start_time, stream->time_base, kMilliseconds);
    return decoder;
}

std::vector<std::string> CAudioDecoder::listAudioStreams(const std::string& path)
{
    std::vector<std::string> lines;
    std::string ignored;
    AVFormatContext* format = openMediaFile(path, &ignored);
    if (!format)
        return lines;
    int number = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        std::string line = std::to_string(++number) + ": " + avcodec_get_name(parameters->codec_id);
        if (parameters->sample_rate > 0)
            line += ", " + std::to_string(parameters->sample_rate) + " Hz";
        if (parameters->ch_layout.nb_channels > 0)
            line += ", " + describeLayout(parameters->ch_layout);
        const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
        if (language && language->value[0])
            line += std::string(" (") + language->value + ")";
        lines.push_back(line);
    }
    avformat_close_input(&format);
    return lines;
}

int CAudioDecoder::channels() const
{
    return outChannels;
}

uint64_t CAudioDecoder::channelMask() const
{
    return outMask;
}

void CAudioDecoder::setInterrupt(const std::atomic<bool>* flag)
{
    interruptFlag.store(flag);
}

void CAudioDecoder::setSpeed(double value)
{
    requestedSpeed = std::min(2.0, std::max(0.5, value));
}

CAudioDecoder::~CAudioDecoder()
{
    freeTempoGraph();
    swr_free(&converter);
    av_packet_free(&packet);
    av_frame_free(&stretched);
    av_frame_free(&decoded);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

void CAudioDecoder::fail(const std::string& what, int code)
{
    error = "'" + path + "': " + what + ": " + describeAvError(code);
}

void CAudioDecoder::recordDamage(const std::string& kind)
{
    if (damage)
        damage->record("'" + path + "' sound", kind);
}

bool CAudioDecoder::seek(int64_t ms)
{
    const int64_t target = av_rescale(ms, rate, 1000);
    const bool sameSpeed = requestedSpeed == speed;
    // Already there: the samples go on as they are (a segment that starts
    // where the last one stopped, the first start of a fresh decoder).
    if (sameSpeed && !fresh && (speed == 1.0 || handedOut == 0) && target == targetSample + handedOut)
        return true;
    speed = requestedSpeed;
    if (fresh && ms <= std::max<int64_t>(streamStartMs, 0) + kReadOnMs)
        return restartChain(target); // decoded from the start and cut at the position

    const AVStream* stream = format->streams[streamIndex];
    const int64_t codecPreroll =
        stream->codecpar->seek_preroll > 0 ? av_rescale(stream->codecpar->seek_preroll, 1000, rate) : 0;
    const int result = seekStreamTo(format, streamIndex, ms - kPrerollMs - codecPreroll);
    if (result < 0) {
        fail("seeking the sound failed", result);
        return false;
    }
    avcodec_flush_buffers(codec);
    fresh = false;
    return restartChain(target);
}

bool CAudioDecoder::restartChain(int64_t target)
{
    if (holding)
        av_frame_unref(decoded);
    holding = false;
    swr_free(&converter);
    converterFormat = -1;
    carried.clear();
    freeTempoGraph();
    targetSample = target;
    handedOut = 0;
    inputEnd = target;
    rebase = 0;
    leadIn = true;
    inputDone = false;
    draining = false;
    readErrorsInARow = 0;
    decodeErrorsInARow = 0;
    if (speed != 1.0 && !makeTempoGraph())
        return false;
    return true;
}

void CAudioDecoder::freeTempoGraph()
{
    avfilter_graph_free(&tempoGraph);
    tempoIn = nullptr;
    tempoOut = nullptr;
    tempoInPts = 0;
    tempoEndSent = false;
    tempoDrop = 0;
}

bool CAudioDecoder::makeTempoGraph()
{
    AVChannelLayout layout{};
    av_channel_layout_from_mask(&layout, outMask);
    const std::string layoutName = describeLayout(layout);
    av_channel_layout_uninit(&layout);
    char args[256];
    std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=s16:channel_layout=%s:time_base=1/%d", rate,
                  layoutName.c_str(), rate);
    char tempo[64];
    std::snprintf(tempo, sizeof tempo, "tempo=%.6f", speed);
    char format[128];
    std::snprintf(format, sizeof format, "sample_fmts=s16:sample_rates=%d:channel_layouts=%s", rate,
                  layoutName.c_str());

    tempoGraph = avfilter_graph_alloc();
    AVFilterContext* stretch = nullptr;
    AVFilterContext* keepFormat = nullptr;
    int result = tempoGraph ? 0 : AVERROR(ENOMEM);
    if (result >= 0)
        result = avfilter_graph_create_filter(&tempoIn, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                              tempoGraph);
    if (result >= 0)
        result = avfilter_graph_create_filter(&stretch, avfilter_get_by_name("atempo"), "tempo", tempo, nullptr,
                                              tempoGraph);
    if (result >= 0)
        result = avfilter_graph_create_filter(&keepFormat, avfilter_get_by_name("aformat"), "format", format,
                                              nullptr, tempoGraph);
    if (result >= 0)
        result = avfilter_graph_create_filter(&tempoOut, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                              nullptr, tempoGraph);
    if (result >= 0)
        result = avfilter_link(tempoIn, 0, stretch, 0);
    if (result >= 0)
        result = avfilter_link(stretch, 0, keepFormat, 0);
    if (result >= 0)
        result = avfilter_link(keepFormat, 0, tempoOut, 0);
    if (result >= 0)
        result = avfilter_graph_config(tempoGraph, nullptr);
    if (result >= 0) {
        // atempo's output starts half its window (the power of two at or
        // above rate / 24) into its input: that much silence put before
        // the position puts the position's sound first in the output.
        int window = 1;
        while (window < rate / 24)
            window *= 2;
        AVFrame* lead = av_frame_alloc();
        result = lead ? 0 : AVERROR(ENOMEM);
        if (result >= 0) {
            lead->format = AV_SAMPLE_FMT_S16;
            lead->sample_rate = rate;
            av_channel_layout_from_mask(&lead->ch_layout, outMask);
            lead->nb_samples = window / 2;
            lead->pts = 0;
            result = av_frame_get_buffer(lead, 0);
        }
        if (result >= 0) {
            av_samples_set_silence(lead->extended_data, 0, lead->nb_samples, outChannels, AV_SAMPLE_FMT_S16);
            tempoInPts = lead->nb_samples;
            result = av_buffersrc_add_frame(tempoIn, lead);
        }
        av_frame_free(&lead);
    }
    if (result < 0) {
        freeTempoGraph();
        fail("cannot change the sound's speed", result);
        return false;
    }
    return true;
}

bool CAudioDecoder::prepareConverter()
{
    const AVChannelLayout& inLayout = decoded->ch_layout;
    const int channels = inLayout.nb_channels;
    const uint64_t mask = inLayout.order == AV_CHANNEL_ORDER_NATIVE ? inLayout.u.mask : 0;
    if (converter && converterFormat == decoded->format && converterRate == decoded->sample_rate &&
        converterChannels == channels && converterLayoutMask == mask)
        return true;
    if (converter) {
        // The stream changed its format mid-way: what the old converter
        // holds is handed out first (a frame and a piece of silence at most).
        int got = 0;
        do {
            const size_t used = carried.size();
            carried.resize(used + static_cast<size_t>(pieceFrames(rate)) * outChannels);
            uint8_t* out = reinterpret_cast<uint8_t*>(carried.data() + used);
            got = swr_convert(converter, &out, pieceFrames(rate), nullptr, 0);
            carried.resize(used + static_cast<size_t>(std::max(got, 0)) * outChannels);
        } while (got > 0);
        swr_free(&converter);
    }
    converterFormat = decoded->format;
    converterRate = decoded->sample_rate;
    converterChannels = channels;
    converterLayoutMask = mask;
    AVChannelLayout out{};
    av_channel_layout_from_mask(&out, outMask);
    AVChannelLayout in{};
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC || inLayout.order == AV_CHANNEL_ORDER_AMBISONIC)
        av_channel_layout_default(&in, channels);
    else
        av_channel_layout_copy(&in, &inLayout);
    const AVSampleFormat inFormat = static_cast<AVSampleFormat>(decoded->format);
    int result = swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_S16, rate, &in, inFormat, decoded->sample_rate,
                                     0, nullptr);
    if (result >= 0) {
        // Timestamp compensation: a frame off the timeline is placed by
        // inserting silence before it or dropping its overlap.
        av_opt_set_double(converter, "min_comp", kHardCompensationSeconds, 0);
        av_opt_set_double(converter, "min_hard_comp", kHardCompensationSeconds, 0);
        result = swr_init(converter);
    }
    if (result < 0 && inLayout.order != AV_CHANNEL_ORDER_UNSPEC) {
        // Channels libswresample cannot mix as they are named: mixed as
        // the default layout for their count.
        swr_free(&converter);
        av_channel_layout_uninit(&in);
        av_channel_layout_default(&in, channels);
        result = swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_S16, rate, &in, inFormat, decoded->sample_rate,
                                     0, nullptr);
        if (result >= 0) {
            av_opt_set_double(converter, "min_comp", kHardCompensationSeconds, 0);
            av_opt_set_double(converter, "min_hard_comp", kHardCompensationSeconds, 0);
            result = swr_init(converter);
        }
    }
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0) {
        swr_free(&converter);
        fail("cannot convert the sound", result);
        return false;
    }
    // The converter's output timeline starts where the input so far ends;
    // its timestamps count 1 / (input rate * output rate) seconds.
    swr_next_pts(converter, inputEnd * decoded->sample_rate);
    return true;
}

bool CAudioDecoder::feedHeld()
{
    if (!prepareConverter())
        return false;
    const int inRate = decoded->sample_rate;
    const int64_t duration = av_rescale(decoded->nb_samples, rate, inRate);
    int64_t position = inputEnd; // a frame without a time goes on from the last
    if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
        const AVRational base = format->streams[streamIndex]->time_base;
        position = av_rescale_q(decoded->best_effort_timestamp, base, AVRational{1, rate}) + rebase;
        const int64_t expectedMs = av_rescale(inputEnd, 1000, rate);
        const int64_t actualMs = av_rescale(position, 1000, rate);
        // Once the sound has reached the position, a jump of the stream's
        // timestamps re-bases it; before, the stream's lead-in is silence.
        if (!leadIn && isTimestampJump(expectedMs, actualMs)) {
            rebase += inputEnd - position;
            position = inputEnd;
        }
    }
    const int piece = pieceFrames(rate);
    if (position - inputEnd > piece) {
        // A long gap is filled a piece per read; the frame waits for it.
        const int result = swr_inject_silence(converter, static_cast<int>(av_rescale(piece, inRate, rate)));
        if (result < 0) {
            fail("cannot convert the sound", result);
            return false;
        }
        inputEnd += piece;
        return true;
    }
    swr_next_pts(converter, position * inRate);
    const int result = swr_convert(converter, nullptr, 0, const_cast<const uint8_t**>(decoded->extended_data),
                                   decoded->nb_samples);
    if (result < 0) {
        fail("cannot convert the sound", result);
        return false;
    }
    // As the converter's compensation placed it.
    if (std::abs(position - inputEnd) > static_cast<int64_t>(kHardCompensationSeconds * rate))
        inputEnd = position;
    inputEnd += duration;
    if (inputEnd > targetSample)
        leadIn = false;
    av_frame_unref(decoded);
    holding = false;
    return true;
}

int CAudioDecoder::convertOut(int16_t* out, int room)
{
    if (!converter)
        return 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    if (inputDone)
        return swr_convert(converter, &bytes, room, nullptr, 0); // with a resampler's tail
    const uint8_t* none[AV_NUM_DATA_POINTERS] = {};
    return swr_convert(converter, &bytes, room, none, 0);
}

bool CAudioDecoder::takeOutput(std::vector<int16_t>* samples, bool* failed)
{
    const int piece = pieceFrames(rate);
    if (!tempoGraph) {
        if (!carried.empty()) {
            samples->swap(carried);
            carried.clear();
        } else {
            samples->resize(static_cast<size_t>(piece) * outChannels);
            const int got = convertOut(samples->data(), piece);
            if (got < 0) {
                fail("cannot convert the sound", got);
                *failed = true;
                return false;
            }
            samples->resize(static_cast<size_t>(got) * outChannels);
        }
        handedOut += static_cast<int64_t>(samples->size()) / outChannels;
        return !samples->empty();
    }
    for (;;) {
        int result = av_buffersink_get_frame(tempoOut, stretched);
        if (result >= 0) {
            const int64_t drop = std::min<int64_t>(tempoDrop, stretched->nb_samples);
            tempoDrop -= drop;
            const int16_t* data = reinterpret_cast<const int16_t*>(stretched->data[0]);
            samples->assign(data + drop * outChannels, data + static_cast<int64_t>(stretched->nb_samples) * outChannels);
            av_frame_unref(stretched);
            if (samples->empty())
                continue;
            handedOut += static_cast<int64_t>(samples->size()) / outChannels;
            return true;
        }
        if (result == AVERROR_EOF)
            return false;
        if (result != AVERROR(EAGAIN)) {
            fail("cannot change the sound's speed", result);
            *failed = true;
            return false;
        }
        // The time-stretch wants more: the converter's next piece.
        AVFrame* in = av_frame_alloc();
        if (!in) {
            fail("cannot change the sound's speed", AVERROR(ENOMEM));
            *failed = true;
            return false;
        }
        in->format = AV_SAMPLE_FMT_S16;
        in->sample_rate = rate;
        av_channel_layout_from_mask(&in->ch_layout, outMask);
        in->nb_samples = piece;
        result = av_frame_get_buffer(in, 0);
        int got = 0;
        if (result >= 0 && !carried.empty()) {
            got = static_cast<int>(std::min<size_t>(carried.size() / outChannels, piece));
            std::copy(carried.begin(), carried.begin() + got * outChannels, reinterpret_cast<int16_t*>(in->data[0]));
            carried.erase(carried.begin(), carried.begin() + got * outChannels);
        } else if (result >= 0) {
            got = convertOut(reinterpret_cast<int16_t*>(in->data[0]), piece);
            result = got;
        }
        if (result >= 0 && got > 0) {
            in->nb_samples = got;
            in->pts = tempoInPts;
            tempoInPts += got;
            result = av_buffersrc_add_frame(tempoIn, in);
        } else if (result >= 0 && inputDone && !tempoEndSent) {
            tempoEndSent = true;
            result = av_buffersrc_add_frame(tempoIn, nullptr);
        } else if (result >= 0) {
            av_frame_free(&in);
            return false;
        }
        av_frame_free(&in);
        if (result < 0) {
            fail("cannot change the sound's speed", result);
            *failed = true;
            return false;
        }
    }
}

CAudioDecoder::ReadResult CAudioDecoder::read(std::vector<int16_t>* samples)
{
    samples->clear();
    fresh = false;
    if (interrupted())
        return ReadResult::kInterrupted;
    for (;;) {
        bool failed = false;
        if (takeOutput(samples, &failed))
            return ReadResult::kSamples;
        if (failed)
            return ReadResult::kError;
        if (inputDone)
            return ReadResult::kEnd;
        if (holding) {
            if (!feedHeld())
                return ReadResult::kError;
            continue;
        }
        int result = avcodec_receive_frame(codec, decoded);
        if (result == 0) {
            decodeErrorsInARow = 0;
            holding = decoded->nb_samples > 0;
            if (!holding)
                av_frame_unref(decoded);
            continue;
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && draining)) {
            inputDone = true;
            continue;
        }
        if (result != AVERROR(EAGAIN)) {
            // This frame's sound is lost; the decoder goes on with the next.
            recordDamage(describeAvError(result));
            if (++decodeErrorsInARow < kMostDecodeErrorsInARow)
                continue;
        }
        if (interrupted())
            return ReadResult::kInterrupted;
        result = av_read_frame(format, packet);
        if (result == AVERROR_EXIT)
            return ReadResult::kInterrupted; // the flag cut the I/O short: read again
        if (result == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (result < 0) {
            // A damaged piece of the file: the demuxer finds its way to the
            // next packet. Only a file that cannot be read on ends the sound
            // (what was read is still decoded).
            recordDamage(describeAvError(result));
            if (++readErrorsInARow >= kMostReadErrorsInARow) {
                fail("the rest of the sound cannot be read", result);
                recordDamage("the rest of the sound cannot be read: " + describeAvError(result));
                draining = true;
                avcodec_send_packet(codec, nullptr);
            }
            continue;
        }
        readErrorsInARow = 0;
        if (packet->stream_index == streamIndex) {
            result = avcodec_send_packet(codec, packet);
            if (result < 0 && result != AVERROR(EAGAIN))
                recordDamage(describeAvError(result)); // the packet costs its piece of sound
        }
        av_packet_unref(packet);
    }
}

} // namespace PlayerKit
