// The notice plate: measured in its font ("8B.Helv"), painted as a rounded
// gradient with a white rim and white text, hidden by its timer.
#include "program/shell/notifywin.h"

#include "program/session/session.h"
#include "program/shell/app.h"
#include "program/shell/tabs.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/windows.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"

#include "platform/events/views.h"
#include "platform/events/windows.h"
#include "platform/services/desktopnotice.h"

namespace {

constexpr CONTROLID kId{plat::FourCC("IDC_"), 14};
constexpr char const* kFont = "8B.Helv";
// kTop and kBottomFrom feed the body's gradient; its bottom colour is a blend of the two, not
// kBottomFrom itself.
constexpr COLORREF kTop = 0x26463630;
constexpr COLORREF kBottomFrom = 0x266E6E64;
constexpr COLORREF kRim = 0x80FFFFFF;
constexpr COLORREF kWhite = 0xFFFFFF;

} // namespace

NOTIFYWIN::NOTIFYWIN(SESSION& session, CONTROLPARENT parent)
    : CHILDWINDOW(parent, kId, 0, 0, 0, 0), Session(session), Parent(parent)
{
    // A device context with no target serves only to load the font; the plate starts hidden and at
    // zero size until SetTextWide places it.
    WINDC dc(nullptr, RECT{}, false);
    Font = dc.LoadFont(kFont, 1252);
    CHILDWINDOW::Show(false);
}

NOTIFYWIN::~NOTIFYWIN()
{
    // The hide timer is stopped first; the font is freed only if the constructor loaded one.
    StopTimer(TIMER);
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
}

RECT NOTIFYWIN::Place(SIZE parent, int textWidth, int c, int h)
{
    // For a parent of 800 x 600, a text 200 pixels wide, c 8 and h 16: width 256, height 48, x
    // (800 - 256) / 2 = 272, y (600 - 48) / 2 - 16 = 260.
    int const width = textWidth + 7 * c;
    int const height = h + 32;
    int const x = (parent.cx - width) / 2;
    int const y = (parent.cy - height) / 2 - 16;
    return RECT{x, y, x + width, y + height};
}

void NOTIFYWIN::SetText(char const* text)
{
    // A null text counts as empty; the UTF-8 text is converted and SetTextWide does the rest.
    SetTextWide(WSTRING(text ? text : "", UNICODE_CPUTF8).Buf());
}

STRING NOTIFYWIN::GetCurrentText() const
{
    return STRING(Text, UNICODE_CPUTF8);
}

void NOTIFYWIN::SetTextWide(wchar_t const* text)
{
    Text = WSTRING(text ? text : L"");
    WINDC dc(nullptr, RECT{}, false);
    // The font is selected only for measuring: c and h size the plate through Place, and the text
    // width sets its width.
    if (Font)
        dc.SelectFont(Font);
    int c = 0, h = 0, descent = 0;
    dc.GetFontSize(&c, &h, &descent);
    SIZE const textSize = dc.GetTextSizeW(Text.Buf());
    if (Font)
        dc.DeselectFont(Font);
    // The plate is centred in the parent view's current frame, so each new text also follows a
    // resized terminal.
    plat::RectI const frame = plat::GetViewFrame(Parent.view);
    RECT const r = Place(SIZE{frame.right - frame.left, frame.bottom - frame.top}, textSize.cx, c, h);
    Move(r.left, r.top, r.right - r.left, r.bottom - r.top);
    MoveInZorder(1, nullptr);
    CHILDWINDOW::Show(true);
    Invalidate(nullptr);
}

int NOTIFYWIN::OnPaint()
{
    // With no text nothing is drawn and 0 is returned.
    if (Text.Length() == 0)
        return 0;
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, r, false);
    // A white shadow around the inner rectangle, inside the plate's
    // rounded outline.
    RECT const inner{r.left + 9, r.top + 9, r.right - 9, r.bottom - 9};
    dc.BeginClipPath();
    dc.DrawRoundRect(r, 4, kWhite, WINDC_NOCOLOR);
    dc.EndClipPath();
    dc.DrawShadowRect(inner, kWhite, 4, 0, 0);
    dc.ClearClipPath();
    // The body: a vertical gradient in the rounded rectangle 7 pixels in.
    RECT const body{r.left + 7, r.top + 7, r.right - 7, r.bottom - 7};
    dc.BeginClipPath();
    dc.DrawRoundRect(body, 4, kWhite, WINDC_NOCOLOR);
    dc.EndClipPath();
    dc.FillRectGradient(&body, kTop, OSYS::CalcColorBlend(kBottomFrom, kTop, 90), true);
    dc.ClearClipPath();
    // The rim is a rounded rectangle one pixel inside the body, ending two pixels short at the
    // right and bottom.
    dc.DrawRoundRect(RECT{body.left + 1, body.top + 1, body.right - 2, body.bottom - 2}, 3, kRim, WINDC_NOCOLOR);
    if (Font)
        dc.SelectFont(Font);
    dc.TextColor = kWhite;
    SIZE const text = dc.GetTextSizeW(Text.Buf());
    // The text is measured again with the font selected and centred in the client area, one pixel
    // above the middle.
    int const x = r.left + (r.right - r.left) / 2 - text.cx / 2;
    int const y = r.top + (r.bottom - r.top) / 2 - 1 - text.cy / 2;
    dc.StringOutW(x, y, Text.Buf());
    if (Font)
        dc.DeselectFont(Font);
    EndPaint(&ps);
    return 1;
}

