// The demo player's picture against ffmpeg's own conversion of the same
// frame: colour matrix and range, the display matrix's turns, deinterlacing,
// HDR tone mapping and wide-gamut colours, and a damaged file, in a real GL
// context (Mesa under Xvfb).

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "player/DemoRun.h"

using namespace DemoRun;

namespace {

// Mean difference per channel allowed between the player's screenshot and
// ffmpeg's picture: rounding in two converters and the GL upload, far below
// what a wrong matrix (about 8 on colour bars), a wrong range (about 10) or a
// picture turned the wrong way (over 50) costs.
constexpr double kSamePicture = 2.0;
// The same for HDR and wide-gamut pictures against ffmpeg's float
// conversion: 4:2:0 chroma upsampled by two converters and the player's
// 1D tables add a little (0.3 to 0.6 measured); a curve or peak off costs
// several codes, an untouched picture 30 to 90.
constexpr double kSameHdrPicture = 3.0;
constexpr double kUntouchedHdrPicture = 20.0;

class DemoPicture : public ::testing::Test {
protected:
    // Under ThreadSanitizer (make tsan): the HDR conversion reads the decoded
    // planes on its own row threads, planes that FFmpeg's frame threads
    // allocated and handed over inside the uninstrumented libavcodec,
    // through atomics the sanitizer cannot see. Every pixel read is then
    // checked against that allocation and its report suppressed
    // (race:libavutil.so), which costs so much that one 720p frame takes
    // minutes. The row threads' own synchronisation is checked under the
    // sanitizer by RowWorkersTest; here only calls made from uninstrumented
    // libraries are left out. Without the sanitizer the option is unread.
    static QProcessEnvironment readsFfmpegsPlanesOnItsOwnThreads()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString tsan = environment.value("TSAN_OPTIONS");
        environment.insert("TSAN_OPTIONS", (tsan.isEmpty() ? "" : tsan + ":") + "ignore_noninstrumented_modules=1");
        return environment;
    }

    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the Makefile runs the tests under Xvfb)";
    }

    // Plays file until one frame is shown and returns its screenshot, with
    // the frame's time in *frameMs.
    static QImage shotOf(const QString& file, const QString& name, const QStringList& extra = {},
                         double* frameMs = nullptr, const QProcessEnvironment& environment = QProcessEnvironment())
    {
        const QString shot = dir->filePath(name + ".png");
        const PlayerRun run =
            runPlayer(QStringList{file, "--frames", "1", "--screenshot", shot} + extra, 60000, environment);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        if (frameMs)
            *frameMs = field(run.out, "screenshot:", "frame_ms");
        return QImage(shot);
    }

    // ffmpeg's RGB picture of file's first frame at or after atSeconds (in
    // the file's own timestamps, as the player's), made with the filters
    // given on every frame from the start (its own autorotation comes before
    // them).
    static QImage referenceOf(const QString& file, const QString& name, const QString& filters, double atSeconds = 0)
    {
        const QString out = dir->filePath(name + "-reference.png");
        const QString select = QString(",select=gte(t\\,%1)").arg(atSeconds - 0.001, 0, 'f', 3);
        EXPECT_TRUE(runTool(
            {"-copyts", "-i", file, "-vf", filters + select + ",format=rgb24", "-frames:v", "1", out}));
        return QImage(out);
    }

    static std::unique_ptr<QTemporaryDir> dir;
};

std::unique_ptr<QTemporaryDir> DemoPicture::dir;

