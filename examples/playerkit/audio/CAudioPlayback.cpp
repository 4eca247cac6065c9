#include "audio/CAudioPlayback.h"

#include <chrono>
#include <utility>

#include "audio/CPulseOutput.h"

namespace PlayerKit {

std::unique_ptr<CAudioPlayback> CAudioPlayback::open(const std::string& path, std::string* error, bool* noStream,
                                                     const AudioSettings& settings)
{
    std::unique_ptr<CAudioDecoder> decoder = CAudioDecoder::open(path, error, noStream, settings);
    if (!decoder)
        return nullptr;
    std::unique_ptr<CPulseOutput> output = CPulseOutput::connect(decoder->sampleRate(), decoder->channels(),
                                                                 decoder->channelMask(), settings.device, error);
    if (!output)
        return nullptr;
    return create(std::move(decoder), std::move(output));
}

std::unique_ptr<CAudioPlayback> CAudioPlayback::create(std::unique_ptr<CAudioDecoder> decoder,
                                                       std::unique_ptr<IAudioOutput> output)
{
    if (!decoder || !output)
        return nullptr;
    return std::unique_ptr<CAudioPlayback>(new CAudioPlayback(std::move(decoder), std::move(output)));
}

namespace {

int64_t wallUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A device report may put the sample heard a few ms before the last
// reading's (a rewind, the jitter of the reports): within this the clock
// holds instead of stepping back. Further back is a real jump and followed.
constexpr int64_t kLargestHeldStepBackUs = 50000;

} // namespace

CAudioPlayback::CAudioPlayback(std::unique_ptr<CAudioDecoder> audioDecoder, std::unique_ptr<IAudioOutput> audioOutput)
    : decoder(std::move(audioDecoder)), output(std::move(audioOutput))
{
    decoder->setInterrupt(&interrupt);
    soundClock = Plinth::attach(new CAudioClock([this](int64_t* us) { return readClock(us); }));
    // The lead is added to every time the reader gives, running or not, so
    // the clock does not step back by it when the sound pauses or ends.
    leadingClock = Plinth::attach(new CAudioClock([this](int64_t* us) {
        int64_t playing = *us - displayLatencyUs.load();
        const bool running = readClock(&playing);
        *us = playing + displayLatencyUs.load();
        return running;
    }));
}

CAudioPlayback::~CAudioPlayback()
{
    stop();
}

void CAudioPlayback::start(int64_t fromMs)
{
    if (worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        requestSegmentLocked(fromMs);
    }
    worker = std::thread(&CAudioPlayback::run, this);
}

void CAudioPlayback::seek(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestSegmentLocked(ms);
        interrupt.store(true);
        wake.notify_all();
    }
    // The old segment's sound stops now, not when the thread gets round to
    // replacing its stream.
    output->setPaused(true);
    output->wake();
}

void CAudioPlayback::requestSegmentLocked(int64_t ms)
{
    segmentPending = true;
    segmentClockUs = -1;
    lastMovedWallUs = -1;
    segmentStartMs = ms;
    segmentReady = false;
    segmentPlayed = false;
    isPrimed = false;
    paused = true;
    started = false;
}

bool CAudioPlayback::primed()
{
    std::lock_guard<std::mutex> lock(mutex);
    return hasFailed || (!segmentPending && (isPrimed || soundEnded));
}

void CAudioPlayback::play()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!paused)
        return;
    paused = false;
    started = false;
    segmentPlayed = true;
    IAudioOutput::DeviceTime device;
    playedAtPlayUs = segmentReady && output->deviceTime(&device) ? device.playedUs : -1;
    if (segmentReady)
        output->setPaused(false);
}

void CAudioPlayback::pause()
{
    std::lock_guard<std::mutex> lock(mutex);
    paused = true;
    started = false;
    if (segmentReady)
        output->setPaused(true);
}

bool CAudioPlayback::readClock(int64_t* us)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t segmentUs = segmentStartMs * 1000;
    if (segmentPending || !segmentReady) {
        *us = segmentUs; // the new position, until its sound is heard
        lastMovedWallUs = -1;
        return false;
    }
    IAudioOutput::DeviceTime device;
    if (hasFailed || !output->deviceTime(&device)) {
        if (!hasFailed)
            *us = std::max(segmentUs, segmentClockUs);
        lastMovedWallUs = -1;
        return false; // a failed sound stands where it was
    }
    // Before the segment's first play() nothing of it was heard, whatever
    // the device says.
    const int64_t played = segmentPlayed ? device.playedUs : 0;
    if (paused && segmentClockUs >= 0) {
        // Held where it stood at the pause: the device's reports on the
        // cork, a ms or two later, move on only once it plays again.
        *us = segmentClockUs;
        lastMovedWallUs = -1;
        return false;
    }
    int64_t media = segmentUs + static_cast<int64_t>(static_cast<double>(played) * segmentSpeed);
    if (media < segmentClockUs && segmentClockUs - media <= kLargestHeldStepBackUs)
        media = segmentClockUs;
    segmentClockUs = media;
    *us = media;
    if (paused) {
        lastMovedWallUs = -1;
        return false;
    }
    // Heard: the device reports since the play() that it plays, and its
    // time moved on from where it stood then.
    if (!started && device.playing && device.playedUs > playedAtPlayUs)
        started = true;
    // Running while the device runs dry, too: the clock then stands with
    // the sound that stopped, and the picture the render follows holds with
    // it (a hold in the figures).
    const bool allHeard = soundEnded && (output->drained() || device.playedUs >= output->writtenUs());
    const bool running = started && !allHeard;
    if (running)
        noteRunningLocked(media);
    else
        lastMovedWallUs = -1;
    return running;
}

