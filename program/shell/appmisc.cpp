// Window position and look: where a new main window opens and how large it
// is, and the display options (menu bar, bars, scroll bar, tab bar,
// colours, transparency) applied again whenever settings or tabs change.
#include "program/shell/app.h"

#include "program/shell/helper.h"
#include "program/shell/tabs.h"

#include "platform/events/windowstate.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"

#include <cstdio>
#include <cstring>

namespace startuppos {

// Fills each of left, top, width and height from the first source that gives it, in this order:
// the "POS" text, then the host-directory entry, then the stored registry text, and finally a size
// centred on the desktop.
RESULT Compute(INPUT const& in)
{
    RESULT r;
    int left = -1, top = -1, width = -1, height = -1, maximised = 0;
    bool explicitPos = false;
    if (!in.Pos.empty()) {
        sscanf(in.Pos.c_str(), "%d , %d , %d , %d", &left, &top, &width, &height);
        explicitPos = true;
    }
    // The entry position is read only when "POS" did not set left, so an explicit "POS" always
    // wins.
    if (left == -1 && !in.EntryPos.empty()) {
        sscanf(in.EntryPos.c_str(), "%d , %d , %d , %d", &left, &top, &width, &height);
        explicitPos = true;
    }
    // With no stored text the window takes three quarters of the desktop, capped at 1024 by 768; a
    // 1280 by 800 desktop gives 960 by 600 at (160, 100), and a 1920 by 1080 desktop gives 1024 by
    // 768.
    if (width == -1 && height == -1) {
        if (in.Stored.empty()) {
            width = 3 * in.Desktop.cx < 4100 ? 3 * in.Desktop.cx / 4 : 1024;
            height = 3 * in.Desktop.cy < 3076 ? 3 * in.Desktop.cy / 4 : 768;
            left = (in.Desktop.cx - width) / 2;
            top = (in.Desktop.cy - height) / 2;
        } else {
            sscanf(in.Stored.c_str(), "%d , %d , %d , %d ; %d", &left, &top, &width, &height, &maximised);
            r.FromRegistry = true;
        }
    }
    // A top edge more than 10 pixels above the display is pulled down to -5.
    if (top < -10)
        top = -5;
    // Later instances without an explicit position are cascaded by 24 pixels per step; for
    // instance 3 both edges move by 48, and for instance 21 left moves by 480 while top wraps back
    // to an offset of 0.
    if (in.Instance >= 2 && !explicitPos) {
        left += ((in.Instance - 1) % 60) * 24;
        top += ((in.Instance - 1) % 20) * 24;
    }
    // A window on no display opens where it can be seen.
    bool onDisplay = false;
    for (RECT const& d : in.Displays) {
        // The right and bottom edges count as outside, so a window that only shares an edge with a
        // display does not touch it.
        bool const touches = left < d.right && left + width > d.left && top < d.bottom && top + height > d.top;
        onDisplay = onDisplay || touches;
    }
    if (!onDisplay) {
        // Only the corner is moved here; the computed size is kept.
        left = 20;
        top = 40;
    }
    r.Position = POINT{left, top};
    r.Size = SIZE{width, height};
    r.Maximised = maximised;
    return r;
}

} // namespace startuppos

// Each output pointer may be null and is then skipped; the function always returns 0.
int APP::InitStartupWinPos(POINT* position, SIZE* size, int* maximised, signed char* fromRegistry)
{
    LOGIT("APP::InitStartupWinPos\n");
    startuppos::INPUT in;
    in.Desktop = WINDOW(static_cast<plat::WindowRef>(nullptr)).GetSize();
    STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    REGISTRY key(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(), REGISTRY::READWRITE);
    STRING stored;
    if (key.Read("WindowPositionMain", &stored))
        in.Stored = stored.Buf();
    // The buffer starts zeroed, so a failed copy leaves an empty string and no "POS" position.
    char pos[80] = {};
    if (CopyArgString("POS", pos, sizeof pos))
        in.Pos = pos;
    // A window that calls a host-directory entry opens where the entry
    // says, unless "POS" said otherwise.
    if (strncmp(ConnectText, "^CALL=", 6) == 0 && Phonebook) {
        char entryPos[260] = {};
        if (Phonebook->QueryPositionByName(ConnectText + 6, entryPos))
            in.EntryPos = entryPos;
    }
    in.Instance = InstanceNo;
    for (plat::RectI const& d : plat::GetDisplayBounds())
        in.Displays.push_back(RECT{d.left, d.top, d.right, d.bottom});
    startuppos::RESULT const r = startuppos::Compute(in);
    LOGIT("APP::InitStartupWinPos CGGetDisplaysWithRect returned %d display, first is %08lx\n",
          static_cast<int>(in.Displays.size()), 0ul);
    LOGIT("APP::InitStartupWinPos returns %d, %d, %d, %d\n", r.Position.x, r.Position.y, r.Size.cx, r.Size.cy);
    if (position)
        *position = r.Position;
    if (size)
        *size = r.Size;
    if (maximised)
        *maximised = r.Maximised;
    if (fromRegistry)
        *fromRegistry = r.FromRegistry ? 1 : 0;
    return 0;
}