// Each frame is converted with its own matrix and range; untagged frames get
// BT.709 when HD (1280 wide, or more than 576 rows) and BT.601 below, and
// limited range. The reference says the matrix and range outright, so that
// it does not depend on what ffmpeg assumes for untagged frames.
TEST_F(DemoPicture, ConvertsEachFrameWithItsOwnColourMatrixAndRange)
{
    struct Case {
        const char* name;
        const char* bars;
        const char* size;
        const char* matrix; // what the pixels were made with
        const char* range;
        const char* tags; // setparams for the frames the encoder tags the file from
    };
    const Case cases[] = {
        {"bt709-limited", "smptehdbars", "1280x720", "bt709", "tv", "colorspace=bt709:range=tv"},
        {"bt709-full", "smptehdbars", "1280x720", "bt709", "pc", "colorspace=bt709:range=pc"},
        {"bt601-limited", "smptebars", "720x576", "bt601", "tv", "colorspace=smpte170m:range=tv"},
        {"bt601-full", "smptebars", "720x576", "bt601", "pc", "colorspace=smpte170m:range=pc"},
        {"untagged-hd", "smptehdbars", "1280x720", "bt709", "tv", "colorspace=unknown:range=unknown"},
        {"untagged-sd", "smptebars", "720x480", "bt601", "tv", "colorspace=unknown:range=unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir->filePath(QString(c.name) + ".mp4");
        const QString make = QString("%1=size=%2:rate=25").arg(c.bars, c.size);
        const QString pixels =
            QString("scale=out_color_matrix=%1:out_range=%2,format=yuv420p,setparams=%3").arg(c.matrix, c.range, c.tags);
        ASSERT_TRUE(runTool({"-f", "lavfi", "-i", make, "-t", "0.2", "-vf", pixels, "-c:v", "libx264", file}));
        const QImage shot = shotOf(file, c.name);
        const QImage reference =
            referenceOf(file, c.name, QString("scale=in_color_matrix=%1:in_range=%2").arg(c.matrix, c.range));
        ASSERT_FALSE(shot.isNull());
        EXPECT_LE(meanDifferenceEveryPixel(shot, reference), kSamePicture);
    }
}

// A display matrix that turns the picture is obeyed as ffmpeg obeys it: the
// picture upright, the window the turned size; --no-autorotate shows it as
// stored.
TEST_F(DemoPicture, TurnsThePictureUprightByItsDisplayMatrix)
{
    const QString stored = dir->filePath("upright.mp4");
    // Bars with the different bottom rows of smptebars: every turn and
    // mirror of them looks different.
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "smptebars=size=640x480:rate=25", "-t", "0.2", "-vf",
                         "setparams=colorspace=smpte170m:range=tv", "-c:v", "libx264", "-pix_fmt", "yuv420p", stored}));
    const QString asStored = "scale=in_color_matrix=bt601:in_range=tv";
    for (const char* degrees : {"90", "180"}) {
        SCOPED_TRACE(degrees);
        const QString file = dir->filePath(QString("rotate-%1.mp4").arg(degrees));
        ASSERT_TRUE(runTool({"-i", stored, "-c", "copy", "-metadata:s:v:0", QString("rotate=") + degrees, file}));
        const QImage reference = referenceOf(file, QString("rotate-") + degrees, asStored);
        ASSERT_EQ(reference.size(), QString(degrees) == "90" ? QSize(480, 640) : QSize(640, 480));

        const QImage shot = shotOf(file, QString("rotate-") + degrees);
        EXPECT_LE(meanDifferenceEveryPixel(shot, reference), kSamePicture);
        const QImage unturned = shotOf(file, QString("unturned-") + degrees, {"--no-autorotate"});
        EXPECT_LE(meanDifferenceEveryPixel(unturned, referenceOf(stored, "stored", asStored)), kSamePicture);
    }
}

// Interlaced MPEG-2 (top field first, a scrolling picture, so that the two
// fields of each frame differ at every edge) is deinterlaced with bwdif, one
// frame out for each frame in: the screenshot matches ffmpeg's bwdif of the
// same frame and does not comb, where the woven frame combs several times as
// much.
TEST_F(DemoPicture, DeinterlacesInterlacedFramesWithoutCombing)
{
    const QString file = dir->filePath("interlaced.mpg");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "smptebars=size=720x576:rate=50,scroll=h=0.01", "-t", "2", "-vf",
                         "interlace=scan=tff", "-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ilme+ildct", "-top", "1",
                         file}));
    // Some frames in, so that bwdif has frames on both sides.
    const QString shotPath = dir->filePath("interlaced.png");
    const PlayerRun run = runPlayer({file, "--frames", "10", "--screenshot", shotPath});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const double at = field(run.out, "screenshot:", "frame_ms") / 1000.0;
    const QImage shot(shotPath);
    ASSERT_FALSE(shot.isNull());

    const QString asStored = "scale=in_color_matrix=bt601:in_range=tv";
    const QImage deinterlaced =
        referenceOf(file, "bwdif", "bwdif=mode=send_frame:parity=auto:deint=interlaced," + asStored, at);
    const QImage woven = referenceOf(file, "woven", asStored, at);
    ASSERT_GT(combing(woven), 3 * combing(deinterlaced)) << "the measure sees no combing in the woven frame";

    EXPECT_LE(meanDifferenceEveryPixel(shot, deinterlaced), kSamePicture);
    EXPECT_LT(combing(shot), 1.5 * combing(deinterlaced)) << "woven " << combing(woven);
}

