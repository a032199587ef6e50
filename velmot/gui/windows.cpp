/*
 * Wraps a platform window: WINDOW is made as a document or utility window from a style, from a
 * named layout with its entry-field rules applied, or around an existing window reference.
 * HandleEvent gives callbacks each event first, then keeps radio groups and tri-state boxes in
 * step on hits and clears transparent windows on draws. Geometry is in frame coordinates,
 * converted to content bounds; Move underlies Size, CenterOver, PlaceBeside and RestoreWindowPos,
 * with the first display as the screen. Window properties hold the class CRC that FindWindowEx
 * matches, the transparency mode and the pre-zoom rectangle. The waiting helpers poll in 100 ms
 * slices while handling events.
 */
#include "velmot/gui/windows.h"

#include "velmot/core/checksums.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/wintimer.h"

#include "platform/draw/context.h"
#include "platform/events/paint.h"
#include "platform/events/windowstate.h"
#include "platform/services/dispatch.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Attribute masks that CreateNewWindow gets for document and utility windows respectively.
constexpr uint32_t kDocumentAttributes = 0x1218001F;
constexpr uint32_t kUtilityAttributes = 0x02180200;

// Standard CRC preconditioning: start at all ones and complement the result; the value tags a
// window with its class name under WPROP_CLASSCRC for FindWindowEx, and callers pass a non-null
// name because strlen needs one.
uint32_t Crc32(char const* text)
{
    CRC crc;
    crc.Value = 0xFFFFFFFF;
    crc.UpdateCrc(text, static_cast<uint32_t>(std::strlen(text)));
    return ~crc.Value;
}

RECT ToRECT(plat::RectI const& r)
{
    return RECT{r.left, r.top, r.right, r.bottom};
}

// The content view's rectangle in screen coordinates.
plat::RectI ClientOnScreen(plat::WindowRef window)
{
    // The screen origin is the window's content bounds plus the content view's offset inside the
    // root view; e.g. content bounds at (100, 50) and an offset of (0, 22) put the top-left at
    // (100, 72), and the size is the content view's.
    plat::ViewRef const content = plat::WindowContentView(window);
    plat::RectI const top = plat::GetWindowBounds(window, false);
    plat::PointI const o = plat::ConvertViewPoint(plat::PointI{0, 0}, content, plat::WindowRootView(window));
    plat::RectI const f = plat::GetViewFrame(content);
    return plat::RectI{top.left + o.x, top.top + o.y, top.left + o.x + f.Width(), top.top + o.y + f.Height()};
}

plat::RectI FirstDisplay()
{
    // The first display in the platform's list serves as the screen for centring and clamping; an
    // empty list gives an 800 by 600 rectangle at the origin.
    std::vector<plat::RectI> displays = plat::GetDisplayBounds();
    return displays.empty() ? plat::RectI{0, 0, 800, 600} : displays.front();
}

