#include "video/PictureRules.h"

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace PlayerKit {

namespace {

// Within a degree of a quarter turn counts as that turn, as in ffplay: the
// tags come from phones and editors that round.
constexpr double kAngleToleranceDegrees = 1.0;

// Pictures at least this wide, or taller than this, are HD.
constexpr int kHdMinWidth = 1280;
constexpr int kSdMaxHeight = 576;

// The peak a PQ picture is taken to have when its stream says none: that of
// the monitors HDR10 is graded on, and FFmpeg's tonemap filter's guess.
constexpr double kPqUntoldPeakNits = 1000;
// HLG's OOTF is defined for a display of this peak.
constexpr double kHlgDisplayPeakNits = 1000;
constexpr double kPqMostNits = 10000;

bool isWideGamut(int primaries)
{
    return primaries == AVCOL_PRI_BT2020 || primaries == AVCOL_PRI_SMPTE431 || primaries == AVCOL_PRI_SMPTE432;
}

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

bool screenRecipeFor(const ColourTags& tags, const ScreenSettings& settings, ScreenRecipe* recipe)
{
    if (settings.toneMapping == ToneMapping::kNone)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(tags.pixelFormat));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3)
        return false;
    ScreenRecipe out;
    if (tags.transfer == AVCOL_TRC_SMPTE2084)
        out.signal = ScreenRecipe::Signal::kPq;
    else if (tags.transfer == AVCOL_TRC_ARIB_STD_B67)
        out.signal = ScreenRecipe::Signal::kHlg;
    else if (!isWideGamut(tags.primaries))
        return false;
    const bool hdr = out.signal != ScreenRecipe::Signal::kSdr;

    out.bitDepth = desc->comp[0].depth;
    out.fullRange = isFullRange(tags.range, tags.pixelFormat);
    const bool matrixTold = tags.colorSpace != AVCOL_SPC_UNSPECIFIED && tags.colorSpace != AVCOL_SPC_RESERVED;
    const AVLumaCoefficients* luma =
        av_csp_luma_coeffs_from_avcsp(static_cast<AVColorSpace>(matrixTold ? tags.colorSpace : AVCOL_SPC_BT2020_NCL));
    if (!luma)
        luma = av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_BT2020_NCL);
    out.kr = av_q2d(luma->cr);
    out.kb = av_q2d(luma->cb);

    const AVColorPrimariesDesc* primaries = av_csp_primaries_desc_from_id(static_cast<AVColorPrimaries>(tags.primaries));
    if (!primaries)
        primaries = av_csp_primaries_desc_from_id(AVCOL_PRI_BT2020);
    const double xy[8] = {av_q2d(primaries->prim.r.x), av_q2d(primaries->prim.r.y), av_q2d(primaries->prim.g.x),
                          av_q2d(primaries->prim.g.y), av_q2d(primaries->prim.b.x), av_q2d(primaries->prim.b.y),
                          av_q2d(primaries->wp.x),     av_q2d(primaries->wp.y)};
    gamutToBt709(xy, out.gamut);

    if (hdr) {
        switch (settings.toneMapping) {
        case ToneMapping::kHable:
            out.curve = ScreenRecipe::Curve::kHable;
            break;
        case ToneMapping::kClip:
            out.curve = ScreenRecipe::Curve::kClip;
            break;
        default:
            out.curve = ScreenRecipe::Curve::kBt2390;
            break;
        }
        double peak = kHlgDisplayPeakNits;
        if (out.signal == ScreenRecipe::Signal::kPq) {
            peak = tags.maxContentLightNits > 0   ? tags.maxContentLightNits
                   : tags.masteringPeakNits > 0 ? tags.masteringPeakNits
                                                : kPqUntoldPeakNits;
        }
        out.sourcePeakNits = std::min(peak, kPqMostNits);
        out.targetPeakNits = settings.targetPeakNits;
    } else {
        // Neither matters to SDR: kept equal so that the table is not built
        // again for a change of the setting alone.
        out.sourcePeakNits = 0;
        out.targetPeakNits = 0;
    }
    *recipe = out;
    return true;
}

int conversionThreadsFor(int width, int height, int cores)
{
    constexpr int64_t kPixelsOf4K = int64_t{3840} * 2160;
    const int64_t pixels = int64_t{std::max(width, 0)} * std::max(height, 0);
    const int64_t byPixels = (pixels + kPixelsOf4K - 1) / kPixelsOf4K;
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(byPixels, std::max(cores, 1))));
}

} // namespace PlayerKit
