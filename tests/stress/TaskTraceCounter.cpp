/*
 * Characters sent to std::cout arrive here in runs through xsputn or singly through overflow. Both
 * take the lock and feed takeLocked, which builds one pending line shared by the threads and
 * updates the counts at each newline.
 */
#include "TaskTraceCounter.h"

#include <iostream>

TaskTraceCounter::TaskTraceCounter() : previous(std::cout.rdbuf(this)) {}

// Counters installed one inside another must be destroyed in reverse order, since each puts back
// the buffer it found.
TaskTraceCounter::~TaskTraceCounter() { std::cout.rdbuf(previous); }

int64_t TaskTraceCounter::running(std::thread::id thread)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = runningByThread.find(thread);
    return found == runningByThread.end() ? 0 : found->second;
}

int64_t TaskTraceCounter::totalStarts()
{
    std::lock_guard<std::mutex> guard(lock);
    return starts;
}

int64_t TaskTraceCounter::totalExits()
{
    std::lock_guard<std::mutex> guard(lock);
    return exits;
}

int64_t TaskTraceCounter::totalLines()
{
    std::lock_guard<std::mutex> guard(lock);
    return lines;
}

TaskTraceCounter::int_type TaskTraceCounter::overflow(int_type ch)
{
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        std::lock_guard<std::mutex> guard(lock);
        takeLocked(traits_type::to_char_type(ch));
    }
    // Returning eof would tell the stream that the write failed.
    return traits_type::not_eof(ch);
}

std::streamsize TaskTraceCounter::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard<std::mutex> guard(lock);
    for (std::streamsize i = 0; i < count; ++i)
        takeLocked(text[i]);
    return count;
}

void TaskTraceCounter::takeLocked(char ch)
{
    if (ch != '\n') {
        // Only the two fixed texts matter; longer lines need not be kept.
        if (pending.size() < 32)
            pending.push_back(ch);
        return;
    }
    ++lines;
    // The thread writing the newline gets the count. A line cut at 32 characters cannot match, as
    // the texts have 19 and 18.
    if (pending == "Start Render Thread") {
        ++starts;
        ++runningByThread[std::this_thread::get_id()];
    } else if (pending == "Exit Render Thread") {
        ++exits;
        --runningByThread[std::this_thread::get_id()];
    }
    pending.clear();
}
