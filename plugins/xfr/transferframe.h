// TRANSFERFRAME: the frame every transfer plug-in of the program builds its
// protocol on. It holds what the protocols share: the bundle's entry-point
// answer, the option text (the module id in brackets and the letters d, f,
// o of the options pane's check boxes 1 to 3), the start of a transfer on a
// thread of its own, the progress events and message lines to the host's
// transfer window, the cancel handshake, byte-level reading and writing
// through the session's communication layer, the hand-over of each file to
// the host (checkpath, aftertransfer) and a small table of texts in English
// and German.
//
// A protocol derives from it, passes its SETUP and implements Run, which
// runs on the transfer thread and returns whether the transfer succeeded:
//
//   class SEALINK : public TRANSFERFRAME {
//   public:
//       SEALINK(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup) {
//           UploadOptions = 6; DownloadOptions = 10;
//       }
//   protected:
//       bool Run(int flags, std::vector<std::string>& names) override;
//   };
//   QOR_PLUGIN_ENTRY int SORBEL_Intro(int v, char* n, int* i) { return TRANSFERFRAME::Intro(v, n, i, "Sealink", 3); }
//
// The life of one transfer (host thread = the session's main thread):
//   host: Upload/Download -> ManageTransfer: PIPWIN_OPENWIN with the title,
//         BeforeThread, the thread starts; Upload/Download answer 0.
//   thread: PIPWIN_CANCELFLAG with the break state, PIPWIN_SHOWOPTIONS (1)
//         when the protocol says so, Run(flags, names), break state 3,
//         PIPWIN_CANCELFLAG with 0, the send buffer flushed,
//         PIPWIN_FINISHED with the error flag (bit 16 for a download).
//   host: OnEndTransfer -> PIPWIN_CLOSEWIN, the thread joined, AfterEnd;
//         answers the error flag.
// The object is never deleted while its thread runs: the host deletes it
// only after OnEndTransfer (or pins it for good).
//
// Cancel: the host stores 1 into the break state (the flag it got with
// PIPWIN_CANCELFLAG, an atomic int) when the user presses Cancel or the
// connection is lost; check_break, which every read, flush and message
// runs, turns it into 2 once and shows the text "Cancelling..." (text 1211
// of the table, or the SETUP's CancelText). query_break is true from the
// host's store on. After Run it is 3.
//
// Threads: Run and everything it calls (readline, sendline, flushmo,
// progress, vfile, zperr, checkpath, aftertransfer) belong to the transfer
// thread; the entry points, the option operations, Upload, Download and
// OnEndTransfer to the main thread.
#pragma once

#include "plugins/sdk/filetransferapi.h"
#include "plugins/sdk/qorsubsystem.h"

#include "velmot/core/vtypes.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TRANSFERFRAME : public QORTRANSFER {
public:
    // One text of the table: its id, English and German (UTF-8).
    struct TEXT {
        int Id;
        char const* English;
        char const* German;
    };
    struct SETUP {
        char const* Tag;           // the class name in log lines and debug bytes ("DORVIX")
        char const* Name;          // the protocol's name, QueryStatus ("SCP")
        int ModuleId;              // tags the option text ("[5]")
        char const* UploadTitle;   // title of the transfer window ("Upload SCP")
        char const* DownloadTitle;
        TEXT const* Texts = nullptr; // the table of GetString, ended by an id 0
        bool ShowOptions = false;  // PIPWIN_SHOWOPTIONS 1 when the transfer runs
        bool InfoNewLine = false;  // a line break on the terminal before the window opens
        char const* CancelText = nullptr; // null: text 1211 of the table
    };
    // Break states.
    static constexpr int BREAK_NONE = 0;
    static constexpr int BREAK_ASKED = 1; // the host asked for a cancel
    static constexpr int BREAK_SEEN = 2;  // check_break saw it
    static constexpr int BREAK_DONE = 3;  // the protocol returned
    // Flags of ManageTransfer.
    static constexpr int FLAG_UPLOAD = 1;
    static constexpr int FLAG_DOWNLOAD = 2;
    static constexpr int FLAG_ALWAYS = 0x1000;
    // What readline answers when nothing came in time or a cancel is asked.
    static constexpr int READ_TIMEOUT = -2;

    TRANSFERFRAME(SUBSYSINITDATA const& init, int sub, SETUP const& setup);
    ~TRANSFERFRAME() override;

    // The answer of the bundle's Intro entry point for one sub-module.
    static int Intro(int version, char* names, int* ids, char const* name, int id);

    // QORSUBSYSTEM: the host must not set or ask a transfer's parameters
    // (reported, nothing done).
    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    int MakeMenu(MENU const& menu, int pos) override;
    int HandleMenuEvent(int id, char const* text) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogPushbutton(QORSUBSYSOPTSDIALOG& pane, CONTROLID id) override;
    int OnOptsDialogControlEvent(QORSUBSYSOPTSDIALOG& pane, int event, CONTROL const& control) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    // QORTRANSFER
    int Upload(char const* options, int count, char const** names, signed char automatic) override;
    int Download(char const* options, int count, char const** names, signed char automatic) override;
    int OnEndTransfer() override;

    // The option text of the pane's check boxes: "[id]" and "d", "f", "o"
    // for boxes 1, 2, 3, then "*".
    static std::string OptionText(int id, bool d, bool f, bool o);

