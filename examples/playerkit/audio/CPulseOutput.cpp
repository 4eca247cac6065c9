#include "audio/CPulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

#include "audio/PulseChannelMap.h"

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
// How often the time is asked for while a stream's sound waits to be heard.
constexpr pa_usec_t kStartReportIntervalUs = 5000;

// A wait's deadline, set on the main loop's thread, which wakes the waiter.
struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

} // namespace

bool CPulseOutput::connectContext(std::string* error)
{
    std::string& message = *error;
    mainloop = pa_threaded_mainloop_new();
    if (!mainloop) {
        message = "cannot make PulseAudio's main loop";
        return false;
    }
    MainloopLock lock(mainloop);
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "lumapane-demo");
    if (!context) {
        message = "cannot make a PulseAudio context";
        return false;
    }
    pa_context_set_state_callback(context, &CPulseOutput::contextStateChanged, this);
    // No autospawn: a machine without a sound server plays the picture
    // alone, it does not get a server started behind its back.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        message = "no PulseAudio server: " + lastErrorOf(context);
        return false;
    }
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        message = "cannot start PulseAudio's main loop";
        return false;
    }
    Deadline late{mainloop};
    pa_time_event* deadline = pa_context_rttime_new(context, pa_rtclock_now() + kAnswerTimeoutUs, &deadlinePassed, &late);
    bool ready = false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || late.passed) {
            message = late.passed ? std::string("the PulseAudio server does not answer")
                                  : "no PulseAudio server: " + lastErrorOf(context);
            break;
        }
        pa_threaded_mainloop_wait(mainloop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
    return ready;
}

std::unique_ptr<CPulseOutput> CPulseOutput::connect(int sampleRate, int channelCount, uint64_t mask,
                                                    const std::string& sink, std::string* error)
{
    std::string ignored;
    std::unique_ptr<CPulseOutput> output(new CPulseOutput);
    output->rate = sampleRate;
    output->channels = channelCount;
    output->channelMask = mask;
    output->device = sink;
    if (!output->connectContext(error ? error : &ignored))
        return nullptr;
    // A sink chosen by name that the server does not have is told now, by
    // its name, not as a stream that failed once the sound should start.
    if (!sink.empty() && !output->hasSink(sink)) {
        if (error)
            *error = "the PulseAudio server has no sink named '" + sink + "' (--audio-device help lists them)";
        return nullptr;
    }
    return output;
}

namespace {

struct SinkQuery {
    pa_threaded_mainloop* mainloop;
    bool answered = false;
    bool found = false;
};

void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* query = static_cast<SinkQuery*>(data);
    if (eol) {
        query->answered = true;
        pa_threaded_mainloop_signal(query->mainloop, 0);
        return;
    }
    if (info)
        query->found = true;
}

} // namespace

bool CPulseOutput::hasSink(const std::string& name)
{
    MainloopLock lock(mainloop);
    SinkQuery query{mainloop};
    pa_operation* op = pa_context_get_sink_info_by_name(context, name.c_str(), &sinkFound, &query);
    if (!op)
        return false;
    Deadline late{mainloop};
    pa_time_event* deadline = pa_context_rttime_new(context, pa_rtclock_now() + kAnswerTimeoutUs, &deadlinePassed, &late);
    while (!query.answered && !late.passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        pa_threaded_mainloop_wait(mainloop);
    if (deadline)
        pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op); // its callback must not come after this frame
    pa_operation_unref(op);
    return query.found;
}

namespace {

struct DeviceList {
    pa_threaded_mainloop* mainloop;
    std::vector<CPulseOutput::Device> devices;
    std::string defaultName;
    int pending = 2;
};

void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* list = static_cast<DeviceList*>(data);
    if (eol) {
        --list->pending;
        pa_threaded_mainloop_signal(list->mainloop, 0);
        return;
    }
    if (info)
        list->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", false});
}

void serverListed(pa_context*, const pa_server_info* info, void* data)
{
    auto* list = static_cast<DeviceList*>(data);
    if (info && info->default_sink_name)
        list->defaultName = info->default_sink_name;
    --list->pending;
    pa_threaded_mainloop_signal(list->mainloop, 0);
}

} // namespace

