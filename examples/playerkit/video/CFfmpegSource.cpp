#include "video/CFfmpegSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/CVideoFrame.h"
#include "media/FfmpegFile.h"
#include "media/MediaTime.h"

namespace PlayerKit {

namespace {

constexpr AVRational kMilliseconds{1, 1000};

// Failed reads in a row after which the rest of the file is taken as
// unreadable: the same bound as the sound's, so that a file the sound
// reads on through the picture reads on through too. Fewer are damage the
// demuxer finds its way past (an MPEG-TS that lost its sync returns EAGAIN
// for each 64 KB it searches).
constexpr int kMostReadErrorsInARow = 16;

// While the player is behind the clock, the longest run of pictures dropped
// unconverted before one goes through: the picture moves at least ten times
// a second on a machine too slow for the file.
constexpr int64_t kMostLateRunMs = 100;

Weft::TimeBase toTimeBase(AVRational r)
{
    return Weft::TimeBase{r.num, r.den};
}

} // namespace

int decoderThreadsFor(int width, int height, double framesPerSecond, int cores)
{
    // One frame thread for each 1080p60's worth of pixels (an H.264 picture
    // of testsrc2 at 1080p takes about 5 ms on one core, a busy real one two
    // or three times that), and one more, so that a picture that takes
    // longer than its period does not hold the next one up: 2 up to 1080p60,
    // 3 at 4K30, 9 at 8K30.
    constexpr double kPixelRateOf1080p60 = 1920.0 * 1080.0 * 60.0;
    constexpr int kFewestThreads = 2;
    constexpr int kMostThreads = 16;
    const double rate = static_cast<double>(std::max(width, 0)) * std::max(height, 0) * framesPerSecond;
    const double steps = std::ceil(rate / kPixelRateOf1080p60 - 1e-9);
    const int byRate = static_cast<int>(std::min<double>(kMostThreads, std::max<double>(kFewestThreads, steps + 1)));
    // Never more than the cores the process may run on: a frame thread with
    // no core of its own decodes nothing sooner, and it holds pictures of its
    // own (about 35 MB of memory a thread at 4K, 80 to 100 MB at 8K).
    return std::max(1, std::min(byRate, cores));
}

int usableCores()
{
    // av_cpu_count() reads the process's CPU affinity (what taskset, a
    // cgroup's cpuset or a virtual machine gives it), as FFmpeg's own
    // automatic thread count does.
    return std::max(1, av_cpu_count());
}

void CFfmpegSource::setLibraryMessages(bool shown)
{
    av_log_set_level(shown ? AV_LOG_WARNING : AV_LOG_FATAL);
}

std::unique_ptr<CFfmpegSource> CFfmpegSource::open(const std::string& path, std::string* error,
                                                   const PictureSettings& settings, std::shared_ptr<CDamageLog> damage)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    std::unique_ptr<CFfmpegSource> source(new CFfmpegSource);
    source->path = path;

    source->format = openMediaFile(path, &message);
    if (!source->format)
        return nullptr;
    const AVCodec* decoder = nullptr;
    int result = av_find_best_stream(source->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (result < 0) {
        message = "'" + path + "' has no video stream" +
                  (result == AVERROR_DECODER_NOT_FOUND ? std::string(" that can be decoded") : std::string());
        return nullptr;
    }
    source->streamIndex = result;
    keepOnlyStream(source->format, result);
    AVStream* stream = source->format->streams[result];
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
        message = "'" + path + "': the video stream has no picture size";
        return nullptr;
    }

