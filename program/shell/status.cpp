/*
 * Builds and maintains a window's status line: a child window holding one control per entry of
 * WinIdTable, with buttons for texts, static icons for four lights and a tri-state check box, all
 * fed from the current session. NewStatusline reads the session and its profile, packs the light
 * states into the Leds word and pushes each text through TextToButton, which compares it with a
 * per-field cache and marks the field Changed. ArrangeItems then re-measures the changed fields
 * and lays the line out again only when a width leaves its 4-pixel step. SetLed and SetLedMode
 * edit the Leds word, and NewLeds draws it: directly on the main thread, through a posted MSG_LEDS
 * from any other. Timers turn off pulsed lights and follow the cursor, and clicks post a field's
 * command to the owner APP.
 */
#include "program/shell/status.h"

#include "program/shell/helper.h"
#include "program/shell/userbar.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winicons.h"
#include "velmot/gui/winmenu.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/views.h"

#include <algorithm>
#include <cstring>

namespace {

// Control-id classes: push buttons, the display-only log-name field, the check box, and the
// lights, which share kIdc with the line itself (19) and the static icon (4).
constexpr uint32_t kPush = plat::FourCC("PUSH");
constexpr uint32_t kStat = plat::FourCC("STAT");
constexpr uint32_t kChec = plat::FourCC("CHEC");
constexpr uint32_t kIdc = plat::FourCC("IDC_");

constexpr CONTROLID Push(int n) { return CONTROLID{kPush, n}; }
constexpr CONTROLID kStat0{kStat, 0};
constexpr CONTROLID kCheck0{kChec, 0};
constexpr CONTROLID Led(int n) { return CONTROLID{kIdc, n}; }

// Icon resource ids: a light's icon is kLightIcon plus its state 0 to 7 (SetLightIcons); without
// lights the device picture is kDevicePictures plus 0 to 4 (NewLeds).
constexpr int kLightIcon = 1130;
constexpr int kStaticIcon = 1002;
constexpr int kDevicePictures = 1070;
constexpr int kDeviceOffline = 1104;
constexpr int kDeviceOnline = 1105;

// The sizes of the text caches, terminator included.
size_t CacheSize(CONTROLID id)
{
    // The device's field holds the reason of a failed or ended connection.
    if (id == kStat0 || id == Push(0))
        return 256;
    // Every other field gets 64 bytes if its id number is 4 or less (Push(1) to Push(4)) and 128
    // otherwise (Push(5) to Push(7)); only Push fields and kStat0 have caches.
    return id.id <= 4 ? 64 : 128;
}

std::string Cut(std::string const& text, size_t size)
{
    // Keeps at most size - 1 characters, as a C buffer of that size with its terminator would:
    // with size 64, a 70-character text keeps its first 63.
    return text.size() < size ? text : text.substr(0, size - 1);
}

} // namespace

// Entries in left-to-right order on the line: kind, tooltip token (-1 for none), control id,
// command (0 for none), width sample (nullptr means the time sample), then the gap after the
// field. The fields after kStat0 are pushed to the right edge by ArrangeItems.
const std::array<STATUSLINE::FIELD, STATUSLINE::NUMFIELDS> STATUSLINE::WinIdTable = {{
    {KIND_BUTTON, 0, Push(0), 8235, "Telnet", 8, 0, 0},
    {KIND_BUTTON, 1, Push(1), 8255, "VT-220", 8, 0, 0},
    {KIND_BUTTON, 2, Push(2), 8250, "ZModem", 16, 0, 0},
    {KIND_LIGHT, 3, Led(0), 0, "", 0, 13, 13},
    {KIND_LIGHT, 4, Led(1), 0, "", 0, 13, 13},
    {KIND_LIGHT, 5, Led(2), 0, "", 0, 13, 13},
    {KIND_LIGHT, 6, Led(3), 0, "", 16, 13, 13},
    {KIND_CHECKBOX, 7, kCheck0, 8031, "", 2, 16, 16},
    {KIND_BUTTON, 8, kStat0, 0, "QOR_1234568.LOG", 16, 0, 0},
    {KIND_BUTTON, 12, Push(6), 8288, "", 8, 0, 0},
    {KIND_BUTTON, 11, Push(5), 8285, nullptr, 8, 0, 0},
    {KIND_BUTTON, -1, Push(7), 8230, "", 8, 0, 0},
    {KIND_BUTTON, 10, Push(3), 8240, "", 8, 0, 0},
    {KIND_BUTTON, 9, Push(4), 8281, "100x100", 8, 0, 0},
}};

// The fields' object names, in the order of WinIdTable: what a test or
// assistive technology finds each pane by.
constexpr char const* kFieldNames[STATUSLINE::NUMFIELDS] = {
    "statusDevice", "statusEmulation", "statusTransfer", "statusLight0", "statusLight1",
    "statusLight2",  "statusLight3",    "statusCapture",  "statusLog",    "statusDoor",
    "statusFlags",  "statusScripts",   "statusTime",     "statusSize",
};

// ---------------------------------------------------------------------------
// Construction

