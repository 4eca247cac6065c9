#include "vrender/RenderTrace.h"

#include <iostream>
#include <mutex>

namespace RenderTrace {
namespace {

// Leaf lock: taken last (the render mutex may be held), nothing is called
// under it but the stream.
std::mutex& lineMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

void line(const char* text)
{
    std::lock_guard<std::mutex> lock(lineMutex());
    std::cout << text << std::endl;
}

void line(const char* text, int64_t value)
{
    std::lock_guard<std::mutex> lock(lineMutex());
    std::cout << text << value << std::endl;
}

void line(const char* text, int64_t value, const char* text2, int64_t value2)
{
    std::lock_guard<std::mutex> lock(lineMutex());
    std::cout << text << value << text2 << value2 << std::endl;
}

} // namespace RenderTrace
