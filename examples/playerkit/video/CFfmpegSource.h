#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/CDamageLog.h"
#include "video/CPictureConverter.h"
#include "video/IFrameSource.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace PlayerKit {

// A video file decoded with FFmpeg's libraries: the best video stream,
// turned into RGB24 pictures as the viewer should see them (CPictureConverter:
// deinterlaced, upright, in their own colours) at the stream's size (its
// sides swapped when the display matrix turns it a quarter), with its real
// timestamps (best_effort_timestamp) in the stream's time base and its sample
// aspect ratio as the pixel aspect ratio. A jump of the timestamps
// (isTimestampJump, the sound's rule) re-bases the pictures after it, so
// that they go on where the sound goes on; a seek takes the file's own
// timestamps again, as the sound does. Decoding uses frame and slice
// threads by the stream's pixel rate and the cores the process may use
// (decoderThreadsFor), the conversion libswscale's slice threads;
// readFrame() returns once the picture is converted.
//
// A damaged file plays on: a packet or picture that fails to decode is
// skipped and recorded in the damage log, and so is a failed read: the
// demuxer reads on past the damage. Only reads that fail many times in a
// row end the file as its end would (recorded once as such). Only a failure
// of the conversion is an error.
//
// Pictures the playback clock has passed, or before a seek's target, are
// dropped before their conversion when the reader asks (dropBefore): a
// machine too slow for the file catches up with the clock, as players do,
// instead of showing every picture later and later.
//
// Used by one thread at a time (the decoder thread once playback runs).
class CFfmpegSource : public IFrameSource {
public:
    // The source, or null with a message for people in *error: the file does
    // not exist, is not a media file, has no video stream or no decoder.
    // damage (may be null) is told about what is skipped.
    static std::unique_ptr<CFfmpegSource> open(const std::string& path, std::string* error,
                                               const PictureSettings& settings = PictureSettings(),
                                               std::shared_ptr<CDamageLog> damage = nullptr);

    // Whether FFmpeg's libraries print their own messages (warnings and
    // errors, a line per damaged packet) on standard error; only fatal ones
    // when false. Process-wide; call before opening.
    static void setLibraryMessages(bool shown);

    ~CFfmpegSource() override;
    CFfmpegSource(const CFfmpegSource&) = delete;
    CFfmpegSource& operator=(const CFfmpegSource&) = delete;

    const SourceInfo& info() const override { return sourceInfo; }
    ReadResult readFrame(CVideoFrame& frame) override;
    bool seek(int64_t ms) override;
    std::string lastError() const override { return error; }
    void dropBefore(int64_t ms, bool behindClock) override;
    int64_t takeLateDropped() override;

private:
    CFfmpegSource() = default;

    // Gives the converter its next picture, or the end. false on failure.
    bool decodeNext();
    // A decoded picture's time on the timeline handed out: re-based past
    // jumps, or following the last picture when it has none. Becomes the
    // last picture's time.
    int64_t timelineTimestamp(int64_t bestEffortTimestamp);
    void skipDamaged(const std::string& kind);
    // Whether the decoded picture at timestamp (the time base's) is dropped
    // unconverted under the rule dropBefore() set; keeps the run's count.
    bool dropsPicture(int64_t timestamp);
    void skipNonReference(bool skip);
    // At the end of the file: pictures the decoder lost without saying so,
    // or left undecoded behind the clock.
    void noteSilentLosses();
    void fail(const std::string& what, int code);

    SourceInfo sourceInfo;
    std::string path;
    std::string error;

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* decoded = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<CPictureConverter> converter;
    std::shared_ptr<CDamageLog> damage;
    // The stream's display matrix, when it has one.
    int32_t streamMatrix[9] = {};
    bool hasStreamMatrix = false;
    int streamIndex = -1;
    // In the stream's time base.
    int64_t frameDurationUnits = 1;
    // The last picture's time on the timeline, and what is added to the
    // file's timestamps since the last jump (both in the time base).
    int64_t lastTimestamp = INT64_MIN;
    int64_t rebase = 0;
    int readErrorsInARow = 0;
    // The end of the file was reached and the decoder is being drained.
    bool draining = false;
    // dropBefore()'s rule, the pictures dropped behind the clock in a row
    // (in ms of their durations) and since takeLateDropped().
    int64_t dropBeforeMs = INT64_MIN;
    bool dropBehindClock = false;
    int64_t lateRunMs = 0;
    int64_t lateDropped = 0;
    // Packets the decoder took, pictures it gave and errors it reported
    // since the open or the last seek. At the end the difference is damage
    // the decoder did not report (countsPictures: played from the start,
    // no seek) or, once pictures were left undecoded behind the clock,
    // those pictures (leftPicturesUndecoded).
    int64_t packetsSent = 0;
    int64_t picturesReceived = 0;
    int64_t picturesLostToErrors = 0;
    bool countsPictures = true;
    bool leftPicturesUndecoded = false;
};

// The decoder threads for a stream of width x height at framesPerSecond on
// `cores` cores: enough for its pixel rate (2 up to 1080p60, one more for
// each further 1080p60's worth, 16 at the most), never more than the cores.
int decoderThreadsFor(int width, int height, double framesPerSecond, int cores);

// The cores this process may run on (its CPU affinity), at least 1.
int usableCores();

} // namespace PlayerKit
