#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSettings.h"
#include "video/CFramePool.h"
#include "control/CPlayerController.h"
#include "PlayerOptions.h"
#include "control/StatusLineFold.h"

class CCountingRenderWidget;
class CStatusLine;

// The demo player's window: the render widget with a status line under it,
// the keys, and the headless runs (--frames, --screenshot, --stats, --seek).
//
// Everything here runs on the GUI thread. Playback starts when the widget's
// GL set-up is done (GLinit). The controller is stopped (render closed,
// decoder thread joined) in the destructor's body, before Qt deletes the
// child widgets, so the render is closed before the widget that made it dies.
class CPlayerWindow : public QWidget {
    Q_OBJECT

public:
    // audio: the file's sound, or null to play the picture alone.
    // audioSettings: how it was made, to make it again (a reconnect, another
    // stream); fileHasSound: the file has audio streams at all.
    CPlayerWindow(std::unique_ptr<PlayerKit::IFrameSource> source, std::unique_ptr<PlayerKit::IAudioPlayback> audio,
                  const PlayerOptions& options, const PlayerKit::AudioSettings& audioSettings, bool fileHasSound);
    ~CPlayerWindow() override;

    // What playback came to; kept after the controller stopped.
    PlayerKit::CPlayerController::Status finalStatus() const { return lastStatus; }

    // What a --script resume led to: the position it was to play from (the
    // last seek's target, or where the player was paused), the first frame
    // shown after it and the sound clock at that paint (-1: none), the
    // frames skipped from the resume to the next command or the end, and
    // the wall time from the resume to that paint.
    struct ResumeReport {
        int64_t targetMs = -1;
        int64_t firstFrameMs = -1;
        int64_t skipped = 0;
        int64_t clockMs = -1;
        int64_t wallMs = -1;
    };
    std::vector<ResumeReport> resumeReports() const { return resumes; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window's update request puts a held status text into the paint
    // it starts (StatusLineFold).
    bool event(QEvent* event) override;
    // The keys that are characters whatever the layout ([ ] { } #).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startPlayback();
    // After kFirstPaintTimeoutMs: a widget never painted is told about, and
    // a headless run ends with exit 3.
    void checkFirstPaint();
    void tick();
    // The status text of now, shown at once (after a key), or offered at a
    // status tick to be shown with the window's next paint.
    void updateStatusLine();
    void offerStatusLine();
    // Ticks between two offers of the status line.
    int statusEveryTicks() const;
    std::string statusText();
    void showStatus(const std::optional<std::string>& text);
    void finishHeadless();
    void saveScreenshot();
    void cycleAspectMode();
    void toggleFullScreen();
    void quit(int code);
    void shutDown();
    // Speed times factor (exact: set to it), within 0.5..2.
    void changeSpeed(double factor, bool exact = false);
    // The file's next audio stream in place of the one playing.
    void nextAudioStream();
    // Makes the file's sound with these settings (a reconnect, another
    // stream), on whatever thread the controller calls it.
    static PlayerKit::CPlayerController::AudioFactory soundFactoryFor(const std::string& path,
                                                                      const PlayerKit::AudioSettings& settings);
    void sayNeverPainted();
    // A paint put a new frame on the screen (GUI thread).
    void frameShown(const PlayerKit::CFramePool::PaintTicket& ticket);
    // --script: the commands that are due.
    void runScript();
    // The open resume's skipped frames counted up to now; it is closed.
    void closeResume(const PlayerKit::PlaybackCounters& counters);

    const PlayerOptions options;
    CCountingRenderWidget* video = nullptr;
    CStatusLine* statusLine = nullptr;
    PlayerKit::StatusLineFold statusFold;
    QTimer pollTimer;
    std::unique_ptr<PlayerKit::CPlayerController> controller;
    PlayerKit::CPlayerController::Status lastStatus;

    bool started = false;
    bool finishing = false;
    bool seekDone = false;
    // Frames shown, and taken (shown or skipped), when the --seek was made;
    // --frames counts from there. GUI thread.
    int64_t shownAtSeek = 0;
    int64_t takenAtSeek = 0;
    int aspectIndex = 0;
    int statusCountdown = 0;
    // Ticks spent at the end of the media waiting for the last frame's paint.
    int endTicks = 0;

    // The sound as made now: the stream and device chosen.
    // FFmpeg's choice among the file's audio streams (from 1; 0: none).
    int bestAudioStream = 0;
    PlayerKit::AudioSettings audioSettings;
    const bool fileHasSound;
    // The file's audio streams (listed at the first #), and the one the
    // next # counts on from (0: not known yet).
    std::vector<std::string> audioStreams;
    int cycledStream = 0;

    // --script, GUI thread.
    using Clock = std::chrono::steady_clock;
    bool firstFrameSeen = false;
    Clock::time_point firstFrameAt;
    size_t nextCommand = 0;
    int64_t pausedAtMs = -1;
    int64_t lastSeekMs = -1;
    std::vector<ResumeReport> resumes;
    // The last resume is still counting skipped frames, and awaits its
    // first frame.
    bool resumeOpen = false;
    bool resumeAwaitsFrame = false;
    Clock::time_point resumedAt;
    int64_t skippedAtResume = 0;
};