std::vector<CPulseOutput::Device> CPulseOutput::listDevices(std::string* error)
{
    std::string ignored;
    std::unique_ptr<CPulseOutput> output(new CPulseOutput);
    if (!output->connectContext(error ? error : &ignored))
        return {};
    DeviceList list{output->mainloop, {}, {}, 2};
    {
        MainloopLock lock(output->mainloop);
        pa_operation* sinks = pa_context_get_sink_info_list(output->context, &sinkListed, &list);
        pa_operation* server = pa_context_get_server_info(output->context, &serverListed, &list);
        if (!sinks || !server) {
            // Nothing more will come for a request that was not sent.
            list.pending -= (sinks ? 0 : 1) + (server ? 0 : 1);
        }
        Deadline late{output->mainloop};
        pa_time_event* deadline =
            pa_context_rttime_new(output->context, pa_rtclock_now() + kAnswerTimeoutUs, &deadlinePassed, &late);
        while (list.pending > 0 && !late.passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(output->context)))
            pa_threaded_mainloop_wait(output->mainloop);
        if (deadline)
            pa_threaded_mainloop_get_api(output->mainloop)->time_free(deadline);
        // Their callbacks must not come after `list` is gone.
        for (pa_operation* op : {sinks, server}) {
            if (!op)
                continue;
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (late.passed && error)
            *error = "the PulseAudio server does not answer";
    }
    for (Device& device : list.devices)
        device.isDefault = device.name == list.defaultName;
    return list.devices;
}

CPulseOutput::~CPulseOutput()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_lock(mainloop);
    dropStreamLocked();
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

void CPulseOutput::dropStreamLocked()
{
    disconnectLocked(stream);
    stream = nullptr; // a drain or timing report still due names the old stream and is ignored
}

void CPulseOutput::disconnectLocked(pa_stream* old)
{
    if (!old)
        return;
    pa_stream_set_state_callback(old, nullptr, nullptr);
    pa_stream_set_write_callback(old, nullptr, nullptr);
    pa_stream_set_underflow_callback(old, nullptr, nullptr);
    pa_stream_disconnect(old);
    pa_stream_unref(old);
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

void CPulseOutput::streamWritable(pa_stream*, size_t, void* self)
{
    pa_threaded_mainloop_signal(static_cast<CPulseOutput*>(self)->mainloop, 0);
}

void CPulseOutput::streamUnderflow(pa_stream* stream, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    if (stream == output->stream && !output->soundEnded)
        output->underrunCount.fetch_add(1);
}

void CPulseOutput::recordFailureLocked(const char* what)
{
    if (hasFailed)
        return;
    hasFailed = true;
    failure = what;
    // libpulse's own word, when it has one: pa_strerror(0) is "OK".
    const int code = context ? pa_context_errno(context) : 0;
    if (code != 0)
        failure += std::string(" (") + pa_strerror(code) + ")";
}

bool CPulseOutput::waitReadyLocked(pa_stream* newStream, const std::atomic<bool>& interrupt)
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
        if (!PA_STREAM_IS_GOOD(state) || hasFailed || late.passed || interrupt.load())
            break;
        pa_threaded_mainloop_wait(mainloop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
    return ready;
}

bool CPulseOutput::beginSegment(const std::atomic<bool>& interrupt)
{
    MainloopLock lock(mainloop);
    if (hasFailed)
        return false;
    // The segment before stays connected (corked, its sound dropped with
    // it) until the new stream is ready: a sink with no stream connected
    // falls back to its longest latency, rendering seconds ahead, and a sink
    // that does not rewind for a stream that joins then holds the new
    // stream's sound back by all of it (a second or two after every seek).
    pa_stream* previous = stream;
    stream = nullptr;
    struct DropPrevious {
        CPulseOutput* output;
        pa_stream* old;
        ~DropPrevious() { output->disconnectLocked(old); }
    } dropPrevious{this, previous};
    bytesWritten = 0;
    soundEnded = false;
    allPlayed = false;
    timingFresh = false;
    corked = true;
    playedAtCorkUs = -1;

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = static_cast<uint8_t>(channels);
    pa_channel_map map;
    if (!pulseChannelMapFor(channelMask, channels, &map))
        pa_channel_map_init_extend(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_DEFAULT);
    stream = pa_stream_new(context, "lumapane-demo playback", &spec, &map);
    if (!stream) {
        recordFailureLocked("cannot make a PulseAudio stream");
        return false;
    }
    pa_stream_set_state_callback(stream, &CPulseOutput::streamStateChanged, this);
    pa_stream_set_write_callback(stream, &CPulseOutput::streamWritable, this);
    pa_stream_set_underflow_callback(stream, &CPulseOutput::streamUnderflow, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kBufferMs) * 1000, &spec));
    // One sample frame: the stream plays as soon as it has anything. (With
    // 0 the server waits for its next request cycle, up to a second on a
    // null sink.)
    attr.prebuf = static_cast<uint32_t>(pa_frame_size(&spec));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume level;
    pa_cvolume_set(&level, spec.channels, mixerVolume(volume, muted));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, device.empty() ? nullptr : device.c_str(), &attr, flags, &level, nullptr) <
        0) {
        recordFailureLocked("cannot connect a PulseAudio stream");
        return false;
    }
    if (!waitReadyLocked(stream, interrupt)) {
        if (interrupt.load() && !hasFailed)
            return false; // given up for a seek or a stop, not failed
        recordFailureLocked(device.empty() ? "the PulseAudio stream did not start"
                                           : "the PulseAudio stream did not start on the chosen device");
        return false;
    }
    return true;
}

