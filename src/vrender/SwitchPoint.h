#pragma once

// Marks a read or write of a word the render shares between threads without
// a lock (the state word, the record of change, the clock's offset). The
// library's build compiles it to nothing. The tests' interleaving explorer
// builds the render's sources a second time with LUMAPANE_SWITCH_POINTS
// defined, and its scheduler may then switch threads here as it does at
// every mutex, condition and timer call: without these points it could not
// see what another thread does between two lock-free accesses.
#if defined(LUMAPANE_SWITCH_POINTS)
extern "C" void lumapaneSwitchPoint(void);
#define RENDER_SWITCH_POINT() lumapaneSwitchPoint()
#else
#define RENDER_SWITCH_POINT() static_cast<void>(0)
#endif
