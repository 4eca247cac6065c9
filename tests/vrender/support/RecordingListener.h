#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "EventLog.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"

// The application's listener in tests: records each call and lets the test
// act as the host in onFramesWanted (on the render task's thread, with the
// render mutex held). Owned by the test; counts references.
class RecordingListener : public IRenderListener {
public:
    explicit RecordingListener(EventLog& target) : log(target) {}
    virtual ~RecordingListener() = default;

    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }

    int onOpened(Shuttle::IRender* render) override
    {
        log.add("opened");
        lastRender = render;
        return 0;
    }
    int onFramesWanted(Shuttle::IRender* render) override
    {
        log.add("wanted");
        lastRender = render;
        const int call = wantedCalls++;
        if (onWanted)
            onWanted(call);
        return 0;
    }
    int onClosed(Shuttle::IRender* render) override
    {
        log.add("closed");
        lastRender = render;
        return 0;
    }

    // Runs inside onFramesWanted with its 0-based call number.
    std::function<void(int call)> onWanted;
    std::atomic<int32_t> refs{1};
    std::atomic<int> wantedCalls{0};
    std::atomic<Shuttle::IRender*> lastRender{nullptr};

private:
    EventLog& log;
};
