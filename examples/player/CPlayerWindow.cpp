#include "CPlayerWindow.h"

#include <QGuiApplication>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "audio/CAudioDecoder.h"
#include "audio/CAudioPlayback.h"
#include "CCountingRenderWidget.h"
#include "video/CStillSource.h"
#include "CStatusLine.h"
#include "control/HeadlessStop.h"
#include "PlayerConsole.h"
#include "shuttle/ResultCodes.h"

namespace {

// Often enough to end a preroll within a frame and to stop a headless run
// close to its frame count.
constexpr int kPollIntervalMs = 5;
// Long enough for a first paint on a busy machine under a sanitizer.
constexpr int kFirstPaintTimeoutMs = 8000;
// The status line changes ten times a second.
constexpr int kStatusEveryTicks = 20;
// Once a second where each change of it costs a composition of the whole
// window that no frame's paint shares: the Qt 6 widget drawing natively
// leaves the window's own compositions to its other widgets, and on a
// software renderer one costs about what a frame's draw does (23 ms of CPU
// at 1080p, measured), so ten a second added a tenth to the player's CPU.
constexpr int kNativeStatusEveryTicks = 200;
constexpr int64_t kSeekStepMs = 5000;
// The volume is cubic, as desktop mixers show it: 5 % steps there.
constexpr double kVolumeStep = 0.05;
// mpv's steps: [ and ] by 10 %, { and } by half and double.
constexpr double kSpeedStep = 1.1;
constexpr double kSlowest = 0.5;
constexpr double kFastest = 2.0;

struct AspectMode {
    Qt::AspectRatioMode mode;
    const char* name;
};
// The A key steps through these in order and wraps round; aspectIndex, which starts at 0, picks
// the name in the status line.
constexpr AspectMode kAspectModes[] = {
    {Qt::KeepAspectRatio, "keep aspect"},
    {Qt::IgnoreAspectRatio, "stretch"},
    {Qt::KeepAspectRatioByExpanding, "expand"},
};

// Minutes, seconds and tenths; minutes are not folded into hours and tenths are cut, not rounded:
// 3723456 ms gives 62:03.4.
QString formatClock(int64_t ms)
{
    // The sign is set aside first, as division and remainder of a negative time would put a minus
    // in several fields: -1500 gives -0:01.5.
    const bool negative = ms < 0;
    if (negative)
        ms = -ms;
    return QString("%1%2:%3.%4")
        .arg(negative ? "-" : "")
        .arg(ms / 60000)
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000 / 100);
}

} // namespace

