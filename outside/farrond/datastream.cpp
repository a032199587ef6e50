#include "outside/farrond/datastream.h"

#include "velmot/core/logit.h"

#include <emmintrin.h>

namespace {

// Byte to order row; orders are all below 0x40.
struct ORDERINDEX {
    ORDERCODE const* Row[0x40] = {};
    bool IsOrder[256] = {};
    constexpr ORDERINDEX()
    {
        for (ORDERCODE const& o : datastream_orders) {
            Row[o.Code] = &o;
            IsOrder[o.Code] = true;
        }
    }
};
constexpr ORDERINDEX kOrderIndex;

// The write in progress: the current address, the character attributes
// that SA set, and whether the last thing taken was a character (which
// decides what PT does).
struct WRITER {
    DISPLAYBUFFER& B;
    uint8_t const* P;
    size_t N;
    size_t At = 0;
    int Address = 0;
    uint8_t Color = 0, Highlight = 0;
    bool AfterChar = false;

    size_t Left() const { return N - At; }
    // An address of two bytes at P[At]; -1 when outside the buffer.
    int TakeAddress()
    {
        int const a = buffer_decode(P[At], P[At + 1]);
        At += 2;
        return a < BUFFER_SIZE ? a : -1;
    }
    void Char(uint8_t c)
    {
        B.SetChar(Address, c, Color, Highlight);
        Address = DISPLAYBUFFER::Next(Address);
    }
    // The positions from the current address up to stop, wrapping; the
    // whole buffer when stop is the current address.
    template <class F>
    void Span(int stop, F&& each)
    {
        int a = Address;
        do {
            each(a);
            a = DISPLAYBUFFER::Next(a);
        } while (a != stop);
        Address = stop;
    }
    // The pairs of an SFE or MF: type and value, the 3270 field attribute
    // and the colour and highlighting kept, other types skipped.
    void Pairs(uint8_t count, uint8_t* attribute, uint8_t* color, uint8_t* highlight)
    {
        for (int k = 0; k < count; ++k) {
            uint8_t const type = P[At], value = P[At + 1];
            At += 2;
            if (type == XA_FIELD)
                *attribute = value;
            else if (type == XA_FOREGROUND)
                *color = value;
            else if (type == XA_HIGHLIGHT)
                *highlight = value;
        }
    }
    bool Order(ORDERCODE const& o);
};

bool WRITER::Order(ORDERCODE const& o)
{
    // The parameters must be there before anything is done.
    size_t need = o.Fixed >= 0 ? static_cast<size_t>(o.Fixed) : 1;
    if (Left() < need)
        return false;
    if (o.Fixed < 0)
        need += 2u * P[At];
    else if (o.Order == ORDER::RA && P[At + 2] == 0x08)
        need += 1; // the character is a graphic escape and its code
    if (Left() < need)
        return false;
    bool afterChar = false;
    switch (o.Order) {
    case ORDER::SF: // Start Field
        B.SetField(Address, P[At++], 0, 0);
        Address = DISPLAYBUFFER::Next(Address);
        break;
    case ORDER::SFE: { // Start Field Extended
        uint8_t const count = P[At++];
        uint8_t attribute = 0, color = 0, highlight = 0;
        Pairs(count, &attribute, &color, &highlight);
        B.SetField(Address, attribute, color, highlight);
        Address = DISPLAYBUFFER::Next(Address);
        break;
    }
    case ORDER::MF: { // Modify Field: only at a field attribute
        uint8_t const count = P[At++];
        auto const i = static_cast<size_t>(Address);
        uint8_t attribute = B.Ch[i], color = B.Color[i], highlight = B.Highlight[i];
        Pairs(count, &attribute, &color, &highlight);
        if (B.IsField[i]) {
            B.SetField(Address, attribute, color, highlight);
            Address = DISPLAYBUFFER::Next(Address);
        }
        break;
    }
    case ORDER::SBA: { // Set Buffer Address
        int const a = TakeAddress();
        if (a < 0)
            return false;
        Address = a;
        break;
    }
    case ORDER::IC: // Insert Cursor
        B.Cursor = Address;
        break;
    case ORDER::PT: { // Program Tab
        // After a character, the rest of its field becomes nulls.
        if (AfterChar) {
            while (Address != 0 && !B.IsField[static_cast<size_t>(Address)]) {
                B.SetChar(Address, 0, 0, 0);
                Address = DISPLAYBUFFER::Next(Address);
            }
        }
        // To the next unprotected field's first position before the
        // buffer's end, else to position 0.
        int target = 0;
        for (int a = Address; a < BUFFER_SIZE; ++a) {
            auto const i = static_cast<size_t>(a);
            if (B.IsField[i] && !(B.Ch[i] & FA_PROTECT) && a + 1 < BUFFER_SIZE) {
                target = a + 1;
                break;
            }
        }
        Address = target;
        break;
    }
    case ORDER::RA: { // Repeat to Address
        int const stop = TakeAddress();
        if (stop < 0)
            return false;
        uint8_t c = P[At++];
        if (c == 0x08)
            c = P[At++];
        Span(stop, [&](int a) { B.SetChar(a, c, Color, Highlight); });
        afterChar = true;
        break;
    }
    case ORDER::EUA: { // Erase Unprotected to Address
        int const stop = TakeAddress();
        if (stop < 0)
            return false;
        Span(stop, [&](int a) {
            if (B.Unprotected(a))
                B.SetChar(a, 0, 0, 0);
        });
        break;
    }
    case ORDER::SA: { // Set Attribute
        uint8_t const type = P[At], value = P[At + 1];
        At += 2;
        if (type == XA_ALL) {
            Color = Highlight = 0;
        } else if (type == XA_FOREGROUND) {
            Color = value;
        } else if (type == XA_HIGHLIGHT) {
            Highlight = value;
        }
        break;
    }
    case ORDER::GE: // Graphic Escape: the character from the base set
        Char(P[At++]);
        afterChar = true;
        break;
    }
    AfterChar = afterChar;
    return true;
}

// The first order byte from `from` on (len when none). Orders are all
// below 0x40 and most characters are not: sixteen bytes are looked at
// together, and only those below 0x40 one by one.
size_t RunEnd(uint8_t const* data, size_t from, size_t len)
{
    size_t i = from;
    __m128i const floor = _mm_set1_epi8(0x40);
    while (i + 16 <= len) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
        // Lanes below 0x40: max(v, 0x40) differs from v.
        unsigned low = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, floor), v))) & 0xFFFFu;
        while (low) {
            int const k = __builtin_ctz(low);
            if (kOrderIndex.IsOrder[data[i + static_cast<size_t>(k)]])
                return i + static_cast<size_t>(k);
            low &= low - 1;
        }
        i += 16;
    }
    while (i < len && !kOrderIndex.IsOrder[data[i]])
        ++i;
    return i;
}

} // namespace

