#pragma once

#include <memory>
#include <string>

namespace PlayerKit {

class CDamageLog;

// What the user chose about a file's sound.
struct AudioSettings {
    // 0: the file's best audio stream (FFmpeg's choice); N >= 1: its N-th
    // audio stream in file order, as mpv's --aid counts.
    int streamNumber = 0;
    // A PulseAudio sink by name (CPulseOutput::listDevices); empty: the
    // server's default sink.
    std::string device;
    // Where undecodable sound is told about, with the picture's damage; may
    // be null (nothing is told).
    std::shared_ptr<CDamageLog> damage;
};

} // namespace PlayerKit
