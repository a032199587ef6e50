// SPLITCHAT: the split-screen chat of a session. The terminal screen is
// split by a bold divider row at two thirds of its height: what the user
// types is shown above it, what the host sends below it. Everything is done
// through the session's emulation with ANSI sequences (scroll region,
// cursor position, clear screen, bold), so the emulation and the screen do
// the work; every chat line also goes to the session log.
//
// Rows are the profile's window height, columns the emulation's current
// width; the divider lies on row 2 * rows / 3 (1-based), the typed part
// above it, the received part below it.
//
// Text reaches the emulation in the session's code page (UTF-8 for 1000),
// so characters beyond Latin-1 arrive whole.
//
// Main thread only.
#pragma once

#include <string>

// What the chat asks of its session.
class SPLITCHATHOST {
public:
    virtual ~SPLITCHATHOST() = default;
    // Bytes in the session's code page to the emulation.
    virtual void ChatConputs(char const* text, int length) {}
    // The emulation's columns and rows, its cursor (0-based).
    virtual void ChatWinSize(int* cols, int* rows) { *cols = 80, *rows = 24; }
    virtual void ChatCursorPos(int* col, int* row) { *col = 0, *row = 0; }
    // The profile's WinHeight, ActiveEmulation and CodePage.
    virtual int ChatWinHeight() { return 24; }
    virtual int ChatActiveEmulation() { return 1; }
    virtual int ChatCodePage() { return 1000; }
    // Sets the profile's ActiveEmulation and applies it.
    virtual void ChatSwitchEmulation(int id) {}
    // Bytes in the session's code page to the session log.
    virtual void ChatLog(char const* text, int length) {}
};

class SPLITCHAT {
public:
    // A chat line goes to the log at its carriage return or when this
    // many characters have collected.
    static constexpr int LINEMAX = 256;

    explicit SPLITCHAT(SPLITCHATHOST& host) : Host(host) {}

    // Switches the chat on (clears the screen and draws the divider) or
    // off (no scroll region, the screen cleared).
    void SetSplit(signed char on);
    bool IsOn() const { return On; }
    // Text of the user (typed: the upper part) or of the host.
    void Splitputs(wchar_t const* text, int length, signed char typed);

    // The divider's row (1-based) for a screen of `rows` rows.
    static int DividerRow(int rows) { return 2 * rows / 3; }

private:
    struct PART {
        int Col = 0, Row = 0;
        wchar_t Line[LINEMAX];
        int Count = 0;
        bool LastCr = false;
    };
    void Put(std::string const& bytes);
    void LogChar(PART& part, wchar_t c);

    SPLITCHATHOST& Host;
    bool On = false;
    PART Typed, Received;
};
