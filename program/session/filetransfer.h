// FILETRANSFER: a session's file-transfer host, the plug-in host of
// transfer protocols (type XFR, ids below 12) and the one place through
// which the session starts, watches and ends file transfers.
//
// It selects the protocol, starts uploads and downloads (asking for files
// when none are given), prepares the folders, starts a transfer by itself
// when the host sends a protocol's trigger (WatchAutoStart), answers the
// plug-in's questions about target files (CheckPath), keeps the files it
// writes (its file access, FILETRANSFERIO), turns the plug-in's progress
// events into the transfer window (TransferWin), restores the session when
// the plug-in reports the end (OnEndTransfer), and sends text files and
// text blocks to the host without a protocol (SendTextFile,
// SendTextBuffer).
//
// Files: filetransfer.cpp (protocol, starts, end, menu, folders),
// filetransferpath.cpp (target files: names, existing files, hooks),
// filetransferauto.cpp (automatic start), filetransfertext.cpp (sending
// text), filetransferwin.cpp (progress events and the window),
// filetransferfileio.cpp (the file access), fileprogressbar.cpp.
//
// Received file names are confined: a name is taken only as the name
// proper of a file in the transfer's target folder (or the alternate
// download folder). A name with a folder, a ".." or "." part, an absolute
// path (also "\\" and "C:" forms), control characters or more than 255
// bytes is refused with the reason in the window, on the terminal and in
// the calls log (a refused file gets no summary there), and a transfer in
// which a name was refused fails, whatever the plug-in reports. The file
// is written beside its name (never through a link) and moved into place
// when the plug-in reports it whole. A protocol that carries folders (SCP)
// makes the subfolders of a name the host took itself, below it.
//
// What the peer says (names, reasons, a host's messages) is shown and
// written with its control characters made visible (VisibleText, velmot/core/encodings.h), on
// the terminal, in the window and its title, and in the calls log and the
// debug log.
//
// Threads: Upload, Download, SetProtocol, WatchAutoStart, MakeMenu,
// OnEndTransfer and everything of the window run on the session's main
// thread. CheckPath, AfterTransfer, SetBinary, TransferWin and the logging
// services are called by the plug-in's transfer thread too; what they show
// (the question about an existing file, the window) they show on the main
// thread while the transfer thread waits, never the other way round.
//
// A transfer's thread reaches the session's layers (this host, the
// communication layer, the emulation, the screen) through the pointers its
// plug-in was given: a running transfer holds its session (SESSIONHOLD's
// use count) from its start to its end. A session closed while its
// transfer's thread does not end on the cancel is deleted only once that
// thread has reported its end (PIPWIN_FINISHED, which a session that has
// ended still takes, EndsTransfer) and was joined; the transfer's window
// goes with the session's end (SessionEnds).
#pragma once

#include "plugins/sdk/filetransferapi.h"
#include "plugins/sdk/qorsubsystem.h"
#include "program/session/filetransferfileio.h"
#include "program/session/filetransferwin.h"
#include "program/session/subsys.h"
#include "program/shell/miscclasses.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EVENTSEM;
class MENU;
class RAISETHREADPRIORITY;
class SESSION;
class WINDOW;

class FILETRANSFER : public SUBSYSLAYER<FILETRANSFERAPI> {
public:
    // Protocol ids.
    static constexpr int ID_XMODEM = 0;
    static constexpr int ID_YMODEM = 1;
    static constexpr int ID_ZMODEM = 2;
    static constexpr int ID_SEALINK = 3;
    static constexpr int ID_KERMIT = 4;
    static constexpr int ID_SCP = 5;
    static constexpr int ID_INDFILE = 6;
    // FileTransferType.
    static constexpr int TYPE_IDLE = 0;
    static constexpr int TYPE_PREPARING = 1;
    static constexpr int TYPE_DOWNLOAD = 2;
    static constexpr int TYPE_UPLOAD = 4;
    // Answers of the question about an existing file, and the profile's
    // exist actions (other values ask).
    static constexpr int EXIST_NEWNAME = 1;
    static constexpr int EXIST_RESUME = 2;
    static constexpr int EXIST_SKIP = 3;
    static constexpr int EXIST_OVERWRITE = 4;
    // The list of file names handed to a plug-in.
    static constexpr int MAXFILES = 1027;
    // Room of a path (with its NUL).
    static constexpr int PATHSIZE = 260;
    // The most triggers' last characters.
    static constexpr int QUICKLOOKUPSIZE = 128;
    // The received bytes kept for the triggers.
    static constexpr int HISTORYSIZE = 64;
    static constexpr int HISTORYCHUNK = 32;

