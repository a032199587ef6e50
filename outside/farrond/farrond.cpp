#include "outside/farrond/farrond.h"

#include "outside/farrond/codepage.h"
#include "outside/farrond/datastream.h"
#include "outside/farrond/inbound.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/filetransferapi.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

char const kTag[] = "[11]";

// The terminal types told to the host in turn: a 3279 and a 3278 with the
// extended data stream, then a plain 3278.
char const* const kTerminalNames[] = {"IBM-3279-2-E", "IBM-3278-2-E", "IBM-3278-2"};

// The device's status texts, which it writes into the received data before
// the host's first byte (and when the connection fails): no 3270 record
// begins with "[" (0x5B is no command).
wchar_t const* const kStatusPrefixes[] = {L"[TELNET] ", L"[TELNET/SSL] ", L"[SSH] "};
constexpr size_t kStatusMax = 1024;

} // namespace

void RECORDBUF::Reserve(size_t n)
{
    if (n <= Room)
        return;
    size_t const room = std::max({n, Room * 2, size_t{4096}});
    std::unique_ptr<uint8_t[]> data = std::make_unique_for_overwrite<uint8_t[]>(room);
    if (Size)
        memcpy(data.get(), Data.get(), Size);
    Data = std::move(data);
    Room = room;
}

FARRONDOPTIONS farrond_parseoptions(char const* text)
{
    FARRONDOPTIONS o;
    if (!text)
        return o;
    char* end = nullptr;
    long const page = strtol(text, &end, 10);
    if (end != text && hostpage_get(static_cast<int>(std::clamp<long>(page, 0, INT_MAX))))
        o.Codepage = static_cast<int>(page);
    if (end && *end == '|') {
        char const* p = end + 1;
        long const size = strtol(p, &end, 10);
        if (end != p)
            o.DftSize = static_cast<int>(std::clamp<long>(size, 256, 32768));
    }
    return o;
}

FARROND::FARROND(SUBSYSINITDATA const& init, int) : QOREMULATION(init)
{
    EmulationFlags = FLAGS;
    Page = hostpage_get(Options.Codepage);
}

FARROND::~FARROND() = default;

int FARROND::SetParm(char const* parm)
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LOGIT("FARROND::SetParm %s\n", parm ? parm : "(null)");
    if (!parm)
        return 1;
    Options = strncmp(parm, kTag, 4) == 0 ? farrond_parseoptions(parm + 4) : FARRONDOPTIONS{};
    Page = hostpage_get(Options.Codepage);
    if (Running)
        Draw();
    return 0;
}

char* FARROND::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "[%d]%03d|%d", EMUID, Options.Codepage, Options.DftSize);
    return buf;
}

char* FARROND::QueryStdParm(char* buf)
{
    if (buf)
        snprintf(buf, 128, "[%d]037", EMUID);
    return buf;
}

char* FARROND::QueryStatus(char* buf)
{
    if (buf)
        strcpy(buf, "TN3270");
    return buf;
}

int FARROND::QueryUnixName(int n, char* dst)
{
    int const last = static_cast<int>(sizeof kTerminalNames / sizeof kTerminalNames[0]) - 1;
    int const i = std::clamp(n, 0, last);
    if (dst)
        strcpy(dst, kTerminalNames[i]);
    return n < last ? 1 : 0;
}

int FARROND::Open(char const* parm)
{
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        LOGIT("FARROND::Open %s\n", parm ? parm : "(null)");
        char standard[128];
        if (!parm || strncmp(parm, kTag, 4) != 0)
            parm = QueryStdParm(standard);
        SetParm(parm);
        Buf.Clear();
        Locked = LOCK::None;
        Insert = false;
        CurrentAid = AID_NONE;
        FtState = 0;
        Record.Size = 0;
        Dropping = false;
        Status.clear();
        InStatus = false;
        Running = true;
    }
    // The screen takes the model's size without the lock: a resize tells
    // the program's windows, whose session table is locked before this
    // lock when a session ends (Close).
    if (Public && Public->Emulation && Public->Vio) {
        Public->Emulation->SwitchSize(-1, -1);
        int width = 0, height = 0;
        Public->Vio->GetWinSize(&width, &height);
        if (width != BUFFER_COLS || height != SCREEN_ROWS)
            Public->Emulation->SwitchSize(BUFFER_COLS, SCREEN_ROWS);
    }
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Scr.Forget();
    if (Public && Public->Vio) {
        Public->Vio->SetMode(0);
        Public->Vio->SetColors(0, 7);
    }
    Draw();
    return 0;
}

int FARROND::Close()
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LOGIT("FARROND::Close\n");
    Running = false;
    Record.Size = 0;
    if (VIOAPI* vio = Public ? Public->Vio : nullptr) {
        vio->SetMode(0);
        vio->SetCursorPos(0, 0);
        vio->Erase(0, 0, -1, 1, ' ');
    }
    return 0;
}

