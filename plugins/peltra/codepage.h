// Host code pages and character translation. The host speaks EBCDIC; the
// screen and the keyboard work in an 8-bit host page (1252, 1250, 1251 or
// 1253), which the class library converts to and from Unicode. The
// settings' host code page picks a pair of 256-byte tables between the
// two (codetables.cpp, made by gencodepages.py from glibc's iconv).
#pragma once

#include <cstdint>

class PELTRA;

// One row of the translation table list.
struct TN5250_TRANSMAP {
    char const* Number;      // "37", "273", ...
    uint8_t const* ToEbcdic; // host byte -> EBCDIC
    uint8_t const* ToHost;   // EBCDIC -> host byte
    int HostCodepage;        // 1252 (ISO-8859-1 bytes), 1250, 1251, 1253
};
extern TN5250_TRANSMAP const tn5250_transmaps[]; // ends with a null Number

// A byte whose character iconv does not find on the other side ('E': an
// EBCDIC byte, 'H': a host byte) and what the tables give for it: the open
// bytes of both sides are paired, so every byte survives the way there and
// back.
struct TN5250_OPENPOSITION {
    char const* Number;
    char Side;
    uint8_t Byte;
    uint8_t Value;
};
extern TN5250_OPENPOSITION const tn5250_openpositions[]; // ends with a null Number

// The host code-page list of the options page: number and country name.
struct TN5250_COUNTRY {
    char const* Number;
    char const* English;
    char const* German;
};
constexpr int TN5250_COUNTRIES = 14;
extern TN5250_COUNTRY const tn5250_countries[TN5250_COUNTRIES];

// The row of number, or null.
TN5250_TRANSMAP const* tn5250_findtransmap(char const* number);
// Whether number is in the host code-page list.
bool tn5250_iscountry(char const* number);

// Makes the row of number current in owner (tables and host page); an
// unknown number leaves the current selection.
void tn5250_settransmap(PELTRA* owner, char const* number);
// Host byte to EBCDIC; with euro mapping 0x80 gives 0x9F.
uint8_t tn5250_ascii2ebcdic(PELTRA const* owner, uint8_t c);
// EBCDIC to host byte; 0x1C (duplicate) shows as "*", 0x00 as a blank;
// with euro mapping 0x9F gives 0x80.
uint8_t tn5250_ebcdic2ascii(PELTRA const* owner, uint8_t c);
// Whether a byte of the owner's host page is a letter (the character's
// classification in Unicode).
bool tn5250_isalpha(PELTRA const* owner, uint8_t c);
// The upper-case form of a byte of the host page: through Unicode, and only
// to a byte that is that character in the page (a 1252 row's bytes 0x80 to
// 0x9F are controls to its EBCDIC tables, no characters); else the byte as
// it is (the division sign stays one).
uint8_t tn5250_toupper(PELTRA const* owner, uint8_t c);
// The characters of "0123456789 +-,.".
bool tn5250_isnumeric(int c);
// An attribute byte (0x20 to 0x3F).
inline bool tn5250_attribute(int c)
{
    return c >= 0x20 && c <= 0x3F;
}
inline bool tn5250_printable(int)
{
    return true;
}
