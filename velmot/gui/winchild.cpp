/*
 * CHILDWINDOW is a pane control in a parent view, made from a rectangle or taken from the first
 * subview of a layout page. It registers for a fixed set of control events, and HandleEvent routes
 * them: hits update radio groups and check boxes, draws go to HandleDraw, and drags go to
 * HandleDrag, which turns dropped file URLs into paths for OnFilesDropped. Painting outside a draw
 * goes through GetDC and ReleaseDC, which create and keep an off-screen bitmap that later draws
 * copy to the view. Timers and mouse capture are kept against the pane's window, and the
 * destructor clears them.
 */
#include "velmot/gui/winchild.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/wintimer.h"

#include "platform/controls/drops.h"
#include "platform/draw/context.h"
#include "platform/events/paint.h"
#include "platform/events/queue.h"
#include "platform/events/views.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Control-class event kinds used beside the platform's named ones; HandleEvent answers the first
// with part 1 and always reports the second as handled.
constexpr uint32_t kChildHitTest = 3;
constexpr uint32_t kChildTrack = 51;
constexpr int kFaceColour = 15;
// Period in milliseconds of the TIMERID_MOUSECAPTURE timer that SetMouseCapture starts for the
// pane's window.
constexpr uint32_t kCaptureInterval = 50;

// The kinds InstallEventHandler subscribes the pane to; the last entry is the program's own
// message class, which HandleEvent answers only from the callbacks' result.
constexpr plat::EventType kChildEvents[] = {
    {plat::kEventClassControl, plat::kEventControlDraw},     {plat::kEventClassControl, plat::kEventControlSetFocusPart},
    {plat::kEventClassControl, kChildHitTest},             {plat::kEventClassControl, kChildTrack},
    {plat::kEventClassControl, plat::kEventControlDragEnter}, {plat::kEventClassControl, plat::kEventControlDragWithin},
    {plat::kEventClassControl, plat::kEventControlDragLeave}, {plat::kEventClassControl, plat::kEventControlDragReceive},
    {EVENTCLASS_VELMOT, EVENTKIND_VELMOTMESSAGE},
};
// Pins the list at nine entries, so adding or removing a kind also means updating this count.
static_assert(std::size(kChildEvents) == 9);

// Maps one hex digit of either case to 0..15 and anything else to -1, e.g. '7' gives 7 and 'B'
// becomes 'b' and gives 11; the cast to unsigned char keeps tolower defined for bytes above 127.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The local path of a file URL ("file:///p" or "file://localhost/p"),
// every %XX decoded; empty for other URLs. A "%" without two hex digits
// stays as it is.
std::string PathOfFileUrl(std::string_view url)
{
    std::string_view rest;
    if (url.size() > 16 && strnicmp(url.data(), "file://localhost/", 17) == 0)
        rest = url.substr(16);
    else if (url.size() > 7 && strnicmp(url.data(), "file:///", 8) == 0)
        rest = url.substr(7);
    else
        return {};
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // A % needs two more characters after it; a "%4" at the end, or a "%zz" where HexValue
        // gives -1, is copied as it stands, one character at a time.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int const hi = HexValue(rest[i + 1]);
            int const lo = HexValue(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The two digits make one byte, e.g. "%20" gives 2*16+0 = 32, a space, and "%2F"
                // gives 47, a slash; skipping two here plus the loop's own step consumes all three
                // characters.
                path.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        path.push_back(rest[i]);
    }
    // A NUL cannot stand in a path.
    if (path.find('\0') != std::string::npos)
        return {};
    return path;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

CHILDWINDOW::CHILDWINDOW(CONTROLPARENT parent, CONTROLID id, int x, int y, int cx, int cy, int, char const*)
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::CHILDWINDOW");
    // Coordinates and sizes are narrowed to 16 bits, so values outside -32768..32767 wrap.
    auto const x16 = static_cast<int16_t>(x);
    auto const y16 = static_cast<int16_t>(y);
    auto const cx16 = static_cast<int16_t>(cx);
    auto const cy16 = static_cast<int16_t>(cy);
    plat::ViewRef pane = parent.view ? plat::CreateUserPane(parent.view, plat::RectI{x16, y16, x16 + cx16, y16 + cy16},
                                                            plat::ViewId{id.signature, id.id})
                                     : nullptr;
    // Without a parent view or a created pane, the failure is reported through VerifyFailed and
    // the object is left without a control: Init, MoveToParentView and InstallEventHandler are all
    // skipped.
    if (!pane) {
        VerifyFailed("err == 0 ", __FILE__, __LINE__, plat::kErrBadArgument);
        return;
    }
    // InstallEventHandler binds fControl to this object, so it runs only after Init has set
    // fControl.
    Init(pane, true, &id);
    MoveToParentView(parent);
    InstallEventHandler();
}

