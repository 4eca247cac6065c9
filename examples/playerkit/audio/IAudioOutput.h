#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace PlayerKit {

// Where the sound goes: a device buffer written in segments, corked and
// uncorked, that says which sample is being heard now. CPulseOutput is the
// real one; the tests script one.
//
// Segments: every start and seek begins a new segment (beginSegment), held
// (corked), whose time counts from 0 at its first sample.
//
// Threads: the audio thread writes (beginSegment, writeSome, waitWritable,
// endOfSound); the controlling thread corks (setPaused), wakes and sets the
// volume; the render thread reads the time (deviceTime). Each operation may
// be called on any of them at once with the others.
class IAudioOutput {
public:
    // Where the device is in the current segment.
    struct DeviceTime {
        // Microseconds from the segment's first sample to the one heard now.
        int64_t playedUs = 0;
        // The device reported since the last cork or uncork that it plays
        // the segment's sound (not held, not run dry): playedUs moves on
        // with the wall clock.
        bool playing = false;
    };

    virtual ~IAudioOutput() = default;

    // A new, held segment in place of the one before (whose sound is
    // dropped). false when the output failed, or interrupt was set and
    // wake() called while it waited for the device.
    virtual bool beginSegment(const std::atomic<bool>& interrupt) = 0;
    // Writes as much of bytes as the device takes now; the count written,
    // or -1 when the output failed.
    virtual long writeSome(const void* data, size_t bytes) = 0;
    // Waits until the device takes more, it failed, or interrupt was set and
    // wake() called. false unless there is room.
    virtual bool waitWritable(const std::atomic<bool>& interrupt) = 0;
    // Ends a wait of beginSegment or waitWritable whose interrupt was set.
    virtual void wake() = 0;
    // No more samples come in this segment: the device plays out what it has.
    virtual void endOfSound() = 0;
    // After endOfSound: the segment's last sample was heard.
    virtual bool drained() = 0;

    // Holds or releases the segment's sound; returns at once.
    virtual void setPaused(bool paused) = 0;
    // Volume 0..1 on the scale desktop mixers show (cubic), and mute; kept
    // for later segments too.
    virtual void setVolume(double volume, bool muted) = 0;

    // false while the device has not reported on the segment yet.
    virtual bool deviceTime(DeviceTime* time) = 0;
    // Microseconds written into the current segment.
    virtual int64_t writtenUs() = 0;
    virtual int64_t underruns() = 0;
    // The device went away or failed; *message says why.
    virtual bool failed(std::string* message = nullptr) = 0;
};

} // namespace PlayerKit
