#include "vrender/RenderTrace.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace RenderTrace {
namespace {

// LUMAPANE_RENDER_TRACE=0 (or off, no, false, in any case) turns every trace
// line off; unset, empty or any other value leaves them on, the default.
// Read once, at the first trace line of the process (a function-local
// static: thread-safe, and no line is ever half on), so a host sets it before
// its first render writes, typically before it starts.
bool readSwitch()
{
    const char* value = std::getenv("LUMAPANE_RENDER_TRACE");
    if (!value)
        return true;
    char word[8] = {};
    size_t n = 0;
    for (; value[n] != '\0' && n + 1 < sizeof word; ++n)
        word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[n])));
    if (value[n] != '\0')
        return true; // longer than any word that turns the lines off
    for (const char* off : {"0", "off", "no", "false"})
        if (std::strcmp(word, off) == 0)
            return false;
    return true;
}

bool enabled()
{
    static const bool on = readSwitch();
    return on;
}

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
    if (!enabled())
        return;
    LineBuffer b;
    b.text(text);
    b.write();
}

void line(const char* text, int64_t value)
{
    if (!enabled())
        return;
    LineBuffer b;
    b.text(text);
    b.number(value);
    b.write();
}

void line(const char* text, int64_t value, const char* text2, int64_t value2)
{
    if (!enabled())
        return;
    LineBuffer b;
    b.text(text);
    b.number(value);
    b.text(text2);
    b.number(value2);
    b.write();
}

} // namespace RenderTrace