int FARROND::IsSequence(int*, char)
{
    return 0;
}

int FARROND::GetCursorPos(int* col, int* row)
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (col)
        *col = Buf.Cursor % BUFFER_COLS;
    if (row)
        *row = Buf.Cursor / BUFFER_COLS;
    return 1;
}

int FARROND::AdjustScreenSize(int* cols, int* rows)
{
    if (cols)
        *cols = BUFFER_COLS;
    if (rows)
        *rows = SCREEN_ROWS;
    return 1;
}

int FARROND::SetWinSize(int, int)
{
    return 0;
}

int FARROND::InfoOut(wchar_t const* text)
{
    if (!text)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LOGIT("FARROND::InfoOut %ls\n", text);
    VIOAPI* vio = Public ? Public->Vio : nullptr;
    if (!vio)
        return 0;
    vio->SetCursorPos(0, 0);
    vio->SetColors(0, 7);
    vio->conputws(text, -1);
    // The screen no longer shows what the shadow says; the host's next
    // screen draws every cell.
    Scr.Forget();
    return 1;
}

int FARROND::HandleTerminalEvent(int event)
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (!Running)
        return 0;
    switch (event) {
    case EMULATION_EVENT_DISCONNECTED:
        // The screen stays as the host left it; the status row says that
        // nothing goes to the host any more.
        LOGIT("FARROND::HandleTerminalEvent the connection ended\n");
        Locked = LOCK::Ended;
        Insert = false;
        Draw();
        return 1;
    case EMULATION_EVENT_CONNECTED:
        if (Locked == LOCK::Ended) {
            Locked = LOCK::None;
            Draw();
        }
        return 1;
    default:
        return 0;
    }
}

void FARROND::Draw()
{
    if (!Running || !Page || !Public || !Public->Vio)
        return;
    STATUSLINE status;
    status.Inhibit = Inhibit();
    status.Insert = Insert;
    Scr.Draw(Public->Vio, Buf, *Page, status);
}

char const* FARROND::Inhibit() const
{
    switch (Locked) {
    case LOCK::System:
        return "X SYSTEM";
    case LOCK::Protected:
        return "X PROT";
    case LOCK::Numeric:
        return "X NUM";
    case LOCK::Full:
        return "X MORE";
    case LOCK::Ended:
        return "X DISCONNECTED";
    case LOCK::None:
        break;
    }
    return nullptr;
}

bool FARROND::StatusTextAt(wchar_t c)
{
    // Inside a status text: up to its CR LF.
    if (InStatus) {
        if (c == COMM_MARKER_EOR) {
            InStatus = false;
        } else {
            if (Status.size() < kStatusMax)
                Status += c;
            if (c == L'\n' && Status.size() >= 2 && Status[Status.size() - 2] == L'\r')
                InStatus = false;
        }
        if (!InStatus) {
            InfoOut(Status.c_str());
            Status.clear();
        }
        return true;
    }
    if (Status.empty() && !(c == L'[' && Record.Size == 0 && !Dropping))
        return false;
    std::wstring const candidate = Status + c;
    for (wchar_t const* p : kStatusPrefixes) {
        size_t const n = wcslen(p);
        if (candidate.size() <= n && candidate.compare(0, candidate.size(), p, candidate.size()) == 0) {
            Status = candidate;
            InStatus = candidate.size() == n;
            return true;
        }
    }
    // Not a status text after all: its characters are the record's.
    Record.Reserve(Record.Size + Status.size());
    for (wchar_t held : Status)
        Record.Data[Record.Size++] = static_cast<uint8_t>(held);
    Status.clear();
    return false;
}

int FARROND::conputs(wchar_t const* text, long len)
{
    if (!text || len <= 0)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LOGIF(8, "FARROND::conputs length= %ld\n", len);
    for (long i = 0; i < len; ++i) {
        wchar_t const c = text[i];
        if (StatusTextAt(c))
            continue;
        if (c == COMM_MARKER_EOR) {
            // The record is handed on whole; what arrives meanwhile (a
            // transfer's answer may feed more) starts a new one.
            // (Two buffers take turns, so no record costs an allocation.)
            RECORDBUF record = std::move(Spare);
            record.Size = 0;
            std::swap(record, Record);
            bool const dropped = Dropping;
            Dropping = false;
            if (dropped)
                LOGIT("FARROND::conputs a record of more than %zu bytes dropped\n", MAXRECORD);
            else if (Running)
                HandleRecord(record.Data.get(), record.Size);
            if (record.Room > Spare.Room)
                Spare = std::move(record);
            continue;
        }
        if (c < 0 || c > 0xFF || Dropping)
            continue;
        // Inside a record: the bytes up to its end at once.
        // (In pieces of at most 64K: room is made for a whole piece first.)
        long const end = std::min(len, i + 65536);
        size_t const at = Record.Size;
        Record.Reserve(at + static_cast<size_t>(end - i));
        uint8_t* out = Record.Data.get() + at;
        long j = i;
        for (; j < end && static_cast<unsigned long>(text[j]) <= 0xFF; ++j)
            *out++ = static_cast<uint8_t>(text[j]);
        Record.Size = at + static_cast<size_t>(j - i);
        if (Record.Size > MAXRECORD) {
            Dropping = true;
            Record.Size = 0;
        }
        i = j - 1;
    }
    return 1;
}

