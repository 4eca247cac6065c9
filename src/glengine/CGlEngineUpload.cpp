// The engine's choice between the raw-byte upload and the GL_RGB one, made
// for every frame from its shape (chooseUpload), the hand-over from one path
// to the other, and the log of each new shape or path. GUI thread, engine
// mutex held, GL context current.
#include <QOpenGLFunctions>

#include "glengine/CGlEngine.h"
#include "glengine/UploadPlan.h"
#include "plinth/Log.h"

IPicturePath& CGlEngine::pictureOf(UploadPath path)
{
    if (path == UploadPath::Raw)
        return rawPicture;
    return rgbPicture;
}

void CGlEngine::uploadPendingLocked(QOpenGLFunctions& gl)
{
    const PlaneShape shape{strides[0], pendingWidth, pendingHeight, Plinth::atomicLoad(maxTextureSize)};
    const UploadChoice choice = chooseUpload(shape, options.rawUpload, rawPicture.plan(shape), rgbPicture.plan(shape));
    if (!choice.read) {
        // Nothing is read; the last picture stays.
        noteUnreadLocked(choice);
        return;
    }
    pictureOf(choice.path).upload(gl, shape, planes[0]);
    madeGlObjects = true;
    handOverLocked(gl, choice);
}

void CGlEngine::handOverLocked(QOpenGLFunctions& gl, const UploadChoice& choice)
{
    if (choice.path != shownPath) {
        // The other path's picture is not drawn again: its texture goes.
        pictureOf(shownPath).deleteTexture(gl);
        shownPath = choice.path;
    }

    if (choice == loggedChoice)
        return;
    loggedChoice = choice;
    if (choice.path == UploadPath::Raw) {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = raw bytes, width = " << choice.width << ", height = "
                                                                                << choice.height << ", stride = "
                                                                                << choice.stride);
    } else {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = GL_RGB (" << choice.rawRefusal << "), width = "
                                                                      << choice.width << ", height = "
                                                                      << choice.height << ", stride = "
                                                                      << choice.stride);
    }
}

void CGlEngine::noteUnreadLocked(const UploadChoice& unread)
{
    // A stride below 3 bytes or no rows: nothing to say.
    if (unread.stride >= 0)
        return;
    // Rows would lie before the plane pointer, in memory the frame never
    // promised. Said once for each such shape, as the upload path is: a
    // decoder that hands such frames over does so for every frame. The nPad
    // message is for a remainder that picks no unpack alignment.
    if (unread == loggedChoice)
        return;
    loggedChoice = unread;
    const int32_t pad = unread.stride % 3;
    if (preferredAlignment(pad) == 0)
        PLINTH_LOG("CVideoWidget::onBeginPaint, error nPad = " << pad);
    PLINTH_LOG("CVideoWidget::onBeginPaint, negative stride = " << unread.stride << ", frame not read");
}
