/*
 * Checks the stop rule of a headless run as a plain function of its progress counters, with no
 * player, window or clock involved. Each row holds one progress state and the verdict expected for
 * it.
 */
#include <gtest/gtest.h>

#include "control/HeadlessStop.h"

using PlayerKit::HeadlessProgress;
using PlayerKit::headlessRunIsOver;
using PlayerKit::kLastPaintWaitTicks;

TEST(HeadlessStop, StopsAtNFramesTakenWithOneShownOrAtTheEndOnceTheLastFrameIsPainted)
{
    struct Case {
        const char* why;
        HeadlessProgress progress;
        bool over;
    };
    // The tick limit is inclusive: at kLastPaintWaitTicks - 1 the run still waits, at
    // kLastPaintWaitTicks it is over. A frame count of 0 sets no limit, so 500 taken frames do not
    // stop it.
    const Case cases[] = {
        {"one frame short", {10, 9, 9, false, false, 0}, false},
        {"exactly N taken", {10, 10, 10, false, false, 0}, true},
        {"N taken, most of them skipped", {10, 10, 1, false, false, 0}, true},
        {"N taken, all skipped: on until one is shown", {10, 10, 0, false, false, 0}, false},
        {"past N, the first shown", {10, 14, 1, false, false, 0}, true},
        {"--stats alone plays on", {0, 500, 500, false, false, 0}, false},
        {"the end, the last frame painted", {0, 75, 75, true, false, 0}, true},
        {"the end, the last frame not painted yet", {0, 75, 74, true, true, 0}, false},
        {"still waiting for that paint", {0, 75, 74, true, true, kLastPaintWaitTicks - 1}, false},
        {"a window never painted gives up", {0, 75, 0, true, true, kLastPaintWaitTicks}, true},
        {"the end before N: the end rule", {100000, 75, 74, true, true, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(headlessRunIsOver(c.progress), c.over);
    }
}
