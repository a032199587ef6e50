// libFuzzer entry for the reader of old dialling files ("Standard.qph" of
// version 3): any bytes must read without harm and without an assertion
// question; every text it fills stays terminated inside its setting; and
// reading stops at the first line that fits no step: the same input with a
// stray line and junk behind it reads to the same settings.
#include "program/settings/oldsettings.h"
#include "program/settings/programsettings.h"
#include "velmot/core/logit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool NoQuestions(char const*, char const*)
{
    abort();
}

void Read(char const* text, size_t size, PROGRAMSETTINGSDATA& data)
{
    memset(&data, 0, sizeof data);
    if (size == 0)
        return;
    FILE* f = fmemopen(const_cast<char*>(text), size, "r");
    if (!f)
        abort();
    old_ReadDialling(f, data);
    fclose(f);
}

template <size_t N>
void Terminated(char const (&field)[N])
{
    if (!memchr(field, 0, N))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool hooked = (SetAssertQuestionHook(&NoQuestions), true);
    (void)hooked;
    auto const* text = reinterpret_cast<char const*>(data);
    static PROGRAMSETTINGSDATA whole;
    Read(text, size, whole);
    for (auto const& macro : whole.DialMacros)
        Terminated(macro);
    for (auto const& section : whole.BookSections)
        Terminated(section);
    Terminated(whole.MdmConnectStr);
    Terminated(whole.MdmCancelStr);
    Terminated(whole.MdmDropStr);
    Terminated(whole.MdmBusyStr);
    // The same input with junk behind an added line that fits no step:
    // nothing of the junk is taken.
    if (size > 0 && size < 65536 && memchr(text, '\n', size) && text[size - 1] == '\n') {
        static PROGRAMSETTINGSDATA longer;
        std::string more(text, size);
        more += "?stop\n?stop\n!C JUNK\n$1 JUNK\n";
        Read(more.data(), more.size(), longer);
        if (memcmp(&whole, &longer, sizeof whole) != 0)
            abort();
    }
    return 0;
}