STATUSLINE::STATUSLINE(APP& owner, int width)
    : CHILDWINDOW(owner.GetClientParent(), CONTROLID{kIdc, 19}, 0, 0, std::max(width, 1), 10, 0, "QorStatusLine"),
      Owner(owner), Fields(WinIdTable)
{
    // The line starts 10 pixels high and becomes Height once the font is known.
    LOGIT("STATUSLINE::STATUSLINE\n");
    plat::SetViewObjectName(GetControlRef(), "statusLine");
    plat::SetViewAccessibleName(GetControlRef(), "Status line");
    // OnPaint covers all it is asked to paint with the line's own opaque
    // colour: the window under it is not painted first (its frame lines
    // cost several times the field itself, at every light and clock change).
    plat::SetViewOpaque(GetControlRef(), true);
    Tips = std::make_unique<TOOLTIPS>(AsParent());
    Font = HELPER::LoadButtonFont(&FontHeight);
    // Buttons get Height - 6 at y 3 in ArrangeItems, so 3 pixels stay free above and below each
    // one.
    Height = FontHeight + 10;
    // The sample of the flags field: the time as the flags may show it.
    HELPER::CurDateTime(1);
    std::string const timeSample = std::string(" ") + OSYS::CurrentTimeLocalized().Buf() + " ";
    // Each field with a sample starts as wide as its sample; a field with an empty sample keeps
    // its table width until ArrangeItems measures its text.
    for (FIELD& f : Fields) {
        char const* sample = f.Sample ? f.Sample : timeSample.c_str();
        if (*sample)
            f.Width = MeasureText(sample);
    }
    // The static icon stays hidden in the corner.
    auto icon = std::make_unique<STATICICON>(AsParent(), CONTROLID{kIdc, 4}, 0, 0, 0, 16, 16);
    ICON picture(kStaticIcon);
    icon->SetIcon(picture.GetIconRef());
    icon->Show(false);
    StaticIcon = std::move(icon);
    // CreateItems needs Height and the measured widths, since each button is made Width + 8 wide
    // and Height - 6 high.
    CreateItems();
    Size(std::max(width, 1), Height);
    WatchCursor();
    // Forced, so the first draw of lights and device picture also clears the cursor cache.
    NewLeds(1);
    LOGIT("STATUSLINE::STATUSLINE done\n");
}

// Buttons and controls are released here, before the font is freed, rather than by member
// destruction after this body.
STATUSLINE::~STATUSLINE()
{
    LOGIT("STATUSLINE::~STATUSLINE\n");
    for (auto& b : Buttons)
        b.reset();
    for (auto& c : Controls)
        c.reset();
    if (Font) {
        WINDC dc(nullptr, RECT{}, false);
        dc.DestroyFont(Font);
    }
    LOGIT("STATUSLINE::~STATUSLINE done\n");
}

int STATUSLINE::MeasureText(char const* text)
{
    // Measures with a DC of no window, with the button font selected when it loaded, so widths
    // match the buttons' text; returns the width in pixels.
    WINDC dc(nullptr, RECT{}, false);
    if (Font)
        dc.SelectFont(Font);
    SIZE const size = dc.GetTextSize(text);
    if (Font)
        dc.DeselectFont(Font);
    return size.cx;
}

void STATUSLINE::CreateItems()
{
    LOGIT("STATUSLINE:CreateItems\n");
    // Buttons and Controls run parallel to Fields: each index fills exactly one of the two, which
    // ControlOf relies on by trying Buttons first.
    for (size_t i = 0; i < Fields.size(); ++i) {
        FIELD& f = Fields[i];
        switch (f.Kind) {
        case KIND_BUTTON: {
            auto b = std::make_unique<QORBUTTON>(AsParent(), f.Id, 0, 0, f.Width + 8, std::max(Height - 6, 1));
            if (f.Id == kStat0)
                b->SetType(QORBUTTON::TYPE_DISPLAYONLY);
            // Buttons start empty, so ArrangeItems gives them no place until NewStatusline writes
            // their texts.
            b->SetText("");
            b->SetCoversBar(true);
            b->Show(true);
            plat::SetViewObjectName(b->GetControlRef(), kFieldNames[i]);
            Buttons[i] = std::move(b);
            break;
        }
        case KIND_LIGHT:
            Controls[i] = std::make_unique<STATICICON>(AsParent(), f.Id, 0, 0, 0, 16, 16);
            plat::SetViewObjectName(Controls[i]->GetControlRef(), kFieldNames[i]);
            break;
        case KIND_CHECKBOX: {
            auto box = std::make_unique<CHECKBOX>(AsParent(), f.Id, 0, 0, 0, 16, 16);
            box->SetTriState(true);
            plat::SetViewObjectName(box->GetControlRef(), kFieldNames[i]);
            Controls[i] = std::move(box);
            break;
        }
        case KIND_TEXT:
            Controls[i] = std::make_unique<STATICTEXT>(AsParent(), f.Id, 0, 0, 0, 48, 14);
            plat::SetViewObjectName(Controls[i]->GetControlRef(), kFieldNames[i]);
            break;
        default:
            AssertMsg(0, "FALSE", __FILE__, __LINE__);
            break;
        }
    }
    LOGIT("STATUSLINE:CreateItems done\n");
}

// ---------------------------------------------------------------------------
// Lookups

int STATUSLINE::FieldIndex(CONTROLID id) const
{
    // Linear search; -1 when the id is not in the table, which ControlOf turns into nullptr.
    for (size_t i = 0; i < Fields.size(); ++i)
        if (Fields[i].Id == id)
            return static_cast<int>(i);
    return -1;
}

