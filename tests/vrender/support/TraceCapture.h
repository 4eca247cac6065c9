#pragma once

#include <functional>
#include <iostream>
#include <streambuf>
#include <string>

#include "EventLog.h"

// Routes std::cout into an event log, one entry per line, for as long as it
// lives. Install and remove it only while no render thread writes (before
// starting and after TestPlatform::waitIdle()). The render writes its lines
// one at a time, so the pending line needs no lock of its own.
class TraceCapture : public std::streambuf {
public:
    explicit TraceCapture(EventLog& target) : log(target), previous(std::cout.rdbuf(this)) {}
    ~TraceCapture() override { std::cout.rdbuf(previous); }

    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Called on the writing thread after each line was logged; a test uses it
    // to let virtual time pass where real time would (a busy look).
    std::function<void(const std::string&)> onLine;

    // Whether a line without its end of line was left behind (a trace written
    // without std::endl).
    bool hasPartialLine() const { return !pending.empty(); }
    int flushes() const { return syncCount; }

protected:
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        if (ch == '\n') {
            const std::string line = pending;
            pending.clear();
            log.add(line);
            if (onLine)
                onLine(line);
        } else {
            pending.push_back(static_cast<char>(ch));
        }
        return ch;
    }

    int sync() override
    {
        ++syncCount;
        return 0;
    }

private:
    EventLog& log;
    std::streambuf* const previous;
    std::string pending;
    int syncCount = 0;
};