void CAudioPlayback::noteRunningLocked(int64_t mediaUs)
{
    const int64_t now = wallUs();
    soundFigures.playedMs = mediaUs / 1000;
    if (lastMovedWallUs >= 0 && mediaUs <= heldAtUs) {
        stoodUntilWallUs = now; // seen standing, not merely unread
        return;
    }
    // How long it was seen standing since it last moved: readings far
    // apart (nobody read the clock) are no hold.
    if (lastMovedWallUs >= 0) {
        const int64_t heldMs = (stoodUntilWallUs - lastMovedWallUs) / 1000;
        if (heldMs > SoundFigures::kHoldMs) {
            ++soundFigures.clockHolds;
            soundFigures.longestHoldMs = std::max(soundFigures.longestHoldMs, heldMs);
        }
    }
    lastMovedWallUs = now;
    stoodUntilWallUs = now;
    heldAtUs = mediaUs;
}

bool CAudioPlayback::clockMs(int64_t* ms)
{
    int64_t us = 0;
    const bool running = leadingClock->isRunning();
    us = leadingClock->getTime();
    *ms = (us + 500) / 1000;
    return running;
}

bool CAudioPlayback::finished()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!soundEnded || segmentPending || !segmentReady)
        return false;
    IAudioOutput::DeviceTime device;
    return output->drained() || !output->deviceTime(&device) || device.playedUs >= output->writtenUs();
}

bool CAudioPlayback::failed(std::string* message)
{
    std::string why;
    const bool outputFailed = output->failed(&why);
    std::lock_guard<std::mutex> lock(mutex);
    if (outputFailed && !hasFailed)
        failLocked(why);
    if (hasFailed && message)
        *message = failure;
    return hasFailed;
}

void CAudioPlayback::failLocked(const std::string& why)
{
    if (hasFailed)
        return;
    hasFailed = true;
    failure = why;
    wake.notify_all();
}

SoundFigures CAudioPlayback::figures()
{
    std::lock_guard<std::mutex> lock(mutex);
    SoundFigures f = soundFigures;
    f.underruns = output->underruns();
    return f;
}

void CAudioPlayback::setSpeed(double speed)
{
    std::lock_guard<std::mutex> lock(mutex);
    requestedSpeed = std::clamp(speed, 0.5, 2.0);
}

void CAudioPlayback::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        interrupt.store(true);
        wake.notify_all();
    }
    output->wake();
    if (worker.joinable())
        worker.join();
    soundClock->detach();
    leadingClock->detach();
    output->setPaused(true);
}

void CAudioPlayback::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (segmentPending) {
            const int64_t target = segmentStartMs;
            const double speed = requestedSpeed;
            segmentPending = false;
            interrupt.store(false);
            lock.unlock();
            const bool streamMade = output->beginSegment(interrupt);
            std::string why;
            bool positioned = false;
            if (streamMade) {
                decoder->setSpeed(speed);
                positioned = decoder->seek(target);
                if (!positioned)
                    why = decoder->lastError();
            }
            lock.lock();
            if (segmentPending || stopping)
                continue; // a seek or a stop came meanwhile (and maybe cut the wait short)
            segmentSpeed = speed;
            pending.clear();
            pendingOffset = 0;
            isPrimed = false;
            soundEnded = false;
            if (!streamMade) {
                std::string outputWhy;
                output->failed(&outputWhy);
                failLocked(outputWhy);
            } else if (!positioned) {
                failLocked(why);
            }
            segmentReady = streamMade;
            if (segmentReady && !paused)
                output->setPaused(false);
            continue;
        }
        if (hasFailed || soundEnded) {
            wake.wait(lock);
            continue;
        }
        if (pendingOffset >= pending.size()) {
            lock.unlock();
            const CAudioDecoder::ReadResult result = decoder->read(&pending);
            const std::string why = result == CAudioDecoder::ReadResult::kError ? decoder->lastError() : std::string();
            lock.lock();
            pendingOffset = 0;
            if (segmentPending || stopping || result == CAudioDecoder::ReadResult::kInterrupted)
                continue; // decoded for a position left behind
            if (result == CAudioDecoder::ReadResult::kEnd) {
                soundEnded = true;
                output->endOfSound();
                continue;
            }
            if (result == CAudioDecoder::ReadResult::kError) {
                failLocked(why);
                continue;
            }
        }
        const size_t left = (pending.size() - pendingOffset) * sizeof(int16_t);
        if (left == 0)
            continue;
        lock.unlock();
        const long written = output->writeSome(pending.data() + pendingOffset, left);
        if (written >= 0 && static_cast<size_t>(written) < left) {
            {
                std::lock_guard<std::mutex> primedLock(mutex);
                isPrimed = true; // the buffer is full: the sound can start
            }
            // No room again means a seek, a stop or a failure, each seen
            // when the loop comes round.
            output->waitWritable(interrupt);
        }
        lock.lock();
        if (written < 0) {
            std::string why;
            output->failed(&why);
            failLocked(why.empty() ? std::string("the sound output failed") : why);
            continue;
        }
        pendingOffset += static_cast<size_t>(written) / sizeof(int16_t);
    }
}

} // namespace PlayerKit
