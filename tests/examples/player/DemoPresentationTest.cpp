// The demo player in each presentation the widget offers: the same picture
// on the screen, and a request the build cannot take said and survived.

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "player/DemoRun.h"

using namespace DemoRun;

namespace {

TEST(DemoPresentation, EachPresentationShowsTheSamePicture)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the Makefile runs the tests under Xvfb)";
    QTemporaryDir dir;
    QImage shots[2];
    double frameMs[2] = {-1, -2};
    const char* presentations[2] = {"composed", "native"};
    // The player stops after 30 frames taken; a frame skipped late on a busy
    // machine leaves an earlier one on the screen. Played again until both
    // runs stop on the same frame.
    for (int attempt = 0; attempt < 3 && frameMs[0] != frameMs[1]; ++attempt) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(presentations[i]);
            const QString shot = dir.filePath(QString("%1.png").arg(presentations[i]));
            const PlayerRun run = runPlayer({"--frames", "30", "--no-audio", "--stats", "--screenshot", shot,
                                             QString("--presentation=%1").arg(presentations[i])});
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_GE(field(run.out, "stats:", "shown"), 1);
#if QT_VERSION_MAJOR >= 6
            EXPECT_FALSE(run.err.contains("presentation:")) << run.err.toStdString();
#else
            // QGLWidget is a native window: composed is refused, and said.
            EXPECT_EQ(run.err.contains("presentation: native, not composed"), i == 0) << run.err.toStdString();
#endif
            frameMs[i] = field(run.out, "screenshot:", "frame_ms");
            shots[i] = QImage(shot).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(shots[i].isNull());
        }
    }
    // The pattern shows the frame's time: equal pictures of one frame are
    // that frame drawn the same way.
    ASSERT_EQ(frameMs[0], frameMs[1]);
    EXPECT_EQ(shots[0], shots[1]);
}

} // namespace
