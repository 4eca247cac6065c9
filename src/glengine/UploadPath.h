#pragma once

#include <cstdint>
#include <cstring>

#include "glengine/IPicturePath.h"

// The two ways an RGB24 frame reaches GL. Raw: the rows as they are, in a
// GL_RGBA texture of their bytes, the pixels rebuilt by the draw's fragment
// shader (no repacking by the driver). Rgb: a GL_RGB texture, which the
// driver fills by repacking 3-byte pixels on the CPU; the fallback wherever
// the raw one cannot serve.
enum class UploadPath : int32_t { Rgb, Raw };

// The path one frame shape went up by, and why not the raw one (a fixed
// text, null when it went up raw), or that it could not be read at all (a
// negative stride): what the engine logs once for each new shape or path.
struct UploadChoice {
    int32_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    UploadPath path = UploadPath::Rgb;
    const char* rawRefusal = nullptr;
    bool read = true;

    bool operator==(const UploadChoice& o) const
    {
        const bool sameRefusal = rawRefusal == o.rawRefusal ||
                                 (rawRefusal && o.rawRefusal && std::strcmp(rawRefusal, o.rawRefusal) == 0);
        return stride == o.stride && width == o.width && height == o.height && path == o.path && sameRefusal &&
               read == o.read;
    }
};

// The engine's choice for a plane of `shape`, from the two paths' plans for
// it (no GL): raw bytes where `rawAllowed` (the engine's options) and the
// raw path takes the plane; else GL_RGB, with rawRefusal the raw path's own
// refusal or "raw upload turned off"; and where the GL_RGB path refuses it
// too, read is false (GL_RGB, the same refusal): nothing is read and the
// last picture stays.
UploadChoice chooseUpload(const PlaneShape& shape, bool rawAllowed, const PathPlan& raw, const PathPlan& rgb);
