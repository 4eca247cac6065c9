#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/CBackgroundResult.h"
#include "video/CDecoderThread.h"
#include "control/CFrameFeed.h"
#include "video/CFramePool.h"
#include "audio/IAudioPlayback.h"
#include "video/IFrameSource.h"
#include "video/PlaybackCounters.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/IRender.h"

namespace PlayerKit {

// Drives a render the way a media player does: configures it from the
// source, opens it, runs a decoder thread that keeps frames ready, sets the
// clock at the start and at every seek, pauses and resumes, notices the end
// of the media and closes everything again.
//
// Starting and seeking preroll: the render stays paused (its clock still)
// until the decoder has frames ready at the new position, so the first frames
// are not late. poll(), called regularly on the controlling thread, finishes
// a preroll and notices the end.
//
// With sound (setAudio): the sound clock is attached to the render, which
// follows it, and the sound leads. A preroll also waits for the sound's
// buffer; then the first picture is shown as a still, and once it was
// painted (the first paint sets up GL and can take tens of ms) the sound and
// the render start together, each clock from the position. The clock the
// render follows leads the sound by the display latency that the frame pool
// measures (hand-over to the end of the swap), so that a frame due now
// reaches the screen with its sound; while playing, the render's clock is
// moved to the sound's whenever they drift apart by more than 5 ms (the
// render itself only resets beyond 40 ms). Pause holds both, a seek moves
// both, and the end waits for the last sample. When the sound fails
// (undecodable, the device went away, it does not start), the sound is
// dropped with one notice and the picture goes on alone on the render's own
// clock.
//
// Threads: every operation on the controlling (GUI) thread. The render calls
// the feed on its own thread; the frames report to the pool from there.
// Destruction order: stop() (also run by the destructor) closes the render,
// stops the decoder thread and detaches the feed and the pool's clock before
// the members go; the render reference is dropped last.
class CPlayerController {
public:
    enum class Phase { Idle, Prerolling, Playing, Paused, Ended, Failed, Stopped };

    struct Settings {
        // Frames kept ready by the decoder thread.
        int queueCapacity = 4;
        // Ready frames that end a preroll.
        int prerollFrames = 3;
        // A preroll that takes longer gives up waiting and plays.
        std::chrono::milliseconds prerollTimeout{2000};
        // Sound that is not heard this long after it was started is given
        // up, and the picture plays alone. A sink that renders ahead (a
        // null sink, timer-based scheduling while idle) may hold a new
        // stream back by its whole latency, two seconds by default.
        std::chrono::milliseconds soundStartTimeout{4000};
        // With sound, the first picture after a preroll is shown as a still
        // and the sound starts once it was painted, or after this long (a
        // window that is never painted).
        std::chrono::milliseconds stillPaintTimeout{500};
        // After the sound went away (the server stopped), how often the
        // player tries to make it again (setAudioFactory).
        std::chrono::milliseconds reconnectInterval{2000};
    };

    struct Status {
        Phase phase = Phase::Idle;
        int64_t clockMs = 0;
        int queueDepth = 0;
        PlaybackCounters counters;
        int64_t shownFrameMs = -1;
        bool userPaused = false;
        // Sound plays (a file with sound, the device open, not failed).
        bool sound = false;
        int64_t underruns = 0;
        // The sound clock's time (-1 without sound).
        int64_t soundMs = -1;
        // What the render's sound clock leads the sound by: the display
        // latency, hand-over to the end of the swap.
        int64_t displayLatencyUs = 0;
        // Volume 0..1 as desktop mixers show it (cubic: 0.5 is about
        // -18 dB), and mute.
        double volume = 1.0;
        bool muted = false;
        double speed = 1.0;
        // The file's sound played at some point (it may have been dropped
        // since); its figures, kept after a drop.
        bool hadSound = false;
        SoundFigures soundFigures;
    };

    // render: a reference is taken. source: owned.
    CPlayerController(Shuttle::IRender* render, std::unique_ptr<IFrameSource> source);
    CPlayerController(Shuttle::IRender* render, std::unique_ptr<IFrameSource> source, const Settings& settings);
    ~CPlayerController();
    CPlayerController(const CPlayerController&) = delete;
    CPlayerController& operator=(const CPlayerController&) = delete;

    // The file's sound; before start(). Owned.
    void setAudio(std::unique_ptr<IAudioPlayback> audio);

    // Configures and opens the render and starts decoding at fromMs (or the
    // media's start). 0, or the render's code (the player then stays
    // stopped, nothing left running), or kBadState when already started.
    int start(int64_t fromMs = INT64_MIN);
    // Finishes a preroll, notices the end or a decoder failure. Returns the
    // phase afterwards.
    Phase poll();