bool Intersects(plat::RectI const& a, plat::RectI const& b)
{
    // The comparisons are strict: rectangles that only share an edge, such as a.right == b.left,
    // do not intersect.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Entry fields whose layout gives them rules (digits only, a longest
// length, taking Return) get the handler that applies them, as though the
// program had set them.
void ApplyLayoutFieldRules(plat::ViewRef container)
{
    // Walks every descendant depth-first, recursing into each view including the fields
    // themselves; a field gets the handler when any one of the three properties is nonzero.
    for (plat::ViewRef view : plat::GetSubviews(container)) {
        FOURCHARCODE const kind = plat::GetViewKind(view);
        if (kind == CONTROLKIND_EDITUNICODE || kind == CONTROLKIND_EDITTEXT) {
            ENTRYFIELD field(view);
            if (field.GetControlProperty(CPROP_NUMBERSONLY) || field.GetControlProperty(CPROP_TEXTLENGTH) ||
                field.GetControlProperty(CPROP_WANTRETURN))
                field.InstallHandler();
        }
        ApplyLayoutFieldRules(view);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

WINDOW::WINDOW(uint32_t style, char const* title, int x, int y, int cx, int cy, plat::WindowRef owner,
               char const* helpid, char const* menu, char const* classname, void*)
{
    TARVOAPP::CheckCallerThread("WINDOW::WINDOW");
    LOGIT("WINDOW::WINDOW style= %08lx, title= %s\n", static_cast<unsigned long>(style), title ? title : "");
    VASSERT(owner == nullptr, "owner==HWND_DESKTOP", nullptr);
    // Only the document and utility styles create a window; any other style leaves fWindow unset,
    // and the closing assertion fires.
    if (style == WINDOWSTYLE_DOCUMENT || style == WINDOWSTYLE_UTILITY) {
        // A zero width or height becomes 600 or 400; x and y are used as given.
        if (cx == 0)
            cx = 600;
        if (cy == 0)
            cy = 400;
        RECT const bounds{x, y, x + cx, y + cy};
        bool const document = style == WINDOWSTYLE_DOCUMENT;
        // The menu is created only if the window was, while the later steps depend on fWindow
        // alone, so a failed menu still leaves a titled window with callbacks.
        plat::Status err = CreateNewWindow(document ? WINDOWCLASS_DOCUMENT : WINDOWCLASS_UTILITY,
                                           document ? kDocumentAttributes : kUtilityAttributes, &bounds, helpid);
        if (err == plat::kNoErr)
            err = CreateMenu(menu, nullptr);
        VASSERT(err == plat::kNoErr, "err==noErr", nullptr);
        if (fWindow) {
            SetCallbackWindow(fWindow, *this);
            SetText(title);
            // The class name is kept only as its CRC, which FindWindowEx compares.
            if (classname)
                SetWindowProperty(WPROP_CLASSCRC, Crc32(classname));
            // The USETSM argument only leaves a log line.
            if (TARVOAPP::TestArg("USETSM"))
                LOGIT("WINDOW::WINDOW USETSM: input methods follow the focus by themselves here\n");
        }
    }
    VASSERT(IsValid(), "this->IsValid()", nullptr);
    LOGIT("WINDOW::WINDOW done, valid= %d, handle= %p\n", IsValid() ? 1 : 0, static_cast<void*>(fWindow));
}

WINDOW::WINDOW(char const* name, plat::WindowRef, NIBBUNDLE bundle)
{
    TARVOAPP::CheckCallerThread("WINDOW::WINDOW");
    // The owner argument is not used here; the layout's field rules are applied to the whole
    // client view before the callbacks are bound.
    InitFromResource(name, nullptr, bundle);
    VASSERT(fWindow != nullptr, "this->fWindow", name);
    if (fWindow) {
        ApplyLayoutFieldRules(GetClientView());
        SetCallbackWindow(fWindow, *this);
    }
}

WINDOW::WINDOW(plat::WindowRef window) : DARWINDOW(window) {}

WINDOW::WINDOW(CONTROLPARENT const& parent) : DARWINDOW(plat::GetViewWindow(parent.view)) {}

// A copy shares the window reference but starts with fresh WINDOWCALLBACKS, so handlers are not
// copied.
WINDOW::WINDOW(WINDOW const& other) : DARWINDOW(other.fWindow), WINDOWCALLBACKS() {}

WINDOW& WINDOW::operator=(DARWINDOW const& other)
{
    DARWINDOW::operator=(other);
    return *this;
}

WINDOW::~WINDOW()
{
    // Only a window with fHandlerSet that is still valid is torn down: transparency is turned off
    // first, then the window's timers are disposed before Destroy; SourceWindowDispose runs in
    // every case.
    if (fHandlerSet && fWindow && plat::IsWindowValid(fWindow)) {
        if (GetWindowProperty(WPROP_TRANSPARENT))
            SetClientAreaTransparency(false, false);
        WINTIMER::GetInstance()->DisposeTimers(fWindow, nullptr);
        DARWINDOW::Destroy();
    }
    SourceWindowDispose();
}

int WINDOW::Destroy()
{
    return DARWINDOW::Destroy();
}

bool WINDOW::IsValid() const
{
    return fWindow && plat::IsWindowValid(fWindow);
}

// ---------------------------------------------------------------------------
// Events

plat::Status WINDOW::HandleEvent(plat::HandlerCall* call, TCarbonEvent& event)
{
    bool taken = false;
    // Callbacks see the event first; rc decides the result unless a draw below replaces it.
    plat::Status rc = HandleEventForCallback(call, event, &taken);
    // What a callback took is handled, whether or not the dispatch counts
    // the event's class as one it translates.
    bool handled = rc == plat::kNoErr;
    FOURCHARCODE const cls = event.GetClass();
    if (cls == EVENTCLASS_VELMOT || cls == plat::kEventClassCommand) {
        // Events of the program's message class and commands are expected to be taken by a
        // callback.
        VASSERT(taken, "enforcerc==TRUE", nullptr);
    } else if (cls == plat::kEventClassControl && event.GetKind() == plat::kEventControlHit) {
        // Every hit updates radio groups and tri-state check boxes, whether or not a callback took
        // it.
        plat::ViewRef view = nullptr;
        event.GetParameter(plat::kParamDirectObject, plat::kTypeView, &view);
        CONTROL control(view);
        if (control.IsControlOfKind(CONTROLKIND_RADIO))
            HandleAutoRadioButton(control);
        else if (control.IsControlOfKind(CONTROLKIND_CHECKBOX))
            HandleAutoCheckbox(control);
    } else if (cls == plat::kEventClassControl && event.GetKind() == plat::kEventControlDraw) {
        // For a draw, the result comes from OnWindowPaint alone and overrides the callbacks';
        // without a context for the painter, the callbacks' result stands.
        plat::PainterRef painter = nullptr;
        event.GetParameter(plat::kParamDrawContext, plat::kTypePainter, &painter);
        std::unique_ptr<plat::DrawContext> context = plat::DrawContext::ForPainter(painter);
        if (context) {
            RECT const bounds = GetClientRect();
            plat::RectI update{};
            RECT const area = event.GetParameter(plat::kParamUpdateRect, plat::kTypeIntRect, &update) == plat::kNoErr
                                  ? ToRECT(update)
                                  : bounds;
            handled = OnWindowPaint(context.get(), bounds, area) != 0;
        }
    }
    return handled ? plat::kNoErr : plat::kErrEventNotHandled;
}

bool WINDOW::OnHelp()
{
    // The window's topic; failing that, the program's main topic (unless
    // none was set).
    HELPFILE* help = HELPFILE::GetInstance();
    if (!help->IsValid()) {
        LOGIT("WINDOW::OnHelp no help file\n");
        return false;
    }
    if (!help->Display(GetClientParent()) && strcmp(help->MainTopic.Buf(), "-1") != 0)
        help->Display(help->MainTopic.Buf());
    // Returns false in every case, also after help was shown.
    return false;
}

int WINDOW::OnWindowPaint(plat::DrawContext* context, RECT const&, RECT const& update)
{
    // Only a window with client transparency is painted here: its update area is cleared to
    // transparent, and 1 marks the draw handled; RECT edges become origin and size, so {10, 20,
    // 110, 70} clears 100 by 50 at (10, 20).
    if (!GetWindowProperty(WPROP_TRANSPARENT) || !context)
        return 0;
    context->ClearRect(plat::Rect{static_cast<double>(update.left), static_cast<double>(update.top),
                                  static_cast<double>(update.right - update.left),
                                  static_cast<double>(update.bottom - update.top)});
    return 1;
}

// ---------------------------------------------------------------------------
// Geometry and state

RECT WINDOW::GetRect() const
{
    TARVOAPP::CheckCallerThread("WINDOW::GetRect");
    // Without a window, the first display's rectangle is returned.
    if (!fWindow)
        return ToRECT(FirstDisplay());
    return ToRECT(plat::GetWindowBounds(fWindow, true));
}

SIZE WINDOW::GetSize() const
{
    RECT const r = GetRect();
    return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT WINDOW::GetClientRect() const
{
    TARVOAPP::CheckCallerThread("WINDOW::GetClientRect");
    // The origin is always 0,0; only the content view's size is taken.
    plat::RectI const f = plat::GetViewFrame(plat::WindowContentView(fWindow));
    return RECT{0, 0, f.Width(), f.Height()};
}

SIZE WINDOW::GetClientSize() const
{
    RECT const r = GetClientRect();
    return SIZE{r.right - r.left, r.bottom - r.top};
}

bool WINDOW::Move(int x, int y, int cx, int cy) const
{
    TARVOAPP::CheckCallerThread("WINDOW::Move");
    // Going by the code, f holds the frame bounds and c the content bounds, and the target is
    // built as content bounds: with f {100, 50, 500, 372} and c {101, 72, 499, 371}, dl = 1 and dt
    // = 22, so Move(200, 100, -1, -1) targets {201, 122, 599, 421} and Move(200, 100, 300, 200)
    // targets {201, 122, 499, 299}.
    plat::RectI const f = plat::GetWindowBounds(fWindow, true);
    plat::RectI const c = plat::GetWindowBounds(fWindow, false);
    int const dl = c.left - f.left;
    int const dt = c.top - f.top;
    plat::RectI target;
    // Both cx and cy must be -1 to keep the current content size.
    if (cx == -1 && cy == -1)
        target = plat::RectI{x + dl, y + dt, x + dl + c.Width(), y + dt + c.Height()};
    else
        target = plat::RectI{x + dl, y + dt, x + cx - (f.right - c.right), y + cy - (f.bottom - c.bottom)};
    return VERIFYSTATUS("err == 0 ", plat::SetWindowBounds(fWindow, target));
}

bool WINDOW::Size(int cx, int cy) const
{
    // Keeps the frame's top-left where it is.
    RECT const r = GetRect();
    return Move(r.left, r.top, cx, cy);
}

int WINDOW::Show(bool show) const
{
    TARVOAPP::CheckCallerThread("WINDOW::Show");
    // Failures are only reported through VERIFYSTATUS; the result is always 1.
    VERIFYSTATUS("err == 0 ", plat::ShowWindow(fWindow, show));
    return 1;
}

bool WINDOW::IsVisible() const
{
    return plat::IsWindowVisible(fWindow);
}

bool WINDOW::IsMinimized() const
{
    return plat::IsWindowCollapsed(fWindow);
}

bool WINDOW::IsMaximized() const
{
    // The window system tells whether the window is zoomed; the zoom box
    // of the event translation and Maximize keep the rectangle before.
    return plat::IsWindowZoomed(fWindow) || GetWindowProperty(WPROP_FULLSCREEN) != 0;
}

bool WINDOW::IsForegroundWindow() const
{
    return plat::IsWindowActive(fWindow);
}

bool WINDOW::IsFocused() const
{
    // Reports the same as IsForegroundWindow: whether the window is active.
    return plat::IsWindowActive(fWindow);
}

bool WINDOW::Minimize() const
{
    TARVOAPP::CheckCallerThread("WINDOW::Minimize");
    return VERIFYSTATUS("err == 0 ", plat::CollapseWindow(fWindow, true));
}

bool WINDOW::Restore() const
{
    TARVOAPP::CheckCallerThread("WINDOW::Restore");
    return VERIFYSTATUS("err == 0 ", plat::CollapseWindow(fWindow, false));
}

bool WINDOW::Maximize() const
{
    TARVOAPP::CheckCallerThread("WINDOW::Maximize");
    // The content bounds are saved in WPROP_ZOOM only when the window is not yet zoomed, so a
    // second call keeps the size from before the first; StoreWindowPos reads it back.
    if (!plat::IsWindowZoomed(fWindow)) {
        RECT const ideal = ToRECT(plat::GetWindowBounds(fWindow, false));
        plat::SetWindowProperty(fWindow, VLMT_CREATOR, WPROP_ZOOM, &ideal, sizeof ideal);
    }
    bool const ok = VERIFYSTATUS("err == 0 ", plat::ZoomWindow(fWindow, true));
    // The window is shown afterwards, whatever the zoom returned.
    Show(true);
    return ok;
}

bool WINDOW::BringToForeground(bool) const
{
    // The bool argument is not used.
    TARVOAPP::CheckCallerThread("WINDOW::BringToForeground");
    Show(true);
    return VERIFYSTATUS("err == 0 ", plat::ActivateWindow(fWindow));
}

bool WINDOW::Activate() const
{
    TARVOAPP::CheckCallerThread("WINDOW::Activate");
    return VERIFYSTATUS("err == 0 ", plat::ActivateWindow(fWindow));
}

plat::WindowRef WINDOW::SetFocus() const
{
    TARVOAPP::CheckCallerThread("WINDOW::SetFocus");
    // Returns the window that was active before; an activation failure is not reported.
    plat::WindowRef const before = plat::GetActiveWindow();
    plat::ActivateWindow(fWindow);
    return before;
}

plat::ViewRef WINDOW::GetFocus() const
{
    return plat::GetKeyboardFocus(fWindow);
}

int WINDOW::MoveInZorder(int how, plat::WindowRef other)
{
    TARVOAPP::CheckCallerThread("WINDOW::MoveInZorder");
    // 1 brings the window to the front (other must be null) and -1 puts it behind other; any other
    // value does nothing, and the result is always 1.
    if (how == 1) {
        VASSERT(other == nullptr, "!fwindow", nullptr);
        plat::BringWindowToFront(fWindow);
    } else if (how == -1) {
        plat::SendWindowBehind(fWindow, other);
    }
    return 1;
}

bool WINDOW::CenterOver(plat::WindowRef other) const
{
    TARVOAPP::CheckCallerThread("WINDOW::CenterOver");
    plat::RectI const display = FirstDisplay();
    plat::RectI o = display;
    // A hidden or null other centres the window on the first display.
    if (other && plat::IsWindowVisible(other))
        o = plat::GetWindowBounds(other, true);
    SIZE const s = GetSize();
    // With display {0, 0, 1440, 900}, other {100, 100, 500, 400} and a 200 by 100 window: left =
    // (400 - 200) / 2 + 100 = 200 and top = (300 - 100) / 2 + 100 = 200.
    int left = (o.right - o.left - s.cx) / 2 + o.left;
    int top = (o.bottom - o.top - s.cy) / 2 + o.top;
    // Kept on the screen.
    left = std::max(display.left, std::min(left, display.right - s.cx));
    // max is applied last, so a window larger than the display is pinned to the display's left and
    // top edges.
    top = std::max(display.top, std::min(top, display.bottom - s.cy));
    // -1, -1 moves the window without resizing it.
    return Move(left, top, -1, -1);
}

bool WINDOW::PlaceBeside(plat::WindowRef other) const
{
    TARVOAPP::CheckCallerThread("WINDOW::PlaceBeside");
    // A null or hidden other falls back to centring.
    if (!other || !plat::IsWindowVisible(other))
        return CenterOver(other);
    plat::RectI const display = FirstDisplay();
    plat::RectI const o = plat::GetWindowBounds(other, true);
    SIZE const s = GetSize();
    constexpr int kGap = 8;
    auto clamp = [](int v, int low, int high) { return std::max(low, std::min(v, high)); };
    int const across = clamp((o.left + o.right - s.cx) / 2, display.left, display.right - s.cx);
    int const along = clamp((o.top + o.bottom - s.cy) / 2, display.top, display.bottom - s.cy);
    // Tried in order below, above, right and left of other, 8 pixels away, taking the first that
    // fits on the display; with CenterOver's numbers the window goes below at (200, 408), as 400 +
    // 8 + 100 = 508 <= 900. If none fits, it sits at the display's bottom.
    if (o.bottom + kGap + s.cy <= display.bottom)
        return Move(across, o.bottom + kGap, -1, -1);
    if (o.top - kGap - s.cy >= display.top)
        return Move(across, o.top - kGap - s.cy, -1, -1);
    if (o.right + kGap + s.cx <= display.right)
        return Move(o.right + kGap, along, -1, -1);
    if (o.left - kGap - s.cx >= display.left)
        return Move(o.left - kGap - s.cx, along, -1, -1);
    return Move(across, std::max(display.top, display.bottom - s.cy), -1, -1);
}

bool WINDOW::RectClientToFrame(RECT const* client, RECT* frame) const
{
    // Null pointers return false without writing anything.
    if (!client || !frame)
        return false;
    plat::RectI const f = plat::GetWindowBounds(fWindow, true);
    plat::RectI const c = ClientOnScreen(fWindow);
    *frame = RECT{client->left + f.left, client->top + f.top, client->right + c.left + (f.right - c.right),
                  client->bottom + c.top + (f.bottom - c.bottom)};
    return true;
}

bool WINDOW::RectFrameToClient(RECT const* frame, RECT* client) const
{
    if (!client || !frame)
        return false;
    plat::RectI const f = plat::GetWindowBounds(fWindow, true);
    plat::RectI const c = ClientOnScreen(fWindow);
    *client = RECT{frame->left - f.left, frame->top - f.top, frame->right - c.left - (f.right - c.right),
                   frame->bottom - c.top - (f.bottom - c.bottom)};
    return true;
}

bool WINDOW::MapWindowPoints(plat::ViewRef from, plat::ViewRef to, POINT* points, int count) const
{
    // Exactly one of from and to must be set: from converts view points to the screen by adding
    // the view's screen origin, and to converts back by subtracting it.
    if ((from != nullptr) == (to != nullptr)) {
        AssertMsg(0, "(fviewfrom==0 || fviewto==0) && (fviewfrom!=0 || fviewto!=0)", __FILE__, __LINE__, nullptr,
                  false);
        return false;
    }
    plat::ViewRef const view = from ? from : to;
    plat::WindowRef const window = plat::GetViewWindow(view);
    plat::PointI const o = plat::ConvertViewPoint(plat::PointI{0, 0}, view, plat::WindowRootView(window));
    plat::RectI const top = plat::GetWindowBounds(window, false);
    // A view at (10, 30) in the root view of a window whose content starts at (100, 50) gives dx,
    // dy = (110, 80), so (5, 5) from the view becomes (115, 85).
    int const dx = o.x + top.left;
    int const dy = o.y + top.top;
    // A null points or a count <= 0 changes nothing and still returns true.
    for (int i = 0; points && i < count; ++i) {
        points[i].x += from ? dx : -dx;
        points[i].y += from ? dy : -dy;
    }
    return true;
}

bool WINDOW::Invalidate(RECT* rect, bool) const
{
    // Any thread may mark a window: off the main thread the mark travels
    // there (a window gone meanwhile makes it a no-op).
    if (!TARVOAPP::IsMainThread()) {
        // The handle and rectangle are copied into the task because the caller's RECT need not
        // outlive the call; the result only says a window was known, not that it was marked.
        plat::WindowRef const window = fWindow;
        bool const whole = !rect;
        plat::RectI const r = rect ? plat::RectI{rect->left, rect->top, rect->right, rect->bottom} : plat::RectI{};
        plat::PostToMainThread([window, whole, r] {
            if (plat::IsWindowValid(window))
                plat::SetViewNeedsDisplay(plat::WindowContentView(window), whole ? nullptr : &r);
        });
        return window != nullptr;
    }
    plat::ViewRef const content = plat::WindowContentView(fWindow);
    // A null rect marks the whole content view.
    if (!rect)
        return VERIFYSTATUS("err == 0 ", plat::SetViewNeedsDisplay(content, nullptr));
    plat::RectI const r{rect->left, rect->top, rect->right, rect->bottom};
    return VERIFYSTATUS("err == 0 ", plat::SetViewNeedsDisplay(content, &r));
}

bool WINDOW::FlushRedraw() const
{
    // Renders the content view at once rather than at the next update.
    return VERIFYSTATUS("err == 0 ", plat::RenderView(plat::WindowContentView(fWindow)));
}

bool WINDOW::SetTransparency(int alpha, int)
{
    TARVOAPP::CheckCallerThread("WINDOW::SetTransparency");
    // -1 leaves the alpha as it is; 0..254 scale to 0..1, e.g. 128 gives about 0.502, and 255 or
    // more is fully opaque; the second argument is not used.
    if (alpha == -1)
        return true;
    return VERIFYSTATUS("err == 0 ", plat::SetWindowAlpha(fWindow, alpha < 255 ? alpha / 255.0 : 1.0));
}

bool WINDOW::SetClientAreaTransparency(bool on, bool shadows)
{
    TARVOAPP::CheckCallerThread("WINDOW::SetClientAreaTransparency");
    // WPROP_TRANSPARENT holds the mode: 0 off, 1 transparent, 3 transparent with shadows, so the 2
    // bit tells shadows apart in HasClientAreaTransparency; asking for the mode already set does
    // nothing.
    MSGWORD const now = GetWindowProperty(WPROP_TRANSPARENT);
    if (on) {
        MSGWORD const wanted = shadows ? 3 : 1;
        if (now == wanted)
            return true;
        VASSERT(shadows, "haveshadows", nullptr);
        SetWindowProperty(WPROP_TRANSPARENT, wanted);
        bool const ok = VERIFYSTATUS("err == 0 ", plat::SetWindowTranslucent(fWindow, true));
        if (shadows)
            return ok;
        return VERIFYSTATUS("err == 0 ", plat::SetWindowAlpha(fWindow, 0.99));
    }
    if (!now)
        return true;
    // Turning off clears the mode, ends translucency and redisplays the content; the result is
    // that of the redisplay.
    SetWindowProperty(WPROP_TRANSPARENT, 0);
    plat::SetWindowTranslucent(fWindow, false);
    return VERIFYSTATUS("err == 0 ", plat::SetViewNeedsDisplay(plat::WindowContentView(fWindow)));
}

bool WINDOW::HasClientAreaTransparency(bool* shadows) const
{
    MSGWORD const now = GetWindowProperty(WPROP_TRANSPARENT);
    if (shadows)
        *shadows = (now & 2) != 0;
    return now != 0;
}

bool WINDOW::RefreshTransparencyBackdrop()
{
    bool shadows = false;
    // Only the shadow mode is refreshed, by rendering the content now.
    if (!HasClientAreaTransparency(&shadows) || !shadows)
        return false;
    PERFORMANCETIMER timer("HIWindowInvalidateShadow");
    return FlushRedraw();
}

// ---------------------------------------------------------------------------
// Title

int WINDOW::SetText(char const* text) const
{
    // A null text becomes an empty title; the text is read in the default code page, and
    // SetTextWide writes '?' for characters ToUtf8 cannot convert.
    WSTRING wide(text ? text : "", UNICODE_CPDEFAULT);
    return SetTextWide(wide.Buf());
}

int WINDOW::SetTextWide(wchar_t const* text) const
{
    TARVOAPP::CheckCallerThread("WINDOW::SetTextWide");
    std::string utf8;
    CFSTRING::TextOf(text).ToUtf8(utf8, '?');
    VERIFYSTATUS("err == 0 ", plat::SetWindowTitle(fWindow, utf8));
    return 1;
}

bool WINDOW::GetText(char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return false;
    STRING const s = GetText();
    // Copies at most size-1 bytes and always terminates: a 5-character title with size 4 gives
    // "Hel" and false, and with size 6 the whole title and true.
    int const copied = std::min(s.StrLen, size - 1);
    std::memcpy(buffer, s.Buf(), static_cast<size_t>(copied));
    buffer[copied] = 0;
    return s.StrLen < size;
}

STRING WINDOW::GetText() const
{
    TARVOAPP::CheckCallerThread("WINDOW::GetText");
    STRING s(plat::Text::FromUtf8(plat::GetWindowTitle(fWindow)));
    s.CodePage = UNICODE_CPDEFAULT;
    return s;
}

WSTRING WINDOW::GetTextWide() const
{
    TARVOAPP::CheckCallerThread("WINDOW::GetTextWide");
    return WSTRING(plat::Text::FromUtf8(plat::GetWindowTitle(fWindow)));
}

int WINDOW::GetTextWide(wchar_t* buffer, int size) const
{
    if (!buffer || size <= 0)
        return 0;
    WSTRING const w = GetTextWide();
    // Same truncation in wide characters, returning the count copied.
    int const copied = std::min(w.Length(), size - 1);
    std::wmemcpy(buffer, w.Buf(), static_cast<size_t>(copied));
    buffer[copied] = 0;
    return copied;
}

// ---------------------------------------------------------------------------
// Controls by id

bool WINDOW::EnableControl(CONTROLID id, bool enable) const
{
    // Each by-id accessor looks the control up under the window's client parent; an unknown id
    // gives false or an empty string, and the buffer forms write an empty string when they have
    // room.
    CONTROL c(GetClientParent(), id);
    return c.IsValid() && c.Enable(enable);
}

bool WINDOW::ShowControl(CONTROLID id, bool show) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() && c.Show(show);
}

bool WINDOW::IsControlChecked(CONTROLID id) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() && c.GetControlValue() != 0;
}

bool WINDOW::SetControlChecked(CONTROLID id, bool checked) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() && plat::SetViewValue(c.GetControlRef(), checked ? 1 : 0) == plat::kNoErr;
}

bool WINDOW::GetControlText(CONTROLID id, char* buffer, int size) const
{
    CONTROL c(GetClientParent(), id);
    if (!c.IsValid()) {
        if (buffer && size > 0)
            buffer[0] = 0;
        return false;
    }
    return c.GetControlText(buffer, size);
}

bool WINDOW::GetControlTextWide(CONTROLID id, wchar_t* buffer, int size) const
{
    CONTROL c(GetClientParent(), id);
    if (!c.IsValid()) {
        if (buffer && size > 0)
            buffer[0] = 0;
        return false;
    }
    return c.GetControlTextWide(buffer, size);
}

STRING WINDOW::GetControlText(CONTROLID id) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() ? c.GetText() : STRING("");
}

