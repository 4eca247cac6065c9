#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IFrameSource.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace PlayerKit {

// A video file decoded with FFmpeg's libraries: the best video stream,
// converted to RGB24 at the stream's coded size, with its real timestamps
// (best_effort_timestamp) in the stream's time base and its sample aspect
// ratio as the pixel aspect ratio. Decoding and the conversion use threads
// of their own, as many as FFmpeg chooses; readFrame() returns once the
// picture is converted.
//
// Used by one thread at a time (the decoder thread once playback runs).
class CFfmpegSource : public IFrameSource {
public:
    // The source, or null with a message for people in *error: the file does
    // not exist, is not a media file, has no video stream or no decoder.
    static std::unique_ptr<CFfmpegSource> open(const std::string& path, std::string* error);

    ~CFfmpegSource() override;
    CFfmpegSource(const CFfmpegSource&) = delete;
    CFfmpegSource& operator=(const CFfmpegSource&) = delete;

    const SourceInfo& info() const override { return sourceInfo; }
    ReadResult readFrame(CVideoFrame& frame) override;
    bool seek(int64_t ms) override;
    std::string lastError() const override { return error; }

private:
    CFfmpegSource() = default;

    // (Re)makes `scaler` for the decoded picture's size and format.
    bool prepareScaler();
    bool convertInto(CVideoFrame& frame);
    void fail(const std::string& what, int code);

    SourceInfo sourceInfo;
    std::string path;
    std::string error;

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* decoded = nullptr;
    // Describes the destination frame's pixels during one conversion.
    AVFrame* converted = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    // What `scaler` was made for.
    int scalerWidth = 0;
    int scalerHeight = 0;
    int scalerFormat = -1;
    int streamIndex = -1;
    // In the stream's time base.
    int64_t frameDurationUnits = 1;
    int64_t lastTimestamp = INT64_MIN;
    // The end of the file was reached and the decoder is being drained.
    bool draining = false;
};

} // namespace PlayerKit
