#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/CDamageLog.h"
#include "video/CFfmpegSource.h"
#include "video/CFramePool.h"

using PlayerKit::CFfmpegSource;
using PlayerKit::IFrameSource;

namespace {

class FfmpegSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/playerkit-ffmpeg-XXXXXX";
        dir = mkdtemp(pattern);
        clip = dir + "/sar.mp4";
        // 1 s at 25 fps with non-square pixels (16:11, as in PAL 4:3).
        const std::string command = std::string(FFMPEG_TOOL) +
                                    " -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -vf setsar=16/11"
                                    " -c:v libx264 -pix_fmt yuv420p " +
                                    clip;
        made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        std::system(("rm -rf " + dir).c_str());
        CFfmpegSource::setLibraryMessages(true); // the damaged files' tests turn them off
    }

    static std::string dir;
    static std::string clip;
    static bool made;
};

std::string FfmpegSourceTest::dir;
std::string FfmpegSourceTest::clip;
bool FfmpegSourceTest::made = false;

bool makeFile(const std::string& args, const std::string& out)
{
    return std::system((std::string(FFMPEG_TOOL) + " -v error -y " + args + " '" + out + "'").c_str()) == 0;
}

// `bytes` of `fill` written over the middle of the file (the sound's tests
// use the same pattern: bytes cycling through every value).
bool damageMiddle(const std::string& path, size_t bytes, int fill = -1)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    std::string garbage(bytes, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(fill >= 0 ? fill : static_cast<int>((i * 37 + 11) & 0xff));
    file.seekp(size / 2);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return static_cast<bool>(file);
}

struct Pictures {
    std::vector<int64_t> timesMs;
    IFrameSource::ReadResult end = IFrameSource::ReadResult::kError;
};

Pictures readToTheEnd(IFrameSource& source)
{
    auto pool = PlayerKit::CFramePool::create(1, source.info().width, source.info().height);
    auto frame = pool->tryAcquire();
    Pictures pictures;
    while ((pictures.end = source.readFrame(*frame.get())) == IFrameSource::ReadResult::kFrame)
        pictures.timesMs.push_back(frame->timeMs());
    return pictures;
}

} // namespace

TEST_F(FfmpegSourceTest, DescribesTheVideoStream)
{
    ASSERT_TRUE(made);
    std::string error;
    auto source = CFfmpegSource::open(clip, &error);
    ASSERT_TRUE(source) << error;
    const PlayerKit::SourceInfo& info = source->info();
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.pixelAspectNum, 16);
    EXPECT_EQ(info.pixelAspectDen, 11);
    EXPECT_EQ(info.frameDurationMs, 40);
    EXPECT_NEAR(static_cast<double>(info.durationMs), 1000, 40);
    // The frame threads FFmpeg took, which size the frame pool.
    EXPECT_EQ(info.decoderThreads, PlayerKit::decoderThreadsFor(160, 120, 25, PlayerKit::usableCores()));
}

TEST_F(FfmpegSourceTest, DecodesEveryFrameWithItsTimestamp)
{
    ASSERT_TRUE(made);
    auto source = CFfmpegSource::open(clip, nullptr);
    ASSERT_TRUE(source);
    auto pool = PlayerKit::CFramePool::create(1, 160, 120);
    auto frame = pool->tryAcquire();
    int frames = 0;
    int64_t previous = -1;
    IFrameSource::ReadResult result;
    while ((result = source->readFrame(*frame.get())) == IFrameSource::ReadResult::kFrame) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(frame->timeMs(), frames * 40) << "presentation order, real timestamps";
        EXPECT_GT(frame->timeMs(), previous);
        previous = frame->timeMs();
        ++frames;
    }
    EXPECT_EQ(result, IFrameSource::ReadResult::kEnd);
    EXPECT_EQ(frames, 25);
    // testsrc2 is colourful: the converted picture is not blank.
    const uint8_t* p = frame->pixels();
    bool varied = false;
    for (int i = 3; i < frame->stride() * 120 && !varied; i += 3)
        varied = p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2];
    EXPECT_TRUE(varied);
}

