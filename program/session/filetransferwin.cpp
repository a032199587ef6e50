// Progress events of a transfer (TransferWin, TransferWinEvent), the
// logging services of transfer plug-ins, the transfer window and what it
// shows (UpdateTransferDialog).
//
// A plug-in's thread reaches the main thread through user message 1055 of
// the session window: sent, with a CALL record that carries the whole
// 64-bit value and takes the answer, for every type but PIPWIN_FINISHED,
// which is posted with the value itself after a sent PIPWIN_CANCELFLAG 0.
//
// Live counters and flags are atomics (XFRFLAG, XFRCOUNTER32/64), so the
// main thread never reads half a value. The window's closing countdown
// runs modeless: the session keeps working while it counts down.
#include "program/session/filetransfer.h"

#include "program/session/session.h"
#include "program/shell/helper.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the events a transfer plug-in reports into the transfer window's state, and redraws only
// what changed. Each event reaches TransferWinEvent on the main thread, which updates two records:
// Pip, the transfer's own numbers (flags, counters, clocks, totals), and Dlg, the texts and
// switches the window shows, with each change marked by a Dirty bit. After every event,
// UpdateTransferDialog copies each dirty part into the FILETRANSFERDIALOG and clears the bits.
// OpenWin starts a transfer by resetting both records and creating the window; CloseWin and
// EndSequence end it and drop every flag and counter address the plug-in gave. The logging
// services turn plug-in output and line bytes into debug log lines.
constexpr uint32_t kStat = plat::FourCC("STAT");
// Control ids of the window's template; each pairs a four-character class code with an index
// within that class.
constexpr CONTROLID kName{kStat, 0};
constexpr CONTROLID kSize{kStat, 1};
constexpr CONTROLID kBytes{kStat, 2};
constexpr CONTROLID kTimes{kStat, 3};
constexpr CONTROLID kRate{kStat, 4};
constexpr CONTROLID kTotalPlace{kStat, 5};
constexpr CONTROLID kFilePlace{kStat, 6};
constexpr CONTROLID kFileBar{kStat, 7};
constexpr CONTROLID kTotalBar{kStat, 8};
constexpr CONTROLID kList{kStat, 10};
constexpr CONTROLID kFrame{plat::FourCC("RECT"), 1};
constexpr CONTROLID kCancel{plat::FourCC("BACK"), 0};
constexpr CONTROLID kOk{plat::FourCC("OKAY"), 0};
constexpr CONTROLID kHelp{plat::FourCC("HELP"), 0};
constexpr CONTROLID kSkip{plat::FourCC("PUSH"), 0};
constexpr CONTROLID kShowFile{plat::FourCC("PUSH"), 1};
constexpr CONTROLID kRemoveBox{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kHangupBox{plat::FourCC("CHEC"), 2};

// Id of the timer that dismisses a finished transfer's window; CloseWin starts it, and OnTimer,
// Dismiss and list events act on it.
constexpr int kCloseTimer = 1;
// Name under which the window's position is stored and restored, used only when the main window
// hides during transfers (HideOnTransfer 1).
constexpr char const* kPositionValue = "QorFileTransferWindowPos";
// Message lines keep at most this many characters.
constexpr size_t kLineMax = 239;
// The message lines of a transfer kept for TransferMessages.
constexpr size_t kKeptLines = 256;

// Copies a resource string, looked up by id, into a std::string.
std::string Text(char const* id)
{
    return OSYS::GetStringFromResource(id).Buf();
}

// Clamps to PIPWIN_MAXBYTES before the cast to long long and the formatting of the count for
// display.
std::string Beauty(uint64_t n)
{
    return HELPER::BeautyBytes(static_cast<long long>(std::min<uint64_t>(n, PIPWIN_MAXBYTES)), nullptr).Buf();
}

// A byte count a plug-in gives, in range.
uint64_t Bytes(long long n)
{
    // A zero or negative count becomes 0, so Bytes(-5) is 0; larger counts are clamped to
    // PIPWIN_MAXBYTES.
    return n <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(n), PIPWIN_MAXBYTES);
}

// The unsigned overload only clamps.
uint64_t Bytes(unsigned long long n)
{
    return std::min<uint64_t>(n, PIPWIN_MAXBYTES);
}

// a - b, or 0 when b is larger.
uint64_t Less(uint64_t a, uint64_t b)
{
    return a > b ? a - b : 0;
}

// Walks the text one sequence at a time. The lead byte gives the number of continuation bytes (0
// to 3). Lead bytes 0x80 to 0xC1, and 0xF8 and above, fail. Each continuation byte must have the
// form 10xxxxxx. An empty text counts as UTF-8.
bool IsUtf8(std::string const& text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        int const more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // For a multibyte sequence, the last continuation byte, at i + more, must lie inside the
        // text: a lone "\xC3" gives 0 + 1 >= 1 and fails. For a single byte, the added 1 keeps the
        // end test false.
        if (more < 0 || (c >= 0x80 && c < 0xC2) || i + static_cast<size_t>(more) >= text.size() + (more ? 0 : 1))
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80)
                return false;
        }
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

// Texts of plug-ins are UTF-8 (file names of this system); a text that is
// not is taken as code page 1252.
WSTRING TransferWide(std::string const& text)
{
    WSTRING wide;
    if (IsUtf8(text))
        wide.FromUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    else
        wide.FromChars(text.c_str(), static_cast<int32_t>(text.size()), 1252);
    return wide;
}

// The event value is the address of a C string that the plug-in passed. At most max bytes are
// read, so an unterminated buffer is not read past max. A zero value gives an empty text.
std::string TextOf(unsigned long long value, size_t max)
{
    char const* p = reinterpret_cast<char const*>(static_cast<uintptr_t>(value));
    if (!p)
        return std::string();
    return std::string(p, strnlen(p, max));
}

// Hours are not wrapped at 24: 90061 seconds gives 25:01:01 (90061 / 3600 = 25, and the remaining
// 61 seconds are 1 minute and 1 second).
std::string ClockText(long long seconds)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return buf;
}

} // namespace

// ---------------------------------------------------------------------------
// Logging services

int FILETRANSFER::printf_to_window(char const* format, va_list args)
{
    // Only formats that start with ESC (27) are taken; anything else returns 0 without formatting.
    // The formatted text is cut at 2047 bytes and its final newline is dropped. It then goes to
    // the window as a PIPWIN_MESSAGE, where Message reads the ESC and the character after it as
    // the line's kind.
    if (!format || format[0] != 27)
        return 0;
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = 0;
    if (text[0] == 27)
        TransferWin(PIPWIN_MESSAGE, reinterpret_cast<uintptr_t>(text));
    if (len > 0) {
        // The line is also logged, but logdebugstring writes it only when DebugFlag is set.
        std::string const line = "USER MSG: " + VisibleText(text);
        logdebugstring("FILETRANSFER", line.c_str());
    }
    // Returns the length after the newline was dropped, not vsnprintf's count.
    return static_cast<int>(len);
}

void FILETRANSFER::logdebugstring(char const* tag, char const* text)
{
    // With DebugFlag set, this first flushes the pending byte dump by feeding the marker byte
    // (direction 'F', value 255). It then logs the line and clears the pending bytes.
    if (!DebugFlag)
        return;
    // This runs before the guard is taken because logdebugbyte locks LogLock itself, and one
    // thread may not lock a std::mutex twice.
    logdebugbyte(tag, 'F', static_cast<char>(255));
    std::lock_guard<std::mutex> guard(LogLock);
    LOGIT("FILETRANSFER::log %s %s\n", tag ? tag : "", text ? text : "");
    PendingCount = 0;
    PendingBytes.clear();
}

void FILETRANSFER::logdebugstring2(char const* tag, char const* text, int n)
{
    if (!DebugFlag)
        return;
    logdebugbyte(tag, 'F', static_cast<char>(255));
    std::lock_guard<std::mutex> guard(LogLock);
    // The tag only reaches the flush of pending bytes; the logged line holds the text and n.
    LOGIT("FILETRANSFER::log %s %d\n", text ? text : "", n);
    PendingCount = 0;
    PendingBytes.clear();
}

