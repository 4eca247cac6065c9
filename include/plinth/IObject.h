#pragma once

#include <cstdint>

namespace Plinth {

// Root of every interface that crosses a component boundary. An object lives
// while somebody holds a reference; the last release() deletes it, whichever
// of its interfaces it comes through.
//
// There is deliberately no virtual destructor: nobody deletes through an
// interface, only through release(). The destructor is protected so that
// nobody can try.
class IObject {
public:
    // Returns the count after the increment. Thread-safe.
    virtual int32_t addRef() = 0;
    // Returns the count after the decrement; at 0 the object no longer exists.
    // Thread-safe; the destructor runs on the thread that drops the last one.
    virtual int32_t release() = 0;

protected:
    ~IObject() = default;
};

} // namespace Plinth
