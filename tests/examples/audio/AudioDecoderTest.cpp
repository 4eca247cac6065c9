// The sound decoder on files made with the ffmpeg tool: where its samples
// lie on the timeline (start, seek, timestamp jumps, speed), which channels
// and which stream it gives, and how it takes damage and interruption.
// Outcomes only (which samples, how many), never how fast.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "audio/CAudioDecoder.h"
#include "media/CDamageLog.h"
#include "audio/PulseChannelMap.h"
#include "audio/SoundTestSupport.h"

using PlayerKit::AudioSettings;
using PlayerKit::CAudioDecoder;

namespace {

using SoundTestSupport::makeFile;

// What a decoder gave, from a position to its end.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples; // interleaved
    size_t largestRead = 0;       // frames

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    double ms(size_t frame) const { return static_cast<double>(frame) * 1000 / rate; }
    int16_t at(size_t frame, int channel = 0) const { return samples[frame * channels + channel]; }
    bool loud(size_t frame, int threshold) const
    {
        for (int c = 0; c < channels; ++c) {
            if (std::abs(at(frame, c)) >= threshold)
                return true;
        }
        return false;
    }
    // The first loud frame at or after `from`, or frames().
    size_t firstLoud(size_t from, int threshold = 8000) const
    {
        while (from < frames() && !loud(from, threshold))
            ++from;
        return from;
    }
    // The end of the loud stretch that starts at `from`: the first frame of
    // `quietMs` without a loud sample.
    size_t loudEnd(size_t from, double quietMs = 5, int threshold = 8000) const
    {
        const size_t quiet = static_cast<size_t>(quietMs * rate / 1000);
        size_t last = from;
        for (size_t i = from; i < frames() && i - last < quiet; ++i) {
            if (loud(i, threshold))
                last = i;
        }
        return last + 1;
    }
    // Upward zero crossings of a channel per second, in [from, to).
    double crossingsPerSecond(size_t from, size_t to, int channel = 0) const
    {
        int crossings = 0;
        for (size_t i = from + 1; i < to; ++i)
            crossings += at(i - 1, channel) < 0 && at(i, channel) >= 0;
        return crossings * static_cast<double>(rate) / static_cast<double>(to - from);
    }
    int peak(int channel) const
    {
        int p = 0;
        for (size_t i = 0; i < frames(); ++i)
            p = std::max(p, std::abs(static_cast<int>(at(i, channel))));
        return p;
    }
};

Sound readFrom(CAudioDecoder& decoder, int64_t fromMs)
{
    Sound sound;
    sound.rate = decoder.sampleRate();
    sound.channels = decoder.channels();
    EXPECT_TRUE(decoder.seek(fromMs)) << decoder.lastError();
    std::vector<int16_t> chunk;
    CAudioDecoder::ReadResult result;
    while ((result = decoder.read(&chunk)) == CAudioDecoder::ReadResult::kSamples) {
        sound.samples.insert(sound.samples.end(), chunk.begin(), chunk.end());
        sound.largestRead = std::max(sound.largestRead, chunk.size() / sound.channels);
    }
    EXPECT_EQ(result, CAudioDecoder::ReadResult::kEnd) << decoder.lastError();
    return sound;
}

std::unique_ptr<CAudioDecoder> openOrFail(const std::string& path, const AudioSettings& settings = AudioSettings())
{
    std::string error;
    std::unique_ptr<CAudioDecoder> decoder = CAudioDecoder::open(path, &error, nullptr, settings);
    EXPECT_TRUE(decoder) << error;
    return decoder;
}

class AudioDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = SoundTestSupport::makeTempDir();
        // 20 ms beeps of 1 kHz at full level at 0 and 1 s.
        const std::string beeps =
            "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.02),sin(2*PI*1000*t),0)':s=48000:d=2\" ";
        // 8 s of 440 Hz whose timestamps jump at 4 s.
        const std::string tone8 = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 ";
        made = makeFile(beeps + "-c:a aac -b:a 192k", dir + "/beeps.mp4") &&
               makeFile(beeps + "-c:a pcm_s16le", dir + "/beeps.mkv") &&
               makeFile(tone8 + "-af \"asetpts='PTS+gte(T,4)*100/TB'\" -c:a pcm_s16le", dir + "/jump.mkv") &&
               makeFile(tone8 + "-af \"asetpts='PTS+gte(T,4)*100/TB'\" -c:a aac", dir + "/jump.ts") &&
               makeFile(tone8 + "-af \"asetpts='PTS+gte(T,4)*1/TB'\" -c:a pcm_s16le", dir + "/gap.mkv") &&
               makeFile("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:a aac",
                        dir + "/damaged.mp4") &&
               makeFile("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:a mp2",
                        dir + "/damaged.ts") &&
               damageMiddle(dir + "/damaged.mp4") && damageMiddle(dir + "/damaged.ts") &&
               makeFile("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)':s=44100:d=1\" -c:a pcm_s16le",
                        dir + "/mono.mkv") &&
               makeFile("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0':s=44100:d=1\" -c:a pcm_s16le",
                        dir + "/stereo.mkv") &&
               makeFile("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0|0|0|0|0.5*sin(2*PI*880*t)':s=48000:d=1:"
                        "c=5.1(side)\" -c:a pcm_s16le",
                        dir + "/side51.wav") &&
               makeFile("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0|0|0|0|0':s=48000:d=1:c=5.1\" -c:a aac",
                        dir + "/back51.mp4") &&
               makeFile("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)':s=48000:d=1:c=hexadecagonal\" -c:a pcm_s16le",
                        dir + "/sixteen.mkv") &&
               makeFile("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -f lavfi -i "
                        "sine=frequency=1000:sample_rate=44100:duration=2 -map 0 -map 1 -c:a pcm_s16le "
                        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra",
                        dir + "/two.mkv") &&
               makeFile("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 -c:a pcm_s16le",
                        dir + "/tone.mkv") &&
               makeFile("-f lavfi -i \"aevalsrc='if(gte(t,0.5),0.5*sin(2*PI*1000*t),0)':s=48000:d=1.5\" "
                        "-c:a pcm_s16le",
                        dir + "/late-tone.mkv") &&
               // 3 s of a 1 kHz tone at 48 kHz in AAC, with a picture.
               makeFile("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                        "-t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                        dir + "/tone.mp4") &&
               // The same tone starting 0.5 s after the picture, as PCM.
               makeFile("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                        "-t 2 -af adelay=500:all=1 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le",
                        dir + "/late.mkv") &&
               makeFile("-f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p",
                        dir + "/silent.mp4");
    }
    static void TearDownTestSuite()
    {
        std::system(("rm -rf '" + dir + "'").c_str());
        av_log_set_level(AV_LOG_INFO);
    }
    void SetUp() override
    {
        ASSERT_TRUE(made) << "ffmpeg could not make the test files";
        av_log_set_level(AV_LOG_FATAL); // the damaged files' every packet
    }

    // 4 KB of garbage in the middle of the file.
    static bool damageMiddle(const std::string& path)
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        std::string garbage(4096, '\0');
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 37 + 11) & 0xff);
        file.seekp(size / 2);
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        return static_cast<bool>(file);
    }

    static std::string dir;
    static bool made;
};
std::string AudioDecoder::dir;
bool AudioDecoder::made = false;

// The n-th sample after seek(ms) is the sound at ms + n / rate: silence
// where the file has none yet, nothing from before the position.
TEST_F(AudioDecoder, TheTimelineStartsAtThePositionAndFillsLateSoundWithSilence)
{
    struct Case {
        const char* file;
        int64_t fromMs;
        int64_t silentMs; // leading silence expected
        int64_t totalMs;  // sound from fromMs to the end
    };
    const Case cases[] = {
        {"late.mkv", 0, 500, 2000},   // the tone starts 0.5 s in: silence leads
        {"late.mkv", 200, 300, 1800}, // part of the silence
        {"late.mkv", 1200, 0, 800},   // after the tone started: straight into it
        {"tone.mp4", 0, 0, 3000},     // AAC's priming decoded, not played: the file's first sample first
        {"tone.mp4", 1700, 0, 1300},  // a seek into the middle of a packet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.fromMs));
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/" + c.file);
        ASSERT_TRUE(decoder);
        const Sound sound = readFrom(*decoder, c.fromMs);
        // Within 2 ms: the tone's own first samples are near zero.
        EXPECT_NEAR(sound.ms(sound.firstLoud(0, 200)), c.silentMs, 2.0);
        EXPECT_NEAR(sound.ms(sound.frames()), c.totalMs, 25.0);
    }
}

