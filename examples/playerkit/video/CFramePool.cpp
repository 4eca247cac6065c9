#include "video/CFramePool.h"

#include <algorithm>
#include <chrono>

#include "media/MediaTime.h"

namespace PlayerKit {

namespace {
// The render's own clock ticks in milliseconds; a clock without a readable
// time base is read the same way.
constexpr Weft::TimeBase kMilliseconds{1, 1000};
// A hand-over that took longer than this to reach the screen was held up
// (a window being mapped, a paused GUI thread), not a display's latency.
constexpr int64_t kLongestDisplayLatencyUs = 100000;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

Plinth::CObjectPtr<CFramePool> CFramePool::create(int count, int frameWidth, int frameHeight)
{
    return Plinth::attach(new CFramePool(count, frameWidth, frameHeight));
}

CFramePool::CFramePool(int count, int frameWidth, int frameHeight)
    : frameCount(count > 0 ? count : 0), width(frameWidth > 0 ? frameWidth : 0), height(frameHeight > 0 ? frameHeight : 0)
{
    freeFrames.reserve(static_cast<size_t>(frameCount));
    retired.reserve(static_cast<size_t>(frameCount));
    allFrames.reserve(static_cast<size_t>(frameCount));
    for (int i = 0; i < frameCount; ++i) {
        auto* frame = new CVideoFrame(this, width, height);
        allFrames.push_back(frame);
        freeFrames.push_back(frame);
    }
}

CFramePool::~CFramePool()
{
    for (CVideoFrame* frame : allFrames)
        delete frame;
}

Plinth::CObjectPtr<CVideoFrame> CFramePool::tryAcquire()
{
    CVideoFrame* frame = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (freeFrames.empty())
            return {};
        frame = freeFrames.back();
        freeFrames.pop_back();
    }
    addRef(); // the frame's reference to its pool, given back in recycle
    frame->resetForReuse();
    // A new frame still has the count it was made with; a recycled one is at
    // 0 after its last release.
    if (frame->fresh)
        frame->fresh = false;
    else
        frame->addRef();
    return Plinth::attach(frame);
}

Plinth::CObjectPtr<CVideoFrame> CFramePool::acquire(const std::atomic<bool>& interrupt)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        frameFreed.wait(lock, [&] { return !freeFrames.empty() || interrupt.load(); });
        if (interrupt.load())
            return {};
    }
    return tryAcquire();
}

void CFramePool::wakeWaiters()
{
    std::lock_guard<std::mutex> lock(mutex);
    frameFreed.notify_all();
}

int CFramePool::freeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(freeFrames.size());
}

int CFramePool::retiredCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(retired.size());
}

void CFramePool::setClock(Shuttle::ISyncClock* newClock)
{
    replaceClock(clock, newClock);
}

void CFramePool::setAudioClock(Shuttle::ISyncClock* newClock)
{
    replaceClock(audioClock, newClock);
}

void CFramePool::replaceClock(Plinth::CObjectPtr<Shuttle::ISyncClock>& slot, Shuttle::ISyncClock* newClock)
{
    Plinth::CObjectPtr<Shuttle::ISyncClock> old;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        old = std::move(slot);
        slot = newClock;
    }
    // old is released here, outside the lock.
}

void CFramePool::onFirstLock(CVideoFrame& frame)
{
    delivered.fetch_add(1);
    const int64_t frameTime = frame.timeMs();
    lastLockedTimeMs.store(frameTime);
    lastLockedSequence.store(frame.sequenceNumber());
    lastLocked.store(&frame);

    std::lock_guard<std::mutex> lock(screenMutex);
    // A render that locks the next frame before it unlocks this one has
    // replaced it in the engine all the same.
    if (deliveredLast && !deliveredLastPainted)
        overwritten.fetch_add(1);
    deliveredLast = &frame;
    deliveredLastTimeMs = frameTime;
    deliveredLastNs = steadyNs();
    deliveredLastPainted = false;
}

void CFramePool::onLastUnlock(CVideoFrame& frame)
{
    // The render unlocks a frame only after the engine forgot its planes.
    std::lock_guard<std::mutex> lock(screenMutex);
    if (deliveredLast != &frame)
        return;
    if (!deliveredLastPainted)
        overwritten.fetch_add(1);
    deliveredLast = nullptr;
}

CFramePool::PaintTicket CFramePool::paintBegins()
{
    PaintTicket ticket;
    std::lock_guard<std::mutex> lock(screenMutex);
    if (!deliveredLast || deliveredLastPainted)
        return ticket;
    deliveredLastPainted = true;
    shown.fetch_add(1);
    ticket.showsFrame = true;
    ticket.frameTimeMs = deliveredLastTimeMs;
    ticket.deliveredNs = deliveredLastNs;
    return ticket;
}

namespace {

// The clock's time in ms.
int64_t readMs(Shuttle::ISyncClock* clock)
{
    Weft::TimeBase record = kMilliseconds;
    const Weft::TimeBase* base = clock->getTimeBase(&record);
    return toMilliseconds(clock->getTime(), base ? *base : kMilliseconds);
}

} // namespace