CONTROL* STATUSLINE::ControlOf(int index) const
{
    // Only a negative index is caught; any other index must be below NUMFIELDS.
    if (index < 0)
        return nullptr;
    if (Buttons[static_cast<size_t>(index)])
        return Buttons[static_cast<size_t>(index)].get();
    return Controls[static_cast<size_t>(index)].get();
}

std::string STATUSLINE::FieldText(CONTROLID id) const
{
    int const i = FieldIndex(id);
    // Only button fields have text here; lights, the check box and unknown ids give an empty
    // string.
    if (i < 0 || !Buttons[static_cast<size_t>(i)])
        return std::string();
    return Buttons[static_cast<size_t>(i)]->GetText().Buf();
}

bool STATUSLINE::FieldVisible(CONTROLID id) const
{
    int const i = FieldIndex(id);
    CONTROL* c = ControlOf(i);
    // True only when the control shows and the last layout did not hide the field.
    return c && c->IsVisible() && !Fields[static_cast<size_t>(i)].Hidden;
}

RECT STATUSLINE::FieldRect(int index) const
{
    CONTROL* c = ControlOf(index);
    return c ? c->GetRect() : RECT{};
}

int STATUSLINE::CaptureSwitchValue() const
{
    CONTROL* c = ControlOf(FieldIndex(kCheck0));
    // 0 when there is no check box; otherwise 2 for capture status 1 and 1 for status 2, as
    // NewStatusline maps them.
    return c ? c->GetControlValue() : 0;
}

int STATUSLINE::LightIcon(int index) const
{
    // LightIcons holds each light's computed icon even while hidden, ShownLightIcons the icon last
    // set on its control; 0 outside lights 0 to 3.
    return index >= 0 && index < 4 ? LightIcons[static_cast<size_t>(index)] : 0;
}

int STATUSLINE::ShownLightIcon(int index) const
{
    return index >= 0 && index < 4 ? ShownLightIcons[static_cast<size_t>(index)] : 0;
}

// ---------------------------------------------------------------------------
// Texts

int STATUSLINE::TextToButton(CONTROLID id, char const* text, std::string& cache, size_t size)
{
    // Compares the cut text, so texts that differ only past the cut count as unchanged. Returns 1
    // on a change, which callers OR together to decide on a layout; a null text counts as empty.
    std::string const value = Cut(text ? text : "", size);
    if (value == cache)
        return 0;
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (!(Fields[i].Id == id))
            continue;
        if (Buttons[i]) {
            Buttons[i]->SetText(value.c_str());
        } else if (!Controls[i] || !Controls[i]->SetControlText(value.c_str())) {
            continue;
        }
        Fields[i].Changed = true;
    }
    // The cache takes the new value even if no field has this id.
    cache = value;
    return 1;
}

void STATUSLINE::NewStatustext(SESSION& session, std::string& device, std::string& logname, std::string& transfer,
                               std::string& emulation, std::string& time, std::string& size)
{
    char buffer[512] = {};
    device = session.DeviceStatusText();
    char name[260] = {};
    session.Logging.QueryLogname(name, sizeof name);
    logname = name;
    int cols = 0, rows = 0;
    // Example: an 80x25 screen under an emulation with EMUFLAG_LASTROW gives "80x24".
    session.Screen.GetWinSize(&cols, &rows);
    // The rows an emulation keeps for itself (a 3270's operator line) are
    // no part of the host's screen.
    if (session.EmuLayer.CheckFlag(EMUFLAG_LASTROW))
        --rows;
    if (session.EmuLayer.CheckFlag(EMUFLAG_SECONDLASTROW))
        --rows;
    snprintf(buffer, sizeof buffer, "%dx%d", cols, rows);
    size = buffer;
    int h = 0, m = 0, s = 0;
    // Only an APPSESSION has a connect clock; any other session shows 00:00:00, which
    // NewStatusline blanks.
    if (auto* appSession = dynamic_cast<APPSESSION*>(&session))
        appSession->ConnectClock.Query(&h, &m, &s);
    snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, m, s);
    time = buffer;
    buffer[0] = 0;
    emulation = session.EmuLayer.QueryStatus(buffer) ? buffer : "";
    buffer[0] = 0;
    // The transfer field has text only while a transfer is current and reports a status.
    transfer = session.TransferLayer.Current() && session.TransferLayer.QueryStatus(buffer) ? buffer : "";
}

