/*
 * Counts decoding failures by kind under a mutex and passes the first of each kind to the warning
 * sink, once the lock is released.
 */
#include "media/CDamageLog.h"

namespace PlayerKit {

void CDamageLog::record(const std::string& what, const std::string& kind)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A missing kind starts at zero, so only its first increment gives 1.
        first = ++counts[kind] == 1;
        ++count;
    }
    // With the mutex released, a sink may call total() or summary() without deadlocking.
    if (first && warn)
        warn(what + ": skipping what cannot be decoded (" + kind + "); playback goes on");
}

int64_t CDamageLog::total() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

std::string CDamageLog::summary() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (count == 0)
        return std::string();
    std::string line = "skipped what could not be decoded, " + std::to_string(count) +
                       (count == 1 ? " time (" : " times (");
    const char* separator = "";
    for (const auto& entry : counts) {
        line += separator + entry.first + ": " + std::to_string(entry.second);
        separator = ", ";
    }
    return line + ")";
}

} // namespace PlayerKit
