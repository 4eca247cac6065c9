#pragma once

#include <cstdint>

#include "plinth/CObject.h"
#include "plinth/ILogger.h"

namespace Plinth {

// The base library's logger: one line per message on the standard error
// stream, "level tag file:line text", written with a single call under a
// process-wide lock so that lines of concurrent writers never interleave.
//
// The level is a verbosity: a message is written when its level is at most
// the logger's level. A new logger takes its level from the environment
// variable PLINTH_LOG_LEVEL (an integer); when it is unset or not a number
// the level is kDefaultLevel, which shows level-3 messages.
//
// Any thread may use a logger; its settings are atomic words.
class CLogger : public ILogger, public CObject {
public:
    static constexpr int32_t kDefaultLevel = 3;

    CLogger();
    PLINTH_OBJECT_IMPL

    void setLevel(int32_t newLevel) override;
    int32_t write(int32_t messageLevel, const char* tag, const char* text, const char* file,
                  int32_t line) override;
    void flush() override;
    int32_t writtenCount() override;
    void setShowThread(bool on) override;
    bool isEnabled(int32_t messageLevel) override;
    int32_t getLevel() override;

    // The level PLINTH_LOG_LEVEL asks for, or kDefaultLevel.
    static int32_t levelFromEnvironment();

private:
    ~CLogger() override = default;

    // Any thread; atomic words.
    AtomicWord level;
    AtomicWord written{0};
    AtomicWord showThread{0};
};

} // namespace Plinth
