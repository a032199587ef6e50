// The transfer window: FILETRANSFERDIALOG ("DLG_WIN_TRANSFER"), its
// segmented progress bar FILEPROGRESSBAR (window class "QorProgressBar"),
// the window of a text or binary send FILETRANSFERASCDIALOG
// ("DLG_WIN_TRANSFERASC", filetransfertext.cpp),
// and the two records the transfer host keeps for it: PIPWIN_STATE, the
// progress of the running transfer, and FILEDLGSTATE, what the window shows
// (with a mask of the parts that changed). The host turns the plug-in's
// progress events into these records (filetransferwin.cpp,
// FILETRANSFER::TransferWinEvent) and pushes the changed parts into the
// window (FILETRANSFER::UpdateTransferDialog).
//
// Every text in them that a plug-in gave (title, file name, message lines)
// has its control characters made visible (VisibleText, velmot/core/encodings.h): much of it is
// the peer's (a sender's file name, a host's reason), and it goes on to the
// terminal, the calls log and the window's title.
//
// Main thread only.
#pragma once

#include "plugins/sdk/filetransferapi.h"

#include "velmot/core/strings.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/windialog.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class FILETRANSFER;
class LISTBOX;
class SESSION;

// The progress of one transfer. Times are milliseconds of the session's
// clock. Byte counts are unsigned and never above PIPWIN_MAXBYTES (what a
// plug-in gives is clamped), so no sum, difference or percentage of them
// overflows; differences stop at 0.
constexpr uint64_t PIPWIN_MAXBYTES = (uint64_t{1} << 48) - 1;
struct PIPWIN_STATE {
    uint64_t Total = 0;           // bytes of all files (0: not given)
    uint64_t RemainingAtFile = 0; // Total less the bytes of earlier files
    long long TransferStart = 0;
    uint64_t LastValue = 0;       // last byte value of the current file
    uint64_t FileSize = 0;        // 0: not given
    uint64_t StartOffset = 0;     // first value after the file's start (a resumed file starts above 0)
    long long LastRefresh = 0;    // last time the texts were pushed
    long long FileStart = 0;
    int32_t Errors = 0;           // error lines of the current file
    int32_t LineSpeed = 9600;     // bits per second at the file's start
    XFRFLAG* CancelFlag = nullptr;
    XFRFLAG* SkipFlag = nullptr;
    bool CancelAsked = false;     // the user (or the session's end) stopped the transfer
    int32_t LastFilePercent = -1;
    int32_t LastTotalPercent = -1;
    int32_t Direction = 0;        // PIPWIN_UPLOAD, PIPWIN_DOWNLOAD, 0
    int32_t Messages = 0;         // message lines added during the current file
    std::string Path;             // the current file, full
    std::string Folder;           // where a download writes a file that is named without its folder
    std::string FileName;         // its file-name part
    std::string ShownName;        // FileName as it is shown and logged (control characters made visible)
    bool Refused = false;         // the host refused the current file's name (it was recorded so)
    bool Asking = false;          // the question about a file that exists is open: the window stands
    std::string TextCps, TextBytesToGo, TextBytesToGo2, TextTimeToGo, TextTimeToGo2;
    long long LastTitleSecond = 0;
    bool TitleShown = false;      // the title was written to the terminal
    bool FirstProgress = false;   // the next progress value is the file's start offset
    bool MaximizedAtOpen = false;
    XFRCOUNTER32* Counter32 = nullptr;
    XFRCOUNTER64* Counter64 = nullptr;
};

// What the window shows.
struct FILEDLGSTATE {
    enum : uint32_t {
        DIRTY_TITLE = 0x1,
        DIRTY_NAME = 0x2,
        DIRTY_ELAPSED = 0x4,
        DIRTY_SIZE = 0x8,
        DIRTY_BYTES = 0x10,
        DIRTY_TIMETOGO = 0x40,
        DIRTY_RATE = 0x80,
        DIRTY_MESSAGES = 0x100,
        DIRTY_FILEBAR = 0x200,
        DIRTY_TOTALBAR = 0x400,
        DIRTY_SKIP = 0x800,
        DIRTY_CANCEL = 0x1000,
        DIRTY_CHECKBOXES = 0x2000,
        DIRTY_REMOVEBOX = 0x4000,
        DIRTY_HANGUPBOX = 0x8000,
        DIRTY_SHOWFILE = 0x10000,
    };
    uint32_t Dirty = 0;
    std::string Title, Name, Size, Bytes, FileToGo, TotalToGo, Elapsed, TimeToGo, Rate;
    std::vector<std::string> Queue; // message lines not in the list yet
    int32_t FilePercent = 0;
    int32_t TotalPercent = 0;
    bool SkipEnabled = false;
    bool CancelEnabled = false;
    bool CheckboxesShown = false;
    int32_t RemoveBox = 0;        // bit 0 enabled, bit 1 checked
    int32_t HangupBox = 0;
    bool ShowFileShown = false;
    bool HangupChecked = false;   // as the window last reported them
    bool RemoveChecked = false;
};

