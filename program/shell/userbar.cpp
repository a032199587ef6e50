#include "program/shell/userbar.h"

#include "program/settings/sessionprofile.h"
#include "program/session/session.h"
#include "program/shell/helper.h"

#include "velmot/core/checksums.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winicons.h"
#include "velmot/gui/winmenu.h"

#include "platform/draw/icons.h"
#include "platform/events/views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr uint32_t kUserBarIdc = plat::FourCC("IDC_");

// The picture of a slot: its icon number as text (not a number: 0).
int PictureOf(char const (&icon)[5])
{
    char text[6] = {};
    memcpy(text, icon, sizeof icon);
    return USERBAR::ICON_FIRST + 2 * atoi(text);
}

bool HasButton(SESSIONPROFILEDATA const& p, int slot)
{
    // The standard "Send 'exit'" ends a shell: a block-mode session (3270,
    // 5250) has none, and the button would only type "exit" into the
    // host's form.
    if (EMULATION::IsBlockMode(p.ActiveEmulation) && SESSIONPROFILE::IsExitButton(p, slot))
        return false;
    return p.UserDesc[slot][0] != 0 || p.UserValue[slot][0] != 0;
}

// A profile's text field may lack its terminator; reads stop at the field.
std::wstring Field(wchar_t const* text, size_t size)
{
    return std::wstring(text, wcsnlen(text, size));
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry

int USERBAR::ButtonWidth(int labelWidth, int sampleWidth, int barWidth, int fixed)
{
    if (fixed > 0)
        return std::max((barWidth - 7 - 8 * fixed) / fixed, 1);
    int const margin = static_cast<int>(((sampleWidth / 8 + sampleWidth) / 4) * 3.4);
    return margin + std::max(labelWidth, 1) + 9;
}

int USERBAR::WrapRows(std::vector<int> const& widths, int barWidth)
{
    int const room = barWidth - 8;
    int x = 7, rows = 0;
    for (int w : widths) {
        if (room <= x + w) {
            ++rows;
            x = 7;
        }
        x += w + 8;
    }
    return rows;
}

std::vector<USERBAR::PLACE> USERBAR::Places(std::vector<int> const& widths, int barWidth, bool wrap,
                                            int fontHeight)
{
    std::vector<PLACE> places;
    int const room = wrap ? barWidth - 8 : barWidth - 24;
    int x = 7, y = 4;
    for (int w : widths) {
        if (wrap && room <= x + w) {
            y += fontHeight + 8;
            x = 7;
        }
        places.push_back(PLACE{x, y, room > x + w || wrap});
        x += w + 8;
    }
    return places;
}

uint32_t USERBAR::DefinitionsCrc(SESSIONPROFILEDATA const& p)
{
    // Each text up to its end, after its length (so that a text cannot pass
    // for the end of the one before it): what the buttons show, not the
    // unused rest of the fields, 45 KB in all, which every look at the bar
    // went through (five times before the first window was painted).
    CRC crc;
    auto add = [&crc](void const* text, size_t length, size_t unit) {
        uint32_t const n = static_cast<uint32_t>(length);
        crc.UpdateCrc(reinterpret_cast<char const*>(&n), sizeof n);
        crc.UpdateCrc(static_cast<char const*>(text), static_cast<uint32_t>(length * unit));
    };
    for (int i = 0; i < NUMSLOTS; ++i) {
        add(p.UserIcon[i], strnlen(p.UserIcon[i], sizeof p.UserIcon[i]), 1);
        add(p.UserDesc[i], wcsnlen(p.UserDesc[i], std::size(p.UserDesc[i])), sizeof(wchar_t));
        add(p.UserValue[i], wcsnlen(p.UserValue[i], std::size(p.UserValue[i])), sizeof(wchar_t));
    }
    return crc.Value;
}

std::wstring USERBAR::TooltipText(wchar_t const* command)
{
    std::wstring text = command ? command : L"";
    static constexpr wchar_t kConnect[] = L"^connect=";
    size_t const n = wcslen(kConnect);
    if (text.size() >= n && wcsnicmp(text.c_str(), kConnect, n) == 0 && text.find(L'@') != std::wstring::npos)
        return std::wstring(kConnect) + L"***";
    return text;
}

// ---------------------------------------------------------------------------
// Construction

USERBAR::USERBAR(APP& owner, int width)
    : CHILDWINDOW(owner.GetClientParent(), CONTROLID{kUserBarIdc, 16}, 0, 0, std::max(width, 1), 20, 0, "QorUserBar"),
      Owner(owner)
{
    LOGIT("USERBAR::USERBAR\n");
    Tips = std::make_unique<TOOLTIPS>(AsParent());
    plat::SetViewObjectName(GetControlRef(), "userBar");
    plat::SetViewAccessibleName(GetControlRef(), "User buttons");
    COLORREF const face = OSYS::GetSysColor(15);
    Top = OSYS::CalcColorBlend(OSYS::GetSysColor(22), face, 70);
    Bottom = OSYS::CalcColorBlend(OSYS::GetSysColor(22), face, 100);
    Font = HELPER::LoadButtonFont(&FontHigh);
    Size(std::max(width, 1), FontHigh + 15);
    LOGIT("USERBAR::USERBAR done\n");
}

USERBAR::~USERBAR()
{
    DestroyButtons();
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
}

int USERBAR::MeasureText(wchar_t const* text)
{
    WINDC dc(nullptr, RECT{}, false);
    if (Font)
        dc.SelectFont(Font);
    SIZE const size = dc.GetTextSizeW(text);
    if (Font)
        dc.DeselectFont(Font);
    return size.cx;
}

// ---------------------------------------------------------------------------
// Buttons

void USERBAR::MeasureButtons(SESSIONPROFILEDATA const& p)
{
    int const sample = MeasureText(L"bcnk");
    int const barWidth = CONTROL::GetSize().cx;
    for (int i = 0; i < NUMSLOTS; ++i) {
        SLOT& s = Slots[static_cast<size_t>(i)];
        std::wstring const label = Field(p.UserDesc[i], 32);
        s.LabelWidth = std::max(label.empty() ? 1 : MeasureText(label.c_str()), 1);
        s.Width = ButtonWidth(s.LabelWidth, sample, barWidth, p.UserButtonFixedPerRow);
    }
}

void USERBAR::CreateButton(int slot)
{
    SLOT& s = Slots[static_cast<size_t>(slot)];
    if (s.Button)
        return;
    s.Button = std::make_unique<QORBUTTON>(AsParent(), CONTROLID{static_cast<uint32_t>(slot), 0}, 0, 0,
                                           std::max(s.Width, 1), FontHigh + 7);
    s.Button->SetType(1);
    plat::SetViewObjectName(s.Button->GetControlRef(), "userButton" + std::to_string(slot));
    s.Button->SetTextAlign(QORBUTTON::ALIGN_CENTER);
    s.Button->SetImage(ICON_FIRST);
    s.LabelWidth = -1;
    s.Picture = 0;
}

void USERBAR::DestroyButton(int slot)
{
    SLOT& s = Slots[static_cast<size_t>(slot)];
    if (!s.Button)
        return;
    Tips->DeleteTooltip(*s.Button);
    s.Button.reset();
}

void USERBAR::DestroyButtons()
{
    for (int i = 0; i < NUMSLOTS; ++i)
        DestroyButton(i);
}

void USERBAR::CreateButtons(SESSIONPROFILEDATA const& p)
{
    for (int i = 0; i < NUMSLOTS; ++i) {
        bool const had = Slots[static_cast<size_t>(i)].Button != nullptr;
        if (HasButton(p, i))
            CreateButton(i);
        else
            DestroyButton(i);
        if (had != (Slots[static_cast<size_t>(i)].Button != nullptr))
            LayoutNeeded = true;
    }
    MeasureButtons(p);
    CHILDWINDOW::Invalidate(nullptr);
}

std::vector<int> USERBAR::ExistingWidths() const
{
    std::vector<int> widths;
    for (SLOT const& s : Slots)
        if (s.Button)
            widths.push_back(s.Width);
    return widths;
}

int USERBAR::QuerySizeY(SESSIONPROFILEDATA const& p, int width)
{
    if (!p.ShowUserbar)
        return 0;
    if (!p.UserButtonWrap)
        return FontHigh + 15;
    MeasureButtons(p);
    // Every defined button counts, made yet or not, so that the height is
    // right before the first arranging.
    std::vector<int> widths;
    for (int i = 0; i < NUMSLOTS; ++i)
        if (HasButton(p, i))
            widths.push_back(Slots[static_cast<size_t>(i)].Width);
    return FontHigh + 15 + WrapRows(widths, width) * (FontHigh + 8);
}

void USERBAR::ArrangeButtons(SESSIONPROFILEDATA const& p, int width)
{
    if (!IsValid() || ShownState != 1)
        return;
    if (width < 0)
        width = CONTROL::GetSize().cx;
    MeasureButtons(p);
    std::vector<int> slots;
    for (int i = 0; i < NUMSLOTS; ++i)
        if (Slots[static_cast<size_t>(i)].Button)
            slots.push_back(i);
    std::vector<PLACE> const places = Places(ExistingWidths(), width, p.UserButtonWrap != 0, FontHigh);
    COLORREF top = 0, bottom = 0;
    GetGradientColors(&top, &bottom, nullptr, nullptr);
    SomeButtonsHidden = false;
    for (size_t k = 0; k < slots.size(); ++k) {
        int const i = slots[k];
        SLOT& s = Slots[static_cast<size_t>(i)];
        QORBUTTON& b = *s.Button;
        Tips->SetTooltipWide(b, TooltipText(Field(p.UserValue[i], 196).c_str()).c_str());
        b.SetTextAlign(p.UserButtonFixedPerRow > 0 ? 0 : QORBUTTON::ALIGN_CENTER);
        b.Move(places[k].X, places[k].Y, s.Width, FontHigh + 7);
        s.Picture = PictureOf(p.UserIcon[i]);
        b.SetImage(s.Picture);
        b.SetType(1);
        if (top != bottom)
            b.SetBackground(top, bottom);
        b.SetTextWide(Field(p.UserDesc[i], 32).c_str());
        b.CHILDWINDOW::Show(places[k].Visible);
        if (!places[k].Visible)
            SomeButtonsHidden = true;
    }
    LayoutNeeded = false;
}

std::vector<int> USERBAR::HiddenSlots() const
{
    std::vector<int> hidden;
    for (int i = 0; i < NUMSLOTS; ++i)
        if (Slots[static_cast<size_t>(i)].Button && !Slots[static_cast<size_t>(i)].Button->IsVisible())
            hidden.push_back(i);
    return hidden;
}

// ---------------------------------------------------------------------------
// Showing

int USERBAR::ShowUserbar(SESSIONPROFILEDATA const& p, int* delta)
{
    int scratch = 0;
    if (!delta)
        delta = &scratch;
    *delta = 0;
    uint32_t const crc = DefinitionsCrc(p);
    int const blockMode = EMULATION::IsBlockMode(p.ActiveEmulation) ? 1 : 0;
    if (crc != Crc || p.UserButtonFixedPerRow != PerRow || p.UserButtonWrap != Wrap || blockMode != BlockMode) {
        if (ShownState == 1)
            CreateButtons(p);
        Crc = crc;
        BlockMode = blockMode;
        PerRow = p.UserButtonFixedPerRow;
        Wrap = p.UserButtonWrap;
        LayoutNeeded = true;
        ArrangeButtons(p, -1);
    }
    // The height the window's layout counts for the bar now.
    int const old = Height < 0 ? CONTROL::GetSize().cy : Height;
    int const want = p.ShowUserbar ? 1 : 0;
    if (want == ShownState) {
        if (ShownState != 1)
            return 0;
        int const need = QuerySizeY(p, CONTROL::GetSize().cx);
        if (need == old)
            return 0;
        Size(CONTROL::GetSize().cx, need);
        *delta = need - old;
        Height = need;
        LayoutNeeded = true;
        return 1;
    }
    ShownState = want;
    int height = 0;
    if (ShownState == 1) {
        height = QuerySizeY(p, CONTROL::GetSize().cx);
        *delta = height - old;
        CreateButtons(p);
        LayoutNeeded = true;
    } else {
        *delta = -old;
        DestroyButtons();
    }
    Height = height;
    Size(CONTROL::GetSize().cx, std::max(height, 1));
    CHILDWINDOW::Show(ShownState == 1);
    return 1;
}

int USERBAR::ShowUpperBorder(signed char show)
{
    bool const hidden = !show;
    if (hidden == UpperBorderHidden)
        return 0;
    UpperBorderHidden = hidden;
    return 1;
}

void USERBAR::GetGradientColors(COLORREF* top, COLORREF* bottom, COLORREF* plainTop, COLORREF* plainBottom) const
{
    if (plainTop)
        *plainTop = Top;
    if (plainBottom)
        *plainBottom = Bottom;
    *top = HELPER::ApplyOverlay(Top, Overlay);
    *bottom = HELPER::ApplyOverlay(Bottom, Overlay);
}

void USERBAR::SetColorOverlay(COLORREF colour, int percent)
{
    uint32_t const value = HELPER::OverlayWord(colour, percent);
    if (value == Overlay)
        return;
    Overlay = value;
    COLORREF top = 0, bottom = 0;
    GetGradientColors(&top, &bottom, nullptr, nullptr);
    for (SLOT& s : Slots) {
        if (s.Button) {
            s.Button->SetBackground(top, bottom);
            s.Button->Invalidate(nullptr);
        }
    }
    CHILDWINDOW::Invalidate(nullptr);
}

// ---------------------------------------------------------------------------
// WINDOWPART

int USERBAR::QueryHeight(SESSION* session, int width)
{
    if (!session)
        return 0;
    return QuerySizeY(session->Prof.data, width);
}

int USERBAR::Show(bool, int* heightDelta)
{
    CURRENTSESSIONPTR session(Owner);
    if (!session) {
        if (heightDelta)
            *heightDelta = 0;
        return 0;
    }
    return ShowUserbar(session->Prof.data, heightDelta);
}

void USERBAR::Move(int x, int y, int cx, int cy)
{
    bool const resized = CONTROL::GetSize().cx != cx;
    CHILDWINDOW::Move(x, y, cx, std::max(cy, 1));
    if (resized)
        LayoutNeeded = true;
    if (ShownState == 1 && LayoutNeeded) {
        CURRENTSESSIONPTR session(Owner);
        if (session)
            ArrangeButtons(session->Prof.data, cx);
    }
}

void USERBAR::BringToTop()
{
    MoveInZorder(1, nullptr);
}

// ---------------------------------------------------------------------------
// Window events

int USERBAR::OnPaint()
{
    CURRENTSESSIONPTR session(Owner);
    if (session) {
        bool unmeasured = false;
        for (SLOT const& s : Slots)
            unmeasured |= s.Button && s.LabelWidth < 0;
        if (unmeasured || LayoutNeeded)
            ArrangeButtons(session->Prof.data, -1);
    }
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, r, false);
    COLORREF top = 0, bottom = 0;
    GetGradientColors(&top, &bottom, nullptr, nullptr);
    if (top == bottom)
        dc.FillRect(&r, top);
    else
        dc.FillRectGradient(&r, top, bottom, true);
    if (!UpperBorderHidden)
        dc.Line(r.left, r.top, r.right, r.top, 0x80FFFFFF);
    if (session && !session->Prof.data.UserButtonWrap && SomeButtonsHidden) {
        int const height = r.bottom - r.top;
        Overflow = RECT{r.right - 17, (height - 16) / 2, r.right - 1, (height - 16) / 2 + 16};
        ICON icon(ICON_OVERFLOW);
        if (plat::IconRef ref = icon.GetIconRef()) {
            plat::Image const image = plat::IconImage(ref);
            dc.DrawIcon(&image, Overflow.left, Overflow.top, 16, 16);
        }
    } else {
        Overflow = RECT{};
    }
    EndPaint(&ps);
    return 1;
}

