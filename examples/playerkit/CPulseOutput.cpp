/*
 * Plays 16-bit sound through a PulseAudio server, using libpulse's threaded main loop. connect()
 * makes the connection; beginSegment() then makes a fresh stream that starts corked, so nothing
 * sounds until setPaused(false). Samples go in through writeSome(), with waitWritable() blocking
 * until there is room, and endOfSound() starts the drain that drained() reports on. The main
 * loop's lock guards the shared state: public calls take it themselves, while callbacks run on the
 * loop's thread with it already held. The first failure is kept and is final: beginSegment()
 * refuses from then on.
 */
#include "CPulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace PlayerKit {

namespace {

// Holds the main loop's lock for a scope.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : mainloop(loop) { pa_threaded_mainloop_lock(mainloop); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop;
};

std::string lastErrorOf(pa_context* context)
{
    return context ? pa_strerror(pa_context_errno(context)) : "no connection";
}

// A server that takes longer than this to accept the connection or a stream
// is not answering (it may be stopped): the player goes on without sound
// rather than wait for it.
constexpr pa_usec_t kAnswerTimeoutUs = 3 * PA_USEC_PER_SEC;

// A wait's deadline, set on the main loop's thread, which wakes the waiter.
struct Deadline {
    // Signalled when the time is up, so that the waiter leaves pa_threaded_mainloop_wait() and
    // looks at `passed`.
    pa_threaded_mainloop* mainloop;
    // A plain bool is enough: it is written and read under the main loop's lock.
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

} // namespace

std::vector<CPulseOutput::Device> CPulseOutput::listDevices(std::string* error)
{
    if (error)
        *error = "not yet";
    return {};
}

// Returns a connected output, or null with the reason in *error. The loop's thread is started
// first and the calling thread then sleeps until the context is ready, has failed or the deadline
// has passed.
std::unique_ptr<CPulseOutput> CPulseOutput::connect(int sampleRate, int channelCount, uint64_t, const std::string&,
                                                    std::string* error)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    std::unique_ptr<CPulseOutput> output(new CPulseOutput);
    output->rate = sampleRate;
    output->channels = channelCount;
    output->mainloop = pa_threaded_mainloop_new();
    if (!output->mainloop) {
        message = "cannot make PulseAudio's main loop";
        return nullptr;
    }
    // Declared after `output`, so an early return unlocks before the half-built output is
    // destroyed: its destructor stops the loop, which must not be done with the lock held.
    MainloopLock lock(output->mainloop);
    output->context = pa_context_new(pa_threaded_mainloop_get_api(output->mainloop), "lumapane-demo");
    if (!output->context) {
        message = "cannot make a PulseAudio context";
        return nullptr;
    }
    pa_context_set_state_callback(output->context, &CPulseOutput::contextStateChanged, output.get());
    // No autospawn: a machine without a sound server plays the picture
    // alone, it does not get a server started behind its back.
    if (pa_context_connect(output->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        message = "no PulseAudio server: " + lastErrorOf(output->context);
        return nullptr;
    }
    if (pa_threaded_mainloop_start(output->mainloop) < 0) {
        message = "cannot start PulseAudio's main loop";
        return nullptr;
    }
    Deadline late{output->mainloop};
    pa_time_event* deadline =
        pa_context_rttime_new(output->context, pa_rtclock_now() + kAnswerTimeoutUs, &deadlinePassed, &late);
    // The wait gives up the lock while it sleeps and wakes for any signal, so the state is read
    // again each round. Readiness is tested before the deadline: a connection that completes just
    // as time runs out still counts.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(output->context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || late.passed) {
            message = late.passed ? std::string("the PulseAudio server does not answer")
                           : "no PulseAudio server: " + lastErrorOf(output->context);
            if (deadline)
                pa_threaded_mainloop_get_api(output->mainloop)->time_free(deadline);
            return nullptr;
        }
        pa_threaded_mainloop_wait(output->mainloop);
    }
    // The event points at `late` on this stack frame, so it must be freed before the function
    // returns.
    if (deadline)
        pa_threaded_mainloop_get_api(output->mainloop)->time_free(deadline);
    return output;
}

// Also runs for an output that connect() gave up on, so each part may be missing. The stream goes
// before the context it belongs to.
CPulseOutput::~CPulseOutput()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_lock(mainloop);
    dropStreamLocked();
    if (context) {
        // Disconnecting changes the context's state; with the callback still set, that would be
        // recorded as a lost server.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock is released
    // first.
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

// Needs the lock held. Callbacks are cleared before the disconnect, so that a deliberate end is
// not taken for a failed stream.
void CPulseOutput::dropStreamLocked()
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr; // a drain or timing report still due names the old stream and is ignored
}

