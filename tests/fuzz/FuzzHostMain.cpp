// libFuzzer entry: every input is a host script played on a fresh render
// (see HostScript.h). A broken promise aborts with its description, so the
// fuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "HostScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> violations = runHostScript(data, size);
    if (violations.empty())
        return 0;
    for (const std::string& violation : violations)
        std::fprintf(stderr, "host script: %s\n", violation.c_str());
    std::abort();
}
