// The custom events the IND$FILE transfer sends the 3270 module (through
// EMULATION::HandleCustomEvent). Each answers 1 when it was handled, 0 for
// an event the module does not know or cannot answer (an answer buffer too
// small, data missing); see README.md for the list.
#include "outside/farrond/codepage.h"
#include "outside/farrond/farrond.h"
#include "outside/farrond/inbound.h"
#include "plugins/sdk/commapi.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether name is exactly prefix, a decimal number and ")"; the number.
bool Call(char const* name, char const* prefix, long* n)
{
    size_t const len = strlen(prefix);
    if (strncmp(name, prefix, len) != 0)
        return false;
    char const* p = name + len;
    char* end = nullptr;
    errno = 0;
    long const v = strtol(p, &end, 10);
    if (end == p || errno != 0 || strcmp(end, ")") != 0)
        return false;
    *n = v;
    return true;
}

void Answer(char* answer, int size, char const* text)
{
    if (answer && size > 0)
        snprintf(answer, static_cast<size_t>(size), "%s", text);
}

} // namespace

int FARROND::HandleCustomEvent(char const* name, char* answer, int size, void* data)
{
    if (!name)
        return 0;
    long n = 0;
    // The transfer's state comes from its own thread too: no lock.
    if (Call(name, "ft_setstate(", &n)) {
        FtState = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
        return 1;
    }
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (strcmp(name, "IS3270E") == 0) {
        Answer(answer, size, "1");
        return 1;
    }
    if (strcmp(name, "get_ebc2unicode()") == 0) {
        if (!answer || size < 256 * 4 || !Page)
            return 0;
        memcpy(answer, Page->ToUnicode.data(), 256 * 4);
        return 1;
    }
    if (strcmp(name, "get_ansi2ebc()") == 0) {
        if (!answer || size < 256 || !Page)
            return 0;
        UNICODE const* uni = UNICODE::GetInstance();
        int const cp = LocalCodepage();
        for (int b = 0; b < 256; ++b) {
            wchar_t const u = uni->FromCodepage(static_cast<char>(b), cp);
            int const e = u == 127 && b != 127 ? -1 : Page->FromUnicode(static_cast<uint32_t>(u));
            answer[b] = static_cast<char>(e < 0 ? 0 : e);
        }
        return 1;
    }
    if (strcmp(name, "get_dftbuffersize()") == 0) {
        // The size the DDM query reply told the host: the transfer's Get
        // replies must not pass it.
        char text[16];
        snprintf(text, sizeof text, "%d", Options.DftSize);
        Answer(answer, size, text);
        return 1;
    }
    if (strcmp(name, "key_PrepFT()") == 0) {
        int const room = Running && Locked == LOCK::None ? keyboard_room(Buf) : 0;
        char text[16];
        snprintf(text, sizeof text, "%d", room);
        Answer(answer, size, text);
        return 1;
    }
    if (Call(name, "FeedKeyString(userdata, ", &n)) {
        if (!Running || n < 0 || (n > 0 && !data))
            return 0;
        // The local code page's bytes typed; 0x1A is Enter.
        UNICODE const* uni = UNICODE::GetInstance();
        int const cp = LocalCodepage();
        auto const* bytes = static_cast<uint8_t const*>(data);
        bool ok = true;
        for (long i = 0; i < n && ok; ++i) {
            if (bytes[i] == 0x1A)
                ok = Attention(AID_ENTER);
            else
                ok = TypeChar(uni->FromCodepage(static_cast<char>(bytes[i]), cp));
        }
        Draw();
        return ok ? 1 : 0;
    }
    if (Call(name, "set_aid(", &n)) {
        CurrentAid = static_cast<uint8_t>(n);
        char text[16];
        snprintf(text, sizeof text, "%d", CurrentAid);
        Answer(answer, size, text);
        return 1;
    }
    if (Call(name, "tln_WriteData(userdata, ", &n)) {
        if (!data || n <= 0 || n > MAXINBOUND || !Public || !Public->Comm)
            return 0;
        // One record, as it was given.
        Public->Comm->WriteData(static_cast<char const*>(data), n);
        return 1;
    }
    LOGIT("FARROND::HandleCustomEvent unknown event %.64s\n", name);
    return 0;
}
