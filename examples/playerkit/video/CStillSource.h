#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/IFrameSource.h"

namespace PlayerKit {

// What a file holds, to choose the picture's source before opening it.
struct FileStreams {
    // The file could be opened and read as media.
    bool opened = false;
    // A video stream that is not an attached picture (cover art).
    bool movingPicture = false;
    // Its audio streams, and FFmpeg's choice among them, counted from 1 in
    // file order as AudioSettings::streamNumber counts (0: none).
    int audioStreams = 0;
    int bestAudioStream = 0;
    bool coverArt = false;
};
FileStreams describeFileStreams(const std::string& path);

// The picture of a file that has sound and nothing to show: its cover art
// (an attached picture, decoded once, RGB24, fitted within kMaxWidth x
// kMaxHeight keeping its shape), or black at kBlackWidth x kBlackHeight
// without one. The player's picture then is one still frame at the start
// and one again at the target of every seek, each followed by the end, so
// the controller shows it and waits for the sound's end.
//
// Used by one thread at a time (the decoder thread once playback runs).
class CStillSource : public IFrameSource {
public:
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;
    static constexpr int kBlackWidth = 640;
    static constexpr int kBlackHeight = 360;

    // The source, or null with a message for people in *error (the file
    // cannot be opened). Undecodable cover art is left out: black instead.
    static std::unique_ptr<CStillSource> open(const std::string& path, std::string* error);

    const SourceInfo& info() const override { return sourceInfo; }
    ReadResult readFrame(CVideoFrame& frame) override;
    bool seek(int64_t ms) override;
    std::string lastError() const override { return {}; }

    bool hasCoverArt() const { return coverArt; }

private:
    CStillSource() = default;

    SourceInfo sourceInfo;
    // Packed RGB24, sourceInfo's size.
    std::vector<uint8_t> picture;
    bool coverArt = false;
    // Decoder thread only: the frame is still to be given, and its time.
    bool pending = true;
    int64_t nextMs = 0;
};

} // namespace PlayerKit