TEST_F(AudioDecoder, AFileWithoutSoundSaysSo)
{
    std::string error;
    bool noStream = false;
    EXPECT_FALSE(CAudioDecoder::open(dir + "/silent.mp4", &error, &noStream));
    EXPECT_TRUE(noStream);
    EXPECT_NE(error.find("no audio stream"), std::string::npos) << error;

    noStream = false;
    EXPECT_FALSE(CAudioDecoder::open(dir + "/missing.mp4", &error, &noStream));
    EXPECT_FALSE(noStream) << "a missing file is a failure, not a file without sound";
}

// The beep at 0 s is the file's first sample and lasts its 20 ms, from the
// start and after a seek (so neither is the fade-in of a decoder that did
// not see the packets before), in AAC (which has priming samples) and PCM.
TEST_F(AudioDecoder, ABeepComesWholeAtItsTime)
{
    struct Case {
        const char* file;
        int64_t fromMs;
        double beepAtMs;    // in the samples read
        double toleranceMs; // Matroska's timestamps are whole ms
    };
    const Case cases[] = {
        {"beeps.mp4", 0, 0, 0.1},   {"beeps.mp4", 1000, 0, 0.1}, {"beeps.mp4", 990, 10, 0.1},
        {"beeps.mkv", 0, 0, 0.1},   {"beeps.mkv", 1000, 0, 0.6}, {"beeps.mkv", 990, 10, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.fromMs));
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/" + c.file);
        ASSERT_TRUE(decoder);
        const Sound sound = readFrom(*decoder, c.fromMs);
        const size_t first = sound.firstLoud(0);
        ASSERT_LT(first, sound.frames());
        EXPECT_NEAR(sound.ms(first), c.beepAtMs, c.toleranceMs) << "first loud sample at frame " << first;
        EXPECT_NEAR(sound.ms(sound.loudEnd(first) - first), 20.0, 2.0);
        EXPECT_NEAR(sound.ms(sound.frames()), 2000.0 - static_cast<double>(c.fromMs), 25.0);
    }
}

// A seek to where the decoder already is reads on: the samples are those
// of one read from the start.
TEST_F(AudioDecoder, ASeekToWhereItIsReadsOn)
{
    std::unique_ptr<CAudioDecoder> whole = openOrFail(dir + "/beeps.mp4");
    std::unique_ptr<CAudioDecoder> pieces = openOrFail(dir + "/beeps.mp4");
    ASSERT_TRUE(whole && pieces);
    const Sound expected = readFrom(*whole, 0);
    ASSERT_TRUE(pieces->seek(0));
    std::vector<int16_t> got;
    std::vector<int16_t> chunk;
    while (pieces->read(&chunk) == CAudioDecoder::ReadResult::kSamples) {
        got.insert(got.end(), chunk.begin(), chunk.end());
        const int64_t frames = static_cast<int64_t>(got.size()) / pieces->channels();
        const int64_t atMs = frames * 1000 / pieces->sampleRate();
        if (frames * 1000 % pieces->sampleRate() == 0) {
            ASSERT_TRUE(pieces->seek(atMs));
        }
    }
    EXPECT_EQ(got, expected.samples);
}

