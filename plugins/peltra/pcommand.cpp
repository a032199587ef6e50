// Programs a 5250 host asks to start: the organizer field found after a
// read of modified fields, and the request handled under the user's
// control.
#include "plugins/peltra/pcommand.h"

#include "plugins/peltra/codepage.h"
#include "plugins/peltra/peltra.h"
#include "plugins/peltra/session.h"
#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"
#include "velmot/core/wstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The most bytes of the field that are looked at.
constexpr size_t kMaxField = 255;

// Text of the host page as UTF-8 (the file system's names).
std::string Utf8(PELTRA const* owner, std::string const& text)
{
    UNICODE* uc = UNICODE::GetInstance();
    std::string out;
    for (char c : text) {
        char buf[4];
        int const n = UNICODE::Utf8Encode(uc->FromCodepage(c, owner->HostCodepage()), buf);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A text for the user and the logs: controls shown as "?".
std::string Shown(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

void Record(PELTRA* owner, char const* command, int outcome)
{
    char line[1024];
    snprintf(line, sizeof line, owner->GetString(311), command, owner->GetString(outcome));
    LOGIT("PELTRA::pco %s\n", line);
    QORPUBLIC* host = owner->Host();
    if (!host)
        return;
    std::string const text = std::string("\r\n") + line + "\r\n";
    WSTRING wide;
    wide.FromUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    host->LogWide(wide.Buf(), wide.Length());
}

} // namespace

void tn5250_session_check_pco(tn5250_session* s)
{
    tn5250_display const* d = s->display.get();
    tn5250_field const* f = tn5250_table_field_yx(s->table.get(), d->cy, d->cx);
    if (!f || f->data.size() < 1 + sizeof PELTRA_PCO_MARKER ||
        memcmp(f->data.data() + 1, PELTRA_PCO_MARKER, sizeof PELTRA_PCO_MARKER) != 0)
        return;
    size_t const n = std::min(f->data.size(), kMaxField);
    // The text from the field's third byte on, in the host page, with
    // EBCDIC 0x80 as the separator TAB and nulls kept.
    std::string text;
    for (size_t i = 2; i < n; ++i) {
        uint8_t const b = f->data[i];
        text += b == 0x80 ? '\t' : b == 0x00 ? '\0' : static_cast<char>(tn5250_ebcdic2ascii(s->owner, b));
    }
    s->pco_text = text;
    s->pco_waiting = true;
}

void peltra_runpco(PELTRA* owner, tn5250_session* s)
{
    if (!s->pco_waiting)
        return;
    s->pco_waiting = false;
    std::string const text = std::move(s->pco_text);
    s->pco_text.clear();
    peltra_handlepco(owner, text.data(), static_cast<int>(text.size()));
}

std::vector<std::string> peltra_pcotokens(std::string const& text)
{
    // A null ends the text, as the field's unused positions do.
    std::string const whole = text.substr(0, text.find('\0'));
    std::vector<std::string> tokens;
    size_t at = 0;
    while (tokens.size() < 4) {
        size_t const tab = whole.find('\t', at);
        tokens.push_back(whole.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    tokens.resize(4);
    return tokens;
}

PELTRAPCO peltra_pcocommand(std::string const& text)
{
    std::vector<std::string> const t = peltra_pcotokens(text);
    PELTRAPCO out;
    if (stricmp(t[1].c_str(), "~") == 0 && !t[2].empty() && t[2][0] == 'a') {
        // A command line: the program (quoted when it holds blanks), then
        // its arguments.
        std::string const line = t[2].substr(1);
        size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos)
            return out;
        size_t end;
        if (line[at] == '"') {
            end = line.find('"', at + 1);
            out.Program = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            end = end == std::string::npos ? line.size() : end + 1;
        } else {
            end = line.find(' ', at);
            if (end == std::string::npos)
                end = line.size();
            out.Program = line.substr(at, end - at);
        }
        size_t const args = line.find_first_not_of(' ', end);
        if (args != std::string::npos)
            out.Args = line.substr(args);
    } else if (!t[3].empty()) {
        out.Program = t[3];
    }
    return out;
}

int peltra_handlepco(PELTRA* owner, char const* text, int length)
{
    std::string const organizer(text ? text : "", text ? static_cast<size_t>(std::max(length, 0)) : 0);
    LOGIT("pco %s/%d\n", Shown(organizer).c_str(), length);
    PELTRAPCO const asked = peltra_pcocommand(organizer);
    if (asked.Program.empty()) {
        LOGIT("pco done\n");
        return 0;
    }
    std::string const program = Utf8(owner, asked.Program);
    std::string const args = Utf8(owner, asked.Args);
    std::string const command = Shown(args.empty() ? program : program + " " + args);
    QORPUBLIC* host = owner->Host();
    int outcome = 0;
    if (!owner->Settings().PcCommands) {
        outcome = 312;
    } else if (!host || (host->Unattended && *host->Unattended)) {
        outcome = 313;
    } else {
        std::string question = std::string("?") + owner->GetString(310);
        question += "\n\n" + command;
        if (host->WarningMsg(question.c_str()) != 1)
            outcome = 314;
        else if (!host->StartProgram(program.c_str(), args.c_str(), "QOR 5250", 0))
            outcome = 315;
        else
            outcome = 316;
    }
    Record(owner, command.c_str(), outcome);
    // Only a program that started is answered; otherwise the host's read
    // stays as it is.
    if (outcome == 316)
        owner->FeedSymbolicKey("Enter");
    LOGIT("pco done\n");
    return outcome == 316 ? 1 : 0;
}