// Wraps the control found by id under parent through CONTROL's constructor; this constructor
// installs no event handler and does not set HasHandler.
CHILDWINDOW::CHILDWINDOW(CONTROLPARENT parent, CONTROLID id) : CONTROL(parent, id) {}

CHILDWINDOW::CHILDWINDOW(CONTROLPARENT parent, char const* name, CONTROLID id, NIBBUNDLE bundle)
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::CHILDWINDOW");
    // The window `name` is loaded as a DIALOG, and the first subview of its client view becomes
    // this control; it is moved into parent before `page` goes out of scope at the end of the
    // constructor.
    DIALOG page(name, nullptr, bundle);
    VASSERT(page.IsValid(), "w.IsValid()", name);
    if (!page.IsValid())
        return;
    std::vector<plat::ViewRef> const views = plat::GetSubviews(page.GetClientView());
    plat::ViewRef const pane = views.empty() ? nullptr : views.front();
    VASSERT(pane != nullptr, "fupan!=NULL", name);
    if (!pane)
        return;
    Init(pane, true, nullptr);
    VASSERT(IsControlOfKind(CONTROLKIND_USERPANE) || IsControlOfKind(CONTROLKIND_PLACARD),
            "this->IsControlOfKind('upan') || this->IsControlOfKind('plac')", name);
    // An empty id is derived from the name's trailing digits: "Options12" gives {PAGE, 12}, while
    // a name with no trailing digits, or a null name, gives atoi of an empty string, 0.
    if (id == CONTROLID{}) {
        std::string const n = name ? name : "";
        size_t digits = n.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(n[digits - 1])))
            --digits;
        id = CONTROLID{plat::FourCC("PAGE"), static_cast<int32_t>(std::atoi(n.c_str() + digits))};
    }
    plat::SetViewId(fControl, plat::ViewId{id.signature, id.id});
    VASSERT(GetId() == id, "this->GetId()==idctrl", name);
    // The help id property holds the name with its terminating NUL, strlen+1 bytes; a null name
    // stores only the NUL.
    SetControlProperty(CPROP_HELPID, name ? name : "", name ? static_cast<int>(std::strlen(name)) + 1 : 1);
    MoveToParentView(parent);
    InstallEventHandler();
}

CHILDWINDOW::~CHILDWINDOW()
{
    // The handler goes first, so no event reaches this object while it is torn down; the capture
    // property is removed only when it still names this pane, since another pane of the window may
    // hold the capture.
    RemoveEventHandler();
    pMemoryBitmap.reset();
    if (fControl && plat::IsViewValid(fControl)) {
        plat::WindowRef const window = plat::GetViewWindow(fControl);
        // capture starts null, so a window without the property never compares equal to fControl.
        plat::ViewRef capture = nullptr;
        plat::GetWindowProperty(window, VLMT_CREATOR, WPROP_CAPTURE, &capture, sizeof capture);
        if (capture == fControl)
            plat::RemoveWindowProperty(window, VLMT_CREATOR, WPROP_CAPTURE);
        WINTIMER::GetInstance()->DisposeTimers(nullptr, fControl);
    }
}

