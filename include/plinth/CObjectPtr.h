#pragma once

#include <cstdint>
#include <utility>

#include "plinth/IObject.h"

namespace Plinth {

// Holder of one reference to an object reached through interface T. Either
// null or owning exactly one reference. Not synchronised: a holder is used by
// one thread at a time, or under the lock of the object that contains it.
template <typename T>
class CObjectPtr {
public:
    CObjectPtr() = default;

    CObjectPtr(const CObjectPtr& other) : ptr(other.ptr)
    {
        if (ptr)
            ptr->addRef();
    }

    template <typename U>
    CObjectPtr(const CObjectPtr<U>& other) : ptr(other.get())
    {
        if (ptr)
            ptr->addRef();
    }

    CObjectPtr(CObjectPtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }

    ~CObjectPtr() { reset(); }

    CObjectPtr& operator=(const CObjectPtr& other)
    {
        if (this != &other)
            assign(other.ptr);
        return *this;
    }

    CObjectPtr& operator=(CObjectPtr&& other) noexcept
    {
        if (this != &other) {
            // Taken before the old object is released: `other` may live
            // inside the object this holder is about to let go.
            T* taken = other.ptr;
            other.ptr = nullptr;
            T* old = ptr;
            ptr = taken;
            if (old)
                old->release();
        }
        return *this;
    }

    // Holds p with a reference of its own; nothing when p is already held.
    CObjectPtr& operator=(T* p)
    {
        if (p != ptr)
            assign(p);
        return *this;
    }

    // Releases the held object, if any; returns what release returned, or 0.
    int32_t reset()
    {
        T* old = ptr;
        ptr = nullptr;
        return old ? old->release() : 0;
    }

    // The held pointer with a reference added for the receiver, for handing an
    // interface out through an out-parameter. Null when empty.
    T* share() const
    {
        if (ptr)
            ptr->addRef();
        return ptr;
    }

    // Gives up the held reference without releasing it.
    T* detach()
    {
        T* p = ptr;
        ptr = nullptr;
        return p;
    }

    // The address of the held pointer, for a factory that stores a new object
    // (already carrying one reference for us) through an out-parameter. What
    // was held before is released first.
    T** receive()
    {
        reset();
        return &ptr;
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    template <typename U>
    friend CObjectPtr<U> attach(U* p);

private:
    // The new reference is added before the old one is released, so that p
    // survives even when only the old object kept it alive (p held inside
    // it, or p another interface of the same object).
    void assign(T* p)
    {
        if (p)
            p->addRef();
        T* old = ptr;
        ptr = p;
        if (old)
            old->release();
    }

    T* ptr = nullptr;
};

// Takes over the creator's reference (the count a new object starts with)
// without adding one.
template <typename T>
CObjectPtr<T> attach(T* p)
{
    CObjectPtr<T> holder;
    holder.ptr = p;
    return holder;
}

} // namespace Plinth