// Compares the session profile and program settings with the cached values in Look, shows or hides
// each bar while summing its pixel change, then resizes the client area by that sum or only
// repaints.
void APP::TrackChanges(signed char force, int deltaX, int deltaY)
{
    LOGIT("APP::TrackChanges\n");
    CURRENTSESSIONPTR session(*this);
    // Without a session or a tab bar, or while closing, nothing is applied.
    if (!session || !pTabsbar || Closing)
        return;
    SESSIONPROFILEDATA const& p = session->Prof.data;
    PROGRAMSETTINGSDATA const& s = ProgSettings.data;
    bool changed = force != 0;
    int vdelta = deltaY;

    if (p.ShowMenu != Look.Menu) {
        // The menu bar stays: a window of this desktop shows its own.
        Look.Menu = p.ShowMenu;
        changed = true;
    }
    int toolbarDelta = 0, userbarDelta = 0, tabsDelta = 0, statusDelta = 0, chatDelta = 0, scrollDelta = 0;
    bool partChanged = false;
    if (pToolbar)
        partChanged |= pToolbar->Show(p.ShowToolbar != 0, &toolbarDelta) != 0;
    // The scroll bar is shown only when the profile asks for it and the scrollback holds at least
    // one line.
    bool const scrollbar = (p.ShowScrollbar && s.ScrollbackLines > 0);
    partChanged |= ShowScrollbar(scrollbar, &scrollDelta) != 0;
    // The scroll bar's change goes into the width, while every other bar changes the height.
    deltaX += scrollDelta;
    if (pUserbar)
        partChanged |= pUserbar->Show(p.ShowUserbar != 0, &userbarDelta) != 0;
    TabsVisible = GetNumSessions() >= 2 || s.ShowTabsAlways;
    partChanged |= pTabsbar->ShowTabs(TabsVisible, &tabsDelta) != 0;
    pTabsbar->SetCloseIconMode(s.TabsCloseButtonMode);

    int const active = pTabsbar->ActiveIndex();
    bool explicitColour = false;
    // With no active tab the colour is 0.
    COLORREF const colour = active >= 0 ? pTabsbar->GetButtonColorcodeRGB(active, true, &explicitColour) : 0;
    // A tab bar with no height turns the colour mode off.
    int const mode = s.ColorfulTabs > 0 && pTabsbar->QuerySizeY() > 0 ? s.ColorfulTabs : 0;
    if (colour != Look.TabColour || mode != Look.ColourMode) {
        // The tab bar gets a new overlay only when the mode changes, but the other bars are
        // updated when either the colour or the mode changes.
        if (mode != Look.ColourMode)
            pTabsbar->SetColorOverlay(mode);
        for (WINDOWPART* part : {pUserbar.get(), static_cast<WINDOWPART*>(pChatbar.get()), pStatusbar.get()}) {
            if (part)
                part->SetColorOverlay(colour, mode);
        }
        Look.TabColour = colour;
        Look.ColourMode = mode;
    }
    if (pStatusbar)
        partChanged |= pStatusbar->Show(p.ShowStatusline != 0, &statusDelta) != 0;
    Look.Leds = p.ShowLeds;
    if (pChatbar)
        partChanged |= pChatbar->Show(p.ShowChat != 0, &chatDelta) != 0;

    // The profile value sits in the upper 16 bits and the settings value in the lower ones, so a
    // change in either shows as a new number; profile 3 and settings 200 give 196808.
    int const packed = p.Transparency << 16 | s.Transparency;
    if (packed != Look.Transparency) {
        HELPER::SetTransparency(*this, *session, s.Transparency, p.Transparency);
        Look.Transparency = packed;
    }
    Look.Device = p.ActiveDevice;
    Look.Transfer = p.ActiveTransfer;

    MenuCheck(8290, p.ShowMenu != 0);
    MenuCheck(8291, p.ShowToolbar != 0);
    MenuCheck(8292, p.ShowUserbar != 0);
    MenuCheck(8293, p.ShowChat != 0);
    MenuCheck(8295, p.ShowScrollbar != 0);
    MenuCheck(8294, p.ShowStatusline != 0);
    SetWindowTitle(nullptr);

    if (changed || partChanged) {
        vdelta += toolbarDelta + userbarDelta + tabsDelta + statusDelta + chatDelta;
        LOGIT("APP::TrackChanges sizing delta_x= %d, delta_y= %d\n", deltaX, vdelta);
        // A maximised window is not resized directly here; a sizing message is posted instead.
        if (IsMaximized()) {
            PostUserMessage(MSG_DOSIZING, 1, 0);
        } else {
            SIZE const client = GetClientSize();
            // Setting LastCx to -1 before DoSizing means that any comparison DoSizing makes with
            // the previous width cannot match a real width.
            LastCx = -1;
            DoSizing(client.cx + deltaX, client.cy + vdelta);
        }
    } else {
        // Nothing changed in size, so the window is only repainted.
        Invalidate();
    }
    LOGIT("APP::TrackChanges done\n");
}
