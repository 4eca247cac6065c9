#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/CPictureConverter.h"

// One step of a --script: at atMs of wall-clock time after the first frame
// was shown, pause, resume, seek to seekMs or play at speed.
struct ScriptCommand {
    enum class Kind { kPause, kResume, kSeek, kSpeed };
    Kind kind = Kind::kPause;
    int64_t atMs = 0;
    int64_t seekMs = 0;
    double speed = 1.0;
};

// The demo player's command line.
struct PlayerOptions {
    // Empty: the built-in test pattern.
    std::string file;
    // > 0: play until the render took this many frames, shown or skipped,
    // one of them shown at least (counted after the --seek, if one).
    int64_t frames = 0;
    // Saved when the player stops after --frames or at the end of the media.
    std::string screenshot;
    // Print what became of the frames when stopping; a file then stops at
    // its end by itself.
    bool stats = false;
    // >= 0: once the first frame is shown, seek here (as the arrow keys do).
    int64_t seekMs = -1;
    // Play the picture alone, on the render's own clock.
    bool noAudio = false;
    // --aid: 0 the file's best audio stream, N >= 1 its N-th (mpv's count).
    int audioStream = 0;
    // --audio-device: a sink by name, empty for the server's default.
    std::string audioDevice;
    // --audio-device help: list the sinks and exit.
    bool listAudioDevices = false;
    // --speed, 0.5 to 2.
    double speed = 1.0;
    // --script, in the order the commands are due.
    std::vector<ScriptCommand> script;
    // Upright by the display matrix, deinterlacing, HDR to the screen.
    PlayerKit::PictureSettings picture;
    // --presentation: "native" or "composed"; empty: the widget's default
    // (composed on Qt 6; Qt 5's widget is always native).
    std::string presentation;
    // Non-empty: the library's log lines, its trace lines and whatever else
    // the libraries print go to this file; the player's own lines stay on
    // the console.
    std::string logFile;
    bool help = false;

    // Headless runs stop by themselves: after --frames, or at the end. Their
    // widget gets the picture's size (at most 1920x1000), whatever the screen.
    bool headless() const { return frames > 0 || !screenshot.empty() || stats; }
};

// Fills *options from argv; false with a message for people in *error.
bool parsePlayerOptions(int argc, char** argv, PlayerOptions* options, std::string* error);

// "pause@2000 seek@2200=8302 resume@5200 speed@6000=1.5" into *commands,
// sorted by time (commands due at the same time keep their order); false
// with a message for people in *error.
bool parsePlayerScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error);

const char* playerUsage();
