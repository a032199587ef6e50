// libFuzzer entry for the IND$FILE dialog's registry value (nine lines).
// Invariants: the values read stay in their bounds (names 255 bytes,
// options 50, flags 0 or 1, host type 0 to 2) and hold no line break;
// written back and read again they are the same (a fixed point); the
// command made of them holds no line break and is never longer than its
// parts allow.
#include "plugins/kalment/indfile.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool Flag(int v)
{
    return v == 0 || v == 1;
}

} // namespace

extern "C" int KalmentFuzzValue(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    for (int receive = 0; receive < 2; ++receive) {
        INDFILESETTINGS const s = indfile_readsettings(text.c_str(), receive);
        Check(s.Receive == receive);
        Check(s.LocalName.size() <= 255 && s.HostName.size() <= 255 && s.Options.size() <= 50);
        Check(Flag(s.Ascii) && Flag(s.CrLf) && Flag(s.Remap) && Flag(s.Append) && Flag(s.UseOptions));
        Check(s.HostType >= 0 && s.HostType <= 2);
        for (std::string const* t : {&s.LocalName, &s.HostName, &s.Options})
            Check(t->find('\n') == std::string::npos);
        std::string const written = indfile_settingstext(s);
        INDFILESETTINGS const again = indfile_readsettings(written.c_str(), receive);
        Check(indfile_settingstext(again) == written);
        std::string const command = ft_build_indfilecommand(s.HostName.c_str(), s.Receive, s.Ascii, s.CrLf, s.Append,
                                                            s.UseOptions, s.Options.c_str(), s.HostType);
        Check(command.find('\n') == std::string::npos);
        Check(command.size() <= 4 + 13 + 255 + 6 + 5 + 7 + 1 + 50 + 3);
    }
    return 0;
}

#ifndef KALMENT_FUZZ_BODY_ONLY
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    return KalmentFuzzValue(data, size);
}
#endif
