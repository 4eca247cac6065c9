#pragma once

#include <cstdint>
#include <string>

namespace PlayerKit {

// How the player turns a decoded picture into what a viewer should see: the
// rules the other players follow, as plain functions of the picture's tags,
// so that tests can hold them without decoding anything.

// What the display matrix (FFmpeg's 3x3 16.16 fixed-point matrix, applied to
// row vectors) asks for, reduced to the eight upright-making turns a player
// can do without resampling: a rotation by a quarter turn, then a mirror.
struct Orientation {
    // Clockwise, 0, 90, 180 or 270.
    int quarterTurnsDegrees = 0;
    // Left and right swapped after the rotation.
    bool mirrored = false;

    // 90 and 270 swap the picture's width and height.
    bool swapsSides() const { return quarterTurnsDegrees == 90 || quarterTurnsDegrees == 270; }
    bool isIdentity() const { return quarterTurnsDegrees == 0 && !mirrored; }
};

// The orientation of a display matrix; null, degenerate or not a quarter
// turn within a degree: none (shown as stored: rotating by another angle
// would need a resampling filter and a background, which no player's user
// expects from a phone's tag).
Orientation orientationOf(const int32_t* displayMatrix);

// The libavfilter chain that applies it ("" for none), with filters that
// move pixels only (transpose, hflip, vflip).
std::string orientationFilters(Orientation orientation);

// libswscale's SWS_CS_* colour matrix for a frame's AVColorSpace tag. Frames
// without a usable tag get what players assume from the size: BT.709 from
// 1280 wide or more than 576 rows (HD), BT.601 below (SD).
int colourMatrixFor(int avColorSpace, int width, int height);

// Whether a frame's luma spans 0-255 (full, "JPEG" range) rather than
// 16-235: its AVColorRange tag, or for untagged frames whether its pixel
// format is one of the J formats, which are full range by definition.
bool isFullRange(int avColorRange, int avPixelFormat);

// The name of a SWS_CS_* matrix, for messages and tests.
const char* colourMatrixName(int swsColourSpace);

} // namespace PlayerKit