void STATUSLINE::NewStatusline(SESSION& session, int force)
{
    if (!IsValid())
        return;
    // Flag words from a resource split on '|': token 0 for dump mode, 1 for control characters, 2
    // for door mode, 3 for tracing.
    STRING const flagItems = OSYS::GetStringFromResource("IDS_STATUSFLAGS");
    std::string items[10];
    for (int i = 0; i < 10; ++i)
        items[i] = flagItems.Token(i, "|").Buf();
    // Scroll Lock reads as up on this desktop: no door-key mode.
    bool const scrollLock = false;
    HELPER::CurDateTime(1);
    SESSIONPROFILEDATA const& p = session.Prof.data;
    ShowLeds = p.ShowLeds;
    ShowTraffic = p.ShowTraffic;
    // Forcing sets every cache to "@" and CheckState to -99, which is no check value (0 to 2), so
    // each field and the box are written again.
    if (force) {
        CacheStat = "@";
        for (std::string& c : CachePush)
            c = "@";
        CheckState = -99;
    }
    // Maps profile capture status 1 to box value 2, status 2 to 1, and anything else to 0.
    int const check = p.CaptStatus == 1 ? 2 : p.CaptStatus == 2 ? 1 : 0;
    bool const online = session.CommLayer.Device() && session.CommLayer.QueryOnline() == 1;
    uint32_t word = Leds.load();
    // Bit 16 holds online, which NewLeds turns into the device picture.
    word = (word & ~0x10000u) | (online ? 0x10000u : 0u);
    bool const doorMode = p.ScrlLock == 2 && scrollLock;
    // Lights 0 and 1 (the low byte) are rewritten unless the mode bit is set and the active
    // emulation is 2 or 5. In door mode light 1 gets 1 + 2 * 2 = 5: on, with mode 2.
    if (!((word & 0x80000000u) && (p.ActiveEmulation == 2 || p.ActiveEmulation == 5))) {
        word &= ~0xFFu;
        // Light 0: a script runs. Light 1: busy or door-key mode.
        uint32_t light1 = 0;
        if (doorMode)
            light1 = 1 + 2 * 2;
        word |= session.IsScriptRunning() ? 1u : 0u;
        word |= light1 << 4;
    }
    Leds.store(word);
    NewLeds(force);

    std::string device, logname, transfer, emulation, time, size;
    NewStatustext(session, device, logname, transfer, emulation, time, size);

    // CheckState is recorded only when the box took the value, so a refused value is tried again
    // on the next call.
    if (check != CheckState) {
        if (CONTROL* box = ControlOf(FieldIndex(kCheck0))) {
            // Setting the value reports a hit, which is no click of the user.
            SettingCheck = true;
            box->SetControlValue(check);
            SettingCheck = false;
            if (box->GetControlValue() == check)
                CheckState = check;
        }
    }
    std::string flags;
    if (gDoLogit)
        flags += "LOGIT ";
    if (p.DumpMode)
        flags += items[0] + " ";
    if (p.CtrlChars)
        flags += items[1] + " ";
    // A trace records what is typed: while one is on, the line says so.
    if (session.Tracer.IsTracing())
        flags += items[3] + " ";
    // Drops the trailing separator: "LOGIT " becomes "LOGIT".
    while (!flags.empty() && flags.back() == ' ')
        flags.pop_back();
    std::string const door = doorMode ? items[2] : std::string();
    std::string const scripts = session.IsScriptRunning() ? "REXX" : "";
    if (time == "00:00:00")
        time.clear();

    int changed = 0;
    changed |= TextToButton(Push(0), device.c_str(), CachePush[0], CacheSize(Push(0)));
    changed |= TextToButton(Push(1), emulation.c_str(), CachePush[1], CacheSize(Push(1)));
    changed |= TextToButton(Push(2), transfer.c_str(), CachePush[2], CacheSize(Push(2)));
    changed |= TextToButton(kStat0, logname.c_str(), CacheStat, CacheSize(kStat0));
    changed |= TextToButton(Push(3), time.c_str(), CachePush[3], CacheSize(Push(3)));
    // With the cursor position off, the size field shows the window size, and CursorCache is reset
    // so turning the position on writes it again.
    if (p.ShowCursorPos == 0) {
        changed |= TextToButton(Push(4), size.c_str(), CachePush[4], CacheSize(Push(4)));
        CursorCache = -1;
    }
    changed |= TextToButton(Push(5), flags.c_str(), CachePush[5], CacheSize(Push(5)));
    changed |= TextToButton(Push(6), door.c_str(), CachePush[6], CacheSize(Push(6)));
    changed |= TextToButton(Push(7), scripts.c_str(), CachePush[7], CacheSize(Push(7)));
    // A field whose command cannot run shows as text only.
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (!Buttons[i] || Fields[i].Id == kStat0)
            continue;
        bool const available = Fields[i].Command && !Owner.CommandUnavailable(Fields[i].Command);
        // The device button's type also follows ShowLeds: 1 with lights, 2 without.
        if (Fields[i].Id == Push(0))
            Buttons[i]->SetType(available ? (ShowLeds ? 1 : 2) : QORBUTTON::TYPE_DISPLAYONLY);
        else
            Buttons[i]->SetType(available ? 0 : QORBUTTON::TYPE_DISPLAYONLY);
    }
    // A measuring layout: only changed fields are measured, and a move happens only if one crossed
    // its 4-pixel step.
    if (changed)
        ArrangeItems(1);
    NewCursorPos(force);
}

void STATUSLINE::WatchCursor()
{
    // Where the field shows the window's size, a paint has nothing to look
    // at: no tick (each one a timer started in the paint of a typed key's
    // echo, and a wake-up 100 ms later).
    if (CursorTickArmed || !CursorShown)
        return;
    CursorTickArmed = true;
    // Ticks every 100 ms until OnTimer finds the cursor where it was.
    StartTimer(TIMER_CURSOR, 100);
}

