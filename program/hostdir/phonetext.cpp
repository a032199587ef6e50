// The host directory's texts, sort keys and password filler.
#include "program/hostdir/phonetext.h"

#include "program/hostdir/phonetable.h"

#include "velmot/core/osys.h"

#include <cstring>
#include <cwchar>
#include <tuple>

namespace phonetext {

namespace {
// The string-table name given to every OSYS look-up; const_cast lets the literal be held as a void
// pointer.
void* const kStrings = const_cast<char*>("HostDirectory");
} // namespace

STRING Text(char const* id)
{
    return OSYS::GetStringFromResource(id, kStrings);
}

WSTRING WideText(char const* id)
{
    return OSYS::GetWideStringFromResource(id, kStrings);
}

SORTKEY SortKeyOf(_PHONEBOOK_300 const* entry)
{
    SORTKEY key;
    if (!entry)
        return key;
    key.Handle = entry->handle;
    key.First = entry->first;
    // A full 65-character name without a terminator is still read only up to 65.
    size_t const n = wcsnlen(entry->name, 65);
    if (n == 0) {
        key.Class = 1;
        return key;
    }
    key.Class = 2;
    key.Exact.assign(entry->name, n);
    key.Folded = PHONEBOOKTABLE::FoldName(entry->name, 65);
    return key;
}

bool SortLess(SORTKEY const& a, SORTKEY const& b)
{
    // a.First and b.First are swapped, so a larger First sorts earlier: in the same class a key
    // with First 1 comes before one with First 0.
    return std::tie(a.Class, b.First, a.Folded, a.Exact, a.Handle) <
           std::tie(b.Class, a.First, b.Folded, b.Exact, b.Handle);
}

bool SortEqual(SORTKEY const& a, SORTKEY const& b)
{
    // Empty slots and nameless entries are never equal, not even to each other.
    return a.Class == 2 && b.Class == 2 && a.First == b.First && a.Folded == b.Folded;
}

char const kPasswordFiller[56] = "q7Lz#Vd2!Rk9$Tp4%Xm6&Hb1*Wn8+Jc3=Fs5?Gy0@Ua-Oe~Ni^Bl;Pr";
static_assert(sizeof kPasswordFiller == 56);

void PadPassword(char* field, size_t size, int slot)
{
    if (!field || size < 3)
        return;
    size_t const end = strnlen(field, size);
    // Kept in 0..54 for negative slots too: slot -3 gives ((-3 % 55) + 55) % 55 = 52.
    int k = (slot % 55 + 55) % 55;
    // The terminator at end is kept. For size 10 and a 3-character password, bytes 4 to 7 are
    // filled and the last two bytes stay.
    for (size_t i = end + 1; i + 2 < size; ++i) {
        field[i] = kPasswordFiller[k];
        k = (k + 1) % 55;
    }
}

WSTRING StripMarks(wchar_t const* text, size_t max)
{
    std::wstring out;
    for (size_t i = 0; text && i < max && text[i]; ++i)
        if (text[i] != L'~' && text[i] != L'&')
            out += text[i];
    return WSTRING(out.c_str());
}

} // namespace phonetext