    source->codec = decoderContextFor(decoder, stream);
    if (!source->codec) {
        message = "'" + path + "': cannot set up the video decoder";
        return nullptr;
    }
    // Frame and slice threads by the work the stream asks for and the cores
    // the process may use, not one per core plus one (FFmpeg's own choice):
    // each frame thread holds pictures of its own, which at 1080p on 15
    // cores costs 80 MB and no frame on screen.
    AVRational guessedRate = av_guess_frame_rate(source->format, stream, nullptr);
    const double framesPerSecond = guessedRate.num > 0 && guessedRate.den > 0 ? av_q2d(guessedRate) : 25.0;
    source->codec->thread_count =
        decoderThreadsFor(stream->codecpar->width, stream->codecpar->height, framesPerSecond, usableCores());
    source->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    result = avcodec_open2(source->codec, decoder, nullptr);
    if (result < 0) {
        message = "'" + path + "': cannot open the " + decoder->name + " decoder: " + describeAvError(result);
        return nullptr;
    }
    source->decoded = av_frame_alloc();
    source->packet = av_packet_alloc();
    if (!source->decoded || !source->packet) {
        message = "out of memory";
        return nullptr;
    }
    source->damage = std::move(damage);
    source->converter = std::make_unique<CPictureConverter>(settings, stream->time_base);
    size_t matrixBytes = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixBytes);
    if (matrix && matrixBytes >= sizeof source->streamMatrix) {
        std::memcpy(source->streamMatrix, matrix, sizeof source->streamMatrix);
        source->hasStreamMatrix = true;
    }

    SourceInfo& info = source->sourceInfo;
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    info.timeBase = toTimeBase(stream->time_base);
    AVRational aspect = av_guess_sample_aspect_ratio(source->format, stream, nullptr);
    // A quarter turn swaps the sides of the picture and of its pixels.
    if (source->converter->orientationFor(source->hasStreamMatrix ? source->streamMatrix : nullptr).swapsSides()) {
        std::swap(info.width, info.height);
        std::swap(aspect.num, aspect.den);
    }
    if (aspect.num != 0 && aspect.den != 0) {
        info.pixelAspectNum = aspect.num;
        info.pixelAspectDen = aspect.den;
    }
    AVRational rate = av_guess_frame_rate(source->format, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    source->frameDurationUnits = av_rescale_q(1, av_inv_q(rate), stream->time_base);
    if (source->frameDurationUnits <= 0)
        source->frameDurationUnits = 1;
    info.frameDurationMs = av_rescale_q(1, av_inv_q(rate), kMilliseconds);
    // Frame threads finish pictures of their own; slice threads share one.
    info.decoderThreads = (source->codec->active_thread_type & FF_THREAD_FRAME) ? source->codec->thread_count : 1;
    info.startMs = stream->start_time != AV_NOPTS_VALUE ? toMilliseconds(stream->start_time, info.timeBase) : 0;
    if (stream->duration != AV_NOPTS_VALUE)
        info.durationMs = toMilliseconds(stream->duration, info.timeBase);
    else if (source->format->duration != AV_NOPTS_VALUE)
        info.durationMs = av_rescale_q(source->format->duration, AV_TIME_BASE_Q, kMilliseconds);
    return source;
}

