#pragma once

#include <cstdint>

#include "weft/IFrame.h"

// A frame's time in ms: its timestamp (parameter 5) in its time base
// (parameter 4). A timestamp that cannot be read counts as 0 and a time base
// that cannot be read as 0/1, so such a frame has time 0 and is timed like
// any other.
int64_t frameTimeMs(Weft::IFrame* frame);
