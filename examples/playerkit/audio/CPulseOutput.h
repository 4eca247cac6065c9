#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/IAudioOutput.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace PlayerKit {

// Sound out through a PulseAudio server: one playback stream of interleaved
// signed 16-bit samples in the file's own channel layout (the server mixes
// it for the sink), on libpulse's threaded main loop.
//
// Why libpulse: the server's timing reports say how far it has read the
// stream and how long the sink holds what it has read, which together give
// the sample heard now, the device's latency included. That is exactly a
// player's sound clock; an output that can only say how many bytes it has
// taken (SDL's callback, Qt's QAudioOutput processedUSecs) is off by the
// device latency.
//
// The time is computed from the reports here, not taken from
// pa_stream_get_time(): its interpolation runs with the wall clock from the
// moment a stream made corked exists (it only stands still after an
// explicit cork), so a segment held for its preroll counts the held time as
// played, and the monotonic clamp then holds the time still until the wall
// clock catches up. On a sink that rewinds or renders far ahead (PulseAudio's
// timer-based scheduling, a null sink without norewinds) the server may take
// a second to start playing a new stream: the reports say so (the read index
// stands, `playing` is 0), and the time stands at 0 until the sound is heard.
//
// Segments: every start and seek begins a new stream (beginSegment), corked,
// so the stream's time counts from 0 at the first sample written into it.
// The buffer is small (kBufferMs) so that a pause or a seek is heard at once.
// The stream starts as soon as it holds one sample frame (prebuf): after an
// underrun it plays again with the first samples that come, and its time
// stands still meanwhile, so the clock says what was heard.
//
// Threads: see IAudioOutput. Every libpulse call is made with the main
// loop's lock held; the callbacks run on the main loop's thread with it held
// too and only count, record failures and signal.
class CPulseOutput : public IAudioOutput {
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

    bool beginSegment(const std::atomic<bool>& interrupt) override;
    long writeSome(const void* data, size_t bytes) override;
    bool waitWritable(const std::atomic<bool>& interrupt) override;
    void wake() override;
    void endOfSound() override;
    bool drained() override;
    void setPaused(bool paused) override;
    void setVolume(double volume, bool muted) override;
    bool deviceTime(DeviceTime* time) override;
    int64_t writtenUs() override;
    int64_t underruns() override { return underrunCount.load(); }
    bool failed(std::string* message = nullptr) override;

private:
    CPulseOutput() = default;
    bool waitReadyLocked(pa_stream* stream, const std::atomic<bool>& interrupt);
    // Asks the server for a timing report; timingUpdated marks it fresh.
    void requestTimingLocked();
    // The sample heard now from the last report (see deviceTime).
    bool computeTimeLocked(DeviceTime* time);
    // Disconnects the current stream, its sound dropped.
    void dropStreamLocked();
    void disconnectLocked(pa_stream* old);
    void applyVolumeLocked();
    void recordFailureLocked(const char* what);
    bool connectContext(std::string* error);
    // The server has a sink of that name (it answers an unknown one with an
    // error, which ends the query too).
    bool hasSink(const std::string& name);
    // The stream volume for a mixer level 0..1 (cubic) or mute.
    static uint32_t mixerVolume(double level, bool mute);
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamWritable(pa_stream* stream, size_t bytes, void* self);
    static void streamUnderflow(pa_stream* stream, void* self);
    static void timingUpdated(pa_stream* stream, int success, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);

    int rate = 0;
    int channels = 0;
    uint64_t channelMask = 0;
    std::string device;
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
    // Corked by setPaused (a new stream starts corked).
    bool corked = true;
    // A report asked for since the last cork or uncork has come.
    bool timingFresh = false;
    // Where the time stood at the last cork, until a report on the corked
    // stream came; -1 otherwise.
    int64_t playedAtCorkUs = -1;
    // When a report was last asked for (pa_rtclock_now, us), to ask again
    // while the sound waits to be heard without asking at every reading.
    uint64_t timingAskedUs = 0;
    bool allPlayed = false;
};

} // namespace PlayerKit