// Timestamps that jump far ahead are a discontinuity: the sound goes on
// without the gap (and comes in pieces of a bounded size), while a gap of
// a second in the stream is its silence, filled.
TEST_F(AudioDecoder, ATimestampJumpIsRebasedAndAShortGapFilled)
{
    struct Case {
        const char* file;
        double totalMs;
        double silenceAtMs; // -1: none
    };
    const Case cases[] = {
        {"jump.mkv", 8000, -1},
        {"jump.ts", 8000, -1},
        {"gap.mkv", 9000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/" + c.file);
        ASSERT_TRUE(decoder);
        // From the stream's start (MPEG-TS's is 1.4 s).
        const Sound sound = readFrom(*decoder, decoder->startMs());
        EXPECT_NEAR(sound.ms(sound.frames()), c.totalMs, 50.0);
        EXPECT_LE(sound.ms(sound.largestRead), 100.0) << "one read's samples";
        // Where the first silence of more than 50 ms is (the tone is 0.1 at
        // its loudest... sine's default amplitude is 1/8).
        const size_t window = static_cast<size_t>(sound.rate / 20);
        double silentAt = -1;
        for (size_t i = 0, quietSince = 0; i < sound.frames(); ++i) {
            if (sound.loud(i, 1000))
                quietSince = i + 1;
            else if (i - quietSince >= window) {
                silentAt = sound.ms(quietSince);
                break;
            }
        }
        if (c.silenceAtMs < 0) {
            EXPECT_LT(silentAt, 0) << "silence at " << silentAt << " ms";
        } else {
            EXPECT_NEAR(silentAt, c.silenceAtMs, 25.0);
            EXPECT_NEAR(sound.ms(sound.firstLoud(static_cast<size_t>(silentAt * sound.rate / 1000), 1000)),
                        c.silenceAtMs + 1000, 25.0);
        }
    }
}

// Damage in the middle costs its piece of sound: the sound after it still
// comes, and the damage log counted it.
TEST_F(AudioDecoder, SoundAfterDamageStillComesAndTheDamageIsCounted)
{
    for (const char* file : {"damaged.mp4", "damaged.ts"}) {
        SCOPED_TRACE(file);
        AudioSettings settings;
        std::vector<std::string> warnings;
        settings.damage = std::make_shared<PlayerKit::CDamageLog>([&](const std::string& line) { warnings.push_back(line); });
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/" + file, settings);
        ASSERT_TRUE(decoder);
        const Sound sound = readFrom(*decoder, 0);
        EXPECT_GT(settings.damage->total(), 0);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings[0].find(std::string("'") + dir + "/" + file + "' sound"), std::string::npos)
            << warnings[0];
        // Sound in the last second: the damage at 3 s did not end it.
        size_t last = sound.frames();
        while (last > 0 && !sound.loud(last - 1, 1000))
            --last;
        EXPECT_GT(sound.ms(last), 5000.0);
    }
}

TEST_F(AudioDecoder, AnInterruptedReadGoesOnWhenTheFlagIsCleared)
{
    std::unique_ptr<CAudioDecoder> reference = openOrFail(dir + "/beeps.mkv");
    std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/beeps.mkv");
    ASSERT_TRUE(reference && decoder);
    const Sound expected = readFrom(*reference, 0);
    std::atomic<bool> flag{true};
    decoder->setInterrupt(&flag);
    ASSERT_TRUE(decoder->seek(0));
    std::vector<int16_t> chunk{1, 2};
    EXPECT_EQ(decoder->read(&chunk), CAudioDecoder::ReadResult::kInterrupted);
    EXPECT_TRUE(chunk.empty());
    EXPECT_EQ(decoder->read(&chunk), CAudioDecoder::ReadResult::kInterrupted) << "as long as the flag is set";
    flag = false;
    std::vector<int16_t> got;
    bool interruptedOnce = false;
    for (;;) {
        const CAudioDecoder::ReadResult result = decoder->read(&chunk);
        if (result == CAudioDecoder::ReadResult::kInterrupted)
            FAIL() << "interrupted with the flag clear";
        if (result != CAudioDecoder::ReadResult::kSamples)
            break;
        got.insert(got.end(), chunk.begin(), chunk.end());
        if (!interruptedOnce && got.size() > expected.samples.size() / 2) {
            // Half way: interrupted, then on with nothing lost.
            interruptedOnce = true;
            flag = true;
            EXPECT_EQ(decoder->read(&chunk), CAudioDecoder::ReadResult::kInterrupted);
            flag = false;
        }
    }
    EXPECT_EQ(got, expected.samples);
}