CFfmpegSource::~CFfmpegSource()
{
    converter.reset();
    av_packet_free(&packet);
    av_frame_free(&decoded);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

void CFfmpegSource::fail(const std::string& what, int code)
{
    error = "'" + path + "': " + what + ": " + describeAvError(code);
}

void CFfmpegSource::skipDamaged(const std::string& kind)
{
    if (damage)
        damage->record("'" + path + "'", kind);
}

IFrameSource::ReadResult CFfmpegSource::readFrame(CVideoFrame& frame)
{
    for (;;) {
        int64_t timestamp = AV_NOPTS_VALUE;
        switch (converter->receive(frame, &timestamp)) {
        case CPictureConverter::Result::kPicture:
            if (timestamp == AV_NOPTS_VALUE)
                timestamp = lastTimestamp == INT64_MIN ? 0 : lastTimestamp + frameDurationUnits;
            frame.setTimestamp(timestamp, sourceInfo.timeBase);
            frame.setSequence(timestamp);
            return ReadResult::kFrame;
        case CPictureConverter::Result::kEnd:
            return ReadResult::kEnd;
        case CPictureConverter::Result::kError:
            error = "'" + path + "': " + converter->lastError();
            return ReadResult::kError;
        case CPictureConverter::Result::kNeedInput:
            break;
        }
        if (!decodeNext()) {
            error = "'" + path + "': " + converter->lastError();
            return ReadResult::kError;
        }
    }
}

bool CFfmpegSource::decodeNext()
{
    for (;;) {
        int result = avcodec_receive_frame(codec, decoded);
        if (result == 0) {
            ++picturesReceived;
            decoded->pts = timelineTimestamp(decoded->best_effort_timestamp);
            if (dropsPicture(decoded->pts)) {
                av_frame_unref(decoded);
                continue;
            }
            return converter->send(decoded, hasStreamMatrix ? streamMatrix : nullptr);
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && draining)) {
            noteSilentLosses();
            converter->sendEnd();
            return true;
        }
        if (result != AVERROR(EAGAIN)) {
            // This picture is lost; the decoder goes on with the next.
            ++picturesLostToErrors;
            skipDamaged(describeAvError(result));
            continue;
        }

        result = av_read_frame(format, packet);
        if (result == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (result < 0) {
            // A damaged piece of the file: the demuxer finds its way to the
            // next packet, and the pictures in the damage are lost. Only a file
            // that cannot be read on ends the picture (what was read is
            // still decoded).
            skipDamaged(describeAvError(result));
            if (++readErrorsInARow >= kMostReadErrorsInARow) {
                skipDamaged("the rest of the picture cannot be read: " + describeAvError(result));
                draining = true;
                avcodec_send_packet(codec, nullptr);
            }
            continue;
        }
        readErrorsInARow = 0;
        if (packet->stream_index == streamIndex) {
            result = avcodec_send_packet(codec, packet);
            if (result == 0)
                ++packetsSent;
            if (result < 0 && result != AVERROR(EAGAIN)) {
                ++picturesLostToErrors;
                skipDamaged(describeAvError(result)); // the packet costs its picture, not the playback
            }
        }
        av_packet_unref(packet);
    }
}

int64_t CFfmpegSource::timelineTimestamp(int64_t timestamp)
{
    if (timestamp == AV_NOPTS_VALUE) {
        // A picture without a time follows the one before it.
        timestamp = lastTimestamp == INT64_MIN ? 0 : lastTimestamp + frameDurationUnits;
    } else {
        timestamp += rebase;
        // The sound's rule for a discontinuity (a cut between recordings,
        // a broadcast's clock reset): the sound re-bases its timeline there
        // and the render follows the sound's clock, so the picture must go
        // on where the sound does, or it would stand still (or race) for
        // as long as the jump.
        if (lastTimestamp != INT64_MIN) {
            const int64_t expected = lastTimestamp + frameDurationUnits;
            if (isTimestampJump(toMilliseconds(expected, sourceInfo.timeBase),
                                toMilliseconds(timestamp, sourceInfo.timeBase))) {
                rebase += expected - timestamp;
                timestamp = expected;
            }
        }
    }
    lastTimestamp = timestamp;
    return timestamp;
}

bool CFfmpegSource::seek(int64_t ms)
{
    const int result = seekStreamTo(format, streamIndex, ms);
    if (result < 0) {
        fail("seeking failed", result);
        return false;
    }
    avcodec_flush_buffers(codec);
    converter->reset();
    draining = false;
    lastTimestamp = INT64_MIN;
    // As the sound's: after a seek the file's own timestamps count again.
    rebase = 0;
    readErrorsInARow = 0;
    lateRunMs = 0;
    skipNonReference(false);
    // Leading pictures of an open group after the key frame are dropped
    // by the decoder without an error: from here the count would mislead.
    countsPictures = false;
    leftPicturesUndecoded = false;
    packetsSent = 0;
    picturesReceived = 0;
    picturesLostToErrors = 0;
    return true;
}

void CFfmpegSource::noteSilentLosses()
{
    // With frame threads FFmpeg may drop the error of a picture it was
    // still decoding when the file ended (a file cut short loses its last
    // picture with 2 threads and reports it with 3): a packet of a file
    // played from its start that gave no picture and no error is told as
    // damage all the same. Once, at the first end.
    const int64_t lost = packetsSent - picturesReceived - picturesLostToErrors;
    packetsSent = picturesReceived = picturesLostToErrors = 0;
    if (leftPicturesUndecoded) {
        // The pictures left undecoded behind the clock: dropped as late, as
        // the converted ones are, so that every picture has its fate.
        leftPicturesUndecoded = false;
        lateDropped += lost > 0 ? lost : 0;
        return;
    }
    if (!countsPictures)
        return;
    countsPictures = false;
    for (int64_t i = 0; i < lost; ++i)
        skipDamaged("a picture lost without an error from the decoder");
}

void CFfmpegSource::dropBefore(int64_t ms, bool behindClock)
{
    dropBeforeMs = ms;
    dropBehindClock = behindClock;
}

int64_t CFfmpegSource::takeLateDropped()
{
    const int64_t n = lateDropped;
    lateDropped = 0;
    return n;
}

bool CFfmpegSource::dropsPicture(int64_t timestamp)
{
    const int64_t endMs = toMilliseconds(timestamp + frameDurationUnits, sourceInfo.timeBase);
    if (dropBeforeMs == INT64_MIN || endMs > dropBeforeMs) {
        // Caught up (or never behind): every picture is decoded again.
        lateRunMs = 0;
        skipNonReference(false);
        return false;
    }
    if (!dropBehindClock)
        return true; // before a seek's target: the decoder thread would drop it converted
    // Behind the clock: the render would skip the picture, so it is not
    // converted, and pictures nothing refers to are not even decoded until
    // the player catches up; one picture in kMostLateRunMs still goes
    // through, so that the picture moves on a machine that never catches up.
    skipNonReference(true);
    if (lateRunMs >= kMostLateRunMs) {
        lateRunMs = 0;
        return false;
    }
    lateRunMs += sourceInfo.frameDurationMs > 0 ? sourceInfo.frameDurationMs : 1;
    ++lateDropped;
    return true;
}

void CFfmpegSource::skipNonReference(bool skip)
{
    // Read by the decoder for each packet sent after it changes, including
    // by its frame threads (FFmpeg copies it to them).
    codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (skip)
        leftPicturesUndecoded = true;
}

} // namespace PlayerKit
