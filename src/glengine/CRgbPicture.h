#pragma once

#include <cstdint>
#include <memory>

#include "glengine/IPicturePath.h"

class QOpenGLShaderProgram;

// The picture kept as a GL_RGB texture, the path every frame can take: the
// driver repacks each 3-byte pixel into its own layout on the CPU. The
// texture is as wide as the whole pixels one stride holds (stride / 3), so
// that one glTexSubImage2D walks the rows exactly `stride` bytes apart where
// an unpack alignment reproduces the stride (ES 2.0 has no
// GL_UNPACK_ROW_LENGTH), and row by row where none does (UploadPlan.h). The
// draw crops the texture to the picture through its texture coordinates and
// its fragment shader (Shaders.h), sampled GL_LINEAR.
//
// GUI thread only; see IPicturePath.
class CRgbPicture : public IPicturePath {
public:
    CRgbPicture();
    ~CRgbPicture() override;
    CRgbPicture(const CRgbPicture&) = delete;
    CRgbPicture& operator=(const CRgbPicture&) = delete;

    bool setUp() override;
    // Takes every plane with rows to read: a negative stride (rows before
    // the plane pointer) or one below 3 bytes, or no rows, is refused.
    PathPlan plan(const PlaneShape& shape) const override;
    void upload(QOpenGLFunctions& gl, const PlaneShape& shape, const uint8_t* pixels) override;
    void draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QRect& rect, int32_t pictureWidth,
              int32_t pictureHeight) override;
    void deleteTexture(QOpenGLFunctions& gl) override;
    void releaseGl(QOpenGLFunctions* gl) override;

private:
    std::unique_ptr<QOpenGLShaderProgram> program;
    // The texture (0 = none yet) and its size in pixels: stride / 3 by rows.
    uint32_t texture = 0;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
};
