#include "control/CPlayerController.h"

#include <algorithm>
#include <utility>

#include "media/MediaTime.h"
#include "shuttle/ResultCodes.h"

namespace PlayerKit {

namespace {

// The render's own clock ticks in milliseconds.
constexpr Weft::TimeBase kMilliseconds{1, 1000};

// The render takes a fifth of the sound clock's lead or lag into each look
// and moves its own clock only beyond 40 ms, so an offset below that would
// stay in the picture at four fifths. The player moves the render's clock to
// the sound's when they are further apart than this: after the start, where
// the device's latency settles in its first reports (tens of ms), when the
// measured display latency (the sound clock's lead) changes, and if the
// sound card's crystal drifts from the system clock. 2 ms is above the
// steps of the sound clock at the server's reports (a fraction of a ms) and
// keeps the picture within 2 ms of the sound; at 5 ms the picture sat up to
// 4 ms off for seconds at a time, more than mpv's p95.
constexpr int64_t kClocksApartMs = 2;
// At a speed other than 1 the render's own clock falls behind the sound's
// by (speed - 1) ms every ms, and a frame's wait measured on it is too long
// or too short by as much: the player moves it at every tick it is a ms
// apart, which also cuts such a wait short.
constexpr int64_t kClocksApartAtSpeedMs = 1;

} // namespace

int framePoolSizeFor(int queueCapacity, int width, int height, int decoderThreads)
{
    // Frames in flight at once when memory is no concern: the decoder's
    // queue, the render's queue (it asks below 2 and gets up to
    // CFrameFeed::kFramesPerRequest more), the shown frame, the frame being
    // decoded, and one of slack for a release in progress.
    const int most = queueCapacity + 2 + CFrameFeed::kFramesPerRequest + 1 + 1;
    // What the decoder can hand over in one go: the render's two queued
    // frames and the one on screen, and a frame for each picture the
    // decoder can finish back to back (its frame threads). A decoder with
    // fewer threads (a machine with fewer cores) fills fewer at once, and
    // more frames would hold memory and show nothing more.
    const int inFlight = 2 + 1 + std::max(1, decoderThreads);
    // Fewest that keep playback flowing: the one on screen, one queued in
    // the render, and one for the decoder to fill.
    constexpr int kFewest = 3;
    // What the frames may take together: at 720p every frame in flight
    // (2.8 MB each), at 1080p eight (6.2 MB each), at 4K (25 MB a frame)
    // and 8K (100 MB) the fewest. Past that a big picture gains no frames
    // on screen, only memory: the decoder's own pictures are the headroom.
    constexpr int64_t kBudgetBytes = int64_t{48} << 20;
    const int64_t frameBytes = int64_t{width > 0 ? width : 1} * (height > 0 ? height : 1) * 3;
    const int64_t fits = kBudgetBytes / frameBytes;
    return static_cast<int>(std::max<int64_t>(kFewest, std::min<int64_t>({most, inFlight, fits})));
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
    pool = CFramePool::create(framePoolSizeFor(settings.queueCapacity, info.width, info.height, info.decoderThreads),
                              info.width, info.height);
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
    if (audio) {
        // The sound of the picture's first frame on: sound before it is cut
        // off, and silence leads in sound that begins later.
        hadSound = true;
        audio->setVolume(volume, muted);
        audio->setSpeed(playbackSpeed);
        audio->start(startMs);
        render->setSyncClock(audio->clock());
        pool->setAudioClock(audio->playingClock());
    }
    beginPreroll(true);
    return Shuttle::kOk;
}

void CPlayerController::setAudio(std::unique_ptr<IAudioPlayback> sound)
{
    if (currentPhase == Phase::Idle)
        audio = std::move(sound);
}

void CPlayerController::startPlaying()
{
    currentPhase = Phase::Playing;
    if (!audio || audio->finished()) {
        anchorSpeedClock();
        render->setRendering(true);
        return;
    }
    // The sound starts first and the picture with the first sample heard:
    // a device takes from a few ms (a sound card) to a second or two (a
    // sink that renders far ahead) to play a new stream, and a render that
    // ran on its own clock meanwhile would be ahead of the sound and then
    // stand still until it caught up. The still at the position stays up.
    audio->play();
    soundHeard = false;
    soundStarted = std::chrono::steady_clock::now();
}

void CPlayerController::anchorSpeedClock()
{
    speedAnchorWall = std::chrono::steady_clock::now();
    speedAnchorMs = clockMs();
}

void CPlayerController::keepSpeedWithoutSound()
{
    // The render's own clock runs at 1: at another speed the player moves
    // it along, as it does to the sound's clock.
    if (playbackSpeed == 1.0 || !render->isRendering())
        return;
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - speedAnchorWall).count();
    const int64_t due = speedAnchorMs + static_cast<int64_t>(elapsedMs * playbackSpeed);
    const int64_t apart = clockMs() - due;
    if (apart > kClocksApartAtSpeedMs || apart < -kClocksApartAtSpeedMs)
        render->setTime(due);
}