WSTRING WINDOW::GetControlTextWide(CONTROLID id) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() ? c.GetTextWide() : WSTRING(L"");
}

bool WINDOW::SetControlText(CONTROLID id, char const* text) const
{
    // Narrow text is widened from the default code page so both setters take the same path.
    WSTRING wide(text ? text : "", UNICODE_CPDEFAULT);
    return SetControlTextWide(id, wide.Buf());
}

bool WINDOW::SetControlTextWide(CONTROLID id, wchar_t const* text) const
{
    CONTROL c(GetClientParent(), id);
    return c.IsValid() && c.SetControlTextWide(text);
}

// ---------------------------------------------------------------------------
// Timers and waiting

int WINDOW::StartTimer(uint32_t id, int ms)
{
    // Timers are kept per window with no view; both calls always return 1.
    WINTIMER::GetInstance()->StartTimer(id, ms, fWindow, nullptr);
    return 1;
}

int WINDOW::StopTimer(uint32_t id)
{
    WINTIMER::GetInstance()->StopTimer(id, fWindow, nullptr);
    return 1;
}

signed char WINDOW::WinProcessMessages(int count)
{
    TARVOAPP::CheckCallerThread("WINDOWS::WinProcessMessages");
    // Handles at most count pending events and returns how many were left unused: count 42 with 2
    // handled gives 40; a count <= 0 handles none.
    if (count <= 0)
        return 0;
    int const handled = plat::ProcessPendingEvents(count);
    if (handled > 0)
        LOGIT("WINDOWS::WinProcessMessages done after n=%d messages\n", handled);
    return static_cast<signed char>(count - handled);
}