void FILETRANSFER::logdebugbyte(char const* tag, char direction, char byte)
{
    // Runs only with DebugFlag set and logging at level 256. Bytes gather in PendingBytes as
    // entries such as "F41 ". They are logged as one line when 16 have gathered, when the
    // direction changes, or when the marker (direction 'F', byte 255) comes. The marker itself is
    // never stored.
    if (!DebugFlag || !LOGIF(256, nullptr))
        return;
    std::lock_guard<std::mutex> guard(LogLock);
    bool const marker = direction == 'F' && static_cast<unsigned char>(byte) == 255;
    // A non-marker 'F' byte joins a run of 1 to 15 pending entries without a flush, whatever
    // direction that run has.
    bool const keep = PendingCount >= 1 && PendingCount <= 15 && direction == 'F' && static_cast<unsigned char>(byte) < 255;
    if (!keep && (PendingCount >= 16 || (PendingCount >= 1 && (marker || direction != PendingDirection)))) {
        LOGIT("FILETRANSFER::log %s bytes= %s\n", tag ? tag : "", PendingBytes.c_str());
        PendingBytes.clear();
        PendingCount = 0;
    }
    if (marker || PendingCount >= 31)
        return;
    char entry[8];
    // Each entry is the direction letter, two hex digits and a space: four characters plus the
    // terminator fit in 8.
    snprintf(entry, sizeof entry, "%c%02X ", direction, static_cast<unsigned>(static_cast<unsigned char>(byte)));
    PendingBytes += entry;
    PendingDirection = direction;
    ++PendingCount;
}

// ---------------------------------------------------------------------------
// Events

intptr_t FILETRANSFER::TransferWin(int type, unsigned long long value)
{
    // Refuses types outside 0 to 65535, so every accepted type fits the low 16 bits of p1 that
    // HandleProgressMessage reads back. Also refuses values with any of their top 16 bits set. On
    // the main thread the event is handled at once.
    if ((type >> 16) != 0 || type < 0 || (value >> 48) != 0) {
        // Nothing a plug-in sends may reach the window malformed.
        LOGIT("FILETRANSFER::TransferWin refuses type %d value %llx\n", type, value);
        return 0;
    }
    if (TARVOAPP::IsMainThread())
        return TransferWinEvent(type, value);
    if (type == PIPWIN_FINISHED) {
        // The cancel flag is gone before the plug-in's object can go.
        CALL withdraw{0, 0};
        Sess.SendUserMessage(SESSION::MSG_TRANSFERPROGRESS, CALLRECORD | PIPWIN_CANCELFLAG,
                             reinterpret_cast<MSGWORD>(&withdraw));
        // The posted FINISHED carries the value itself in p2, and TransferWin returns 0 without
        // waiting for the main thread to handle it.
        Sess.PostUserMessage(SESSION::MSG_TRANSFERPROGRESS, PIPWIN_FINISHED, static_cast<MSGWORD>(value));
        return 0;
    }
    // Every other type is sent along with a CALL on this thread's stack. Result is read after the
    // send returns and holds TransferWinEvent's answer.
    CALL call{value, 0};
    Sess.SendUserMessage(SESSION::MSG_TRANSFERPROGRESS, CALLRECORD | static_cast<MSGWORD>(type),
                         reinterpret_cast<MSGWORD>(&call));
    return call.Result;
}

int FILETRANSFER::HandleProgressMessage(MSGWORD p1, MSGWORD p2)
{
    // The event type is p1's low 16 bits. With the CALLRECORD bit, p2 points at a CALL whose Value
    // is the event value and whose Result receives the answer; a null record is ignored. Without
    // the bit, p2 is the value itself. Returns 1 in every case.
    int const type = static_cast<int>(p1 & 0xFFFF);
    if (p1 & CALLRECORD) {
        auto* call = reinterpret_cast<CALL*>(p2);
        if (call)
            call->Result = TransferWinEvent(type, call->Value);
        return 1;
    }
    TransferWinEvent(type, static_cast<unsigned long long>(p2));
    return 1;
}

bool FILETRANSFER::EndsTransfer(MSGWORD p1)
{
    // The CALLRECORD bit is masked away, so the sent CANCELFLAG and the posted FINISHED both
    // count.
    int const type = static_cast<int>(p1 & 0xFFFF);
    return type == PIPWIN_FINISHED || type == PIPWIN_CANCELFLAG;
}

uint64_t FILETRANSFER::ValueOfCounter(PIPWIN_STATE const& pip)
{
    // Reads whichever counter the plug-in registered, preferring the 64-bit one, through Bytes;
    // with no counter the result is 0.
    if (pip.Counter64)
        return Bytes(static_cast<long long>(pip.Counter64->load(std::memory_order_relaxed)));
    if (pip.Counter32)
        return Bytes(static_cast<long long>(pip.Counter32->load(std::memory_order_relaxed)));
    return 0;
}

