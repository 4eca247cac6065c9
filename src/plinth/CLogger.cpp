/*
 * Builds each message as one complete string and hands it to stderr in a single write under a lock
 * shared by the loggers of the process. The level is tested first, so a suppressed message costs
 * no formatting. Settings and the line count are atomic words, which keeps them outside that lock.
 */
#include "CLogger.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Plinth {

namespace {

// Serialises whole lines of every logger in the process.
std::mutex& lineLock()
{
    // A function-local static is initialised once, even when threads race to the first call.
    static std::mutex lock;
    return lock;
}

// Control characters would break the one-line-per-message format (or forge
// a line); they are written as spaces.
void appendSanitised(std::string& line, const char* text)
{
    // The cast keeps bytes from 0x80 up, such as UTF-8 sequences, from comparing as negative where
    // char is signed.
    for (const char* c = text; *c; ++c)
        line.push_back(static_cast<unsigned char>(*c) < 0x20 ? ' ' : *c);
}

} // namespace

CLogger::CLogger() : level(levelFromEnvironment()) {}

int32_t CLogger::levelFromEnvironment()
{
    const char* value = std::getenv("PLINTH_LOG_LEVEL");
    if (!value || !*value)
        return kDefaultLevel;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    // Rejects overflow, text without digits and trailing characters ("3x"). The range test matters
    // where long is wider than 32 bits.
    if (errno != 0 || end == value || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return kDefaultLevel;
    return static_cast<int32_t>(parsed);
}

void CLogger::setLevel(int32_t newLevel) { atomicStore(level, newLevel); }

// Returns 0 for a message handed to the stream and 1 for one above the level, which is not
// counted.
int32_t CLogger::write(int32_t messageLevel, const char* tag, const char* text, const char* file, int32_t line)
{
    if (!isEnabled(messageLevel))
        return 1;

    std::string out;
    out.reserve(128);
    out += std::to_string(messageLevel);
    out += ' ';
    appendSanitised(out, tag && *tag ? tag : "-");
    out += ' ';
    appendSanitised(out, file ? file : "");
    out += ':';
    out += std::to_string(line);
    if (atomicLoad(showThread)) {
        out += " [";
        out += std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
        out += ']';
    }
    out += ' ';
    appendSanitised(out, text ? text : "");
    out += '\n';

    {
        // Taken only once the line is complete, so formatting never holds up other writers.
        std::lock_guard<std::mutex> guard(lineLock());
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
    atomicIncrement(written);
    return 0;
}

void CLogger::flush()
{
    std::lock_guard<std::mutex> guard(lineLock());
    std::fflush(stderr);
}

int32_t CLogger::writtenCount() { return atomicLoad(written); }

void CLogger::setShowThread(bool on) { atomicStore(showThread, on ? 1 : 0); }

bool CLogger::isEnabled(int32_t messageLevel) { return messageLevel <= atomicLoad(level); }

int32_t CLogger::getLevel() { return atomicLoad(level); }

} // namespace Plinth