int STATUSLINE::NewCursorPos(int force)
{
    // Returns 1 when it wrote a new position and 0 otherwise; OnTimer stops its tick on 0.
    CURRENTSESSIONPTR session(Owner);
    if (!session)
        return 0;
    if (force)
        CursorCache = -1;
    SESSIONPROFILEDATA const& p = session->Prof.data;
    CursorShown = p.ShowCursorPos != 0;
    if (p.ShowCursorPos == 0 || !IsValid())
        return 0;
    int col = 0, row = 0;
    session->Screen.GetCursorPos(&col, &row);
    if (Owner.Settings().data.StatusCursorOneBased) {
        ++col;
        ++row;
    }
    char separator = '/';
    // In mode 2, at the top-left corner the field shows the window size with an 'x' in place of
    // the position.
    if (p.ShowCursorPos == 2 && col == 0 && row == 0) {
        session->Screen.GetWinSize(&col, &row);
        separator = 'x';
    }
    // Row in the high half, column in the low: column 5 and row 3 pack to 0x30005 and show as
    // "05/03".
    int const packed = row << 16 | (col & 0xFFFF);
    if (packed == CursorCache)
        return 0;
    char text[32];
    snprintf(text, sizeof text, "%02d%c%02d", col, separator, row);
    if (TextToButton(Push(4), text, CachePush[4], CacheSize(Push(4))))
        ArrangeItems(1);
    CursorCache = packed;
    // Spoils the cache, so the size text that NewStatusline writes when the position is turned off
    // always counts as a change.
    CachePush[4] = "@@@";
    return 1;
}

// ---------------------------------------------------------------------------
// Lights

void STATUSLINE::SetLed(int index, signed char on, int mode)
{
    // Mode 0 is a pulse; any other mode holds the light in that state.
    if (index < 0 || index > 3)
        return;
    if (mode == 0 && on && (index == 2 || index == 3)) {
        // Turning light 2 or 3 on by a pulse starts its off timer: 30 ms with lights shown, 60
        // without, four times that during a transfer (240 ms at most).
        int ms = ShowLeds ? 30 : 60;
        CURRENTSESSIONPTR session(Owner);
        if (session && session->IsTransferActive())
            ms *= 4;
        StartTimer(static_cast<uint32_t>(index == 2 ? TIMER_LIGHT2 : TIMER_LIGHT3), ms);
    }
    uint32_t word = Leds.load();
    uint32_t const group = 0xFu << (4 * index);
    // While the mode bit is set, pulses leave the light's nibble alone. A held state is stored
    // both in the nibble and in HeldLeds, and a pulse going off restores the held nibble: light 2
    // held in mode 1 gives nibble 3, a pulse writes 1, and its end writes 3 again.
    if (mode != 0 || !(word & 0x80000000u)) {
        uint32_t value = static_cast<uint32_t>((on ? 1 : 0) + 2 * mode) & 0xF;
        if (mode != 0)
            HeldLeds.store((HeldLeds.load() & ~group) | value << (4 * index));
        else if (!on)
            value = (HeldLeds.load() & group) >> (4 * index);
        word = (word & ~group) | value << (4 * index);
    }
    // Bits 17 and 18 mirror lights 2 and 3 for the device picture when traffic shows.
    if ((index == 2 || index == 3) && ShowTraffic) {
        uint32_t const bit = index == 2 ? 0x20000u : 0x40000u;
        word = on ? (word | bit) : (word & ~bit);
    }
    Leds.store(word);
    NewLeds(0);
}

void STATUSLINE::SetLedMode(int mode)
{
    uint32_t word = Leds.load();
    // The top bit is the mode that SetLightIcons and SetLed test; forced so every light is drawn
    // again.
    Leds.store(mode ? (word | 0x80000000u) : (word & ~0x80000000u));
    NewLeds(1);
}

void STATUSLINE::NewLeds(int force)
{
    uint32_t const word = Leds.load();
    // From other threads nothing is drawn: a MSG_LEDS is posted with the force flag, and only when
    // forced or the word differs from what was last drawn.
    if (!TARVOAPP::IsMainThread()) {
        if (force || word != LedsDrawn)
            PostUserMessage(MSG_LEDS, static_cast<MSGWORD>(force), 0);
        return;
    }
    if (force)
        CursorCache = -1;
    // The lights' visibility changes only when ShowLeds does.
    if (ShowLeds != ShowLedsApplied) {
        for (int i = 0; i < 4; ++i)
            if (CONTROL* led = ControlOf(FieldIndex(Led(i))))
                led->Show(ShowLeds != 0 && !Fields[static_cast<size_t>(FieldIndex(Led(i)))].Hidden);
    }
    SetLightIcons(word);
    int picture = 0;
    if (ShowLeds) {
        // With lights, the picture shows only online or offline. Without, it encodes online and
        // traffic: online with only bit 17 set gives v = 1 + 1 = 2.
        picture = (word & 0x10000u) ? kDeviceOnline : kDeviceOffline;
    } else {
        int v = 0;
        if (word & 0x10000u)
            v = ShowTraffic ? 1 + static_cast<int>((word >> 17) & 3) : 1;
        picture = kDevicePictures + v;
    }
    if (picture != DevicePictureShown || ShowLeds != DevicePictureLeds) {
        // A new picture repaints its square alone, not the device's text
        // (the traffic changes it with every light).
        if (QORBUTTON* device = Buttons[0].get()) {
            device->SetTextAlign(0);
            device->SetImage(picture);
        }
        DevicePictureShown = picture;
        DevicePictureLeds = ShowLeds;
    }
    // LedsDrawn is what other threads compare with before posting.
    LedsDrawn = word;
    ShowLedsApplied = ShowLeds;
}

