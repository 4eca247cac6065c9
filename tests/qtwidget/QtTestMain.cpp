#include <QApplication>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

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

} // namespace

// The widget tests need a QApplication (on Xvfb when there is no display).
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    keepGlDriversLoaded();
    return result;
}
