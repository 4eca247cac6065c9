/*
 * Uploads an RGB24 plane unchanged into four-byte texels and draws it with a program that puts the
 * pixels back together. setUp() has to link that program before plan() takes a plane or upload()
 * and draw() do anything. upload() leaves its plan in `shown`, from which draw() derives the
 * texture coordinates and uniforms, so `texture` and `shown` have to change together.
 */
#include "glengine/CRawRgbPicture.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QRect>

#include "glengine/QuadGeometry.h"
#include "glengine/RgbRebuildShader.h"
#include "glengine/Shaders.h"

CRawRgbPicture::CRawRgbPicture() = default;

// Defined here because the header only forward-declares QOpenGLShaderProgram, and unique_ptr needs
// the complete type to delete it. The texture is not freed here; releaseGl() does that while the
// context is current.
CRawRgbPicture::~CRawRgbPicture() = default;

bool CRawRgbPicture::setUp()
{
    program.reset(new QOpenGLShaderProgram());
    linked = program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShaderSource) &&
             program->addShaderFromSourceCode(QOpenGLShader::Fragment, kRgbRebuildFragmentShaderSource) &&
             program->link();
    vertexLocation = program->attributeLocation("vertexCoordEntry");
    textureCoordLocation = program->attributeLocation("textureCoordEntry");
    matrixLocation = program->uniformLocation("matrix");
    pixelSizeLocation = program->uniformLocation("pixelSize");
    lastColumnLocation = program->uniformLocation("lastColumn");
    texelStepLocation = program->uniformLocation("texelStep");
    // Without both attributes the quad cannot be fed, so a missing one counts as a failed link. A
    // uniform location of -1 is tolerated, as setting it has no effect.
    linked = linked && vertexLocation >= 0 && textureCoordLocation >= 0;
    return linked;
}

PathPlan CRawRgbPicture::plan(const PlaneShape& shape) const
{
    if (!linked)
        return {refusalText(RawUploadPlan::NoShader)};
    const RawUploadPlan plan = planRawUpload(shape.stride, shape.width, shape.height, shape.maxTextureSize);
    if (!plan.usable())
        return {refusalText(plan.refusal)};
    return {};
}

void CRawRgbPicture::upload(QOpenGLFunctions& gl, const PlaneShape& shape, const uint8_t* pixels)
{
    // Planned again from the same shape, since plan() hands back only the refusal text.
    const RawUploadPlan plan = planRawUpload(shape.stride, shape.width, shape.height, shape.maxTextureSize);
    if (!linked || !plan.usable())
        return;
    gl.glActiveTexture(GL_TEXTURE0);
    // Picture width is left out: with a stride of 5760 bytes the storage is 1440 texels wide
    // whether a row shows 1920 pixels or 1800.
    const bool sameSize = texture != 0 && plan.texelWidth == shown.texelWidth && plan.rows == shown.rows;
    if (!sameSize) {
        if (texture != 0)
            gl.glDeleteTextures(1, &texture);
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        // Texels are bytes of pixels, not colours: never blended.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Storage only: a full image would read the last row's padding, which
        // the frame does not have.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, plan.texelWidth, plan.rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        gl.glBindTexture(GL_TEXTURE_2D, texture);
    }
    // Rows of texelWidth texels are exactly `stride` bytes apart.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // With 1080 rows and a stride of 5760, the first call covers rows 0 to 1078 and the last row
    // starts at byte 1079 * 5760 = 6215040.
    const int32_t lastRow = plan.rows - 1;
    if (lastRow > 0)
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plan.texelWidth, lastRow, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, lastRow, plan.lastRowTexels, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                       pixels + static_cast<ptrdiff_t>(lastRow) * plan.texelWidth * 4);
    // Stored even when the texture was reused, because the picture width may have changed without
    // its size.
    shown = plan;
}

void CRawRgbPicture::deleteTexture(QOpenGLFunctions& gl)
{
    if (texture != 0)
        gl.glDeleteTextures(1, &texture);
    texture = 0;
    shown = RawUploadPlan();
}

void CRawRgbPicture::releaseGl(QOpenGLFunctions* gl)
{
    if (gl)
        deleteTexture(*gl);
    // Repeated for a null `gl`, where deleteTexture() did not run.
    texture = 0;
    shown = RawUploadPlan();
    program.reset();
    linked = false;
}

void CRawRgbPicture::draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QRect& rect, int32_t pictureWidth,
                          int32_t pictureHeight)
{
    if (!linked || texture == 0)
        return;
    // A picture 1800 pixels wide in a 1920-pixel stride ends at u = 0.9375.
    const QuadArrays quad =
        quadArrays(rect, textureExtent(pictureWidth, pictureHeight, shown.strideWidth, shown.rows));
    program->bind();
    gl.glEnableVertexAttribArray(vertexLocation);
    gl.glEnableVertexAttribArray(textureCoordLocation);
    // With no buffer bound, GL reads these arrays only at glDrawArrays, so `quad` must live until
    // then.
    gl.glVertexAttribPointer(vertexLocation, 3, GL_FLOAT, GL_FALSE, 0, quad.positions);
    gl.glVertexAttribPointer(textureCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, quad.textureCoords);
    program->setUniformValue(matrixLocation, matrix);
    program->setUniformValue(pixelSizeLocation, static_cast<GLfloat>(shown.strideWidth),
                             static_cast<GLfloat>(shown.rows));
    // Zero-based, and taken from the uploaded frame's width rather than the `pictureWidth`
    // argument.
    program->setUniformValue(lastColumnLocation, static_cast<GLfloat>(shown.pictureWidth - 1));
    program->setUniformValue(texelStepLocation, 1.0f / static_cast<GLfloat>(shown.texelWidth),
                             1.0f / static_cast<GLfloat>(shown.rows));

    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDisableVertexAttribArray(vertexLocation);
    gl.glDisableVertexAttribArray(textureCoordLocation);
    program->release();
}