TEST_F(FfmpegSourceTest, ConvertsEveryRowAsTheFfmpegToolDoes)
{
    // The conversion runs on slice threads, each writing its own rows into
    // the frame's memory: every row, the last ones too, must be there.
    ASSERT_TRUE(made);
    const std::string raw = dir + "/first.rgb";
    const std::string command = std::string(FFMPEG_TOOL) + " -v error -y -i " + clip +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + raw;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::string reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(reference.size(), 160u * 120u * 3u);

    auto source = CFfmpegSource::open(clip, nullptr);
    ASSERT_TRUE(source);
    auto pool = PlayerKit::CFramePool::create(1, 160, 120);
    auto frame = pool->tryAcquire();
    std::fill(frame->pixels(), frame->pixels() + reference.size(), uint8_t{0x5a});
    ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    int worstRow = -1;
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const int difference = std::abs(frame->pixels()[i] - static_cast<uint8_t>(reference[i]));
        if (difference > worst) {
            worst = difference;
            worstRow = static_cast<int>(i / (160 * 3));
        }
    }
    EXPECT_LE(worst, 2) << "worst at row " << worstRow;
}

// Before a seek's target every picture goes unconverted and the first one
// returned is the target's, exactly; behind the clock one picture in 100 ms
// still comes through, and once the clock is caught up every picture does.
TEST_F(FfmpegSourceTest, DropsPicturesUnconvertedBeforeATargetOrBehindTheClock)
{
    ASSERT_TRUE(made);
    auto pool = PlayerKit::CFramePool::create(1, 160, 120);
    auto frame = pool->tryAcquire();

    auto source = CFfmpegSource::open(clip, nullptr);
    ASSERT_TRUE(source);
    source->dropBefore(400, false);
    ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_EQ(frame->timeMs(), 400) << "the first picture that ends after the target";
    EXPECT_EQ(source->takeLateDropped(), 0) << "a seek's lead-in is not late";

    source = CFfmpegSource::open(clip, nullptr);
    ASSERT_TRUE(source);
    std::vector<int64_t> times;
    source->dropBefore(600, true);
    while (source->readFrame(*frame.get()) == IFrameSource::ReadResult::kFrame)
        times.push_back(frame->timeMs());
    ASSERT_GE(times.size(), 3u);
    const int64_t late = source->takeLateDropped();
    EXPECT_EQ(static_cast<int64_t>(times.size()) + late, 25)
        << "every picture returned or dropped late, those left undecoded too";
    EXPECT_EQ(source->takeLateDropped(), 0) << "taken once";
    size_t caughtUp = 0;
    while (caughtUp < times.size() && times[caughtUp] + 40 <= 600)
        ++caughtUp;
    for (size_t i = 1; i < caughtUp; ++i)
        EXPECT_GE(times[i] - times[i - 1], 100) << "late pictures come through one in 100 ms, at " << times[i];
    // Every picture from a little after the clock on: the decoder decodes
    // the pictures nothing refers to again (those already sent to its
    // threads while behind may still be missing).
    ASSERT_LT(caughtUp + 4, times.size());
    for (size_t i = caughtUp + 4; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 40) << "at " << times[i];
    EXPECT_EQ(times.back(), 960);
}

TEST_F(FfmpegSourceTest, SeeksToAKeyFrameAtOrBeforeTheTarget)
{
    ASSERT_TRUE(made);
    auto source = CFfmpegSource::open(clip, nullptr);
    ASSERT_TRUE(source);
    auto pool = PlayerKit::CFramePool::create(1, 160, 120);
    auto frame = pool->tryAcquire();
    ASSERT_TRUE(source->seek(600));
    ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_LE(frame->timeMs(), 600);
    while (frame->timeMs() < 600 && source->readFrame(*frame.get()) == IFrameSource::ReadResult::kFrame) {
    }
    EXPECT_EQ(frame->timeMs(), 600) << "the frame shown at the target comes on the way";
}

