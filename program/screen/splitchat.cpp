// The split-screen chat: its escape strings, the two parts' cursors and
// the chat lines for the session log.
#include "program/screen/splitchat.h"

#include "program/screen/codepagetext.h"

#include <algorithm>
#include <cstdio>

void SPLITCHAT::Put(std::string const& bytes)
{
    if (!bytes.empty())
        Host.ChatConputs(bytes.data(), static_cast<int>(bytes.size()));
}

void SPLITCHAT::SetSplit(signed char on)
{
    On = on != 0;
    if (!On) {
        Put("\x1b[r\x1b[2J\r\n");
        return;
    }
    int const emulation = Host.ChatActiveEmulation();
    // The TTY (0) and the emulation 6 know no cursor addressing.
    if (emulation == 0 || emulation == 6)
        Host.ChatSwitchEmulation(1);
    int cols = 80, rows = 24;
    Host.ChatWinSize(&cols, &rows);
    cols = std::clamp(cols, 1, 1024);
    char head[48];
    snprintf(head, sizeof head, "\x1b[2J\x1b[%dH\x1b[1m", DividerRow(Host.ChatWinHeight()));
    Put(std::string(head) + std::string(static_cast<size_t>(cols), '=') + "\x1b[0m\r\n");
    Typed = PART();
    Received = PART();
    Host.ChatCursorPos(&Received.Col, &Received.Row);
}

void SPLITCHAT::LogChar(PART& part, wchar_t c)
{
    if (c != 13)
        part.Line[part.Count++] = c;
    if (c == 13 || part.Count == LINEMAX) {
        std::string bytes;
        cptext::Encode(bytes, part.Line, static_cast<size_t>(part.Count), Host.ChatCodePage());
        bytes += '\r';
        Host.ChatLog(bytes.data(), static_cast<int>(bytes.size()));
        part.Count = 0;
    }
}

void SPLITCHAT::Splitputs(wchar_t const* text, int length, signed char typed)
{
    if (!text || length <= 0)
        return;
    int const rows = std::max(Host.ChatWinHeight(), 3);
    int const divider = DividerRow(rows);
    PART& part = typed ? Typed : Received;
    int const first = typed ? 1 : divider + 1;
    int const last = typed ? divider - 1 : rows;
    int cols = 80, ignored = 0;
    Host.ChatWinSize(&cols, &ignored);

    char select[64];
    snprintf(select, sizeof select, "\x1b[%d;%dr\x1b[%d;%dH", first, last, part.Row + 1, part.Col + 1);
    std::string out(select);
    // Text that would run past the line starts on a new one; at the start
    // of a line it already does (a break there would only add an empty
    // line before every long piece of the host's text).
    if (part.Col > 0 && part.Col + length >= cols)
        out += "\r\n";
    int const codePage = Host.ChatCodePage();
    for (int i = 0; i < length; ++i) {
        wchar_t const c = text[i];
        if (c == 27) {
            out += '*';
        } else if (c == 13) {
            out += "\r\n";
        } else if (c == 10) {
            if (!part.LastCr)
                out += '\n';
        } else {
            cptext::Encode(out, &c, 1, codePage);
        }
        part.LastCr = c == 13;
        LogChar(part, c);
    }
    Put(out);
    Host.ChatCursorPos(&part.Col, &part.Row);
    if (typed) {
        char back[32];
        snprintf(back, sizeof back, "\x1b[%d;%dH", Received.Row + 1, Received.Col + 1);
        Put(back);
    }
}
