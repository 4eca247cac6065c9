// The demo player end to end, in a real GL context (Mesa under Xvfb): the
// test runs the player, reads the screenshots back and checks the pixels.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "player/DemoRun.h"
#include "support/PulseServer.h"

using namespace DemoRun;

namespace {

class DemoPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        clip = dir->filePath("testsrc2.mp4");
        // 3 s of testsrc2 at 25 fps: 75 frames, H.264 with B-frames.
        encoded = runTool({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip});
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the Makefile runs the tests under Xvfb)";
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString clip;
    static bool encoded;
};

std::unique_ptr<QTemporaryDir> DemoPlayer::dir;
QString DemoPlayer::clip;
bool DemoPlayer::encoded = false;

TEST_F(DemoPlayer, PlaysThePatternWithTheBarsWhereTheyBelong)
{
    const QString shot = dir->filePath("pattern.png");
    const PlayerRun run = runPlayer({"--frames", "60", "--screenshot", shot, "--stats"});
    ASSERT_TRUE(run.finished) << "the player did not stop by itself";
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // A loaded machine skips late frames, and a slow paint lets a frame be
    // replaced before it reaches the screen: the player stops on frames
    // taken, delivered or skipped.
    EXPECT_GE(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 60)
        << run.out.toStdString();
    EXPECT_GE(field(run.out, "stats:", "shown"), 1);

    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot.toStdString();
    EXPECT_EQ(patternMismatches(image).toStdString(), "");
}

// Every frame of the file reaches the render and is taken, none dropped.
// Which of them are shown and which skipped as late is the machine's speed,
// not the player's doing (on an idle machine none is skipped).
TEST_F(DemoPlayer, PlaysAFileToTheEndTakingEveryFrame)
{
    ASSERT_TRUE(encoded) << "ffmpeg could not make the test clip";
    const PlayerRun run = runPlayer({clip, "--frames", "100000", "--stats"});
    ASSERT_TRUE(run.finished) << "the player did not stop at the end of the file";
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const double delivered = field(run.out, "stats:", "delivered");
    EXPECT_EQ(delivered + field(run.out, "stats:", "skipped"), 75) << run.out.right(300).toStdString();
    EXPECT_EQ(field(run.out, "stats:", "dropped"), 0);
    EXPECT_GE(field(run.out, "stats:", "shown"), 1);
}

TEST_F(DemoPlayer, StopsAtTheEndOfAFileWithStatsAndAccountsForEveryFrame)
{
    ASSERT_TRUE(encoded) << "ffmpeg could not make the test clip";
    const PlayerRun run = runPlayer({clip, "--stats"});
    ASSERT_TRUE(run.finished) << "--stats alone did not stop the player at the end of the file";
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const double shown = field(run.out, "stats:", "shown");
    const double overwritten = field(run.out, "stats:", "overwritten");
    const double skipped = field(run.out, "stats:", "skipped");
    const double dropped = field(run.out, "stats:", "dropped");
    const double delivered = field(run.out, "stats:", "delivered");
    const std::string stats = run.out.right(300).toStdString();
    // However busy the machine: each of the 75 frames has exactly one fate,
    // and the paints put at least one on the screen.
    EXPECT_EQ(shown + overwritten + skipped + dropped, 75) << stats;
    EXPECT_EQ(shown + overwritten, delivered) << stats;
    EXPECT_EQ(dropped, 0) << "nothing is thrown away at the end: " << stats;
    EXPECT_GE(shown, 1) << stats;
}

