#pragma once

#include <cstdint>
#include <string>

#include "CPictureConverter.h"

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
    // Upright by the display matrix, deinterlacing.
    PlayerKit::PictureSettings picture;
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

const char* playerUsage();