bool WINDOW::WinObtainMutexSem(MUTEXSEM& mutex, int ms)
{
    long long const start = OSYS::RelTime();
    for (;;) {
        // Waits in 100 ms attempts, handling up to 42 events between them; a negative ms waits
        // without end, ms 0 still makes one attempt, and the deadline is checked only after an
        // attempt, so it can be passed by about one attempt plus the events.
        if (mutex.Obtain(100))
            return true;
        WinProcessMessages(42);
        if (ms >= 0 && OSYS::RelTime() - start >= ms)
            return false;
    }
}

bool WINDOW::WinWaitForEventSem(EVENTSEM& event, int ms)
{
    long long const start = OSYS::RelTime();
    for (;;) {
        // Same loop as WinObtainMutexSem, waiting on the event instead.
        if (event.Wait(100))
            return true;
        WinProcessMessages(42);
        if (ms >= 0 && OSYS::RelTime() - start >= ms)
            return false;
    }
}

void WINDOW::Sleep(int ms)
{
    long long const start = OSYS::RelTime();
    do {
        // At most 100 ms at a time, then the window events that came.
        long long const left = ms - (OSYS::RelTime() - start);
        // Each slice is clamped to 1..100 ms, so 250 ms sleeps about 100, 100 and 50; as a
        // do-while, ms <= 0 still sleeps 1 ms and handles events once.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<long long>(left, 1, 100)));
        WinProcessMessages(42);
    } while (OSYS::RelTime() - start < ms);
}