void CFramePool::paintEnded(const PaintTicket& ticket)
{
    if (!ticket.showsFrame)
        return;
    const int64_t latencyUs = (steadyNs() - ticket.deliveredNs) / 1000;
    if (latencyUs >= 0 && latencyUs <= kLongestDisplayLatencyUs) {
        latencies[static_cast<size_t>(latencyNext)] = latencyUs;
        latencyNext = (latencyNext + 1) % kLatencyWindow;
        latencyCount = std::min(latencyCount + 1, kLatencyWindow);
        std::array<int64_t, kLatencyWindow> sorted = latencies;
        const auto middle = sorted.begin() + latencyCount / 2;
        std::nth_element(sorted.begin(), middle, sorted.begin() + latencyCount);
        // Not from the first few: a first paint sets up GL and takes far
        // longer than the paints after it.
        if (latencyCount >= kLatencySettled)
            medianDisplayLatencyUs.store(*middle);
    }
    // Read outside the lock: a clock's reading takes locks of its own (the
    // sound's), and the references keep both alive meanwhile.
    Plinth::CObjectPtr<Shuttle::ISyncClock> sound;
    Plinth::CObjectPtr<Shuttle::ISyncClock> own;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        sound = audioClock;
        own = clock;
    }
    if (sound && sound->isRunning()) {
        const int64_t offset = ticket.frameTimeMs - readMs(sound.get());
        const int64_t magnitude = offset < 0 ? -offset : offset;
        const int64_t samples = avSamples.fetch_add(1);
        avSumMs.fetch_add(offset);
        if (samples == 0 || magnitude > avWorstAbsMs.load())
            avWorstAbsMs.store(magnitude);
        avAbsHistogram[static_cast<size_t>(magnitude < kOffsetBins - 1 ? magnitude : kOffsetBins - 1)].fetch_add(1);
    }
    if (!own || !own->isRunning())
        return;
    const int64_t now = readMs(own.get());
    const int64_t lateness = now - ticket.frameTimeMs;
    const int64_t samples = latenessSamples.fetch_add(1);
    latenessSumMs.fetch_add(lateness);
    if (samples == 0 || lateness > worstLatenessMs.load())
        worstLatenessMs.store(lateness);
}

void CFramePool::recycle(CVideoFrame* frame)
{
    const bool wasLocked = frame->everLocked.load();
    const int32_t handedIn = frame->handedEpoch.load();
    if (!wasLocked && handedIn >= 0) {
        if (handedIn == epochCounter.load())
            skipped.fetch_add(1);
        else
            dropped.fetch_add(1);
    }
    CVideoFrame* expected = frame;
    if (lastLocked.compare_exchange_strong(expected, nullptr)) {
        lastLockedTimeMs.store(-1);
        lastLockedSequence.store(-1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (frame->isLocked())
            retired.push_back(frame); // somebody may still read its pixels
        else
            freeFrames.push_back(frame);
        frameFreed.notify_all();
    }
    // May delete the pool, and with it the frame.
    release();
}

bool CFramePool::deliveredFrameAwaitsPaint()
{
    std::lock_guard<std::mutex> lock(screenMutex);
    return deliveredLast && !deliveredLastPainted;
}

int64_t CFramePool::runningClockMs() const
{
    // Read outside the lock, as in paintEnded: the reading takes the
    // clock's own locks, and the reference keeps it alive meanwhile.
    Plinth::CObjectPtr<Shuttle::ISyncClock> own;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        own = clock;
    }
    if (!own || !own->isRunning())
        return INT64_MIN;
    return readMs(own.get());
}

int64_t CFramePool::outstanding() const
{
    const int64_t fates = delivered.load() + skipped.load() + dropped.load();
    return handed.load() - fates;
}

PlaybackCounters CFramePool::counters() const
{
    // Fates before hand-overs: a frame is counted handed before its fate, so
    // read this way round outstanding() is never below the truth. The
    // screen's fates come first too: a frame is delivered before it is shown
    // or overwritten.
    PlaybackCounters c;
    c.shown = shown.load();
    c.overwritten = overwritten.load();
    c.delivered = delivered.load();
    c.skipped = skipped.load();
    c.dropped = dropped.load();
    c.handed = handed.load();
    c.lateDropped = lateDropped.load();
    c.latenessSamples = latenessSamples.load();
    c.latenessSumMs = latenessSumMs.load();
    c.worstLatenessMs = worstLatenessMs.load();
    c.avSamples = avSamples.load();
    c.avSumMs = avSumMs.load();
    c.avWorstAbsMs = avWorstAbsMs.load();
    // The smallest offset that 95 % of the samples do not exceed.
    const int64_t wanted = (c.avSamples * 95 + 99) / 100;
    int64_t seen = 0;
    for (int bin = 0; bin < kOffsetBins && c.avSamples > 0; ++bin) {
        seen += avAbsHistogram[static_cast<size_t>(bin)].load();
        if (seen >= wanted) {
            c.avP95AbsMs = bin;
            break;
        }
    }
    return c;
}

} // namespace PlayerKit
