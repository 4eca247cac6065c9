#pragma once

#include <cstdint>

class QMatrix4x4;
class QOpenGLFunctions;
class QRect;

// The shape of one pending RGB24 plane, as the engine hands it to a path:
// `height` rows `stride` bytes apart, the last row known to hold `width`
// pixels only (a frame's memory may end at its last pixel).
// `maxTextureSize` bounds every texture dimension (GL_MAX_TEXTURE_SIZE of
// the context; 0 or less: no bound).
struct PlaneShape {
    int32_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxTextureSize = 0;
};

// Whether a path takes a plane: `refusal` is null when it does, else why
// not, a fixed text for the engine's log.
struct PathPlan {
    const char* refusal = nullptr;
    bool takes() const { return refusal == nullptr; }
};

// One way of getting a frame's plane into GL and drawing it: a texture of
// its own and the program that draws it. The engine keeps one object of each
// path, chooses one for every frame and keeps only the chosen one's texture.
//
// GUI thread only. Construction and destruction do no GL work; every other
// call but plan() needs the engine's GL context (the one setUp() ran in, or
// one sharing its names) current.
class IPicturePath {
public:
    virtual ~IPicturePath() = default;

    // Builds the program in the current context. A texture uploaded in this
    // context before (a frame may go up before the first set-up) stays; the
    // objects of an earlier context are released first (releaseGl()). False
    // when the program does not link; the path then refuses every plane or
    // draws nothing.
    virtual bool setUp() = 0;

    // No GL: whether a plane of this shape goes up this way.
    virtual PathPlan plan(const PlaneShape& shape) const = 0;

    // Uploads a plane that plan() took; `pixels` holds its rows and not a
    // byte after the last row's `width` pixels is read. Re-creates the
    // texture when the plane's size needs another one.
    virtual void upload(QOpenGLFunctions& gl, const PlaneShape& shape, const uint8_t* pixels) = 0;

    // Draws the last uploaded picture into the quad of `rect` (the rectangle
    // handed to the engine's onPaint), transformed by `matrix`, the format's
    // pictureWidth x pictureHeight pixels of it. Nothing before an upload.
    virtual void draw(QOpenGLFunctions& gl, const QMatrix4x4& matrix, const QRect& rect, int32_t pictureWidth,
                      int32_t pictureHeight) = 0;

    // Deletes the texture, if any: the picture is gone, the program stays.
    virtual void deleteTexture(QOpenGLFunctions& gl) = 0;

    // Deletes the texture and the program's GL object while their context
    // (or one sharing its names) is current; with `gl` null their context is
    // gone and took them with it, so the names are only forgotten. setUp()
    // makes them again.
    virtual void releaseGl(QOpenGLFunctions* gl) = 0;
};
