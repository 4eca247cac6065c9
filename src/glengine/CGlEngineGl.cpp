// The GUI-thread side of the engine: GL set-up, the upload of the pending
// plane straight from the frame's memory, and the quad. Every function here
// runs on the GUI thread with the widget's GL context current; without a
// current context they do nothing.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <algorithm>

#include "glengine/CGlEngine.h"
#include "glengine/QuadGeometry.h"
#include "glengine/Shaders.h"
#include "glengine/UploadPlan.h"
#include "plinth/CMutexLock.h"
#include "plinth/Log.h"

namespace {

QOpenGLFunctions* currentFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

} // namespace

void CGlEngine::onInitGL()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    QOpenGLFunctions* gl = context ? context->functions() : nullptr;
    if (!gl)
        return;
    // Qt calls initializeGL once per context it gives the widget. In the
    // context that already holds the objects (a frame may have been uploaded
    // before the first initializeGL) they are kept: the picture survives, and
    // a second pair of shaders in the linked program would define main()
    // twice. A new context gets objects of its own.
    adoptContext(context);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    GLint limit = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    Plinth::atomicStore(maxTextureSize, limit);
    if (program)
        return;
    program.reset(new QOpenGLShaderProgram());
    // Compile and link failures are not acted on: the paint then draws with
    // whatever the program is, and Qt reports the log as a warning.
    program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShaderSource);
    program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShaderSource);
    program->link();
    // The raw-byte picture's program beside it; where it does not link every
    // frame goes up as GL_RGB.
    rawPicture.setUp();
    shownPath = UploadPath::Rgb;
}

void CGlEngine::adoptContext(QOpenGLContext* context)
{
    if (glContext == context)
        return;
    releaseGL();
    glContext = context;
    glGroup = context->shareGroup();
}

void CGlEngine::releaseGL()
{
    if (texture == 0 && !program) {
        glContext = nullptr;
        glGroup = nullptr;
        return;
    }
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current && glGroup && current->shareGroup() == glGroup) {
        // The current context shares the objects' names.
        deleteGlObjects(current->functions());
    } else {
        // Their context, or one that shares with it, if any still lives: made
        // current on a surface of our own for the deletion, then the caller's
        // context and surface are current again.
        QOpenGLContext* owner = glContext;
        if (!owner && glGroup && !glGroup->shares().isEmpty())
            owner = glGroup->shares().first();
        if (!owner) {
            // Gone, and their names with them.
            deleteGlObjects(nullptr);
        } else {
            QSurface* currentSurface = current ? current->surface() : nullptr;
            QOffscreenSurface surface;
            surface.setFormat(owner->format());
            surface.create();
            deleteGlObjects(owner->makeCurrent(&surface) ? owner->functions() : nullptr);
            if (current)
                current->makeCurrent(currentSurface);
            else
                owner->doneCurrent();
        }
    }
    glContext = nullptr;
    glGroup = nullptr;
}

void CGlEngine::deleteGlObjects(QOpenGLFunctions* gl)
{
    if (gl && texture != 0)
        gl->glDeleteTextures(1, &texture);
    texture = 0;
    textureWidth = 0;
    textureHeight = 0;
    // Frees its GL program at once where a context of its group is current,
    // else when one next is (or with the group).
    program.reset();
    // The raw-byte picture lives in the same context and goes with the rest;
    // until a new upload nothing of either path is drawn.
    rawPicture.releaseGl(gl);
    shownPath = UploadPath::Rgb;
}

void CGlEngine::onResize(int32_t width, int32_t height)
{
    if (QOpenGLFunctions* gl = currentFunctions())
        gl->glViewport(0, 0, width, height);
}

