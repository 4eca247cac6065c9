#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Plays a byte string as a sequence of host calls on a video render (the
// real CVideoRender, on the tests' platform with its virtual clock, with an
// engine that records the hand-off and checks it): parameters with any ids,
// counts and values, id lists with arrays of any size or none, frames with
// any timestamps, time bases and strides, plane locks that fail, external
// clocks, listeners, and every operation in every state, on the host's
// thread and, while the render task runs, from the task's callbacks.
//
// Returns the broken promises it saw: a frame, clock or listener released
// once too often or never, planes left locked or unlocked twice, an engine
// reading planes of a frame the render let go, a result code outside what
// the operation may answer, a render task that never ended. Empty: none.
// Writes the render's trace lines to std::cout; the caller silences it.
std::vector<std::string> runHostScript(const uint8_t* data, size_t size);

// What the scripts did, over all runs: for the reliability figures.
struct HostScriptTotals {
    uint64_t scripts = 0;
    uint64_t operations = 0;
    uint64_t framesPushed = 0;
    uint64_t taskRuns = 0;
};
HostScriptTotals hostScriptTotals();