intptr_t FILETRANSFER::TransferWinEvent(int type, unsigned long long value)
{
    // Only these three types carry a string address as their value. The log shows up to 256 bytes
    // of that string, and prints "<not a string>" for every other type.
    bool const textual = type == PIPWIN_OPENWIN || type == PIPWIN_FILENAME || type == PIPWIN_MESSAGE;
    LOGIT("FILETRANSFER::TransferWin %d %08llx (%s), transfertype= %d\n", type, value,
          textual ? VisibleText(TextOf(value, 256)).c_str() : "<not a string>", FileTransferType);
    // Without a window the event still updates Pip and Dlg; UpdateTransferDialog then returns at
    // once and leaves the Dirty bits set.
    if (type != PIPWIN_OPENWIN && !Dialog)
        LOGIT("FILETRANSFER::TransferWin: no window for event %d\n", type);
    // Every event except OPENWIN checks the line first, so a lost connection is noticed at the
    // next progress event.
    if (type != PIPWIN_OPENWIN)
        Watchdog();
    intptr_t result = 0;
    switch (type) {
    case PIPWIN_OPENWIN:
        result = OpenWin(value);
        break;
    case PIPWIN_DIRECTION:
        // Any value other than upload or download becomes 0. StartFile treats 0 like an upload
        // when it sets the remove box.
        Pip.Direction = value == PIPWIN_UPLOAD || value == PIPWIN_DOWNLOAD ? static_cast<int>(value) : 0;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_REMOVEBOX;
        break;
    case PIPWIN_STARTFILE:
        StartFile();
        break;
    case PIPWIN_FILENAME:
        FileName(TextOf(value, PATHSIZE - 1).c_str());
        break;
    case PIPWIN_FILESIZE:
        Pip.FileSize = Bytes(value);
        // A size of 0 shows "?" and, in ProgressValue, leaves the file's bytes and time to go
        // empty.
        Dlg.Size = Pip.FileSize > 0 ? Beauty(Pip.FileSize) : "?";
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_SIZE;
        break;
    case PIPWIN_TOTALBYTES:
        LOGIT("FILETRANSFER::TransferWin PIPWIN_TOTALBYTES = %llu, a= %llu\n",
              static_cast<unsigned long long>(Pip.Total), value);
        // Only the first nonzero total counts. RemainingAtFile starts equal to it, and EndFile
        // takes each finished file off it. ProgressValue's overall is then Total - RemainingAtFile
        // + v. Example: a total of 1000 where the first file took 300 leaves 700; at v = 100 in
        // the next file, overall is 300 + 100 = 400.
        if (Pip.Total == 0)
            Pip.Total = Pip.RemainingAtFile = Bytes(value);
        break;
    case PIPWIN_XFERCOUNTER32:
        // Registering a counter of one width drops the other and shows a first reading at once. A
        // value of 0 only drops both, which is what the Cancel button sends.
        Pip.Counter32 = reinterpret_cast<XFRCOUNTER32*>(static_cast<uintptr_t>(value));
        Pip.Counter64 = nullptr;
        if (Pip.Counter32)
            ProgressValue(PIPWIN_POLLCOUNTER, ValueOfCounter(Pip));
        break;
    case PIPWIN_XFERCOUNTER64:
        Pip.Counter64 = reinterpret_cast<XFRCOUNTER64*>(static_cast<uintptr_t>(value));
        Pip.Counter32 = nullptr;
        if (Pip.Counter64)
            ProgressValue(PIPWIN_POLLCOUNTER, ValueOfCounter(Pip));
        break;
    case PIPWIN_XFERBYTE:
    case PIPWIN_XFERBYTE_FINAL:
        ProgressValue(type, Bytes(value));
        break;
    case PIPWIN_POLLCOUNTER:
        // Polling does nothing until a counter is registered; FileName, EndFile, FINISHED and a
        // FINAL reading all drop the counters again.
        if (Pip.Counter32 || Pip.Counter64)
            ProgressValue(type, ValueOfCounter(Pip));
        break;
    case PIPWIN_ENDFILE:
        EndFile(Bytes(value));
        break;
    case PIPWIN_CANCELFLAG:
        Pip.CancelFlag = reinterpret_cast<XFRFLAG*>(static_cast<uintptr_t>(value));
        // A transfer whose flag comes while its session ends is cancelled
        // at once: the session's cancel found no flag to set.
        if (Pip.CancelFlag)
            Pip.CancelFlag->store(Sess.IsShuttingDown() || Sess.IsDeleted() ? 1 : 0);
        // Cancel is enabled exactly when a flag exists, so the CANCELFLAG 0 sent before FINISHED
        // disables it.
        Dlg.CancelEnabled = Pip.CancelFlag != nullptr;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_CANCEL;
        break;
    case PIPWIN_SKIPFLAG:
        Pip.SkipFlag = reinterpret_cast<XFRFLAG*>(static_cast<uintptr_t>(value));
        // A new skip flag starts at 0, meaning not pressed.
        if (Pip.SkipFlag)
            Pip.SkipFlag->store(0);
        Dlg.SkipEnabled = Pip.SkipFlag != nullptr;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_SKIP;
        break;
    case PIPWIN_SHOWOPTIONS:
        // Only the low byte of the value decides whether both checkboxes show.
        Dlg.CheckboxesShown = (value & 0xFF) != 0;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_CHECKBOXES;
        break;
    case PIPWIN_GETCANCELFLAG:
        // The GET types return the stored flag addresses, or 0 when none is registered; the
        // window's buttons get their flags this way.
        result = reinterpret_cast<intptr_t>(Pip.CancelFlag);
        break;
    case PIPWIN_GETSKIPFLAG:
        result = reinterpret_cast<intptr_t>(Pip.SkipFlag);
        break;
    case PIPWIN_MESSAGE:
        Message(TextOf(value, 255).c_str());
        break;
    case PIPWIN_RESTARTCLOCK:
        // Restarts only the file clock; the elapsed time, the rate and the file's time to go then
        // count from here.
        Pip.FileStart = Sess.NowMs();
        break;
    case PIPWIN_FINISHED: {
        // Dropping the counters keeps a later poll from reading them after the plug-in has ended.
        Pip.Counter32 = nullptr;
        Pip.Counter64 = nullptr;
        // A transfer the user stopped did not finish: "hang up after the
        // transfer" leaves its connection alone.
        HangupFlag = Dlg.HangupChecked && !Pip.CancelAsked;
        // The low 16 bits are a signed result code (0xFFFF gives -1), and bit 16 says whether it
        // was a download.
        int const code = static_cast<int>(static_cast<int16_t>(value & 0xFFFF));
        bool const download = (value >> 16) & 1;
        OnEndTransfer(static_cast<signed char>(download ? TYPE_DOWNLOAD : TYPE_UPLOAD), code);
        break;
    }
    case PIPWIN_CLOSEWIN:
        CloseWin();
        break;
    default:
        break;
    }
    // Every event ends by drawing what it changed.
    UpdateTransferDialog(Dialog, Dlg, Pip);
    LOGIT("FILETRANSFER::TransferWin done\n");
    return result;
}

void FILETRANSFER::Watchdog()
{
    // Checks only when the line was online (QueryOnline 1) as the window opened, no check is
    // running, and a cancel flag exists that is still 0. A line then found offline counts as lost.
    if (OnlineAtOpen != 1 || WatchdogRunning || !Pip.CancelFlag || Pip.CancelFlag->load() != 0)
        return;
    if (Sess.CommLayer.QueryOnline() != 0)
        return;
    ConnectionLost();
}

void FILETRANSFER::ConnectionLost()
{
    // Does nothing once the flag is set, so a user's cancel or an earlier loss is not repeated.
    if (WatchdogRunning || !Pip.CancelFlag || Pip.CancelFlag->load() != 0)
        return;
    // The counter makes a nested Watchdog or ConnectionLost return at once while the markers are
    // fed.
    ++WatchdogRunning;
    LOGIT("FILETRANSFER::Watchdog: the connection is lost\n");
    // The protocol is told first that the connection is gone, then sees
    // where what it brought ends (the marker behind the last byte), then an
    // abort. A protocol that still holds all of a file in what came may
    // finish it; the others stop as at a cancel. The bytes go in without
    // waiting: the main thread never waits here for a full input pipe.
    int expected = 0;
    // LINELOST replaces only 0, so a cancel the user set a moment before stays.
    Pip.CancelFlag->compare_exchange_strong(expected, XFRCANCEL_LINELOST);
    Dlg.CancelEnabled = false;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_CANCEL;
    Message("NO CONNECTION");
    Sess.CommLayer.FeedMarker(COMM_MARKER_LINELOST);
    for (int i = 0; i < 64; ++i)
        Sess.CommLayer.FeedMarker(0x18);
    --WatchdogRunning;
}

intptr_t FILETRANSFER::OpenWin(unsigned long long value)
{
    // The foreground state is read before any window is made, and it decides whether the new
    // window takes the focus.
    bool const foreground = Sess.Host.IsMainWindowForeground();
    // The online state is recorded here for Watchdog to compare against later.
    OnlineAtOpen = Sess.CommLayer.QueryOnline();
    // A window still counting down from the last transfer goes.
    if (Dialog)
        ForgetWindow();
    auto* dialog = new FILETRANSFERDIALOG(Sess.Host.MainWindow(), "DLG_WIN_TRANSFER", *this, Sess, foreground);
    Dialog = dialog;
    RequestParent = dialog;
    // The callback forgets only the window it was made for; a window replaced since then was
    // already unhooked by ForgetWindow.
    dialog->OnDismissed([this, dialog] {
        if (Dialog == dialog)
            ForgetWindow();
    });
    // The cancel flag is carried over the reset, so a flag registered before OPENWIN stays in
    // force.
    XFRFLAG* const cancel = Pip.CancelFlag;
    Pip = PIPWIN_STATE{};
    Pip.CancelFlag = cancel;
    Dlg = FILEDLGSTATE{};
    Lines.clear();
    // Each name in Missing becomes an error line (ESC R): it is counted in Pip.Errors, added to
    // the kept lines and shown in the window.
    for (std::string const& missing : Missing) {
        STRING text;
        text.Format(Text("IDS_XFER_NOFILE").c_str(), missing.c_str());
        Message((std::string("\x1bR") + text.Buf()).c_str());
    }
    // A download's plug-in may name its files as the sender does, without
    // the folder they go to (Zmodem, SEAlink).
    Pip.Folder = TargetFolder();
    Pip.TransferStart = Sess.NowMs();
    // Until a file starts, its clock is the transfer's: the time of one
    // that never starts counts from this window, not from a file of an
    // earlier transfer (nor from the clock's zero).
    Pip.FileStart = Pip.TransferStart;
    Pip.MaximizedAtOpen = Sess.Host.IsMainWindowMaximized();
    // Format strings are loaded once per transfer and filled with snprintf and Format, so their
    // placeholders must match the arguments: TimeToGo takes two ints, TimeToGo2 four, the
    // BytesToGo texts one or two strings, and Cps one string.
    Pip.TextBytesToGo = Text("IDS_XFER_BYTESTOGO");
    Pip.TextBytesToGo2 = Text("IDS_XFER_BYTESTOGO2");
    Pip.TextTimeToGo = Text("IDS_XFER_TIMETOGO");
    Pip.TextTimeToGo2 = Text("IDS_XFER_TIMETOGO2");
    Pip.TextCps = Text("IDS_XFER_CPS");
    Dlg.Title = VisibleText(TextOf(value, 255));
    // Bit 1 enables a box and bit 2 checks it (see UpdateTransferDialog). Remove starts disabled
    // and clear; hangup starts enabled and clear; 3 means enabled and checked.
    Dlg.RemoveBox = 0;
    Dlg.HangupBox = 1;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_TITLE | FILEDLGSTATE::DIRTY_REMOVEBOX | FILEDLGSTATE::DIRTY_HANGUPBOX;
    // The raised priority is held until EndSequence resets it.
    if (Sess.Prof.data.TransHighPrio)
        Priority = std::make_unique<RAISETHREADPRIORITY>(3, -1);
    // The window's address is the answer to OPENWIN that goes back to the plug-in.
    return reinterpret_cast<intptr_t>(dialog);
}

