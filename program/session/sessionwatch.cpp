// The session's watch: what WATCH and its snippets window ask of the
// session, the seams of both data roads, and event 8478.
#include "program/session/session.h"

#include "program/screen/snippetswin.h"

#include <cstring>

namespace {

// Gives the table's row, or an empty wide string for an index outside 0 to ENTRIES-1, so a bad
// index never reads past the profile's table.
constexpr wchar_t const* WatchEntry(wchar_t const (*table)[32], int index)
{
    return index >= 0 && index < WATCH::ENTRIES ? table[index] : L"";
}

} // namespace

int SESSION::WatchCheckSerInput(int c, bool first)
{
    return Watcher.CheckSerInput(c, first);
}

int SESSION::WatchCheckKeyInput(wchar_t key)
{
    return Watcher.CheckKeyInput(key) ? 1 : 0;
}

int SESSION::ProcessSnippetsEvent(int arg)
{
    // A nonzero arg stores 1 and zero stores 2. The watcher gets the stored value, and the menu
    // check follows arg.
    Prof.data.ShowSnippets = static_cast<signed char>(arg != 0 ? 1 : 2);
    Watcher.ShowSnippets(Prof.data.ShowSnippets);
    Host.MenuCheck(8478, arg != 0);
    return 1;
}

bool SESSION::WATCHLINK::WatchBusy()
{
    // The watcher counts as busy while a transfer, a script or dialling runs.
    return S.IsTransferActive() || S.IsScriptRunning() || S.IsDialling();
}

wchar_t const* SESSION::WATCHLINK::WatchTrigger(int index)
{
    return WatchEntry(S.Prof.data.AutoReplyIn, index);
}

wchar_t const* SESSION::WATCHLINK::WatchAbbreviation(int index)
{
    return WatchEntry(S.Prof.data.AutoMacShort, index);
}

wchar_t const* SESSION::WATCHLINK::WatchExpansion(int index)
{
    // Uses the same bounds check as WatchEntry, written inline; an index out of range gives an
    // empty string.
    return index >= 0 && index < WATCH::ENTRIES ? S.Prof.data.AutoMacLong[index] : L"";
}

int SESSION::WATCHLINK::WatchSnippetsMode()
{
    return S.Prof.data.ShowSnippets;
}

bool SESSION::WATCHLINK::WatchDeleteWithDel()
{
    SESSIONPROFILEDATA const& p = S.Prof.data;
    int const e = p.ActiveEmulation;
    // True only when the active emulation's index lies within 0 to 31 and its option string holds
    // "{del}".
    return e >= 0 && e < 32 && strstr(p.EmulationOpts[e], "{del}") != nullptr;
}

int SESSION::WATCHLINK::WatchExpand(wchar_t* text, int size)
{
    return S.MakeCtrlWide(text, size);
}

bool SESSION::WATCHLINK::WatchIsSequence(int* state, char c)
{
    return S.EmuLayer.Sequence(state, c);
}

void SESSION::WATCHLINK::WatchReply(int index)
{
    // The index is narrowed to a short for event 8863. The event is posted, so the reply runs
    // later from the session's queue, not inside the watcher's call.
    S.PostEvent(8863, static_cast<short>(index), nullptr);
}

void SESSION::WATCHLINK::WatchFeedKey(wchar_t key)
{
    S.FeedKey(key, false);
}

void SESSION::WATCHLINK::WatchDoString(wchar_t const* text)
{
    S.DoStringWide(text);
}

bool SESSION::WATCHLINK::WatchMainRect(RECT* rect)
{
    return S.Host.MainWindowRect(rect);
}

void SESSION::WATCHLINK::WatchFocusTerminal()
{
    S.SetFocus();
}

void SESSION::WATCHLINK::WatchCloseSnippets()
{
    // Event 8478 with arg 0 is posted rather than handled here.
    S.PostEvent(8478, 0, nullptr);
}
