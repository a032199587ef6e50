#include "outside/farrond/buffer.h"

#include <algorithm>
#include <cstring>

uint8_t const buffer_codes[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

void buffer_encode(int address, std::string& out)
{
    out += static_cast<char>(buffer_codes[(address >> 6) & 0x3F]);
    out += static_cast<char>(buffer_codes[address & 0x3F]);
}

void DISPLAYBUFFER::Clear()
{
    Ch.fill(0);
    IsField.fill(0);
    Color.fill(0);
    Highlight.fill(0);
    Cursor = 0;
    Changed();
}

void DISPLAYBUFFER::Index() const
{
    if (FieldsValid)
        return;
    FieldList.clear();
    // Eight positions at a time: most hold no attribute.
    static_assert(BUFFER_SIZE % 8 == 0);
    for (int a = 0; a < BUFFER_SIZE; a += 8) {
        uint64_t word;
        memcpy(&word, IsField.data() + a, sizeof word);
        if (word == 0)
            continue;
        for (int k = 0; k < 8; ++k) {
            if (IsField[static_cast<size_t>(a + k)])
                FieldList.push_back(a + k);
        }
    }
    FieldsValid = true;
    OwnersValid = false;
}

void DISPLAYBUFFER::IndexOwners() const
{
    Index();
    if (OwnersValid)
        return;
    // A field runs from its attribute to the next one, past the buffer's
    // end: the positions before the first attribute belong to the last.
    int owner = FieldList.empty() ? -1 : FieldList.back();
    for (int a = 0; a < BUFFER_SIZE; ++a) {
        if (IsField[static_cast<size_t>(a)])
            owner = a;
        Owner[static_cast<size_t>(a)] = static_cast<int16_t>(owner);
    }
    OwnersValid = true;
}

std::vector<int> const& DISPLAYBUFFER::Fields() const
{
    Index();
    return FieldList;
}

int DISPLAYBUFFER::FieldOf(int a) const
{
    IndexOwners();
    return Owner[static_cast<size_t>(a)];
}

uint8_t DISPLAYBUFFER::AttributeOf(int a) const
{
    int const fa = FieldOf(a);
    return fa < 0 ? 0 : Ch[static_cast<size_t>(fa)];
}

bool DISPLAYBUFFER::Unprotected(int a) const
{
    if (IsField[static_cast<size_t>(a)])
        return false;
    int const fa = FieldOf(a);
    return fa < 0 || !(Ch[static_cast<size_t>(fa)] & FA_PROTECT);
}

int DISPLAYBUFFER::FieldEnd(int fa) const
{
    std::vector<int> const& f = Fields();
    auto it = std::upper_bound(f.begin(), f.end(), fa);
    return it == f.end() ? f.front() : *it;
}

void DISPLAYBUFFER::SetField(int a, uint8_t attribute, uint8_t color, uint8_t highlight)
{
    auto const i = static_cast<size_t>(a);
    if (!IsField[i]) {
        IsField[i] = 1;
        Changed();
    }
    Ch[i] = attribute & FA_BITS;
    Color[i] = color;
    Highlight[i] = highlight;
}

void DISPLAYBUFFER::SetChar(int a, uint8_t c, uint8_t color, uint8_t highlight)
{
    auto const i = static_cast<size_t>(a);
    if (IsField[i]) {
        IsField[i] = 0;
        Changed();
    }
    Ch[i] = c;
    Color[i] = color;
    Highlight[i] = highlight;
}

int DISPLAYBUFFER::SetRun(int a, uint8_t const* text, int n, uint8_t color, uint8_t highlight)
{
    while (n > 0) {
        int const piece = std::min(n, BUFFER_SIZE - a);
        auto const i = static_cast<size_t>(a);
        auto const len = static_cast<size_t>(piece);
        if (memchr(IsField.data() + i, 1, len)) {
            memset(IsField.data() + i, 0, len);
            Changed();
        }
        memcpy(Ch.data() + i, text, len);
        memset(Color.data() + i, color, len);
        memset(Highlight.data() + i, highlight, len);
        text += piece;
        n -= piece;
        a = (a + piece) % BUFFER_SIZE;
    }
    return a;
}

void DISPLAYBUFFER::SetModified(int a)
{
    int const fa = FieldOf(a);
    if (fa >= 0)
        Ch[static_cast<size_t>(fa)] |= FA_MDT;
}

void DISPLAYBUFFER::ResetModified()
{
    for (int fa : Fields())
        Ch[static_cast<size_t>(fa)] &= static_cast<uint8_t>(~FA_MDT);
}

int DISPLAYBUFFER::NextUnprotected(int a) const
{
    std::vector<int> const& f = Fields();
    if (f.empty())
        return -1;
    // The fields from the one at or after a on, wrapping once.
    size_t const first = static_cast<size_t>(std::lower_bound(f.begin(), f.end(), a) - f.begin());
    for (size_t k = 0; k < f.size(); ++k) {
        int const fa = f[(first + k) % f.size()];
        int const start = Next(fa);
        if (!(Ch[static_cast<size_t>(fa)] & FA_PROTECT) && !IsField[static_cast<size_t>(start)])
            return start;
    }
    return -1;
}