TEST_F(DemoPlayer, ShowsTheRightPictureAfterASeek)
{
    ASSERT_TRUE(encoded) << "ffmpeg could not make the test clip";
    const QString shot = dir->filePath("seek.png");
    const PlayerRun run = runPlayer({clip, "--seek", "2000", "--frames", "1", "--screenshot", shot});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The first frame shown after the seek: 2000, or a later one when a
    // loaded machine skipped the first as late; never one from before.
    const double frameMs = field(run.out, "screenshot:", "frame_ms");
    EXPECT_GE(frameMs, 2000 - 40) << "the frame shown first after the seek";
    EXPECT_LT(frameMs, 3000) << run.out.toStdString();

    const QString reference = dir->filePath("reference.png");
    const QString elsewhere = dir->filePath("elsewhere.png");
    const QString at = QString::number(frameMs / 1000.0, 'f', 3);
    ASSERT_TRUE(runTool({"-ss", at, "-i", clip, "-frames:v", "1", reference}));
    ASSERT_TRUE(runTool({"-ss", "0.5", "-i", clip, "-frames:v", "1", elsewhere}));

    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    const double same = meanDifference(image, QImage(reference));
    const double other = meanDifference(image, QImage(elsewhere));
    EXPECT_LT(same, 8.0) << "the picture differs from ffmpeg's frame at " << at.toStdString();
    EXPECT_GT(other, same * 2) << "a frame 1.5 s away should look clearly different";
}

// A PAL frame with a 64:45 sample aspect ratio is a 16:9 picture: shown whole,
// undistorted and letterboxed, as ffmpeg itself scales it to 1024 x 576.
TEST_F(DemoPlayer, ShowsAnAnamorphicFileInItsDisplayShape)
{
    const QString anamorphic = dir->filePath("anamorphic.mp4");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-t", "1", "-vf", "setsar=64/45",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", anamorphic}));
    const QString shot = dir->filePath("anamorphic.png");
    const PlayerRun run = runPlayer({anamorphic, "--frames", "1", "--screenshot", shot});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const double frameMs = field(run.out, "screenshot:", "frame_ms");

    const QString reference = dir->filePath("anamorphic-reference.png");
    const QString at = QString::number(std::max(frameMs, 0.0) / 1000.0, 'f', 3);
    ASSERT_TRUE(runTool({"-ss", at, "-i", anamorphic, "-frames:v", "1", "-vf", "scale=1024:576,setsar=1", reference}));

    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    const QImage wanted(reference);
    ASSERT_EQ(wanted.size(), QSize(1024, 576));
    EXPECT_LT(meanDifference(image, wanted), 8.0) << "not the whole 16:9 picture where it belongs";
    // Black bars where the 16:9 picture does not reach (the window is not
    // wider than 16:9 at the demo's native size).
    const QRect picture = fitted(wanted.size(), image.size());
    ASSERT_GT(picture.top(), 4);
    for (int x = 0; x < image.width(); x += 7) {
        EXPECT_TRUE(near(image.pixelColor(x, picture.top() - 3), Qt::black, 8)) << "above, x " << x;
        EXPECT_TRUE(near(image.pixelColor(x, picture.bottom() + 3), Qt::black, 8)) << "below, x " << x;
    }
}

TEST_F(DemoPlayer, RefusesWhatItCannotPlay)
{
    QFile text(dir->filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video, just words\n");
    text.close();
    const QString audio = dir->filePath("tone.wav");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", audio}));

    struct Case {
        QString file;
        QStringList extra;
        QString says;
    };
    const Case cases[] = {
        {dir->filePath("missing.mp4"), {}, "No such file"},
        {text.fileName(), {}, "cannot"},
        // A file that is all sound, with its sound off: nothing to show.
        {audio, {"--no-audio"}, "no video stream"},
        {audio, {"--aid", "no"}, "nothing to show"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.file + " " + c.extra.join(' ')).toStdString());
        const QString shot = dir->filePath("never.png");
        const PlayerRun run = runPlayer(QStringList{c.file, "--frames", "10", "--screenshot", shot} + c.extra, 20000);
        ASSERT_TRUE(run.finished) << "the player hung instead of giving up";
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains("lumapane-demo:")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(shot));
    }
}

