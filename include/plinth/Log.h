#pragma once

#include "plinth/CLogMsgMultibyte.h"
#include "plinth/CObjectPtr.h"
#include "plinth/Platform.h"

namespace Plinth {

// Level and tag of every message this library writes.
constexpr int32_t kLogLevel = 3;
constexpr const char* kLogTag = "SRF";

// A logger for one message, or null when none can be had or it would drop a
// level-3 message. Nothing of the message is built unless this returns one.
inline CObjectPtr<ILogger> loggerForMessage()
{
    CObjectPtr<ILogger> logger;
    if (createLogger(logger.receive()) != kPlatformOk || !logger)
        return CObjectPtr<ILogger>();
    if (logger->getLevel() < kLogLevel)
        return CObjectPtr<ILogger>();
    return logger;
}

} // namespace Plinth

// Writes one level-3 "SRF" message from this statement's file and line.
// `message` is a stream expression: PLINTH_LOG("nPad = " << nPad). It is not
// evaluated at all when no logger takes the message.
#define PLINTH_LOG(message)                                                                          \
    do {                                                                                             \
        ::Plinth::CObjectPtr<::Plinth::ILogger> plinthLogger_ = ::Plinth::loggerForMessage();        \
        if (plinthLogger_) {                                                                         \
            ::Plinth::CLogMsgMultibyte plinthMsg_(plinthLogger_.get(), ::Plinth::kLogLevel,          \
                                                  ::Plinth::kLogTag, __FILE__, __LINE__);            \
            plinthMsg_ << message;                                                                   \
        }                                                                                            \
    } while (0)
