#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioSettings.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace PlayerKit {

// The best audio stream of a file, decoded with FFmpeg and converted with
// libswresample to what the sound output takes: interleaved signed 16-bit
// stereo at the stream's own sample rate (no rate conversion, so no
// resampler delay shifts the samples against their timestamps).
//
// The samples come out on a continuous timeline that starts at the position
// given to seek(): samples before it are cut off, and silence is put in
// where the stream has none yet (audio that starts after the picture, or a
// gap in the stream), so the n-th sample after seek(ms) is the sound at
// ms + n / rate. A player's sound clock can then be counted in samples.
//
// The file is opened with a demuxer of its own, apart from the video's.
// Used by one thread at a time (the audio thread once playback runs).
class CAudioDecoder {
public:
    // kInterrupted: the interrupt flag (setInterrupt) was seen set; the
    // samples read so far in this call are dropped and the next read goes
    // on where this one stopped.
    enum class ReadResult { kSamples, kEnd, kError, kInterrupted };

    // The decoder, or null with a message for people in *error: no audio
    // stream (then *noStream is set), no such stream (settings.streamNumber),
    // no decoder for it, or it cannot be opened or converted.
    static std::unique_ptr<CAudioDecoder> open(const std::string& path, std::string* error, bool* noStream = nullptr,
                                               const AudioSettings& settings = AudioSettings());
    // The file's audio streams for people, in file order ("1: aac, 48000 Hz,
    // 5.1 (eng)"); empty when it has none or cannot be opened.
    static std::vector<std::string> listAudioStreams(const std::string& path);

    ~CAudioDecoder();
    CAudioDecoder(const CAudioDecoder&) = delete;
    CAudioDecoder& operator=(const CAudioDecoder&) = delete;

    int sampleRate() const { return rate; }
    // Interleaved channels of the samples read, in the order of
    // channelMask()'s bits (FFmpeg's native order, AV_CH_*).
    int channels() const;
    uint64_t channelMask() const;
    // Read checks *flag (and FFmpeg's I/O is interrupted by it) so that a
    // thread waiting to stop the reader does not wait for the file.
    void setInterrupt(const std::atomic<bool>* flag);
    // Playback speed, 0.5 to 2, pitch kept; takes effect at the next seek().
    // After seek(ms) the n-th sample read is the sound at ms + n * speed / rate.
    void setSpeed(double speed);
    // Time of the stream's first sample in ms.
    int64_t startMs() const { return streamStartMs; }

    // The next samples read are those at ms onward. false on failure.
    bool seek(int64_t ms);
    // Replaces *samples with the next interleaved frames (kSamples, at least
    // one frame), or says the stream ended or failed.
    ReadResult read(std::vector<int16_t>* samples);
    std::string lastError() const { return error; }

private:
    CAudioDecoder() = default;
    bool prepareConverter();
    // Appends the decoded frame, converted, to *samples, cut or padded to
    // continue the timeline at nextSample.
    bool appendDecoded(std::vector<int16_t>* samples);
    void fail(const std::string& what, int code);

    std::string path;
    std::string error;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* decoded = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* converter = nullptr;
    // What `converter` was made for.
    int converterFormat = -1;
    int converterRate = 0;
    int converterChannels = 0;
    uint64_t converterLayoutMask = 0;
    std::vector<int16_t> convertBuffer;

    int streamIndex = -1;
    int rate = 0;
    int64_t streamStartMs = 0;
    // Position, in samples at `rate` from time 0, of the next sample handed
    // out.
    int64_t nextSample = 0;
    bool draining = false;
};

} // namespace PlayerKit
