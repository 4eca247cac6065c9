#pragma once

#include <atomic>
#include <functional>

#include "plinth/CObject.h"
#include "shuttle/IRender.h"
#include "shuttle/IRenderListener.h"

// The application's side of a render in the widget tests. onFramesWanted
// runs `wanted` (on the render task's thread, render mutex held) and counts.
class TestListener : public IRenderListener, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL

    int onOpened(Shuttle::IRender*) override
    {
        opened.fetch_add(1);
        return 0;
    }
    int onFramesWanted(Shuttle::IRender* render) override
    {
        wantedCalls.fetch_add(1);
        if (wanted)
            wanted(render);
        return 0;
    }
    int onClosed(Shuttle::IRender*) override
    {
        closed.fetch_add(1);
        return 0;
    }

    // Set before the render starts; not changed while it runs.
    std::function<void(Shuttle::IRender*)> wanted;
    std::atomic<int> opened{0};
    std::atomic<int> wantedCalls{0};
    std::atomic<int> closed{0};
};