    void pause();
    void resume();
    void togglePause();
    // The picture shown at ms (clamped to the media's start); a paused player
    // shows it as a still picture.
    void seekTo(int64_t ms);
    void seekBy(int64_t deltaMs);
    // Playback speed, clamped to 0.5..2, pitch kept: the sound and the
    // picture go on from where they are at that rate (with sound, after a
    // seek there; the picture alone at once).
    void setSpeed(double speed);
    double speed() const { return playbackSpeed; }
    // Makes the file's sound again, or null with a message: the player
    // calls it on the controlling thread to reconnect when the sound server
    // went away (every few seconds until it is back), and plays the new
    // sound from where the picture stands.
    using AudioFactory = std::function<std::unique_ptr<IAudioPlayback>(std::string* error)>;
    void setAudioFactory(AudioFactory factory);
    // Another sound for the file (another audio stream or device) in place
    // of the one playing, from where the picture stands. Owned.
    void replaceAudio(std::unique_ptr<IAudioPlayback> audio);
    // The same, made by factory on a thread of its own (opening a file and
    // connecting to the sound server may take seconds), and the factory
    // kept for reconnecting once it made one; the sound playing goes on
    // until the new one is made, and stays when making it fails (then
    // takeNotice says why). The factory must not refer to the caller's
    // objects: it may run after they went.
    void switchAudio(AudioFactory factory);
    // Volume steps within 0..1 (as desktop mixers step, cubic), and mute.
    void changeVolume(double delta);
    void toggleMute();
    // A message for people about the sound (it failed and the picture goes
    // on alone), once; empty when there is none.
    std::string takeNotice();
    // Closes the render, stops the decoder thread, releases what was held.
    // Idempotent.
    void stop();

    Status status() const;
    Phase phase() const { return currentPhase; }
    const SourceInfo& sourceInfo() const { return source->info(); }
    std::string failure() const { return failureText; }
    CFramePool& framePool() const { return *pool.get(); }
    CDecoderThread& decoder() const { return *decoderThread; }

private:
    void beginPreroll(bool resumeAfter);
    void finishPreroll();
    // Pushes the next ready frame while the render does not run, which shows
    // it at once; false when none was ready or the render refused it.
    bool showStill();
    // Starts the render, and the sound with it.
    void startPlaying();
    // While playing with sound: a failed sound dropped, sound that does not
    // start given up, the clocks kept together.
    void followSound();
    void dropAudio(const std::string& why);
    // The sound stopped and let go, its figures kept.
    void releaseAudio();
    // A sound made for the file started from where the picture stands.
    void attachAudio(std::unique_ptr<IAudioPlayback> audio);
    // After the sound was dropped: makes it again on a thread of its own
    // every Settings::reconnectInterval, and plays it once made.
    void tryReconnect();
    // A switchAudio's sound, once made, in place of the one playing.
    void finishSwitch();
    // Without sound at a speed other than 1: the render's clock moved along
    // at that rate from where it stood when the picture started (anchor).
    void anchorSpeedClock();
    void keepSpeedWithoutSound();
    // The first sample was heard at soundMs: the render starts there.
    void startRenderWithSound(int64_t soundMs);
    // While both run (soundMs: the sound clock now): the sound clock's lead
    // brought up to date, and the render's clock moved to the sound's when
    // they drifted apart.
    void keepClocksTogether(int64_t soundMs);
    int64_t clockMs() const;

    const Settings settings;
    Plinth::CObjectPtr<Shuttle::IRender> render;
    std::unique_ptr<IFrameSource> source;
    Plinth::CObjectPtr<CFramePool> pool;
    // Declared after the source and the pool, so it stops before they go.
    std::unique_ptr<CDecoderThread> decoderThread;
    Plinth::CObjectPtr<CFrameFeed> feed;
    // Stopped before the render's clock is detached and it goes.
    std::unique_ptr<IAudioPlayback> audio;

    // Controlling thread only.
    Phase currentPhase = Phase::Idle;
    bool opened = false;
    bool userPaused = false;
    bool resumeAfterPreroll = false;
    std::chrono::steady_clock::time_point prerollStarted;
    // The first picture was shown as a still; the sound starts once it was
    // painted.
    bool awaitingStillPaint = false;
    std::chrono::steady_clock::time_point stillShown;
    // When the sound was last started, and whether its clock ran since.
    std::chrono::steady_clock::time_point soundStarted;
    bool soundHeard = false;
    double volume = 1.0;
    bool muted = false;
    double playbackSpeed = 1.0;
    AudioFactory audioFactory;
    std::chrono::steady_clock::time_point speedAnchorWall;
    int64_t speedAnchorMs = 0;
    std::chrono::steady_clock::time_point reconnectAfter;
    std::shared_ptr<CBackgroundResult<IAudioPlayback>> reconnect;
    // A switchAudio in progress.
    std::shared_ptr<CBackgroundResult<IAudioPlayback>> switching;
    AudioFactory switchingFactory;
    bool hadSound = false;
    SoundFigures droppedSoundFigures;
    std::string failureText;
    std::string notice;
};

const char* phaseName(CPlayerController::Phase phase);

// Frames in the pool for pictures of width x height from a decoder with
// decoderThreads frame threads: what the decoder can hand over in one go,
// within a budget of bytes, so that big pictures keep only what playback
// needs (three at 4K and 8K) and a decoder on fewer cores fewer frames.
int framePoolSizeFor(int queueCapacity, int width, int height, int decoderThreads);

} // namespace PlayerKit
