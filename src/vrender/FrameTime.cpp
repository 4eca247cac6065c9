/*
 * Reads timestamp and time base separately, then has toMilliseconds combine and round them:
 * timestamp 1 at 1/30 s gives 33 ms.
 */
#include "vrender/FrameTime.h"

#include "vrender/TimeConversion.h"

int64_t frameTimeMs(Weft::IFrame* frame)
{
    Weft::ParamValue value{};
    const int64_t timestamp = frame->getParameter(Weft::kParamTimestamp, &value) == 0 ? value.i64 : 0;
    Weft::ParamValue base{};
    const Weft::TimeBase timeBase =
        frame->getParameter(Weft::kParamTimeBase, &base) == 0 ? base.timeBase : Weft::TimeBase{0, 1};
    return toMilliseconds(timestamp, timeBase);
}