// ---------------------------------------------------------------------------
// Finding windows, automatic check boxes and radio buttons

plat::WindowRef WINDOW::FindWindowEx(plat::WindowRef after, char const* classname, char const* title)
{
    TARVOAPP::CheckCallerThread("WINDOW::FindWindowEx");
    std::vector<plat::WindowRef> const all = plat::ListWindows();
    auto it = all.begin();
    // The search starts just past `after`; an `after` that is not in the list starts it from the
    // first window.
    if (after) {
        auto found = std::find(all.begin(), all.end(), after);
        if (found != all.end())
            it = found + 1;
    }
    uint32_t const crc = classname ? Crc32(classname) : 0;
    for (; it != all.end(); ++it) {
        WINDOW w(*it);
        // A null classname or title matches any window; the class is compared by CRC and the title
        // without regard to case.
        if (classname && static_cast<uint32_t>(w.GetWindowProperty(WPROP_CLASSCRC)) != crc)
            continue;
        if (title && stricmp(w.GetText().Buf(), title) != 0)
            continue;
        return *it;
    }
    return nullptr;
}

void WINDOW::HandleAutoCheckbox(CONTROL& control)
{
    // Only tri-state check boxes are adjusted.
    if (!control.IsControlOfKind(CONTROLKIND_CHECKBOX) || !control.GetControlProperty(CPROP_TRISTATE))
        return;
    int value = control.GetControlValue();
    auto const last = static_cast<intptr_t>(control.GetControlProperty(CPROP_LASTVALUE));
    // CPROP_LASTVALUE remembers the value after each hit: a hit that takes the box from last 0 to
    // 1 is moved on to 2, while a 1 reached from any other last value is kept.
    if (value == 1 && last == 0) {
        plat::SetViewValue(control.GetControlRef(), 2);
        value = 2;
    }
    control.SetControlProperty(CPROP_LASTVALUE, static_cast<MSGWORD>(value));
}

