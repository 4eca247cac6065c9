#pragma once

#include "plinth/Atomic.h"
#include "plinth/IObject.h"

namespace Plinth {

// The one reference count of an implementation class. A concrete class lists
// its interfaces first and CObject last, and puts PLINTH_OBJECT_IMPL in its
// body: that single pair of overriders answers addRef/release for every
// IObject base, so the last release through any interface deletes the whole
// object.
class CObject : public IObject {
public:
    CObject() : count(1) {}
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    int32_t addRef() override { return atomicIncrement(count); }

    int32_t release() override
    {
        const int32_t remaining = atomicDecrement(count);
        if (remaining == 0)
            destroy();
        return remaining;
    }

    virtual ~CObject() = default;

    // Called once, by the release that brings the count to 0.
    virtual void destroy() { delete this; }

private:
    // Changed only with the atomic word operations; any thread.
    AtomicWord count;
};

} // namespace Plinth

// Overrides addRef and release of every interface base of a class with the
// behaviour of its CObject base.
#define PLINTH_OBJECT_IMPL                                                  \
    int32_t addRef() override { return ::Plinth::CObject::addRef(); }       \
    int32_t release() override { return ::Plinth::CObject::release(); }
