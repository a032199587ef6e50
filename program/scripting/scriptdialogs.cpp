// SCRIPT::ProcessDialogs: the host commands of dialogs and session tabs,
// and what SCRIPTSESSION answers for them without a main window.
#include "program/scripting/script.h"

#include "program/scripting/scriptsession.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Case-insensitive match of a sub-word or action against a word.
bool Is(std::string const& a, char const* b)
{
    return stricmp(a.c_str(), b) == 0;
}

// text cut to at most size bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t size)
{
    if (text.size() <= size)
        return text;
    size_t end = size;
    // Stepping back over continuation bytes (10xxxxxx) from the cut point stops at the lead byte
    // of the character that would be split: "aé" (61 C3 A9) cut to 2 sees A9 at index 2, steps to
    // index 1 (C3) and keeps "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

int SCRIPT::ProcessDialogs(std::string& result)
{
    SCRIPTARGS const& a = ArgBlock;
    int const count = a.Count;
    // n is the first argument's numeric value, 0 when there is none.
    int const n = count > 0 ? a.Value[0] : 0;
    std::string const text = a.Arg(0);
    SESSION& s = Session;
    SESSIONHOST& host = s.Host;
    switch (Current->id) {
    case 1:   // ask
    case 2: { // askp
        // With no argument the prompt is a single space.
        std::string const prompt = count > 0 ? text : " ";
        // The answer's work buffer holds 255 bytes: a longer preset is cut
        // on a character boundary.
        char answer[256] = {};
        // Only ask takes a preset from argument 1; askp starts empty and passes 1 to the host
        // call.
        if (Current->id == 1 && count > 1) {
            std::string const preset = CutUtf8(a.Arg(1), sizeof answer - 1);
            memcpy(answer, preset.data(), preset.size());
        }
        // A script's question offers no box to keep the answer: nothing
        // would keep it.
        if (host.AskText("QOR", prompt.c_str(), answer, sizeof answer, Current->id == 2 ? 1 : 0, nullptr)) {
            // The host may fill the whole buffer, so the last byte is forced to a terminator
            // before copying.
            answer[sizeof answer - 1] = '\0';
            result = answer;
            return 0;
        }
        // A cancel answers "##CANCEL##" with return code 1; an answer returns 0.
        result = "##CANCEL##";
        return 1;
    }
    case scriptid::MSGBOX:
        return DoMsgBox(result);
    case 44: { // request
        // Up to four button labels come from arguments 1 to 4; a missing one leaves its pointer
        // null, and labels owns the strings so the pointers stay valid through ShowRequest.
        std::string labels[4];
        char const* given[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (a.Has(i + 1)) {
                labels[i] = a.Arg(i + 1);
                given[i] = labels[i].c_str();
            }
        }
        char const* chosen = host.ShowRequest(text.c_str(), given[0], given[1], given[2], given[3], nullptr);
        // A null choice becomes "##CANCEL##", still with return code 0.
        result = chosen ? chosen : "##CANCEL##";
        return 0;
    }
    case 45: { // requestlist
        std::vector<std::string> items;
        // Example: "a||b|c" gives a, b and c; once 28 items are taken the remainder from the
        // current position is one last item, so 30 bar-separated items yield 29, the last
        // "x29|x30".
        if (count == 2) {
            // One "|" list: empty items dropped, 28 items and the rest.
            std::string const list = a.Arg(1);
            size_t at = 0;
            while (at < list.size()) {
                if (items.size() == 28) {
                    items.push_back(list.substr(at)); // the rest, bars and all
                    break;
                }
                size_t const bar = list.find('|', at);
                std::string const item = list.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                if (!item.empty())
                    items.push_back(item);
                at = bar == std::string::npos ? list.size() : bar + 1;
            }
        } else {
            // With only a title the list is empty; with more than two arguments each one after the
            // title is an item.
            for (int i = 1; i < count; ++i)
                items.push_back(a.Arg(i));
        }
        int const chosen = Session.ScriptMultiRequest(text.c_str(), items);
        result = std::to_string(chosen);
        // The chosen number is both the answer text and the return code.
        return chosen;
    }
    case 20:   // getfilename
    case 22: { // getfoldername
        // The start path is cut to 259 bytes on a character boundary.
        std::string const start = CutUtf8(a.Arg(1), 259);
        std::string const chosen = Current->id == 20 ? std::string(host.AskFilename(text.c_str(), start.c_str(),
                                                                                      nullptr).Buf())
                                                     : Session.ScriptAskDirectory(text.c_str(), start.c_str());
        // An empty choice is a cancel, answered with return code 1.
        if (chosen.empty()) {
            result = "##CANCEL##";
            return 1;
        }
        result = chosen;
        return 0;
    }
    case 21: { // getfilenames
        std::string const start = CutUtf8(a.Arg(1), 259);
        std::vector<std::string> names;
        host.AskFilenames(text.c_str(), start.c_str(), &names);
        // Unlike getfilename, a cancel here returns 0.
        if (names.empty()) {
            result = "##CANCEL##";
            return 0;
        }
        // Names are joined by argument 2 when given, else by a space.
        std::string const separator = a.Has(2) ? a.Arg(2) : " ";
        result.clear();
        for (size_t i = 0; i < names.size(); ++i)
            result += (i ? separator : std::string()) + names[i];
        return 0;
    }
    case 37: // notify
        s.Notify(text.c_str(), 0);
        return 0;
    case 41: // playsound
        s.PlayTune(text.c_str(), false);
        return 0;
    case 3: // beep
        // 0 or no argument sounds once.
        s.Alarm(n == 0 ? 1 : n);
        return 0;
    case 75: // sessiontabs
        return DoSessionTabs(result);
    // Any other id does nothing and returns 0.
    default:
        return 0;
    }
}

bool SCRIPT::UserMessageBox(int kind, char const* title, char const* text)
{
    // The box shows its text as the script laid it out: the alerts' mark
    // against reflowing a text with line ends means nothing here and is
    // taken off (so that a size "@(w,h)" behind it still counts), and each
    // line end (CR, LF or both) is a line break of the box.
    static char const kNoWrap[] = "##NOWRAP##\r";
    // A null text shows an empty box.
    std::string in = text ? text : "";
    if (in.compare(0, sizeof kNoWrap - 1, kNoWrap) == 0)
        in.erase(0, sizeof kNoWrap - 1);
    std::string shown;
    for (size_t i = 0; i < in.size(); ++i) {
        // CR LF becomes one '\n', a lone CR becomes '\n' and a lone LF stays: "a\r\nb\rc" shows
        // "a\nb\nc".
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
            ++i;
        shown += in[i] == '\r' ? '\n' : in[i];
    }
    return Session.ScriptMessageBox(kind, title, shown.c_str());
}

int SCRIPT::DoMsgBox(std::string& result)
{
    std::string text = ArgBlock.Arg(0);
    // The kind is argument 1's numeric value, 0 when not given.
    int const kind = ArgBlock.Count > 1 ? ArgBlock.Value[1] : 0;
    // Only a text with a line end gets the mark, and the marked text is cut to 512 bytes, mark
    // included.
    if (text.find_first_of("\r\n") != std::string::npos) {
        text = "##NOWRAP##\r" + text;
        if (text.size() > 512)
            text.resize(512);
    }
    SESSIONHOST& host = Session.Host;
    switch (kind) {
    case 0:
        host.InfoMsg(text.c_str());
        result = "##OK##";
        return 0;
    case 1:
        host.ErrorMsg(text.c_str());
        result = "##OK##";
        return 0;
    case 2:
        // Yes returns 1 and No returns 0.
        if (host.YesNoRequest("QOR ", text.c_str())) {
            result = "##YES##";
            return 1;
        }
        result = "##NO##";
        return 0;
    // Kinds 10 to 12 go through UserMessageBox, which takes the mark off again; only 12 asks yes
    // or no.
    case 10:
    case 11:
        UserMessageBox(kind, "QOR ", text.c_str());
        result = "##OK##";
        return 0;
    case 12:
        if (UserMessageBox(kind, "QOR ", text.c_str())) {
            result = "##YES##";
            return 1;
        }
        result = "##NO##";
        return 0;
    default:
        // Kinds 3 to 9, above 12 and negative show nothing.
        return 0;
    }
}

int SCRIPT::DoSessionTabs(std::string& result)
{
    SCRIPTARGS const& a = ArgBlock;
    int const count = a.Count;
    std::string const word = a.Arg(0);
    SCRIPTSESSION& s = Session;
    // Every failure leaves the same text, "##ERROR##" like every other
    // command (return code 6: a wrong sub-word or count; 0: no such tab).
    result = "##ERROR##";
    // "##NULL##" stands for an omitted argument and reads as empty, so the call below gets a null
    // pointer for it.
    auto Arg = [&](int i) {
        std::string v = a.Arg(i);
        return v == "##NULL##" ? std::string() : v;
    };
    if (Is(word, "NEWSESSION")) {
        if (count < 3 || count > 6)
            return 6;
        std::string const title = Arg(1), profile = Arg(3), connect = Arg(4), script = Arg(5);
        // f is 1 when argument 2's number is 0, else 0.
        int const f = a.Value[2] == 0 ? 1 : 0;
        WSTRING wide(title.c_str(), UNICODE_CPUTF8);
        // Empty profile, title, connect text or script pass null; the new tab's index is the
        // answer.
        int const index = s.ScriptNewSession(profile.empty() ? nullptr : profile.c_str(), f,
                                             title.empty() ? nullptr : wide.Buf(),
                                             connect.empty() ? nullptr : connect.c_str(),
                                             script.empty() ? nullptr : script.c_str());
        result = std::to_string(index);
        return 0;
    }
    if (Is(word, "CLOSEATEXIT")) {
        if (count != 1)
            return 6;
        SetCloseTab(true);
        result = "##OK##";
        return 0;
    }
    if (Is(word, "GETCURRENTINDEX")) {
        if (count != 1)
            return 6;
        result = std::to_string(s.ScriptTabIndex());
        return 0;
    }
    if (Is(word, "GETINDEXBYNAME")) {
        if (count != 2)
            return 6;
        WSTRING wide(a.Arg(1).c_str(), UNICODE_CPUTF8);
        result = std::to_string(s.ScriptTabFind(wide.Buf()));
        return 0;
    }
    if (Is(word, "GETCOUNT")) {
        if (count != 1)
            return 6;
        result = std::to_string(s.ScriptTabCount());
        return 0;
    }
    struct SUB {
        char const* Name;
        int Min, Max;
    };
    // Counts include the sub-word itself: GETNAME takes 1 or 2 (an optional index), SWITCHTO 2
    // (the index), the others 3 (index and value).
    static SUB const subs[] = {{"GETNAME", 1, 2},     {"SETNAME", 3, 3},    {"SWITCHTO", 2, 2},
                               {"SETCOLOR", 3, 3},    {"SETBLINKING", 3, 3}, {"MENUEVENT", 3, 3},
                               {"RUNSCRIPT", 3, 3},   {"SEND", 3, 3}};
    SUB const* sub = nullptr;
    for (SUB const& x : subs) {
        if (Is(word, x.Name))
            sub = &x;
    }
    // An unknown sub-word or a count outside its range returns 6 with "##ERROR##".
    if (!sub || count < sub->Min || count > sub->Max)
        return 6;
    int const tabs = s.ScriptTabCount();
    // No index or -1 means the current tab.
    int index = count > 1 ? a.Value[1] : -1;
    if (index == -1)
        index = s.ScriptTabIndex();
    // SWITCHTO clamps an index past the end to the last tab: with 3 tabs, 7 becomes 2; with no
    // tabs it becomes -1 and fails below.
    if (Is(word, "SWITCHTO") && index >= tabs)
        index = tabs - 1;
    // Any other index outside 0 to tabs-1 keeps "##ERROR##" and returns 0.
    if (index < 0 || index >= tabs)
        return 0;
    std::string const value = a.Arg(2);
    if (Is(word, "GETNAME")) {
        std::wstring const name = s.ScriptTabName(index);
        // The tab name is wide text, converted to UTF-8 for the answer.
        WSTRING wide(name.c_str(), static_cast<int32_t>(name.size()));
        result = wide.AsUtf8().Buf();
        return 0;
    }
    if (Is(word, "SETNAME")) {
        WSTRING wide(value.c_str(), UNICODE_CPUTF8);
        s.ScriptTabRename(index, wide.Buf());
    } else if (Is(word, "SWITCHTO")) {
        s.ScriptTabSwitch(index);
    } else if (Is(word, "SETCOLOR")) {
        s.ScriptTabColour(index, a.Value[2]);
    } else if (Is(word, "SETBLINKING")) {
        s.ScriptTabBlink(index, a.Value[2]);
    } else {
        // Menu events, scripts and keys go to the session of the tab; a tab without one keeps
        // "##ERROR##".
        SCRIPTSESSION* target = s.ScriptTabSession(index);
        if (!target)
            return 0;
        if (Is(word, "MENUEVENT")) {
            std::string const line = "^MENU=" + value;
            target->DoString(line.c_str());
        } else if (Is(word, "RUNSCRIPT")) {
            target->PostEvent(8125, 0, value.c_str());
        } else {
            // SEND: typed into the tab's session with caret notation, in
            // its code page as `send` types.
            std::vector<wchar_t> buffer(std::max<size_t>(256, 4 * value.size() + 1), L'\0');
            WSTRING const wide = KeysOfText(value, target->Prof.data.CodePage);
            size_t const len = std::min<size_t>(static_cast<size_t>(wide.Length()), buffer.size() - 1);
            std::copy(wide.Buf(), wide.Buf() + len, buffer.begin());
            int const made = target->MakeCtrlWide(buffer.data(), static_cast<int>(buffer.size()));
            // A negative MakeCtrlWide result falls back to the length up to the terminator.
            int const length = made < 0 ? static_cast<int>(wcslen(buffer.data())) : made;
            target->EmuLayer.FeedKeyString(buffer.data(), length, 1);
        }
    }
    result = "##OK##";
    return 0;
}

std::string SCRIPT::WindowState(std::string const& action)
{
    SESSIONHOST& host = Session.Host;
    // An unknown action changes nothing; the answer always reports the window's state afterwards.
    if (Is(action, "MINIMIZE")) {
        host.MinimizeMainWindow(true);
    } else if (Is(action, "MAXIMIZE")) {
        host.MaximizeMainWindow();
    } else if (Is(action, "RESTORE")) {
        host.MinimizeMainWindow(false);
    } else if (Is(action, "ACTIVATE")) {
        host.BringMainWindowBack();
        host.ShowMainWindow(true);
    } else if (strnicmp(action.c_str(), "MOVE:", 5) == 0) {
        int x = 0, y = 0;
        RECT r{};
        // "MOVE:x,y" keeps the width and height and moves the top-left corner: an 800 by 600
        // window with "MOVE:10,20" ends at 10,20 to 810,620; nothing moves when the two numbers do
        // not parse or no rectangle is given.
        if (sscanf(action.c_str() + 5, "%d,%d", &x, &y) == 2 && host.MainWindowRect(&r)) {
            long const w = r.right - r.left, h = r.bottom - r.top;
            r.left = x;
            r.top = y;
            r.right = x + w;
            r.bottom = y + h;
            host.MoveMainWindow(r);
        }
    }
    // Minimized is checked before maximized.
    return host.IsMainWindowMinimized() ? "MINIMIZED" : host.IsMainWindowMaximized() ? "MAXIMIZED" : "NORMAL";
}

// ---------------------------------------------------------------------------
// SCRIPTSESSION: the answers without a main window

int SCRIPTSESSION::ScriptStartProgram(std::vector<std::string> const& argv, int mode)
{
    // Any nonzero low byte of mode starts the program with the wait and keep-events flags;
    // otherwise no flags are passed.
    unsigned long const flags = (mode & 0xFF) ? (OSYS::STARTPROGRAM_WAIT | OSYS::STARTPROGRAM_KEEPEVENTS) : 0;
    int code = 0;
    if (!OSYS::StartProgramArgv(argv, nullptr, flags, nullptr, &code)) {
        LOGIT("SCRIPTSESSION::ScriptStartProgram cannot start %s\n", argv.empty() ? "" : argv[0].c_str());
        // The result (0) is also that of a program that ended with 0: the
        // user is told.
        STRING text;
        text.Format(OSYS::GetStringFromResource("IDS_START_PROGRAM_FAILED").Buf(), argv.empty() ? "" : argv[0].c_str());
        Host.ErrorMsg(text.Buf());
        return 0;
    }
    // The exit code's low 15 bits go into the upper half and bit 0 is set: exit code 3 gives
    // 0x30001, so a started program never answers 0.
    return ((code & 0x7FFF) << 16) | 1;
}

bool SCRIPTSESSION::ScriptControlKeyDown()
{
    KEYBOARD* keyboard = KEYBOARD::GetInstance();
    // False when there is no keyboard instance.
    return keyboard && keyboard->GetKeyState(17);
}

void SCRIPTSESSION::ScriptSetUnattended(int on)
{
    // The flag is set only when UnattendedFlag gives one; the status bar is updated either way.
    if (signed char* flag = UnattendedFlag())
        *flag = static_cast<signed char>(on);
    UpdateStatusbar(false);
}

// Without a main window the desktop size is 0 by 0.
void SCRIPTSESSION::ScriptDesktopSize(int* width, int* height)
{
    *width = 0;
    *height = 0;
}

bool SCRIPTSESSION::ScriptMessageBox(int kind, char const* title, char const* text)
{
    // Only kind 12 asks; every other kind shows an information box and counts as yes.
    if (kind == 12)
        return Host.YesNoRequest(title, text);
    Host.InfoMsg(text);
    return true;
}