bool USERBAR::OnSized()
{
    CHILDWINDOW::OnSized();
    LayoutNeeded = true;
    CHILDWINDOW::Invalidate(nullptr);
    return true;
}

bool USERBAR::OnShown()
{
    LayoutNeeded = true;
    return false;
}

bool USERBAR::OnFocusAcquired()
{
    LOGIT("USERBAR::OnFocusAcquired()\n");
    return false;
}

bool USERBAR::OnPushbutton(CONTROLID id)
{
    uint32_t const slot = id.signature + static_cast<uint32_t>(id.id);
    VASSERT((slot & 0xffff0000) == 0, "(idcmd & 0xffff0000)==0", nullptr);
    if (slot >= NUMSLOTS)
        return false;
    Owner.PostEvent(8862, static_cast<short>(slot), nullptr);
    return true;
}

bool USERBAR::OnControlEvent(int code, CONTROL const& control, void*)
{
    if (code != 257)
        return false;
    OnPushbutton(control.GetId());
    CURRENTSESSIONPTR session(Owner);
    if (session)
        session->SetFocus();
    return true;
}

int USERBAR::OverflowMenu()
{
    MENU menu("IDM_USERWIN");
    if (!menu.GetMenuRef())
        menu.CreateEmpty();
    menu.DeleteMenuItem(8287, false);
    int pos = menu.GetNumMenuItems();
    std::vector<int> const hidden = HiddenSlots();
    if (pos > 0 && !hidden.empty())
        menu.InsertItem(nullptr, 0, pos++);
    for (int slot : hidden) {
        WSTRING const text = Slots[static_cast<size_t>(slot)].Button->GetTextWide();
        menu.InsertItemWide(text.Buf(), MENUID_HIDDEN + slot, pos++);
        ICON icon(static_cast<uint32_t>(Slots[static_cast<size_t>(slot)].Picture));
        if (plat::IconRef ref = icon.GetIconRef())
            menu.SetMenuItemIcon(MENUID_HIDDEN + slot, ref);
    }
    plat::PointI const corner =
        plat::ConvertViewPoint(plat::PointI{Overflow.right, Overflow.top + 4}, GetControlRef(), nullptr);
    RECT const frame = Owner.GetRect();
    RECT client{};
    Owner.RectFrameToClient(&frame, &client);
    POINT at{client.left + corner.x, client.top + corner.y};
    int const choice = menu.Popup(Owner.GetWindow(), &at, 1);
    if (choice >= MENUID_HIDDEN && choice < MENUID_HIDDEN + NUMSLOTS) {
        int const slot = choice & 0x3FF;
        Owner.PostEvent(8862, static_cast<short>(slot), nullptr);
        return slot;
    }
    if (choice > 0)
        Owner.CondEvent(choice);
    return -1;
}

bool USERBAR::OnMouseEvent(int message, int x, int y, int)
{
    if (message == 516) {
        MENU menu("IDM_USERWIN");
        if (!menu.GetMenuRef())
            return true;
        int const choice = menu.Popup(Owner.GetWindow(), nullptr, 1);
        if (choice > 0)
            Owner.CondEvent(choice);
        return true;
    }
    if (message == 513 && Overflow.right > Overflow.left && x >= Overflow.left && x < Overflow.right &&
        y >= Overflow.top && y < Overflow.bottom) {
        OverflowMenu();
        return true;
    }
    return false;
}