COMMAND datastream_command(uint8_t code)
{
    for (COMMANDCODE const& c : datastream_commands) {
        if (c.Code == code)
            return c.Command;
    }
    return COMMAND::None;
}

ORDERCODE const* datastream_order(uint8_t byte)
{
    return byte < 0x40 ? kOrderIndex.Row[byte] : nullptr;
}

WRITERESULT datastream_write(DISPLAYBUFFER& buffer, uint8_t const* data, size_t len)
{
    WRITERESULT r;
    if (!data || len == 0)
        return r;
    r.HasWcc = true;
    r.Wcc = data[0];
    if (r.Wcc & WCC_RESETMDT)
        buffer.ResetModified();
    WRITER w{buffer, data, len};
    w.At = 1;
    w.Address = buffer.Cursor;
    while (w.At < len) {
        uint8_t const b = data[w.At];
        if (ORDERCODE const* o = datastream_order(b)) {
            ++w.At;
            if (!w.Order(*o)) {
                LOGIT("farrond: %s cut or out of the buffer at byte %zu of %zu; the rest dropped\n", o->Mnemonic,
                      w.At, len);
                r.Cut = true;
                break;
            }
        } else {
            // A run of characters up to the next order goes at once.
            size_t const end = RunEnd(data, w.At + 1, len);
            w.Address = buffer.SetRun(w.Address, data + w.At, static_cast<int>(end - w.At), w.Color, w.Highlight);
            w.AfterChar = true;
            w.At = end;
        }
    }
    return r;
}

void datastream_eraseunprotected(DISPLAYBUFFER& buffer)
{
    for (int a = 0; a < BUFFER_SIZE; ++a) {
        if (buffer.Unprotected(a))
            buffer.SetChar(a, 0, 0, 0);
    }
    for (int fa : buffer.Fields()) {
        if (!(buffer.Ch[static_cast<size_t>(fa)] & FA_PROTECT))
            buffer.Ch[static_cast<size_t>(fa)] &= static_cast<uint8_t>(~FA_MDT);
    }
    int const first = buffer.NextUnprotected(0);
    buffer.Cursor = first < 0 ? 0 : first;
}

std::vector<STRUCTUREDFIELD> datastream_fields(uint8_t const* data, size_t len, bool* cut)
{
    std::vector<STRUCTUREDFIELD> out;
    if (cut)
        *cut = false;
    size_t at = 0;
    while (data && at < len) {
        size_t const left = len - at;
        if (left < 3) {
            if (cut)
                *cut = true;
            break;
        }
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        if (n == 0)
            n = left;
        if (n < 3 || n > left) {
            if (cut)
                *cut = true;
            break;
        }
        out.push_back({at, n, data[at + 2]});
        at += n;
    }
    return out;
}
