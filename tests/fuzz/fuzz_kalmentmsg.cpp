// libFuzzer entry for the host's final message of an IND$FILE transfer:
// the input is the text of the message channel's Data Insert. Invariants:
// the Data Insert is acknowledged once and the channel's close once; the
// transfer succeeds exactly when the text (cut at its first "$" and NUL)
// begins with "TRANS03"; otherwise the window shows that text as its one
// error line, control characters as blanks and never read as a format.
#include "tests/fuzz/fuzzcheck.h"
#include "tests/plugins/kalment/kalmentrig.h"

#include <cstdint>
#include <cstdlib>

using namespace kalmenttest;

extern "C" int KalmentFuzzMessage(uint8_t const* data, size_t size)
{
    if (size > 60000)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data), size);
    RIG rig;
    INDFILESETTINGS s;
    s.Receive = 1;
    s.Ascii = 0;
    s.LocalName = "file";
    s.HostName = "DATA";
    Check(rig.Start(s) == 0);
    rig.Send(Open("FT:DATA"));
    rig.Send(Insert("x"));
    rig.Send(kClose);
    rig.Send(Open("FT:MSG"));
    rig.Emu.Take();
    rig.Host.Take();
    Check(rig.Send(Insert(text)) == 1);
    Check(rig.Emu.Take() == std::vector<Bytes>{DataAck(1)});
    Check(rig.Send(kClose) == 1);
    Check(rig.Emu.Take() == std::vector<Bytes>{kCloseAck});
    Check(rig.K->State() == FT_NONE);
    // What the window must show.
    std::string shown = text.substr(0, text.find('\0'));
    shown = shown.substr(0, shown.find('$'));
    for (char& c : shown)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            c = ' ';
    bool const success = shown.compare(0, 7, "TRANS03") == 0;
    int const error = rig.End(20000);
    Check(error == (success ? 0 : 1));
    std::vector<std::string> errors;
    for (std::string const& line : rig.Host.Take())
        if (line.rfind("R:", 0) == 0)
            errors.push_back(line.substr(2));
    if (success)
        Check(errors.empty());
    else
        Check(errors == std::vector<std::string>{shown.empty() ? "The host ended the transfer" : shown.substr(0, 2045)});
    return 0;
}

#ifndef KALMENT_FUZZ_BODY_ONLY
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    return KalmentFuzzMessage(data, size);
}
#endif
