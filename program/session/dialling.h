// The records of connecting and dialling a session keeps: the current host,
// one dial run (AUTOCONNECTSTATE) with the view of its progress window, and
// the data the quick-connect dialog exchanges.
#pragma once

#include "program/hostdir/phonerecord.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The host the session is connected to (or was, for a reconnect).
struct CURRENTHOST {
    wchar_t Name[66];
    char Target[66];
    int32_t PasswordUsed;
    int32_t TitleIcon;
    bool HasEntry;
    bool LastValid;
    _PHONEBOOK_300 Entry;
    _PHONEBOOK_300 Last;
};

// The time a session waits for its user's answer to a request (a
// password, a pass phrase, a host key or a certificate question): an
// attempt's time-out leaves it out, so an answer typed late never makes a
// connection that then stands count as failed. Requests come from any
// thread (a device's worker) and may overlap: the clock runs while at
// least one is open. Times in the milliseconds of SESSION::DialNow.
class USERWAITCLOCK {
public:
    void Begin(long long now)
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Open++ == 0)
            Since = now;
    }
    void End(long long now)
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Open > 0 && --Open == 0 && now > Since)
            Sum += now - Since;
    }
    // The time waited up to now, a request still open included.
    long long Total(long long now) const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Sum + (Open > 0 && now > Since ? now - Since : 0);
    }
    bool Waiting() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Open > 0;
    }

private:
    mutable std::mutex Lock;
    int Open = 0;
    long long Since = 0;
    long long Sum = 0;
};

// What the dialling shows of an attempt in its progress window. The window
// of the automatic style implements it; without one (a background tab, a
// test) the machine runs the same.
class DIALVIEW {
public:
    // Controls of the layouts "DLG_WIN_AUTODIAL" and "DLG_WIN_AUTODIALSMALL".
    enum : int { ENTRY = 0, STATUS = 1, TRIES = 2, RESULT = 3, RESULT2 = 4, NEXT = 5, NEXT2 = 6, COUNTDOWN = 7 };
    enum : int { PUSH_REMOVE = 1, PUSH_DIALNOW = 3, PUSH_TIMEOUT = 4 };
    static constexpr int PUSHNOW_TIMER = 105;
    static constexpr int PUSHTIMEOUT_TIMER = 106;
    virtual ~DIALVIEW() = default;
    virtual void SetText(int field, std::wstring const& text) = 0;
    virtual void ShowField(int field, bool show) = 0;
    virtual void EnableDialNow(bool on) = 0;
    // The countdown (seconds) and its timer (105 or 106; 0 stops it).
    virtual void SetCountdown(int seconds, int timer) = 0;
    virtual int Countdown() const = 0;
};

// One dial run.
struct AUTOCONNECTSTATE {
    enum : int {
        INIT = 1,
        INITPERCONNECT = 2,
        WAITTODIAL = 3,
        PREDIAL = 4,
        CONNECTING = 5,
        POSTCONNECT = 6,
        DONE = 7,
        FINISHED = 8
    };
    // The user's last action: none, cancel (BACK 0) or a push button.
    enum : int { ACTION_NONE = -1, ACTION_CANCEL = 0 };

    int State = INIT;
    std::vector<std::string> BusyList;
    std::vector<std::string> DropList;
    std::vector<std::string> CancelList;
    std::vector<std::string> ConnectList;
    std::vector<std::string> FailureList;
    int Cursor = -1;
    // The entry queued after the cursor's when its attempt began: the next
    // one also when the cursor's entry has left the queue meanwhile (its
    // last try, a drop answer, the user's remove).
    int Following = -1;
    int ConnectedHandle = -1;
    long long Wait = 0;
    long long PhaseStart = 0;
    // The session's time waited for the user when the phase began (ms).
    long long UserWaitAtStart = 0;
    std::string Line;
    // The line was put there, not read: it is looked at before a new one.
    bool LineFresh = false;
    bool ProfileLoaded = false;
    bool SeveralQueued = false;
    bool Connected = false;
    std::string Result;
    int TryingLength = 0;
    // The "trying" line is still the terminal's current line (nothing was
    // shown after it): a connect blanks it, a line of the device's ends it.
    bool TryingOpen = false;
    int Action = ACTION_NONE;
    // The user broke the dial off (Escape, Cancel): a failure of its own,
    // after which the tab stays whatever the settings say.
    bool UserAborted = false;
    // The dial ended the attempt itself (its time-out): the failure line
    // is the reason, not what the device says of being broken off.
    bool OwnFailure = false;
    _PHONEBOOK_300 Entry{};
    // Input is discarded until then (ms; 0: none), instead of a wait on
    // the main thread.
    long long DiscardUntil = 0;
    // After a connect answer: the rest of its line until then (ms).
    long long ReadOnUntil = 0;
};

// The save button of the quick-connect dialog ("PUS\\").
constexpr int QUICKCONNECT_SAVE = 0x5055535C;

// The record the quick-connect dialog exchanges.
struct QUICKCONNECTDATA {
    char Login[512];
    char Host[82];
    char DeviceOpts[128];
    char EmulationOpts[128];
    char Profile[260];
    int DialType;
    int DeviceId;
    int EmulationId;
    int Result;
};

// What the quick-connect dialog shows and gives back: the texts of its
// fields, the names chosen in its lists.
struct QUICKCONNECTFORM {
    std::string Host;
    std::string Port;
    int DialType = 0; // index in "Std.|#2|#3|#4"
    std::string User;
    std::string Password;
    bool StorePassword = false;
    bool StoreAllowed = true; // the settings allow storing passwords
    std::string KeyFile;
    bool GlobalKey = false;
    std::string Profile; // a profile file name or the text of IDS_DEFAULTASCURRENT
    std::string DeviceName;
    std::string DeviceOpts;
    std::string EmulationName;
    std::string EmulationOpts;
    bool ShowOnStart = false;
};

// The items of a list setting ("BUSY|NO CARRIER"), empty items dropped.
std::vector<std::string> SplitDialList(char const* text);
