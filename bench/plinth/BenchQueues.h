#pragma once

// The queues compared, behind one shape: push takes a reference to the
// element, pop hands the queue's reference to the caller.

#include <cstddef>
#include <deque>
#include <mutex>

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include "plinth/CFastQueue.h"
#include "plinth/CObject.h"

class IBenchItem : public Plinth::IObject {
protected:
    ~IBenchItem() = default;
};

// A reference-counted element, as a decoded frame is: a heap object of its
// own, so its count does not share a cache line with its neighbours'.
class alignas(64) CBenchItem : public IBenchItem, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
};

class FastQueue {
public:
    static constexpr const char* kName = "CFastQueue";
    void push(IBenchItem* item) { queue.push(item); }
    bool pop(IBenchItem** out) { return queue.pop(out); }

private:
    Plinth::CFastQueue<IBenchItem> queue;
};

// The obvious baseline: a std::deque under a std::mutex.
class MutexDequeQueue {
public:
    static constexpr const char* kName = "std::mutex+std::deque";
    void push(IBenchItem* item)
    {
        item->addRef();
        std::lock_guard<std::mutex> guard(lock);
        items.push_back(item);
    }
    bool pop(IBenchItem** out)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (items.empty()) {
            *out = nullptr;
            return false;
        }
        *out = items.front();
        items.pop_front();
        return true;
    }

private:
    std::mutex lock;
    std::deque<IBenchItem*> items;
};

// One of moodycamel's queues, taking a reference on push as the others do;
// `capacity`, when given, is the queue's initial size.
template <typename Queue, std::size_t... capacity>
class MoodycamelQueue {
public:
    void push(IBenchItem* item)
    {
        item->addRef();
        queue.enqueue(item);
    }
    bool pop(IBenchItem** out)
    {
        *out = nullptr;
        return queue.try_dequeue(*out);
    }

private:
    Queue queue{capacity...};
};

// Single producer, single consumer only.
using ReaderWriterQueue = MoodycamelQueue<moodycamel::ReaderWriterQueue<IBenchItem*>, 1024>;
using ConcurrentQueue = MoodycamelQueue<moodycamel::ConcurrentQueue<IBenchItem*>>;
