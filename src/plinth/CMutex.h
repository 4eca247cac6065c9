#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "plinth/CObject.h"
#include "plinth/IMutex.h"

namespace Plinth {

// The base library's recursive mutex. It knows its owner and how often the
// owner has locked it, so that unlock() from a thread that does not hold it
// is ignored instead of corrupting the mutex, and so that CCondition can
// release it completely during a wait and restore the depth afterwards.
class CMutex : public IMutex, public CObject {
public:
    CMutex() = default;
    PLINTH_OBJECT_IMPL

    void lock() override;
    // Ignored when the calling thread does not hold the mutex.
    void unlock() override;

    // Whether the calling thread holds the mutex.
    bool heldByCaller() const;

    // For CCondition::wait, called by the holder: gives the mutex up entirely
    // and returns the depth it had; relockAll() takes it again to that depth.
    int32_t unlockAll();
    void relockAll(int32_t depth);

private:
    ~CMutex() override = default;

    std::recursive_mutex native;
    // Written only by the holder, with `native` held; read by any thread to
    // ask "is it me?", which only the holder can answer with yes.
    std::atomic<std::thread::id> owner{};
    // How often the owner has locked it; owner only, with `native` held.
    int32_t depth = 0;
};

} // namespace Plinth
