#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"
#include "shuttle/ResultCodes.h"

// A render that the test drives by hand: it records the host's calls, keeps
// pushed frames in a queue, and shows (locks) or skips (releases) them when
// the test says so, as the real render's task would. One thread at a time,
// but for the clock (state, clockMs), which any thread may read.
class FakeRender : public Shuttle::IRender, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    enum State { kIdle, kOpened, kRendering };

    // Host calls in order, e.g. "setParameter 8 320", "open", "setTime 0".
    std::vector<std::string> calls;
    int openResult = Shuttle::kOk;
    // Atomic, as the real render's clock: the decoder thread reads it (the
    // frame pool's runningClockMs) while the test drives the render.
    std::atomic<int64_t> clockMs{0};
    std::atomic<State> state{kIdle};
    std::deque<Plinth::CObjectPtr<Weft::IFrame>> queue;
    Plinth::CObjectPtr<Weft::IFrame> current;
    Plinth::CObjectPtr<IRenderListener> listener;
    Plinth::CObjectPtr<Shuttle::ISyncClock> syncClock;

    static Plinth::CObjectPtr<FakeRender> create() { return Plinth::attach(new FakeRender); }

    int refCount()
    {
        addRef();
        return release();
    }

    // What the render task does when its queue runs low.
    void wantFrames()
    {
        if (listener)
            listener->onFramesWanted(this);
    }
    // Shows the oldest queued frame; false when the queue is empty.
    bool showNext()
    {
        if (queue.empty())
            return false;
        Plinth::CObjectPtr<Weft::IFrame> frame = queue.front();
        queue.pop_front();
        show(frame.get());
        return true;
    }
    bool skipNext()
    {
        if (queue.empty())
            return false;
        queue.pop_front();
        return true;
    }
    void show(Weft::IFrame* frame)
    {
        dropCurrent();
        void* planes[Weft::kMaxPlanes];
        int strides[Weft::kMaxPlanes];
        current = frame;
        if (frame->lockPlanes(Weft::kLockRead, planes, strides) != Shuttle::kOk)
            current.reset();
    }

    int setParameter(int id, const Weft::ParamValue* value, int count) override
    {
        if (!value || count != 1)
            return Shuttle::kBadState;
        if (id == Weft::kParamPixelAspect)
            calls.push_back("setParameter 11 " + std::to_string(value->pair.first) + "/" +
                            std::to_string(value->pair.second));
        else
            calls.push_back("setParameter " + std::to_string(id) + " " + std::to_string(value->i32));
        return Shuttle::kOk;
    }
    int getParameterValues(int, Weft::ParamValue*, int*) override { return Shuttle::kUnsupported; }
    int getConfigurableIds(int*, int*) override { return Shuttle::kUnsupported; }

    int64_t getTime() override { return clockMs; }
    Weft::TimeBase* getTimeBase(Weft::TimeBase* out) override
    {
        *out = Weft::TimeBase{1, 1000};
        return out;
    }
    bool isRunning() override { return state == kRendering; }

    int open() override
    {
        calls.push_back("open");
        if (state != kIdle)
            return Shuttle::kBadState;
        if (openResult != Shuttle::kOk)
            return openResult;
        state = kOpened;
        if (listener)
            listener->onOpened(this);
        return Shuttle::kOk;
    }
    int pushFrame(Weft::IFrame* frame) override
    {
        if (state == kIdle)
            return Shuttle::kNullPointer;
        if (!frame)
            return Shuttle::kBadState;
        if (state == kRendering) {
            Plinth::CObjectPtr<Weft::IFrame> held;
            held = frame;
            queue.push_back(std::move(held));
            return Shuttle::kOk;
        }
        calls.push_back("still");
        show(frame);
        return Shuttle::kOk;
    }
    int setTime(int64_t ms) override
    {
        calls.push_back("setTime " + std::to_string(ms));
        clockMs = ms;
        return Shuttle::kOk;
    }
    int setRendering(bool on) override
    {
        calls.push_back(on ? "setRendering 1" : "setRendering 0");
        if (on && state == kOpened)
            state = kRendering;
        else if (!on && state == kRendering) {
            state = kOpened;
            queue.clear();
        }
        return Shuttle::kOk;
    }
    int flush() override
    {
        calls.push_back("flush");
        queue.clear();
        dropCurrent();
        return Shuttle::kOk;
    }
    bool isRendering() override { return state == kRendering; }
    int close() override
    {
        calls.push_back("close");
        if (state == kRendering)
            setRendering(false);
        if (state != kOpened)
            return Shuttle::kBadState;
        state = kIdle;
        flush();
        if (listener)
            listener->onClosed(this);
        return Shuttle::kOk;
    }
    int getConfig(Weft::IConfig**) override { return Shuttle::kUnsupported; }
    int setSyncClock(Shuttle::ISyncClock* clock) override
    {
        calls.push_back(clock ? "setSyncClock 1" : "setSyncClock 0");
        syncClock = clock;
        return Shuttle::kOk;
    }
    int setListener(IRenderListener* l) override
    {
        calls.push_back("setListener");
        if (!l)
            return Shuttle::kBadState;
        listener = l;
        return Shuttle::kOk;
    }

private:
    ~FakeRender() override = default;
    void dropCurrent()
    {
        if (current) {
            current->unlockPlanes();
            current.reset();
        }
    }
};
