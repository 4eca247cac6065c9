#pragma once

#include <QMatrix4x4>
#include <QRect>
#include <cstdint>

// The quad's geometry, as pure functions of the paint's inputs: testable
// without GL, and guaranteed to hand GL finite numbers only.

// How much of the texture holds the picture: u across, v down (0..1).
struct TextureExtent {
    float u;
    float v;
};

// picture / texture per axis, in single precision. Before any upload (a
// texture dimension of 0) the extent is 0 x 0, which samples one texel of the
// empty texture: black. A picture larger than its texture (a frame narrower
// than its format) is limited to the texture, and a picture size of 0 or less
// gives 0, so no coordinate leaves 0..1.
TextureExtent textureExtent(int32_t pictureWidth, int32_t pictureHeight, int32_t textureWidth,
                            int32_t textureHeight);

// The horizontal texture coordinate of the centre of the picture's last
// column in a texture textureWidth pixels wide: the largest one that GL_LINEAR
// samples without blending in a column beyond the picture. The picture is
// limited to the texture as in textureExtent(); 0 before any upload.
float lastColumnCentre(int32_t pictureWidth, int32_t textureWidth);

// Horizontal and vertical stretch for a pixel aspect ratio num/den: the ratio
// widens when it is 1 or more and heightens by its inverse otherwise. A ratio
// that is not a positive finite number (0/0 before the first format, a zero
// numerator or denominator, a negative word) counts as 1:1.
struct AspectFactors {
    float sx;
    float sy;
};
AspectFactors aspectFactors(int32_t num, int32_t den);

// The quad's four vertices: three floats of position and two of texture
// coordinate each, in the order (x1, y1), (x2, y1), (x2, y2), (x1, y2) of the
// rectangle's stored coordinates, so that (x1, y1) shows the texture's first
// byte. The corners are pixels, as QRect's are: the quad covers every pixel
// from x1 to x2 and from y1 to y2, so the larger coordinate of each axis
// (right, and the widget's bottom, which comes as y1) is extended by one.
// Plain arrays: built on the paint's stack, no allocation.
struct QuadArrays {
    float positions[12];
    float textureCoords[8];
};
QuadArrays quadArrays(const QRect& rect, TextureExtent extent);

// Maps viewport pixels (origin bottom left, y up) to normalised device
// coordinates, stretched about the viewport's centre by the factors. False,
// and `matrix` untouched, when the viewport has no area: nothing can be drawn.
bool viewportMatrix(int32_t viewportWidth, int32_t viewportHeight, AspectFactors factors, QMatrix4x4& matrix);
