#pragma once

#include <cstddef>
#include <cstdint>

// Bytes with an inaccessible page on either side, so that any read outside
// them, by our code or inside the GL driver (which no sanitizer instruments),
// ends the test with a fault instead of passing unnoticed.
class GuardedMemory {
public:
    // FlushWithEnd: the last byte touches the trailing guard (overruns fault).
    // FlushWithStart: the first byte touches the leading guard (reads before
    // the start fault).
    enum Placement { FlushWithEnd, FlushWithStart };

    GuardedMemory(size_t bytes, Placement placement);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;

    uint8_t* data() { return bytes; }

private:
    uint8_t* mapping = nullptr;
    size_t mappingSize = 0;
    uint8_t* bytes = nullptr;
};
