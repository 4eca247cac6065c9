#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plinth/Atomic.h"

namespace Plinth {

// First-in-first-out queue of reference-counted interface pointers for
// producers and consumers on different threads, without a mutex.
//
// A linked list with a permanent dummy node (the divider) between the nodes
// consumers have finished with and the queued elements. Producers exclude
// each other with one spin lock, consumers with another; a producer never
// waits for a consumer nor the reverse. Nodes that consumers have passed are
// reused by producers and freed only by the destructor, so once the queue has
// held N elements at one time, pushes allocate nothing until it holds more.
//
// The queue owns one reference to every element it holds. discard() and
// drain() release elements with the consumer lock held: an element's
// destructor must not use this queue's consumer side (the lock is not
// recursive).
template <typename T>
class CFastQueue {
public:
    CFastQueue()
    {
        Node* dummy = new Node();
        first = dummy;
        divider.store(dummy, std::memory_order_relaxed);
        last.store(dummy, std::memory_order_relaxed);
    }

    CFastQueue(const CFastQueue&) = delete;
    CFastQueue& operator=(const CFastQueue&) = delete;

    // Not synchronised: no other thread may use the queue now.
    virtual ~CFastQueue()
    {
        while (first) {
            Node* node = first;
            first = node->next.load(std::memory_order_relaxed);
            if (node->value)
                node->value->release();
            delete node;
        }
    }

    // Appends value and takes a reference to it. May throw std::bad_alloc when
    // a new node is needed; the queue and the element are then unchanged.
    void push(T* value)
    {
        SpinLock lock(producerLock);
        Node* node;
        // `first` is the producers' own (under producerLock); `divider` is the
        // consumers', read here to know which nodes they have passed.
        if (first != divider.load(std::memory_order_acquire)) {
            node = first;
            first = node->next.load(std::memory_order_relaxed);
            node->value = value;
            node->next.store(nullptr, std::memory_order_relaxed);
        } else {
            node = new Node();
            node->value = value;
        }
        if (value)
            value->addRef();
        atomicAdd(elementCount, 1);
        // Publishing the node: after this exchange a consumer may take it, and
        // the exchange orders the value's store before that.
        Node* tail = last.load(std::memory_order_relaxed);
        atomicExchangePointer(tail->next, node);
        atomicExchangePointer(last, node);
    }

    // Takes out the oldest element: on true *out holds it and the caller owns
    // the queue's reference; on false (empty) *out is null.
    bool pop(T** out)
    {
        T* value = nullptr;
        const bool taken = take(&value);
        *out = value;
        return taken;
    }

    // The oldest element with a reference of the caller's own added; it stays
    // queued. False and null when empty.
    bool peek(T** out)
    {
        T* value = nullptr;
        {
            SpinLock lock(consumerLock);
            Node* next = divider.load(std::memory_order_relaxed)->next.load(std::memory_order_acquire);
            if (next) {
                value = next->value;
                if (value)
                    value->addRef();
            }
            *out = value;
            return next != nullptr;
        }
    }

    // Takes out the oldest element and releases it; false when empty.
    bool discard()
    {
        SpinLock lock(consumerLock);
        T* value = nullptr;
        if (!takeLocked(&value))
            return false;
        if (value)
            value->release();
        return true;
    }

    // discard() until empty, taking the consumer lock once per element.
    void drain()
    {
        while (discard()) {
        }
    }

    // Elements pushed and not yet taken out, read without a lock. May exceed
    // what a pop can reach while a push is in progress, never fall below it.
    int32_t count() const { return atomicLoad(elementCount); }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        T* value = nullptr;
    };

    class SpinLock {
    public:
        explicit SpinLock(AtomicWord& w) : word(w)
        {
            while (atomicExchange(word, 1) != 0) {
            }
        }
        ~SpinLock() { atomicExchange(word, 0); }
        SpinLock(const SpinLock&) = delete;
        SpinLock& operator=(const SpinLock&) = delete;

    private:
        AtomicWord& word;
    };

    bool take(T** out)
    {
        SpinLock lock(consumerLock);
        return takeLocked(out);
    }

    // Called with consumerLock held.
    bool takeLocked(T** out)
    {
        Node* dummy = divider.load(std::memory_order_relaxed);
        Node* next = dummy->next.load(std::memory_order_acquire);
        if (!next)
            return false;
        *out = next->value;
        next->value = nullptr;
        // The old dummy becomes free for producers; `next` is the new dummy.
        atomicExchangePointer(divider, next);
        atomicAdd(elementCount, -1);
        return true;
    }

    // Each field has a cache line of its own: the producer's and the
    // consumer's words side by side would make every lock and unlock on one
    // side evict the other side's line (64 bytes: x86-64 and most ARM64).
    static constexpr size_t kCacheLine = 64;

    // Elements pushed and not yet taken; atomic adds only.
    alignas(kCacheLine) AtomicWord elementCount{0};
    // Spin-lock words: 0 free, 1 held.
    alignas(kCacheLine) AtomicWord producerLock{0};
    alignas(kCacheLine) AtomicWord consumerLock{0};
    // Oldest allocated node; producers only, under producerLock.
    alignas(kCacheLine) Node* first = nullptr;
    // The dummy node; written by consumers under consumerLock, read by
    // producers to decide on reuse.
    alignas(kCacheLine) std::atomic<Node*> divider{nullptr};
    // Newest node; producers only, under producerLock.
    alignas(kCacheLine) std::atomic<Node*> last{nullptr};
};

} // namespace Plinth
