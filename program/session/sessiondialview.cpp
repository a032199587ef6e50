// The progress window of the automatic dialling.
#include "program/session/sessiondialview.h"

#include "program/session/session.h"
#include "program/settings/optsbase.h"

#include "velmot/gui/wincallbacks.h"
#include "velmot/gui/wincontrols.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Builds a control id from a four-character kind (the array holds four characters plus the
// terminator) and a field number, using OptsFourCC for the kind.
CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

} // namespace

SESSIONAUTOCONNECTDIALOG::SESSIONAUTOCONNECTDIALOG(char const* name, WINDOW const& owner, SESSION& session)
    : DIALOG(name, owner.GetWindow()), S(session)
{
    // The countdown's controls start hidden.
    ShowField(COUNTDOWN, false);
    Show(true);
}

SESSIONAUTOCONNECTDIALOG::~SESSIONAUTOCONNECTDIALOG()
{
    // Both timers are stopped so that no tick reaches OnTimer once the dialog is gone.
    StopTimer(PUSHNOW_TIMER);
    StopTimer(PUSHTIMEOUT_TIMER);
}

void SESSIONAUTOCONNECTDIALOG::SetText(int field, std::wstring const& text)
{
    CONTROL const c(GetClientParent(), Id("EDIT", field));
    if (c.IsValid())
        c.SetControlTextWide(text.c_str());
}

void SESSIONAUTOCONNECTDIALOG::ShowField(int field, bool show)
{
    CONTROLPARENT const p = GetClientParent();
    // A field normally maps to its one edit control, but the result pair, the next pair and the
    // countdown group are always shown or hidden together.
    std::initializer_list<CONTROLID> ids = {Id("EDIT", field)};
    std::initializer_list<CONTROLID> const result = {Id("EDIT", RESULT), Id("EDIT", RESULT2)};
    std::initializer_list<CONTROLID> const next = {Id("EDIT", NEXT), Id("EDIT", NEXT2)};
    std::initializer_list<CONTROLID> const countdown = {Id("TEXT", 7), Id("EDIT", 7), Id("STAT", 7)};
    if (field == RESULT || field == RESULT2)
        ids = result;
    else if (field == NEXT || field == NEXT2)
        ids = next;
    else if (field == COUNTDOWN)
        ids = countdown;
    for (CONTROLID id : ids) {
        CONTROL const c(p, id);
        if (c.IsValid())
            c.Show(show);
    }
}

void SESSIONAUTOCONNECTDIALOG::EnableDialNow(bool on)
{
    CONTROL const c(GetClientParent(), Id("PUSH", PUSH_DIALNOW));
    if (c.IsValid())
        c.Enable(on);
}

void SESSIONAUTOCONNECTDIALOG::ShowCountdown()
{
    // The field and the arrows report what is set here: not taken again.
    Updating = true;
    SetText(COUNTDOWN, std::to_wstring(Seconds));
    CONTROL arrows(GetClientParent(), Id("STAT", COUNTDOWN));
    if (arrows.IsValid()) {
        arrows.SetControlMaximum(999);
        arrows.SetControlValue(Seconds);
    }
    Updating = false;
}

void SESSIONAUTOCONNECTDIALOG::SetCountdown(int seconds, int timer)
{
    // Both timers stop first, so at most one runs. Negative seconds become 0, and an unknown timer
    // id leaves Timer at 0, so only the number is shown. SetCountdown(-5, PUSHNOW_TIMER) shows 0,
    // and the first tick fires the action.
    StopTimer(PUSHNOW_TIMER);
    StopTimer(PUSHTIMEOUT_TIMER);
    Seconds = seconds > 0 ? seconds : 0;
    Timer = timer == PUSHNOW_TIMER || timer == PUSHTIMEOUT_TIMER ? timer : 0;
    ShowCountdown();
    if (Timer)
        StartTimer(static_cast<uint32_t>(Timer), 1000);
}

bool SESSIONAUTOCONNECTDIALOG::OnTimer(int id)
{
    // Returning false leaves other timers to the caller.
    if (id != PUSHNOW_TIMER && id != PUSHTIMEOUT_TIMER)
        return false;
    // An attempt's time-out does not run while the user is asked (a
    // password, a host key): the countdown stands still.
    if (id == PUSHTIMEOUT_TIMER && S.WaitingForUser())
        return true;
    // With Seconds at 2, the first tick shows 1. The second tick shows 0, stops the timer, clears
    // Timer and sends the timer's action.
    if (Seconds > 0)
        --Seconds;
    ShowCountdown();
    if (Seconds == 0) {
        StopTimer(static_cast<uint32_t>(id));
        Timer = 0;
        S.DialUserAction(id == PUSHNOW_TIMER ? PUSH_DIALNOW : PUSH_TIMEOUT);
    }
    return true;
}

bool SESSIONAUTOCONNECTDIALOG::OnPushbutton(CONTROLID id)
{
    // Cancel becomes ACTION_CANCEL, while Remove and Dial now pass their own control number. Every
    // button reports itself as handled.
    if (id == DIALOG_CANCELBUTTON)
        S.DialUserAction(AUTOCONNECTSTATE::ACTION_CANCEL);
    else if (id == Id("PUSH", PUSH_REMOVE) || id == Id("PUSH", PUSH_DIALNOW))
        S.DialUserAction(id.id);
    return true;
}

bool SESSIONAUTOCONNECTDIALOG::OnClose()
{
    // Closing the window counts as a cancel of the dialling.
    S.DialUserAction(AUTOCONNECTSTATE::ACTION_CANCEL);
    return true;
}

bool SESSIONAUTOCONNECTDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    if (Updating)
        return true;
    // The countdown can be set while it runs: typed, or with the arrows.
    if (code == CONTROLEVENT_EDITED && id == Id("EDIT", COUNTDOWN) && Timer) {
        // Typed text that is not a number gives 0, and the value is clamped to 0..999. Edits count
        // only while a timer runs.
        Seconds = std::clamp(atoi(control.GetText().Buf()), 0, 999);
        return true;
    }
    if (code == CONTROLEVENT_ARROWS && id == Id("STAT", COUNTDOWN) && Timer) {
        // The arrows' value arrives in the data pointer. Mirroring it into the edit under Updating
        // keeps that edit's own event from being taken again.
        Seconds = std::clamp(static_cast<int>(reinterpret_cast<intptr_t>(data)), 0, 999);
        Updating = true;
        SetText(COUNTDOWN, std::to_wstring(Seconds));
        Updating = false;
        return true;
    }
    return DIALOG::OnControlEvent(code, control, data);
}