bool FILETRANSFER::TerminalLinesSuppressed(bool endFile)
{
    // The profile option or local editing suppresses every terminal line. Otherwise, at a file's
    // end the current transfer's download options decide, and elsewhere CheckCommonFlag does.
    if (Sess.Prof.data.XferNoConsoleOutput || Sess.EmuLayer.CheckFlag(EMUFLAG_LOCALEDITING))
        return true;
    if (endFile)
        return CurTransfer && (CurTransfer->GetDownloadOptions() & XFROPT_NOCONSOLE) != 0;
    return CheckCommonFlag(XFROPT_NOCONSOLE);
}

void FILETRANSFER::ShowTitle()
{
    // Writes the window title to the terminal once per transfer, before the first file or refusal.
    if (Pip.TitleShown)
        return;
    Pip.TitleShown = true;
    if (!TerminalLinesSuppressed(false)) {
        WSTRING line(L"\r\n");
        line.Append(TransferWide(Dlg.Title).Buf());
        line.Append(L"\r\n");
        Sess.EmuLayer.conputws(line.Buf(), line.Length());
    }
}

void FILETRANSFER::StartFile()
{
    ShowTitle();
    Pip.Refused = false;
    // The remove box is enabled only for uploads or an unknown direction, and it is never checked
    // here; FileName may check it.
    Dlg.RemoveBox = Pip.Direction == 0 || Pip.Direction == PIPWIN_UPLOAD ? 1 : 0;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_REMOVEBOX;
    Pip.Errors = 0;
    Pip.FileSize = 0;
    Pip.StartOffset = 0;
    // -1 never equals a percent, so the first progress event of a file always redraws both bars.
    Pip.LastFilePercent = -1;
    Pip.LastTotalPercent = -1;
    Pip.FirstProgress = true;
    Pip.FileStart = Sess.NowMs();
    int const speed = Sess.CommLayer.QuerySpeed();
    // A line that reports no speed counts as 9600. ProgressValue uses the speed to decide when
    // enough bytes have moved for a time estimate.
    Pip.LineSpeed = speed > 0 ? speed : 9600;
    // A skip pressed for an earlier file disabled the button; each new file enables it again while
    // a skip flag exists.
    if (Pip.SkipFlag) {
        Dlg.SkipEnabled = true;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_SKIP;
    }
}

void FILETRANSFER::FileName(char const* path)
{
    // A null path becomes empty. The name shown is the part after the last slash or backslash.
    Pip.Path = path ? path : "";
    size_t const slash = Pip.Path.find_last_of("/\\");
    Pip.FileName = slash == std::string::npos ? Pip.Path : Pip.Path.substr(slash + 1);
    Pip.ShownName = VisibleText(Pip.FileName);
    Dlg.Name = Pip.ShownName;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_NAME;
    // An upload whose extension is listed in TransAutoRemove gets its remove box enabled and
    // checked (3).
    if (Pip.Direction == PIPWIN_UPLOAD && HELPER::ExtInList(Pip.FileName.c_str(), Sess.Prof.data.TransAutoRemove)) {
        Dlg.RemoveBox = 3;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_REMOVEBOX;
    }
    // The counters are dropped, so a file's counter must be registered after its name.
    Pip.Counter32 = nullptr;
    Pip.Counter64 = nullptr;
    Dlg.ShowFileShown = true;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_SHOWFILE;
}

void FILETRANSFER::StoredAs(std::string const& path)
{
    // A path that has not changed does nothing. Otherwise the path splits only at '/', unlike
    // FileName, and the window is redrawn here and now.
    if (path == Pip.Path)
        return;
    size_t const slash = path.find_last_of('/');
    Pip.Path = path;
    Pip.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
    Pip.ShownName = VisibleText(Pip.FileName);
    Dlg.Name = Pip.ShownName;
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_NAME;
    UpdateTransferDialog(Dialog, Dlg, Pip);
}

void FILETRANSFER::ShowAsking(std::string const& file)
{
    // Nothing is stored before the user's answer: the window claims no
    // bytes or time to go (a file whose data came showed "0 Bytes to go"),
    // and its clock and rate stand while the user thinks (that time is
    // taken off the transfer's after the answer). A plug-in that asks
    // before a file's data (or names its files only at the end) still
    // shows another file: its numbers go, the file asked about shows.
    Pip.Asking = true;
    // While Pip.Asking holds, ProgressValue changes nothing. The size, bytes, elapsed time and
    // rate are cleared only when the name shown changes.
    std::string const shown = VisibleText(file);
    if (shown != Dlg.Name) {
        Dlg.Name = shown;
        Dlg.Size = "?";
        Dlg.Bytes.clear();
        Dlg.Elapsed.clear();
        Dlg.Rate.clear();
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_NAME | FILEDLGSTATE::DIRTY_SIZE | FILEDLGSTATE::DIRTY_RATE;
    }
    Dlg.FileToGo.clear();
    Dlg.TotalToGo.clear();
    Dlg.TimeToGo.clear();
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_BYTES | FILEDLGSTATE::DIRTY_TIMETOGO | FILEDLGSTATE::DIRTY_ELAPSED;
    UpdateTransferDialog(Dialog, Dlg, Pip);
}

long long FILETRANSFER::TimeToGo(long long total, long long done, long long elapsedTenths)
{
    // Projects the whole time as elapsed / done * total and returns the remaining seconds, capped
    // at TIMETOGOMAX. Returns 0 when any input is not positive. Example: 200 of 1000 bytes in 50
    // tenths projects 250 tenths, and (250 - 50) / 10 gives 20 seconds.
    if (done <= 0 || total <= 0 || elapsedTenths <= 0)
        return 0;
    // In floating point: the projection of any counts and times fits, and
    // only a result in range becomes a number again.
    double const projected =
        std::trunc(static_cast<double>(elapsedTenths) / static_cast<double>(done) * static_cast<double>(total));
    double const seconds = (projected - static_cast<double>(elapsedTenths)) / 10.0;
    // A remainder of zero or less, such as done greater than total, gives 0.
    if (!(seconds > 0))
        return 0;
    if (seconds >= static_cast<double>(TIMETOGOMAX))
        return TIMETOGOMAX;
    return static_cast<long long>(seconds);
}

