#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

#ifdef LUMAPANE_TEST_UPLOAD_SWITCH
#include "qtwidget/WidgetEngineOptions.h"
#endif

namespace {

#ifdef LUMAPANE_TEST_UPLOAD_SWITCH
// What every widget of this run builds its engine with.
EngineOptions runEngineOptions;
#endif

// Mesa unloads its driver when the last GL context goes, before the leak
// checker runs at exit; the driver's own leftovers would then be reported
// from an unknown module, out of reach of the system-library suppressions.
// Keeping the GL driver libraries loaded lets the report name them.
void keepGlDriversLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> pinned;
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find('/');
        if (path == std::string::npos)
            continue;
        const std::string file = line.substr(path);
        if (file.find("/dri/") == std::string::npos && file.find("libLLVM") == std::string::npos)
            continue;
        if (pinned.insert(file).second)
            dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

// The ratio --device-pixel-ratio asked for; 0 when none was.
double askedRatio = 0.0;
// --presentation=native: every test widget draws into a native window.
bool nativeAsked = false;

} // namespace

namespace WidgetTest {
double requestedDevicePixelRatio() { return askedRatio; }
bool nativePresentationRequested() { return nativeAsked; }
} // namespace WidgetTest

#ifdef LUMAPANE_TEST_UPLOAD_SWITCH
// In place of the library's own definition (WidgetEngineOptions.h), which the
// linker then leaves out of this program.
EngineOptions widgetEngineOptions() { return runEngineOptions; }
#endif

// The widget tests need a QApplication (on Xvfb when there is no display).
// --device-pixel-ratio=R runs them at the screen scale R.
// --presentation=native has every test widget (CapturingWidget) present its
// picture in a native window of its own (Qt 6; Qt 5's always does).
// In the programs linked with the static widget library and built with
// LUMAPANE_TEST_UPLOAD_SWITCH, --upload=rgb has every widget build its engine
// without the raw upload: ctest runs them both ways, so that both upload
// paths pass them. The shared library's widgets build theirs as it chooses.
int main(int argc, char** argv)
{
    // --device-pixel-ratio=R: the whole run at the screen scale R, which Qt
    // takes from QT_SCALE_FACTOR when the application starts.
    const char* ratioFlag = "--device-pixel-ratio=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], ratioFlag, std::strlen(ratioFlag)) == 0) {
            const char* value = argv[i] + std::strlen(ratioFlag);
            askedRatio = std::atof(value);
            qputenv("QT_SCALE_FACTOR", value);
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--presentation=native") == 0)
            nativeAsked = true;
    }
#ifdef LUMAPANE_TEST_UPLOAD_SWITCH
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--upload=rgb") == 0)
            runEngineOptions.rawUpload = false;
    }
#endif
    const int result = RUN_ALL_TESTS();
    keepGlDriversLoaded();
    return result;
}