void CPlayerController::startRenderWithSound(int64_t soundMs)
{
    render->setTime(soundMs);
    render->setRendering(true);
}

void CPlayerController::followSound()
{
    std::string why;
    if (audio->failed(&why)) {
        dropAudio(why);
        return;
    }
    int64_t soundMs = 0;
    if (audio->clockMs(&soundMs)) {
        if (!soundHeard) {
            soundHeard = true;
            if (!render->isRendering() && !feed->sourceExhausted())
                startRenderWithSound(soundMs);
            return;
        }
        if (render->isRendering())
            keepClocksTogether(soundMs);
    } else if (!soundHeard && audio->finished()) {
        soundHeard = true; // nothing left to hear: the picture plays on alone
        if (!render->isRendering())
            render->setRendering(true);
    } else if (!soundHeard && std::chrono::steady_clock::now() - soundStarted >= settings.soundStartTimeout) {
        dropAudio("the sound did not start");
    }
}

void CPlayerController::keepClocksTogether(int64_t soundMs)
{
    audio->setDisplayLatency(pool->displayLatencyUs());
    const int64_t apart = clockMs() - soundMs;
    const int64_t most = playbackSpeed == 1.0 ? kClocksApartMs : kClocksApartAtSpeedMs;
    if (apart > most || apart < -most)
        render->setTime(soundMs);
}

void CPlayerController::dropAudio(const std::string& why)
{
    if (!audio)
        return;
    notice = "no more sound (" + why + "); the picture goes on alone";
    releaseAudio();
    // The picture does not wait for sound that will not come.
    anchorSpeedClock();
    if (currentPhase == Phase::Playing && !render->isRendering() && !feed->sourceExhausted())
        render->setRendering(true);
    if (audioFactory)
        reconnectAfter = std::chrono::steady_clock::now() + settings.reconnectInterval;
}

void CPlayerController::releaseAudio()
{
    droppedSoundFigures = audio->figures();
    render->setSyncClock(nullptr);
    pool->setAudioClock(nullptr);
    audio->stop();
    audio.reset();
}

void CPlayerController::attachAudio(std::unique_ptr<IAudioPlayback> sound)
{
    // Picture and sound start again together from where the picture
    // stands, as after a seek (the picture's part of it, then the sound
    // started there).
    const int64_t position = clockMs();
    seekTo(position);
    audio = std::move(sound);
    hadSound = true;
    audio->setVolume(volume, muted);
    audio->setSpeed(playbackSpeed);
    audio->setDisplayLatency(pool->displayLatencyUs());
    audio->start(position);
    render->setSyncClock(audio->clock());
    pool->setAudioClock(audio->playingClock());
}

void CPlayerController::replaceAudio(std::unique_ptr<IAudioPlayback> sound)
{
    if (!sound || !opened || currentPhase == Phase::Stopped || currentPhase == Phase::Failed)
        return;
    if (audio)
        releaseAudio();
    attachAudio(std::move(sound));
}

void CPlayerController::switchAudio(AudioFactory factory)
{
    if (!factory || !opened || currentPhase == Phase::Stopped || currentPhase == Phase::Failed)
        return;
    reconnect.reset(); // the new factory's sound is on its way
    switchingFactory = factory;
    switching = CBackgroundResult<IAudioPlayback>::run(std::move(factory));
}

void CPlayerController::finishSwitch()
{
    if (!switching)
        return;
    std::unique_ptr<IAudioPlayback> made;
    std::string why;
    if (!switching->take(&made, &why))
        return;
    switching.reset();
    if (made) {
        // Only a sound that could be made is the one a reconnect makes.
        audioFactory = switchingFactory;
        replaceAudio(std::move(made));
    } else {
        notice = "the sound chosen cannot be played (" + why + "); the sound before plays on";
    }
}

void CPlayerController::tryReconnect()
{
    if (audio || !audioFactory || !opened || switching)
        return;
    if (reconnect) {
        std::unique_ptr<IAudioPlayback> made;
        if (!reconnect->take(&made))
            return;
        reconnect.reset();
        if (made) {
            notice = "the sound is back";
            attachAudio(std::move(made));
        } else {
            reconnectAfter = std::chrono::steady_clock::now() + settings.reconnectInterval;
        }
        return;
    }
    if (std::chrono::steady_clock::now() >= reconnectAfter)
        reconnect = CBackgroundResult<IAudioPlayback>::run(audioFactory);
}

std::string CPlayerController::takeNotice()
{
    std::string taken;
    taken.swap(notice);
    return taken;
}

void CPlayerController::changeVolume(double delta)
{
    volume = std::clamp(volume + delta, 0.0, 1.0);
    if (audio)
        audio->setVolume(volume, muted);
}

