#include "plugins/peltra/codepage.h"

#include "plugins/peltra/peltra.h"

#include <cstring>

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