bool CHILDWINDOW::InstallEventHandler()
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::InstallEventHandler");
    plat::Status err = RegisterForEvents(std::size(kChildEvents), kChildEvents);
    VASSERT(err == plat::kNoErr, "!err", nullptr);
    SetCallbackView(fControl, *this);
    // HasHandler is set even when registration fails, and StartTimer and StopTimer assert only on
    // HasHandler; the return value tells whether registration worked.
    HasHandler = true;
    return err == plat::kNoErr;
}

bool CHILDWINDOW::Show(bool show)
{
    bool const ok = CONTROL::Show(show);
    // OnShown or OnHidden runs whatever CONTROL::Show returned.
    if (show)
        OnShown();
    else
        OnHidden();
    return ok;
}

bool CHILDWINDOW::OnSized()
{
    // Keeps the off-screen bitmap the size of the view so the next copy in HandleDraw covers it;
    // returns false in every case.
    if (pMemoryBitmap)
        pMemoryBitmap->Resize(fControl);
    return false;
}

// ---------------------------------------------------------------------------
// Events

plat::Status CHILDWINDOW::HandleEvent(plat::HandlerCall* call, TCarbonEvent& event)
{
    bool taken = false;
    // Callbacks see the event first; rc is kNoErr when one of them took it.
    plat::Status const rc = HandleEventForCallback(call, event, &taken);
    bool const success = rc == plat::kNoErr;
    if (event.GetClass() != plat::kEventClassControl)
        return success ? plat::kNoErr : plat::kErrEventNotHandled;
    uint32_t const kind = event.GetKind();
    // Every kind handled below must be no greater than kChildTrack: any larger kind is reported
    // unhandled, whatever a callback returned.
    if (kind > kChildTrack)
        return plat::kErrEventNotHandled;
    bool handled = false;
    switch (kind) {
    case plat::kEventControlHit:
        // Radio groups and tri-state check boxes are updated only after a callback took the hit.
        if (rc == plat::kNoErr) {
            plat::ViewRef view = nullptr;
            event.GetParameter(plat::kParamDirectObject, plat::kTypeView, &view);
            CONTROL control(view);
            if (control.IsControlOfKind(CONTROLKIND_RADIO))
                WINDOW::HandleAutoRadioButton(control);
            else if (control.IsControlOfKind(CONTROLKIND_CHECKBOX))
                WINDOW::HandleAutoCheckbox(control);
            handled = true;
        }
        break;
    case kChildHitTest:
        // Every point in the pane is answered with part 1, so the pane counts as hit everywhere it
        // covers.
        event.SetParameter(plat::kParamControlPart, plat::kTypeSInt32, int32_t{1});
        handled = true;
        break;
    case plat::kEventControlDraw:
        return HandleDraw(event, success, rc);
    case plat::kEventControlSetFocusPart: {
        int32_t part = 0;
        event.GetParameter(plat::kParamControlPart, plat::kTypeSInt32, &part);
        plat::ViewRef view = nullptr;
        event.GetParameter(plat::kParamDirectObject, plat::kTypeView, &view);
        if (view != fControl)
            break; // a control inside got or lost the focus
        // Focus given to the pane itself (a nonzero part) is passed on to its first control; part
        // 0, losing the focus, needs no work but still counts as handled.
        if (part != 0)
            SetFocusToFirstControl();
        handled = true;
        break;
    }
    case plat::kEventControlDragEnter:
    case plat::kEventControlDragWithin:
    case plat::kEventControlDragLeave:
    case plat::kEventControlDragReceive:
        // Drags are taken only after AcceptDroppedFiles(true); otherwise they go on unhandled.
        handled = AcceptFiles && HandleDrag(event);
        break;
    case kChildTrack:
        LOGIT("CHILDWINDOW::HandleEvent kEventControlTrack returns TRUE\n");
        handled = true;
        break;
    default:
        break;
    }
    return handled ? plat::kNoErr : plat::kErrEventNotHandled;
}

