#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "FramePool.h"
#include "StressLedger.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"

// The host's listener: answers onFramesWanted with one pooled frame due soon
// and remembers the thread that asks (the render task's), so the suite can
// watch that task end. Deletes itself at its last release; the render holds
// it until the render itself dies, so "no listener alive" at the end means
// every render was destroyed.
class StressListener : public IRenderListener {
public:
    explicit StressListener(FramePool& frames) : pool(frames) { StressLedger::instance().listenersAlive.fetch_add(1); }

    int32_t addRef() override { return refs.fetch_add(1) + 1; }
    int32_t release() override
    {
        const int32_t now = refs.fetch_sub(1) - 1;
        if (now == 0)
            delete this;
        else if (now < 0)
            StressLedger::instance().violation("a listener released more often than it was referenced");
        return now;
    }

    int onOpened(Shuttle::IRender*) override
    {
        opened.fetch_add(1);
        return 0;
    }

    // The render task's thread, render mutex held.
    int onFramesWanted(Shuttle::IRender* render) override
    {
        {
            std::lock_guard<std::mutex> lock(threadLock);
            taskThread = std::this_thread::get_id();
        }
        wanted.fetch_add(1);
        const int64_t due = render->getTime() + static_cast<int64_t>(random() % 60);
        if (LedgerFrame* frame = pool.acquire(due, Weft::TimeBase{1, 1000})) {
            if (render->pushFrame(frame) == 0)
                StressLedger::instance().framesPushed.fetch_add(1);
            frame->release();
        }
        return 0;
    }

    int onClosed(Shuttle::IRender*) override
    {
        closed.fetch_add(1);
        return 0;
    }

    // The thread that last asked for frames; a default id until one asked.
    std::thread::id lastTaskThread()
    {
        std::lock_guard<std::mutex> lock(threadLock);
        return taskThread;
    }

    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int64_t> wanted{0};

private:
    virtual ~StressListener() { StressLedger::instance().listenersAlive.fetch_sub(1); }

    FramePool& pool;
    std::atomic<int32_t> refs{1};
    // Only the render task calls onFramesWanted, one call at a time.
    std::minstd_rand random{7};
    std::mutex threadLock;
    std::thread::id taskThread;
};