// The stream's own channels, or the nearest PulseAudio can place.
TEST_F(AudioDecoder, TheOutputHasTheFilesChannels)
{
    struct Case {
        const char* file;
        uint64_t mask;
        int frontLeftPeak; // the 440 Hz's in the file; 0: not measured
    };
    const Case cases[] = {
        {"mono.mkv", AV_CH_LAYOUT_MONO, 16384}, // half level, not mixed down 3 dB into two
        {"stereo.mkv", AV_CH_LAYOUT_STEREO, 16384},
        {"side51.wav", AV_CH_LAYOUT_5POINT1, 16384},
        {"back51.mp4", AV_CH_LAYOUT_5POINT1_BACK, 0},
        {"sixteen.mkv", AV_CH_LAYOUT_7POINT1, -1}, // wide channels PulseAudio has no place for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/" + c.file);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->channelMask(), c.mask);
        EXPECT_EQ(decoder->channels(), __builtin_popcountll(c.mask));
        const Sound sound = readFrom(*decoder, 0);
        EXPECT_NEAR(sound.ms(sound.frames()), 1000.0, 25.0);
        if (c.frontLeftPeak < 0)
            continue;
        for (int channel = 0; channel < sound.channels; ++channel) {
            if (channel == 0) {
                if (c.frontLeftPeak > 0)
                    EXPECT_NEAR(sound.peak(channel), c.frontLeftPeak, 800);
                else
                    EXPECT_GT(sound.peak(channel), 8000);
            } else if (channel != sound.channels - 1 || c.mask != AV_CH_LAYOUT_5POINT1) {
                EXPECT_LT(sound.peak(channel), 800) << "channel " << channel;
            }
        }
    }
    // 5.1(side)'s last channel (right surround) carries its 880 Hz.
    std::unique_ptr<CAudioDecoder> side = openOrFail(dir + "/side51.wav");
    ASSERT_TRUE(side);
    const Sound sound = readFrom(*side, 0);
    EXPECT_NEAR(sound.crossingsPerSecond(0, sound.frames(), 5), 880, 5);
    EXPECT_NEAR(sound.crossingsPerSecond(0, sound.frames(), 0), 440, 5);
}

TEST_F(AudioDecoder, TheChosenStreamIsDecoded)
{
    struct Case {
        int number;
        int rate;
        double hz;
    };
    for (const Case& c : {Case{1, 48000, 440}, Case{2, 44100, 1000}}) {
        SCOPED_TRACE(c.number);
        AudioSettings settings;
        settings.streamNumber = c.number;
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/two.mkv", settings);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->sampleRate(), c.rate);
        const Sound sound = readFrom(*decoder, 0);
        EXPECT_NEAR(sound.crossingsPerSecond(0, sound.frames()), c.hz, 5);
    }
    AudioSettings beyond;
    beyond.streamNumber = 3;
    std::string error;
    bool noStream = true;
    EXPECT_FALSE(CAudioDecoder::open(dir + "/two.mkv", &error, &noStream, beyond));
    EXPECT_FALSE(noStream);
    EXPECT_NE(error.find("has 2 audio streams, not 3"), std::string::npos) << error;

    const std::vector<std::string> lines = CAudioDecoder::listAudioStreams(dir + "/two.mkv");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1: pcm_s16le, 48000 Hz, mono (eng)");
    EXPECT_EQ(lines[1], "2: pcm_s16le, 44100 Hz, mono (fra)");
    EXPECT_TRUE(CAudioDecoder::listAudioStreams(dir + "/missing.mkv").empty());
}