plat::Status CHILDWINDOW::HandleDraw(TCarbonEvent& event, bool taken, plat::Status rc)
{
    plat::PainterRef painter = nullptr;
    event.GetParameter(plat::kParamDrawContext, plat::kTypePainter, &painter);
    std::unique_ptr<plat::DrawContext> context = plat::DrawContext::ForPainter(painter);
    // Without a context for the painter, the draw is left unhandled.
    if (!context)
        return plat::kErrEventNotHandled;
    // InPaint and fPaintContext let GetDC, StartPaint and ReleaseDC, called from OnPaint, use this
    // draw's context instead of creating a bitmap; both are cleared before returning because the
    // context is destroyed with `context`.
    ++InPaint;
    fPaintContext = context.get();
    plat::RectI update{};
    // PaintRect is the update area when the event carries one, else the whole client rectangle;
    // StartPaint hands it out as rcPaint.
    PaintRect = event.GetParameter(plat::kParamUpdateRect, plat::kTypeIntRect, &update) == plat::kNoErr
                    ? RECT{update.left, update.top, update.right, update.bottom}
                    : CONTROL::GetClientRect();
    plat::Status result = plat::kNoErr;
    // Once GetDC has made a bitmap, OnPaint draws into it and the bitmap is copied to the view
    // unless OnPaint returns -2; the callbacks' result is then ignored.
    if (pMemoryBitmap) {
        if (OnPaint() != -2) {
            PERFORMANCETIMER timer("kEventControlDraw Time:");
            // The bitmap holds the picture in top-down units on its y-up
            // context; drawn upright into the flipped view it comes out the
            // right way up.
            pMemoryBitmap->Draw(0, 0, context.get());
        }
    } else if (taken) {
        // Without a bitmap, a callback that took the draw decides the result.
        result = rc;
    } else if (!(GetControlProperty(CPROP_STYLEEX) & CHILDSTYLEEX_NOBACKGROUND) && OnPaint() == 0) {
        COLORREF const colour =
            BackgroundColor == CHILDWINDOW_DEFAULTBACKGROUND ? OSYS::GetSysColor(kFaceColour) : BackgroundColor;
        SIZE const s = CONTROL::GetSize();
        context->SetFillColor(plat::ColorFromValue(colour));
        context->FillRect(plat::Rect{0, 0, static_cast<double>(s.cx), static_cast<double>(s.cy)});
    }
    --InPaint;
    fPaintContext = nullptr;
    return result;
}

bool CHILDWINDOW::HandleDrag(TCarbonEvent& event)
{
    size_t bytes = 0;
    std::string urls;
    // The URL text is read in two steps, first its size and then the bytes into a buffer of that
    // size; without the parameter, urls stays empty.
    if (event.GetEventRef().GetParamBytes(plat::kParamDragUrls, plat::kTypeUTF8, nullptr, 0, &bytes) == plat::kNoErr) {
        urls.resize(bytes);
        event.GetEventRef().GetParamBytes(plat::kParamDragUrls, plat::kTypeUTF8, urls.data(), bytes);
    }
    switch (event.GetKind()) {
    case plat::kEventControlDragEnter: {
        // Any URL text, even one naming no file, makes the enter event answer that a drop would be
        // accepted.
        uint8_t const accept = urls.empty() ? 0 : 1;
        event.SetParameter(plat::kParamWouldAcceptDrop, plat::kTypeBool, accept);
        return true;
    }
    case plat::kEventControlDragWithin:
        plat::SetThemeCursor(plat::kThemeCopyArrowCursor);
        return true;
    case plat::kEventControlDragLeave:
        plat::SetThemeCursor(plat::kThemeArrowCursor);
        return true;
    default:
        break;
    }
    std::vector<plat::ArrayItem> paths;
    size_t start = 0;
    // The <= makes the last piece count even without a trailing newline; empty text still yields
    // one empty piece.
    while (start <= urls.size()) {
        size_t end = urls.find('\n', start);
        if (end == std::string::npos)
            end = urls.size();
        std::string const path = PathOfFileUrl(std::string_view(urls).substr(start, end - start));
        if (!path.empty()) {
            plat::Text text = plat::Text::FromUtf8(path);
            // A path that FromUtf8 returns as null text is read as Latin-1 instead.
            paths.emplace_back(text.IsNull() ? plat::Text::FromLatin1(path) : text);
        }
        start = end + 1;
    }
    // With no file path the drop is unhandled, and the cursor is left as the within event set it.
    if (paths.empty())
        return false;
    STRINGARRAY list{plat::Array(std::move(paths))};
    bool const handled = OnFilesDropped(list.NumItems(), list);
    plat::SetThemeCursor(plat::kThemeArrowCursor);
    return handled;
}

