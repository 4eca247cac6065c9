#pragma once

#include <cstdint>

#include "plinth/IObject.h"

namespace Plinth {

// Where log messages go. Messages carry a level and getLevel() is a
// verbosity: a message is wanted when its level is at most getLevel(), so a
// caller asks getLevel() first and skips building a message of level 3 when
// it returns less than 3. Thread-safe: concurrent write() calls produce
// whole lines.
class ILogger : public IObject {
public:
    // Sets this logger's level (messages of a higher level are dropped).
    virtual void setLevel(int32_t level) = 0;

    // One message. tag may be null; text and file are never null. Returns 0
    // when written, 1 when dropped for its level.
    virtual int32_t write(int32_t level, const char* tag, const char* text, const char* file, int32_t line) = 0;

    // Pushes out anything buffered.
    virtual void flush() = 0;
    // Number of messages written through this logger.
    virtual int32_t writtenCount() = 0;
    // Whether lines carry the writing thread's id.
    virtual void setShowThread(bool on) = 0;
    // Whether a message of this level would be written.
    virtual bool isEnabled(int32_t level) = 0;

    virtual int32_t getLevel() = 0;

protected:
    ~ILogger() = default;
};

} // namespace Plinth
