// The picture of a file that is all sound: its cover art, or black, once at
// the start and once at every seek's target.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "video/CFramePool.h"
#include "video/CStillSource.h"

using PlayerKit::CStillSource;
using PlayerKit::IFrameSource;

namespace {

class StillSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/playerkit-still-XXXXXX";
        dir = mkdtemp(pattern);
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

    static bool ffmpeg(const std::string& arguments)
    {
        return std::system((std::string(FFMPEG_TOOL) + " -v error -y " + arguments).c_str()) == 0;
    }
    // 3 s of a tone in `name`, with a cover of width x height (red above,
    // blue below) in `picture`'s codec when width > 0.
    static std::string soundFile(const std::string& name, int width, int height, const std::string& picture)
    {
        const std::string out = dir + "/" + name;
        const std::string tone = "-f lavfi -i sine=frequency=440:duration=3 ";
        if (width <= 0)
            return ffmpeg(tone + out) ? out : std::string();
        const std::string cover = dir + "/" + name + (picture == "png" ? ".png" : ".jpg");
        const std::string w = std::to_string(width);
        const std::string h = std::to_string(height);
        // The picture first, on its own: a muxer that waits for the cover
        // would wait for an endless lavfi source for good.
        if (!ffmpeg("-f lavfi -i color=red:s=" + w + "x" + h + ",drawbox=x=0:y=" + std::to_string(height / 2) +
                    ":w=" + w + ":h=" + std::to_string(height - height / 2) + ":color=blue:t=fill -frames:v 1 " +
                    cover))
            return {};
        const std::string audioCodec = name.substr(name.size() - 3) == "mp3" ? "libmp3lame" : "aac";
        return ffmpeg(tone + "-i " + cover + " -map 0:a -map 1:v -c:a " + audioCodec +
                      " -c:v copy -disposition:v:0 attached_pic " + out)
                   ? out
                   : std::string();
    }

    static std::string dir;
};

std::string StillSourceTest::dir;

struct Pixel {
    int r, g, b;
};

Pixel pixelAt(const PlayerKit::CVideoFrame& frame, int x, int y)
{
    const uint8_t* p = frame.pixels() + static_cast<size_t>(y) * frame.stride() + x * 3;
    return {p[0], p[1], p[2]};
}

bool near(Pixel a, Pixel b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

} // namespace

TEST_F(StillSourceTest, ShowsTheCoverArtUprightWithinTheCap)
{
    struct Case {
        const char* name;
        int width, height;
        const char* codec;
        int shownWidth, shownHeight;
    };
    const Case cases[] = {
        {"jpeg.mp3", 400, 300, "mjpeg", 400, 300},
        {"png.m4a", 400, 300, "png", 400, 300},
        // A scan bigger than any screen: fitted within 1920x1080, its shape
        // kept, by whichever side is the longer.
        {"wide.mp3", 3840, 1600, "mjpeg", 1920, 800},
        {"tall.m4a", 1000, 2160, "png", 500, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = soundFile(c.name, c.width, c.height, c.codec);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not make the file";
        std::string error;
        auto source = CStillSource::open(file, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_TRUE(source->hasCoverArt());
        const PlayerKit::SourceInfo& info = source->info();
        ASSERT_EQ(info.width, c.shownWidth);
        ASSERT_EQ(info.height, c.shownHeight);
        EXPECT_NEAR(static_cast<double>(info.durationMs), 3000, 100);

        auto pool = PlayerKit::CFramePool::create(1, info.width, info.height);
        auto frame = pool->tryAcquire();
        ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
        EXPECT_EQ(frame->timeMs(), info.startMs);
        // Red above, blue below: decoded, converted and the right way up.
        EXPECT_TRUE(near(pixelAt(*frame.get(), info.width / 2, info.height / 4), {255, 0, 0}, 40));
        EXPECT_TRUE(near(pixelAt(*frame.get(), info.width / 2, info.height * 3 / 4), {0, 0, 255}, 40));
        EXPECT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kEnd);
    }
}

TEST_F(StillSourceTest, WithoutCoverArtShowsBlackAndGivesAFrameAtEverySeekTarget)
{
    const std::string file = soundFile("plain.wav", 0, 0, "");
    ASSERT_FALSE(file.empty());
    auto source = CStillSource::open(file, nullptr);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->hasCoverArt());
    const PlayerKit::SourceInfo& info = source->info();
    ASSERT_EQ(info.width, CStillSource::kBlackWidth);
    ASSERT_EQ(info.height, CStillSource::kBlackHeight);

    auto pool = PlayerKit::CFramePool::create(1, info.width, info.height);
    auto frame = pool->tryAcquire();
    // A recycled frame holds what it showed last: the black is written.
    std::fill(frame->pixels(), frame->pixels() + static_cast<size_t>(frame->stride()) * info.height, 200);
    ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
    EXPECT_EQ(frame->timeMs(), 0);
    for (int y = 0; y < info.height; y += 37)
        for (int x = 0; x < info.width; x += 41)
            ASSERT_TRUE(near(pixelAt(*frame.get(), x, y), {0, 0, 0}, 0)) << x << "," << y;
    EXPECT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kEnd);

    // One frame at the target after each seek, also after the end and back.
    for (int64_t target : {2500, 800, 800}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(source->seek(target));
        ASSERT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kFrame);
        EXPECT_EQ(frame->timeMs(), target);
        EXPECT_EQ(source->readFrame(*frame.get()), IFrameSource::ReadResult::kEnd);
    }
}

// What the player chooses its picture's source by: cover art is no video.
TEST_F(StillSourceTest, TellsCoverArtFromAMovingPicture)
{
    const std::string cover = soundFile("streams.mp3", 200, 200, "mjpeg");
    const std::string movie = dir + "/two-tongues.mp4";
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i "
                       "sine=frequency=880 -t 1 -map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                       movie));
    ASSERT_FALSE(cover.empty());

    const PlayerKit::FileStreams sound = PlayerKit::describeFileStreams(cover);
    EXPECT_TRUE(sound.opened);
    EXPECT_FALSE(sound.movingPicture);
    EXPECT_TRUE(sound.coverArt);
    EXPECT_EQ(sound.audioStreams, 1);
    EXPECT_EQ(sound.bestAudioStream, 1);

    const PlayerKit::FileStreams both = PlayerKit::describeFileStreams(movie);
    EXPECT_TRUE(both.movingPicture);
    EXPECT_FALSE(both.coverArt);
    EXPECT_EQ(both.audioStreams, 2);
    EXPECT_GE(both.bestAudioStream, 1);

    EXPECT_FALSE(PlayerKit::describeFileStreams(dir + "/missing.mp3").opened);
}
