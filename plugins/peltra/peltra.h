// PELTRA: emulation 17 "TN5250", the IBM 5250 block-mode display station
// over a TN5250 connection.
//
// The session's communication device does the Telnet work: it hands the
// received bytes over as text with each end of record as the character
// 0xFFF7 (the emulation wants stream markers), and sends each
// COMM::WriteData as one record. The plug-in collects records (stream.h),
// runs the 5250 data stream against its display buffer and format table
// (session.h, display.h) and draws the display into the session's screen
// through a shadow buffer with a status row below the 5250 screen
// (screen.h). Host text is EBCDIC, turned into the 8-bit host page of the
// settings' code page (codepage.h).
//
// The option string is "[17]" and eight fields, each closed by "|":
// terminal type (0-7), host code page, device name ("*": none), colour
// scheme (0-5), destructive backspace, Return sends Enter, euro mapping,
// PC commands (programs the host asks to start; off unless set, and each
// one asked for).
//
// No thread: the engine runs inside the host's calls on the session's main
// thread (conputs runs it once a record is complete). The receive lock
// keeps a hand-over atomic against the engine taking cells.
#pragma once

#include "plugins/sdk/qorsubsystem.h"
#include "velmot/core/osyssync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TN5250_TRANSMAP;
struct tn5250_curses;
struct tn5250_session;
struct tn5250_stream;
struct tn5250_terminal;

// The module's settings (one record per object).
struct PELTRASETTINGS {
    int32_t TermType = 0;             // 0-7, the terminal-type table
    char CodePage[64] = {};           // "37", "273", ...
    char DevName[64] = {};            // "*" for none
    int32_t ColorScheme = 0;          // 0-5
    int32_t DestructiveBackspace = 0; // Backspace followed by Delete
    int32_t ReturnSendsEnter = 0;     // Return and Enter exchanged
    int32_t EuroMapping = 0;          // host 0x80 <-> EBCDIC 0x9F
    int32_t PcCommands = 0;           // programs the host asks for may start (each asked for)
};

// The terminal types: page text and the name the host is told.
struct PELTRATERMTYPE {
    char const* Text;
    char const* Name;
};
constexpr int PELTRA_TERMTYPES = 8;
extern PELTRATERMTYPE const peltra_termtypes[PELTRA_TERMTYPES];

// The fields of an option string after its "[17]", read as the format
// "%d|%[^|]|%[^|]|%d|%d|%d|%d|%d|" reads them: up to the first field that
// does not fit. A text field of more than 63 characters is read but
// refused (TooLong, its text left empty).
struct PELTRAOPTIONS {
    int Fields = 0;
    int TermType = 0;
    std::string CodePage;
    std::string DevName;
    int ColorScheme = 0;
    int Destructive = 0;
    int ReturnEnter = 1;
    int Euro = 0;
    int PcCommands = 0;
    bool CodePageTooLong = false;
    bool DevNameTooLong = false;
};
PELTRAOPTIONS peltra_parseoptions(char const* text);

class PELTRA final : public QOREMULATION {
public:
    static constexpr int EMUID = 17;
    static constexpr unsigned long FLAGS = 410; // markers, local editing, no Unicode, no translation, status row
    // The longest record kept; a longer one is dropped whole.
    static constexpr size_t MAXRECORD = 65535;

    PELTRA(SUBSYSINITDATA const& init, int sub);
    ~PELTRA() override;

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogPushbutton(QORSUBSYSOPTSDIALOG& pane, CONTROLID id) override;
    int OnOptsDialogControlEvent(QORSUBSYSOPTSDIALOG& pane, int event, CONTROL const& control) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    int Open(char const* parm) override;
    int Close() override;
    int conputs(wchar_t const* text, long len) override;
    int IsSequence(int* state, char c) override;
    int QueryUnixName(int n, char* dst) override;
    int ProcessKey(KEYBOARDEVENT const& event) override;
    int AdjustScreenSize(int* cols, int* rows) override;
    int SetWinSize(int cols, int rows) override;
    int FeedSymbolicKey(char const* name) override;
    int InfoOut(wchar_t const* text) override;
    int FeedKeyString(wchar_t const* text, int len) override;
    int QueryEnvironment(char* buf, int max, char const* specific) override;
    int HandleMouseEvent(int col, int row, int button, int up) override;
    int HandleTerminalEvent(int event) override;