    explicit FILETRANSFER(SESSION& session);
    ~FILETRANSFER() override;

    // SUBSYSAPI
    void Cleanup() override;
    void SetCurrent(QORSUBSYSTEM* object) override;

    // FILETRANSFERAPI (slots 19 to 37)
    int printf_to_window(char const* format, va_list args) override;
    void logdebugbyte(char const* tag, char direction, char byte) override;
    void logdebugstring(char const* tag, char const* text) override;
    void logdebugstring2(char const* tag, char const* text, int n) override;
    int SetProtocol(int id, signed char always) override;
    int Upload(char const* names, int proto, char* parm, signed char automatic, EVENTSEM* sem) override;
    int Download(char const* name, int proto, char* parm, signed char automatic, EVENTSEM* sem) override;
    int TransferTimerTick() override;
    int CancelZmodem(signed char send) override;
    int OnEndTransfer(signed char type, int error) override;
    int CheckPath(char* name, unsigned long remotetime, int* wantresume, int download) override;
    int AfterTransfer(char const* name, int download) override;
    int SetBinary(signed char binary) override;
    int WatchAutoStart(char c, wchar_t* out, int* outlen) override;
    int HandleMenuEvent(int id, char const* text) override;
    int HandleCustomEvent(char const* name, char* result, int size, void* data) override;
    int NoSuppressScreenOutput() override;
    intptr_t TransferWin(int type, unsigned long long value) override;
    intptr_t TransferWinEvent(int type, unsigned long long value) override;

    // ---- The host (filetransfer.cpp) ----
    bool CheckCommonFlag(unsigned long mask);
    // The profile's protocol (the session's change tracking), as
    // SetProtocol without loading or complaining when its bundle is
    // missing, and not while a transfer runs.
    void TrackProtocol(int id);
    // Rebuilds the plug-in's items (8520 to 8527) of the transfer menu (the
    // submenu holding Download, 8519); 1 when it did.
    int MakeMenu(MENU const& bar, signed char force);
    bool MenuRefreshPending() const { return MenuRefresh; }
    void MakeAbsPaths();
    // Moves name (a path buffer of PATHSIZE) into the alternate download
    // folder when its extension is one of the profile's TransAltDir.
    void QwkCheck(char* name);
    QORTRANSFER* Current() const { return CurTransfer; }
    int TransferType() const { return FileTransferType; }
    int CurrentProtocol() const { return CurProtocol; }
    int LastTransferError() const { return LastError; }
    bool IsAutomatic() const { return AutoFlag; }
    // The folders as made absolute by MakeAbsPaths; the download and upload
    // folders are the buffers plug-ins see (QORPUBLIC, PATHSIZE bytes).
    char* DownloadFolder() { return AbsDownload; }
    char* UploadFolder() { return AbsUpload; }
    std::string AltDownloadFolder() const { return AbsAltDownload; }
    // The name an upload's file picker proposes (with GuessUploadName):
    // the last file name the user typed on a line to the host.
    std::string ProposedUploadName;
    // A key that went to the host as typed (not an answer of the
    // emulation): the line it builds is looked at when Enter ends it.
    void NoteTypedKey(wchar_t key);
    // The name a typed line proposes for an upload: its last word that
    // looks like a file name (a dot before an extension of letters and
    // digits, no options, addresses or control characters), without its
    // folder and quotes; empty when there is none.
    static std::string UploadNameInLine(std::wstring const& line);
    // Where the running download's files go.
    std::string TargetFolder() const;
    FILETRANSFERIO& FileIo() { return Io; }
    // Cancels a running transfer (as the window's Cancel) and waits, up to
    // ms while the main loop runs, for it to end. False when it did not.
    bool CancelAndWait(int ms);
    // The session ends while this transfer still runs (its thread did not
    // end on the cancel): the window goes; the transfer keeps holding the
    // session until its end comes. Main thread.
    void SessionEnds();

