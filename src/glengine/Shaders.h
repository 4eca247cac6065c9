#pragma once

// The engine's two shaders. The fragment shader passes the texel through: the
// texture holds the frame's RGB bytes as they are. The sampler "texture" is
// never set and so reads texture unit 0.
//
// The GL_RGB texture is as wide as the stride (stride / 3 pixels), so beyond
// the picture's last column it holds the stride's padding, and in the last
// row texels no upload wrote. GL_LINEAR would blend the first of them into
// the rightmost pixels whenever the picture is scaled: the fragment shader
// clamps the horizontal coordinate to the centre of the picture's last column
// (`lastColumnCentre`, from lastColumnCentre() in QuadGeometry.h), where
// GL_LINEAR gives that column alone. The vertex arrays keep their
// coordinates; a stride of 3 * width needs no clamp and the edge clamping of
// the texture does the same there.
//
// The precision qualifiers are GLSL ES; on desktop GL QOpenGLShader defines
// them away before compiling.

constexpr const char* kVertexShaderSource =
    "uniform highp mat4 matrix;\n"
    "attribute highp vec3 vertexCoordEntry;\n"
    "attribute highp vec2 textureCoordEntry;\n"
    "varying highp vec2 textureCoord;\n"
    "void main() {\n"
    "   textureCoord = textureCoordEntry;\n"
    "   gl_Position = matrix * vec4(vertexCoordEntry, 1);\n"
    "}\n";

constexpr const char* kFragmentShaderSource =
    "uniform sampler2D texture;\n"
    "uniform highp float lastColumnCentre;\n"
    "varying highp vec2 textureCoord;\n"
    "void main() {\n"
    "   gl_FragColor = texture2D(texture, vec2(min(textureCoord.x, lastColumnCentre), textureCoord.y));\n"
    "}\n";