void STATUSLINE::SetLightIcons(uint32_t word)
{
    // A hidden light (the device's picture shows the traffic instead, or
    // the line is too narrow) gets no icon at every key typed and echoed:
    // it gets the one of its state when it shows again.
    bool const plugin = (word & 0x80000000u) != 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t const group = (word >> (4 * i)) & 0xF;
        // In plugin mode each light shows only as state 2 or 3, by its on bit; otherwise the
        // nibble's low three bits pick the icon, so nibble 9 shows kLightIcon + 1.
        uint32_t const value = plugin ? (group & 1) + 2 : group;
        int const id = kLightIcon + static_cast<int>(value & 7);
        LightIcons[static_cast<size_t>(i)] = id;
        int const index = FieldIndex(Led(i));
        if (!ShowLeds || index < 0 || Fields[static_cast<size_t>(index)].Hidden)
            continue;
        // No new icon is set when the light already shows this one.
        if (id == ShownLightIcons[static_cast<size_t>(i)])
            continue;
        auto* led = dynamic_cast<STATICICON*>(ControlOf(index));
        if (!VCHECK(led && led->IsValid(), "led.IsValid()", nullptr))
            continue;
        ICON icon(static_cast<uint32_t>(id));
        led->SetIcon(icon.GetIconRef());
        ShownLightIcons[static_cast<size_t>(i)] = id;
    }
}

// ---------------------------------------------------------------------------
// Layout

int STATUSLINE::ShowStatusline(signed char show, int* delta)
{
    // Returns 1 only when visibility changed; *delta is then the height the owner must add
    // (+Height) or take off (-Height).
    int const want = show ? 1 : 0;
    if (Shown == want)
        return 0;
    CHILDWINDOW::Show(want != 0);
    if (delta)
        *delta = want ? Height : -Height;
    Shown = want;
    return 1;
}

void STATUSLINE::Move(int x, int y, int cx, int cy)
{
    CHILDWINDOW::Move(x, y, cx, cy);
    // A move always lays the line out again, without measuring.
    ArrangeItems(0);
}

void STATUSLINE::BringToTop()
{
    MoveInZorder(1, nullptr);
}

bool STATUSLINE::OnSized()
{
    ArrangeItems(0);
    return true;
}

