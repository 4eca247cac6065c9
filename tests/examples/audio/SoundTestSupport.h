#pragma once

// What the sound's tests share: media files made with the ffmpeg tool
// (FFMPEG_TOOL, defined by the build) in a directory of the test's own, and
// a wait for an outcome whose time limit is only a guard against a hang.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace SoundTestSupport {

constexpr auto kGuard = std::chrono::seconds(20);

// Runs the ffmpeg tool with args, writing out; whether it succeeded.
inline bool makeFile(const std::string& args, const std::string& out)
{
    const std::string command = std::string(FFMPEG_TOOL) + " -v error -y " + args + " '" + out + "'";
    return std::system(command.c_str()) == 0;
}

// A fresh directory under /tmp; empty when none could be made.
inline std::string makeTempDir()
{
    char pattern[] = "/tmp/lumapane-sound-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

// Waits until done() or the guard passes; done()'s last answer.
template <typename Done>
bool eventually(Done done)
{
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace SoundTestSupport
