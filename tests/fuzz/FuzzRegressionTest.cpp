// Replays every saved host script (tests/fuzz/regressions: inputs the fuzzer
// once found failing, and a few hand-made scenarios) through the fuzzer's
// driver, in the normal test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostScript.h"

namespace {

// LUMAPANE_HOST_SCRIPTS names another folder, e.g. a fuzzer's corpus, to
// replay it under ThreadSanitizer.
std::string scriptFolder()
{
    const char* other = std::getenv("LUMAPANE_HOST_SCRIPTS");
    return other ? other : LUMAPANE_FUZZ_REGRESSIONS_DIR;
}

std::vector<std::filesystem::path> savedScripts()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(scriptFolder()))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(HostScriptRegressions, EverySavedScriptPlaysWithoutABrokenPromise)
{
    const std::vector<std::filesystem::path> paths = savedScripts();
    ASSERT_FALSE(paths.empty()) << "no scripts in " << scriptFolder();
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::vector<std::string> violations = runHostScript(bytes.data(), bytes.size());
        for (const std::string& violation : violations)
            ADD_FAILURE() << violation;
    }
    // The hand-made scenarios play frames through a running task; a driver
    // that silently stopped reading its scripts would show here.
    const HostScriptTotals totals = hostScriptTotals();
    EXPECT_GT(totals.framesPushed, 0u);
    EXPECT_GT(totals.taskRuns, 0u);
    std::printf("%llu scripts, %llu operations, %llu frames pushed, %llu task runs\n",
                static_cast<unsigned long long>(totals.scripts), static_cast<unsigned long long>(totals.operations),
                static_cast<unsigned long long>(totals.framesPushed),
                static_cast<unsigned long long>(totals.taskRuns));
}

} // namespace
