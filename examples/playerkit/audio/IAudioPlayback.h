#pragma once

#include <cstdint>
#include <string>

#include "audio/SoundFigures.h"

namespace Shuttle {
class ISyncClock;
}

namespace PlayerKit {

// The sound of a file as the player controller drives it: decoded ahead
// into a small device buffer, started and paused with the picture, moved at
// every seek, and a clock that tells where the sound playing now is.
//
// A start or a seek begins a segment at a media time: its sound is buffered
// (primed) with the output held, and plays from play() on. The clock runs
// once the device is heard playing the segment's sound (which may be a
// second after play() on a sink that renders far ahead) and stands still
// while paused, before the sound is heard and after it ended.
//
// Threads: every operation on the controlling (GUI) thread but clock(),
// whose object the render reads on its own thread.
class IAudioPlayback {
public:
    virtual ~IAudioPlayback() = default;

    // The clock the render follows (setSyncClock; it takes its own
    // reference): the sound playing now, ahead by the display latency (see
    // setDisplayLatency), so that a frame the render hands over when it is
    // due reaches the screen together with its sound. Valid as long as this
    // object; afterwards it stands still.
    virtual Shuttle::ISyncClock* clock() = 0;
    // The sound playing now, without the lead: what the picture on the
    // screen is measured against.
    virtual Shuttle::ISyncClock* playingClock() = 0;
    // How long a frame takes from the render's hand-over to the screen.
    virtual void setDisplayLatency(int64_t us) = 0;

    // Begins the first segment at fromMs (the picture's start).
    virtual void start(int64_t fromMs) = 0;
    // Drops the buffered sound and begins a segment at ms, held.
    virtual void seek(int64_t ms) = 0;
    // The segment's sound is buffered (or the segment has no sound left, or
    // the output failed): play() starts it at once.
    virtual bool primed() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;

    // true while the sound clock runs, with *ms the time of clock() now.
    virtual bool clockMs(int64_t* ms) = 0;
    // Every sample of the segment was played.
    virtual bool finished() = 0;
    // The sound cannot go on (undecodable, the device went away); *message
    // says why.
    virtual bool failed(std::string* message) = 0;
    virtual int64_t underruns() = 0;
    // What the sound did so far (underruns, clock holds, where it stands).
    virtual SoundFigures figures() = 0;
    // Playback speed, 0.5 to 2, pitch kept, for the segments begun from now
    // on (the player seeks to where it stands to change it while playing);
    // the clock then runs at that many media seconds a second.
    virtual void setSpeed(double speed) = 0;

    // Volume 0..1 and mute.
    virtual void setVolume(double volume, bool muted) = 0;
    // Ends the sound and the thread behind it. Idempotent.
    virtual void stop() = 0;
};

} // namespace PlayerKit