// The player with sound, on a PulseAudio server of the test's own. The
// outcomes: the picture and the sound both reach their end, every frame is
// taken, the frames were measured against a running sound clock, and a
// player without sound says so once and plays the picture alone.
class DemoPlayerSound : public DemoPlayer {
protected:
    void SetUp() override
    {
        DemoPlayer::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<PulseServer>();
        if (!server->running())
            GTEST_SKIP() << "no pulseaudio to start (scripts/install-deps.sh installs it)";
    }
    void TearDown() override { server.reset(); }

    // frames of testsrc2 at 25 fps and a 1 kHz tone, made with ffmpeg's
    // extra arguments (offsets, lengths).
    QString makeClip(const QString& name, const QStringList& args)
    {
        const QString file = dir->filePath(name);
        const bool ok = runTool(args + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", file});
        return ok ? file : QString();
    }

    std::unique_ptr<PulseServer> server;
};

TEST_F(DemoPlayerSound, PlaysPictureAndSoundToTheirEnds)
{
    // Input options first: how long the picture and the tone last.
    auto picture = [](const char* seconds) {
        return QStringList{"-t", seconds, "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"};
    };
    auto tone = [](const char* seconds) {
        return QStringList{"-t", seconds, "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"};
    };
    struct Case {
        const char* name;
        QStringList args;
        int frames;
        double soundEndsMs; // where the sound clock stands at the end
    };
    const Case cases[] = {
        {"together.mp4", picture("2") + tone("2"), 50, 2000},
        // The sound starts 0.6 s after the picture: silence leads in.
        {"late-sound.mp4", picture("2") + tone("2") + QStringList{"-af", "adelay=600:all=1"}, 50, 2600},
        // The picture starts 0.6 s after the sound: the sound before it is
        // not played, the clock starts at the picture.
        {"late-picture.mp4",
         QStringList{"-itsoffset", "0.6"} + picture("2") + tone("2.6") + QStringList{"-fps_mode", "passthrough"}, 50,
         2600},
        // The sound lasts 1 s longer: the end waits for it.
        {"long-sound.mp4", picture("1.2") + tone("2.2"), 30, 2200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clipWithSound = makeClip(c.name, c.args);
        ASSERT_FALSE(clipWithSound.isEmpty()) << "ffmpeg could not make the clip";
        const PlayerRun run = runPlayer({clipWithSound, "--stats"});
        ASSERT_TRUE(run.finished) << "the player did not stop at the end";
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.right(400).toStdString();
        EXPECT_FALSE(run.err.contains("sound")) << run.err.toStdString();
        EXPECT_EQ(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), c.frames) << out;
        EXPECT_EQ(field(run.out, "stats:", "dropped"), 0) << out;
        EXPECT_GE(field(run.out, "sound:", "av_samples"), 1) << "no frame met a running sound clock: " << out;
        EXPECT_GE(field(run.out, "sound:", "underruns"), 0) << out;
        EXPECT_NEAR(field(run.out, "sound:", "played_ms"), c.soundEndsMs, 150) << out;
    }
}

TEST_F(DemoPlayerSound, ASeekLandsOnTheTargetWithSound)
{
    ASSERT_TRUE(encoded);
    const QString clipWithSound =
        makeClip("seek-sound.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=1000:sample_rate=48000", "-t", "3"});
    ASSERT_FALSE(clipWithSound.isEmpty());
    const PlayerRun run = runPlayer({clipWithSound, "--seek", "2000", "--stats"});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::string out = run.out.right(400).toStdString();
    // After the seek the frames from 2 s on were taken, the sound played on
    // to the end of the file.
    EXPECT_GE(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 25) << out;
    EXPECT_NEAR(field(run.out, "sound:", "played_ms"), 3000, 150) << out;
}

