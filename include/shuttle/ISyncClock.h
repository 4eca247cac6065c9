#pragma once

#include <cstdint>

#include "plinth/IObject.h"
#include "weft/Types.h"

namespace Shuttle {

// A playback clock. The render implements one of its own; an application may
// attach another (setSyncClock) that the render follows. The render calls an
// attached clock on its render thread, with the render mutex held, and holds
// a reference to it while it is attached.
class ISyncClock : public Plinth::IObject {
public:
    // The clock's time in its time base.
    virtual int64_t getTime() = 0;
    // Writes the time base into *out and returns the address where the caller
    // reads it (out itself, or a record of the clock's own).
    virtual Weft::TimeBase* getTimeBase(Weft::TimeBase* out) = 0;
    // Whether the clock runs; a clock that does not run is not followed.
    virtual bool isRunning() = 0;

protected:
    ~ISyncClock() = default;
};

} // namespace Shuttle