protected:
    // The protocol, on the transfer thread; names are the host's file list
    // (a download's target file or folder; entries the host left null are
    // empty). True when the transfer succeeded.
    virtual bool Run(int flags, std::vector<std::string>& names) = 0;
    // Before the thread starts (host thread); false ends the start as a
    // failed transfer without a thread.
    virtual bool BeforeThread(int flags) { return true; }
    // After the thread was joined (host thread), with the error flag.
    virtual void AfterEnd(int error) {}
    // Joins a transfer thread that still runs (the cancel asked first). A
    // protocol whose Run uses members of its own tells Run to end and calls
    // this from its destructor, before those members go.
    void JoinTransferThread();

    // Starts a transfer: flags (FLAG_UPLOAD or FLAG_DOWNLOAD, FLAG_ALWAYS,
    // a protocol's own bits above), the host's list of count names (null
    // entries allowed). 0 when the thread runs.
    int ManageTransfer(int flags, int count, char const** names);

    // A progress event to the host's window (logged); its answer.
    intptr_t progress(int event, unsigned long long value);
    // A message line of the window: vfile an information line (ESC 'e'),
    // zperr an error line (ESC 'R').
    void vfile(char const* format, ...) VELMOT_PRINTF(2, 3);
    void zperr(char const* format, ...) VELMOT_PRINTF(2, 3);
    // Sees a cancel the host asked for (once).
    void check_break();
    bool query_break() const { return BreakState.load() != BREAK_NONE; }

    // Bytes to the device: kept in the send buffer, written when it holds
    // more than 511 bytes or on flushmo.
    void sendline(char c);
    void sendline(char const* data, int len);
    void flushmo();
    // A byte from the device (0-255), waiting up to n x 100 ms in slices of
    // 100 ms; READ_TIMEOUT when nothing came in time or a cancel is asked.
    int readline(int n);

    // The host's CheckPath and AfterTransfer, logged.
    int checkpath(char* path, long time, int* wantresume, int download);
    int aftertransfer(char const* name, int download);

    // A text of the table, in German when the host's language is 49;
    // "<string error>" when the table lacks it.
    char const* GetString(int id) const;

    bool IsDownload() const { return (Flags & FLAG_DOWNLOAD) != 0; }
    bool DebugBytes() const;
    FILETRANSFERAPI* Host() const;
    COMMAPI* Comm() const;
    // Up to max bytes in one go: waits for the first as readline(n) does,
    // then takes what already arrived. The count, or READ_TIMEOUT.
    int readblock(char* buf, int max, int n);

    SETUP const Setup;
    void* const Module; // the bundle, source of the plug-in's own layouts
    int const Sub;
    XFRFLAG BreakState{BREAK_NONE};
    int Flags = 0;
    int Error = 0;
    uintptr_t Window = 0;
    std::vector<std::string> Names;

private:
    void TransferThread();
    void Message(char kind, char const* format, va_list args);

    std::string SendBuffer;
    // check_break may run on the main thread too (a protocol that shows
    // lines from there).
    std::atomic<bool> InCheckBreak{false};
    std::thread Thread;
};
