#pragma once

// What a CGlEngine is built with: given to its constructor and fixed for its
// life, so that nothing of the engine reads a setting from elsewhere while
// frames flow.
struct EngineOptions {
    // Whether a frame may go up as its raw bytes (CRawRgbPicture) wherever
    // its shape and the context allow it. The library's engines take that
    // path; a test or a benchmark builds engines without it to check or
    // measure the GL_RGB upload on the same frames.
    bool rawUpload = true;
};
