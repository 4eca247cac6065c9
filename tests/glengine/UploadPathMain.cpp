// The main of the engine's GL test programs. Every test runs on the upload
// path the engine chooses (raw bytes wherever a frame allows it) unless the
// program is given --upload=rgb, which turns the raw upload off: ctest runs
// each program both ways, so that both paths pass the same pixel tests.
#include <gtest/gtest.h>

#include <cstring>

#include "glengine/UploadPath.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--upload=rgb") == 0)
            setRawUploadAllowed(false);
    }
    return RUN_ALL_TESTS();
}