long CPulseOutput::writeSome(const void* data, size_t bytes)
{
    MainloopLock lock(mainloop);
    if (hasFailed || !stream)
        return -1;
    const size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<size_t>(-1))
        return -1;
    const size_t frameBytes = static_cast<size_t>(channels) * sizeof(int16_t);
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
    soundEnded = true;
    if (!stream || hasFailed)
        return;
    // The server says when the last sample was played: the played time can
    // stop short of the written end by the sink's last block.
    if (pa_operation* op = pa_stream_drain(stream, &CPulseOutput::streamDrained, this))
        pa_operation_unref(op);
}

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
    // Until the server reports on the corked stream, its last report is of
    // the stream still playing: the time stands where it was at the cork.
    if (paused && !corked) {
        DeviceTime now;
        playedAtCorkUs = computeTimeLocked(&now) ? now.playedUs : 0;
    }
    if (pa_operation* op = pa_stream_cork(stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    corked = paused;
    // The reports before the cork or uncork say nothing of the stream now:
    // ask for one at once, and count the time as fresh from then on.
    timingFresh = false;
    requestTimingLocked();
}

void CPulseOutput::requestTimingLocked()
{
    timingAskedUs = pa_rtclock_now();
    if (pa_operation* op = pa_stream_update_timing_info(stream, &CPulseOutput::timingUpdated, this))
        pa_operation_unref(op);
}

void CPulseOutput::timingUpdated(pa_stream* updated, int success, void* self)
{
    auto* output = static_cast<CPulseOutput*>(self);
    // Reports come in the order asked for, so the one asked for after a
    // cork or uncork describes the stream since then.
    if (success && updated == output->stream)
        output->timingFresh = true;
}

pa_volume_t CPulseOutput::mixerVolume(double level, bool mute)
{
    // pa_volume_t is itself on the cubic scale that desktop mixers show
    // (PA_VOLUME_NORM is 100%, half of it about -18 dB), so the player's
    // steps sound as the desktop's do.
    if (mute)
        return PA_VOLUME_MUTED;
    return static_cast<pa_volume_t>(std::lround(std::clamp(level, 0.0, 1.0) * PA_VOLUME_NORM));
}

void CPulseOutput::applyVolumeLocked()
{
    if (!stream || hasFailed || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    pa_cvolume level;
    pa_cvolume_set(&level, static_cast<unsigned>(channels), mixerVolume(volume, muted));
    if (pa_operation* op = pa_context_set_sink_input_volume(context, pa_stream_get_index(stream), &level, nullptr, nullptr))
        pa_operation_unref(op);
}

void CPulseOutput::setVolume(double newVolume, bool mute)
{
    MainloopLock lock(mainloop);
    volume = std::clamp(newVolume, 0.0, 1.0);
    muted = mute;
    applyVolumeLocked();
}

bool CPulseOutput::deviceTime(DeviceTime* time)
{
    MainloopLock lock(mainloop);
    if (!stream || hasFailed)
        return false;
    if (corked && !timingFresh && playedAtCorkUs >= 0) {
        time->playedUs = playedAtCorkUs;
        time->playing = false;
        return true;
    }
    return computeTimeLocked(time);
}

bool CPulseOutput::computeTimeLocked(DeviceTime* time)
{
    const pa_timing_info* report = pa_stream_get_timing_info(stream);
    if (!report)
        return false;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    // What the server had read of the stream when it reported, less what
    // the sink still held of it then: the sample heard at the report's
    // timestamp (the server's time of it; one machine shares the clock).
    const int64_t readUs = report->read_index > 0
                               ? static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(report->read_index), spec))
                               : 0;
    const bool playing = timingFresh && !corked && report->playing != 0;
    if (timingFresh)
        playedAtCorkUs = -1;
    int64_t played = readUs - static_cast<int64_t>(report->sink_usec);
    if (playing) {
        // Since the report the device has played on with the wall clock.
        played += static_cast<int64_t>(pa_timeval_age(&report->timestamp));
    }
    const int64_t written = static_cast<int64_t>(bytesWritten / pa_frame_size(spec) * 1000000 / spec->rate);
    time->playedUs = std::clamp<int64_t>(played, 0, written);
    time->playing = playing && played < written;
    // While the sound waits to be heard (a new stream, a sink that renders
    // ahead) the automatic reports come every 100 ms: ask more often, so
    // the clock starts within a few ms of the first sample heard.
    if (!corked && !report->playing && pa_rtclock_now() - timingAskedUs > kStartReportIntervalUs)
        requestTimingLocked();
    return true;
}

int64_t CPulseOutput::writtenUs()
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
