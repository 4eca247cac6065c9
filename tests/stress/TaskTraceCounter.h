#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

// Stands in for std::cout's buffer while installed and counts, per writing
// thread, the render task's "Start Render Thread" and "Exit Render Thread"
// lines; everything else is dropped. A render task has ended when its thread
// has printed as many exits as starts. The render writes one whole line at a
// time under its trace lock; `lock` makes the counter safe on its own.
class TaskTraceCounter : public std::streambuf {
public:
    TaskTraceCounter();
    ~TaskTraceCounter() override;

    // Runs of the render task on this thread that started and have not ended.
    int64_t running(std::thread::id thread);
    int64_t totalStarts();
    int64_t totalExits();
    int64_t totalLines();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    void takeLocked(char ch);

    std::streambuf* const previous;
    std::mutex lock;
    std::string pending;
    std::map<std::thread::id, int64_t> runningByThread;
    int64_t starts = 0;
    int64_t exits = 0;
    int64_t lines = 0;
};
