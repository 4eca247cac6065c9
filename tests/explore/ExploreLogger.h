#pragma once

#include <atomic>
#include <cstdint>

#include "plinth/CObject.h"
#include "plinth/ILogger.h"

namespace Explore {

// Takes every message of level 3 or less and keeps none: a scenario checks
// behaviour, not log lines, and logging schedules nothing.
class ExploreLogger : public Plinth::ILogger, public Plinth::CObject {
public:
    static constexpr int32_t kLevel = 3;

    PLINTH_OBJECT_IMPL

    void setLevel(int32_t) override {}
    int32_t write(int32_t level, const char*, const char*, const char*, int32_t) override
    {
        if (level > kLevel)
            return 1;
        written.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    void flush() override {}
    int32_t writtenCount() override { return written.load(std::memory_order_relaxed); }
    void setShowThread(bool) override {}
    bool isEnabled(int32_t level) override { return level <= kLevel; }
    int32_t getLevel() override { return kLevel; }

private:
    // Any thread.
    std::atomic<int32_t> written{0};
};

} // namespace Explore
