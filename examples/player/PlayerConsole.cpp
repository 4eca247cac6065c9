/*
 * Keeps the console on duplicated descriptors and points descriptors 1 and 2 at the log, so even
 * code that writes to them directly lands in the file.
 */
#include "PlayerConsole.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace PlayerConsole {

namespace {
// Set once in main before other threads run, read-only afterwards.
FILE* consoleOut = nullptr;
FILE* consoleErr = nullptr;
} // namespace

bool sendLibrariesTo(const std::string& path, std::string* error)
{
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        *error = "cannot write the log " + path + ": " + std::strerror(errno);
        return false;
    }
    // Text still buffered belongs to the console and must leave before the descriptors change.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    FILE* newOut = savedOut >= 0 ? ::fdopen(savedOut, "w") : nullptr;
    FILE* newErr = savedErr >= 0 ? ::fdopen(savedErr, "w") : nullptr;
    if (!newOut || !newErr || ::dup2(log, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0) {
        *error = "cannot send the libraries' lines to " + path + ": " + std::strerror(errno);
        ::close(log);
        return false;
    }
    ::close(log);
    // Lines, as a terminal would have them, so that a crash loses none.
    std::setvbuf(newOut, nullptr, _IOLBF, 0);
    std::setvbuf(newErr, nullptr, _IONBF, 0);
    // Set only once every step has worked; until then out() and err() fall back to the standard
    // streams.
    consoleOut = newOut;
    consoleErr = newErr;
    return true;
}

FILE* out()
{
    return consoleOut ? consoleOut : stdout;
}

FILE* err()
{
    return consoleErr ? consoleErr : stderr;
}

} // namespace PlayerConsole