void WINDOW::HandleAutoRadioButton(CONTROL& control)
{
    // Acts only when the clicked button is now on.
    if (control.GetControlValue() != 1)
        return;
    plat::ViewRef const clicked = control.GetControlRef();
    std::vector<plat::ViewRef> const siblings = plat::GetSubviews(plat::GetSuperview(clicked));
    auto at = std::find(siblings.begin(), siblings.end(), clicked);
    if (at == siblings.end())
        return;
    auto isRadio = [](plat::ViewRef v) { return plat::IsViewValid(v) && plat::GetViewKind(v) == CONTROLKIND_RADIO; };
    // The group is the run of adjacent radio siblings around the clicked one in subview order, and
    // any other view ends it; the clicked button is set to 1 and the rest to 0, each changed only
    // if it differs.
    auto first = at;
    while (first != siblings.begin() && isRadio(*(first - 1)))
        --first;
    for (auto it = first; it != siblings.end() && isRadio(*it); ++it) {
        int const wanted = *it == clicked ? 1 : 0;
        if (plat::GetViewValue(*it) != wanted)
            plat::SetViewValue(*it, wanted);
    }
}

// ---------------------------------------------------------------------------
// Positions in the registry store

bool WINDOW::StoreWindowPos(char const* key, char const* value) const
{
    TARVOAPP::CheckCallerThread("WINDOW::StoreWindowPos");
    // A hidden window is not stored and returns false.
    if (!IsVisible())
        return false;
    RECT r = GetRect();
    bool const maximized = IsMaximized();
    // For a zoomed window, the content bounds that Maximize saved in WPROP_ZOOM are used when
    // fully read and nonzero, widened by the current frame borders back into frame coordinates
    // like GetRect's.
    if (maximized) {
        // The size before zooming, not the zoomed frame.
        RECT ideal{};
        size_t size = 0;
        if (plat::GetWindowProperty(fWindow, VLMT_CREATOR, WPROP_ZOOM, &ideal, sizeof ideal, &size) ==
                plat::kNoErr &&
            size == sizeof ideal && ideal.right != 0) {
            plat::RectI const f = plat::GetWindowBounds(fWindow, true);
            plat::RectI const c = plat::GetWindowBounds(fWindow, false);
            r = RECT{ideal.left - (c.left - f.left), ideal.top - (c.top - f.top), ideal.right + (f.right - c.right),
                     ideal.bottom + (f.bottom - c.bottom)};
        }
    }
    char text[128];
    // Stored as text such as "RECT(100, 50, 500, 372) STATE=0/1", the state being
    // minimized/maximized, in the current user's store under key and the value name `value`.
    std::snprintf(text, sizeof text, "RECT(%d, %d, %d, %d) STATE=%d/%d", r.left, r.top, r.right, r.bottom,
                  IsMinimized() ? 1 : 0, maximized ? 1 : 0);
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", key, REGISTRY::READWRITE);
    LOGIT("WINDOW::StoreWindowPos %s %s = '%s'\n", key ? key : "", value ? value : "", text);
    return reg.Write(value, text);
}

