// The host code pages of the 3270 module: EBCDIC 037 (United States and
// Canada), 273 (Germany and Austria), 500 (international), 1047 (Latin 1
// open systems) and 1140 (037 with the euro sign), each as glibc's iconv
// has it ("IBM037", ...). The tables
// are made once per process, on first use, and are read-only after that,
// so any thread may use them.
#pragma once

#include <array>
#include <cstdint>

struct HOSTPAGE {
    int Number = 0;             // 37, 273, 500, 1047, 1140
    bool Valid = false;         // iconv knew the page
    // EBCDIC byte to Unicode; 0 where iconv maps the byte to nothing.
    std::array<uint32_t, 256> ToUnicode{};
    // The EBCDIC byte of a code point (up to U+FFFF); -1 when the page has
    // none. Where two bytes give one code point, a graphic byte (0x40 and
    // up) wins over a control byte, and the lower byte over the higher.
    int16_t FromUnicode(uint32_t c) const;

    std::array<int16_t, 65536> Reverse{};
};

// The pages offered, in the order the option lists them.
constexpr int HOSTPAGE_COUNT = 5;
extern int const hostpage_numbers[HOSTPAGE_COUNT];

// The table of a page (37, 273, 500, 1047, 1140); null for any other number.
HOSTPAGE const* hostpage_get(int number);