TEST_F(DemoPlayerSound, WithoutSoundThePicturePlaysAloneAfterOneMessage)
{
    const QString clipWithSound =
        makeClip("alone.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=48000", "-t", "3"});
    ASSERT_FALSE(clipWithSound.isEmpty());
    struct Case {
        const char* what;
        QStringList extra;
        bool serverUp;
        const char* says; // null: no message at all
    };
    const Case cases[] = {
        {"--no-audio", {"--no-audio"}, true, nullptr},
        {"no sound server", {}, false, "no sound ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.serverUp)
            server->stop();
        const PlayerRun run = runPlayer(QStringList{clipWithSound, "--stats"} + c.extra);
        ASSERT_TRUE(run.finished) << "the player hung";
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.right(400).toStdString();
        EXPECT_EQ(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 75) << out;
        EXPECT_TRUE(run.out.contains("sound: none")) << out;
        if (c.says)
            EXPECT_EQ(run.err.count(c.says), 1) << run.err.toStdString();
        else
            EXPECT_FALSE(run.err.contains("sound")) << run.err.toStdString();
    }
}

// The server ends while the player plays: one message, then the picture
// goes on to the end on the render's own clock.
TEST_F(DemoPlayerSound, ADeviceThatGoesAwayLeavesThePictureGoingOn)
{
    const QString clipWithSound =
        makeClip("lost.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                              "sine=frequency=1000:sample_rate=48000", "-t", "4"});
    ASSERT_FALSE(clipWithSound.isEmpty());
    QProcess process;
    process.start(QStringLiteral(DEMO_PLAYER), {clipWithSound, "--stats"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Once the player has printed its first trace lines it plays; a player
    // slower than that meets no server at all, and says so as well.
    process.waitForReadyRead(10000);
    server->stop();
    ASSERT_TRUE(process.waitForFinished(60000)) << "the player hung when the sound went away";
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err.count("no more sound (") + err.count("no sound ("), 1) << err.toStdString();
    EXPECT_EQ(field(out, "stats:", "delivered") + field(out, "stats:", "skipped"), 100) << out.right(400).toStdString();
}

// Options out of range are usage errors (exit 2), said before anything
// plays.
TEST_F(DemoPlayer, RefusesOptionsOutOfRange)
{
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"--speed", "3"}, "--speed"},
        {{"--speed=0.4"}, "--speed"},
        {{"--speed", "fast"}, "--speed"},
        {{"--aid", "0"}, "--aid"},
        {{"--audio-device"}, "--audio-device"},
        {{"--script", "jump@100"}, "unknown command"},
        {{"--script", "seek@100"}, "seek@T=MS"},
        {{"--script", "pause"}, "time after @"},
        {{"--script", "speed@10=2.5"}, "speed@T=X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const PlayerRun run = runPlayer(c.args, 20000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    }
}

TEST_F(DemoPlayerSound, ListsTheSoundDevicesWithTheDefaultMarked)
{
    PlayerRun run = runPlayer({"--audio-device", "help"}, 20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The server's one sink, the null sink, is its default.
    EXPECT_TRUE(run.out.contains(QRegularExpression("^\\* null \\(", QRegularExpression::MultilineOption)))
        << run.out.toStdString();

    server->stop();
    run = runPlayer({"--audio-device=help"}, 20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("lumapane-demo:")) << run.err.toStdString();
}

// --aid picks the file's audio stream by its number in file order; one it
// does not have leaves the picture alone, after one message.
TEST_F(DemoPlayerSound, PlaysTheAudioStreamChosen)
{
    const QString file = makeClip("two-tongues.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                                                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f",
                                                      "lavfi", "-i", "sine=frequency=880:sample_rate=44100", "-t",
                                                      "2", "-map", "0", "-map", "1", "-map", "2"});
    ASSERT_FALSE(file.isEmpty());
    struct Case {
        QStringList aid;
        bool sound;
        int messages; // "no sound (...)"
    };
    const Case cases[] = {
        {{"--aid", "1"}, true, 0},
        {{"--aid=2"}, true, 0},
        {{"--aid", "3"}, false, 1},
        {{"--aid", "no"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aid.join(' ').toStdString());
        const PlayerRun run = runPlayer(QStringList{file, "--stats"} + c.aid);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.right(400).toStdString();
        EXPECT_EQ(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 50) << out;
        if (c.sound) {
            EXPECT_FALSE(run.err.contains("sound")) << run.err.toStdString();
            EXPECT_NEAR(field(run.out, "sound:", "played_ms"), 2000, 150) << out;
        } else {
            EXPECT_TRUE(run.out.contains("sound: none")) << out;
            EXPECT_EQ(run.err.count("no sound ("), c.messages) << run.err.toStdString();
        }
    }
}

// A file that is all sound plays its sound to the end under a still
// picture: its cover art, or black.
TEST_F(DemoPlayerSound, PlaysAnAudioOnlyFileToItsEndUnderAStill)
{
    const QString cover = dir->filePath("cover.png");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "color=red:s=320x240,drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill",
                         "-frames:v", "1", cover}));
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
    struct Case {
        const char* name;
        QStringList args;
        QColor above, below;
    };
    const Case cases[] = {
        {"tone.m4a", tone + QStringList{"-i", cover, "-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "copy",
                                        "-disposition:v:0", "attached_pic"},
         Qt::red, Qt::blue},
        {"tone.wav", tone, Qt::black, Qt::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir->filePath(c.name);
        ASSERT_TRUE(runTool(c.args + QStringList{file}));
        const QString shot = dir->filePath(QString(c.name) + ".png");
        const PlayerRun run = runPlayer({file, "--stats", "--screenshot", shot});
        ASSERT_TRUE(run.finished) << "the player did not stop at the end of the sound";
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.right(400).toStdString();
        EXPECT_FALSE(run.err.contains("sound")) << run.err.toStdString();
        // One picture, shown; the end waited for the last sample.
        EXPECT_EQ(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), 1) << out;
        EXPECT_EQ(field(run.out, "stats:", "shown"), 1) << out;
        EXPECT_NEAR(field(run.out, "sound:", "played_ms"), 2000, 150) << out;
        const QImage image(shot);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 4), c.above, 40));
        EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() * 3 / 4), c.below, 40));
    }
}