    // ---- The automatic start (filetransferauto.cpp) ----
    // Whether received characters are watched for triggers now.
    bool AutoStartActive();
    // Whether the automatic start looks at received characters at all (it
    // remembers them even while it has no triggers).
    bool AutoStartWatching();
    // The printable last characters of the triggers (those the road's runs
    // of plain text must stop at) into stops; -1 when there are more than
    // max.
    int AutoStartStops(unsigned char* stops, int max);
    // Whether a trigger ends in c (any character, control ones too).
    bool AutoStartEndsWith(unsigned char c) const { return EndsIn[c]; }
    // Whether a trigger may end at bytes[at]: the bytes before it are
    // those at bytes and, before them, the ones remembered so far. True
    // when a whole trigger stands there, and whenever the start cannot
    // tell from here (given-back bytes are being replayed): that byte must
    // then be watched on its own.
    bool AutoStartMayEnd(unsigned char const* bytes, int at) const;
    // A run of received characters at none of which a trigger ends, as
    // the triggers see them (one byte each).
    void AutoStartRemember(unsigned char const* bytes, int n);
    // The first of the n bytes at bytes where a trigger may end, as
    // AutoStartMayEnd tells (n when there is none). Only the bytes
    // shortly after a byte that triggers begin with are looked at.
    int AutoStartFirstEnd(unsigned char const* bytes, int n) const;
    // Whether the start may be looked at the quick way for the next
    // characters: no given-back bytes are replayed, no call is nested, the
    // triggers begin with 7-bit bytes only, and none of those stands among
    // the last bytes remembered, where a trigger the next characters end
    // could have begun. Then *firsts are the bytes triggers begin with
    // (*count of them): a trigger can end among the next characters only
    // where one of those begins it.
    bool AutoStartQuiet(unsigned char const** firsts, int* count) const;
    // The longest trigger's length.
    int AutoStartLongest() const { return Longest; }
    // Whether a trigger that begins with first (one of those
    // AutoStartQuiet tells) may have second in its second place: false
    // when none can stand where first is followed by second.
    bool AutoStartMaySecond(unsigned char first, unsigned char second) const
    {
        return Seconds[FirstSlot[first]][second >> 6] >> (second & 63) & 1;
    }
    // How many of the last of n bytes AutoStartRememberLast reads.
    int AutoStartLastRead(int n) const
    {
        if (HistoryFill + n <= HISTORYSIZE)
            return n;
        int const fill = HISTORYSIZE - HISTORYCHUNK + (HistoryFill + n - HISTORYSIZE - 1) % HISTORYCHUNK + 1;
        return std::min(n, fill);
    }
    // Whether a whole trigger stands at the start of the n bytes at bytes.
    bool AutoStartWholeAt(unsigned char const* bytes, int n) const;
    // AutoStartRemember of n bytes, of which only the last are given, as
    // many as AutoStartLastRead(n) tells, at last (what is remembered
    // depends on no others). Not while AutoStartQuiet says no.
    void AutoStartRememberLast(unsigned char const* last, int n);
    // The received bytes the start remembers, oldest first, and forgetting
    // them (for tests).
    std::string AutoStartHistory() const
    {
        return std::string(reinterpret_cast<char const*>(History), static_cast<size_t>(HistoryFill));
    }
    void AutoStartForgetHistory() { HistoryFill = 0; }

    // ---- Target files (filetransferpath.cpp) ----
    // Why a received name cannot be taken.
    enum class NAMEFAULT { NONE, EMPTY, CONTROL, ABSOLUTE, PARENT, FOLDER, TOOLONG };
    // The received name as the name proper of a file in the target folder,
    // or "" when it cannot be taken (fault tells why): only a name of one
    // part counts ("/" and "\\" both end folders), without "." or "..",
    // control characters or more than 255 bytes.
    static std::string ConfineName(char const* received, NAMEFAULT* fault = nullptr);
    // A received name as the window, the terminal and the calls log show
    // it: its control characters made visible (VisibleText, velmot/core/encodings.h), cut after
    // 80 bytes; ShownName in quotes.
    static std::string ShownName(char const* received);
    static std::string CutName(char const* received);
    // The names refused in the running (or last) transfer.
    int RefusedNames() const { return Refused.load(); }
    // The message lines of the running (or last) transfer's window.
    std::vector<std::string> TransferMessages() const;
    // The numbered name for the n-th try (1 to 999): "data(2).txt".
    static std::string NumberedName(std::string const& path, int n);

