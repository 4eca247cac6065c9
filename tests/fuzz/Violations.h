#pragma once

#include <mutex>
#include <string>
#include <vector>

// The broken promises one script run saw. Any thread (the host's and the
// render task's); under its own lock.
class Violations {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(guard);
        // The first few say what went wrong; a flood says nothing more.
        if (seen.size() < 16)
            seen.push_back(what);
    }
    std::vector<std::string> list()
    {
        std::lock_guard<std::mutex> lock(guard);
        return seen;
    }

private:
    std::mutex guard;
    std::vector<std::string> seen;
};
