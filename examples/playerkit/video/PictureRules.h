#pragma once

#include <cstdint>
#include <string>

#include "video/ScreenColour.h"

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

// What a picture's tags say of its colours (FFmpeg's AVColor* and
// AVPixelFormat values), for the choice of its conversion to the screen.
struct ColourTags {
    int transfer = 2; // AVCOL_TRC_UNSPECIFIED
    int primaries = 2; // AVCOL_PRI_UNSPECIFIED
    int colorSpace = 2; // AVCOL_SPC_UNSPECIFIED
    int range = 0; // AVCOL_RANGE_UNSPECIFIED
    int pixelFormat = -1;
    // HDR10's static metadata, in nits, 0 where the stream has none: the
    // brightest pixel of the whole programme (MaxCLL) and the peak of the
    // display it was mastered on.
    double maxContentLightNits = 0;
    double masteringPeakNits = 0;
};

// The conversion a picture needs beyond the colour matrix, into *recipe;
// false when it needs none and libswscale's matrix alone shows it as it
// should be: SDR in BT.709's or the SD primaries, untagged transfers,
// --tone-mapping=none, RGB pictures.
//
// PQ and HLG are tone-mapped to settings' peak with its curve (auto:
// BT.2390's), from the source's peak: for PQ its MaxCLL, else its mastering
// display's peak, else 1000 nits, the peak HDR10 is graded on; for HLG
// 1000 nits, the display its OOTF is defined for. SDR in a wide gamut
// (BT.2020, DCI-P3, Display P3) gets its gamut converted. Where HDR
// pictures leave their matrix or primaries untagged, they are BT.2020's.
bool screenRecipeFor(const ColourTags& tags, const ScreenSettings& settings, ScreenRecipe* recipe);

// libswscale's slice threads for converting pictures of width x height on
// `cores` cores: one for each 4K picture's worth of pixels (one converts in
// about 5 ms on a core, a sixth of a 30 fps period), never more than the
// cores, at least one. One slice thread per core costs 3 to 4 % more CPU
// per frame at 4K and 8K on 15 cores and converts no frame sooner that
// matters.
int conversionThreadsFor(int width, int height, int cores);

} // namespace PlayerKit
