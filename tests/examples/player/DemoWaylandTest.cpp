// The demo player on a Wayland compositor of the test's own (Weston on its
// headless backend), for the Qt this build uses. Qt 6's widget is painted
// there: the player plays on the wayland platform and its screenshot shows
// the picture. Qt 5's GL widget is not: in a Wayland session beside an X
// server the player runs on X11 and says so, and on Wayland chosen outright
// it either shows the picture or says it never will and ends.
//
// The Makefile exports QT_QPA_PLATFORM=xcb for every test: each player here
// gets the environment of its case instead.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>

#include "player/DemoRun.h"
#include "player/WestonServer.h"

using namespace DemoRun;

namespace {

// A player that hangs is killed after this; a healthy run takes seconds,
// and one whose picture is never painted ends 8 s after its window showed.
constexpr int kGuardMs = 60000;

bool waylandPluginInstalled()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    return QFile::exists(plugins + "/platforms/libqwayland-egl.so");
}

// The last lines of a player's output, for a failure's message.
std::string tail(const QString& text)
{
    const QStringList lines = text.trimmed().split('\n');
    return lines.size() == 1 && lines[0].isEmpty() ? "(nothing)" : lines.mid(lines.size() - 8).join('\n').toStdString();
}

class DemoWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WestonServer::installed())
            GTEST_SKIP() << "no weston to start (scripts/install-deps.sh installs it)";
        if (!waylandPluginInstalled())
            GTEST_SKIP() << "no Qt wayland platform plugin (scripts/install-deps.sh installs qtwayland5, qt6-wayland)";
        ASSERT_TRUE(dir.isValid());
        weston = std::make_unique<WestonServer>(dir.path().toStdString());
        ASSERT_TRUE(weston->running()) << "weston did not start:\n" << weston->logText();
    }
    // Before the directory it lives in goes.
    void TearDown() override { weston.reset(); }

    // The test's environment in a Wayland session on this compositor, with
    // no platform chosen.
    QProcessEnvironment waylandSession() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(weston->runtimeDir()));
        environment.insert("WAYLAND_DISPLAY", QString::fromStdString(weston->socketName()));
        environment.insert("XDG_SESSION_TYPE", "wayland");
        // Qt 5 ignores the session type on a GNOME desktop.
        environment.remove("XDG_CURRENT_DESKTOP");
        environment.remove("XDG_SESSION_DESKTOP");
        return environment;
    }
    // The same with the wayland platform chosen and no X server to fall
    // back on.
    QProcessEnvironment waylandOnly() const
    {
        QProcessEnvironment environment = waylandSession();
        environment.insert("QT_QPA_PLATFORM", "wayland");
        environment.remove("DISPLAY");
        // Under ThreadSanitizer (make tsan): Qt's wayland platform runs
        // event threads of its own that hand objects to the GUI thread
        // through Qt's mutexes, inside the uninstrumented Qt libraries, and
        // at exit its display's teardown unlocks a mutex it has just freed
        // (Qt 5.15 and 6.4 alike): reports with no frame of ours, which
        // name no function a suppression could hold on to (their stacks
        // end in Qt). The player's own code, instrumented, is still
        // checked; only calls made from uninstrumented libraries are left
        // out, in these players alone, which play no sound.
        const QString tsan = environment.value("TSAN_OPTIONS");
        environment.insert("TSAN_OPTIONS", (tsan.isEmpty() ? "" : tsan + ":") + "ignore_noninstrumented_modules=1");
        return environment;
    }

    // A clip of testsrc2 (2 s at 25 fps, 50 frames, no sound) in the test's
    // directory; empty when ffmpeg could not make it.
    QString makeClip() const
    {
        const QString clip = dir.filePath("testsrc2.mp4");
        const bool made = runTool({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", clip});
        return made ? clip : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<WestonServer> weston;
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// The pattern on the wayland platform, and its screenshot. A native
// presentation asked for is not taken on Wayland (the widget takes it on
// X11 only): the player says so and plays composed.
TEST_F(DemoWayland, OnQt6ThePatternPlaysOnWaylandAndItsScreenshotShowsIt)
{
    struct Case {
        const char* what;
        QStringList extra;
        const char* says; // the player's line; null: none about the presentation
    };
    const Case cases[] = {
        {"the default presentation", {}, nullptr},
        {"native asked for", {"--presentation=native"}, "lumapane-demo: presentation: composed, not native"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shot = dir.filePath("pattern.png");
        QFile::remove(shot);
        const PlayerRun run =
            runPlayer(QStringList{"--frames", "60", "--stats", "--screenshot", shot} + c.extra, kGuardMs, waylandOnly());
        ASSERT_TRUE(run.finished) << "the player hung on Wayland; its last lines:\n" << tail(run.err);
        ASSERT_EQ(run.exitCode, 0) << tail(run.err);
        EXPECT_FALSE(run.err.contains("never painted")) << tail(run.err);
        if (c.says) {
            EXPECT_EQ(run.err.count(c.says), 1) << tail(run.err);
        } else {
            EXPECT_FALSE(run.err.contains("lumapane-demo: presentation")) << tail(run.err);
        }
        EXPECT_GE(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 60) << tail(run.out);
        // Shown: painted and composed (QOpenGLWidget's frameSwapped), not
        // only handed to the widget.
        EXPECT_GE(field(run.out, "stats:", "shown"), 1) << tail(run.out);
        const QImage image(shot);
        ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot.toStdString() << ": " << tail(run.err);
        EXPECT_EQ(patternMismatches(image).toStdString(), "");
    }
}

// To the end of a file: every frame has one fate, the end waits for the last
// paint (which on Wayland comes when the compositor asks for a frame), and
// the screenshot is ffmpeg's picture of the frame shown last.
TEST_F(DemoWayland, OnQt6AFilePlaysToItsEndOnWaylandWithEveryFrameAccountedFor)
{
    const QString clip = makeClip();
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the test clip";
    const QString shot = dir.filePath("end.png");
    const PlayerRun run = runPlayer({clip, "--stats", "--screenshot", shot}, kGuardMs, waylandOnly());
    ASSERT_TRUE(run.finished) << "the player did not stop at the end of the file; its last lines:\n" << tail(run.err);
    ASSERT_EQ(run.exitCode, 0) << tail(run.err);
    const double shown = field(run.out, "stats:", "shown");
    const double overwritten = field(run.out, "stats:", "overwritten");
    const double skipped = field(run.out, "stats:", "skipped");
    const double dropped = field(run.out, "stats:", "dropped");
    EXPECT_EQ(shown + overwritten + skipped + dropped, 50) << tail(run.out);
    EXPECT_EQ(dropped, 0) << tail(run.out);
    EXPECT_GE(shown, 1) << tail(run.out);

    // The frame on screen at the end, ffmpeg's picture of it, and one 1 s
    // away.
    const double frameMs = field(run.out, "screenshot:", "frame_ms");
    ASSERT_GE(frameMs, 0) << tail(run.out);
    const QString reference = dir.filePath("reference.png");
    const QString elsewhere = dir.filePath("elsewhere.png");
    const QString at = QString::number(frameMs / 1000.0, 'f', 3);
    const QString away = QString::number((frameMs >= 1000 ? frameMs - 1000 : frameMs + 1000) / 1000.0, 'f', 3);
    ASSERT_TRUE(runTool({"-ss", at, "-i", clip, "-frames:v", "1", reference}));
    ASSERT_TRUE(runTool({"-ss", away, "-i", clip, "-frames:v", "1", elsewhere}));
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot.toStdString();
    const double same = meanDifference(image, QImage(reference));
    EXPECT_LT(same, 8.0) << "the picture differs from ffmpeg's frame at " << at.toStdString();
    EXPECT_GT(meanDifference(image, QImage(elsewhere)), same * 2) << "a frame 1 s away should look clearly different";
}

#else

// With a live compositor, no platform chosen and XDG_SESSION_TYPE=wayland,
// Qt 5 itself would pick the wayland platform, where the picture is never
// painted: the player chooses xcb, on the X server the tests run under, and
// says so in one line.
TEST_F(DemoWayland, OnQt5AWaylandSessionWithAnXServerRunsOnX11AndShowsThePicture)
{
    const QProcessEnvironment environment = waylandSession();
    ASSERT_TRUE(environment.contains("DISPLAY")) << "the tests run under an X server (the Makefile starts Xvfb)";
    const QString shot = dir.filePath("fallback.png");
    const PlayerRun run = runPlayer({"--frames", "60", "--stats", "--screenshot", shot}, kGuardMs, environment);
    ASSERT_TRUE(run.finished) << "the player hung (on Wayland?); its last lines:\n" << tail(run.err);
    ASSERT_EQ(run.exitCode, 0) << tail(run.err);
    // One line, which names the platform it chose.
    QStringList saying;
    for (const QString& line : run.err.split('\n')) {
        if (line.contains("Wayland") || line.contains("QT_QPA_PLATFORM"))
            saying << line;
    }
    ASSERT_EQ(saying.size(), 1) << tail(run.err);
    EXPECT_TRUE(saying[0].startsWith("lumapane-demo: a Wayland session")) << saying[0].toStdString();
    EXPECT_TRUE(saying[0].contains("QT_QPA_PLATFORM=xcb")) << saying[0].toStdString();
    EXPECT_FALSE(run.err.contains("never painted")) << tail(run.err);
    EXPECT_GE(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 60) << tail(run.out);
    EXPECT_GE(field(run.out, "stats:", "shown"), 1) << tail(run.out);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot.toStdString();
    EXPECT_EQ(patternMismatches(image).toStdString(), "");
}

// Qt 5 on the wayland platform chosen outright (the player leaves a choice
// alone): its picture is shown, or the player says it never will be and
// ends with a non-zero exit; it never hangs, and never ends as a success
// without a picture. Both ways a headless run stops: on frames taken, and
// at the end of a file.
TEST_F(DemoWayland, OnQt5WaylandChosenShowsThePictureOrSaysItNeverWillAndEnds)
{
    const QString clip = makeClip();
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the test clip";
    const QString shot = dir.filePath("chosen.png");
    struct Case {
        const char* what;
        QStringList args;
        // Qt 5's screenshot draws the picture itself (paintGL into the back
        // buffer) and counts the frame it draws as shown: a run that stops
        // at the end of the file, whether painted or not, is judged by its
        // own paints, without one. --frames stops only once a frame was
        // shown, so there the screenshot is of a picture that was painted.
        bool screenshot;
    };
    const Case cases[] = {
        {"the pattern, --frames 30", {"--frames", "30", "--stats", "--screenshot", shot}, true},
        {"a 2 s file to its end, --stats", {clip, "--stats"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(shot);
        const PlayerRun run = runPlayer(c.args, kGuardMs, waylandOnly());
        if (!run.finished) {
            ADD_FAILURE() << "the player hung on Wayland (killed after " << kGuardMs / 1000 << " s); standard error:\n"
                          << tail(run.err) << "\nthe end of standard output:\n"
                          << tail(run.out);
            continue;
        }
        EXPECT_FALSE(run.err.contains("a Wayland session")) << "a platform chosen is left alone: " << tail(run.err);
        if (run.exitCode == 0) {
            EXPECT_GE(field(run.out, "stats:", "shown"), 1)
                << "ended as a success without a picture painted: " << tail(run.out) << "\n" << tail(run.err);
            EXPECT_FALSE(run.err.contains("never painted")) << tail(run.err);
            if (c.screenshot) {
                EXPECT_EQ(patternMismatches(QImage(shot)).toStdString(), "");
            }
        } else {
            EXPECT_EQ(run.exitCode, 3) << tail(run.err);
            EXPECT_EQ(run.err.count("the picture was never painted"), 1) << tail(run.err);
            EXPECT_TRUE(run.err.contains("on the 'wayland' platform")) << tail(run.err);
            EXPECT_TRUE(run.err.contains("QT_QPA_PLATFORM=xcb")) << "the message says what to do: " << tail(run.err);
            EXPECT_FALSE(QFile::exists(shot)) << "a screenshot of a picture never painted";
            // The library says it too, once, through its logger (the demo's
            // log lines go to standard error).
            EXPECT_EQ(run.err.count("on Qt 5 the wayland platform never paints a GL widget inside a window"), 1)
                << tail(run.err);
        }
    }
}

#endif

} // namespace
