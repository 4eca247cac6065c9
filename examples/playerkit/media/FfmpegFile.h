#pragma once

#include <cstdint>
#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVIOInterruptCB;
struct AVStream;

namespace PlayerKit {

// The steps that every reader of a media file takes with FFmpeg's
// libraries, whatever stream it decodes: the picture's source and the
// sound's decoder each open a demuxer of their own on the same file.

// FFmpeg's text for an error code.
std::string describeAvError(int code);

// `path` opened and its streams' parameters read; null, with a message for
// people in *message, when it cannot be (no such file, not a media file).
// The caller owns the result (avformat_close_input). `interrupt`, when
// given, is in place before the file is opened, so that its I/O (not only
// the demuxer's own loops) gives up with AVERROR_EXIT when it says so.
AVFormatContext* openMediaFile(const std::string& path, std::string* message,
                               const AVIOInterruptCB* interrupt = nullptr);

// A decoder context for `stream` made from its parameters, with the
// stream's time base for its packets; not yet opened. Null when it cannot
// be made. The caller owns the result (avcodec_free_context).
AVCodecContext* decoderContextFor(const AVCodec* codec, const AVStream* stream);

// Tells the demuxer to drop every stream's packets but those of
// `streamIndex`: each reader (the picture's, the sound's) has a demuxer of its
// own and reads its one stream.
void keepOnlyStream(AVFormatContext* format, int streamIndex);

// Moves the demuxer to the key frame at or before `ms` of the stream, or to
// the nearest seek point when the format cannot seek backwards; FFmpeg's
// result (negative: failed). The caller flushes its decoder.
int seekStreamTo(AVFormatContext* format, int streamIndex, int64_t ms);

// When a stream's timestamps are taken as a discontinuity (a cut between
// recordings, a broadcast's clock reset) rather than a pause in it: a
// frame more than this far ahead of, or behind, where the stream's own
// timeline goes on from the frame before it. The stream is then re-based:
// its later timestamps are shifted by (expected - actual), so that it goes
// on without the jump. Every reader of a file (the sound, the picture) is
// to use this same rule, so that streams that jump together stay together.
constexpr int64_t kTimestampJumpMs = 5000;

inline bool isTimestampJump(int64_t expectedMs, int64_t actualMs)
{
    return actualMs - expectedMs > kTimestampJumpMs || expectedMs - actualMs > kTimestampJumpMs;
}

} // namespace PlayerKit