// ---------------------------------------------------------------------------
// Painting outside the draw event

plat::DrawContext* CHILDWINDOW::GetDC()
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::GetDC");
    // An existing bitmap is always returned, after resizing it to the view; it lasts until the
    // destructor.
    if (pMemoryBitmap) {
        pMemoryBitmap->Resize(fControl);
        return *pMemoryBitmap;
    }
    // Inside a draw with no bitmap, the painter's context is returned, so nothing is created.
    if (InPaint && fPaintContext)
        return fPaintContext;
    // Outside a draw, the first call creates a bitmap of the pane's size; from then on HandleDraw
    // copies it to the view instead of painting the background.
    SIZE const s = CONTROL::GetSize();
    pMemoryBitmap = std::make_unique<MEMORYBITMAP>(fControl, s.cx, s.cy);
    return *pMemoryBitmap;
}

void CHILDWINDOW::ReleaseDC(plat::DrawContext* context)
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::ReleaseDC");
    if (pMemoryBitmap) {
        VASSERT(context == static_cast<plat::DrawContext*>(*pMemoryBitmap),
                "fcontext==(CGContextRef)*this->pMemoryBitmap", nullptr);
        // Flushing makes the bitmap hold what was drawn; outside a draw the pane is invalidated so
        // the next draw copies it in, while inside one HandleDraw copies it after OnPaint.
        if (context)
            context->Flush();
        if (!InPaint)
            CONTROL::Invalidate(nullptr);
        return;
    }
    // Without a bitmap the context can only be the draw's own, and there is nothing to release.
    VASSERT(InPaint && context == fPaintContext, "this->InPaint && fcontext==this->fPaintContext", nullptr);
}

bool CHILDWINDOW::StartPaint(PAINTSTRUCT* ps)
{
    VASSERT(InPaint, "this->InPaint", nullptr);
    // Outside a draw, or with a null ps, it fails without touching ps.
    if (!ps || !InPaint)
        return false;
    ps->hdc = GetDC();
    ps->rcPaint = PaintRect;
    return ps->hdc != nullptr;
}

