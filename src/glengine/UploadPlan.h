#pragma once

#include <cstdint>

// How one RGB24 plane goes into the texture, decided from its row stride and
// height alone (no GL), so that every stride is reproduced exactly.
//
// The texture is as wide as the whole pixels that fit into one stride; GL ES 2.0
// then walks the rows at roundup(3 * width, GL_UNPACK_ALIGNMENT) bytes. An
// alignment of 1, 2, 4 or 8 reproduces a stride s of 3 * width + pad exactly
// when s is a multiple of it and pad is below it. Where none does (an odd
// stride with pad 1, or a stride of 4k + 2 with pad 2), the rows go up one at
// a time; no pixel is ever copied. ES 2.0 has no GL_UNPACK_ROW_LENGTH.
struct UploadPlan {
    enum Kind : int32_t {
        Nothing,   // bad frame: upload nothing, keep the last picture
        Whole,     // one call for all rows, with `alignment`
        RowByRow   // one call per row
    };

    Kind kind = Nothing;
    // Texture size in pixels; 0 x 0 for Nothing.
    int32_t width = 0;
    int32_t height = 0;
    // GL_UNPACK_ALIGNMENT for Whole (1, 2, 4 or 8); 1 for RowByRow.
    int32_t alignment = 1;
    // The stride's remainder by 3, with the stride's sign.
    int32_t pad = 0;
    // The stride is negative: rows would lie before the plane pointer. Such a
    // frame is not read at all, and the upload logs `pad`.
    bool negativeStride = false;
};

// The alignment the stride's remainder alone suggests: 0 -> 1, 1 -> 2, 2 -> 4;
// 0 for any other remainder. Kept first wherever it reproduces the stride.
int32_t preferredAlignment(int32_t pad);

// Whether rows of rowBytes bytes, walked with this unpack alignment, start
// exactly `stride` bytes apart.
bool alignmentReproducesStride(int32_t rowBytes, int32_t alignment, int32_t stride);

// The plan for a plane of `height` rows, `stride` bytes apart. maxTextureSize
// bounds both texture dimensions when it is positive; a row wider than the
// bound is cut to it (and so goes up row by row). A stride below 3 bytes or a
// height of 0 or less gives Nothing.
UploadPlan planUpload(int32_t stride, int32_t height, int32_t maxTextureSize);