    // ---- Sending text (filetransfertext.cpp) ----
    // Sends len bytes (-1: up to the NUL) through the send translation and
    // the line-end mode (0 to 3 text, 4 binary) with delay ms after each
    // piece; cancel (may be null) is polled between bytes. active: the
    // caller set the session's transfer state. Any thread.
    int SendTextBuffer(char const* data, int len, std::atomic<bool>* cancel, int mode, int delay, int active);
    // Sends a file with the progress dialog; 1 when all of it was sent.
    int SendTextFile(char const* name, signed char mode, int delay);
    // The chunk the sending thread reads at a time, by delay and line speed.
    static int TextChunkSize(int delay, int speed);

    // ---- The window (filetransferwin.cpp) ----
    FILETRANSFERDIALOG* Window() const { return Dialog; }
    PIPWIN_STATE const& Progress() const { return Pip; }
    FILEDLGSTATE const& DialogState() const { return Dlg; }
    void UpdateTransferDialog(FILETRANSFERDIALOG* dialog, FILEDLGSTATE& dlg, PIPWIN_STATE& pip);
    // The window's check boxes as it reports them.
    void SetCheckboxState(bool remove, bool hangup);
    // The connection is gone (its device's stream ended, or the watchdog
    // saw it offline) while a transfer runs: the protocol is told, sees
    // where what came ends, then an abort; "NO CONNECTION" in the window.
    // Once per transfer.
    void ConnectionLost();
    // Time to go (seconds, 0 to TIMETOGOMAX) of done of total bytes after
    // elapsed tenths.
    static constexpr long long TIMETOGOMAX = 99999LL * 60 + 59;
    static long long TimeToGo(long long total, long long done, long long elapsedTenths);
    // The owner of the question about an existing file (null: the main
    // window).
    void SetRequestParent(WINDOW* parent) { RequestParent = parent; }
    // Whether the user asked to hang up when the transfer ends.
    bool HangupAfterTransfer() const { return HangupFlag; }

    // The message of the session window that carries a progress event:
    // the first word holds the type (with CALLRECORD when the second word
    // points at a CALL record the sender waits on; else, for a posted
    // PIPWIN_FINISHED, the second word is the value itself).
    static constexpr MSGWORD CALLRECORD = 0x80000000u;
    struct CALL {
        unsigned long long Value;
        intptr_t Result;
    };
    int HandleProgressMessage(MSGWORD p1, MSGWORD p2);
    // Whether a progress message (its first word) is the cancel flag
    // (given or withdrawn) or the end of a transfer: a session that has
    // ended takes these alone, so that a transfer that outlived it is
    // cancelled and ends.
    static bool EndsTransfer(MSGWORD p1);

    // Runs fn on the main thread and waits (directly when on it); 0 when
    // the session window no longer answers.
    intptr_t OnMainThread(std::function<intptr_t()> fn);

private:
    friend class FILETRANSFERDIALOG;
    struct AUTOSTART {
        char Upload[256] = {};
        char Download[256] = {};
        int UploadLen = 0;
        int DownloadLen = 0;
        unsigned long UploadOptions = 0;
        unsigned long DownloadOptions = 0;
        QORTRANSFER* Object = nullptr;
    };

    // filetransfer.cpp
    int StartEnd(int result, bool upload);
    // The hold a running transfer has on its session: taken when its
    // thread may start, given up at its end (Restore).
    void HoldSession();
    void LetSessionGo();
    // The files of one given name of an upload into table (size entries,
    // a null behind the last): the file of that name, else the files its
    // mask matches, else the name itself (counted missing).
    int GivenFiles(std::string const& item, char** table, int size);
    // The end of a transfer without the plug-in: files, session state,
    // protocol, semaphore, hang-up.
    void Restore(int error);
    bool ScriptRuns();
    void FreeFileList();
    // filetransferpath.cpp
    int AskExisting(std::string const& path, bool withResume);
    // Refuses a received name: the reason (the text id formatted with the
    // name) as an error line in the window, and as a refusal in place of a
    // file's summary on the terminal and in the calls log. Any thread.
    void RefuseName(char const* id, char const* received);
    int Hook(char const* when, char const* direction, char* name);
    // filetransferauto.cpp
    void BuildTriggers();
    void Remember(unsigned char c);
    bool StartAllowed(int id, bool upload, bool automatic);
    // filetransferwin.cpp
    void Watchdog();
    intptr_t OpenWin(unsigned long long value);
    // The transfer's title on the terminal, once.
    void ShowTitle();
    void StartFile();
    void FileName(char const* path);
    // The current file is stored under path (a download's final name, a
    // new name when the file existed): the window, the summary and the
    // calls log name the file the user finds.
    void StoredAs(std::string const& path);
    // The question about the file (name proper) that exists opens: the
    // window shows that file and stands until the answer (see Asking).
    void ShowAsking(std::string const& file);
    void ProgressValue(int type, uint64_t value);
    void EndFile(uint64_t value);
    // A refused name (shown form) with the reason: on the terminal and in
    // the calls log; a summary of that file is not written.
    void RecordRefusal(std::string const& name, std::string const& reason);
    // A transfer line of the calls log: the date, "DL:", "UL:" or "?L:"
    // by the direction (down when refused), the name in 16 columns, tail.
    void CallsLogLine(char direction, std::string const& name, std::string const& tail);
    void Message(char const* text);
    void CloseWin();
    void EndSequence();
    bool TerminalLinesSuppressed(bool endFile);
    void ForgetWindow();
    // A counter's value, clamped to 0 to PIPWIN_MAXBYTES.
    static uint64_t ValueOfCounter(PIPWIN_STATE const& pip);

