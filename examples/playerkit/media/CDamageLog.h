#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace PlayerKit {

// What a source could not decode and skipped, counted by kind (FFmpeg's
// description of the error), so that a damaged file is told about once per
// kind of damage while it plays and with a count at the end, instead of
// with a line per broken packet.
//
// Threads: record() on the decoder thread; the queries from any thread.
// `mutex` guards the counts; the warning sink is called outside it.
class CDamageLog {
public:
    // Called with a line for people the first time each kind is recorded.
    using WarningSink = std::function<void(const std::string& line)>;

    explicit CDamageLog(WarningSink sink = {}) : warn(std::move(sink)) {}

    // what: the place ("'movie.mp4'"); kind: what went wrong.
    void record(const std::string& what, const std::string& kind);

    int64_t total() const;
    // "N ... skipped (kind: n, ...)", or "" when nothing was.
    std::string summary() const;

private:
    const WarningSink warn;
    mutable std::mutex mutex;
    std::map<std::string, int64_t> counts;
    int64_t count = 0;
};

} // namespace PlayerKit
