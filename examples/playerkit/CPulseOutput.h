#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace PlayerKit {

// Sound out through a PulseAudio server: one playback stream of interleaved
// signed 16-bit samples, on libpulse's threaded main loop.
//
// Why libpulse: pa_stream_get_time() with interpolated timing is the time of
// the sample the server is playing now, the sink's latency included, moving
// smoothly between the server's timing reports and standing still while the
// stream is corked. That is exactly a player's sound clock; an output that
// can only say how many bytes it has taken (SDL's callback, Qt's
// QAudioOutput processedUSecs) is off by the device latency.
//
// Segments: every start and seek begins a new stream (beginSegment), corked,
// so the stream's time counts from 0 at the first sample written into it.
// The buffer is small (kBufferMs) so that a pause or a seek is heard at once.
// The stream starts as soon as it holds one sample frame (prebuf): after an
// underrun it plays again with the first samples that come, and its time
// stands still meanwhile, so the clock says what was heard.
//
// Threads: any thread, one call at a time per operation group: the audio
// thread writes (beginSegment, writeSome, waitWritable, endOfSound), the
// controlling thread corks and sets the volume, the render thread reads the
// time. Every libpulse call is made with the main loop's lock held; the
// callbacks run on the main loop's thread with it held too and only count,
// record failures and signal.
class CPulseOutput {
public:
    // The buffer the stream asks the server to keep: small for a prompt
    // pause and seek, large enough for a busy machine's scheduling.
    static constexpr int kBufferMs = 100;

    // Connected to the server that PULSE_SERVER (or the user's default
    // configuration) names; never starts a server of its own. Null with a
    // message in *error when there is none or it refuses the connection.
    // channelMask: the samples' channels in FFmpeg's native order (AV_CH_*
    // bits), handed to the server as the stream's channel map so that it
    // mixes them for the sink. device: a sink's name, empty for the
    // server's default.
    static std::unique_ptr<CPulseOutput> connect(int sampleRate, int channels, uint64_t channelMask,
                                                 const std::string& device, std::string* error);

    struct Device {
        std::string name;        // what connect() and --audio-device take
        std::string description; // for people
        bool isDefault = false;
    };
    // The server's sinks; empty with a message in *error without a server.
    static std::vector<Device> listDevices(std::string* error);
    ~CPulseOutput();
    CPulseOutput(const CPulseOutput&) = delete;
    CPulseOutput& operator=(const CPulseOutput&) = delete;

    // A new, corked stream in place of the one before (whose sound is
    // dropped). false when the server failed.
    bool beginSegment();
    // Writes as much of bytes as the stream takes now; the count written,
    // or -1 when the stream failed.
    long writeSome(const void* data, size_t bytes);
    // Waits until the stream takes more, it failed, or interrupt was set and
    // wake() called. false unless there is room.
    bool waitWritable(const std::atomic<bool>& interrupt);
    void wake();
    // No more samples come in this segment: the server plays out what it has.
    void endOfSound();
    // After endOfSound: the server played the segment's last sample.
    bool drained();

    // Corks or uncorks the stream; returns at once.
    void setPaused(bool paused);
    // Volume 0..1 (a software volume on the stream) and mute; kept for the
    // streams of later segments too.
    void setVolume(double volume, bool muted);

    // The time of the sample playing now in the current segment, in
    // microseconds from its first sample; false while the server has not
    // reported a time yet. *fresh (when given): the server has reported
    // since the last cork or uncork, so the time includes the device's
    // latency now.
    bool playedUs(int64_t* us, bool* fresh = nullptr);
    // Microseconds written into the current segment.
    int64_t writtenUs() const;
    int64_t underruns() const { return underrunCount.load(); }
    // The server or the stream failed (the server went away); *message says
    // what libpulse said.
    bool failed(std::string* message = nullptr);

private:
    CPulseOutput() = default;
    bool waitReadyLocked(pa_stream* stream);
    // Disconnects the current stream, its sound dropped.
    void dropStreamLocked();
    void applyVolumeLocked();
    void recordFailureLocked(const char* what);
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamWritable(pa_stream* stream, size_t bytes, void* self);
    static void streamUnderflow(pa_stream* stream, void* self);
    static void timingUpdated(pa_stream* stream, int success, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);

    int rate = 0;
    int channels = 0;
    pa_threaded_mainloop* mainloop = nullptr;
    // Under the main loop's lock, as is everything below but the atomics.
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    uint64_t bytesWritten = 0;
    bool hasFailed = false;
    std::string failure;
    double volume = 1.0;
    bool muted = false;
    // Counted on the main loop's thread while a segment plays and has not
    // ended (the end of the sound is no underrun).
    std::atomic<int64_t> underrunCount{0};
    bool soundEnded = false;
    bool timingFresh = false;
    bool allPlayed = false;
};

} // namespace PlayerKit
