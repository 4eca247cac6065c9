#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSettings.h"

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace PlayerKit {

class CDamageLog;

// An audio stream of a file (the best one, or the one the user chose),
// decoded with FFmpeg and converted with libswresample to what the sound
// output takes: interleaved signed 16-bit in the stream's own channels (or
// the nearest layout PulseAudio can place) at the stream's own sample rate
// (no rate conversion, so no resampler delay shifts the samples against
// their timestamps).
//
// The samples come out on a continuous timeline that starts at the position
// given to seek(): samples before it are cut off, and silence is put in
// where the stream has none yet (audio that starts after the picture, or a
// gap in the stream), so the n-th sample after seek(ms) is the sound at
// ms + n * speed / rate. A player's sound clock can then be counted in
// samples. A jump of the stream's timestamps (isTimestampJump) is not
// filled: the timeline is re-based there and the sound goes on.
//
// The file is opened with a demuxer of its own, apart from the video's.
// Used by one thread at a time (the audio thread once playback runs), but
// for the interrupt flag, which any thread may set.
class CAudioDecoder {
public:
    // kInterrupted: the interrupt flag (setInterrupt) was seen set; no
    // samples are lost: the next read goes on where this one stopped.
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
    static int interruptCallback(void* opaque);
    bool interrupted() const;
    // Sets the samples' way from the decoder to read() up afresh, for a
    // timeline that starts at `target` (samples at `rate` from time 0).
    bool restartChain(int64_t target);
    bool prepareConverter();
    bool makeTempoGraph();
    void freeTempoGraph();
    // Gives the held decoded frame (or, before it, a piece of the silence
    // that leads up to it) to the converter. false on failure.
    bool feedHeld();
    // The next piece of converted (and time-stretched) samples into
    // *samples; false when the chain has none until it is given more.
    bool takeOutput(std::vector<int16_t>* samples, bool* failed);
    int convertOut(int16_t* out, int room);
    void recordDamage(const std::string& kind);
    void fail(const std::string& what, int code);

    std::string path;
    std::string error;
    std::shared_ptr<CDamageLog> damage;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* stretched = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* converter = nullptr;
    // What `converter` was made for.
    int converterFormat = -1;
    int converterRate = 0;
    int converterChannels = 0;
    uint64_t converterLayoutMask = 0;
    // Samples of a converter replaced mid-stream (the stream's layout or
    // format changed), handed out before the new one's.
    std::vector<int16_t> carried;
    AVFilterGraph* tempoGraph = nullptr;
    AVFilterContext* tempoIn = nullptr;
    AVFilterContext* tempoOut = nullptr;
    int64_t tempoInPts = 0;
    bool tempoEndSent = false;
    // Output frames of the time-stretch that come before the position
    // (its own delay), still to be dropped.
    int64_t tempoDrop = 0;

    // Read by the demuxer's I/O from within read() and by read(); set by
    // setInterrupt() before the reads it is for.
    std::atomic<const std::atomic<bool>*> interruptFlag{nullptr};

    int streamIndex = -1;
    int rate = 0;
    int outChannels = 2;
    uint64_t outMask = 0;
    int64_t streamStartMs = 0;
    double speed = 1.0;
    double requestedSpeed = 1.0;

    // The timeline, in samples at `rate` from time 0. seek()'s position.
    int64_t targetSample = 0;
    // Frames handed out by read() since then.
    int64_t handedOut = 0;
    // Where the input given to the converter ends on the timeline (its
    // timestamp compensation places the next frame against it).
    int64_t inputEnd = 0;
    // Added to the stream's timestamps: the jumps re-based so far.
    int64_t rebase = 0;
    // No frame has reached the position yet: what comes before the first
    // one is silence the stream leads in with, filled whatever its length.
    bool leadIn = true;
    // Nothing read since open(): the demuxer is at the stream's start.
    bool fresh = true;
    bool holding = false;  // `decoded` holds a frame not yet converted
    bool draining = false; // the decoder was told the packets ended
    bool inputDone = false; // the decoder has given its last frame
    int readErrorsInARow = 0;
    int decodeErrorsInARow = 0;
};

} // namespace PlayerKit
