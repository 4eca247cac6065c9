#pragma once

#include <cstdint>

// The render's trace lines on standard output, written whatever the log
// level: a fixed text, values as plain signed decimals directly after the
// text before them, then an end of line with a flush. Each line reaches the
// stream in one unformatted write, whatever std::cout's flags, width and
// locale are.
//
// On by default. The environment variable LUMAPANE_RENDER_TRACE set to 0
// (or off, no, false) turns every line off for the whole process; it is
// read once, at the first line, so it is set before the first render writes.
//
// Any thread. Lines from different threads (the render task, application
// threads calling setTime or pushFrame) never interleave within a line: a
// private leaf mutex is held per line. Nothing is allocated.
namespace RenderTrace {

void line(const char* text);
void line(const char* text, int64_t value);
void line(const char* text, int64_t value, const char* text2, int64_t value2);

} // namespace RenderTrace
