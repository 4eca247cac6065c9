#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One ordered record of everything a scenario produced: trace lines, engine
// calls, listener calls, frame calls. Each entry is "@<ms> <what>", stamped
// with the clock given (the tests' virtual clock), or just "<what>" without
// one. Any thread.
class EventLog {
public:
    explicit EventLog(std::function<int64_t()> clockMs = nullptr) : clock(std::move(clockMs)) {}

    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(clock ? "@" + std::to_string(clock()) + " " + what : what);
    }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.clear();
    }

    // Plane memory of a test frame, so that engine calls can name the frame
    // whose planes they were given.
    void name(const void* planes, const std::string& frameName)
    {
        std::lock_guard<std::mutex> guard(lock);
        names[planes] = frameName;
    }

    std::string nameOf(const void* planes) const
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = names.find(planes);
        return it == names.end() ? (planes ? "?" : "null") : it->second;
    }

private:
    const std::function<int64_t()> clock;
    mutable std::mutex lock;
    std::vector<std::string> entries;           // under lock
    std::map<const void*, std::string> names;   // under lock
};