CPlayerWindow::CPlayerWindow(std::unique_ptr<PlayerKit::IFrameSource> source,
                             std::unique_ptr<PlayerKit::IAudioPlayback> audio, const PlayerOptions& playerOptions,
                             const PlayerKit::AudioSettings& soundSettings, bool hasSound)
    : options(playerOptions), audioSettings(soundSettings), fileHasSound(hasSound)
{
    setWindowTitle(options.file.empty() ? QString("lumapane demo: test pattern")
                                        : QString("lumapane demo: %1").arg(QString::fromStdString(options.file)));
    const PlayerKit::SourceInfo info = source->info();

    video = new CCountingRenderWidget(this);
    video->setFocusPolicy(Qt::NoFocus);
    if (!options.presentation.empty()) {
        const CRenderWidget::Presentation wanted = options.presentation == "native"
                                                       ? CRenderWidget::Presentation::Native
                                                       : CRenderWidget::Presentation::Composed;
        // The library says why in its log when it cannot.
        if (!video->setPresentation(wanted))
            std::fprintf(PlayerConsole::err(), "lumapane-demo: presentation: %s, not %s\n",
                         video->presentation() == CRenderWidget::Presentation::Native ? "native" : "composed",
                         options.presentation.c_str());
    }
    statusLine = new CStatusLine(this);
    statusLine->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(video, 1);
    layout->addWidget(statusLine, 0);
    setFocusPolicy(Qt::StrongFocus);

    const QSize native(info.width, info.height);
    video->setNativeSize(native);
    if (options.headless()) {
        // One picture pixel per widget pixel where it fits, so a screenshot
        // can be compared with the source.
        video->setFixedSize(native.boundedTo(QSize(1920, 1000)));
    } else {
        video->setMinimumSize(160, 90);
        resize(native.scaled(QSize(1280, 720), Qt::KeepAspectRatio).expandedTo(QSize(320, 180)) +
               QSize(0, statusLine->sizeHint().height() + 2));
    }

    Plinth::CObjectPtr<Shuttle::IRender> render;
    video->getRender(render.receive());
    controller = std::make_unique<PlayerKit::CPlayerController>(render.get(), std::move(source));
    if (audio)
        controller->setAudio(std::move(audio));
    // A reconnect after the sound server came back makes the sound the
    // user chose last: its stream and device.
    if (fileHasSound && !options.noAudio)
        controller->setAudioFactory(soundFactoryFor(options.file, audioSettings));
    // Read once here, not at the key: the controlling thread does not wait
    // for the file while playing.
    if (fileHasSound) {
        audioStreams = PlayerKit::CAudioDecoder::listAudioStreams(options.file);
        bestAudioStream = PlayerKit::describeFileStreams(options.file).bestAudioStream;
    }
    if (options.speed != 1.0)
        controller->setSpeed(options.speed);
    video->setFramePool(&controller->framePool());
    video->setShownListener([this](const PlayerKit::CFramePool::PaintTicket& ticket) { frameShown(ticket); });
    lastStatus = controller->status();

    auto bind = [this](int keyCode, std::function<void()> action) {
        auto* shortcut = new QShortcut(QKeySequence(keyCode), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    bind(Qt::Key_Space, [this] { controller->togglePause(); });
    bind(Qt::Key_Left, [this] { controller->seekBy(-kSeekStepMs); });
    bind(Qt::Key_Right, [this] { controller->seekBy(kSeekStepMs); });
    bind(Qt::Key_A, [this] { cycleAspectMode(); });
    bind(Qt::Key_F, [this] { toggleFullScreen(); });
    bind(Qt::Key_9, [this] { controller->changeVolume(-kVolumeStep); updateStatusLine(); });
    bind(Qt::Key_0, [this] { controller->changeVolume(kVolumeStep); updateStatusLine(); });
    bind(Qt::Key_M, [this] { controller->toggleMute(); updateStatusLine(); });
    bind(Qt::Key_Backspace, [this] { changeSpeed(1.0, true); });
    bind(Qt::Key_Q, [this] { quit(0); });

    connect(video, &CRenderWidget::GLinit, this, &CPlayerWindow::startPlayback);
    // A widget that is never painted (Qt 5's GL widget as a child window on
    // Wayland, a platform without GL) would leave the player waiting in
    // silence: it says so, and a headless run ends.
    QTimer::singleShot(kFirstPaintTimeoutMs, this, [this] { checkFirstPaint(); });
    connect(&pollTimer, &QTimer::timeout, this, &CPlayerWindow::tick);
    updateStatusLine();
}

CPlayerWindow::~CPlayerWindow()
{
    shutDown();
}

// May come after quit() as well, since main closes the window once exec() has returned. By then
// main holds the exit code, so the 0 here does not replace it.
void CPlayerWindow::closeEvent(QCloseEvent* event)
{
    shutDown();
    event->accept();
    QApplication::exit(0);
}

bool CPlayerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest) {
        // Asked before the base class handles the request, so that a held text is part of the
        // paint about to start.
        const std::optional<std::string> text = statusFold.atWindowPaint();
        if (text) {
            showStatus(text);
            // The line's repaint has just posted an update request of its
            // own, when no other widget was waiting for a paint. The paint
            // that follows here paints everything marked so far, the line
            // included, and an update request left over would only compose
            // the window once more with nothing new in it. A widget marked
            // during this paint posts a request of its own afterwards.
            QCoreApplication::removePostedEvents(this, QEvent::UpdateRequest);
        }
    }
    return QWidget::event(event);
}

