// The engine's choice between the raw-byte upload and the GL_RGB one, made
// for every frame from its shape, and logged once for each new shape or path.
// GUI thread, engine mutex held, GL context current.
#include <QOpenGLFunctions>

#include "glengine/CGlEngine.h"
#include "plinth/Log.h"

RawUploadPlan::Refusal CGlEngine::uploadRawLocked(QOpenGLFunctions& gl)
{
    if (!rawUploadAllowed())
        return RawUploadPlan::Disabled;
    if (!rawPicture.usable())
        return RawUploadPlan::NoShader;
    const RawUploadPlan plan =
        planRawUpload(strides[0], pendingWidth, pendingHeight, Plinth::atomicLoad(maxTextureSize));
    if (!plan.usable())
        return plan.refusal;

    rawPicture.upload(gl, plan, planes[0]);
    // The quad's texture coordinates are those of the GL_RGB texture the
    // same frame would have: stride / 3 pixels by its rows.
    textureWidth = plan.strideWidth;
    textureHeight = plan.rows;
    noteUploadLocked(gl, UploadPath::Raw, RawUploadPlan::None);
    return RawUploadPlan::None;
}

void CGlEngine::noteUploadLocked(QOpenGLFunctions& gl, UploadPath path, RawUploadPlan::Refusal rawRefusal)
{
    if (path != shownPath) {
        // The other path's picture is not drawn again: its texture goes.
        if (path == UploadPath::Raw && texture != 0) {
            gl.glDeleteTextures(1, &texture);
            texture = 0;
        } else if (path == UploadPath::Rgb) {
            rawPicture.deleteTexture(gl);
        }
        shownPath = path;
    }

    UploadChoice choice;
    choice.stride = strides[0];
    choice.width = pendingWidth;
    choice.height = pendingHeight;
    choice.path = path;
    choice.rawRefusal = rawRefusal;
    if (choice == loggedChoice)
        return;
    loggedChoice = choice;
    if (path == UploadPath::Raw) {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = raw bytes, width = " << choice.width << ", height = "
                                                                                << choice.height << ", stride = "
                                                                                << choice.stride);
    } else {
        PLINTH_LOG("CGlEngine::onBeginPaint, upload path = GL_RGB (" << refusalText(rawRefusal) << "), width = "
                                                                      << choice.width << ", height = "
                                                                      << choice.height << ", stride = "
                                                                      << choice.stride);
    }
}