// A bar of ten segments that fill from the left.
class FILEPROGRESSBAR : public CHILDWINDOW {
public:
    static constexpr COLORREF DEFAULTCOLOR = 0x24289B;

    FILEPROGRESSBAR(CONTROLPARENT parent, CONTROLID id, int x, int y, int width, int height);
    ~FILEPROGRESSBAR() override;

    int OnPaint() override;
    // Stored (and the bar redrawn) only when the value changes; a range
    // below 1 counts as 1.
    virtual void SetRange(int range);
    virtual void SetPos(int pos);
    virtual void SetBarColor(COLORREF colour);
    // The drawn width: (width - 5) / 10 * 10 + 4.
    int CalcWidth() const;
    int Range() const { return Range_; }
    int Pos() const { return Pos_; }

    // The filled share (0 to 1) of segment i at this position and range.
    static double SegmentFill(int i, int pos, int range);

private:
    int Range_ = 100;
    int Pos_ = 0;
    COLORREF Colour = DEFAULTCOLOR;
};

class FILETRANSFERDIALOG : public DIALOG {
public:
    // Bars shown.
    static constexpr int BARS_NONE = 0;
    static constexpr int BARS_FILE = 1;
    static constexpr int BARS_TOTAL = 2;

    FILETRANSFERDIALOG(WINDOW const* parent, char const* resource, FILETRANSFER& host, SESSION& session,
                       bool takeFocus);
    ~FILETRANSFERDIALOG() override;

    bool OnControlEvent(int code, CONTROL const& control, void* data) override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnClose() override;
    void Dismiss(uint32_t rc) override;
    bool OnTimer(int id) override;

    void FormatProgressBars();
    void ShowProgressBars(int which);
    void AddProgressEntry(char const* text);

    FILEPROGRESSBAR* FileBar() const { return Bar1.get(); }
    FILEPROGRESSBAR* TotalBar() const { return Bar2.get(); }
    LISTBOX* MessageList() const { return List.get(); }
    int MessageCount() const;
    // Whether the window was dismissed (OK, the close box, the timer).
    bool IsDismissed() const { return Dismissed; }
    // What the window does when dismissed (the host forgets and deletes it).
    void OnDismissed(std::function<void()> fn) { DismissedFn = std::move(fn); }

private:
    FILETRANSFER& Host;
    SESSION& Session;
    std::unique_ptr<LISTBOX> List;
    int32_t Bars = BARS_NONE;
    int32_t FileBarTop = 0;
    int32_t TotalBarTop = 0;
    std::unique_ptr<FILEPROGRESSBAR> Bar1;
    std::unique_ptr<FILEPROGRESSBAR> Bar2;
    bool CancelInProgress = false;
    bool Dismissed = false;
    // Whether the window's place is stored when it goes (asked once: the
    // window may go after its session).
    bool KeepsPosition = false;
    std::function<void()> DismissedFn;
};

// What a text or binary send hands to its window and sending thread.
struct ASCTRANSFERPARM {
    FILETRANSFER* Host = nullptr;
    int Delay = 0;              // milliseconds after each piece
    signed char Mode = 0;       // line-end mode, 4 binary
    FILE* File = nullptr;       // read from the start; closed by the thread
    std::string Name;           // the file, full
    std::string ShortName;      // its file-name part
    bool Success = false;       // set by the thread: all of it was sent
};

// The window of a text or binary send: file, size, progress and Cancel;
// the sending runs on a thread of its own that reports through user
// messages 1026 (size), 1027 (bytes sent, percentage) and 1028 (the end).
class FILETRANSFERASCDIALOG : public DIALOG {
public:
    static constexpr int MSG_SIZE = 1026;
    static constexpr int MSG_PROGRESS = 1027;
    static constexpr int MSG_DONE = 1028;

    FILETRANSFERASCDIALOG(WINDOW const* owner, char const* resource, ASCTRANSFERPARM& parm, SESSION& session);
    ~FILETRANSFERASCDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;
    bool OnClose() override;
    bool OnTimer(int id) override { return false; }
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;

    // Starts the sending thread (once).
    void Start();
    bool Cancelled() const { return Cancel.load(); }
    FILEPROGRESSBAR* Bar() const { return Progress.get(); }

private:
    void AscTransferThread();
    void Cancelling();

    ASCTRANSFERPARM& Parm;
    SESSION& Session;
    std::atomic<bool> Cancel{false};
    std::thread Sender;
    std::unique_ptr<FILEPROGRESSBAR> Progress;
};
