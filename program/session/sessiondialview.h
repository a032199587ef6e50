// The progress window of the automatic dialling ("DLG_WIN_AUTODIAL" or the
// smaller "DLG_WIN_AUTODIALSMALL"): the entry, its status, the tries, the
// last result, the next entry and the countdown of the wait before a call
// (timer 105, then "Dial now") or of the call itself (timer 106, then the
// time-out; it stands still while the session asks its user something, a
// password or a host key). It is not modal: the dialling runs on the session's timer and
// reads the buttons through SESSION::DialUserAction.
//
// Main thread only.
#pragma once

#include "program/session/dialling.h"

#include "velmot/gui/windialog.h"

class SESSION;

class SESSIONAUTOCONNECTDIALOG : public DIALOG, public DIALVIEW {
public:
    SESSIONAUTOCONNECTDIALOG(char const* name, WINDOW const& owner, SESSION& session);
    ~SESSIONAUTOCONNECTDIALOG() override;

    void SetText(int field, std::wstring const& text) override;
    void ShowField(int field, bool show) override;
    void EnableDialNow(bool on) override;
    void SetCountdown(int seconds, int timer) override;
    int Countdown() const override { return Seconds; }

    bool OnTimer(int id) override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnClose() override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;

private:
    void ShowCountdown();

    SESSION& S;
    int Seconds = 0;
    int Timer = 0;
    bool Updating = false;
};
