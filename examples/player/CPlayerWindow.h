#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "CPlayerController.h"
#include "PlayerOptions.h"
#include "StatusLineFold.h"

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
    CPlayerWindow(std::unique_ptr<PlayerKit::IFrameSource> source, std::unique_ptr<PlayerKit::IAudioPlayback> audio,
                  const PlayerOptions& options);
    ~CPlayerWindow() override;

    // What playback came to; kept after the controller stopped.
    PlayerKit::CPlayerController::Status finalStatus() const { return lastStatus; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window's update request puts a held status text into the paint
    // it starts (StatusLineFold).
    bool event(QEvent* event) override;

private:
    void startPlayback();
    void tick();
    // The status text of now, shown at once (after a key), or offered at a
    // status tick to be shown with the window's next paint.
    void updateStatusLine();
    void offerStatusLine();
    std::string statusText();
    void showStatus(const std::optional<std::string>& text);
    void finishHeadless();
    void saveScreenshot();
    void cycleAspectMode();
    void toggleFullScreen();
    void quit(int code);
    void shutDown();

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
};
