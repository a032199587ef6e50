// Bytes for the 3270 tests: hex both ways, records written as lists of
// bytes, 12- and 14-bit buffer addresses, the orders that take them, and
// EBCDIC text (037 through glibc's iconv).
#pragma once

#include <cstdint>
#include <iconv.h>
#include <initializer_list>
#include <string>

namespace farrondtest {

using Bytes = std::string;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

inline std::string Hex(Bytes const& b)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * b.size());
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hex, blanks between groups allowed.
inline Bytes FromHex(std::string const& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// The graphic code of a six-bit value (12-bit addresses, attributes).
inline int Code(int v)
{
    static int const codes[64] = {
        0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
        0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
        0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
        0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
    return codes[v & 0x3F];
}
// The 12-bit address of a 0-based row and column.
inline Bytes A12(int row, int col)
{
    int const a = row * 80 + col;
    return B({Code(a >> 6), Code(a)});
}
// The same address in 14 bits.
inline Bytes A14(int row, int col)
{
    int const a = row * 80 + col;
    return B({(a >> 8) & 0x3F, a & 0xFF});
}
inline Bytes SBA(int row, int col)
{
    return "\x11" + A12(row, col);
}
inline Bytes SF(int attribute)
{
    return B({0x1D, Code(attribute)});
}
inline Bytes IC()
{
    return "\x13";
}

// Text in an EBCDIC page through glibc's iconv (from UTF-8).
inline Bytes E(std::string const& text, char const* page = "IBM037")
{
    iconv_t cd = iconv_open(page, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Bytes();
    Bytes out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t const r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return Bytes();
    out.resize(out.size() - outLeft);
    return out;
}

// The commands that carry orders: Erase/Write and Write, with their write
// control character (keyboard restored, modified flags reset).
inline Bytes EW(Bytes const& orders, int wcc = 0xC3)
{
    return B({0xF5, wcc}) + orders;
}
inline Bytes W(Bytes const& orders, int wcc = 0xC3)
{
    return B({0xF1, wcc}) + orders;
}

inline std::string Spaces(size_t n)
{
    return std::string(n, ' ');
}

} // namespace farrondtest
