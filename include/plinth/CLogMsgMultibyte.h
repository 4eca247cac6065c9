#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "plinth/CObjectPtr.h"
#include "plinth/ILogger.h"

namespace Plinth {

// One log message: text is streamed in, and the destructor hands it to the
// logger once, whether or not anything was streamed. Lives for one statement
// on one thread's stack.
class CLogMsgMultibyte : public std::ostringstream {
public:
    // A null logger is allowed (the message is then dropped); null tag or file
    // count as empty strings.
    CLogMsgMultibyte(ILogger* target, int32_t messageLevel, const char* moduleTag, const char* sourceFile,
                     int32_t sourceLine)
        : level(messageLevel), tag(moduleTag ? moduleTag : ""), file(sourceFile ? sourceFile : ""), line(sourceLine)
    {
        logger = target; // adds the message's own reference
    }

    ~CLogMsgMultibyte() override
    {
        if (logger) {
            const std::string text = str();
            // An empty tag travels as null; the file is always a valid string.
            logger->write(level, tag.empty() ? nullptr : tag.c_str(), text.c_str(), file.c_str(), line);
        }
        logger.reset();
    }

    CLogMsgMultibyte(const CLogMsgMultibyte&) = delete;
    CLogMsgMultibyte& operator=(const CLogMsgMultibyte&) = delete;

private:
    CObjectPtr<ILogger> logger;
    int32_t level;
    std::string tag;
    std::string file;
    int32_t line;
};

} // namespace Plinth