bool WINDOW::RestoreWindowPos(char const* key, char const* value, bool positionOnly) const
{
    TARVOAPP::CheckCallerThread("WINDOW::RestoreWindowPos");
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", key, REGISTRY::READWRITE);
    STRING text;
    if (!reg.Read(value, &text) || text.IsEmpty())
        return false;
    LOGIT("WINDOW::RestoreWindowPos from %s %s = '%s'\n", key ? key : "", value ? value : "", text.Buf());
    int l = 0, t = 0, r = 0, b = 0, minimized = 0, maximized = 0;
    // At least the four rectangle numbers must parse; a missing state reads as 0/0.
    if (std::sscanf(text.Buf(), "RECT(%d, %d, %d, %d) STATE=%d/%d", &l, &t, &r, &b, &minimized, &maximized) < 4)
        return false;
    plat::RectI rect{l, t, r, b};
    bool visible = false;
    std::vector<plat::RectI> displays = plat::GetDisplayBounds();
    // Checks at most the first 10 displays; a rectangle that meets none of them is moved to (20,
    // 40) with its size kept.
    for (size_t i = 0; i < displays.size() && i < 10; ++i)
        visible = visible || Intersects(rect, displays[i]);
    if (!visible)
        rect = plat::RectI{20, 40, 20 + rect.Width(), 40 + rect.Height()};
    // positionOnly keeps the window's current size; otherwise the stored frame size is applied.
    if (positionOnly)
        Move(rect.left, rect.top, -1, -1);
    else
        Move(rect.left, rect.top, rect.Width(), rect.Height());
    // The window is shown before Minimize or Maximize, and minimized wins when both are set.
    if (minimized || maximized) {
        Show(true);
        if (minimized)
            Minimize();
        else
            Maximize();
    }
    LOGIT("WINDOW::RestoreWindowPos '%s' ok= %d\n", text.Buf(), 1);
    // Returns true once the text parsed, whatever Move and the state calls returned.
    return true;
}
