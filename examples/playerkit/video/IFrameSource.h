#pragma once

#include <cstdint>
#include <string>

#include "weft/Types.h"

namespace PlayerKit {

class CVideoFrame;

// What a source produces, known once it is open.
struct SourceInfo {
    int width = 0;
    int height = 0;
    Weft::TimeBase timeBase{1, 1000};
    // Pixel aspect ratio; 0/0 when the source does not say.
    int32_t pixelAspectNum = 0;
    int32_t pixelAspectDen = 0;
    // Time of the first frame, and the spacing of frames, in ms.
    int64_t startMs = 0;
    int64_t frameDurationMs = 40;
    // -1 when unknown or endless.
    int64_t durationMs = -1;
    // Pictures the source's decoder can have in flight and finish back to
    // back (its frame threads); 1 for a source that makes one at a time.
    int decoderThreads = 1;
};

// A producer of RGB24 pictures at their real timestamps: the built-in test
// pattern or a decoded file. Used by the decoder thread only (readFrame,
// seek); info() may be read by any thread once the source is open.
class IFrameSource {
public:
    enum class ReadResult { kFrame, kEnd, kError };

    virtual ~IFrameSource() = default;

    virtual const SourceInfo& info() const = 0;
    // Fills frame (whose size is info()'s) with the next picture in
    // presentation order and sets its timestamp in info().timeBase.
    virtual ReadResult readFrame(CVideoFrame& frame) = 0;
    // Makes readFrame continue at the picture shown at ms, or at an earlier
    // one (the caller discards pictures before ms). false on failure.
    virtual bool seek(int64_t ms) = 0;
    // What went wrong, after kError or a failed seek.
    virtual std::string lastError() const = 0;

    // Pictures that end at or before ms need not be converted: readFrame may
    // drop them and return the next one after. behindClock: ms is the
    // playback clock, which has passed them (the player is behind); the
    // source may then also leave pictures that no other picture refers to
    // undecoded, and must still let one through now and then, so that the
    // picture moves while the player catches up. Otherwise ms is a seek's
    // target and every picture before it may go. INT64_MIN keeps every
    // picture. Called before readFrame, on the thread that reads.
    virtual void dropBefore(int64_t ms, bool behindClock)
    {
        (void)ms;
        (void)behindClock;
    }
    // Pictures dropped behind the clock since the last call (the caller
    // counts them).
    virtual int64_t takeLateDropped() { return 0; }
};

} // namespace PlayerKit