void FARROND::Restore()
{
    // Keyboard restore: the keyboard is free again, the AID is reset (not
    // by what a host that is gone sent last).
    if (Locked != LOCK::Ended)
        Locked = LOCK::None;
    CurrentAid = AID_NONE;
}

void FARROND::HandleRecord(uint8_t const* record, size_t size)
{
    if (size == 0)
        return;
    uint8_t const* data = record + 1;
    size_t const len = size - 1;
    COMMAND const command = datastream_command(record[0]);
    LOGIF(8, "FARROND::HandleRecord command %02X, %zu bytes\n", record[0], size);
    switch (command) {
    case COMMAND::EraseWrite:
    case COMMAND::EraseWriteAlternate:
        Buf.Clear();
        [[fallthrough]];
    case COMMAND::Write: {
        WRITERESULT const r = datastream_write(Buf, data, len);
        if (r.HasWcc && (r.Wcc & WCC_RESTORE))
            Restore();
        if (r.HasWcc && (r.Wcc & WCC_ALARM) && Public)
            Public->Bell();
        Draw();
        break;
    }
    case COMMAND::EraseAllUnprotected:
        datastream_eraseunprotected(Buf);
        Restore();
        Draw();
        break;
    case COMMAND::ReadModified:
    case COMMAND::ReadModifiedAll: {
        // During a transfer the host asks the transfer to send again.
        if (FtState.load() != 0 && Public && Public->Transfer) {
            char answer[128] = {};
            if (Public->Transfer->HandleCustomEvent("dft_read_modified()", answer, sizeof answer, nullptr))
                break;
        }
        Send(inbound_readmodified(Buf, CurrentAid, command == COMMAND::ReadModifiedAll));
        break;
    }
    case COMMAND::ReadBuffer:
        Send(inbound_readbuffer(Buf, CurrentAid));
        break;
    case COMMAND::WriteStructuredField:
        StructuredFields(data, len);
        Draw();
        break;
    case COMMAND::None:
        LOGIT("FARROND::HandleRecord unknown command %02X (%zu bytes)\n", record[0], size);
        break;
    }
}

void FARROND::StructuredFields(uint8_t const* data, size_t len)
{
    bool cut = false;
    for (STRUCTUREDFIELD const& f : datastream_fields(data, len, &cut)) {
        uint8_t const* p = data + f.Offset;
        switch (f.Id) {
        case 0x01: // Read Partition: Query and Query List, of partition FF
            if (f.Length >= 5 && p[3] == 0xFF && p[4] == 0x02) {
                Send(inbound_queryreply(Options.DftSize));
            } else if (f.Length >= 6 && p[3] == 0xFF && p[4] == 0x03) {
                Send(inbound_queryreply(p + 6, f.Length - 6, p[5], Options.DftSize));
            } else {
                LOGIT("FARROND: read partition %s skipped\n", f.Length >= 5 ? "operation" : "(short)");
            }
            break;
        case 0x03: // Erase/Reset
            Buf.Clear();
            break;
        case 0xD0: // file transfer
            TransferField(p, f.Length);
            break;
        default:
            LOGIT("FARROND: structured field %02X skipped\n", f.Id);
            break;
        }
    }
    if (cut)
        LOGIT("FARROND: a structured field's length runs past its record; the rest dropped\n");
}

void FARROND::TransferField(uint8_t const* field, size_t len)
{
    uint8_t const requestHigh = len > 3 ? field[3] : 0;
    int handled = 0;
    if (FtState.load() != 0 && Public && Public->Transfer) {
        char text[64];
        snprintf(text, sizeof text, "ft_dft_data(userdata, %zu)", len);
        char answer[128] = {};
        handled = Public->Transfer->HandleCustomEvent(text, answer, sizeof answer,
                                                     const_cast<uint8_t*>(field));
    }
    // Nobody takes it (no transfer runs): the host program hears of it at
    // once instead of waiting for an answer that never comes.
    if (!handled)
        ErrorReply(requestHigh);
}

void FARROND::ErrorReply(uint8_t requestHigh)
{
    static constexpr uint8_t kReply[] = {0x88, 0x00, 0x09, 0xD0, 0x00, 0x08, 0x69, 0x04, 0x01, 0x00};
    std::string reply(reinterpret_cast<char const*>(kReply), sizeof kReply);
    reply[4] = static_cast<char>(requestHigh);
    Send(reply);
}

void FARROND::Send(std::string const& record)
{
    if (Public && Public->Comm && !record.empty())
        Public->Comm->WriteData(record.data(), static_cast<long>(record.size()));
}