void CPlayerWindow::keyPressEvent(QKeyEvent* event)
{
    // By the character typed: on many layouts these need Shift or AltGr,
    // which a shortcut bound to the key would have to name.
    const QString text = event->text();
    if (!controller || text.size() != 1) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (text.at(0).toLatin1()) {
    case '[':
        changeSpeed(1.0 / kSpeedStep);
        break;
    case ']':
        changeSpeed(kSpeedStep);
        break;
    case '{':
        changeSpeed(0.5);
        break;
    case '}':
        changeSpeed(2.0);
        break;
    case '#':
        nextAudioStream();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
}

void CPlayerWindow::changeSpeed(double factor, bool exact)
{
    if (!controller)
        return;
    double speed = exact ? factor : controller->speed() * factor;
    // Steps of 10 % there and back come home to 1 exactly, as the status
    // line shows it.
    speed = std::round(std::clamp(speed, kSlowest, kFastest) * 1000.0) / 1000.0;
    controller->setSpeed(speed);
    updateStatusLine();
}

PlayerKit::CPlayerController::AudioFactory CPlayerWindow::soundFactoryFor(const std::string& path,
                                                                         const PlayerKit::AudioSettings& settings)
{
    // By value: the controller calls it on a thread of its own, which may
    // outlive this window.
    return [path, settings](std::string* error) {
        return PlayerKit::CAudioPlayback::open(path, error, nullptr, settings);
    };
}

void CPlayerWindow::nextAudioStream()
{
    if (options.file.empty() || !fileHasSound) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: no audio stream to switch to\n");
        return;
    }
    const int count = static_cast<int>(audioStreams.size());
    if (count == 0) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: no audio stream to switch to\n");
        return;
    }
    if (cycledStream == 0) {
        cycledStream = audioSettings.streamNumber;
        if (cycledStream == 0)
            cycledStream = bestAudioStream;
    }
    // Without sound playing (--no-audio, or it was dropped) # turns the
    // chosen stream on, FFmpeg's best by default; with sound, the next.
    const bool playing = controller->status().sound;
    const int next = playing || cycledStream == 0 ? cycledStream % count + 1 : cycledStream;
    cycledStream = next;
    PlayerKit::AudioSettings wanted = audioSettings;
    wanted.streamNumber = next;
    // Made aside and played once made; one that cannot be made is told
    // about by the controller's notice, and the sound playing stays.
    audioSettings = wanted;
    controller->switchAudio(soundFactoryFor(options.file, wanted));
    std::fprintf(PlayerConsole::out(), "audio: %s\n", audioStreams[static_cast<size_t>(next - 1)].c_str());
    std::fflush(PlayerConsole::out());
    updateStatusLine();
}

void CPlayerWindow::frameShown(const PlayerKit::CFramePool::PaintTicket& ticket)
{
    const Clock::time_point now = Clock::now();
    if (!firstFrameSeen) {
        firstFrameSeen = true;
        firstFrameAt = now;
    }
    if (!resumeAwaitsFrame || !controller)
        return;
    // A frame the render handed over before the resume (a still the paused
    // player showed) is not the resume's.
    const int64_t resumedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(resumedAt.time_since_epoch()).count();
    if (ticket.deliveredNs < resumedNs)
        return;
    resumeAwaitsFrame = false;
    ResumeReport& report = resumes.back();
    report.firstFrameMs = ticket.frameTimeMs;
    report.clockMs = controller->status().soundMs;
    report.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - resumedAt).count();
}

void CPlayerWindow::closeResume(const PlayerKit::PlaybackCounters& counters)
{
    if (!resumeOpen)
        return;
    resumeOpen = false;
    resumes.back().skipped = counters.skippedAsLate() - skippedAtResume;
}