int CHILDWINDOW::EndPaint(PAINTSTRUCT* ps)
{
    VASSERT(InPaint, "this->InPaint", nullptr);
    if (ps) {
        ReleaseDC(ps->hdc);
        // hdc is cleared so the same context is not released twice; the result is always 1.
        ps->hdc = nullptr;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Timers, mouse capture, drops, messages

// A pane's timers are kept under its window, which only the main thread can
// ask for: from another thread the main thread starts or stops the timer,
// in the order asked, while the pane still exists.
int CHILDWINDOW::StartTimer(uint32_t id, int ms)
{
    VASSERT(HasHandler, "this->HasHandler", nullptr);
    // The task captures the view handle, not this object, and checks that the view is still valid
    // when it runs; the 1 returned here comes before the timer has started.
    plat::ViewRef const view = fControl;
    if (!plat::IsMainThread()) {
        plat::PostTask([id, ms, view] {
            if (plat::IsViewValid(view))
                WINTIMER::GetInstance()->StartTimer(id, ms, plat::GetViewWindow(view), view);
        });
        return 1;
    }
    WINTIMER::GetInstance()->StartTimer(id, ms, plat::GetViewWindow(view), view);
    return 1;
}

int CHILDWINDOW::StopTimer(uint32_t id)
{
    VASSERT(HasHandler, "this->HasHandler", nullptr);
    plat::ViewRef const view = fControl;
    if (!plat::IsMainThread()) {
        plat::PostTask([id, view] {
            if (plat::IsViewValid(view))
                WINTIMER::GetInstance()->StopTimer(id, plat::GetViewWindow(view), view);
        });
        return 1;
    }
    WINTIMER::GetInstance()->StopTimer(id, plat::GetViewWindow(view), view);
    return 1;
}

bool CHILDWINDOW::SetMouseCapture(bool on)
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::SetMouseCapture");
    plat::WindowRef const window = plat::GetViewWindow(fControl);
    // The capture is a window property holding the pane, or 0 to release it; only the property
    // write decides the result, not the timer call.
    MSGWORD const view = on ? reinterpret_cast<MSGWORD>(fControl) : 0;
    bool const ok =
        plat::SetWindowProperty(window, VLMT_CREATOR, WPROP_CAPTURE, &view, sizeof view) == plat::kNoErr;
    if (on)
        WINTIMER::GetInstance()->StartTimer(TIMERID_MOUSECAPTURE, kCaptureInterval, window, fControl);
    else
        WINTIMER::GetInstance()->StopTimer(TIMERID_MOUSECAPTURE, window, fControl);
    return ok;
}

void CHILDWINDOW::AcceptDroppedFiles(bool on)
{
    TARVOAPP::CheckCallerThread("CHILDWINDOW::AcceptDroppedFiles");
    // Platform drag tracking and the AcceptFiles flag that HandleEvent checks are set together.
    VERIFYSTATUS("err == 0 ", plat::SetViewDragTracking(fControl, on));
    AcceptFiles = on;
}

MSGWORD CHILDWINDOW::PostUserMessage(int msg, MSGWORD p1, MSGWORD p2) const
{
    VASSERT(msg >= static_cast<int>(WM_USERFIRST) && msg <= static_cast<int>(WM_USERLAST),
            "msg>=WM_USER+0x0001 && msg<WM_USER+0x00f0", nullptr);
    // DeliverMessage with false posts to the pane, while SendUserMessage passes true to send; both
    // accept only WM_USERFIRST..WM_USERLAST.
    return DARWINDOW::DeliverMessage(false, nullptr, fControl, static_cast<uint32_t>(msg), p1, p2, 0);
}

MSGWORD CHILDWINDOW::SendUserMessage(int msg, MSGWORD p1, MSGWORD p2) const
{
    VASSERT(msg >= static_cast<int>(WM_USERFIRST) && msg <= static_cast<int>(WM_USERLAST),
            "msg>=WM_USER+0x0001 && msg<WM_USER+0x00f0", nullptr);
    return DARWINDOW::DeliverMessage(true, nullptr, fControl, static_cast<uint32_t>(msg), p1, p2, 0);
}

// ---------------------------------------------------------------------------
// Controls by id

bool CHILDWINDOW::EnableControl(CONTROLID id, bool enable) const
{
    // Each accessor below looks the id up among the pane's controls through AsParent(); an unknown
    // id gives false, or an empty string for the text getters.
    CONTROL c(AsParent(), id);
    return c.IsValid() && c.Enable(enable);
}

bool CHILDWINDOW::ShowControl(CONTROLID id, bool show) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() && c.Show(show);
}

bool CHILDWINDOW::IsControlChecked(CONTROLID id) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() && c.GetControlValue() != 0;
}

bool CHILDWINDOW::SetControlChecked(CONTROLID id, bool checked) const
{
    CONTROL c(AsParent(), id);
    // The value is set straight on the view, 1 or 0, without the tri-state or radio updates a
    // click gets.
    return c.IsValid() && plat::SetViewValue(c.GetControlRef(), checked ? 1 : 0) == plat::kNoErr;
}

STRING CHILDWINDOW::GetControlText(CONTROLID id) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() ? c.GetText() : STRING("");
}

WSTRING CHILDWINDOW::GetControlTextWide(CONTROLID id) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() ? c.GetTextWide() : WSTRING(L"");
}

bool CHILDWINDOW::SetControlText(CONTROLID id, char const* text) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() && c.SetControlText(text);
}

bool CHILDWINDOW::SetControlTextWide(CONTROLID id, wchar_t const* text) const
{
    CONTROL c(AsParent(), id);
    return c.IsValid() && c.SetControlTextWide(text);
}
