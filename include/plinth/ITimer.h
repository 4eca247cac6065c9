#pragma once

#include <cstdint>

#include "plinth/IObject.h"

namespace Plinth {

// A stopwatch on a steady clock, in milliseconds.
class ITimer : public IObject {
public:
    // Milliseconds since start(); 0 while stopped.
    virtual uint32_t elapsed() = 0;
    // Starts (or restarts) counting from 0.
    virtual void start() = 0;
    // Whether the timer counts now.
    virtual bool isStarted() = 0;
    // Stops; returns the milliseconds counted. elapsed() reads 0 afterwards
    // until the next start(); a timer that was not started returns 0.
    virtual uint32_t stop() = 0;

protected:
    ~ITimer() = default;
};

} // namespace Plinth