void STATUSLINE::ArrangeItems(signed char measure)
{
    LOGIT("STATUSLINE::ArrangeItems\n");
    // Nothing is laid out while the line has no height.
    SIZE const bar = CONTROL::GetSize();
    if (bar.cy <= 0)
        return;
    // Without measuring the layout always runs; with it, only when a changed field's width crosses
    // a 4-pixel step.
    bool doit = !measure;
    if (measure) {
        for (size_t i = 0; i < Fields.size(); ++i) {
            FIELD& f = Fields[i];
            if (!f.Changed)
                continue;
            std::string text;
            if (Buttons[i]) {
                text = Buttons[i]->GetText().Buf();
                // The sample is a minimum: the emulation field stays at least as wide as "VT-220".
                if (f.Sample && strlen(f.Sample) > text.size())
                    text = f.Sample;
                // The device field gets two 'M' widths beyond its text, and every button three
                // spaces.
                if (f.Id == Push(0))
                    text = "MM" + text;
                text += "   ";
            } else if (Controls[i]) {
                STRING control;
                Controls[i]->GetControlText(&control);
                text = control.Buf();
            }
            int const width = MeasureText(text.c_str());
            // Widths are compared in steps of 4: 41 and 44 are both step 11, 45 is step 12. The
            // new width is kept either way.
            if ((width + 3) / 4 != (f.Width + 3) / 4)
                doit = true;
            f.Width = width;
            f.Changed = false;
        }
    }
    LOGIT("STATUSLINE::ArrangeItems doit= %d\n", doit ? 1 : 0);
    // Only fields that moved need their lights again: a field whose text
    // changed within its width (the online clock each second) repaints
    // itself alone.
    if (!doit)
        return;
    NewLeds(1);
    LOGIT("STATUSLINE::ArrangeItems move items\n");
    int const H = bar.cy;
    // A field shows only if its right edge stays below the width minus 18, left free for the
    // static icon in the corner.
    int const limit = bar.cx - 18;
    struct PLACE {
        int X, Y, W, H;
        bool Visible;
    };
    std::array<PLACE, NUMFIELDS> place{};
    int x = 8;
    int statIndex = FieldIndex(kStat0);
    for (size_t i = 0; i < Fields.size(); ++i) {
        FIELD const& f = Fields[i];
        CONTROL* c = ControlOf(static_cast<int>(i));
        bool something = false;
        // A button with empty text takes no place, and a light takes one only while lights show.
        if (c && c->IsValid()) {
            if (Buttons[i])
                something = !Buttons[i]->GetText().IsEmpty();
            else
                something = f.Kind != KIND_LIGHT || ShowLeds;
        }
        if (!something) {
            place[i] = PLACE{0, 0, 0, 0, false};
            continue;
        }
        int w = 0, h = 0, y = 0;
        if (Buttons[i] && f.Command && f.Command != 8031) {
            w = f.Width + 8;
            h = H - 6;
            y = 3;
        } else if (f.Kind == KIND_LIGHT) {
            w = 16;
            h = 16;
            // Lights are centred on a 13-pixel icon: with H = 26 they sit at y = 27 / 2 - 6 + 1...
            // that is (26 + 1 - 13) / 2 + 1 = 8.
            y = (H + 1 - 13) / 2 + 1;
        } else {
            w = Buttons[i] ? f.Width + 8 : f.Width;
            h = Buttons[i] ? H - 6 : c->GetSize().cy;
            // Other fields are centred, with the log name one pixel and the check box two pixels
            // higher: H = 26 and h = 20 give y = 4, or 3 for the log name.
            y = (H + 1 - h) / 2 + 1;
            if (f.Id == kStat0)
                y -= 1;
            if (f.Id == kCheck0)
                y -= 2;
        }
        place[i] = PLACE{x, y, w, h, x + w < limit};
        x += w + f.Gap;
    }
    // The check box goes with the file name, lights 0 to 2 with light 3.
    int const checkIndex = FieldIndex(kCheck0);
    if (checkIndex >= 0 && statIndex >= 0)
        place[static_cast<size_t>(checkIndex)].Visible =
            place[static_cast<size_t>(checkIndex)].Visible && place[static_cast<size_t>(statIndex)].Visible;
    int const led3 = FieldIndex(Led(3));
    for (int i = 0; i < 3; ++i) {
        int const li = FieldIndex(Led(i));
        if (li >= 0 && led3 >= 0)
            place[static_cast<size_t>(li)].Visible = place[static_cast<size_t>(led3)].Visible && ShowLeds;
    }
    // What the fields leave free moves every visible field after the log name right: in an
    // 800-pixel line whose fields end at x 600, they move 184 pixels.
    int const spare = bar.cx - x - 16;
    if (spare > 0) {
        for (size_t i = static_cast<size_t>(statIndex) + 1; i < Fields.size(); ++i)
            if (place[i].Visible)
                place[i].X += spare;
    }
    // With logging disabled by the administrator, the capture box and log name never show,
    // whatever the layout gave.
    bool const noLogging = Owner.Admin().DisableLogging != 0;
    for (size_t i = 0; i < Fields.size(); ++i) {
        CONTROL* c = ControlOf(static_cast<int>(i));
        if (!c)
            continue;
        bool visible = place[i].Visible;
        if (noLogging && (Fields[i].Id == kCheck0 || Fields[i].Id == kStat0))
            visible = false;
        if (visible) {
            c->Move(place[i].X, place[i].Y, place[i].W, place[i].H);
            if (Buttons[i]) {
                COLORREF top = 0, bottom = 0;
                GetBackgroundColors(&top, &bottom);
                Buttons[i]->SetBackground(top, bottom);
            }
        }
        c->Show(visible);
        Fields[i].Hidden = !visible;
    }
    // Lights that show again, with what they show now.
    SetLightIcons(Leds.load());
    // Tooltips are rebuilt after the Hidden flags are set, so hidden fields get none.
    MakeTooltips();
    if (StaticIcon) {
        // The static icon sits in the bottom-right 16-pixel corner, always hidden.
        StaticIcon->Move(bar.cx - 17, bar.cy - 17, 16, 16);
        StaticIcon->Show(false);
    }
    LOGIT("STATUSLINE::ArrangeItems done\n");
}

void STATUSLINE::MakeTooltips()
{
    if (!Tips)
        return;
    STRING const tips = OSYS::GetStringFromResource("IDS_LED_TOOLTIPS");
    for (size_t i = 0; i < Fields.size(); ++i) {
        CONTROL* c = ControlOf(static_cast<int>(i));
        if (!c || !c->IsValid())
            continue;
        // Each tip is deleted first, so a field that became hidden loses it; the field's Tooltip
        // picks a '|' token of the resource.
        Tips->DeleteTooltip(*c);
        if (!Fields[i].Hidden && Fields[i].Tooltip != -1)
            Tips->SetTooltip(*c, tips.Token(Fields[i].Tooltip, "|").Buf());
    }
}

// ---------------------------------------------------------------------------
// Colours and painting

COLORREF STATUSLINE::GetOverlayColor()
{
    // The Overlay word blended onto system colour 15.
    return HELPER::ApplyOverlay(OSYS::GetSysColor(15), Overlay);
}

void STATUSLINE::GetBackgroundColors(COLORREF* top, COLORREF* bottom)
{
    // With a user bar, its gradient is the background; without one the line is a flat overlay
    // colour.
    if (USERBAR* bar = Owner.Userbar()) {
        // The user bar's own overlay is the window's, as this one is.
        bar->GetGradientColors(top, bottom, nullptr, nullptr);
        return;
    }
    *top = *bottom = GetOverlayColor();
}

void STATUSLINE::SetColorOverlay(COLORREF colour, int percent)
{
    uint32_t const value = HELPER::OverlayWord(colour, percent);
    // No repaint when the overlay did not change.
    if (value == Overlay)
        return;
    Overlay = value;
    COLORREF top = 0, bottom = 0;
    GetBackgroundColors(&top, &bottom);
    for (auto& b : Buttons) {
        if (b) {
            b->SetBackground(top, bottom);
            b->Invalidate(nullptr);
        }
    }
    CHILDWINDOW::Invalidate(nullptr);
}