// The server ends while the player plays: the stats still give the figures
// of the sound that did play, marked dropped.
TEST_F(DemoPlayerSound, StatsKeepTheFiguresOfASoundThatWasDropped)
{
    const QString clipWithSound =
        makeClip("dropped.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=48000", "-t", "4"});
    ASSERT_FALSE(clipWithSound.isEmpty());
    QProcess process;
    process.start(QStringLiteral(DEMO_PLAYER), {clipWithSound, "--stats"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Some sound plays first (no figure below depends on how much).
    process.waitForReadyRead(10000);
    QThread::msleep(1500);
    server->stop();
    ASSERT_TRUE(process.waitForFinished(60000)) << "the player hung when the sound went away";
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
    const std::string tail = out.right(400).toStdString();
    if (err.contains("no sound (")) {
        // A player slower than all that never met the server.
        EXPECT_TRUE(out.contains("sound: none")) << tail;
        return;
    }
    ASSERT_EQ(err.count("no more sound ("), 1) << err.toStdString();
    EXPECT_FALSE(out.contains("sound: none")) << tail;
    EXPECT_EQ(field(out, "sound:", "dropped"), 1) << tail;
    EXPECT_GE(field(out, "sound:", "clock_holds"), 0) << tail;
    EXPECT_GE(field(out, "sound:", "longest_hold_ms"), 0) << tail;
    EXPECT_GE(field(out, "sound:", "underruns"), 0) << tail;
    EXPECT_EQ(field(out, "stats:", "delivered") + field(out, "stats:", "skipped"), 100) << tail;
}

// Pause, a seek while paused, a wait and the resume: the first frame after
// the resume is the target's, and none is skipped on the way, on a sink
// that rewinds (its latency jumps when a stream joins) and on one that
// does not.
TEST_F(DemoPlayer, AResumeAfterASeekWhilePausedStartsAtTheTarget)
{
    const QString clipWithSound = dir->filePath("resume.mp4");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                         "sine=frequency=1000:sample_rate=48000", "-t", "12", "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", clipWithSound}));
    constexpr double kFrameMs = 40;
    struct Case {
        const char* sink;
        PulseServer::Sink kind;
    };
    const Case cases[] = {{"no rewinds", PulseServer::Sink::kNoRewinds}, {"rewinds", PulseServer::Sink::kRewinds}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink);
        PulseServer server(c.kind);
        if (!server.running())
            GTEST_SKIP() << "no pulseaudio to start (scripts/install-deps.sh installs it)";
        const PlayerRun run =
            runPlayer({clipWithSound, "--stats", "--script", "pause@2000 seek@2200=8302 resume@5200"});
        ASSERT_TRUE(run.finished) << "the player did not stop at the end";
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.right(600).toStdString();
        std::printf("[ %s ] %s\n", c.sink, run.out.mid(run.out.indexOf("resume:")).trimmed().toLocal8Bit().constData());
        EXPECT_FALSE(run.err.contains("sound")) << run.err.toStdString();
        ASSERT_EQ(run.out.count("resume:"), 1) << out;
        EXPECT_EQ(field(run.out, "resume:", "target_ms"), 8302) << out;
        // The paused player showed the frame that holds 8302 (8280); the
        // first one after the resume is that frame or the next, and the
        // render skipped none to catch up with a clock that ran ahead.
        const double firstMs = field(run.out, "resume:", "first_frame_ms");
        EXPECT_GE(firstMs, 8302 - kFrameMs) << out;
        EXPECT_LE(firstMs, 8302 + 2 * kFrameMs) << out;
        // A clock that ran ahead over the 3 s paused skips some 75 frames;
        // a busy machine may make one frame late now and then.
        EXPECT_LE(field(run.out, "resume:", "skipped"), 3) << out;
        EXPECT_GE(field(run.out, "resume:", "clock_ms"), 0) << "no sound clock at the first frame: " << out;
        // And the sound played on from there to the end of the file.
        EXPECT_NEAR(field(run.out, "sound:", "played_ms"), 12000, 150) << out;
    }
}

} // namespace

