/*
 * Plays a file's sound on a worker thread and tells the time from what the output has played.
 * start() and seek() post a segment, a stretch of sound beginning at a given position; run() picks
 * it up, restarts the output, positions the decoder and keeps the output filled. A new segment
 * begins paused, so the caller waits for primed() and then calls play(). The mutex guards the
 * flags shared by the caller, the clocks and the worker, which releases it while decoding, writing
 * or waiting.
 */
#include "CAudioPlayback.h"

#include <utility>

namespace PlayerKit {

// The decoder comes first because its rate and channels shape the output stream. If the output
// then fails, *noStream stays false: the file has sound that cannot be played.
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
    return std::unique_ptr<CAudioPlayback>(new CAudioPlayback(std::move(decoder), std::move(output)));
}

CAudioPlayback::CAudioPlayback(std::unique_ptr<CAudioDecoder> audioDecoder, std::unique_ptr<CPulseOutput> audioOutput)
    : decoder(std::move(audioDecoder)), output(std::move(audioOutput))
{
    // Both clocks share readClock(). The leading one adds the display latency while running, so
    // 1,000,000 us with a latency of 20,000 reads 1,020,000; when stopped it shows the plain
    // position. The callbacks capture this, hence the detaching in stop().
    soundClock = Plinth::attach(new CAudioClock([this](int64_t* us) { return readClock(us); }));
    leadingClock = Plinth::attach(new CAudioClock([this](int64_t* us) {
        const bool running = readClock(us);
        if (running)
            *us += displayLatencyUs.load();
        return running;
    }));
}

CAudioPlayback::~CAudioPlayback()
{
    stop();
}

void CAudioPlayback::start(int64_t fromMs)
{
    // A second start() while the thread exists does nothing; moving the position is seek()'s work.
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
        // Ends the worker's wait for room in the output, so it returns to the loop and finds the
        // pending segment.
        interrupt.store(true);
        wake.notify_all();
    }
    // The old segment's sound stops now, not when the thread gets round to
    // replacing its stream.
    output->setPaused(true);
    output->wake();
}

// Call with the mutex held. It resets the state of the old segment and sets paused, so play() is
// needed after a seek even if sound was playing before.
void CAudioPlayback::requestSegmentLocked(int64_t ms)
{
    segmentPending = true;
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
    // Failure and end of sound count as primed too: a sound shorter than the output's buffer would
    // not fill it, and a caller waiting to start would be stuck.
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
    int64_t played = 0;
    // The mark that readClock() must see passed before it calls the sound heard. With no device
    // time yet it is -1, so a first fresh reading of 0 is enough.
    playedAtPlayUs = segmentReady && output->playedUs(&played) ? played : -1;
    // If the segment is not ready yet, run() unpauses the output once it is.
    if (segmentReady)
        output->setPaused(false);
}

void CAudioPlayback::pause()
{
    std::lock_guard<std::mutex> lock(mutex);
    paused = true;
    // After the next play() the clock waits again for the device's time to move.
    started = false;
    if (segmentReady)
        output->setPaused(true);
}

// Returns whether the clock is running and puts the position in *us: with a segment at 5000 ms and
// 250,000 us played, 5,250,000. While a seek is pending it already shows the target; in the other
// cases without a reading *us is left untouched.
bool CAudioPlayback::readClock(int64_t* us)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t segmentUs = segmentStartMs * 1000;
    int64_t played = 0;
    bool fresh = false;
    if (!segmentReady || segmentPending || hasFailed || !output->playedUs(&played, &fresh)) {
        if (segmentPending)
            *us = segmentUs;
        return false;
    }
    // Before the segment's first play() the device may report a few ms of
    // a stream that has played nothing: the clock stands at the position.
    *us = segmentPlayed ? segmentUs + played : segmentUs;
    if (paused)
        return false;
    // Heard: the device's time, reported since the start, moved on.
    if (!started && fresh && played > playedAtPlayUs)
        started = true;
    // Stops once the decoder has ended and what was written has been played out.
    return started && !(soundEnded && (output->drained() || played >= output->writtenUs()));
}

// Reads the leading clock, display latency included, rounded to the nearest millisecond: 1,234,500
// us gives 1235.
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
    int64_t played = 0;
    // An output that can no longer report its time counts as finished, so it cannot keep the
    // playback waiting for its end.
    return output->drained() || !output->playedUs(&played) || played >= output->writtenUs();
}

bool CAudioPlayback::failed(std::string* message)
{
    std::string why;
    const bool outputFailed = output->failed(&why);
    std::lock_guard<std::mutex> lock(mutex);
    // Takes over a failure the output reports by itself, which the worker may not have met. The
    // first reason is kept, and a seek does not clear it.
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
    SoundFigures f;
    f.underruns = output->underruns();
    return f;
}

void CAudioPlayback::setSpeed(double) {}

// Flags and wake-ups come before the join so that a worker asleep or waiting for room sees them.
// The mutex is released first, as run() needs it to leave its loop. A second call, as from the
// destructor, finds no thread to join.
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
            // Cleared together with the interrupt under the lock, so a seek arriving during the
            // slow work below sets both again and is not lost.
            segmentPending = false;
            interrupt.store(false);
            lock.unlock();
            const bool streamMade = output->beginSegment();
            std::string why;
            const bool positioned = streamMade && decoder->seek(target);
            if (streamMade && !positioned)
                why = decoder->lastError();
            lock.lock();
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
            // Skips segmentReady, or the clock would pair the newer position with the older
            // stream.
            if (segmentPending)
                continue; // another seek came meanwhile
            segmentReady = streamMade;
            if (segmentReady && !paused)
                output->setPaused(false);
            continue;
        }
        if (hasFailed || soundEnded) {
            // Sleeps until a seek, a stop or a failure; the loop tests the flags again, so a
            // spurious wake-up does no harm.
            wake.wait(lock);
            continue;
        }
        if (pendingOffset >= pending.size()) {
            // Reading may take long, so the lock is released; run() alone touches pending and the
            // decoder once the thread is going.
            lock.unlock();
            const CAudioDecoder::ReadResult result = decoder->read(&pending);
            const std::string why = result == CAudioDecoder::ReadResult::kError ? decoder->lastError() : std::string();
            lock.lock();
            pendingOffset = 0;
            if (segmentPending || stopping)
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
        // In bytes, while pendingOffset counts 16-bit values: 1024 stereo frames are 2048 values,
        // or 4096 bytes.
        const size_t left = (pending.size() - pendingOffset) * sizeof(int16_t);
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
        // A partial write leaves the rest for the next round: 1000 bytes of 4096 advance the
        // offset by 500 values.
        pendingOffset += static_cast<size_t>(written) / sizeof(int16_t);
    }
}

} // namespace PlayerKit
