/*
 * Holds one process-wide atomic switch, initially on, that threads share without a lock.
 */
#include "glengine/UploadPath.h"

#include <atomic>

namespace {

std::atomic<bool> allowedRawUpload{true};

} // namespace

void setRawUploadAllowed(bool allowed) { allowedRawUpload.store(allowed); }

bool rawUploadAllowed() { return allowedRawUpload.load(); }