void FILETRANSFER::ProgressValue(int type, uint64_t v)
{
    if (Pip.Asking)
        return;
    long long const now = Sess.NowMs();
    // v is the current file's byte position, and overall adds what earlier files took off
    // RemainingAtFile.
    uint64_t const overall = Less(Pip.Total, Pip.RemainingAtFile) + v;
    LOGIT("FILETRANSFER::TransferWin PIPWIN_XFERBYTE total= %llu, a= %llu\n",
          static_cast<unsigned long long>(Pip.Total), static_cast<unsigned long long>(v));
    if (Pip.FirstProgress) {
        // The first reading of a file becomes its start offset, because a resumed file begins
        // partway through. Rates and the file's time to go then count only bytes moved in this
        // run. A FINAL first reading keeps the offset at 0.
        if (type != PIPWIN_XFERBYTE_FINAL)
            Pip.StartOffset = v;
        Pip.FirstProgress = false;
    }
    if (type == PIPWIN_XFERBYTE_FINAL) {
        Pip.Counter32 = nullptr;
        Pip.Counter64 = nullptr;
    }
    Pip.LastValue = v;
    // Clocks far apart count as long ago, never as a negative time.
    auto const since = [now](long long then) { return now > then ? (now / 2 - then / 2) * 2 / 100 : 0LL; };
    long long const fileTenths = since(Pip.FileStart);
    long long const totalTenths = since(Pip.TransferStart);
    long long const fileSeconds = fileTenths / 10;
    Dlg.Bytes = Beauty(v);
    Dlg.FileToGo.clear();
    Dlg.TotalToGo.clear();
    if (Pip.FileSize > 0) {
        Dlg.FileToGo = Beauty(Less(Pip.FileSize, v));
        if (Pip.Total > 0)
            Dlg.TotalToGo = Beauty(Less(Pip.Total, overall));
    }
    // Time to go of the file, counted from the bytes moved in this run.
    long long t1 = -1;
    uint64_t const moved = Less(v, Pip.StartOffset);
    if (Pip.FileSize != 0) {
        uint64_t const span = Less(Pip.FileSize, Pip.StartOffset);
        // Within the first 1% of the file, while fewer bytes have moved than a quarter of the line
        // speed, there is no estimate (-1). At 9600, for example, that means below 2400 bytes.
        if (span != 0 && moved * 100 / span <= 1 && moved < static_cast<uint64_t>(std::max(Pip.LineSpeed, 0)) / 4)
            t1 = -1;
        else
            t1 = TimeToGo(static_cast<long long>(span), static_cast<long long>(moved), fileTenths);
    }
    bool titleRefreshed = false;
    // The file's percent is 0 when the size is unknown; a v beyond the size counts as 100.
    int const p = Pip.FileSize > 0 ? static_cast<int>(std::min(v, Pip.FileSize) * 100 / Pip.FileSize) : 0;
    if (p != Pip.LastFilePercent || type == PIPWIN_XFERBYTE_FINAL) {
        // With a known total, the file bar shows the file; without one, the single total bar shows
        // the file's percent.
        if (Pip.Total > 0) {
            Dlg.FilePercent = p;
            Dlg.Dirty |= FILEDLGSTATE::DIRTY_FILEBAR;
        } else {
            Dlg.TotalPercent = p;
            Dlg.Dirty |= FILEDLGSTATE::DIRTY_TOTALBAR;
        }
        if (Sess.Host.IsMainWindowMinimized()) {
            long long const second = now / 1000;
            // Above 95%, and at a FINAL reading, the minimized title follows every change of
            // percent; below that it changes at most once a second. 99 is shown as 100.
            if (p == 99 || p > 95 || type == PIPWIN_XFERBYTE_FINAL || second != Pip.LastTitleSecond) {
                std::string const title = Pip.ShownName + " (" + std::to_string(p == 99 ? 100 : p) + "%)";
                Sess.UpdateWindowTitle(TransferWide(title).Buf());
                Pip.LastTitleSecond = second;
                titleRefreshed = true;
            }
        }
        Pip.LastFilePercent = p;
    }
    long long t2 = -1;
    if (Pip.Total > 0) {
        uint64_t const o = std::min(overall, Pip.Total);
        int const tp = static_cast<int>(o * 100 / Pip.Total);
        // The overall time to go waits until past 1%, or until half the line speed's count of
        // bytes has moved overall.
        if (tp <= 1 && o < static_cast<uint64_t>(std::max(Pip.LineSpeed, 0)) / 2)
            t2 = -1;
        else
            t2 = TimeToGo(static_cast<long long>(Pip.Total), static_cast<long long>(o), totalTenths);
        if (tp != Pip.LastTotalPercent) {
            Dlg.TotalPercent = tp;
            Dlg.Dirty |= FILEDLGSTATE::DIRTY_TOTALBAR;
            Pip.LastTotalPercent = tp;
        }
    }
    Dlg.Elapsed = ClockText(fileSeconds);
    // A zero elapsed time counts as one second so the division stays defined. The rate is bytes
    // moved per second: 5000 bytes in 25 tenths gives 2000.
    double const seconds = fileTenths == 0 ? 1.0 : static_cast<double>(fileTenths) / 10.0;
    uint64_t const rate = static_cast<uint64_t>(std::trunc(static_cast<double>(moved) / seconds));
    STRING rateText;
    rateText.Format(Pip.TextCps.c_str(), Beauty(rate).c_str());
    Dlg.Rate = rateText.Buf();
    Dlg.TimeToGo.clear();
    // The time texts get minutes and seconds: t1 alone, or t1 and then t2 with TextTimeToGo2.
    if (t1 != -1) {
        char buf[128];
        if (t2 == -1)
            snprintf(buf, sizeof buf, Pip.TextTimeToGo.c_str(), static_cast<int>(t1 / 60), static_cast<int>(t1 % 60));
        else
            snprintf(buf, sizeof buf, Pip.TextTimeToGo2.c_str(), static_cast<int>(t1 / 60), static_cast<int>(t1 % 60),
                     static_cast<int>(t2 / 60), static_cast<int>(t2 % 60));
        Dlg.TimeToGo = buf;
    }
    // The text fields are marked at most every 100 ms, unless the title changed or the file ended;
    // the bars follow each change of percent.
    if (now - Pip.LastRefresh > 100 || titleRefreshed || type == PIPWIN_XFERBYTE_FINAL) {
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_ELAPSED | FILEDLGSTATE::DIRTY_BYTES | FILEDLGSTATE::DIRTY_TIMETOGO |
                     FILEDLGSTATE::DIRTY_RATE;
        Pip.LastRefresh = now;
    }
}