// At another speed the samples are time-stretched with the pitch kept, on
// the timeline ms + n * speed / rate; at speed 1 nothing is done to them.
TEST_F(AudioDecoder, SpeedStretchesTheTimelineAndKeepsThePitch)
{
    struct Case {
        double speed;
        int64_t fromMs;
    };
    for (const Case& c : {Case{1.5, 0}, Case{0.5, 0}, Case{2.0, 500}, Case{1.5, 1000}}) {
        SCOPED_TRACE(std::to_string(c.speed) + " from " + std::to_string(c.fromMs));
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/tone.mkv");
        ASSERT_TRUE(decoder);
        decoder->setSpeed(c.speed);
        const Sound sound = readFrom(*decoder, c.fromMs);
        EXPECT_NEAR(sound.ms(sound.frames()), (2000.0 - c.fromMs) / c.speed, 30.0);
        EXPECT_NEAR(sound.crossingsPerSecond(sound.frames() / 10, sound.frames() * 9 / 10), 1000, 20);
    }
    // A tone that starts at 0.5 s starts at 0.5 / speed in the stretched
    // samples: where its envelope (the peak of each ms) first reaches half
    // its level.
    for (double speed : {1.5, 0.5, 2.0}) {
        SCOPED_TRACE(speed);
        std::unique_ptr<CAudioDecoder> decoder = openOrFail(dir + "/late-tone.mkv");
        ASSERT_TRUE(decoder);
        decoder->setSpeed(speed);
        const Sound sound = readFrom(*decoder, 0);
        const size_t ms = static_cast<size_t>(sound.rate / 1000);
        std::vector<int> envelope;
        for (size_t i = 0; i + ms <= sound.frames(); i += ms) {
            int peak = 0;
            for (size_t k = i; k < i + ms; ++k)
                peak = std::max(peak, std::abs(static_cast<int>(sound.at(k))));
            envelope.push_back(peak);
        }
        ASSERT_FALSE(envelope.empty());
        const int level = *std::max_element(envelope.begin(), envelope.end());
        size_t onset = 0;
        while (envelope[onset] < level / 2)
            ++onset;
        // Within what the time-stretch's choice of splice moves an edge: a
        // quarter of its window (42 ms) of the input.
        EXPECT_NEAR(static_cast<double>(onset), 500 / speed, 11.0 / speed);
    }
    // (PCM: AAC's noise substitution draws on a generator that a seek does
    // not reset, so two decodings of it differ in their last bits.)
    std::unique_ptr<CAudioDecoder> plain = openOrFail(dir + "/beeps.mkv");
    std::unique_ptr<CAudioDecoder> back = openOrFail(dir + "/beeps.mkv");
    ASSERT_TRUE(plain && back);
    back->setSpeed(3.0); // clamped to 2
    const Sound fast = readFrom(*back, 0);
    EXPECT_NEAR(fast.ms(fast.frames()), 1000.0, 30.0);
    back->setSpeed(1.0);
    EXPECT_EQ(readFrom(*back, 0).samples, readFrom(*plain, 0).samples);
}

TEST(PulseChannelMap, NamesEachChannelsPlace)
{
    struct Case {
        uint64_t mask;
        int channels;
        bool mapped;
        std::vector<pa_channel_position_t> positions;
    };
    const Case cases[] = {
        {AV_CH_LAYOUT_MONO, 1, true, {PA_CHANNEL_POSITION_MONO}},
        {AV_CH_LAYOUT_STEREO, 2, true, {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT}},
        {AV_CH_LAYOUT_5POINT1_BACK,
         6,
         true,
         {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
          PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT}},
        {AV_CH_LAYOUT_7POINT1,
         8,
         true,
         {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
          PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT,
          PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT}},
        {AV_CH_FRONT_LEFT_OF_CENTER | AV_CH_FRONT_RIGHT_OF_CENTER | AV_CH_BACK_CENTER,
         3,
         true,
         {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
          PA_CHANNEL_POSITION_REAR_CENTER}},
        {AV_CH_TOP_CENTER | AV_CH_TOP_FRONT_LEFT | AV_CH_TOP_FRONT_CENTER | AV_CH_TOP_FRONT_RIGHT |
             AV_CH_TOP_BACK_LEFT | AV_CH_TOP_BACK_CENTER | AV_CH_TOP_BACK_RIGHT,
         7,
         true,
         {PA_CHANNEL_POSITION_TOP_CENTER, PA_CHANNEL_POSITION_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
          PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_LEFT,
          PA_CHANNEL_POSITION_TOP_REAR_CENTER, PA_CHANNEL_POSITION_TOP_REAR_RIGHT}},
        {AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY, 2, true, {PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE}},
        {AV_CH_LAYOUT_STEREO, 3, false, {}},                          // fewer named than there are
        {AV_CH_LAYOUT_5POINT1, 2, false, {}},                         // more named than there are
        {AV_CH_LAYOUT_STEREO | AV_CH_WIDE_LEFT, 3, false, {}},        // no place for it
        {AV_CH_LAYOUT_STEREO | AV_CH_LOW_FREQUENCY_2, 3, false, {}},  // nor for this
        {0, 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        pa_channel_map map;
        pa_channel_map_init(&map);
        ASSERT_EQ(PlayerKit::pulseChannelMapFor(c.mask, c.channels, &map), c.mapped);
        if (!c.mapped) {
            EXPECT_EQ(map.channels, 0) << "left untouched";
            continue;
        }
        ASSERT_EQ(map.channels, c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(map.map[i], c.positions[i]) << "channel " << i;
        EXPECT_TRUE(pa_channel_map_valid(&map));
    }
}

} // namespace
