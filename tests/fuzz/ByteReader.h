#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads a fuzzer's byte string front to back as small integers. Past the end
// every read yields 0, so any prefix of a script is a script.
class ByteReader {
public:
    ByteReader(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    bool empty() const { return offset >= size; }

    uint8_t u8() { return offset < size ? data[offset++] : 0; }
    bool flag() { return (u8() & 1) != 0; }

    int32_t i32()
    {
        uint32_t value = 0;
        take(&value, sizeof value);
        return static_cast<int32_t>(value);
    }
    int64_t i64()
    {
        uint64_t value = 0;
        take(&value, sizeof value);
        return static_cast<int64_t>(value);
    }

    // An int32 that is mostly small or a boundary value and sometimes any
    // value: interesting ids, counts and sizes are near 0.
    int32_t smallOrAny()
    {
        const uint8_t kind = u8();
        switch (kind % 8) {
        case 0:
            return i32();
        case 1:
            return -static_cast<int32_t>(u8() % 4);
        case 2:
            return kind & 0x80 ? INT32_MAX : INT32_MIN;
        default:
            return static_cast<int32_t>(u8() % 16);
        }
    }

    // An int64 time: mostly near the clocks' usual range, sometimes any value.
    int64_t time()
    {
        const uint8_t kind = u8();
        switch (kind % 4) {
        case 0:
            return i64();
        case 1:
            return static_cast<int64_t>(static_cast<int16_t>(u8() << 8 | u8()));
        default:
            return static_cast<int64_t>(u8()) * 10;
        }
    }

private:
    void take(void* out, size_t count)
    {
        const size_t available = offset < size ? size - offset : 0;
        const size_t n = count < available ? count : available;
        std::memcpy(out, data + offset, n);
        offset += n;
    }

    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};
