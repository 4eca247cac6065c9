#include "CPlayerController.h"

#include <algorithm>
#include <utility>

#include "MediaTime.h"
#include "shuttle/ResultCodes.h"

namespace PlayerKit {

namespace {

// The render's own clock ticks in milliseconds.
constexpr Weft::TimeBase kMilliseconds{1, 1000};

} // namespace

int framePoolSizeFor(int queueCapacity, int width, int height)
{
    // Frames in flight at once when memory is no concern: the decoder's
    // queue, the render's queue (it asks below 2 and gets up to
    // CFrameFeed::kFramesPerRequest more), the shown frame, the frame being
    // decoded, and one of slack for a release in progress.
    const int most = queueCapacity + 2 + CFrameFeed::kFramesPerRequest + 1 + 1;
    // Fewest that keep playback flowing: the render's two queued frames, the
    // one on screen, and one for the decoder to fill.
    constexpr int kFewest = 4;
    // What the frames may take together: at 720p every frame the queues can
    // use (10 frames of 2.8 MB), at 1080p eight (6.2 MB each), at 4K (25 MB
    // a frame) four, the fewest, as at 8K. Past four frames a big picture
    // gains no frames on screen, only memory: the decoder's own frames
    // (FFmpeg's threads hold one each) are the real headroom.
    constexpr int64_t kBudgetBytes = int64_t{48} << 20;
    const int64_t frameBytes = int64_t{width > 0 ? width : 1} * (height > 0 ? height : 1) * 3;
    const int64_t fits = kBudgetBytes / frameBytes;
    return static_cast<int>(std::max<int64_t>(kFewest, std::min<int64_t>(most, fits)));
}

namespace {

Weft::ParamValue int32Value(int32_t v)
{
    Weft::ParamValue value{};
    value.i32 = v;
    return value;
}

} // namespace

CPlayerController::CPlayerController(Shuttle::IRender* videoRender, std::unique_ptr<IFrameSource> frameSource)
    : CPlayerController(videoRender, std::move(frameSource), Settings())
{
}

CPlayerController::CPlayerController(Shuttle::IRender* videoRender, std::unique_ptr<IFrameSource> frameSource,
                                     const Settings& playerSettings)
    : settings(playerSettings), source(std::move(frameSource))
{
    render = videoRender;
    const SourceInfo& info = source->info();
    pool = CFramePool::create(framePoolSizeFor(settings.queueCapacity, info.width, info.height), info.width,
                              info.height);
    decoderThread = std::make_unique<CDecoderThread>(*source, pool, settings.queueCapacity);
    feed = Plinth::attach(new CFrameFeed(decoderThread.get(), pool.get()));
}

CPlayerController::~CPlayerController()
{
    stop();
}

int CPlayerController::start(int64_t fromMs)
{
    if (currentPhase != Phase::Idle)
        return Shuttle::kBadState;
    if (!render) {
        currentPhase = Phase::Failed;
        failureText = "no render";
        return Shuttle::kNullPointer;
    }
    const SourceInfo& info = source->info();
    int result = render->setListener(feed.get());
    if (result == Shuttle::kOk) {
        Weft::ParamValue width = int32Value(info.width);
        result = render->setParameter(Weft::kParamWidth, &width, 1);
    }
    if (result == Shuttle::kOk) {
        Weft::ParamValue height = int32Value(info.height);
        result = render->setParameter(Weft::kParamHeight, &height, 1);
    }
    if (result == Shuttle::kOk && info.pixelAspectNum != 0 && info.pixelAspectDen != 0) {
        Weft::ParamValue aspect{};
        aspect.pair.first = info.pixelAspectNum;
        aspect.pair.second = info.pixelAspectDen;
        result = render->setParameter(Weft::kParamPixelAspect, &aspect, 1);
    }
    if (result == Shuttle::kOk)
        result = render->open();
    if (result == Shuttle::kOk && !feed->isOpened())
        result = Shuttle::kBadState; // open() did nothing (a zero size)
    if (result != Shuttle::kOk) {
        failureText = "the video output refused " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                      " (code " + std::to_string(result) + ")";
        currentPhase = Phase::Failed;
        stop();
        currentPhase = Phase::Failed;
        return result;
    }
    opened = true;
    pool->setClock(render.get());

    const int64_t startMs = fromMs > info.startMs ? fromMs : info.startMs;
    decoderThread->start(startMs);
    render->setTime(startMs);
    beginPreroll(true);
    return Shuttle::kOk;
}

void CPlayerController::beginPreroll(bool resumeAfter)
{
    resumeAfterPreroll = resumeAfter;
    prerollStarted = std::chrono::steady_clock::now();
    currentPhase = Phase::Prerolling;
}

void CPlayerController::finishPreroll()
{
    if (resumeAfterPreroll) {
        render->setRendering(true);
        currentPhase = Phase::Playing;
        return;
    }
    // Paused: the picture at the new position as a still (pushFrame while
    // not rendering shows it at once).
    if (Plinth::CObjectPtr<CVideoFrame> still = decoderThread->tryPop()) {
        still->markHanded(pool->epoch());
        if (render->pushFrame(still.get()) != Shuttle::kOk)
            still->unmarkHanded();
    }
    currentPhase = Phase::Paused;
}

CPlayerController::Phase CPlayerController::poll()
{
    std::string why;
    switch (currentPhase) {
    case Phase::Prerolling:
        if (decoderThread->failed(&why)) {
            failureText = why;
            currentPhase = Phase::Failed;
            break;
        }
        if (decoderThread->waitReady(settings.prerollFrames, std::chrono::milliseconds(0)) ||
            std::chrono::steady_clock::now() - prerollStarted >= settings.prerollTimeout)
            finishPreroll();
        break;
    case Phase::Playing:
        if (decoderThread->failed(&why)) {
            failureText = why;
            currentPhase = Phase::Failed;
            break;
        }
        // The end: nothing more to decode, nothing ready, and every frame
        // handed over was shown or skipped. The render is paused on the last
        // picture, its clock still.
        if (feed->sourceExhausted() && pool->counters().outstanding() <= 0) {
            render->setRendering(false);
            currentPhase = Phase::Ended;
        }
        break;
    default:
        break;
    }
    return currentPhase;
}

void CPlayerController::pause()
{
    userPaused = true;
    if (currentPhase == Phase::Playing) {
        pool->newEpoch(); // the render drops its queue: those are not skips
        render->setRendering(false);
        currentPhase = Phase::Paused;
    } else if (currentPhase == Phase::Prerolling) {
        resumeAfterPreroll = false;
    }
}

void CPlayerController::resume()
{
    userPaused = false;
    if (currentPhase == Phase::Paused) {
        render->setRendering(true);
        currentPhase = Phase::Playing;
    } else if (currentPhase == Phase::Prerolling) {
        resumeAfterPreroll = true;
    }
}

void CPlayerController::togglePause()
{
    if (userPaused)
        resume();
    else
        pause();
}

void CPlayerController::seekTo(int64_t ms)
{
    switch (currentPhase) {
    case Phase::Prerolling:
    case Phase::Playing:
    case Phase::Paused:
    case Phase::Ended:
        break;
    default:
        return;
    }
    const SourceInfo& info = source->info();
    if (ms < info.startMs)
        ms = info.startMs;
    pool->newEpoch();
    if (render->isRendering())
        render->setRendering(false); // the clock holds while the decoder seeks
    render->flush();
    decoderThread->seek(ms);
    render->setTime(ms);
    beginPreroll(!userPaused);
}

void CPlayerController::seekBy(int64_t deltaMs)
{
    seekTo(clockMs() + deltaMs);
}

void CPlayerController::stop()
{
    if (currentPhase == Phase::Stopped)
        return;
    if (opened) {
        pool->newEpoch();
        render->close();
        opened = false;
    }
    decoderThread->stop();
    feed->detach();
    pool->setClock(nullptr);
    if (currentPhase != Phase::Failed)
        currentPhase = Phase::Stopped;
}

int64_t CPlayerController::clockMs() const
{
    if (!render)
        return 0;
    Shuttle::ISyncClock* clock = render.get();
    Weft::TimeBase record = kMilliseconds;
    const Weft::TimeBase* base = clock->getTimeBase(&record);
    return toMilliseconds(clock->getTime(), base ? *base : kMilliseconds);
}

CPlayerController::Status CPlayerController::status() const
{
    Status s;
    s.phase = currentPhase;
    s.clockMs = clockMs();
    s.queueDepth = decoderThread->depth();
    s.counters = pool->counters();
    s.shownFrameMs = pool->shownFrameTimeMs();
    s.userPaused = userPaused;
    return s;
}

const char* phaseName(CPlayerController::Phase phase)
{
    switch (phase) {
    case CPlayerController::Phase::Idle:
        return "idle";
    case CPlayerController::Phase::Prerolling:
        return "buffering";
    case CPlayerController::Phase::Playing:
        return "playing";
    case CPlayerController::Phase::Paused:
        return "paused";
    case CPlayerController::Phase::Ended:
        return "ended";
    case CPlayerController::Phase::Failed:
        return "failed";
    case CPlayerController::Phase::Stopped:
        return "stopped";
    }
    return "?";
}

} // namespace PlayerKit
