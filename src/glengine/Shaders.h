#pragma once

// The engine's two shaders. The fragment shader passes the texel through: the
// texture holds the frame's RGB bytes as they are. The sampler "texture" is
// never set and so reads texture unit 0.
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
    "varying highp vec2 textureCoord;\n"
    "void main() {\n"
    "   gl_FragColor = texture2D(texture, textureCoord);\n"
    "}\n";
