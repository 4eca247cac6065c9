#pragma once

#include <cstdint>

namespace Weft {

// One unit of a time value lasts num/den seconds (1/1000: milliseconds).
struct TimeBase {
    int32_t num;
    int32_t den;
};

// An 8-byte slot carrying one parameter value: an int32 in its first four
// bytes, an int64, or a pair of int32 (a ratio, or a TimeBase), as the
// parameter id says.
union ParamValue {
    int32_t i32;
    int64_t i64;
    struct {
        int32_t first;
        int32_t second;
    } pair;
    TimeBase timeBase;
};
static_assert(sizeof(ParamValue) == 8, "a parameter value is an 8-byte slot");

// Parameter ids, one vocabulary for IConfigurator, IConfig and IFrame.
enum ParamId : int32_t {
    kParamPixelFormat = 1, // int32 pixel format code
    kParamTimeBase = 4,    // TimeBase of a frame's timestamps
    kParamTimestamp = 5,   // int64: a frame's timestamp; the render's last shown frame time in ms
    kParamWidth = 8,       // int32 pixels
    kParamHeight = 9,      // int32 pixels
    kParamPixelAspect = 11 // pair of int32: pixel aspect numerator, denominator
};

// One plane of packed 24-bit pixels, red first, first row at the top.
constexpr int32_t kPixelFormatRgb24 = 1026;

// Frame planes travel as arrays of this many entries; only entry 0 is used.
constexpr int kMaxPlanes = 8;

// lockPlanes mode the render asks for.
constexpr int kLockRead = 1;

} // namespace Weft
