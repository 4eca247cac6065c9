// The main of the engine's GL test programs. Every test runs on the upload
// path the engine chooses (raw bytes wherever a frame allows it) unless the
// program is given --upload=rgb, which turns the raw upload off: ctest runs
// each program both ways, so that both paths pass the same pixel tests.
#include <gtest/gtest.h>

#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "glengine/UploadPath.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--upload=rgb") == 0)
            setRawUploadAllowed(false);
    }
    const int result = RUN_ALL_TESTS();
    // AddressSanitizer builds: the leak check runs here, while the GL
    // driver's threads sit idle, rather than at exit, where its tracer (which
    // stops every thread) now and then crashes as the driver winds its
    // threads down ("Tracer caught signal 11"). A check run here is the
    // process's only one.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    return result;
}
