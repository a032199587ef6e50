// What the fuzz targets over screens and selections share: a failed check
// that names its line, and a reader of the input that gives bytes, 32-bit
// words and coordinates (mostly near a range, sometimes anywhere in int).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzreader {

inline void CheckAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "check failed at line %d\n", line);
        abort();
    }
}

class READER {
public:
    READER(uint8_t const* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    uint32_t Word32()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | Byte();
        return w;
    }
    // Mostly near 0 .. size, sometimes anywhere in int.
    int Coord(int size)
    {
        static int const kFar[] = {INT_MIN, INT_MIN + 1, -1000000, 1000000, INT_MAX - 1, INT_MAX};
        uint8_t const b = Byte();
        if (b >= 240)
            return kFar[b % 6];
        if (b >= 224)
            return int(Word32());
        return int(b % (size + 6)) - 3;
    }

private:
    uint8_t const* Data;
    size_t Size;
    size_t At = 0;
};

} // namespace fuzzreader

#define Check(ok) fuzzreader::CheckAt((ok), __LINE__)
