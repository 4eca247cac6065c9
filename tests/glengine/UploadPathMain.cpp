// The main of the engine's GL test programs. Every test runs on the upload
// path the engine chooses (raw bytes wherever a frame allows it) unless the
// program is given --upload=rgb, which builds its engines without the raw
// upload: ctest runs each program both ways, so that both paths pass the same
// pixel tests. A test that builds an engine with options of its own runs the
// same way in both.
#include <gtest/gtest.h>

#include <cstring>

#include "GlEngineFixture.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--upload=rgb") == 0)
            programEngineOptions().rawUpload = false;
    }
    return RUN_ALL_TESTS();
}
