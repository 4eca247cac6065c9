#pragma once

#include <cstdint>

// How one RGB24 plane goes into a texture whose texels are the frame's bytes
// as they lie in memory, four to a GL_RGBA texel, or why it cannot (the
// engine then uploads it as GL_RGB). Decided from the frame's stride, width
// and height alone (no GL).
//
// The texture is stride / 4 texels wide, so that GL_UNPACK_ALIGNMENT 4 walks
// its rows exactly `stride` bytes apart (ES 2.0 has no GL_UNPACK_ROW_LENGTH).
// The last row of a frame holds only the picture's 3 * width bytes, so it
// goes up on its own, 3 * width / 4 texels wide: no byte past it is read.
struct RawUploadPlan {
    enum Refusal : int32_t {
        None,               // usable
        NoPicture,          // width or height 0 or less
        StrideTooShort,     // fewer than 3 * width bytes a row (or negative)
        StrideNotMultipleOf4,
        RowNotMultipleOf4,  // 3 * width is not: the last row would end inside a texel
        TooLarge,           // beyond GL_MAX_TEXTURE_SIZE
        // Given by the engine, never by planRawUpload():
        Disabled,           // turned off by the engine's options (EngineOptions)
        NoShader            // the rebuilding program did not link in this context
    };

    Refusal refusal = NoPicture;
    // Raw texture size in texels (stride / 4 by rows); 0 x 0 when refused.
    int32_t texelWidth = 0;
    int32_t rows = 0;
    // Texels of the last row: 3 * width / 4.
    int32_t lastRowTexels = 0;
    // The picture's pixels: the width, and the pixels one stride would hold
    // (stride / 3), the width the GL_RGB texture has for the same frame.
    int32_t pictureWidth = 0;
    int32_t strideWidth = 0;

    bool usable() const { return refusal == None; }
};

// The plan for a frame of `height` rows of `width` pixels, `stride` bytes
// apart. maxTextureSize bounds every dimension the paths involve (the raw
// texture's, and the GL_RGB texture's stride / 3 on which the texture
// coordinates are based) when it is positive.
RawUploadPlan planRawUpload(int32_t stride, int32_t width, int32_t height, int32_t maxTextureSize);

// Why a plan was refused, for the log: a fixed text.
const char* refusalText(RawUploadPlan::Refusal refusal);
