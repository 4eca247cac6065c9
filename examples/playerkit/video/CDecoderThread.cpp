/*
 * Decodes on a worker thread into a ring of ready frames, which the render side empties through
 * tryPop. The worker loop takes a pending seek first, sleeps when it has nothing to do, and
 * otherwise borrows a pool frame, reads into it and queues it. Decoding and seeking run with the
 * mutex released, so control calls can change the state meanwhile; a generation number tells the
 * worker that its result is out of date. Seek and stop must reach the worker in either of two
 * waits, its own condition variable or the pool's.
 */
#include "video/CDecoderThread.h"

#include <algorithm>
#include <utility>

namespace PlayerKit {

CDecoderThread::CDecoderThread(IFrameSource& frameSource, Plinth::CObjectPtr<CFramePool> framePool, int frames)
    : source(frameSource), pool(std::move(framePool)), capacity(frames > 0 ? frames : 1)
{
    ring.resize(static_cast<size_t>(capacity));
}

CDecoderThread::~CDecoderThread()
{
    stop();
}

void CDecoderThread::start(int64_t fromMs)
{
    if (worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        interrupt.store(false);
        const int64_t startMs = source.info().startMs;
        // At or before the media's start no seek is made, and reading begins where the source
        // stands; INT64_MIN takes this path.
        if (fromMs > startMs) {
            seekPending = true;
            seekTarget = fromMs;
        }
    }
    worker = std::thread(&CDecoderThread::run, this);
}

void CDecoderThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        interrupt.store(true);
        wake.notify_all();
    }
    // The worker may be blocked in the pool's acquire, where notifying wake does not reach it.
    pool->wakeWaiters();
    if (worker.joinable())
        worker.join();

    {
        // Cleared only after the join, when no worker is left to refill the ring. Waiters in
        // waitReady then return, because stopping is set.
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& slot : ring)
            slot.reset();
        head = 0;
        count = 0;
        readyChanged.notify_all();
    }
}

void CDecoderThread::seek(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < count; ++i)
            ring[static_cast<size_t>((head + i) % capacity)].reset();
        head = 0;
        count = 0;
        seekPending = true;
        seekTarget = ms;
        ++generation;
        // An ended source leaves the worker asleep; clearing this lets it read again from the new
        // position.
        sourceEnded = false;
        interrupt.store(true);
        wake.notify_all();
    }
    pool->wakeWaiters();
}

Plinth::CObjectPtr<CVideoFrame> CDecoderThread::tryPop()
{
    Plinth::CObjectPtr<CVideoFrame> frame;
    std::lock_guard<std::mutex> lock(mutex);
    if (count == 0)
        return frame;
    frame = std::move(ring[static_cast<size_t>(head)]);
    head = (head + 1) % capacity;
    --count;
    // A full ring puts the worker to sleep, so each pop has to wake it.
    wake.notify_all();
    return frame;
}

int64_t CDecoderThread::peekTimeMs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count ? ring[static_cast<size_t>(head)]->timeMs() : -1;
}

int CDecoderThread::depth() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

bool CDecoderThread::drained() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sourceEnded && !seekPending && count == 0;
}

// Can be true while frames are still queued, unlike drained().
bool CDecoderThread::ended() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sourceEnded && !seekPending;
}

bool CDecoderThread::failed(std::string* message) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (sourceFailed && message)
        *message = failure;
    return sourceFailed;
}

int64_t CDecoderThread::seeksDone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seeksCompleted;
}

bool CDecoderThread::readyLocked(int wanted) const
{
    // A full ring counts as ready even when more was asked for: with capacity 4 and wanted 6, the
    // wait ends at 4 frames instead of running into the timeout. During a pending seek nothing
    // counts as ready.
    return !seekPending && (count >= wanted || count == capacity || sourceEnded || sourceFailed || stopping);
}

bool CDecoderThread::waitReady(int wanted, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return readyChanged.wait_for(lock, timeout, [&] { return readyLocked(wanted); });
}