void CGlEngine::onBeginPaint()
{
    // After a failed init() nothing can have been handed over, and there is
    // nobody to wake.
    if (!hasSyncObjects())
        return;
    QOpenGLFunctions* gl = currentFunctions();
    // Held through the GL calls, so that clearFrame() cannot return while the
    // frame's memory is read and postFrame() cannot swap it halfway.
    Plinth::CMutexLock lock(mutex.get());
    // Without a current context (a caller's mistake) the frame stays pending
    // for the next paint that has one.
    if (planes[0] && gl) {
        adoptContext(QOpenGLContext::currentContext());
        uploadPendingLocked(*gl);
        planes[0] = nullptr;
        uploadedSerial = handOffSerial;
    }
    // On every call, upload or not: this is what ends a drawFrame() wait.
    condition->notify();
}

void CGlEngine::uploadPendingLocked(QOpenGLFunctions& gl)
{
    const RawUploadPlan::Refusal rawRefusal = uploadRawLocked(gl);
    if (rawRefusal == RawUploadPlan::None)
        return;

    const int32_t stride = strides[0];
    const UploadPlan plan = planUpload(stride, pendingHeight, Plinth::atomicLoad(maxTextureSize));
    if (plan.negativeStride) {
        // Rows would lie before the plane pointer, in memory the frame never
        // promised: nothing is read. Said once for each such shape, as the
        // upload path is: a decoder that hands such frames over does so for
        // every frame. The nPad message is for a remainder that picks no
        // unpack alignment.
        UploadChoice unread;
        unread.stride = stride;
        unread.width = pendingWidth;
        unread.height = pendingHeight;
        unread.rawRefusal = rawRefusal;
        unread.read = false;
        if (!(unread == loggedChoice)) {
            loggedChoice = unread;
            if (preferredAlignment(plan.pad) == 0)
                PLINTH_LOG("CVideoWidget::onBeginPaint, error nPad = " << plan.pad);
            PLINTH_LOG("CVideoWidget::onBeginPaint, negative stride = " << stride << ", frame not read");
        }
    }
    if (plan.kind == UploadPlan::Nothing)
        return;

    const uint8_t* pixels = planes[0];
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
    const int32_t lastRowWidth = std::clamp(pendingWidth, 0, plan.width);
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
    noteUploadLocked(gl, UploadPath::Rgb, rawRefusal);
}

void CGlEngine::onPaint(const QRect& rect)
{
    onBeginPaint();
    QOpenGLFunctions* gl = currentFunctions();
    if (!gl)
        return;
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!program)
        return;

    const int32_t pictureWidth = Plinth::atomicLoad(format.width);
    const TextureExtent extent =
        textureExtent(pictureWidth, Plinth::atomicLoad(format.height), textureWidth, textureHeight);
    const QuadArrays quad = quadArrays(rect, extent);

    GLint viewport[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const AspectFactors factors =
        aspectFactors(Plinth::atomicLoad(format.pixelAspectNum), Plinth::atomicLoad(format.pixelAspectDen));
    if (!viewportMatrix(viewport[2], viewport[3], factors, matrix))
        return;

    if (shownPath == UploadPath::Raw) {
        rawPicture.draw(*gl, matrix, quad);
        return;
    }
    program->bind();
    vertexLocation = program->attributeLocation("vertexCoordEntry");
    textureCoordLocation = program->attributeLocation("textureCoordEntry");
    matrixLocation = program->uniformLocation("matrix");
    if (vertexLocation < 0 || textureCoordLocation < 0) {
        // The program did not link: there is nothing to feed.
        program->release();
        return;
    }

    gl->glEnableVertexAttribArray(vertexLocation);
    gl->glEnableVertexAttribArray(textureCoordLocation);
    gl->glVertexAttribPointer(vertexLocation, 3, GL_FLOAT, GL_FALSE, 0, quad.positions);
    gl->glVertexAttribPointer(textureCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, quad.textureCoords);
    program->setUniformValue(matrixLocation, matrix);
    program->setUniformValue(program->uniformLocation("lastColumnCentre"),
                             lastColumnCentre(pictureWidth, textureWidth));

    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // Without mipmaps and with edge clamping the texture is complete at any
    // size, powers of two or not.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glDisableVertexAttribArray(vertexLocation);
    gl->glDisableVertexAttribArray(textureCoordLocation);
    program->release();
}
