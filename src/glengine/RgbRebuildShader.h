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
// rows), lastPixel = the last column and row of the picture, texelStep =
// 1 / the raw texture's size in texels (stride / 4, rows). The sampler
// "texture" is never set and so reads texture unit 0.
//
// Pixel and byte indices of a 4K row need 24-bit exact floats: ES 2.0 has
// them in fragment shaders only where GL_FRAGMENT_PRECISION_HIGH is defined,
// and without it the shader does not compile, so the engine falls back to
// GL_RGB. The index comes from the highp texture coordinate, not from
// gl_FragCoord. On desktop GL QOpenGLShader defines the qualifiers away and
// every float is single precision.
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
    "uniform highp vec2 lastPixel;\n"
    "uniform highp vec2 texelStep;\n"
    "varying highp vec2 textureCoord;\n"
    // Pixel p of a row starts at byte 3p: `lane` (0..3) bytes into texel
    // `texel`. Pixels p and p + 1 are the six bytes from there, which reach
    // into at most two further texels.
    "void pixelPair(highp float texel, highp float lane, highp float v, out highp vec3 left,\n"
    "               out highp vec3 right) {\n"
    "   highp vec4 a = texture2D(texture, vec2((texel + 0.5) * texelStep.x, v));\n"
    "   highp vec4 b = texture2D(texture, vec2((texel + 1.5) * texelStep.x, v));\n"
    "   highp vec4 c = texture2D(texture, vec2((texel + 2.5) * texelStep.x, v));\n"
    "   left = lane < 0.5 ? a.rgb : lane < 1.5 ? a.gba : lane < 2.5 ? vec3(a.ba, b.r) : vec3(a.a, b.rg);\n"
    "   right = lane < 0.5 ? vec3(a.a, b.rg) : lane < 1.5 ? b.rgb : lane < 2.5 ? b.gba : vec3(b.ba, c.r);\n"
    "}\n"
    "void main() {\n"
    "   highp vec2 position = textureCoord * pixelSize - 0.5;\n"
    "   highp vec2 first = floor(position);\n"
    // At the edges both neighbours are the edge pixel: its own weight is 1.
    "   highp vec2 weight = (position - first) * step(0.0, first) * (1.0 - step(lastPixel, first));\n"
    "   highp vec2 pixel = clamp(first, vec2(0.0), lastPixel);\n"
    "   highp float byteIndex = 3.0 * pixel.x;\n"
    "   highp float texel = floor(byteIndex * 0.25);\n"
    "   highp float lane = byteIndex - 4.0 * texel;\n"
    "   highp vec3 topLeft, topRight, bottomLeft, bottomRight;\n"
    "   pixelPair(texel, lane, (pixel.y + 0.5) * texelStep.y, topLeft, topRight);\n"
    "   pixelPair(texel, lane, (pixel.y + 1.5) * texelStep.y, bottomLeft, bottomRight);\n"
    "   gl_FragColor = vec4(mix(mix(topLeft, topRight, weight.x), mix(bottomLeft, bottomRight, weight.x),\n"
    "                           weight.y), 1.0);\n"
    "}\n";
