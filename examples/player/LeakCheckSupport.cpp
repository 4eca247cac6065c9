/*
 * Finds the GL driver and LLVM libraries in the process's own memory map and pins each one once.
 */
#include "LeakCheckSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <fstream>
#include <set>
#include <string>

void keepGlDriversLoadedForLeakCheck()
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
        // RTLD_NOLOAD loads nothing new; with RTLD_NODELETE it marks a library already loaded as
        // never to be unloaded.
        if (pinned.insert(file).second)
            dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}
#else
void keepGlDriversLoadedForLeakCheck() {}
#endif
