// The engine's choice between the raw-byte upload and the GL_RGB one, made
// for every frame from its shape, the hand-over from one path to the other,
// and the log of each new shape or path. GUI thread, engine mutex held, GL
// context current.
#include <QOpenGLFunctions>

#include "glengine/CGlEngine.h"
#include "glengine/UploadPlan.h"
#include "plinth/Log.h"

namespace {

UploadChoice choiceFor(const PlaneShape& shape, UploadPath path, const char* rawRefusal, bool read)
{
    UploadChoice choice;
    choice.stride = shape.stride;
    choice.width = shape.width;
    choice.height = shape.height;
    choice.path = path;
    choice.rawRefusal = rawRefusal;
    choice.read = read;
    return choice;
}

} // namespace

IPicturePath& CGlEngine::pictureOf(UploadPath path)
{
    if (path == UploadPath::Raw)
        return rawPicture;
    return rgbPicture;
}

void CGlEngine::uploadPendingLocked(QOpenGLFunctions& gl)
{
    const PlaneShape shape{strides[0], pendingWidth, pendingHeight, Plinth::atomicLoad(maxTextureSize)};
    const char* rawRefusal =
        rawUploadAllowed() ? rawPicture.plan(shape).refusal : refusalText(RawUploadPlan::Disabled);
    const UploadPath path = rawRefusal ? UploadPath::Rgb : UploadPath::Raw;
    if (path == UploadPath::Rgb && !rgbPicture.plan(shape).takes()) {
        // Nothing is read; the last picture stays.
        noteUnreadLocked(shape, rawRefusal);
        return;
    }
    pictureOf(path).upload(gl, shape, planes[0]);
    madeGlObjects = true;
    handOverLocked(gl, shape, path, rawRefusal);
}

void CGlEngine::handOverLocked(QOpenGLFunctions& gl, const PlaneShape& shape, UploadPath path,
                               const char* rawRefusal)
{
    if (path != shownPath) {
        // The other path's picture is not drawn again: its texture goes.
        pictureOf(shownPath).deleteTexture(gl);
        shownPath = path;
    }

    const UploadChoice choice = choiceFor(shape, path, rawRefusal, true);
    if (choice == loggedChoice)
        return;
    loggedChoice = choice;
    if (path == UploadPath::Raw) {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = raw bytes, width = " << choice.width << ", height = "
                                                                                << choice.height << ", stride = "
                                                                                << choice.stride);
    } else {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = GL_RGB (" << rawRefusal << "), width = " << choice.width
                                                                      << ", height = " << choice.height
                                                                      << ", stride = " << choice.stride);
    }
}

void CGlEngine::noteUnreadLocked(const PlaneShape& shape, const char* rawRefusal)
{
    // A stride below 3 bytes or no rows: nothing to say.
    if (shape.stride >= 0)
        return;
    // Rows would lie before the plane pointer, in memory the frame never
    // promised. Said once for each such shape, as the upload path is: a
    // decoder that hands such frames over does so for every frame. The nPad
    // message is for a remainder that picks no unpack alignment.
    const UploadChoice unread = choiceFor(shape, UploadPath::Rgb, rawRefusal, false);
    if (unread == loggedChoice)
        return;
    loggedChoice = unread;
    const int32_t pad = shape.stride % 3;
    if (preferredAlignment(pad) == 0)
        PLINTH_LOG("CVideoWidget::onBeginPaint, error nPad = " << pad);
    PLINTH_LOG("CVideoWidget::onBeginPaint, negative stride = " << shape.stride << ", frame not read");
}