// PQ and HLG are tone-mapped for the screen, and BT.2020 colours brought
// into BT.709, as ffmpeg does it: zscale linearises and converts the
// primaries, tonemap applies Hable's curve. Its reference white is zscale's
// nominal peak (npl=100): light of 100 nits is 1.0 there, which is the
// player's --target-peak=100. The PQ file carries HDR10 metadata whose
// MaxCLL (600 nits, the file's white) both take for the source's peak over
// the mastering display's 1000: a player that ignored it would map from
// 1000. The HLG reference spells out BT.2100's OOTF on the scene's
// luminance with geq, the player's and mpv's, since zimg applies it to each
// channel apart (an approximation its source says it makes), which
// saturates testsrc2's bars far more. Shown untouched (--tone-mapping=none)
// every case is tens of codes off.
TEST_F(DemoPicture, MapsHdrAndWideGamutPicturesToTheScreenAsFfmpegDoes)
{
    const QString toScreen = "zscale=p=bt709,%1zscale=t=bt709:m=bt709:r=full";
    const QString hable = "tonemap=hable:desat=0,";
    // HLG's inverse OETF of v, the channel's signal.
    const QString sceneLight =
        "st(9,%1);if(lte(ld(9),0.5),ld(9)*ld(9)/3,(exp((ld(9)-0.55991073)/0.17883277)+0.28466892)/12)";
    // The three channels' scene light in 0..2, the OOTF's gain for a
    // 1000-nit display (1.0 = 100 nits) in 3.
    const QString ootf = "st(0," + sceneLight.arg("r(X,Y)") + ");st(1," + sceneLight.arg("g(X,Y)") + ");st(2," +
                         sceneLight.arg("b(X,Y)") + ");st(3,10*pow(0.2627*ld(0)+0.6780*ld(1)+0.0593*ld(2),0.2));";
    const QString hlgLinear = QString("zscale=r=full,format=gbrpf32le,geq=r='%1ld(0)*ld(3)':g='%1ld(1)*ld(3)':"
                                      "b='%1ld(2)*ld(3)',setparams=color_trc=linear,")
                                  .arg(ootf);
    struct Case {
        const char* name;
        // zscale's output transfer for testsrc2's BT.709 picture, its light
        // scaled so that white is npl nits.
        const char* transfer;
        const char* npl;
        const char* x265;
        QString reference;
        QStringList options;
    };
    const Case cases[] = {
        {"pq", "smpte2084", "600",
         ":hdr10=1:repeat-headers=1:max-cll=600,200:"
         "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)",
         "zscale=t=linear:npl=100,format=gbrpf32le," + toScreen.arg(hable),
         {"--tone-mapping=hable", "--target-peak", "100"}},
        {"hlg", "arib-std-b67", "500", "", hlgLinear + toScreen.arg(hable),
         {"--tone-mapping=hable", "--target-peak=100"}},
        {"bt2020-sdr", "bt709", "100", "", "zscale=t=linear,format=gbrpf32le," + toScreen.arg(""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir->filePath(QString(c.name) + ".mp4");
        const QString pixels = QString("format=gbrp,zscale=tin=bt709:pin=bt709:min=gbr:rin=full:t=%1:p=bt2020:"
                                       "m=bt2020nc:r=limited:npl=%2,format=yuv420p10le")
                                   .arg(c.transfer, c.npl);
        ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "0.2", "-vf", pixels, "-c:v",
                             "libx265", "-preset", "ultrafast", "-x265-params", QString("log-level=error") + c.x265,
                             "-color_primaries", "bt2020", "-color_trc", c.transfer, "-colorspace", "bt2020nc", file}));
        // testsrc2 moves: each screenshot against ffmpeg's frame of the same
        // time (a loaded machine may skip the first).
        double frameMs = 0;
        const QImage shot = shotOf(file, c.name, c.options, &frameMs, readsFfmpegsPlanesOnItsOwnThreads());
        ASSERT_FALSE(shot.isNull());
        EXPECT_LE(meanDifferenceEveryPixel(shot, referenceOf(file, c.name, c.reference, frameMs / 1000)),
                  kSameHdrPicture);
        const QImage untouched = shotOf(file, QString(c.name) + "-untouched", {"--tone-mapping=none"}, &frameMs);
        EXPECT_GT(meanDifferenceEveryPixel(untouched, referenceOf(file, c.name, c.reference, frameMs / 1000)),
                  kUntouchedHdrPicture)
            << "the reference does not tell a converted picture from one shown untouched";
    }
}

// An mp4 cut in half (its index, at the start, still names every packet):
// every frame ffmpeg can decode is played, what cannot be decoded is told
// once and counted, and the player ends as a finished file does.
TEST_F(DemoPicture, PlaysEveryDecodableFrameOfACutFile)
{
    const QString whole = dir->filePath("whole.mp4");
    ASSERT_TRUE(runTool({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "4", "-c:v", "libx264",
                         "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole}));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString cut = dir->filePath("cut.mp4");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(in.read(in.size() / 2));
    out.close();
    const int decodable = decodableFrames(cut, dir->filePath("cut.framemd5"));
    ASSERT_GT(decodable, 10);
    ASSERT_LT(decodable, 100) << "the cut should lose frames";

    const QString shot = dir->filePath("cut.png");
    const PlayerRun run = runPlayer({cut, "--stats", "--screenshot", shot});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(field(run.out, "stats:", "delivered") + field(run.out, "stats:", "skipped"), decodable)
        << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(shot));
    EXPECT_EQ(run.err.count("warning:"), 1) << "one warning for the one kind of damage: " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("skipped what could not be decoded")) << run.err.toStdString();
}

} // namespace