void STATUSLINE::Invalidate()
{
    CHILDWINDOW::Invalidate(nullptr);
    for (auto& b : Buttons)
        if (b)
            b->Invalidate(nullptr);
}

int STATUSLINE::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, r, false);
    // Only what is asked for: a field's light or text repaints the line
    // under that field alone (the gradient keeps its run over the whole
    // line), and the two lines along the top only when they are in it.
    RECT area = r;
    // An empty paint rectangle means the whole client area.
    if (ps.rcPaint.right > ps.rcPaint.left && ps.rcPaint.bottom > ps.rcPaint.top) {
        area.left = std::max(r.left, ps.rcPaint.left);
        area.top = std::max(r.top, ps.rcPaint.top);
        area.right = std::min(r.right, ps.rcPaint.right);
        area.bottom = std::min(r.bottom, ps.rcPaint.bottom);
    }
    if (area.right <= area.left || area.bottom <= area.top) {
        EndPaint(&ps);
        return 1;
    }
    COLORREF top = 0, bottom = 0;
    GetBackgroundColors(&top, &bottom);
    // The gradient spans the whole line but is clipped to the area, so a partial repaint matches
    // its neighbours.
    dc.FillRect(&area, GetOverlayColor());
    if (top != bottom)
        dc.FillRectGradient(&r, top, bottom, true, &area);
    // The two top lines are drawn only where the area reaches their rows.
    if (area.top <= r.top)
        dc.Line(area.left, r.top, area.right, r.top, OSYS::GetSysColor(16));
    if (area.top <= r.top + 1 && area.bottom > r.top + 1)
        dc.Line(area.left, r.top + 1, area.right, r.top + 1, 0x80FFFFFF);
    EndPaint(&ps);
    return 1;
}

// ---------------------------------------------------------------------------
// Input and timers

bool STATUSLINE::OnTimer(int id)
{
    switch (id) {
    case TIMER_CURSOR:
        // While the cursor moves (typing), the tick keeps running, so the
        // terminal's paints (a typed key's echo among them) find it armed
        // and start no timer; the first tick that finds the cursor where it
        // was ends it.
        if (!NewCursorPos(0)) {
            // Stopped on the first tick with no move; CursorTickArmed lets WatchCursor start it
            // again.
            StopTimer(TIMER_CURSOR);
            CursorTickArmed = false;
        }
        return true;
    case TIMER_LIGHT2:
    case TIMER_LIGHT3:
        // Ends a pulse of light 2 or 3 started in SetLed.
        SetLed(id, 0, 0);
        StopTimer(static_cast<uint32_t>(id));
        return true;
    default:
        return false;
    }
}

bool STATUSLINE::OnPushbutton(CONTROLID id)
{
    int const i = FieldIndex(id);
    // False for unknown fields and fields without a command (the log name, the lights), leaving
    // the event to others.
    if (i < 0 || !Fields[static_cast<size_t>(i)].Command)
        return false;
    // The hit that SetControlValue reports while NewStatusline sets the box is swallowed.
    if (SettingCheck && id == kCheck0)
        return true;
    int const command = Fields[static_cast<size_t>(i)].Command;
    // A command the owner reports as unavailable is not posted, though the click still counts as
    // handled.
    if (!Owner.CommandUnavailable(command))
        Owner.PostEvent(command, 0, nullptr);
    return true;
}

bool STATUSLINE::OnControlEvent(int code, CONTROL const& control, void*)
{
    // Only control-event code 257 is taken, as a push on that control.
    if (code != 257)
        return false;
    return OnPushbutton(control.GetId());
}

bool STATUSLINE::OnMouseEvent(int message, int, int, int)
{
    // Only message 516 opens the menu; any other mouse event goes on.
    if (message != 516)
        return false;
    MENU menu("IDM_POPUP_OPT");
    if (!menu.GetMenuRef())
        return true;
    menu.DeleteMenuItem(8222, false);
    int const last = menu.GetNumMenuItems() - 1;
    // Removes the separator left at the end after item 8222 went.
    if (last >= 0 && menu.IsMenuItemSeparator(last))
        menu.DeleteMenuItemSeparator(last, true);
    for (int i = 0; i < menu.GetNumMenuItems(); ++i) {
        int const id = menu.GetMenuIdFromPos(i);
        // Entries the owner reports as disabled are disabled in the popup too.
        if (id > 0 && !Owner.IsMenuEntryEnabled(id))
            menu.EnableMenuItem(static_cast<uint32_t>(id), 0);
    }
    int const choice = menu.Popup(Owner.GetWindow(), nullptr, 1);
    if (choice > 0)
        Owner.CondEvent(choice);
    return true;
}

bool STATUSLINE::OnCommand(uint32_t id)
{
    Owner.CondEvent(static_cast<int>(id));
    return true;
}

bool STATUSLINE::OnFocusAcquired()
{
    LOGIT("STATUSLINE::OnFocusAcquired()\n");
    Owner.BringToForeground();
    // Returns false, so the focus event is also handled further.
    return false;
}

bool STATUSLINE::OnUserMessage(int msg, MSGWORD p1, MSGWORD)
{
    if (msg != MSG_LEDS)
        return false;
    // Carries the force flag NewLeds posted from another thread, so the draw happens on the main
    // thread.
    NewLeds(static_cast<int>(p1));
    return true;
}
