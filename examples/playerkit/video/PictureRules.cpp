#include "video/PictureRules.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace PlayerKit {

namespace {

// Within a degree of a quarter turn counts as that turn, as in ffplay: the
// tags come from phones and editors that round.
constexpr double kAngleToleranceDegrees = 1.0;

// Pictures at least this wide, or taller than this, are HD.
constexpr int kHdMinWidth = 1280;
constexpr int kSdMaxHeight = 576;

} // namespace

Orientation orientationOf(const int32_t* displayMatrix)
{
    Orientation orientation;
    if (!displayMatrix)
        return orientation;
    int32_t matrix[9];
    for (int i = 0; i < 9; ++i)
        matrix[i] = displayMatrix[i];
    // A negative determinant is a mirror image: the matrix is a rotation
    // followed by a mirror of x (the first column negated, as
    // av_display_matrix_flip writes it). Undo the mirror to read the angle.
    const double determinant = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
    if (determinant == 0)
        return orientation;
    if (determinant < 0) {
        orientation.mirrored = true;
        matrix[0] = -matrix[0];
        matrix[3] = -matrix[3];
        matrix[6] = -matrix[6];
    }
    // av_display_rotation_get gives the angle counterclockwise; the turn
    // that makes the picture upright is that angle's negative.
    const double angle = av_display_rotation_get(matrix);
    if (std::isnan(angle))
        return Orientation{};
    double clockwise = -std::round(angle);
    clockwise -= 360.0 * std::floor(clockwise / 360.0);
    for (int turn : {0, 90, 180, 270, 360}) {
        if (std::fabs(clockwise - turn) < kAngleToleranceDegrees) {
            orientation.quarterTurnsDegrees = turn % 360;
            return orientation;
        }
    }
    return Orientation{};
}

std::string orientationFilters(Orientation o)
{
    // Each chain is the rotation, then the mirror, combined where one filter
    // does both: a quarter turn then a mirror is a transposition.
    switch (o.quarterTurnsDegrees) {
    case 90:
        return o.mirrored ? "transpose=cclock_flip" : "transpose=clock";
    case 180:
        return o.mirrored ? "vflip" : "hflip,vflip";
    case 270:
        return o.mirrored ? "transpose=clock_flip" : "transpose=cclock";
    default:
        return o.mirrored ? "hflip" : "";
    }
}

int colourMatrixFor(int avColorSpace, int width, int height)
{
    switch (avColorSpace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    // libswscale has no constant-luminance decoder; the non-constant
    // matrix is the nearest it has.
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return width >= kHdMinWidth || height > kSdMaxHeight ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool isFullRange(int avColorRange, int avPixelFormat)
{
    switch (avPixelFormat) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return avColorRange == AVCOL_RANGE_JPEG;
    }
}

const char* colourMatrixName(int swsColourSpace)
{
    switch (swsColourSpace) {
    case SWS_CS_ITU709:
        return "BT.709";
    case SWS_CS_FCC:
        return "FCC";
    case SWS_CS_ITU601:
        return "BT.601";
    case SWS_CS_SMPTE240M:
        return "SMPTE 240M";
    case SWS_CS_BT2020:
        return "BT.2020";
    default:
        return "?";
    }
}

} // namespace PlayerKit