void FILETRANSFER::EndFile(uint64_t value)
{
    // value is the file's final byte count. A skipped or refused file only takes its announced
    // size off RemainingAtFile, and nothing of it is written.
    if (value == 0 || Pip.Refused) {
        // Skipped, or refused (recorded as such when it was): nothing
        // arrived to show.
        Pip.RemainingAtFile = Less(Pip.RemainingAtFile, Pip.FileSize);
    } else {
        char status[256] = {};
        QueryStatus(status);
        // A status text longer than 127 characters is cut.
        status[127] = 0;
        std::string const statusText = status[0] ? " (" + VisibleText(status) + ")" : std::string();
        Pip.RemainingAtFile = Less(Pip.RemainingAtFile, value);
        long long const now = Sess.NowMs();
        // Whole seconds for the summary texts, with the clocks halved as in ProgressValue.
        long long const seconds = now > Pip.FileStart ? (now / 2 - Pip.FileStart / 2) / 500 : 0;
        uint64_t const moved = Less(value, Pip.StartOffset);
        std::string const movedText = Beauty(moved);
        // The rate as the window shows it, from tenths of a second: whole
        // seconds made a file of 1.9 s twice as fast as it was.
        long long const tenths = now > Pip.FileStart ? (now / 2 - Pip.FileStart / 2) * 2 / 100 : 0;
        double const exact = tenths == 0 ? 1.0 : static_cast<double>(tenths) / 10.0;
        uint64_t const rate = static_cast<uint64_t>(std::trunc(static_cast<double>(moved) / exact));
        STRING rateText;
        rateText.Format(Pip.TextCps.c_str(), Beauty(rate).c_str());
        char summary[256];
        // The summary reads "(moved, m:ss min = rate[, N errors])". Each append first checks that
        // the text before it fitted, so a cut summary stays terminated and gets no closing
        // parenthesis.
        int n = snprintf(summary, sizeof summary, "(%s, %lld:%02lld min = %s", movedText.c_str(), seconds / 60,
                         seconds % 60, rateText.Buf());
        if (Pip.Errors != 0 && n >= 0 && n < static_cast<int>(sizeof summary))
            n += snprintf(summary + n, sizeof summary - static_cast<size_t>(n), ", %d errors", Pip.Errors);
        if (n >= 0 && n < static_cast<int>(sizeof summary) - 1)
            strcat(summary, ")");
        // An uploaded file is removed only when it went whole, without
        // errors and without a skip, and the transfer was not cancelled.
        bool const whole = Pip.FileSize > 0 && value == Pip.FileSize && Pip.LastValue == Pip.FileSize;
        if (Pip.Direction == PIPWIN_UPLOAD && Dlg.RemoveChecked && Pip.CancelFlag && Pip.CancelFlag->load() == 0 &&
            whole && Pip.Errors == 0 && !(Pip.SkipFlag && Pip.SkipFlag->load() != 0) && !Pip.Path.empty()) {
            LOGIT("FILETRANSFER: removes the uploaded %s\n", Pip.Path.c_str());
            unlink(Pip.Path.c_str());
        }
        Dlg.RemoveBox = 0;
        Dlg.Dirty |= FILEDLGSTATE::DIRTY_REMOVEBOX;
        if (!TerminalLinesSuppressed(true)) {
            int cols = 80, rows = 24;
            Sess.EmuLayer.QueryWinSize(&cols, &rows);
            std::wstring const name = TransferWide(Pip.ShownName).Buf();
            std::wstring const tail = TransferWide(summary).Buf();
            // The summary gets at least 40 columns on the right, and the name fills the rest. A
            // name that is too long is cut to field - 4 characters followed by "... "; a shorter
            // one is padded with spaces. With 80 columns and a 30-character summary, the field is
            // 40.
            int const s = std::max(static_cast<int>(tail.size()), 40);
            int const field = std::max(cols - s, 0);
            std::wstring shown = name;
            if (static_cast<int>(shown.size()) > field) {
                shown.resize(static_cast<size_t>(std::max(field - 4, 0)));
                shown += L"... ";
            }
            if (static_cast<int>(shown.size()) < field)
                shown.append(static_cast<size_t>(field) - shown.size(), L' ');
            std::wstring const line = shown + tail + L"\r\n";
            Sess.EmuLayer.conputws(line.c_str(), static_cast<long>(line.size()));
        }
        // The calls log gets the file only when its direction is known.
        if (Pip.Direction != 0) {
            char tail[256];
            snprintf(tail, sizeof tail, "%s, %lld:%02lld min, %s%s", movedText.c_str(), seconds / 60, seconds % 60,
                     rateText.Buf(), statusText.c_str());
            CallsLogLine(Pip.Direction == PIPWIN_DOWNLOAD ? 'D' : Pip.Direction == PIPWIN_UPLOAD ? 'U' : '?',
                         Pip.ShownName, tail);
        }
    }
    // More than one message during the file: a blank line separates them from the next file's
    // messages.
    if (Pip.Messages > 1)
        Message("");
    Pip.Messages = 0;
    Pip.Counter32 = nullptr;
    Pip.Counter64 = nullptr;
}

void FILETRANSFER::RecordRefusal(std::string const& name, std::string const& reason)
{
    // The refused file is done with: its summary (a plug-in may still
    // report the bytes that came for it) is not written.
    Pip.Refused = true;
    ShowTitle();
    if (!TerminalLinesSuppressed(true)) {
        WSTRING line = TransferWide(reason);
        line.Append(L"\r\n");
        Sess.EmuLayer.conputws(line.Buf(), line.Length());
    }
    CallsLogLine('D', name, Text("IDS_XFER_REFUSED"));
}

void FILETRANSFER::CallsLogLine(char direction, std::string const& name, std::string const& tail)
{
    // Each entry reads "dd.mm.yyyy hh:mm:ss  <dir>L: ", then the name padded to 16 characters, a
    // space, and the tail.
    time_t const t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    char head[64];
    snprintf(head, sizeof head, "%02d.%02d.%02d %02d:%02d:%02d  %cL: ", local.tm_mday, local.tm_mon + 1,
             local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, direction);
    std::string entry = head + name;
    if (name.size() < 16)
        entry.append(16 - name.size(), ' ');
    entry += " " + tail + "\n";
    Sess.CallsLogEntry(entry.c_str());
}

void FILETRANSFER::Message(char const* text)
{
    // The line is cut to kLineMax characters. ESC followed by a kind byte marks a special line,
    // and the two bytes are removed. "\x1bRCRC error" becomes "CRC error (1)" when it is the first
    // error.
    std::string line = text ? std::string(text, strnlen(text, kLineMax)) : std::string();
    if (!line.empty() && line[0] == 27) {
        char const kind = line.size() > 1 ? line[1] : 0;
        line = VisibleText(line.size() > 2 ? line.substr(2) : std::string());
        // An error line counts toward Pip.Errors, clears the remove box and shows a hidden window.
        if (kind == 'R') {
            ++Pip.Errors;
            line += " (" + std::to_string(Pip.Errors) + ")";
            Dlg.RemoveBox = 0;
            Dlg.Dirty |= FILEDLGSTATE::DIRTY_REMOVEBOX;
            if (Dialog && !Dialog->IsVisible())
                Dialog->Show(true);
        } else if (kind != 'e') {
            // A plug-in's own fault: logged, the line still shown.
            LOGIT("FILETRANSFER::TransferWin <internal: wrong msg> kind %d\n", kind);
        }
    } else {
        line = VisibleText(line);
    }
    // Every line goes to the window's queue, but only the first kKeptLines of a transfer are kept
    // for TransferMessages.
    Dlg.Queue.push_back(line);
    if (Lines.size() < kKeptLines)
        Lines.push_back(line);
    Dlg.Dirty |= FILEDLGSTATE::DIRTY_MESSAGES;
    ++Pip.Messages;
}

std::vector<std::string> FILETRANSFER::TransferMessages() const
{
    return Lines;
}

void FILETRANSFER::SetCheckboxState(bool remove, bool hangup)
{
    // Mirrors the user's clicks: EndFile reads the remove choice and FINISHED reads the hangup
    // choice.
    Dlg.RemoveChecked = remove;
    Dlg.HangupChecked = hangup;
}

void FILETRANSFER::CloseWin()
{
    if (FILETRANSFERDIALOG* dialog = Dialog) {
        // Turns the window into its finished state: OK is shown and enabled, and the focus moves
        // off Cancel before Cancel is disabled.
        dialog->ShowControl(kOk, true);
        dialog->EnableControl(kOk, true);
        if (CONTROL(dialog->GetClientParent(), kCancel).IsFocused())
            CONTROL(dialog->GetClientParent(), kOk).SetFocus();
        dialog->EnableControl(kCancel, false);
        dialog->Invalidate();
        PROGRAMSETTINGSDATA const& set = Sess.Settings.data;
        if (set.EndXferToFront) {
            if (Pip.MaximizedAtOpen)
                Sess.Host.MaximizeMainWindow();
            else
                Sess.Host.BringMainWindowBack();
        }
        if (set.SoundEotWav[0])
            Sess.PlayTune(set.SoundEotWav, false);
        // Under a script or with ZNoWait the window goes at once. Otherwise it closes after 3 s
        // with no errors, or after 10 s with errors when AutoFlag is set. With errors and no
        // AutoFlag it stays until OK is pressed.
        if (ScriptRuns() || Sess.Prof.data.ZNoWait) {
            dialog->Dismiss(0);
        } else {
            int wait = -1;
            if (Pip.Errors == 0)
                wait = 3000;
            else if (AutoFlag)
                wait = 10000;
            if (wait > 0) {
                STRING text;
                text.Format(OSYS::GetStringFromResource("IDS_XFER_SELECT_OK").Buf(), wait / 1000);
                Message("");
                Message(text.Buf());
                dialog->StartTimer(kCloseTimer, wait);
            }
            CONTROL(dialog->GetClientParent(), kOk).SetFocus();
            if (wait > 0 && dialog->IsForegroundWindow() && !Sess.Host.IsMainWindowMinimized()) {
                // The transfer is over and its window goes by itself: what
                // the user types now is the terminal's. The window kept the
                // keyboard while it counted down, and took the keys typed
                // as the transfer ended (a blank or a Return among them
                // pressed OK): they were lost. It stays in front, without
                // the keyboard; a click on OK still closes it. A main
                // window put away for the transfer stays so.
                if (WINDOW* main = Sess.Host.MainWindow()) {
                    main->Activate();
                    Sess.SetFocus();
                    dialog->MoveInZorder(1, nullptr);
                }
            }
        }
    }
    // EndSequence runs whether or not a window exists.
    EndSequence();
}