void CPlayerWindow::runScript()
{
    if (!firstFrameSeen || nextCommand >= options.script.size())
        return;
    const int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstFrameAt).count();
    while (nextCommand < options.script.size() && options.script[nextCommand].atMs <= elapsedMs) {
        const ScriptCommand& command = options.script[nextCommand++];
        closeResume(controller->framePool().counters());
        switch (command.kind) {
        case ScriptCommand::Kind::kPause:
            controller->pause();
            pausedAtMs = controller->status().clockMs;
            lastSeekMs = -1;
            break;
        case ScriptCommand::Kind::kSeek:
            controller->seekTo(command.seekMs);
            lastSeekMs = command.seekMs;
            break;
        case ScriptCommand::Kind::kSpeed:
            controller->setSpeed(command.speed);
            break;
        case ScriptCommand::Kind::kResume: {
            ResumeReport report;
            report.targetMs = lastSeekMs >= 0   ? lastSeekMs
                              : pausedAtMs >= 0 ? pausedAtMs
                                                : controller->status().clockMs;
            resumes.push_back(report);
            resumeOpen = true;
            resumeAwaitsFrame = true;
            skippedAtResume = controller->framePool().counters().skippedAsLate();
            resumedAt = Clock::now();
            controller->resume();
            lastSeekMs = -1;
            pausedAtMs = -1;
            break;
        }
        }
        updateStatusLine();
    }
}

void CPlayerWindow::shutDown()
{
    pollTimer.stop();
    if (controller) {
        closeResume(controller->framePool().counters());
        lastStatus = controller->status();
        controller->stop();
        video->setFramePool(nullptr);
        controller.reset();
    }
}

void CPlayerWindow::checkFirstPaint()
{
    // A paint, not the GL set-up: Qt 5's QGLWidget sets GL up at its first
    // resize, also where its window is never exposed (a child window on
    // Wayland), and the player then plays to a picture nobody sees.
    if (video->painted() || finishing)
        return;
    sayNeverPainted();
    if (options.headless())
        quit(3);
}

void CPlayerWindow::sayNeverPainted()
{
    std::fprintf(PlayerConsole::err(),
                 "lumapane-demo: the picture was never painted (no paint %d s after the window was shown, on "
                 "the '%s' platform)%s\n",
                 kFirstPaintTimeoutMs / 1000, qPrintable(QGuiApplication::platformName()),
                 QGuiApplication::platformName() == QLatin1String("wayland")
                     ? "; with Qt 5 on Wayland, run on X11 through XWayland: QT_QPA_PLATFORM=xcb"
                     : "");
    std::fflush(PlayerConsole::err());
}

void CPlayerWindow::startPlayback()
{
    // A repeated GLinit must not start playback twice, and one after shutDown() finds nothing to
    // start.
    if (started || !controller)
        return;
    started = true;
    if (controller->start() != Shuttle::kOk) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", controller->failure().c_str());
        quit(1);
        return;
    }
    pollTimer.start(kPollIntervalMs);
}

void CPlayerWindow::tick()
{
    if (!controller || finishing)
        return;
    const PlayerKit::CPlayerController::Phase phase = controller->poll();
    const std::string notice = controller->takeNotice();
    if (!notice.empty()) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", notice.c_str());
        std::fflush(PlayerConsole::err());
    }
    if (phase == PlayerKit::CPlayerController::Phase::Failed) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", controller->failure().c_str());
        quit(1);
        return;
    }
    runScript();
    const PlayerKit::PlaybackCounters counters = controller->framePool().counters();
    if (options.seekMs >= 0 && !seekDone && counters.shown >= 1) {
        seekDone = true;
        controller->seekTo(options.seekMs);
        const PlayerKit::PlaybackCounters atSeek = controller->framePool().counters();
        shownAtSeek = atSeek.shown;
        takenAtSeek = atSeek.delivered + atSeek.skippedAsLate();
    }
    const bool seekSettled = options.seekMs < 0 || seekDone;
    if (options.headless() && seekSettled) {
        PlayerKit::HeadlessProgress progress;
        progress.framesWanted = options.frames;
        progress.taken = counters.delivered + counters.skippedAsLate() - takenAtSeek;
        progress.shown = counters.shown - shownAtSeek;
        progress.ended = phase == PlayerKit::CPlayerController::Phase::Ended;
        if (progress.ended) {
            progress.lastFrameAwaitsPaint = controller->framePool().deliveredFrameAwaitsPaint();
            progress.ticksWaitedForPaint = endTicks++;
        }
        if (PlayerKit::headlessRunIsOver(progress)) {
            finishHeadless();
            return;
        }
    }
    if (--statusCountdown <= 0) {
        statusCountdown = statusEveryTicks();
        offerStatusLine();
    }
}

