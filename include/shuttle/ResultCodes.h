#pragma once

#include <cstdint>

namespace Shuttle {

// Result codes of the library's operations; a caller that depends on a
// callee's result passes a non-zero code on unchanged.
enum ResultCode : int32_t {
    kOk = 0,
    kNullPointer = 1,      // null out-pointer, or a frame pushed while the render is idle
    kBadState = 2,         // not allowed in the render's state, or a bad argument
    kUnsupported = 6,      // unsupported format or parameter id
    kWaitFailed = 7,       // the engine's wait for a paint failed
    kNoTextureSize = 10,   // the engine knows no maximum texture size
    kEngineState = 13,     // not allowed in the engine's state, or a format refused
    kArrayTooShort = 2055  // the caller's id array is shorter than the list
};

} // namespace Shuttle
