// FARROND: emulation 11 "TN3270", an IBM 3279/3278 model 2 display over a
// TN3270 connection (RFC 1576), standing in for the outside 3270 module.
//
// The session's Telnet device does the Telnet work (BINARY, TERMINAL-TYPE
// from QueryUnixName, END-OF-RECORD; TN3270E is refused, so the session is
// traditional TN3270): it hands the received bytes over with each record's
// end as the character 0xFFF7 and sends each COMM::WriteData as one record.
// The module collects the records, runs them against the display buffer
// (datastream.h), draws the buffer and a status row (screen.h), answers
// the reads (inbound.h) and turns the keys into buffer actions
// (keyboard.h) and attention records.
//
// The option string is "[11]" and the host code page, optionally followed
// by "|" and the file-transfer buffer size the DDM query reply announces:
// "[11]037", "[11]273|8192". Pages 037 (the default), 273, 500, 1047, 1140.
//
// The IND$FILE transfer reaches the module through custom events both
// ways (events.cpp; the list is in README.md).
//
// Threads: the host calls conputs, ProcessKey and the keyboard's events on
// the session's main thread; "ft_setstate" may come from the transfer's
// thread. One recursive lock guards the module's state, so the transfer's
// answers ("set_aid", "tln_WriteData") may come back while conputs is still
// on the stack handing it a structured field.
#pragma once

#include "outside/farrond/buffer.h"
#include "outside/farrond/keyboard.h"
#include "outside/farrond/screen.h"
#include "plugins/sdk/qorsubsystem.h"
#include "plugins/sdk/emulationapi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct HOSTPAGE;

// A growable byte buffer whose room is made without filling it.
struct RECORDBUF {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    size_t Room = 0;
    void Reserve(size_t n);

    RECORDBUF() = default;
    RECORDBUF(RECORDBUF&& other) noexcept { *this = std::move(other); }
    // A buffer moved from is empty, without room.
    RECORDBUF& operator=(RECORDBUF&& other) noexcept
    {
        if (this != &other) {
            Data = std::move(other.Data);
            Size = std::exchange(other.Size, 0);
            Room = std::exchange(other.Room, 0);
        }
        return *this;
    }
};

// The options after "[11]": the page and the file-transfer buffer size.
struct FARRONDOPTIONS {
    int Codepage = 37;
    int DftSize = 4096;
};
// Reads the text after "[11]"; what it does not hold keeps its default.
// The page must be one of the four, the size is kept within 256-32768.
FARRONDOPTIONS farrond_parseoptions(char const* text);

class FARROND final : public QOREMULATION {
public:
    static constexpr int EMUID = 11;
    static constexpr unsigned long FLAGS =
        EMUFLAG_STREAMMARKERS | EMUFLAG_NOTRANSLATION | EMUFLAG_NOUNICODE | EMUFLAG_LASTROW;
    // The longest record kept; a longer one is dropped whole.
    static constexpr size_t MAXRECORD = 1 << 17;
    // The longest record the transfer may hand over for sending.
    static constexpr int MAXINBOUND = 1 << 20;

    FARROND(SUBSYSINITDATA const& init, int sub);
    ~FARROND() override;

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;

    int Open(char const* parm) override;
    int Close() override;
    int conputs(wchar_t const* text, long len) override;
    int IsSequence(int* state, char c) override;
    int QueryUnixName(int n, char* dst) override;
    int ProcessKey(KEYBOARDEVENT const& event) override;
    int GetCursorPos(int* col, int* row) override;
    int AdjustScreenSize(int* cols, int* rows) override;
    int SetWinSize(int cols, int rows) override;
    int InfoOut(wchar_t const* text) override;
    int FeedKeyString(wchar_t const* text, int len) override;
    int HandleCustomEvent(char const* name, char* answer, int size, void* data) override;
    int HandleTerminalEvent(int event) override;

    // For tests.
    DISPLAYBUFFER const& Buffer() const { return Buf; }
    SCREEN3270 const& Screen() const { return Scr; }
    char const* Inhibit() const;
    bool InsertMode() const { return Insert; }
    uint8_t Aid() const { return CurrentAid; }
    int TransferState() const { return FtState.load(); }
    int DftSize() const { return Options.DftSize; }

private:
    // The keyboard's state: free, locked by an attention until the host's
    // keyboard restore, inhibited by an operator error until Reset, or
    // locked because the connection ended, until it comes back.
    enum class LOCK : uint8_t { None, System, Protected, Numeric, Full, Ended };

    void HandleRecord(uint8_t const* record, size_t size);
    void StructuredFields(uint8_t const* data, size_t len);
    void TransferField(uint8_t const* field, size_t len);
    void ErrorReply(uint8_t requestHigh);
    void Send(std::string const& record);
    void Draw();
    bool StatusTextAt(wchar_t c);
    void Restore();

    // The keyboard (keys.cpp).
    bool TypeChar(wchar_t c);
    bool Attention(uint8_t aid);
    void Result(KEYRESULT r);
    int LocalCodepage() const;

    std::recursive_mutex Lock;
    FARRONDOPTIONS Options;
    HOSTPAGE const* Page = nullptr;
    DISPLAYBUFFER Buf;
    SCREEN3270 Scr;
    LOCK Locked = LOCK::None;
    bool Insert = false;
    uint8_t CurrentAid = 0x60;
    std::atomic<int> FtState{0};
    bool Running = false;

    // The record being received; Dropping once it grew past MAXRECORD.
    RECORDBUF Record, Spare;
    bool Dropping = false;
    // A device status text ("[TELNET] ...\r\n") at a record's start.
    std::wstring Status;
    bool InStatus = false;
};