int CPlayerWindow::statusEveryTicks() const
{
#if QT_VERSION_MAJOR >= 6
    if (video->presentation() == CRenderWidget::Presentation::Native)
        return kNativeStatusEveryTicks;
#endif
    return kStatusEveryTicks;
}

void CPlayerWindow::finishHeadless()
{
    finishing = true;
    // A file that ended before the first-paint check: no picture to keep,
    // and not a success.
    if (!video->painted()) {
        sayNeverPainted();
        quit(3);
        return;
    }
    // Pausing keeps the shown frame on screen and its planes locked, so the
    // picture saved is the frame reported.
    controller->pause();
    updateStatusLine();
    if (!options.screenshot.empty())
        saveScreenshot();
    quit(0);
}

void CPlayerWindow::saveScreenshot()
{
#if QT_VERSION_MAJOR >= 6
    // Composed, QOpenGLWidget draws into its framebuffer object and reads
    // that back: what Qt composes into the window. Natively presented, the
    // picture is drawn and read back in its own window's context.
    const QImage picture =
        video->presentation() == CRenderWidget::Presentation::Native ? video->pictureNow() : video->grabFramebuffer();
#else
    // Draw into the back buffer and read it back before any swap: what
    // paintGL draws is what the screen shows.
    video->makeCurrent();
    video->paintGL();
    const QImage picture = video->grabFrameBuffer();
#endif
    const QString path = QString::fromStdString(options.screenshot);
    const int64_t shownMs = controller->framePool().shownFrameTimeMs();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: cannot save the screenshot to %s\n", options.screenshot.c_str());
        return;
    }
    std::fprintf(PlayerConsole::out(), "screenshot: %s frame_ms=%lld\n", options.screenshot.c_str(),
                 static_cast<long long>(shownMs));
    std::fflush(PlayerConsole::out());
}

void CPlayerWindow::updateStatusLine()
{
    if (controller)
        showStatus(statusFold.showNow(statusText()));
}

void CPlayerWindow::offerStatusLine()
{
    if (controller)
        showStatus(statusFold.atStatusTick(statusText()));
}

// An empty optional means there is nothing to show now, and the line keeps its text.
void CPlayerWindow::showStatus(const std::optional<std::string>& text)
{
    if (text)
        statusLine->setText(QString::fromStdString(*text));
}

std::string CPlayerWindow::statusText()
{
    const PlayerKit::CPlayerController::Status s = controller->status();
    lastStatus = s;
    QString sound = !s.sound ? QString("no sound")
                    : s.muted ? QString("muted")
                              : QString("volume %1%").arg(static_cast<int>(s.volume * 100 + 0.5));
    const double speed = controller->speed();
    if (std::fabs(speed - 1.0) > 1e-6)
        sound += QString("   speed %1x").arg(speed, 0, 'f', 2);
    return QString("%1   shown %2   skipped %3   overwritten %4   dropped %5   queue %6   %7   %8   %9")
        .arg(formatClock(s.clockMs))
        .arg(s.counters.shown)
        .arg(s.counters.skippedAsLate())
        .arg(s.counters.overwritten)
        .arg(s.counters.dropped)
        .arg(s.queueDepth)
        .arg(PlayerKit::phaseName(s.phase))
        .arg(kAspectModes[aspectIndex].name)
        .arg(sound)
        .toStdString();
}

void CPlayerWindow::cycleAspectMode()
{
    aspectIndex = (aspectIndex + 1) % static_cast<int>(sizeof kAspectModes / sizeof kAspectModes[0]);
    video->setAspectRatioMode(kAspectModes[aspectIndex].mode);
    updateStatusLine();
}

void CPlayerWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

// Ends the run with this exit code, which exec() returns to main. Playback is shut down first, so
// the final status is already kept when the event loop ends.
void CPlayerWindow::quit(int code)
{
    finishing = true;
    shutDown();
    QApplication::exit(code);
}