TEST_F(FfmpegSourceTest, ExplainsWhatItCannotOpen)
{
    const std::string text = dir + "/words.txt";
    std::ofstream(text) << "no pictures here\n";
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {{dir + "/missing.mp4", "No such file"}, {text, "cannot"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(CFfmpegSource::open(c.path, &error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A stream whose pictures change size half-way (two clips joined): the
// conversion is rebuilt for the new size, draining the old one first, so
// that no picture is lost, bwdif's held-back one included; the smaller
// pictures are scaled to the frames' size.
TEST_F(FfmpegSourceTest, KeepsEveryPictureWhenTheSizeChangesMidStream)
{
    const std::string big = dir + "/big.ts";
    const std::string small = dir + "/small.ts";
    const std::string list = dir + "/list.txt";
    const std::string joined = dir + "/sizes.ts";
    const std::string tool = std::string(FFMPEG_TOOL) + " -v error -y ";
    ASSERT_EQ(std::system((tool + "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p " +
                           big).c_str()),
              0);
    ASSERT_EQ(std::system((tool + "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p " +
                           small).c_str()),
              0);
    std::ofstream(list) << "file '" << big << "'\nfile '" << small << "'\n";
    ASSERT_EQ(std::system((tool + "-f concat -safe 0 -i " + list + " -c copy " + joined).c_str()), 0);

    using Deinterlace = PlayerKit::PictureSettings::Deinterlace;
    for (Deinterlace mode : {Deinterlace::kNo, Deinterlace::kYes}) {
        SCOPED_TRACE(mode == Deinterlace::kYes ? "bwdif on every picture" : "no filter");
        PlayerKit::PictureSettings settings;
        settings.deinterlace = mode;
        std::string error;
        auto source = CFfmpegSource::open(joined, &error, settings);
        ASSERT_TRUE(source) << error;
        ASSERT_EQ(source->info().width, 320);
        auto pool = PlayerKit::CFramePool::create(1, 320, 240);
        auto frame = pool->tryAcquire();
        int frames = 0;
        int64_t previous = INT64_MIN;
        IFrameSource::ReadResult result;
        while ((result = source->readFrame(*frame.get())) == IFrameSource::ReadResult::kFrame) {
            EXPECT_GT(frame->timestamp(), previous) << "frame " << frames;
            previous = frame->timestamp();
            ++frames;
        }
        EXPECT_EQ(result, IFrameSource::ReadResult::kEnd) << source->lastError();
        EXPECT_EQ(frames, 50);
    }
}

// A jump of the timestamps (a cut between recordings, a broadcast's clock
// reset) is taken out of the pictures' timeline as the sound takes it out
// of its own: the render follows the sound's clock, and would otherwise
// hold the picture before a jump ahead for as long as the jump. A seek
// starts over from the file's own timestamps, as the sound does.
TEST_F(FfmpegSourceTest, PicturesGoOnAcrossATimestampJump)
{
    const std::string clip4 = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
    const std::string h264 = " -c:v libx264 -pix_fmt yuv420p";
    const std::string ahead = "-vf \"setpts='PTS+gte(T,2)*100/TB'\"" + h264;
    // A broadcast's clock reset: a recording that starts at 30 s, then one
    // that starts over, as their bytes follow each other in MPEG-TS.
    const std::string first = dir + "/at30.ts";
    const std::string second = dir + "/at0.ts";
    const std::string back = dir + "/back.ts";
    ASSERT_TRUE(makeFile(clip4 + ahead, dir + "/ahead.ts"));
    ASSERT_TRUE(makeFile(clip4 + ahead, dir + "/ahead.mkv"));
    ASSERT_TRUE(makeFile("-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -output_ts_offset 30" + h264, first));
    ASSERT_TRUE(makeFile("-f lavfi -i testsrc2=size=160x120:rate=25:duration=2" + h264, second));
    ASSERT_EQ(std::system(("cat '" + first + "' '" + second + "' > '" + back + "'").c_str()), 0);

    CFfmpegSource::setLibraryMessages(false); // the cut at the junction
    for (const char* name : {"ahead.ts", "ahead.mkv", "back.ts"}) {
        SCOPED_TRACE(name);
        auto source = CFfmpegSource::open(dir + "/" + name, nullptr);
        ASSERT_TRUE(source);
        const int64_t frameMs = source->info().frameDurationMs;
        ASSERT_EQ(frameMs, 40);
        const Pictures read = readToTheEnd(*source);
        EXPECT_EQ(read.end, IFrameSource::ReadResult::kEnd);
        ASSERT_GE(read.timesMs.size(), 95u) << "4 s at 25 fps";
        for (size_t i = 1; i < read.timesMs.size(); ++i) {
            const int64_t step = read.timesMs[i] - read.timesMs[i - 1];
            ASSERT_TRUE(step > 0 && step <= 2 * frameMs) << "from picture " << i - 1 << " at "
                                                         << read.timesMs[i - 1] << " ms to " << read.timesMs[i];
        }
        EXPECT_NEAR(static_cast<double>(read.timesMs.back() - read.timesMs.front()), 4000.0 - 40, 45.0)
            << "the pictures last as long as the file plays";

        ASSERT_TRUE(source->seek(0));
        const Pictures again = readToTheEnd(*source);
        ASSERT_FALSE(again.timesMs.empty());
        EXPECT_EQ(again.timesMs.front(), read.timesMs.front()) << "the file's own start";
        EXPECT_EQ(again.timesMs, read.timesMs);
    }
}

// Damage costs the pictures it hits, not the rest of the file: the
// decoder's complaints (the sound's tests' damage) and the demuxer's (an
// MPEG-TS that lost its sync for more than the 64 KB it searches, which
// av_read_frame reports as EAGAIN each time) are skipped and counted, and
// the pictures after the damage still come.
TEST_F(FfmpegSourceTest, PicturesAfterDamageStillComeAndTheDamageIsCounted)
{
    CFfmpegSource::setLibraryMessages(false);
    const std::string clip6 = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v libx264 -pix_fmt yuv420p ";
    struct Case {
        const char* name;
        const char* options;
        size_t bytes;
        int fill;
    };
    const Case cases[] = {
        {"damaged.mp4", "", 4096, -1},
        {"unsynced.ts", "-b:v 1M -maxrate 1M -bufsize 256k ", 160 * 1024, 0xaa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name;
        ASSERT_TRUE(makeFile(clip6 + c.options, file));
        ASSERT_TRUE(damageMiddle(file, c.bytes, c.fill));
        std::vector<std::string> warnings;
        auto damage =
            std::make_shared<PlayerKit::CDamageLog>([&](const std::string& line) { warnings.push_back(line); });
        auto source = CFfmpegSource::open(file, nullptr, PlayerKit::PictureSettings(), damage);
        ASSERT_TRUE(source);
        const Pictures read = readToTheEnd(*source);
        EXPECT_EQ(read.end, IFrameSource::ReadResult::kEnd) << source->lastError();
        EXPECT_GT(damage->total(), 0);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings[0].find("'" + file + "'"), std::string::npos) << warnings[0];
        ASSERT_FALSE(read.timesMs.empty());
        EXPECT_GT(read.timesMs.back() - source->info().startMs, 5000) << "a picture in the last second";
        for (const std::string& line : warnings)
            EXPECT_EQ(line.find("cannot be read"), std::string::npos) << line;
    }
}

// A read that keeps failing (a picture of a sequence that is not there,
// as the image demuxer tells it every time) ends the picture where it
// fails, told once, instead of reading on forever.
TEST_F(FfmpegSourceTest, AReadThatKeepsFailingEndsThePictureToldOnce)
{
    CFfmpegSource::setLibraryMessages(false);
    const std::string sequence = dir + "/sequence";
    ASSERT_EQ(std::system(("mkdir -p '" + sequence + "'").c_str()), 0);
    ASSERT_TRUE(makeFile("-f lavfi -i testsrc2=size=64x48:rate=25:duration=2", sequence + "/%03d.png"));
    ASSERT_EQ(std::remove((sequence + "/030.png").c_str()), 0);
    std::vector<std::string> warnings;
    auto damage = std::make_shared<PlayerKit::CDamageLog>([&](const std::string& line) { warnings.push_back(line); });
    std::string error;
    auto source = CFfmpegSource::open(sequence + "/%03d.png", &error, PlayerKit::PictureSettings(), damage);
    ASSERT_TRUE(source) << error;
    const Pictures read = readToTheEnd(*source);
    EXPECT_EQ(read.end, IFrameSource::ReadResult::kEnd) << source->lastError();
    EXPECT_EQ(read.timesMs.size(), 29u) << "the pictures before the missing one";
    int told = 0;
    for (const std::string& line : warnings)
        told += line.find("the rest of the picture cannot be read") != std::string::npos;
    EXPECT_EQ(told, 1);
    // Counted once, too ("..., the rest of the picture cannot be read: <why>: 1)").
    const std::string summary = damage->summary();
    const size_t at = summary.find("the rest of the picture cannot be read");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string entry = summary.substr(at, summary.find_first_of(",)", at) - at);
    EXPECT_EQ(entry.substr(entry.rfind(": ")), ": 1") << summary;
}

// A quarter turn of the display matrix swaps the picture's sides and its
// pixels' aspect; --no-autorotate keeps them as stored.
TEST_F(FfmpegSourceTest, DescribesATurnedStreamByItsUprightSize)
{
    ASSERT_TRUE(made);
    const std::string turned = dir + "/turned.mp4";
    ASSERT_EQ(std::system((std::string(FFMPEG_TOOL) + " -v error -y -i " + clip +
                           " -c copy -metadata:s:v:0 rotate=90 " + turned).c_str()),
              0);
    struct Case {
        bool autorotate;
        int width, height, aspectNum, aspectDen;
    };
    for (const Case& c : {Case{true, 120, 160, 11, 16}, Case{false, 160, 120, 16, 11}}) {
        SCOPED_TRACE(c.autorotate);
        PlayerKit::PictureSettings settings;
        settings.autorotate = c.autorotate;
        auto source = CFfmpegSource::open(turned, nullptr, settings);
        ASSERT_TRUE(source);
        const PlayerKit::SourceInfo& info = source->info();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.pixelAspectNum, c.aspectNum);
        EXPECT_EQ(info.pixelAspectDen, c.aspectDen);
        auto pool = PlayerKit::CFramePool::create(1, info.width, info.height);
        auto frame = pool->tryAcquire();
        EXPECT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    }
}

// Decoder threads by the stream's pixel rate and the cores the process may
// run on: each frame thread holds pictures of its own, so a thread beyond
// what the picture needs, or beyond the cores, costs memory and shows no
// more frames.
TEST(DecoderThreads, ByThePixelRateTwoUpTo1080p60NeverMoreThanTheCores)
{
    struct Case {
        int width, height;
        double fps;
        int cores, threads;
    };
    const Case cases[] = {
        {1280, 720, 30, 15, 2},  {1920, 1080, 30, 15, 2},  {1920, 1080, 60, 15, 2}, {1920, 1080, 61, 15, 3},
        {3840, 2160, 30, 15, 3}, {3840, 2160, 60, 15, 5},  {7680, 4320, 30, 15, 9}, {7680, 4320, 60, 32, 16},
        {7680, 4320, 30, 8, 8},  {3840, 2160, 30, 2, 2},   {1920, 1080, 30, 1, 1},  {3840, 2160, 30, 0, 1},
        {0, 0, 25, 15, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores);
        EXPECT_EQ(PlayerKit::decoderThreadsFor(c.width, c.height, c.fps, c.cores), c.threads);
    }
}

// A machine made smaller by taskset, a cgroup's cpuset or a virtual
// machine's cores is what the count follows, not the cores the kernel has.
TEST(DecoderThreads, TheUsableCoresAreTheProcessesAffinity)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(PlayerKit::usableCores(), CPU_COUNT(&allowed));
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cores = PlayerKit::usableCores();
    sched_setaffinity(0, sizeof allowed, &allowed);
    EXPECT_EQ(cores, 1);
}