void CPulseOutput::contextStateChanged(pa_context* context, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        output->recordFailureLocked("the PulseAudio server went away");
    pa_threaded_mainloop_signal(output->mainloop, 0);
}

void CPulseOutput::streamStateChanged(pa_stream* stream, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (stream == output->stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        output->recordFailureLocked("the PulseAudio stream failed");
    pa_threaded_mainloop_signal(output->mainloop, 0);
}

// The size is ignored: waitWritable() asks for the room itself once woken.
void CPulseOutput::streamWritable(pa_stream*, size_t, void* self)
{
    pa_threaded_mainloop_signal(static_cast<CPulseOutput*>(self)->mainloop, 0);
}

// Running dry after endOfSound() is expected and is not counted as an underrun.
void CPulseOutput::streamUnderflow(pa_stream* stream, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (stream == output->stream && !output->soundEnded)
        output->underrunCount.fetch_add(1);
}

// Keeps the first cause only. If the server goes away while beginSegment() waits, its later "did
// not start" does not replace that message. The error text is read at once, before another call
// can change it.
void CPulseOutput::recordFailureLocked(const char* what)
{
    if (hasFailed)
        return;
    hasFailed = true;
    failure = std::string(what) + " (" + lastErrorOf(context) + ")";
}

// Needs the lock held and the connect already requested, since an unconnected stream does not
// count as good. Gives up when the stream or the context fails, or after kAnswerTimeoutUs.
bool CPulseOutput::waitReadyLocked(pa_stream* newStream)
{
    Deadline late{mainloop};
    pa_time_event* deadline = pa_context_rttime_new(context, pa_rtclock_now() + kAnswerTimeoutUs, &deadlinePassed, &late);
    bool ready = false;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(newStream);
        if (state == PA_STREAM_READY) {
            ready = true;
            break;
        }
        if (!PA_STREAM_IS_GOOD(state) || hasFailed || late.passed)
            break;
        pa_threaded_mainloop_wait(mainloop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
    return ready;
}

bool CPulseOutput::beginSegment()
{
    MainloopLock lock(mainloop);
    if (hasFailed)
        return false;
    // A new stream rather than a flushed one: its played time starts at zero, together with
    // bytesWritten, so playedUs() and writtenUs() share an origin.
    dropStreamLocked();
    bytesWritten = 0;
    soundEnded = false;
    allPlayed = false;
    timingFresh = false;

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = static_cast<uint8_t>(channels);
    stream = pa_stream_new(context, "lumapane-demo playback", &spec, nullptr);
    if (!stream) {
        recordFailureLocked("cannot make a PulseAudio stream");
        return false;
    }
    pa_stream_set_state_callback(stream, &CPulseOutput::streamStateChanged, this);
    pa_stream_set_write_callback(stream, &CPulseOutput::streamWritable, this);
    pa_stream_set_underflow_callback(stream, &CPulseOutput::streamUnderflow, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The target fill in bytes: at 48000 Hz stereo, each 100 ms is 4800 frames of 4 bytes, 19200
    // bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kBufferMs) * 1000, &spec));
    // One sample frame: the stream plays as soon as it has anything. (With
    // 0 the server waits for its next request cycle, up to a second on a
    // null sink, while the client's interpolated time runs on.)
    attr.prebuf = static_cast<uint32_t>(pa_frame_size(&spec));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume level;
    // The stored volume is given at connection, so the first sample already has the right level.
    pa_cvolume_set(&level, spec.channels, muted ? PA_VOLUME_MUTED : pa_sw_volume_from_linear(volume));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, &level, nullptr) < 0) {
        recordFailureLocked("cannot connect a PulseAudio stream");
        return false;
    }
    if (!waitReadyLocked(stream)) {
        recordFailureLocked("the PulseAudio stream did not start");
        return false;
    }
    return true;
}

// Never blocks. Returns the bytes taken, 0 when there is no room for a whole frame, or -1 on
// failure; the caller keeps what was not taken.
long CPulseOutput::writeSome(const void* data, size_t bytes)
{
    MainloopLock lock(mainloop);
    if (hasFailed || !stream)
        return -1;
    const size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<size_t>(-1))
        return -1;
    const size_t frameBytes = static_cast<size_t>(channels) * sizeof(int16_t);
    // Rounds down to whole frames, so channels never shift: in stereo, 1000 bytes offered with
    // room for 602 gives 602 / 4 * 4 = 600.
    const size_t taken = std::min(bytes, room) / frameBytes * frameBytes;
    if (taken == 0)
        return 0;
    if (pa_stream_write(stream, data, taken, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        recordFailureLocked("writing to PulseAudio failed");
        return -1;
    }
    bytesWritten += taken;
    return static_cast<long>(taken);
}

// True once one whole frame fits; false on failure, without a stream or when interrupted. To
// interrupt, set the flag first and then call wake(): as the flag is tested under the lock that
// wake() takes, the signal cannot fall between test and sleep.
bool CPulseOutput::waitWritable(const std::atomic<bool>& interrupt)
{
    MainloopLock lock(mainloop);
    for (;;) {
        if (hasFailed || !stream || interrupt.load())
            return false;
        const size_t room = pa_stream_writable_size(stream);
        if (room == static_cast<size_t>(-1))
            return false;
        if (room >= static_cast<size_t>(channels) * sizeof(int16_t))
            return true;
        pa_threaded_mainloop_wait(mainloop);
    }
}

void CPulseOutput::wake()
{
    MainloopLock lock(mainloop);
    pa_threaded_mainloop_signal(mainloop, 0);
}

void CPulseOutput::endOfSound()
{
    MainloopLock lock(mainloop);
    // Set before the drain is asked for, so the buffer running empty is not counted as an
    // underrun.
    soundEnded = true;
    if (!stream || hasFailed)
        return;
    // The server says when the last sample was played: the played time can
    // stop short of the written end by the sink's last block.
    if (pa_operation* op = pa_stream_drain(stream, &CPulseOutput::streamDrained, this))
        pa_operation_unref(op);
}

// A report for a replaced stream, or one arriving after beginSegment() cleared soundEnded, must
// not mark the new segment as played.
void CPulseOutput::streamDrained(pa_stream* drainedStream, int success, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (success && drainedStream == output->stream && output->soundEnded)
        output->allPlayed = true;
    pa_threaded_mainloop_signal(output->mainloop, 0);
}

bool CPulseOutput::drained()
{
    MainloopLock lock(mainloop);
    return allPlayed;
}

void CPulseOutput::setPaused(bool paused)
{
    MainloopLock lock(mainloop);
    if (!stream || hasFailed)
        return;
    if (pa_operation* op = pa_stream_cork(stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    // Until the server reports again, libpulse interpolates from the report
    // before the cork, which knows nothing of the device's latency now: ask
    // for a report at once, and count the time as fresh from then on.
    timingFresh = false;
    if (pa_operation* op = pa_stream_update_timing_info(stream, &CPulseOutput::timingUpdated, this))
        pa_operation_unref(op);
}

// Sends no signal, because no wait here depends on timingFresh.
void CPulseOutput::timingUpdated(pa_stream* updated, int success, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (success && updated == output->stream)
        output->timingFresh = true;
}

// Needs the lock held. Before the stream is ready it has no valid index to address; beginSegment()
// gives a new stream the stored level. The linear volume is mapped to PulseAudio's cubic scale:
// 0.5 becomes about 79% of PA_VOLUME_NORM.
void CPulseOutput::applyVolumeLocked()
{
    if (!stream || hasFailed || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    pa_cvolume level;
    pa_cvolume_set(&level, static_cast<unsigned>(channels), muted ? PA_VOLUME_MUTED : pa_sw_volume_from_linear(volume));
    if (pa_operation* op = pa_context_set_sink_input_volume(context, pa_stream_get_index(stream), &level, nullptr, nullptr))
        pa_operation_unref(op);
}

// Mute is kept apart from the volume, so unmuting brings the old level back. Both are stored even
// without a stream.
void CPulseOutput::setVolume(double newVolume, bool mute)
{
    MainloopLock lock(mainloop);
    volume = std::clamp(newVolume, 0.0, 1.0);
    muted = mute;
    applyVolumeLocked();
}

// *fresh is filled in even when the result is false, but *us only on success. Reading the time
// fails until the first timing report has arrived.
bool CPulseOutput::playedUs(int64_t* us, bool* fresh)
{
    MainloopLock lock(mainloop);
    if (fresh)
        *fresh = timingFresh;
    if (!stream || hasFailed)
        return false;
    pa_usec_t time = 0;
    if (pa_stream_get_time(stream, &time) < 0)
        return false;
    *us = static_cast<int64_t>(time);
    return true;
}

// Length of the sound accepted in this segment, played or not: 192000 bytes of stereo at 48000 Hz
// are 48000 frames, 1000000 us. Multiplying before dividing keeps the fraction of a second.
int64_t CPulseOutput::writtenUs() const
{
    MainloopLock lock(mainloop);
    const uint64_t frames = bytesWritten / (static_cast<uint64_t>(channels) * sizeof(int16_t));
    return static_cast<int64_t>(frames * 1000000 / static_cast<uint64_t>(rate));
}

bool CPulseOutput::failed(std::string* message)
{
    MainloopLock lock(mainloop);
    if (hasFailed && message)
        *message = failure;
    return hasFailed;
}

} // namespace PlayerKit
