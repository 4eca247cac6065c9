#pragma once

// A sound output whose device the test plays: it takes `roomBytes` and then
// waits (as a full device buffer does) until the test makes room or the
// waiter is interrupted; its time is what the test sets. Every call is
// logged in order, so a test can see what was asked of the device and when.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/IAudioOutput.h"

class ScriptedOutput : public PlayerKit::IAudioOutput {
public:
    bool beginSegment(const std::atomic<bool>& interrupt) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        log.push_back("begin");
        // A server slow to make the stream: until the test lets it, or the
        // wait is interrupted.
        changed.wait(lock, [&] { return !holdBegin || interrupt.load(); });
        if (holdBegin)
            return false;
        written = 0;
        time = {};
        ++segments;
        changed.notify_all();
        return true;
    }
    long writeSome(const void*, size_t bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const size_t taken = std::min(bytes, roomBytes - std::min(roomBytes, written));
        written += taken;
        return static_cast<long>(taken);
    }
    bool waitWritable(const std::atomic<bool>& interrupt) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.notify_all();
        changed.wait(lock, [&] { return interrupt.load() || written < roomBytes; });
        return written < roomBytes;
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
    void endOfSound() override {}
    bool drained() override { return false; }
    void setPaused(bool paused) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(paused ? "cork" : "uncork");
    }
    void setVolume(double, bool) override {}
    bool deviceTime(DeviceTime* out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported)
            return false;
        *out = time;
        return true;
    }
    int64_t writtenUs() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int64_t>(written / 4) * 1000000 / 48000;
    }
    int64_t underruns() override { return 0; }
    bool failed(std::string*) override { return false; }

    // The test's side.
    void report(int64_t playedUs, bool playing)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reported = true;
        time.playedUs = playedUs;
        time.playing = playing;
    }
    void releaseBegin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdBegin = false;
        changed.notify_all();
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    int segmentsBegun()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return segments;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holdBegin = false;
    size_t roomBytes = 48000 * 4 / 10; // 100 ms of 16-bit stereo at 48 kHz
    size_t written = 0;
    bool reported = false;
    DeviceTime time;
    int segments = 0;
    std::vector<std::string> log;
};
