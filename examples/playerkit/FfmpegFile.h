#pragma once

#include <cstdint>
#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace PlayerKit {

// The steps that every reader of a media file takes with FFmpeg's
// libraries, whatever stream it decodes: the picture's source and the
// sound's decoder each open a demuxer of their own on the same file.

// FFmpeg's text for an error code.
std::string describeAvError(int code);

// `path` opened and its streams' parameters read; null, with a message for
// people in *message, when it cannot be (no such file, not a media file).
// The caller owns the result (avformat_close_input).
AVFormatContext* openMediaFile(const std::string& path, std::string* message);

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

} // namespace PlayerKit
