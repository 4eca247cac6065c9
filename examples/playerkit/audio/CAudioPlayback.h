#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioClock.h"
#include "audio/CAudioDecoder.h"
#include "audio/IAudioOutput.h"
#include "audio/IAudioPlayback.h"
#include "plinth/CObjectPtr.h"

namespace PlayerKit {

// A file's sound played through PulseAudio: an audio thread decodes
// (CAudioDecoder) and keeps the output's small buffer full (an IAudioOutput,
// CPulseOutput in the player); the clock is the device's played time from
// the segment's start, times the speed.
//
// Threads: the IAudioPlayback operations on the controlling thread; the
// audio thread decodes and writes; the clock is read on the render thread.
// `mutex` guards the control fields; the audio thread never holds it while
// it decodes or writes. Lock order: `mutex`, then the output's main loop
// lock (clock readings hold both); the clock's own mutex comes before both.
class CAudioPlayback : public IAudioPlayback {
public:
    // The sound of path on the PulseAudio server, or null with a message in
    // *error: no audio stream (*noStream set), undecodable, or no server.
    static std::unique_ptr<CAudioPlayback> open(const std::string& path, std::string* error, bool* noStream = nullptr,
                                                const AudioSettings& settings = AudioSettings());
    // The decoder's sound on another output (a scripted one in the tests).
    static std::unique_ptr<CAudioPlayback> create(std::unique_ptr<CAudioDecoder> decoder,
                                                  std::unique_ptr<IAudioOutput> output);
    ~CAudioPlayback() override;

    Shuttle::ISyncClock* clock() override { return leadingClock.get(); }
    Shuttle::ISyncClock* playingClock() override { return soundClock.get(); }
    void setDisplayLatency(int64_t us) override { displayLatencyUs.store(us > 0 ? us : 0); }
    void start(int64_t fromMs) override;
    void seek(int64_t ms) override;
    bool primed() override;
    void play() override;
    void pause() override;
    bool clockMs(int64_t* ms) override;
    bool finished() override;
    bool failed(std::string* message) override;
    int64_t underruns() override { return output->underruns(); }
    SoundFigures figures() override;
    void setSpeed(double speed) override;
    void setVolume(double volume, bool muted) override { output->setVolume(volume, muted); }
    void stop() override;

private:
    CAudioPlayback(std::unique_ptr<CAudioDecoder> decoder, std::unique_ptr<IAudioOutput> output);
    void run();
    // The clock reader: *us the media time of the sample playing now.
    bool readClock(int64_t* us);
    // A reading that runs, for the figures: a clock that stood still longer
    // than SoundFigures::kHoldMs while running is a hold. Under mutex.
    void noteRunningLocked(int64_t mediaUs);
    // A new segment from ms, held until play(): what start and seek ask of
    // the audio thread. Under mutex.
    void requestSegmentLocked(int64_t ms);
    void failLocked(const std::string& why);

    std::unique_ptr<CAudioDecoder> decoder;
    std::unique_ptr<IAudioOutput> output;
    // The sample playing now, and the same ahead by the display latency.
    Plinth::CObjectPtr<CAudioClock> soundClock;
    Plinth::CObjectPtr<CAudioClock> leadingClock;
    std::atomic<int64_t> displayLatencyUs{0};

    std::mutex mutex;
    std::condition_variable wake;
    // Under mutex.
    bool stopping = false;
    bool segmentPending = false;
    int64_t segmentStartMs = 0;
    // The segment's stream exists (the audio thread made it).
    bool segmentReady = false;
    bool isPrimed = false;
    bool soundEnded = false;
    bool paused = true;
    // play() was called since the segment began.
    bool segmentPlayed = false;
    // The played time when play() was called, -1 when none was known: the
    // clock runs once the device's time moves on from it.
    int64_t playedAtPlayUs = -1;
    bool started = false;
    // Speed asked for (setSpeed) and the one of the current segment, which
    // the audio thread handed to the decoder when it began the segment.
    double requestedSpeed = 1.0;
    double segmentSpeed = 1.0;
    // The clock's last time in this segment: it does not step back by the
    // few ms that one device report can differ from the last.
    int64_t segmentClockUs = -1;
    // Holds: the clock's time and the wall time when it last moved on while
    // running (steady_clock, us; -1 when not running).
    int64_t lastMovedWallUs = -1;
    int64_t heldAtUs = 0;
    int64_t stoodUntilWallUs = -1;
    SoundFigures soundFigures;
    bool hasFailed = false;
    std::string failure;

    // Set with mutex held; tells the audio thread, reading the decoder or
    // waiting for the device (room, a new stream), to give up and look at
    // the control fields (a seek, a stop).
    std::atomic<bool> interrupt{false};

    // Audio thread only: samples decoded and not yet written.
    std::vector<int16_t> pending;
    size_t pendingOffset = 0;

    // Controlling thread only.
    std::thread worker;
};

} // namespace PlayerKit
