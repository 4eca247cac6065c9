// The lumapane demo player: plays the built-in test pattern or a video file
// in a CRenderWidget, driving its render as a media player does.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/CAudioPlayback.h"
#include "media/CDamageLog.h"
#include "video/CFfmpegSource.h"
#include "video/CPatternSource.h"
#include "CPlayerWindow.h"
#include "audio/CPulseOutput.h"
#include "video/CStillSource.h"
#include "LeakCheckSupport.h"
#include "PlayerConsole.h"
#include "PlayerOptions.h"

namespace {

// Qt 5's GL widget as a child window is never painted on Wayland (Qt 6's
// is), and Qt 5.15 picks the wayland platform in a Wayland session when
// qtwayland5 is installed: in such a session with an X server at hand
// (XWayland) and no platform chosen, the Qt 5 player runs on X11 and says so.
void chooseX11OnWaylandForQt5(int argc, char** argv)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen)
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return;
    }
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const bool waylandSession = (session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland);
    if (!waylandSession || !x11 || !*x11)
        return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::fprintf(PlayerConsole::err(),
                 "lumapane-demo: a Wayland session: Qt 5's GL widget is not painted there, so the player runs on X11 "
                 "through XWayland (QT_QPA_PLATFORM=xcb)\n");
#else
    (void)argc;
    (void)argv;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    PlayerOptions options;
    std::string error;
    if (!parsePlayerOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "lumapane-demo: %s\n%s", error.c_str(), playerUsage());
        return 2;
    }
    if (options.help) {
        std::printf("%s", playerUsage());
        return 0;
    }
    if (options.listAudioDevices) {
        // As mpv's --audio-device=help: the names --audio-device takes.
        const std::vector<PlayerKit::CPulseOutput::Device> devices = PlayerKit::CPulseOutput::listDevices(&error);
        if (devices.empty()) {
            std::fprintf(stderr, "lumapane-demo: no sound devices: %s\n",
                         error.empty() ? "the sound server has no sinks" : error.c_str());
            return 1;
        }
        std::printf("Sound devices (* the default):\n");
        for (const PlayerKit::CPulseOutput::Device& device : devices)
            std::printf("%s %s (%s)\n", device.isDefault ? "*" : " ", device.name.c_str(),
                        device.description.c_str());
        return 0;
    }
    if (!options.logFile.empty() && !PlayerConsole::sendLibrariesTo(options.logFile, &error)) {
        std::fprintf(stderr, "lumapane-demo: %s\n", error.c_str());
        return 2;
    }
    // FFmpeg's own messages (a line per damaged packet) only in a log file:
    // on the console the damage log says the same once per kind.
    PlayerKit::CFfmpegSource::setLibraryMessages(!options.logFile.empty());

    // The media is opened before any window, so a bad file is reported
    // without a display and with nothing started.
    auto damage = std::make_shared<PlayerKit::CDamageLog>([](const std::string& line) {
        std::fprintf(PlayerConsole::err(), "lumapane-demo: warning: %s\n", line.c_str());
    });
    PlayerKit::AudioSettings audioSettings;
    audioSettings.streamNumber = options.audioStream;
    audioSettings.device = options.audioDevice;
    audioSettings.damage = damage;
    std::unique_ptr<PlayerKit::IFrameSource> source;
    PlayerKit::FileStreams streams;
    bool soundOnly = false;
    if (options.file.empty()) {
        source = std::make_unique<PlayerKit::CPatternSource>();
    } else {
        streams = PlayerKit::describeFileStreams(options.file);
        // Sound with nothing to show but cover art, if that: one still
        // picture while the sound plays. A file that cannot be read at all
        // goes to the video source, which says why.
        soundOnly = streams.opened && !streams.movingPicture && streams.audioStreams > 0;
        if (soundOnly && options.noAudio) {
            std::fprintf(PlayerConsole::err(),
                         "lumapane-demo: '%s' has no video stream: with its sound off there is nothing to show\n",
                         options.file.c_str());
            return 1;
        }
        if (soundOnly)
            source = PlayerKit::CStillSource::open(options.file, &error);
        else
            source = PlayerKit::CFfmpegSource::open(options.file, &error, options.picture, damage);
        if (!source) {
            std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", error.c_str());
            return 1;
        }
    }

    // The sound, unless switched off or there is none: a file whose sound
    // cannot be played gets one message and plays its picture alone; a file
    // that is all sound then has nothing to play.
    std::unique_ptr<PlayerKit::IAudioPlayback> audio;
    if (!options.file.empty() && !options.noAudio) {
        bool noStream = false;
        audio = PlayerKit::CAudioPlayback::open(options.file, &error, &noStream, audioSettings);
        if (!audio && soundOnly) {
            std::fprintf(PlayerConsole::err(),
                         "lumapane-demo: '%s' has no video stream, and its sound cannot be played (%s)\n",
                         options.file.c_str(), error.c_str());
            return 1;
        }
        if (!audio && !noStream)
            std::fprintf(PlayerConsole::err(), "lumapane-demo: no sound (%s); the picture plays alone\n", error.c_str());
    }

    chooseX11OnWaylandForQt5(argc, argv);
    QApplication app(argc, argv);
    int code = 0;
    PlayerKit::CPlayerController::Status status;
    std::vector<CPlayerWindow::ResumeReport> resumes;
    {
        CPlayerWindow window(std::move(source), std::move(audio), options, audioSettings,
                             streams.audioStreams > 0);
        window.show();
        code = app.exec();
        keepGlDriversLoadedForLeakCheck(); // the widget's context still exists
        window.close();
        status = window.finalStatus();
        resumes = window.resumeReports();
    }
    const std::string skipped = damage->summary();
    if (!skipped.empty())
        std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", skipped.c_str());
    if (options.stats) {
        const PlayerKit::PlaybackCounters& c = status.counters;
        std::fprintf(PlayerConsole::out(),
                     "stats: shown=%lld skipped=%lld overwritten=%lld dropped=%lld delivered=%lld mean_late_ms=%.2f "
                     "worst_late_ms=%lld late_dropped=%lld\n",
                     static_cast<long long>(c.shown), static_cast<long long>(c.skippedAsLate()),
                     static_cast<long long>(c.overwritten), static_cast<long long>(c.dropped),
                     static_cast<long long>(c.delivered), c.meanLatenessMs(), static_cast<long long>(c.worstLatenessMs),
                     static_cast<long long>(c.lateDropped));
        // The figures of the sound that played, also after it was dropped
        // (the server went away): then from what the controller kept.
        // New fields go at the end: scripts read these lines.
        if (status.sound || status.hadSound) {
            const PlayerKit::SoundFigures& f = status.soundFigures;
            const int64_t underruns = status.sound ? status.underruns : f.underruns;
            const int64_t playedMs = status.sound ? status.soundMs : f.playedMs;
            std::fprintf(PlayerConsole::out(),
                         "sound: av_samples=%lld av_mean_ms=%.2f av_p95_ms=%lld av_worst_ms=%lld underruns=%lld "
                         "played_ms=%lld lead_ms=%.1f clock_holds=%lld longest_hold_ms=%lld%s\n",
                         static_cast<long long>(c.avSamples), c.meanAvOffsetMs(), static_cast<long long>(c.avP95AbsMs),
                         static_cast<long long>(c.avWorstAbsMs), static_cast<long long>(underruns),
                         static_cast<long long>(playedMs), static_cast<double>(status.displayLatencyUs) / 1000.0,
                         static_cast<long long>(f.clockHolds), static_cast<long long>(f.longestHoldMs),
                         status.sound ? "" : " dropped=1");
        } else {
            std::fprintf(PlayerConsole::out(), "sound: none\n");
        }
        for (const CPlayerWindow::ResumeReport& r : resumes)
            std::fprintf(PlayerConsole::out(),
                         "resume: target_ms=%lld first_frame_ms=%lld skipped=%lld clock_ms=%lld wall_ms=%lld\n",
                         static_cast<long long>(r.targetMs), static_cast<long long>(r.firstFrameMs),
                         static_cast<long long>(r.skipped), static_cast<long long>(r.clockMs),
                         static_cast<long long>(r.wallMs));
        std::fflush(PlayerConsole::out());
    }
    return code;
}