// A widget that is never painted (here: a platform without GL, as Qt 5's
// child GL widget on Wayland is) does not leave a headless run waiting in
// silence: it ends with a message and exit 3.
TEST_F(DemoPlayer, AHeadlessRunWhosePictureIsNeverPaintedEndsWithAMessage)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6.4 itself crashes there: its backing store flushes a QOpenGLWidget
    // that has no GL context (QPlatformBackingStore::rhiFlush).
    GTEST_SKIP() << "Qt 6 cannot run a QOpenGLWidget on a platform without GL";
#endif
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("DISPLAY"); // with an X server the offscreen platform has GL through it
    // Qt 5's offscreen platform leaves its screen and GL context behind at
    // exit, which the leak check would report as the player's.
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", asan.isEmpty() ? "detect_leaks=0" : asan + ":detect_leaks=0");
    const PlayerRun run = runPlayer({"--frames", "30"}, 60000, environment);
    ASSERT_TRUE(run.finished) << "the player waited in silence";
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("the picture was never painted")) << run.err.toStdString();
}

// The Qt 5 player in a Wayland session with an X server and no platform
// chosen runs on X11 (its GL widget is not painted on Wayland) and says so
// in one line.
TEST_F(DemoPlayer, OnQt5AWaylandSessionRunsOnX11AndSaysSo)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    GTEST_SKIP() << "Qt 6's widget is painted on Wayland";
#else
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_SESSION_TYPE", "wayland");
    ASSERT_TRUE(environment.contains("DISPLAY")) << "the tests run under an X server";
    const PlayerRun run = runPlayer({"--frames", "10"}, 60000, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err.count("QT_QPA_PLATFORM=xcb"), 1) << run.err.toStdString();

    environment.insert("QT_QPA_PLATFORM", "xcb"); // chosen: left alone, nothing said
    const PlayerRun chosen = runPlayer({"--frames", "10"}, 60000, environment);
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err.toStdString();
    EXPECT_FALSE(chosen.err.contains("Wayland session")) << chosen.err.toStdString();
#endif
}
