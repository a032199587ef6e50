// What the host commands of scripts ask of the main window: its list and
// folder dialogs, the scripts' own message box ("DLG_WIN_MSGBOX"), the
// desktop's size and the session tabs (APPSESSION's side of the seams of
// SCRIPTSESSION).
#include "program/shell/app.h"

#include "program/shell/tabs.h"

#include "velmot/core/logit.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/wincontrols.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The message box's text control and its two push buttons, addressed by control class code and
// index inside DLG_WIN_MSGBOX.
CONTROLID const kText{plat::FourCC("STAT"), 0};
CONTROLID const kFirst{plat::FourCC("PUSH"), 0};
CONTROLID const kSecond{plat::FourCC("PUSH"), 1};

} // namespace

int APPSESSION::ScriptMultiRequest(char const* title, std::vector<std::string> const& items)
{
    // The pointers point into the strings held by items, so they stay valid only while items is
    // alive, which covers the whole call below.
    std::vector<char const*> texts;
    for (std::string const& item : items)
        texts.push_back(item.c_str());
    // A null pointer ends the list; the count passed along leaves it out, so items {"a","b"} gives
    // three pointers and a count of 2.
    texts.push_back(nullptr);
    return Owner.ShowMultiRequest(title, static_cast<int>(items.size()), texts.data());
}

std::string APPSESSION::ScriptAskDirectory(char const* title, char const* start)
{
    return Owner.AskDirectory(title, start).Buf();
}

bool APPSESSION::ScriptMessageBox(int kind, char const* title, char const* text)
{
    // An unattended run shows nothing and answers true, as if the first button had been pressed.
    if (gUnattended)
        return true;
    // While the main window is minimized the box gets no owner window.
    plat::WindowRef const owner = Owner.IsMinimized() ? nullptr : Owner.GetWindow();
    DIALOG dialog("DLG_WIN_MSGBOX", owner);
    // If the dialog cannot be made, the answer is false, the same as the second button.
    if (!dialog.IsValid())
        return false;
    std::string shown = text ? text : "";
    int width = 0, height = 0, used = 0;
    // %n stores how many characters were read only once the closing parenthesis has matched, so
    // used stays 0 for a bad prefix. For example, "@(400,200)Hi" gives 400, 200 and used 10.
    if (sscanf(shown.c_str(), "@(%d,%d)%n", &width, &height, &used) == 2 && used > 0 && width > 0 && height > 0) {
        // "@(w,h)": the client area gets that size; the text grows by the
        // difference and both buttons keep their distance from the bottom.
        SIZE const before = dialog.GetClientSize();
        // These differences can be negative, which shrinks the box. A client area of 300x150 asked
        // to be 400x200 gives dx 100 and dy 50.
        int const dx = width - static_cast<int>(before.cx);
        int const dy = height - static_cast<int>(before.cy);
        SIZE const frame = dialog.GetSize();
        // The frame grows by the client's difference, so its borders keep their size.
        dialog.Size(static_cast<int>(frame.cx) + dx, static_cast<int>(frame.cy) + dy);
        CONTROL const label(dialog.GetClientParent(), kText);
        RECT const r = label.GetRect();
        label.Size(static_cast<int>(r.right - r.left) + dx, static_cast<int>(r.bottom - r.top) + dy);
        // MoveRel shifts both buttons right as well as down, so they also keep their distance from
        // the right edge.
        for (CONTROLID const& id : {kFirst, kSecond})
            CONTROL(dialog.GetClientParent(), id).MoveRel(dx, dy);
        // The prefix is removed only after the layout has used it, so the text shown starts after
        // the ")".
        shown.erase(0, static_cast<size_t>(used));
    }
    dialog.SetText(title ? title : "");
    dialog.SetControlText(kText, shown.c_str());
    // For any kind but 12 there is one "OK" button. Kind 12 keeps both of the dialog's buttons
    // with their own labels.
    if (kind != 12) {
        dialog.SetControlText(kFirst, "OK");
        dialog.ShowControl(kSecond, false);
    }
    dialog.CenterOver(Owner.GetWindow());
    int const rc = dialog.Process();
    // The result is true only when the dialog ends with the id of the first push button (index 0).
    // The second button, or any other end, gives false.
    return static_cast<uint32_t>(rc) == plat::FourCC("PUSH") + 0u;
}

void APPSESSION::ScriptDesktopSize(int* width, int* height)
{
    // A WINDOW made on a null reference gives the desktop's size here. Both out-pointers are
    // written without a check, so they must not be null.
    SIZE const desktop = WINDOW(static_cast<plat::WindowRef>(nullptr)).GetSize();
    *width = static_cast<int>(desktop.cx);
    *height = static_cast<int>(desktop.cy);
}

int APPSESSION::ScriptTabCount()
{
    return Owner.GetNumSessions();
}

int APPSESSION::ScriptTabIndex()
{
    // This gives -1 when this session is not in the owner's table.
    return Owner.FindSessionIdx(this);
}

SCRIPTSESSION* APPSESSION::ScriptTabSession(int index)
{
    // The result is null for an index outside the table, or for a session that is not a
    // SCRIPTSESSION.
    return dynamic_cast<SCRIPTSESSION*>(Owner.GetSessionPtr(index));
}

std::wstring APPSESSION::ScriptTabName(int index)
{
    TABS* tabs = Owner.Tabsbar();
    if (!tabs)
        return std::wstring();
    WSTRING const name = tabs->GetNameWide(index);
    // A null buffer gives an empty name. Otherwise the length comes from Length() and not from a
    // terminator.
    return name.Buf() ? std::wstring(name.Buf(), static_cast<size_t>(name.Length())) : std::wstring();
}

void APPSESSION::ScriptTabRename(int index, wchar_t const* name)
{
    if (TABS* tabs = Owner.Tabsbar())
        tabs->RenameButtonWide(index, name);
}

int APPSESSION::ScriptTabFind(wchar_t const* name)
{
    // This gives -1 when there is no tabs bar, when the name is null, or when no tab has that
    // name.
    return Owner.FindSessionIdx(name);
}

void APPSESSION::ScriptTabSwitch(int index)
{
    Owner.SwitchSession(index);
}

void APPSESSION::ScriptTabColour(int index, int colour)
{
    Owner.SetSessionColor(Owner.GetSessionPtr(index), colour);
}

void APPSESSION::ScriptTabBlink(int index, int state)
{
    if (TABS* tabs = Owner.Tabsbar())
        tabs->SetButtonBlinking(index, state);
}

int APPSESSION::ScriptNewSession(char const* profile, int flag, wchar_t const* title, char const* connect,
                                 char const* script)
{
    // There is no keymap, translation or holder, and the colour is -1. The flag becomes the
    // background argument. The result is the new tab's index, or 0 when the table is full.
    return Owner.NewSession(profile, nullptr, nullptr, nullptr, -1, static_cast<signed char>(flag), title, connect,
                            script);
}

std::string APPSESSION::ScriptConvertLearn(STRING const& record)
{
    // The buffer from ConvertLearn is copied and then freed here, so the caller owns nothing. A
    // null result gives an empty string.
    char* items = APP::ConvertLearn(record);
    std::string const out = items ? items : "";
    free(items);
    return out;
}