void CPlayerController::setSpeed(double speed)
{
    const double clamped = std::clamp(speed, 0.5, 2.0);
    if (clamped == playbackSpeed)
        return;
    playbackSpeed = clamped;
    if (!audio) {
        anchorSpeedClock(); // the picture alone: from here at the new rate
        return;
    }
    audio->setSpeed(playbackSpeed);
    // The sound's next segment plays at the new speed: picture and sound go
    // on together from where they stand, as after a seek.
    seekTo(clockMs());
}

void CPlayerController::setAudioFactory(AudioFactory factory)
{
    audioFactory = std::move(factory);
}


void CPlayerController::toggleMute()
{
    muted = !muted;
    if (audio)
        audio->setVolume(volume, muted);
}

void CPlayerController::beginPreroll(bool resumeAfter)
{
    resumeAfterPreroll = resumeAfter;
    prerollStarted = std::chrono::steady_clock::now();
    currentPhase = Phase::Prerolling;
}

bool CPlayerController::showStill()
{
    Plinth::CObjectPtr<CVideoFrame> still = decoderThread->tryPop();
    if (!still)
        return false;
    still->markHanded(pool->epoch());
    if (render->pushFrame(still.get()) != Shuttle::kOk) {
        still->unmarkHanded();
        return false;
    }
    return true;
}

void CPlayerController::finishPreroll()
{
    if (resumeAfterPreroll && audio && showStill()) {
        // With sound, the first picture goes up before the sound starts:
        // the first paint (the GL set-up, the first upload) can take tens of
        // ms, and frames the render meets after the sound began would be
        // late and skipped.
        awaitingStillPaint = true;
        stillShown = std::chrono::steady_clock::now();
        currentPhase = Phase::Prerolling;
        return;
    }
    if (resumeAfterPreroll) {
        startPlaying();
        return;
    }
    // Paused: the picture at the new position as a still (pushFrame while
    // not rendering shows it at once).
    showStill();
    currentPhase = Phase::Paused;
}

CPlayerController::Phase CPlayerController::poll()
{
    finishSwitch();
    std::string why;
    switch (currentPhase) {
    case Phase::Prerolling: {
        if (decoderThread->failed(&why)) {
            failureText = why;
            currentPhase = Phase::Failed;
            break;
        }
        if (awaitingStillPaint) {
            // The paint runs on this thread: once it has begun, it is done.
            if (!pool->deliveredFrameAwaitsPaint() ||
                std::chrono::steady_clock::now() - stillShown >= settings.stillPaintTimeout) {
                awaitingStillPaint = false;
                startPlaying();
            }
            break;
        }
        const bool timedOut = std::chrono::steady_clock::now() - prerollStarted >= settings.prerollTimeout;
        const bool soundReady = !audio || audio->primed();
        if ((decoderThread->waitReady(settings.prerollFrames, std::chrono::milliseconds(0)) && soundReady) || timedOut)
            finishPreroll();
        break;
    }
    case Phase::Playing: {
        if (decoderThread->failed(&why)) {
            failureText = why;
            currentPhase = Phase::Failed;
            break;
        }
        if (audio) {
            followSound();
        } else {
            keepSpeedWithoutSound();
            tryReconnect();
        }
        // The end: nothing more to decode, nothing ready, and every frame
        // handed over was shown or skipped, and the last sample was heard.
        // The render is paused on the last picture, its clock still; while
        // the sound plays on it has no frame to wait for.
        if (feed->sourceExhausted() && pool->counters().outstanding() <= 0) {
            if (render->isRendering())
                render->setRendering(false);
            if (!audio || audio->finished())
                currentPhase = Phase::Ended;
        }
        break;
    }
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
        if (render->isRendering())
            render->setRendering(false);
        if (audio)
            audio->pause();
        currentPhase = Phase::Paused;
    } else if (awaitingStillPaint) {
        awaitingStillPaint = false; // the still stays up
        currentPhase = Phase::Paused;
    } else if (currentPhase == Phase::Prerolling) {
        resumeAfterPreroll = false;
    }
}

void CPlayerController::resume()
{
    userPaused = false;
    if (currentPhase == Phase::Paused) {
        startPlaying();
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
    if (audio)
        audio->seek(ms);
    awaitingStillPaint = false;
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
    if (audio)
        releaseAudio();
    // A reconnection in progress finishes on its own thread and is dropped
    // there: the controlling thread does not wait for the sound server.
    reconnect.reset();
    switching.reset();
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
    s.sound = audio != nullptr;
    s.underruns = audio ? audio->underruns() : droppedSoundFigures.underruns;
    s.hadSound = hadSound;
    s.soundFigures = audio ? audio->figures() : droppedSoundFigures;
    s.speed = playbackSpeed;
    if (audio)
        audio->clockMs(&s.soundMs);
    s.displayLatencyUs = pool->displayLatencyUs();
    s.volume = volume;
    s.muted = muted;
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
