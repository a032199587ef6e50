// WATCH: a session's look at each received and each typed character.
//
// Received text is matched against the profile's automatic-reply triggers
// (a match asks the session to send the reply, event 8863) and scanned for
// snippets: short tokens worth keeping (host names, dotted numbers, mail
// and web addresses, node numbers), collected in the snippets window.
// Typed text is matched against the profile's abbreviations, which are
// expanded in place: the typed part that differs from the expansion is
// deleted (DEL with "{del}" in the emulation's options, else BS) and the
// rest of the expansion is typed.
//
// Letters and digits: ASCII letters and digits and the Latin-1 letters
// (U+00C0..U+00FF without the multiplication and division signs, and
// U+00AA, U+00B5, U+00BA); for the snippet scanner '_' counts as a letter.
//
// Snippet fields are parsed by hand and bounded by the token window
// (47 bytes), so nothing the host sends can overflow them.
//
// CheckSerInput runs on the received-data road, CheckKeyInput on the key
// road, both on the main thread for the session's own data; the snippets
// window is touched on the main thread only.
#pragma once

#include "program/shell/miscclasses.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct RECT;
class SNIPPETSWIN;

// What the watch and its window ask of their session.
class WATCHHOST {
public:
    virtual ~WATCHHOST() = default;
    // A file transfer, a script or a dial runs: no replies, no
    // abbreviations.
    virtual bool WatchBusy() { return false; }
    // The profile's entries 0..31 (AutoReplyIn, AutoMacShort, AutoMacLong),
    // zero-terminated within their sizes (32, 32, 196).
    virtual wchar_t const* WatchTrigger(int index) { return L""; }
    virtual wchar_t const* WatchAbbreviation(int index) { return L""; }
    virtual wchar_t const* WatchExpansion(int index) { return L""; }
    // The profile's ShowSnippets (0 off, 1 shown, 2 hidden).
    virtual int WatchSnippetsMode() { return 0; }
    // Whether the active emulation's option text holds "{del}".
    virtual bool WatchDeleteWithDel() { return false; }
    // Expands the caret notation in place, writing at most size
    // characters (terminator included); the new length.
    virtual int WatchExpand(wchar_t* text, int size);
    // Whether the emulation takes the byte as part of an escape sequence.
    virtual bool WatchIsSequence(int* state, char c) { return false; }
    // Asks the session for event 8863 with the trigger's index.
    virtual void WatchReply(int index) {}
    // One key to the session as if typed.
    virtual void WatchFeedKey(wchar_t key) {}
    // A command text run as the session runs button texts.
    virtual void WatchDoString(wchar_t const* text) {}
    // The snippets window's needs: the main window's frame (false: none),
    // the terminal's focus, and the request to hide the window (the
    // session's command 8478 with 0).
    virtual bool WatchMainRect(RECT* rect) { return false; }
    virtual void WatchFocusTerminal() {}
    virtual void WatchCloseSnippets() {}
};

class WATCH {
public:
    static constexpr int ENTRIES = 32;
    static constexpr int TRIGGERMAX = 64;
    static constexpr int TOKENMAX = 47;
    static constexpr int HOSTNAMEMAX = 255;
    static constexpr int HISTORY = 64;

    explicit WATCH(WATCHHOST& host);
    virtual ~WATCH();
    WATCH(WATCH const&) = delete;
    WATCH& operator=(WATCH const&) = delete;

    // A received character; `rebuild` for the first of a batch (the
    // trigger table follows the profile). The number of replies asked for
    // (0 or 1).
    int CheckSerInput(int c, bool rebuild);
    // The bytes (bit b of stops[b / 64]) that may end an automatic-reply
    // trigger now: they must come through CheckSerInput one by one. Good
    // only after a CheckSerInput of the batch (the table follows the
    // profile there).
    void RunStops(uint64_t stops[4]);
    // n received bytes of text (printable characters and line ends, none
    // of them a stop) as CheckSerInput takes them (a line feed as a CR).
    void TakeRun(unsigned char const* text, int n);
    // A typed character before it is sent; true when an expansion took it.
    bool CheckKeyInput(wchar_t c);
    // 0 deletes the snippets window, 1 shows it (made when there is none),
    // 2 hides it (made when there is none).
    void ShowSnippets(int mode);
    // A snippet to the window, when there is one.
    virtual void SaveSnip(char const* text, int length);

    // Whether the profile gives the watch anything to do (triggers,
    // abbreviations or snippets).
    bool Active();
    int SnippetsMode() const { return Mode; }
    SNIPPETSWIN* SnippetsWindow() const { return Window.get(); }
    // The last snippet of the host-name form (the transfer's download
    // sub-folder when its option asks for one).
    std::string const& LastHostName() const { return HostName; }

    // The rule (1..7) that takes a token as a snippet, 0 when none does.
    static int SnippetRule(std::string_view token);

private:
    int CheckAutoReply(wchar_t const* history, int count, bool rebuild);
    void CheckSnippets(unsigned char byte);

    WATCHHOST& Host;
    int LastReceived = 0;
    REMEMBERBUFFERWIDE Received{HISTORY, HISTORY};
    REMEMBERBUFFERWIDE Typed{HISTORY, HISTORY};
    char Token[TOKENMAX + 1] = {};
    int TokenCount = 0;
    int TriggerLength[ENTRIES] = {};
    wchar_t TriggerText[ENTRIES][TRIGGERMAX + 1] = {};
    std::wstring TriggerEnds;
    std::string HostName;
    bool Expanding = false;
    int Mode = 0;
    int SequenceState = 0;
    std::unique_ptr<SNIPPETSWIN> Window;
};
