#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "plinth/CObject.h"
#include "shuttle/ISyncClock.h"

namespace PlayerKit {

// The sound clock as the render sees it: a Shuttle::ISyncClock in
// microseconds whose time and running state come from a reader that the
// sound's owner installs (the sample that the device plays now, in media
// time). Between readings that do not run, it reports the last time read,
// so it never moves backwards while standing still.
//
// Lifetime: the render holds a reference while it is attached; the owner
// detaches its reader (detach) before it goes, and from then on the clock
// stands still at its last time and does not run.
//
// Threads: getTime, getTimeBase and isRunning on the render thread (render
// mutex held) or any other; `mutex` guards the reader and the last time, and
// is held while the reader runs, so detach() waits for a reading in
// progress. The reader must not call back into the render.
class CAudioClock : public Shuttle::ISyncClock, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    // Writes the time now in microseconds; returns whether the clock runs.
    using Reader = std::function<bool(int64_t* us)>;

    explicit CAudioClock(Reader reader);
    void detach();

    int64_t getTime() override;
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override;
    bool isRunning() override;

private:
    ~CAudioClock() override = default;
    bool readLocked(int64_t* us);

    std::mutex mutex;
    Reader reader;
    int64_t lastUs = 0;
};

} // namespace PlayerKit
