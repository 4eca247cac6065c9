#include "glengine/CRgbPicture.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QRect>
#include <algorithm>

#include "glengine/QuadGeometry.h"
#include "glengine/Shaders.h"
#include "glengine/UploadPlan.h"

CRgbPicture::CRgbPicture() = default;

// Frees the program's GL object at once where a context of its group is
// current, else when one next is (or with the group).
CRgbPicture::~CRgbPicture() = default;

bool CRgbPicture::setUp()
{
    program.reset(new QOpenGLShaderProgram());
    // Compile and link failures are not acted on beyond the answer: the
    // paint then draws with whatever the program is, and Qt reports the log
    // as a warning.
    const bool linked = program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShaderSource) &
                        program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShaderSource);
    return program->link() && linked;
}

PathPlan CRgbPicture::plan(const PlaneShape& shape) const
{
    const UploadPlan upload = planUpload(shape.stride, shape.height, shape.maxTextureSize);
    if (upload.negativeStride)
        return {"negative stride"};
    if (upload.kind == UploadPlan::Nothing)
        return {"no rows to read"};
    return {};
}

void CRgbPicture::upload(QOpenGLFunctions& gl, const PlaneShape& shape, const uint8_t* pixels)
{
    const int32_t stride = shape.stride;
    const UploadPlan plan = planUpload(stride, shape.height, shape.maxTextureSize);
    if (plan.kind == UploadPlan::Nothing)
        return;

    gl.glActiveTexture(GL_TEXTURE0);
    const bool sameSize = texture != 0 && plan.width == textureWidth && plan.height == textureHeight;
    if (!sameSize) {
        if (texture != 0)
            gl.glDeleteTextures(1, &texture);
        gl.glGenTextures(1, &texture);
    }
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Every frame: a frame's stride may differ from the one the texture was
    // made with while its quotient by 3 stays the same.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, plan.alignment);

    // The frame's memory ends at the last row's last pixel: that row is read
    // on its own, only as wide as the picture, wherever the texture (as wide
    // as the stride) is wider.
    const int32_t lastRow = plan.height - 1;
    const int32_t lastRowWidth = std::clamp(shape.width, 0, plan.width);
    const uint8_t* lastRowPixels = pixels + static_cast<ptrdiff_t>(lastRow) * stride;
    if (plan.kind == UploadPlan::Whole && lastRowWidth == plan.width) {
        if (sameSize)
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plan.width, plan.height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        else
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, plan.width, plan.height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    } else {
        if (!sameSize)
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, plan.width, plan.height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        if (plan.kind == UploadPlan::Whole) {
            if (lastRow > 0)
                gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plan.width, lastRow, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        } else {
            // No alignment walks this stride: one row at a time, each read
            // where it lies in the frame.
            for (int32_t row = 0; row < lastRow; ++row) {
                gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, plan.width, 1, GL_RGB, GL_UNSIGNED_BYTE,
                                   pixels + static_cast<ptrdiff_t>(row) * stride);
            }
        }
        if (lastRowWidth > 0)
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, lastRow, lastRowWidth, 1, GL_RGB, GL_UNSIGNED_BYTE, lastRowPixels);
    }
    textureWidth = plan.width;
    textureHeight = plan.height;
}

void CRgbPicture::draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QRect& rect, int32_t pictureWidth,
                       int32_t pictureHeight)
{
    if (!program)
        return;
    const QuadArrays quad = quadArrays(rect, textureExtent(pictureWidth, pictureHeight, textureWidth, textureHeight));
    program->bind();
    // Looked up at every paint: a program that did not link answers -1.
    const int vertexLocation = program->attributeLocation("vertexCoordEntry");
    const int textureCoordLocation = program->attributeLocation("textureCoordEntry");
    const int matrixLocation = program->uniformLocation("matrix");
    if (vertexLocation < 0 || textureCoordLocation < 0) {
        // The program did not link: there is nothing to feed.
        program->release();
        return;
    }

    gl.glEnableVertexAttribArray(vertexLocation);
    gl.glEnableVertexAttribArray(textureCoordLocation);
    gl.glVertexAttribPointer(vertexLocation, 3, GL_FLOAT, GL_FALSE, 0, quad.positions);
    gl.glVertexAttribPointer(textureCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, quad.textureCoords);
    program->setUniformValue(matrixLocation, matrix);
    program->setUniformValue(program->uniformLocation("lastColumnCentre"),
                             lastColumnCentre(pictureWidth, textureWidth));

    // Texture 0 before the first upload: no image, samples as black.
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Without mipmaps and with edge clamping the texture is complete at any
    // size, powers of two or not.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDisableVertexAttribArray(vertexLocation);
    gl.glDisableVertexAttribArray(textureCoordLocation);
    program->release();
}

void CRgbPicture::deleteTexture(QOpenGLFunctions& gl)
{
    if (texture != 0)
        gl.glDeleteTextures(1, &texture);
    texture = 0;
    textureWidth = 0;
    textureHeight = 0;
}

void CRgbPicture::releaseGl(QOpenGLFunctions* gl)
{
    if (gl)
        deleteTexture(*gl);
    texture = 0;
    textureWidth = 0;
    textureHeight = 0;
    program.reset();
}
