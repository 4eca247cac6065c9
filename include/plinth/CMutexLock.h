#pragma once

#include "plinth/IMutex.h"

namespace Plinth {

// Scoped lock: locks in the constructor, unlocks in the destructor, also when
// an exception passes. Holds the mutex without a reference; the owner of the
// mutex outlives the lock. A null mutex (an object whose set-up failed) is
// accepted and locks nothing.
class CMutexLock {
public:
    explicit CMutexLock(IMutex* m) : mutex(m)
    {
        if (mutex)
            mutex->lock();
    }
    ~CMutexLock()
    {
        if (mutex)
            mutex->unlock();
    }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    IMutex* const mutex;
};

} // namespace Plinth