void FILETRANSFER::EndSequence()
{
    // Drops the raised priority and restores the title. Then every plug-in address is forgotten,
    // so no later event or poll reaches memory the plug-in owned.
    Priority.reset();
    Sess.UpdateWindowTitle(static_cast<wchar_t const*>(nullptr));
    if (!TerminalLinesSuppressed(true))
        Sess.EmuLayer.conputws(L"\n\r", 2);
    Pip.CancelFlag = nullptr;
    Pip.SkipFlag = nullptr;
    Pip.Counter32 = nullptr;
    Pip.Counter64 = nullptr;
}

void FILETRANSFER::ForgetWindow()
{
    // Dialog is cleared first, so a dismiss callback that runs from here finds another window and
    // does nothing.
    FILETRANSFERDIALOG* dialog = Dialog;
    Dialog = nullptr;
    if (RequestParent == dialog)
        RequestParent = nullptr;
    if (!dialog)
        return;
    // The callback is unhooked before hiding. Deletion is deferred because ForgetWindow can run
    // from inside this window's own Dismiss, through its callback.
    dialog->OnDismissed(nullptr);
    dialog->Show(false);
    dialog->DeleteLater();
    if (Sess.Host.IsMainWindowForeground())
        Sess.SetFocus();
}

// ---------------------------------------------------------------------------
// The window's contents

void FILETRANSFER::UpdateTransferDialog(FILETRANSFERDIALOG* dialog, FILEDLGSTATE& dlg, PIPWIN_STATE& pip)
{
    // Does nothing without a window or without changes. It takes a copy of Dirty, redraws each
    // marked part, and clears all bits at the end.
    if (!dialog || dlg.Dirty == 0)
        return;
    uint32_t const dirty = dlg.Dirty;
    if (dirty & FILEDLGSTATE::DIRTY_TITLE)
        dialog->SetTextWide(TransferWide(dlg.Title).Buf());
    if (dirty & FILEDLGSTATE::DIRTY_NAME) {
        WSTRING name = TransferWide(dlg.Name);
        std::wstring shown(name.Buf(), static_cast<size_t>(name.Length()));
        // Names over 34 characters show as "... " followed by their last 35 characters.
        if (shown.size() > 34)
            shown = L"... " + shown.substr(shown.size() - 35);
        dialog->SetControlTextWide(kName, shown.c_str());
    }
    if (dirty & FILEDLGSTATE::DIRTY_SIZE)
        dialog->SetControlText(kSize, dlg.Size.c_str());
    if (dirty & FILEDLGSTATE::DIRTY_BYTES) {
        std::string text = dlg.Bytes;
        // The bytes field adds "to go" texts only when the file size was known; the total's share
        // is added only with a known total.
        if (!dlg.FileToGo.empty()) {
            STRING togo;
            if (!dlg.TotalToGo.empty())
                togo.Format(pip.TextBytesToGo2.c_str(), dlg.FileToGo.c_str(), dlg.TotalToGo.c_str());
            else
                togo.Format(pip.TextBytesToGo.c_str(), dlg.FileToGo.c_str());
            text += std::string(" (") + togo.Buf() + ")";
        }
        dialog->SetControlText(kBytes, text.c_str());
    }
    if (dirty & (FILEDLGSTATE::DIRTY_ELAPSED | FILEDLGSTATE::DIRTY_TIMETOGO)) {
        std::string text = dlg.Elapsed;
        if (!dlg.TimeToGo.empty())
            text += " (" + dlg.TimeToGo + ")";
        dialog->SetControlText(kTimes, text.c_str());
    }
    if (dirty & FILEDLGSTATE::DIRTY_RATE)
        dialog->SetControlText(kRate, dlg.Rate.c_str());
    if (dirty & FILEDLGSTATE::DIRTY_MESSAGES) {
        // Queued message lines are added in order, then the queue is emptied so none is added
        // twice.
        for (std::string const& line : dlg.Queue)
            dialog->AddProgressEntry(line.c_str());
        dlg.Queue.clear();
    }
    if (dirty & FILEDLGSTATE::DIRTY_FILEBAR) {
        // Showing a bar never hides the other one; the bars stay until
        // ShowProgressBars(BARS_NONE).
        dialog->ShowProgressBars(FILETRANSFERDIALOG::BARS_FILE);
        if (dialog->FileBar())
            dialog->FileBar()->SetPos(dlg.FilePercent);
    }
    if (dirty & FILEDLGSTATE::DIRTY_TOTALBAR) {
        dialog->ShowProgressBars(FILETRANSFERDIALOG::BARS_TOTAL);
        if (dialog->TotalBar())
            dialog->TotalBar()->SetPos(dlg.TotalPercent);
    }
    if (dirty & FILEDLGSTATE::DIRTY_CANCEL) {
        dialog->ShowControl(kCancel, true);
        dialog->EnableControl(kCancel, dlg.CancelEnabled);
        // Cancel is the default button only while it is enabled.
        PUSHBUTTON(dialog->GetClientParent(), kCancel).MakeDefaultButton(dlg.CancelEnabled ? 1 : 0);
    }
    if (dirty & FILEDLGSTATE::DIRTY_SKIP) {
        dialog->ShowControl(kSkip, dlg.SkipEnabled);
        dialog->EnableControl(kSkip, dlg.SkipEnabled);
    }
    if (dirty & FILEDLGSTATE::DIRTY_CHECKBOXES) {
        dialog->ShowControl(kHangupBox, dlg.CheckboxesShown);
        dialog->ShowControl(kRemoveBox, dlg.CheckboxesShown);
        // Showing or hiding the checkboxes clears them, both in the controls and in Dlg. This step
        // comes before the remove and hangup steps, so a box state marked in the same pass wins.
        dialog->SetControlChecked(kHangupBox, false);
        dialog->SetControlChecked(kRemoveBox, false);
        dlg.HangupChecked = dlg.RemoveChecked = false;
    }
    if (dirty & FILEDLGSTATE::DIRTY_SHOWFILE)
        dialog->ShowControl(kShowFile, dlg.ShowFileShown);
    if (dirty & FILEDLGSTATE::DIRTY_REMOVEBOX) {
        // Bit 1 of RemoveBox enables the box, and bit 2 checks it and sets RemoveChecked.
        dialog->EnableControl(kRemoveBox, (dlg.RemoveBox & 1) != 0);
        dialog->SetControlChecked(kRemoveBox, (dlg.RemoveBox & 2) != 0);
        dlg.RemoveChecked = (dlg.RemoveBox & 2) != 0;
    }
    if (dirty & FILEDLGSTATE::DIRTY_HANGUPBOX) {
        dialog->EnableControl(kHangupBox, (dlg.HangupBox & 1) != 0);
        dialog->SetControlChecked(kHangupBox, (dlg.HangupBox & 2) != 0);
        dlg.HangupChecked = (dlg.HangupBox & 2) != 0;
    }
    dlg.Dirty = 0;
}

// ---------------------------------------------------------------------------
// FILETRANSFERDIALOG