DropRule dropRuleFor(int64_t seekDiscardBeforeMs, int64_t runningClockMs, int64_t frameDurationMs, bool starving)
{
    // The render skips a frame late by a frame duration or more once a later
    // one is queued; a picture already that late by a further duration
    // before it is even converted would only be converted to be skipped.
    // But with nothing queued, here or in the render, the render shows a
    // late frame rather than none, and so the next picture is converted
    // whatever its time: the picture moves as fast as the machine decodes.
    if (runningClockMs != INT64_MIN && !starving) {
        // With the clock at 1000 and 40 ms frames the limit is 960. A seek target of 500 gives way
        // to it, while a target of 2000 stays in force.
        const int64_t lateBeforeMs = runningClockMs - std::max<int64_t>(1, frameDurationMs);
        if (lateBeforeMs > seekDiscardBeforeMs)
            return DropRule{lateBeforeMs, true};
    }
    return DropRule{seekDiscardBeforeMs, false};
}

void CDecoderThread::tellSourceWhatToDrop(int64_t seekDiscardBeforeMs, int queuedHere)
{
    // The clock is read outside `mutex` (it takes locks of its own).
    const bool starving = queuedHere == 0 && pool->outstanding() <= 0;
    // INT64_MIN stands for a clock that does not run, so a starving queue leaves only the seek
    // target as the limit.
    const int64_t clockMs = starving ? INT64_MIN : pool->runningClockMs();
    const DropRule rule = dropRuleFor(seekDiscardBeforeMs, clockMs, source.info().frameDurationMs, starving);
    source.dropBefore(rule.beforeMs, rule.behindClock);
}

void CDecoderThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (seekPending) {
            // Seeks requested in quick succession overwrite the target, so the worker carries out
            // just the latest and counts it once.
            const int64_t target = seekTarget;
            seekPending = false;
            // Cannot erase a stop request, since stopping was checked under this same lock. A seek
            // or stop arriving after the unlock sets the flag again.
            interrupt.store(false);
            lock.unlock();
            const bool ok = source.seek(target);
            const std::string why = ok ? std::string() : source.lastError();
            lock.lock();
            ++seeksCompleted;
            discardBeforeMs = target;
            if (!ok) {
                sourceFailed = true;
                failure = why;
            }
            readyChanged.notify_all();
            continue;
        }
        if (sourceEnded || sourceFailed || count == capacity) {
            wake.wait(lock);
            continue;
        }

        // Copied before unlocking, because a seek may change these fields while the frame is being
        // decoded.
        const uint64_t decoding = generation;
        const int64_t discardBefore = discardBeforeMs;
        const int queued = count;
        lock.unlock();
        Plinth::CObjectPtr<CVideoFrame> frame = pool->acquire(interrupt);
        IFrameSource::ReadResult result = IFrameSource::ReadResult::kError;
        std::string why;
        if (frame) {
            tellSourceWhatToDrop(discardBefore, queued);
            result = source.readFrame(*frame.get());
            if (result == IFrameSource::ReadResult::kError)
                why = source.lastError();
            // Reported before the generation check, so late drops are counted even when the read's
            // result is then discarded.
            if (const int64_t late = source.takeLateDropped())
                pool->onLateDropped(late);
        }
        lock.lock();

        // After a seek, an end or error from the old position is ignored as well; recording it
        // would halt decoding at the new one.
        if (!frame || decoding != generation || seekPending)
            continue; // interrupted, or decoded for a position left behind
        switch (result) {
        case IFrameSource::ReadResult::kEnd:
            sourceEnded = true;
            readyChanged.notify_all();
            break;
        case IFrameSource::ReadResult::kError:
            sourceFailed = true;
            failure = why;
            readyChanged.notify_all();
            break;
        case IFrameSource::ReadResult::kFrame:
            // For a target of 1000 and 40 ms frames, the frame at 960 ends exactly there and is
            // dropped; one at 961 is still showing and is kept.
            if (frame->timeMs() + source.info().frameDurationMs <= discardBefore)
                break; // before the seek target
            // Room is certain: the ring was not full before unlocking, and only this thread adds
            // frames. With capacity 4, head 3 and count 2, the frame goes into slot 1.
            ring[static_cast<size_t>((head + count) % capacity)] = std::move(frame);
            ++count;
            readyChanged.notify_all();
            break;
        }
    }
    lock.unlock();
}

} // namespace PlayerKit
