// The lumapane demo player: plays the built-in test pattern or a video file
// in a CRenderWidget, driving its render as a media player does.

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "CAudioPlayback.h"
#include "CDamageLog.h"
#include "CFfmpegSource.h"
#include "CPatternSource.h"
#include "CPlayerWindow.h"
#include "LeakCheckSupport.h"
#include "PlayerConsole.h"
#include "PlayerOptions.h"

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
    std::unique_ptr<PlayerKit::IFrameSource> source;
    if (options.file.empty()) {
        source = std::make_unique<PlayerKit::CPatternSource>();
    } else {
        source = PlayerKit::CFfmpegSource::open(options.file, &error, options.picture, damage);
        if (!source) {
            std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", error.c_str());
            return 1;
        }
    }

    // The sound, unless switched off or there is none: a file whose sound
    // cannot be played gets one message and plays its picture alone.
    std::unique_ptr<PlayerKit::IAudioPlayback> audio;
    if (!options.file.empty() && !options.noAudio) {
        bool noStream = false;
        audio = PlayerKit::CAudioPlayback::open(options.file, &error, &noStream);
        if (!audio && !noStream)
            std::fprintf(PlayerConsole::err(), "lumapane-demo: no sound (%s); the picture plays alone\n", error.c_str());
    }

    QApplication app(argc, argv);
    int code = 0;
    PlayerKit::CPlayerController::Status status;
    {
        CPlayerWindow window(std::move(source), std::move(audio), options);
        window.show();
        code = app.exec();
        keepGlDriversLoadedForLeakCheck(); // the widget's context still exists
        window.close();
        status = window.finalStatus();
    }
    const std::string skipped = damage->summary();
    if (!skipped.empty())
        std::fprintf(PlayerConsole::err(), "lumapane-demo: %s\n", skipped.c_str());
    if (options.stats) {
        const PlayerKit::PlaybackCounters& c = status.counters;
        std::fprintf(PlayerConsole::out(),
                     "stats: shown=%lld skipped=%lld overwritten=%lld dropped=%lld delivered=%lld mean_late_ms=%.2f "
                     "worst_late_ms=%lld\n",
                     static_cast<long long>(c.shown), static_cast<long long>(c.skipped),
                     static_cast<long long>(c.overwritten), static_cast<long long>(c.dropped),
                     static_cast<long long>(c.delivered), c.meanLatenessMs(), static_cast<long long>(c.worstLatenessMs));
        if (status.sound)
            std::fprintf(PlayerConsole::out(),
                         "sound: av_samples=%lld av_mean_ms=%.2f av_p95_ms=%lld av_worst_ms=%lld underruns=%lld "
                         "played_ms=%lld lead_ms=%.1f\n",
                         static_cast<long long>(c.avSamples), c.meanAvOffsetMs(), static_cast<long long>(c.avP95AbsMs),
                         static_cast<long long>(c.avWorstAbsMs), static_cast<long long>(status.underruns),
                         static_cast<long long>(status.soundMs), static_cast<double>(status.displayLatencyUs) / 1000.0);
        else
            std::fprintf(PlayerConsole::out(), "sound: none\n");
        std::fflush(PlayerConsole::out());
    }
    return code;
}
