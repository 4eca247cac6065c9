#pragma once

#include <cstdint>
#include <cstring>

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

// Test and benchmark seam: whether engines may use the raw upload. True in
// production; a test or benchmark turns it off to check or measure the GL_RGB
// upload on the same frames. Any thread; every engine reads it at each upload,
// so it takes effect with the next frame uploaded. Not exported from the
// library.
void setRawUploadAllowed(bool allowed);
bool rawUploadAllowed();
