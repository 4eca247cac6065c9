#pragma once

#include "plinth/IObject.h"

namespace Plinth {

// A recursive mutex: the thread that holds it may lock it again and then
// unlocks it as often as it locked it.
class IMutex : public IObject {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~IMutex() = default;
};

} // namespace Plinth
