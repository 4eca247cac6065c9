#pragma once

#include <QMatrix4x4>
#include <cstdint>
#include <memory>

#include "glengine/QuadGeometry.h"
#include "glengine/RawUploadPlan.h"

class QOpenGLFunctions;
class QOpenGLShaderProgram;

// The picture kept as the frame's own bytes: a GL_RGBA texture whose texels
// hold the RGB24 rows as they lie in memory, four bytes a texel, and the
// program that draws it, whose fragment shader rebuilds the RGB pixels at the
// output's resolution (RgbRebuildShader.h). For the driver the upload is a
// plain copy of rows; a GL_RGB texture of the same frame costs it a repacking
// of every 3-byte pixel into 4 on the CPU.
//
// GUI thread only. The constructor and destructor do no GL work; every other
// call needs the engine's GL context current. The texture and the program's
// GL object belong to that context, which frees them.
class CRawRgbPicture {
public:
    CRawRgbPicture();
    ~CRawRgbPicture();
    CRawRgbPicture(const CRawRgbPicture&) = delete;
    CRawRgbPicture& operator=(const CRawRgbPicture&) = delete;

    // Builds the program in the current context, a new context's picture
    // starting empty (names of an earlier context mean nothing in it). False
    // when it does not link, which is how a context without highp floats in
    // fragment shaders answers: nothing can then be uploaded.
    bool setUp();
    bool usable() const { return linked; }

    // Uploads the plane: all rows but the last in one call, the last on its
    // own, its 3 * width bytes only. Re-creates the texture when the plan's
    // size differs from the last one. `plan` must be usable and `pixels` hold
    // its rows `stride` bytes apart (stride = 4 * plan.texelWidth).
    void upload(QOpenGLFunctions& gl, const RawUploadPlan& plan, const uint8_t* pixels);

    // Deletes the texture, if any: the engine keeps one picture texture at a
    // time. The program stays.
    void deleteTexture(QOpenGLFunctions& gl);

    // Deletes the texture and the program's GL object while their context (or
    // one sharing its names) is current; with `gl` null, their context is gone
    // and took them with it, so the names are only forgotten. setUp() makes
    // them again.
    void releaseGl(QOpenGLFunctions* gl);

    // Draws the quad with the picture, the vertex arrays and matrix prepared
    // by the engine's paint. Nothing when no picture was uploaded.
    void draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QuadArrays& quad);

private:
    std::unique_ptr<QOpenGLShaderProgram> program;
    bool linked = false;
    // Looked up once after the link: a linked program's locations stay.
    int vertexLocation = -1;
    int textureCoordLocation = -1;
    int matrixLocation = -1;
    int pixelSizeLocation = -1;
    int lastColumnLocation = -1;
    int texelStepLocation = -1;

    // The texture (0 = none yet) and the plan of the picture in it.
    uint32_t texture = 0;
    RawUploadPlan shown;
};
