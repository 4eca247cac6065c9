#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "video/PictureRules.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct SwsContext;

namespace PlayerKit {

class CScreenConverter;
class CVideoFrame;

// What the viewer asked for on the command line.
struct PictureSettings {
    enum class Deinterlace { kAuto, kYes, kNo };

    // Turn pictures upright by their display matrix.
    bool autorotate = true;
    // kAuto: from the first frame flagged interlaced on, each frame so
    // flagged is deinterlaced (progressive ones pass untouched); kYes: every
    // frame; kNo: none.
    Deinterlace deinterlace = Deinterlace::kAuto;
    // HDR and wide-gamut pictures to the screen (--tone-mapping,
    // --target-peak).
    ScreenSettings screen;
};

// Turns decoded pictures into the RGB24 frames of the frame pool, as the
// viewer should see them: deinterlaced, upright, in the colours their tags
// say.
//
// Two stages. A libavfilter graph (buffer source, bwdif when the picture is
// interlaced, transpose/hflip/vflip by the display matrix, buffer sink)
// works at the decoder's pixel format; with nothing to do it is a source
// linked to a sink, which passes the decoder's frame on by reference. Then
// libswscale converts the graph's output to RGB24 straight into the pool
// frame's own pixels, on its slice threads, with the frame's own colour
// matrix and range, scaling when the picture is not the pool's size (a
// stream whose size changes mid-way). The RGB conversion is kept out of the
// graph because a graph's sink hands out frames in buffers of its own, which
// would cost one more copy of every RGB picture into the pool.
//
// The graph is rebuilt, after draining the old one so that no picture is
// lost, when a picture's size, pixel format or orientation changes, or the
// first interlaced one arrives; the converter when the colour tags or sizes
// change.
//
// Pictures tagged PQ or HLG, or SDR ones in a wide gamut, take another way
// from the graph to the pool frame (screenRecipeFor() says which): tone
// mapping and gamut conversion, read straight from the graph's output
// planes into the pool frame's pixels (CScreenConverter). Only a
// picture not of the pool's size is scaled first, by libswscale, in its own
// pixel format.
//
// Used by one thread at a time (the source's).
class CPictureConverter {
public:
    enum class Result { kPicture, kNeedInput, kEnd, kError };

    // timeBase: of the timestamps in the frames sent.
    CPictureConverter(const PictureSettings& settings, AVRational timeBase);
    ~CPictureConverter();
    CPictureConverter(const CPictureConverter&) = delete;
    CPictureConverter& operator=(const CPictureConverter&) = delete;

    // Takes the picture over (decoded is left empty); its pts is its
    // presentation time. streamMatrix: the stream's display matrix, used
    // when the picture carries none (may be null). false on failure.
    bool send(AVFrame* decoded, const int32_t* streamMatrix);
    // No more pictures: the graph gives out what it holds back.
    void sendEnd();
    // The next picture, converted into frame, with *pts its time in the
    // time base given at construction. kNeedInput: send another one.
    Result receive(CVideoFrame& frame, int64_t* pts);
    // Forgets everything held (after a seek); the next picture starts anew.
    void reset();

    std::string lastError() const { return error; }

    // The orientation that pictures with this matrix get.
    Orientation orientationFor(const int32_t* displayMatrix) const;

private:
    // What a graph is built for.
    struct GraphKey {
        int width = 0;
        int height = 0;
        int format = -1;
        AVRational sampleAspect{0, 1};
        Orientation orientation;
        bool deinterlace = false;
        bool operator==(const GraphKey& other) const;
    };
    // What a libswscale context is made for.
    struct ScalerKey {
        int width = 0;
        int height = 0;
        int format = -1;
        int matrix = -1;
        bool fullRange = false;
        int toWidth = 0;
        int toHeight = 0;
        bool operator==(const ScalerKey& other) const;
    };

    GraphKey keyFor(const AVFrame* picture, const int32_t* streamMatrix);
    bool buildGraph(const GraphKey& key);
    void freeGraph();
    bool push(AVFrame* picture);
    // Tells the graph no more pictures come, so it gives out what it holds.
    void endGraphInput();
    // picture: out of the graph built for decodedAs.
    bool convert(const AVFrame* picture, const GraphKey& decodedAs, CVideoFrame& frame);
    // The same, tone-mapped and in BT.709's gamut.
    bool convertForScreen(const AVFrame* picture, const ScreenRecipe& recipe, CVideoFrame& frame);
    // The picture's colour tags, with the HDR10 metadata it or an earlier
    // picture carried.
    ColourTags colourTagsOf(const AVFrame* picture);

    const PictureSettings settings;
    const AVRational timeBase;
    std::string error;

    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    GraphKey graphKey;
    // The graph was told the stream ended (for a rebuild or at the end).
    bool graphEnded = false;
    // The picture that asked for a new graph, held while the old one drains.
    AVFrame* pending = nullptr;
    GraphKey pendingKey;
    // sendEnd() was called: after the graph drains, the end.
    bool streamEnded = false;
    // An interlaced picture came by (kAuto turns bwdif on from then on).
    bool interlacedSeen = false;

    AVFrame* filtered = nullptr;
    // Describes the pool frame's pixels during one conversion.
    AVFrame* destination = nullptr;
    SwsContext* scaler = nullptr;
    ScalerKey scalerKey;

    // HDR10's static metadata, as last seen: decoders attach it to the
    // pictures of a key frame's group, streams now and then, and a picture
    // without it still belongs to the same programme.
    double maxContentLightNits = 0;
    double masteringPeakNits = 0;
    // Made with the first picture that needs it.
    std::unique_ptr<CScreenConverter> screen;
    // A picture not of the pool's size, scaled to it in its own format for
    // the screen conversion, and what does that.
    AVFrame* resized = nullptr;
    SwsContext* resizer = nullptr;
};

} // namespace PlayerKit