    SESSION& Sess;
    QORTRANSFER* CurTransfer = nullptr;
    AUTOSTART AutoStart[8];
    FILETRANSFERIO Io;
    int FileTransferType = TYPE_IDLE;
    std::wstring TypedLine; // the line being typed, for ProposedUploadName
    bool TypedEscape = false; // inside a key's escape sequence
    int TransferMode = 0; // 0 none, 1 text, 2 binary
    int SavedProtocol = -1;
    int LastError = 0;
    EVENTSEM* EndSem = nullptr;
    char* FileList[MAXFILES] = {}; // heap texts (free), null entries allowed
    int FileCount = 0;
    bool MenuRefresh = true;
    int CurProtocol = -1;
    TRANSCRLF TransCrLf{-1};
    WINDOW* RequestParent = nullptr;
    // Received bytes for the triggers.
    unsigned char History[HISTORYSIZE] = {};
    int HistoryFill = 0;
    char QuickLookup[QUICKLOOKUPSIZE] = {};
    int QuickUsed = 0;
    // The triggers' last bytes as a table, and each trigger with its
    // length.
    bool EndsIn[256] = {};
    struct TRIGGEREND {
        unsigned char const* Bytes;
        int Length;
    };
    TRIGGEREND TriggerEnds[16] = {};
    // Per byte, whether a trigger begins with it; those bytes, each once;
    // the longest trigger's length.
    bool StartsIn[256] = {};
    unsigned char Firsts[16] = {};
    int FirstCount = 0;
    // Per byte triggers begin with, its place in Firsts; per place, the
    // bytes that may follow it (a bit a byte: the second bytes of the
    // triggers that begin with it, every byte for a wildcard or a trigger
    // of one byte).
    unsigned char FirstSlot[256] = {};
    uint64_t Seconds[16][4] = {};
    int Longest = 1;
    // Whether trigger e stands whole with its end at bytes[at] (the bytes
    // before bytes are those remembered).
    bool WholeTriggerAt(TRIGGEREND const& e, unsigned char const* bytes, int at) const;
    int TriggerEndCount = 0;
    int Nesting = 0;
    bool RebuildTriggers = true;
    int ReplaySkip = 0; // given-back trigger bytes not to match again
    bool AutoFlag = false;
    bool Holding = false; // the session is held for the running transfer
    bool HangupFlag = false; // hang up when the transfer ends
    bool DebugFlag = false;
    PIPWIN_STATE Pip;
    FILEDLGSTATE Dlg;
    // Names CheckPath refused in this transfer (the transfer thread counts).
    std::atomic<int> Refused{0};
    // Files to send that were not there (the window names them).
    std::vector<std::string> Missing;
    // The window's message lines of this transfer (at most kKeptLines).
    std::vector<std::string> Lines;
    char AbsDownload[PATHSIZE] = {};
    char AbsUpload[PATHSIZE] = {};
    std::string AbsAltDownload, LastUpload, LastDownload, LastTextUpload;
    std::string Target; // the running download's target folder
    // The window and its companions.
    FILETRANSFERDIALOG* Dialog = nullptr;
    std::unique_ptr<RAISETHREADPRIORITY> Priority;
    bool OnlineAtOpen = false;
    int WatchdogRunning = 0;
    std::string PendingBytes; // logdebugbyte's line
    int PendingCount = 0;
    char PendingDirection = 0;
    std::mutex LogLock; // the logging services, from any thread
};
