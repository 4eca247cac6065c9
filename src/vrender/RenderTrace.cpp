#include "vrender/RenderTrace.h"

#include <charconv>
#include <cstring>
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

// One trace line, built on the stack. The numbers are formatted here, not by
// the stream: the application may have left std::cout in hex, with a width,
// or imbued with a locale that groups digits, and none of that may change a
// trace. Texts longer than the room left are cut; ours are short literals.
class LineBuffer {
public:
    void text(const char* s)
    {
        const size_t length = std::strlen(s);
        const size_t n = length < room() ? length : room();
        std::memcpy(buffer + used, s, n);
        used += n;
    }

    void number(int64_t value)
    {
        // Room for the longest int64 is kept back for the numbers.
        const std::to_chars_result r = std::to_chars(buffer + used, buffer + kCapacity, value);
        if (r.ec == std::errc())
            used = static_cast<size_t>(r.ptr - buffer);
    }

    // The whole line in one unformatted write, then the flush.
    void write()
    {
        buffer[used++] = '\n';
        std::lock_guard<std::mutex> lock(lineMutex());
        std::cout.write(buffer, static_cast<std::streamsize>(used));
        std::cout.flush();
    }

private:
    static constexpr size_t kCapacity = 256;
    // Reserved at the end: the end of line, and up to two numbers of 20 characters.
    static constexpr size_t kReserve = 1 + 2 * 20;

    size_t room() const { return used < kCapacity - kReserve ? kCapacity - kReserve - used : 0; }

    char buffer[kCapacity + 1];
    size_t used = 0;
};

} // namespace

void line(const char* text)
{
    LineBuffer b;
    b.text(text);
    b.write();
}

void line(const char* text, int64_t value)
{
    LineBuffer b;
    b.text(text);
    b.number(value);
    b.write();
}

void line(const char* text, int64_t value, const char* text2, int64_t value2)
{
    LineBuffer b;
    b.text(text);
    b.number(value);
    b.text(text2);
    b.number(value2);
    b.write();
}

} // namespace RenderTrace
