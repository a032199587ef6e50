// libFuzzer entry for the dialling texts and the serial line's texts:
// connect strings, dial macros, the redaction of logins, login fields and
// the quick connect's host and port, ports, IEMSI fields, the line's
// parameter string, a modem's dial text and its answers. Each must stay within its bounds and keep what it promises:
// a redacted text holds the password it hid once less, a parsed parameter
// string formats to one that parses to the same line.
#include "outside/halbrin/lineparm.h"
#include "program/session/dialtext.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const cstr(text.c_str()); // up to the first NUL

    dialtext::CONNECTSTRING const c =
        dialtext::ParseConnectString(cstr.c_str(), [](std::string const& name) { return name == "SSH" ? 9 : -1; });
    Check(c.Target.size() <= 256);
    std::string const shown = dialtext::Redact(cstr);
    auto count = [](std::string const& in, std::string const& what) {
        size_t n = 0;
        for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1))
            ++n;
        return n;
    };
    // A plain "device!user:password@host" (one login, no switch in it).
    std::string lower = cstr;
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    bool const plain = count(cstr, "@") == 1 && count(cstr, "!") == 1 && count(lower, "ssh:") == 0;
    if (plain && c.Password.size() >= 4 && c.Password.find('*') == std::string::npos && c.HasDevice &&
        c.Password.find_first_of("@!:^%|") == std::string::npos && count(cstr, c.Password) > 0)
        Check(count(shown, c.Password) < count(cstr, c.Password));
    std::string const field = dialtext::LoginField(text);
    Check(field.find('|') == std::string::npos);
    Check(dialtext::LoginFieldDecode(field) == text);
    // A quick connect's host stays within its room, or is refused whole.
    std::string host = cstr.substr(0, 81);
    std::string const port = cstr.size() > 81 ? cstr.substr(81, 7) : "22";
    for (int device : {1, 3, 9, 12}) {
        std::string h = host;
        if (dialtext::QuickConnectHost(h, port, device, 64))
            Check(h.size() <= 64);
        else
            Check(h == host);
    }

    char macros[5][64] = {"1", "$0$0", "", "ATDT", "$"};
    bool overflow = false;
    std::string const expanded = dialtext::ExpandMacros(text, macros, 128, &overflow);
    Check(expanded.size() <= 128);

    size_t const colon = dialtext::FindColonForPort(text);
    Check(colon == std::string::npos || (colon < text.size() && text[colon] == ':'));
    std::string const iemsi = dialtext::IemsiField(text);
    for (char ch : iemsi)
        Check(ch >= 0x20 && ch < 0x7F && ch != '{' && ch != '}' && ch != ']');
    std::string const packet = dialtext::IemsiPacket(cstr, cstr, "VT100", 24, 80, 0);
    Check(packet.size() >= 10 && packet.back() == '\r');

    LINEPARM p;
    std::string why;
    if (p.Parse(cstr, &why)) {
        LINEPARM q;
        Check(q.Parse(p.Format(), &why));
        Check(q.Format() == p.Format());
    }
    size_t total = 0;
    for (DIALPIECE const& piece : ExpandDial(text, text, 10))
        total += piece.Text.size();
    Check(total <= 512);
    MODEMMATCH m;
    for (char ch : text)
        m.Feed(ch);
    return 0;
}