FILETRANSFERDIALOG::FILETRANSFERDIALOG(WINDOW const* parent, char const* resource, FILETRANSFER& host,
                                       SESSION& session, bool takeFocus)
    : DIALOG(resource, parent ? parent->GetWindow() : nullptr), Host(host), Session(session)
{
    // Creates the list and both bars. Their positions here are placeholders that
    // FormatProgressBars moves onto the template.
    CONTROLPARENT const client = GetClientParent();
    List = std::make_unique<LISTBOX>(client, kList, 0, kFrame);
    Bar1 = std::make_unique<FILEPROGRESSBAR>(client, kFileBar, 0, 0, 300, 10);
    Bar2 = std::make_unique<FILEPROGRESSBAR>(client, kTotalBar, 0, 20, 300, 10);
    if (takeFocus)
        CONTROL(client, kCancel).SetFocus();
    PROGRAMSETTINGSDATA const& set = session.Settings.data;
    // With HideOnTransfer 1 the main window is minimized and the stored position restored, or the
    // window goes to the bottom right when nothing is stored; the destructor stores the position
    // again. Otherwise the window is centred over the parent.
    KeepsPosition = set.HideOnTransfer == 1;
    if (set.HideOnTransfer == 1) {
        session.Host.MinimizeMainWindow(true);
        if (!RestoreWindowPos(Text("IDS_TARVOAPPREGKEY").c_str(), kPositionValue, true))
            session.Host.MoveToRightBottom(*this);
    } else if (parent) {
        CenterOver(parent->GetWindow());
    }
    FormatProgressBars();
    ShowProgressBars(BARS_NONE);
    Show(true);
    if (takeFocus)
        BringToForeground();
    else
        Invalidate();
}

FILETRANSFERDIALOG::~FILETRANSFERDIALOG()
{
    if (KeepsPosition)
        StoreWindowPos(Text("IDS_TARVOAPPREGKEY").c_str(), kPositionValue);
}

void FILETRANSFERDIALOG::FormatProgressBars()
{
    // Shrinks each placeholder's height by 2 pixels (to at least 1), moves the bars onto the
    // placeholders and records their tops for ShowProgressBars. It then hides the placeholders and
    // sizes the list, and its frame, to the bars' width.
    CONTROLPARENT const client = GetClientParent();
    CONTROL filePlace(client, kFilePlace);
    CONTROL totalPlace(client, kTotalPlace);
    for (CONTROL* place : {&filePlace, &totalPlace}) {
        SIZE const s = place->GetSize();
        place->Size(s.cx, std::max(s.cy - 2, 1));
    }
    RECT const f = Bar1->MoveToTemplateControl(client, kFilePlace, false);
    RECT const t = Bar2->MoveToTemplateControl(client, kTotalPlace, false);
    FileBarTop = f.top;
    TotalBarTop = t.top;
    Bar1->SetRange(100);
    Bar2->SetRange(100);
    filePlace.Show(false);
    totalPlace.Show(false);
    int const width = Bar1->CalcWidth();
    if (List) {
        SIZE const ls = List->GetSize();
        List->Size(width - 2, ls.cy - 2);
        CONTROL(client, kFrame).Size(width, ls.cy);
    }
}

void FILETRANSFERDIALOG::ShowProgressBars(int which)
{
    // BARS_NONE hides both bars and resets the set. Any other value adds to the set.
    if (which == BARS_NONE) {
        Bar1->Show(false);
        Bar2->Show(false);
        Bars = BARS_NONE;
        return;
    }
    Bars |= which;
    RECT const r1 = Bar1->GetRect();
    RECT const r2 = Bar2->GetRect();
    if (Bars & BARS_FILE) {
        Bar1->Move(r1.left, FileBarTop, r1.right - r1.left, r1.bottom - r1.top);
        Bar1->Show(true);
    }
    if (Bars & BARS_TOTAL) {
        // The total bar alone sits midway between the two tops; with the file bar it takes its own
        // place.
        int const top = (Bars & BARS_FILE) ? TotalBarTop : (FileBarTop + TotalBarTop) / 2;
        Bar2->Move(r2.left, top, r2.right - r2.left, r2.bottom - r2.top);
        Bar2->Show(true);
    }
}

void FILETRANSFERDIALOG::AddProgressEntry(char const* text)
{
    if (!List)
        return;
    int const index = List->AddItemWide(TransferWide(text ? text : "").Buf());
    // From index 5 on, the list scrolls to the newest entry.
    if (index >= 5)
        List->MakeItemVisible(index);
}

int FILETRANSFERDIALOG::MessageCount() const
{
    // Counts the entries in the list, or 0 without a list.
    return List ? List->GetItemCount() : 0;
}

void FILETRANSFERDIALOG::Dismiss(uint32_t rc)
{
    // Ignored while a cancel is being sent. Otherwise it stops the countdown, dismisses and hides
    // the window, then runs the callback through a copy, because the callback (ForgetWindow)
    // clears DismissedFn as it runs.
    if (CancelInProgress)
        return;
    StopTimer(kCloseTimer);
    Dismissed = true;
    DIALOG::Dismiss(rc);
    Show(false);
    if (DismissedFn) {
        auto fn = DismissedFn;
        fn();
    }
}

bool FILETRANSFERDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kSkip) {
        // The button is disabled before the flag is set, so one press sets it once.
        EnableControl(kSkip, false);
        if (auto* flag = reinterpret_cast<XFRFLAG*>(Host.TransferWin(PIPWIN_GETSKIPFLAG, 0)))
            flag->store(1);
        return true;
    }
    if (id == kShowFile) {
        std::string const& path = Host.Pip.Path;
        size_t const slash = path.find_last_of('/');
        // "/x" gives "/", and a path without a slash gives an empty folder. A download with no
        // folder in its path uses the target folder found at OpenWin. Only an existing directory
        // is opened.
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
        if (folder.empty() && Host.Pip.Direction != PIPWIN_UPLOAD)
            folder = Host.Pip.Folder;
        struct stat st {};
        if (!folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Session.Host.OpenDocument(folder.c_str());
        return true;
    }
    if (id == kCancel) {
        auto* flag = reinterpret_cast<XFRFLAG*>(Host.TransferWin(PIPWIN_GETCANCELFLAG, 0));
        if (flag && flag->load() == 0) {
            // Blocks Dismiss while the cancel is sent, because TransferWin handles events at once
            // on the main thread. The flag becomes 1 only if it was 0. Sending counter 0 then
            // drops both counters, so the window stops reading them.
            CancelInProgress = true;
            EnableControl(kCancel, false);
            Host.Pip.CancelAsked = true;
            int expected = 0;
            flag->compare_exchange_strong(expected, 1);
            Host.TransferWin(PIPWIN_XFERCOUNTER32, 0);
            CancelInProgress = false;
        }
        return true;
    }
    if (id == kOk) {
        Dismiss(0);
        return true;
    }
    return DIALOG::OnPushbutton(id);
}

bool FILETRANSFERDIALOG::OnClose()
{
    // The close box ends a finished transfer's window; while the transfer
    // runs it cancels.
    if (CONTROL(GetClientParent(), kOk).IsVisible()) {
        Dismiss(0);
        return true;
    }
    auto* flag = reinterpret_cast<XFRFLAG*>(Host.TransferWin(PIPWIN_GETCANCELFLAG, 0));
    // Sets the same flag as Cancel, but without dropping the counters or blocking Dismiss.
    if (flag && flag->load() == 0) {
        EnableControl(kCancel, false);
        Host.Pip.CancelAsked = true;
        int expected = 0;
        flag->compare_exchange_strong(expected, 1);
    }
    return true;
}

bool FILETRANSFERDIALOG::OnControlEvent(int code, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    // A click on either box copies both states into Dlg.
    if (id == kRemoveBox || id == kHangupBox)
        Host.SetCheckboxState(IsControlChecked(kRemoveBox), IsControlChecked(kHangupBox));
    // Any event of the list stops the closing countdown, and the window then waits for OK.
    if (id == kList)
        StopTimer(kCloseTimer);
    return DIALOG::OnControlEvent(code, control, data);
}

bool FILETRANSFERDIALOG::OnTimer(int id)
{
    // Only the closing timer is handled; any other id returns false.
    if (id == kCloseTimer) {
        Dismiss(0);
        return true;
    }
    return false;
}
