#pragma once

#include <cstdint>
#include <memory>

#include "glengine/IPicturePath.h"
#include "glengine/RawUploadPlan.h"

class QOpenGLShaderProgram;

// The picture kept as the frame's own bytes: a GL_RGBA texture whose texels
// hold the RGB24 rows as they lie in memory, four bytes a texel, and the
// program that draws it, whose fragment shader rebuilds the RGB pixels at the
// output's resolution (RgbRebuildShader.h). For the driver the upload is a
// plain copy of rows; a GL_RGB texture of the same frame costs it a repacking
// of every 3-byte pixel into 4 on the CPU.
//
// GUI thread only; see IPicturePath.
class CRawRgbPicture : public IPicturePath {
public:
    CRawRgbPicture();
    ~CRawRgbPicture() override;
    CRawRgbPicture(const CRawRgbPicture&) = delete;
    CRawRgbPicture& operator=(const CRawRgbPicture&) = delete;

    // False when the program does not link, which is how a context without
    // highp floats in fragment shaders answers: every plane is then refused.
    bool setUp() override;
    // Takes the planes planRawUpload() takes, once the program has linked.
    PathPlan plan(const PlaneShape& shape) const override;
    // All rows but the last in one call, the last on its own, its 3 * width
    // bytes only.
    void upload(QOpenGLFunctions& gl, const PlaneShape& shape, const uint8_t* pixels) override;
    // The texture coordinates are those of the GL_RGB texture the same frame
    // would have (stride / 3 pixels by its rows), which the shader turns into
    // bytes.
    void draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QRect& rect, int32_t pictureWidth,
              int32_t pictureHeight) override;
    void deleteTexture(QOpenGLFunctions& gl) override;
    void releaseGl(QOpenGLFunctions* gl) override;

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
