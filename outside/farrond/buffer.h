// The 3270 display buffer of a model 2 (24 x 80; the alternate size is the
// same): per position the character (EBCDIC) or, at a field's start, its
// field attribute, and the extended attributes (colour, highlighting) of a
// character or of a field. Buffer addresses run from 0 to 1919, row by
// row, and wrap from the last position to the first.
//
// No I/O and no host: the data stream (datastream.h), the reads
// (inbound.h) and the keyboard (keyboard.h) work on it, the screen layer
// (screen.h) draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int BUFFER_ROWS = 24;
constexpr int BUFFER_COLS = 80;
constexpr int BUFFER_SIZE = BUFFER_ROWS * BUFFER_COLS;

// Bits of a field attribute (the low six; the two high bits only make the
// byte a graphic character on the wire).
enum : uint8_t {
    FA_PROTECT = 0x20,
    FA_NUMERIC = 0x10,
    FA_DISPLAYMASK = 0x0C, // 00 normal, 04 normal (pen), 08 intensified (pen), 0C non-display
    FA_INTENSIFIED = 0x08,
    FA_NONDISPLAY = 0x0C,
    FA_MDT = 0x01,
    FA_BITS = 0x3F,
};

// Extended attribute types (SFE, SA, MF) and the values kept.
enum : uint8_t {
    XA_ALL = 0x00,       // SA only: every character attribute to its default
    XA_HIGHLIGHT = 0x41, // 00 default, F1 blink, F2 reverse, F4 underscore, F8 intensify
    XA_FOREGROUND = 0x42, // 00 default, F0-FF the colours
    XA_FIELD = 0xC0,     // the 3270 field attribute
};

// The graphic codes of the six-bit values: a 12-bit address is two of
// them, and an attribute byte sent inbound is one.
extern uint8_t const buffer_codes[64];

// A buffer address of two order bytes: 14 bits when the first byte's two
// high bits are 00, else 12 bits (six from each byte).
inline int buffer_decode(uint8_t b1, uint8_t b2)
{
    return (b1 & 0xC0) == 0 ? ((b1 & 0x3F) << 8) | b2 : ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// Appends a buffer address as a terminal of this size sends it (12 bits).
void buffer_encode(int address, std::string& out);

struct DISPLAYBUFFER {
    // The character, or the field attribute where IsField is set.
    std::array<uint8_t, BUFFER_SIZE> Ch{};
    std::array<uint8_t, BUFFER_SIZE> IsField{};
    // Extended attributes of the character (set by SA) or, at a field's
    // start, of the field (set by SFE or MF); 0 is the default.
    std::array<uint8_t, BUFFER_SIZE> Color{};
    std::array<uint8_t, BUFFER_SIZE> Highlight{};
    int Cursor = 0;

    static int Next(int a) { return a + 1 == BUFFER_SIZE ? 0 : a + 1; }
    static int Prev(int a) { return a == 0 ? BUFFER_SIZE - 1 : a - 1; }

    // Every position null, no field, the cursor at 0.
    void Clear();
    bool Formatted() const { return !Fields().empty(); }
    // The positions of the field attributes, ascending.
    std::vector<int> const& Fields() const;
    // The attribute position of the field that holds position a (its own
    // attribute position for an attribute); -1 on an unformatted buffer.
    int FieldOf(int a) const;
    // The field attribute governing a (0 on an unformatted buffer).
    uint8_t AttributeOf(int a) const;
    // Whether a character may be typed at a: not an attribute position and
    // in an unprotected field (or anywhere on an unformatted buffer).
    bool Unprotected(int a) const;
    // The position after the last one of the field whose attribute is at
    // fa: the next field's attribute (fa itself for the only field).
    int FieldEnd(int fa) const;

    // A field attribute at a, with its extended attributes.
    void SetField(int a, uint8_t attribute, uint8_t color, uint8_t highlight);
    // A character at a (a field attribute there goes).
    void SetChar(int a, uint8_t c, uint8_t color, uint8_t highlight);
    // n characters from a on, wrapping at the buffer's end (attributes
    // there go); the position after them.
    int SetRun(int a, uint8_t const* text, int n, uint8_t color, uint8_t highlight);
    // Sets the modified bit of the field that holds a.
    void SetModified(int a);
    // Clears the modified bit of every field.
    void ResetModified();
    // The first position of the first unprotected field from a on (a
    // included, wrapping); -1 when there is none. An unformatted buffer
    // has none.
    int NextUnprotected(int a) const;

private:
    void Changed() { FieldsValid = false; }
    mutable std::vector<int> FieldList;
    mutable std::array<int16_t, BUFFER_SIZE> Owner{};
    mutable bool FieldsValid = false, OwnersValid = false;
    void Index() const;
    void IndexOwners() const;
};