bool NOTIFYWIN::OnTimer(int id)
{
    // Only the plate's own timer id hides it; any other id is answered true and ignored.
    if (id != TIMER)
        return true;
    // The plate hides rather than destroying its view from inside the
    // view's own timer; the next text shows it again.
    StopTimer(TIMER);
    CHILDWINDOW::Show(false);
    Text = WSTRING(L"");
    // Once the plate is hidden, the owning window's transparency backdrop is refreshed.
    WINDOW owner(plat::GetViewWindow(Parent.view));
    owner.RefreshTransparencyBackdrop();
    return true;
}

bool NOTIFYWIN::OnFocusAcquired()
{
    LOGIT("APP::OnFocusAcquired()\n");
    // Focus that reaches the plate is handed straight back to the parent view.
    CONTROL(Parent.view).SetFocus();
    LOGIT("APP::OnFocusAcquired()\n");
    return true;
}

// ---------------------------------------------------------------------------
// The main window's side

NOTIFYWIN* APP::NotificationPlate(SESSION const& session) const
{
    // The lookup does not create an entry, unlike ShowNotification's operator[].
    auto const it = Notices.find(&session);
    return it == Notices.end() ? nullptr : it->second.Plate.get();
}

bool APP::NoticeInView(SESSION& session)
{
    // A notice counts as seen only when its session is current in a valid, unminimized, active
    // window; otherwise a desktop notice is sent as well.
    return GetCurrentSession() == &session && IsValid() && !IsMinimized() && plat::IsWindowActive(GetWindow());
}

void APP::ShowNotification(SESSION& session, char const* text, int ms)
{
    NOTICE& notice = Notices[&session];
    if (!text) {
        // A null text hides a plate that shows text by calling the timer handler directly; no
        // desktop notice is sent.
        if (notice.Plate && notice.Plate->GetCurrentTextWide().Length() > 0)
            notice.Plate->OnTimer(NOTIFYWIN::TIMER);
        return;
    }
    if (!notice.Plate)
        notice.Plate = std::make_unique<NOTIFYWIN>(session, CONTROLPARENT{session.GetControlRef()});
    notice.Plate->SetText(text);
    // A display time of zero or less becomes 2500 ms, for the plate and for the desktop notice
    // alike.
    notice.Plate->StartTimer(NOTIFYWIN::TIMER, ms > 0 ? ms : 2500);
    if (NoticeInView(session))
        return;
    plat::DesktopNotice desktop;
    desktop.app = "Qor";
    int const idx = FindSessionIdx(&session);
    // The summary is the tab's name when a tab bar exists and the session has an index; an empty
    // name falls back to the program's name.
    if (pTabsbar && idx >= 0)
        desktop.summary = STRING(pTabsbar->GetNameWide(idx), UNICODE_CPUTF8).Buf();
    if (desktop.summary.empty())
        desktop.summary = "Qor";
    desktop.body = text;
    // The session's previous desktop id is passed so the new notice replaces the last one.
    desktop.replaces = notice.DesktopId;
    desktop.timeoutMs = ms > 0 ? ms : 2500;
    std::weak_ptr<int> alive = Alive;
    SESSION const* key = &session;
    // The reply may come after this window is gone: an expired weak pointer or an id of 0 ends it,
    // and the session is looked up again instead of keeping the entry reference.
    plat::SendDesktopNotice(desktop, [this, alive, key](uint32_t id) {
        if (alive.expired() || id == 0)
            return;
        if (auto it = Notices.find(key); it != Notices.end())
            it->second.DesktopId = id;
    });
}
