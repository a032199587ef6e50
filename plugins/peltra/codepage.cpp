#include "plugins/peltra/codepage.h"

#include "plugins/peltra/peltra.h"

#include "velmot/core/unicode.h"

#include <clocale>
#include <cstring>
#include <cwctype>

TN5250_COUNTRY const tn5250_countries[TN5250_COUNTRIES] = {
    {"37", "Standard U.S.", "Standard U.S."},
    {"256", "Netherlands", "Netherlands"},
    {"273", "Germany", "Germany"},
    {"277", "Denmark/Norway", "Denmark/Norway"},
    {"278", "Finland/Sweden", "Finnland/Sweden"},
    {"280", "Italy", "Italy"},
    {"284", "Spain", "Spain"},
    {"285", "Great Britain", "Great Britain"},
    {"297", "France", "France"},
    {"500", "Switzerland", "Switzerland"},
    {"870", "East European", "East European"},
    {"871", "Iceland", "Island"},
    {"875", "Greek", "Greek"},
    {"880", "Cyrillic", "Cyrillic"},
};

TN5250_TRANSMAP const* tn5250_findtransmap(char const* number)
{
    if (!number)
        return nullptr;
    for (TN5250_TRANSMAP const* m = tn5250_transmaps; m->Number; ++m) {
        if (strcmp(m->Number, number) == 0)
            return m;
    }
    return nullptr;
}

bool tn5250_iscountry(char const* number)
{
    if (!number)
        return false;
    for (TN5250_COUNTRY const& c : tn5250_countries) {
        if (strcmp(c.Number, number) == 0)
            return true;
    }
    return false;
}

void tn5250_settransmap(PELTRA* owner, char const* number)
{
    if (TN5250_TRANSMAP const* m = tn5250_findtransmap(number))
        owner->SetTransmap(*m);
}

uint8_t tn5250_ascii2ebcdic(PELTRA const* owner, uint8_t c)
{
    if (c == 0x80 && owner->EuroMapping())
        return 0x9F;
    return owner->ToEbcdic()[c];
}

uint8_t tn5250_ebcdic2ascii(PELTRA const* owner, uint8_t c)
{
    if (c == 0x1C)
        return '*';
    if (c == 0x00)
        return ' ';
    if (c == 0x9F && owner->EuroMapping())
        return 0x80;
    return owner->ToHost()[c];
}

bool tn5250_isnumeric(int c)
{
    return c > 0 && c < 256 && strchr("0123456789 +-,.", c) != nullptr;
}

namespace {

// Case and letters as Unicode has them, whatever the process's locale.
locale_t CaseLocale()
{
    static locale_t const loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

wchar_t Unicode(PELTRA const* owner, uint8_t c)
{
    return UNICODE::GetInstance()->FromCodepage(static_cast<char>(c), owner->HostCodepage());
}

} // namespace

bool tn5250_isalpha(PELTRA const* owner, uint8_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    wchar_t const u = Unicode(owner, c);
    locale_t const loc = CaseLocale();
    return loc ? iswalpha_l(static_cast<wint_t>(u), loc) != 0 : iswalpha(static_cast<wint_t>(u)) != 0;
}

uint8_t tn5250_toupper(PELTRA const* owner, uint8_t c)
{
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
    wchar_t const u = Unicode(owner, c);
    locale_t const loc = CaseLocale();
    auto const upper = static_cast<wchar_t>(loc ? towupper_l(static_cast<wint_t>(u), loc) : towupper(static_cast<wint_t>(u)));
    if (upper == u)
        return c;
    int const page = owner->HostCodepage();
    auto const b = static_cast<uint8_t>(UNICODE::GetInstance()->ToForcedCodepageChar(upper, page));
    if (Unicode(owner, b) != upper || (page == 1252 && b >= 0x80 && b < 0xA0))
        return c;
    return b;
}
