/* Times the beeps that reach a PulseAudio sink: records the default sink's
 * monitor and appends, for every beep (a tone after at least 300 ms of
 * quiet), the CLOCK_MONOTONIC time in ns at which the sink plays its first
 * sample to the file given as the first argument ("beep NS"), until it is
 * ended with SIGTERM or SIGINT.
 *
 * Why not parec: parec writes samples without saying when they were played.
 * Here each chunk is timed as it is read: the record stream's latency says
 * how long ago the chunk's first sample was played (a monitor's samples can
 * come before the sink plays them: then the latency is negative), so the
 * time of sample i is now - latency + i / rate, the same clock as the swap
 * times of swapcount.c.
 *
 *   cc -O2 -o beeptime beeptime.c -lpulse   (compare-av.sh builds it) */
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kRate = 48000, kQuietSamples = kRate * 3 / 10, kThreshold = 6000 };

static FILE* out;
static pa_threaded_mainloop* loop;
static long long quietRun = kQuietSamples;
static volatile sig_atomic_t ending;

static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void readable(pa_stream* stream, size_t bytes, void* unused)
{
    (void)bytes;
    (void)unused;
    const void* data = NULL;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
        pa_usec_t latency = 0;
        int negative = 0;
        long long firstNs = nowNs();
        if (pa_stream_get_latency(stream, &latency, &negative) == 0)
            firstNs += negative ? (long long)latency * 1000 : -(long long)latency * 1000;
        const short* samples = data;
        const size_t count = data ? length / sizeof(short) : 0;
        for (size_t i = 0; i < count; ++i) {
            const int level = samples[i] < 0 ? -samples[i] : samples[i];
            if (level < kThreshold) {
                ++quietRun;
                continue;
            }
            if (quietRun >= kQuietSamples) {
                fprintf(out, "beep %lld\n", firstNs + (long long)i * 1000000000LL / kRate);
                fflush(out);
            }
            quietRun = 0;
        }
        pa_stream_drop(stream);
    }
}

static void stateChanged(pa_context* context, void* unused)
{
    (void)unused;
    (void)context;
    pa_threaded_mainloop_signal(loop, 0);
}

static void onSignal(int sig)
{
    (void)sig;
    ending = 1;
}

int main(int argc, char** argv)
{
    if (argc < 2 || !(out = fopen(argv[1], "a"))) {
        fprintf(stderr, "usage: beeptime OUTFILE\n");
        return 2;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "beeptime");
    pa_context_set_state_callback(context, stateChanged, NULL);
    pa_threaded_mainloop_lock(loop);
    if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0 || pa_threaded_mainloop_start(loop) < 0) {
        fprintf(stderr, "beeptime: no PulseAudio server\n");
        return 1;
    }
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            fprintf(stderr, "beeptime: %s\n", pa_strerror(pa_context_errno(context)));
            return 1;
        }
        pa_threaded_mainloop_wait(loop);
    }
    const pa_sample_spec spec = {PA_SAMPLE_S16NE, kRate, 1};
    pa_stream* stream = pa_stream_new(context, "beeptime", &spec, NULL);
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, 0};
    attr.fragsize = (uint32_t)pa_usec_to_bytes(5000, &spec);
    pa_stream_set_read_callback(stream, readable, NULL);
    const pa_stream_flags_t flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
    if (pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attr, flags) < 0) {
        fprintf(stderr, "beeptime: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    pa_threaded_mainloop_unlock(loop);
    while (!ending) {
        struct timespec pause = {0, 20000000};
        nanosleep(&pause, NULL);
    }
    pa_threaded_mainloop_stop(loop);
    fclose(out);
    return 0;
}
