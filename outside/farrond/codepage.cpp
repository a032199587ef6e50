#include "outside/farrond/codepage.h"

#include "velmot/core/logit.h"

#include <cstdio>
#include <iconv.h>
#include <memory>
#include <mutex>

int const hostpage_numbers[HOSTPAGE_COUNT] = {37, 273, 500, 1047, 1140};

namespace {

// One byte of page `name` through iconv; 0 when it converts to nothing.
uint32_t Convert(iconv_t cd, uint8_t byte)
{
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || sizeof out - ol != 4)
        return 0;
    return static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 | static_cast<uint32_t>(out[2]) << 16 |
           static_cast<uint32_t>(out[3]) << 24;
}

void Build(HOSTPAGE& page, int number)
{
    page.Number = number;
    page.Reverse.fill(-1);
    char name[16];
    snprintf(name, sizeof name, "IBM%03d", number);
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        LOGIT("farrond: iconv has no page %s\n", name);
        return;
    }
    for (int b = 0; b < 256; ++b)
        page.ToUnicode[static_cast<size_t>(b)] = Convert(cd, static_cast<uint8_t>(b));
    iconv_close(cd);
    // Graphic bytes first, so that a character both regions give is typed
    // as the graphic one.
    for (int pass = 0; pass < 2; ++pass) {
        for (int b = pass == 0 ? 0x40 : 0x00; b < (pass == 0 ? 0x100 : 0x40); ++b) {
            uint32_t const c = page.ToUnicode[static_cast<size_t>(b)];
            if ((c != 0 || b == 0) && c < 0x10000 && page.Reverse[c] < 0)
                page.Reverse[c] = static_cast<int16_t>(b);
        }
    }
    page.Valid = true;
}

} // namespace

int16_t HOSTPAGE::FromUnicode(uint32_t c) const
{
    return c < 0x10000 ? Reverse[c] : static_cast<int16_t>(-1);
}

HOSTPAGE const* hostpage_get(int number)
{
    static std::once_flag once;
    static std::unique_ptr<HOSTPAGE[]> pages;
    std::call_once(once, [] {
        pages = std::make_unique<HOSTPAGE[]>(HOSTPAGE_COUNT);
        for (int i = 0; i < HOSTPAGE_COUNT; ++i)
            Build(pages[static_cast<size_t>(i)], hostpage_numbers[i]);
    });
    for (int i = 0; i < HOSTPAGE_COUNT; ++i) {
        if (hostpage_numbers[i] == number)
            return &pages[static_cast<size_t>(i)];
    }
    return nullptr;
}
