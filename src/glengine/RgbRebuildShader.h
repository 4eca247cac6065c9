#pragma once

// The fragment shader of the raw-byte picture (CRawRgbPicture). It pairs with
// the engine's vertex shader (Shaders.h) and takes its place's role: it turns
// the quad's texture coordinate into the picture's colour, with no colour
// conversion. The texture holds the frame's RGB24 rows as they lie in memory,
// four bytes to a GL_RGBA texel, sampled GL_NEAREST; the shader finds the
// bytes of the four source pixels around the sample point and interpolates
// them by hand, as GL_LINEAR with edge clamping does on the GL_RGB texture of
// the same frame (a texture `pixelSize` pixels wide and high), except that
// the columns beyond the picture's last one (a stride's padding) are clamped
// away instead of blended in.
//
// Uniforms: pixelSize = the GL_RGB texture's size in pixels (stride / 3,
// rows), lastColumn = the picture's last column (rows need no such bound:
// they clamp at the texture's edge), texelStep =
// 1 / the raw texture's size in texels (stride / 4, rows). The sampler
// "texture" is never set and so reads texture unit 0.
//
// Precision. The index arithmetic (floor(position.x), byteIndex = 3 * left,
// texel = floor(byteIndex / 4), lane) needs whole numbers held exactly up to
// the pair's last byte, 3 * left + 5 (at most 3 * pixelSize.x - 1), and the texel coordinates
// u0..u2 within half a texel of the texel's centre. GLSL ES 1.00 guarantees
// highp floats a relative precision of 2^-16 (mediump only 2^-10: 1024 is
// its last exact whole number), so whole numbers are exact up to 2^16 and a
// coordinate in 0..1 is off by at most 2^-16, under half a texel for raw
// textures narrower than 2^15 texels. The bound is the byte index: the
// arithmetic holds for GL_RGB-texture widths (stride / 3) up to 21845 pixels,
// beyond the 16384 of the largest ES 2.0 texture sizes; a 4K row (byte
// indices up to 11519) is well inside. What that guarantee does not give is
// fine weights: the fraction weightX is off by up to position.x * 2^-16 (a
// 17th of a pixel at 3840), a blend off by that share where neighbours
// differ, never a wrong pixel. Single-precision floats (desktop GL, Mesa)
// make that 2^-24 relative. ES 2.0 has highp in fragment shaders only where
// GL_FRAGMENT_PRECISION_HIGH is defined; without it the shader does not
// compile, so the engine falls back to GL_RGB. The index comes from the
// highp texture coordinate, not from gl_FragCoord. On desktop GL
// QOpenGLShader defines the qualifiers away and every float is single
// precision.
constexpr const char* kRgbRebuildFragmentShaderSource =
    "#ifdef GL_ES\n"
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "#error the raw-byte picture needs highp floats in fragment shaders\n"
    "#endif\n"
    "#endif\n"
    "uniform sampler2D texture;\n"
    "uniform highp vec2 pixelSize;\n"
    "uniform highp float lastColumn;\n"
    "uniform highp vec2 texelStep;\n"
    "varying highp vec2 textureCoord;\n"
    "void main() {\n"
    "   highp vec2 position = textureCoord * pixelSize - 0.5;\n"
    // Columns: the pair is (left, left + 1) with left clamped to the picture's
    // last pair, and the weight clamped to [0, 1], so that at either edge the
    // edge pixel has weight 1 and a padding column is never blended in.
    "   highp float left = clamp(floor(position.x), 0.0, lastColumn - 1.0);\n"
    "   highp float weightX = clamp(position.x - left, 0.0, 1.0);\n"
    // Rows: the texture's edge clamping gives the edge row for row -1 and for
    // the row past the last, just as GL_LINEAR's clamping does.
    "   highp float top = floor(position.y);\n"
    "   highp float weightY = position.y - top;\n"
    "   highp float v0 = (top + 0.5) * texelStep.y;\n"
    "   highp float v1 = v0 + texelStep.y;\n"
    // Pixel p starts at byte 3p: `lane` (0..3) bytes into texel `texel`. The
    // pair's six bytes reach into at most two further texels (of the third,
    // only its first byte, for lane 3).
    "   highp float byteIndex = 3.0 * left;\n"
    "   highp float texel = floor(byteIndex * 0.25);\n"
    "   highp float lane = byteIndex - 4.0 * texel;\n"
    "   highp float u0 = (texel + 0.5) * texelStep.x;\n"
    "   highp float u1 = u0 + texelStep.x;\n"
    "   highp float u2 = u1 + texelStep.x;\n"
    // Bytes blend between rows as the pixels they belong to do, so the rows
    // are mixed texel by texel before the bytes are picked: half the picking.
    "   highp vec4 a = mix(texture2D(texture, vec2(u0, v0)), texture2D(texture, vec2(u0, v1)), weightY);\n"
    "   highp vec4 b = mix(texture2D(texture, vec2(u1, v0)), texture2D(texture, vec2(u1, v1)), weightY);\n"
    "   highp float c = mix(texture2D(texture, vec2(u2, v0)).r, texture2D(texture, vec2(u2, v1)).r, weightY);\n"
    // Lanes 2 and 3 start two bytes on: p and q are the eight bytes from byte
    // 0 or 2 of texel `texel`; an odd lane starts one byte into p.
    "   bool high = lane > 1.5;\n"
    "   bool odd = lane - 2.0 * floor(lane * 0.5) > 0.5;\n"
    "   highp vec4 p = high ? vec4(a.ba, b.rg) : a;\n"
    "   highp vec4 q = high ? vec4(b.ba, c, 0.0) : b;\n"
    "   highp vec3 leftPixel = odd ? p.gba : p.rgb;\n"
    "   highp vec3 rightPixel = odd ? q.rgb : vec3(p.a, q.rg);\n"
    "   gl_FragColor = vec4(mix(leftPixel, rightPixel, weightX), 1.0);\n"
    "}\n";