    // Keys (keys.cpp). The symbolic key without running the engine when
    // run is false; whether the name is known.
    int FeedSymbolicKey(char const* name, bool run);
    // Appends a key to the key table (dropped when it holds
    // TN5250_KEYTABLE); 0.
    int AddKeyToKeystrokeTable(int code);
    // Tells the session's login learning of an outgoing key.
    void FeedLearnKeycode(int code);
    // The key table: keys waiting, the first one taken (-1: none), all
    // dropped.
    int KeysWaiting();
    int TakeKey();
    void FlushKeys();
    // The engine code of a typed character (a character beyond ASCII is
    // its byte in the host page).
    int CharCode(wchar_t c) const;
    // New keys from the user: what the status row shows of the last Esc
    // prefix goes.
    void NewInput();

    // Texts by identifier in the host's language ("<string error>").
    char const* GetString(int id) const;
    char const* GetOptsDialogId(int language) override;

    // What the engine asks of its owner.
    QORPUBLIC* Host() const { return Public; }
    PELTRASETTINGS const& Settings() const { return *Set; }
    bool EuroMapping() const { return Set->EuroMapping != 0; }
    uint8_t const* ToEbcdic() const { return ToEbcdicTable; }
    uint8_t const* ToHost() const { return ToHostTable; }
    int HostCodepage() const { return Codepage; }
    void SetTransmap(TN5250_TRANSMAP const& map);
    int Columns() const { return Cols; }
    int Rows() const { return RowCount; }
    void SetSize(int cols, int rows);
    // Asks the host to size the screen when it differs (emu_SizeScreen).
    void SizeScreen(int cols, int rows);
    bool EngineOpen() const { return Running; }
    tn5250_terminal* Terminal() const { return Term; }
    tn5250_session* Session() const { return Sess.get(); }
    tn5250_curses* Screen() const { return Curses.get(); }

    // The receive queue: the received bytes, and where the records end
    // (the count of bytes before each end).
    struct RECEIVED {
        std::vector<uint8_t> Bytes;
        std::vector<uint32_t> Ends;
    };
    // Cells waiting (bytes and record ends).
    size_t ReceivedCells();
    // Takes everything waiting (under the receive lock) into out, whose
    // vectors come back emptied into the queue.
    void TakeReceived(RECEIVED& out);

    // Runs engine steps until nothing is left to do.
    void HandleTn5250Event();

private:
    void InitTn5250();
    void CleanupTn5250();
    void Queue(uint8_t byte);
    void QueueEnd();
    // Queues the text up to its end, or up to the end of a record after
    // which the queue holds a slice's worth; what it took.
    long Take(wchar_t const* text, long len, std::vector<std::wstring>* shown, int* records);

    void* Module = nullptr;
    int EmuId = EMUID;
    // Cells since the last end of record (counted by conputs).
    int RecordLen = 0;
    int MouseCol = -1, MouseRow = -1;
    bool Running = false;
    std::unique_ptr<tn5250_curses> Curses;
    std::unique_ptr<tn5250_session> Sess; // owns stream and terminal
    tn5250_stream* Stream = nullptr;
    tn5250_terminal* Term = nullptr;
    std::unique_ptr<PELTRASETTINGS> Set;
    int RowCount = 25, Cols = 80;

    // The key table: keys in arrival order for the engine, a ring of
    // TN5250_KEYTABLE codes under its own (recursive) lock.
    MUTEXSEM KeyLock;
    // AddKeyToKeystrokeTable with KeyLock held.
    void PutKey(int code);
    std::array<int32_t, 2048> KeyTable{};
    int KeyHead = 0;
    // Changed under the lock; read without it to see whether keys wait.
    std::atomic<int> KeyCount{0};
    uint8_t const* ToEbcdicTable = nullptr;
    uint8_t const* ToHostTable = nullptr;
    int Codepage = 1252;

    // The receive queue: appended to under the lock, taken whole by the
    // engine (the vectors swap), so no byte is ever moved.
    MUTEXSEM RxLock;
    RECEIVED Rx;
    // The cells in Rx, changed under the lock and read without it.
    std::atomic<size_t> RxCount{0};
    bool Pumping = false;

    // A device's status text ("[TELNET] ...\r\n") at a record boundary:
    // the characters matched so far, and whether the whole prefix was.
    std::wstring Status;
    bool StatusText = false;
};
