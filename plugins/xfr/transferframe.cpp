// The transfer frame shared by the transfer plug-ins (see transferframe.h).
// Compiled into each bundle that builds on it; the program never links it.
#include "plugins/xfr/transferframe.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/subsysoptsdialog.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"

#include <cstdio>
#include <cstring>

namespace {

// The send buffer is written once it holds more than this.
constexpr size_t kSendFlush = 511;
// readline's slice.
constexpr int kSliceMs = 100;

// Index i pairs check box i+1 of the options pane with kOptionLetter[i]: box 1 'd', box 2 'f', box
// 3 'o'.
constexpr CONTROLID kOptionBox[3] = {{plat::FourCC("CHEC"), 1}, {plat::FourCC("CHEC"), 2}, {plat::FourCC("CHEC"), 3}};
constexpr char kOptionLetter[3] = {'d', 'f', 'o'};

} // namespace

TRANSFERFRAME::TRANSFERFRAME(SUBSYSINITDATA const& init, int sub, SETUP const& setup)
    : QORTRANSFER(init), Setup(setup), Module(init.Module), Sub(sub)
{
    // Reserves room up front so the buffer seldom grows while bytes go out; it is flushed past 511
    // bytes anyway.
    SendBuffer.reserve(4096);
}

TRANSFERFRAME::~TRANSFERFRAME()
{
    // The host deletes the object only after OnEndTransfer; a thread still
    // running here would use a dead object, so it is waited for.
    JoinTransferThread();
}

// Storing BREAK_ASKED makes readline answer READ_TIMEOUT after its current slice, so Run can
// unwind before join blocks on it.
void TRANSFERFRAME::JoinTransferThread()
{
    if (Thread.joinable()) {
        LOGIT("%s: the transfer thread still runs, waiting\n", Setup.Tag);
        BreakState.store(BREAK_ASKED);
        Thread.join();
    }
}

// Only the low 16 bits of version are compared. names receives the name followed by two NULs (a
// double-NUL-ended list), cut to SS_NAMESIZE.
int TRANSFERFRAME::Intro(int version, char* names, int* ids, char const* name, int id)
{
    if ((version & 0xFFFF) != SS_INTERFACEVERSION || !names || !ids || !name)
        return 0;
    snprintf(names, SS_NAMESIZE, "%s%c%c", name, 0, 0);
    ids[0] = id;
    return 1;
}

FILETRANSFERAPI* TRANSFERFRAME::Host() const
{
    return Public ? Public->Transfer : nullptr;
}

COMMAPI* TRANSFERFRAME::Comm() const
{
    return Public ? Public->Comm : nullptr;
}

// ---------------------------------------------------------------------------
// Parameters and options

int TRANSFERFRAME::SetParm(char const*)
{
    AssertMsg(0, "FALSE", __FILE__, __LINE__, "a transfer takes no parameter string");
    return 0;
}

char* TRANSFERFRAME::QueryParm(char* buf, int max)
{
    AssertMsg(0, "FALSE", __FILE__, __LINE__, "a transfer has no parameter string");
    if (buf && max > 0)
        buf[0] = '\0';
    return buf;
}

char* TRANSFERFRAME::QueryStdParm(char* buf)
{
    // Yields just the bracketed module id, e.g. "[5]" for ModuleId 5.
    if (buf)
        snprintf(buf, 128, "[%d]%s", Setup.ModuleId, "");
    return buf;
}

char* TRANSFERFRAME::QueryStatus(char* buf)
{
    if (buf)
        snprintf(buf, 256, "%s", Setup.Name);
    return buf;
}

int TRANSFERFRAME::MakeMenu(MENU const&, int)
{
    return 0;
}

int TRANSFERFRAME::HandleMenuEvent(int, char const*)
{
    return 0;
}

// A box is checked when its letter appears anywhere in parm. For "[3]df*", boxes 1 and 2 are
// checked and box 3 is not; the bracketed id holds only digits, so it cannot match.
int TRANSFERFRAME::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    char const* text = parm ? parm : "";
    for (int i = 0; i < 3; ++i)
        pane.SetControlChecked(kOptionBox[i], strchr(text, kOptionLetter[i]) != nullptr);
    return 1;
}

int TRANSFERFRAME::OnOptsDialogPushbutton(QORSUBSYSOPTSDIALOG&, CONTROLID)
{
    return 0;
}

int TRANSFERFRAME::OnOptsDialogControlEvent(QORSUBSYSOPTSDIALOG&, int, CONTROL const&)
{
    return 1;
}

// For example, OptionText(3, true, false, true) gives "[3]do*".
std::string TRANSFERFRAME::OptionText(int id, bool d, bool f, bool o)
{
    std::string text = "[" + std::to_string(id) + "]";
    if (d)
        text += 'd';
    if (f)
        text += 'f';
    if (o)
        text += 'o';
    return text + "*";
}

// The text and its NUL must fit: "[3]dfo*" has 7 characters, so max must be at least 8, or buf is
// emptied and 0 returned.
int TRANSFERFRAME::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    // A box the pane lacks counts as not checked.
    bool on[3];
    for (int i = 0; i < 3; ++i)
        on[i] = pane.IsControlChecked(kOptionBox[i]);
    std::string const text = OptionText(Setup.ModuleId, on[0], on[1], on[2]);
    if (!buf || max <= 0)
        return 0;
    if (!(static_cast<int>(text.size()) < max)) {
        AssertMsg(0, "strlen(dlgparmrc) < maxlen", __FILE__, __LINE__);
        buf[0] = '\0';
        return 0;
    }
    memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
}

// ---------------------------------------------------------------------------
// Starting and ending a transfer

int TRANSFERFRAME::Upload(char const*, int count, char const** names, signed char)
{
    // The host is switched to binary before the transfer starts; Download does the same.
    if (FILETRANSFERAPI* host = Host())
        host->SetBinary(1);
    return ManageTransfer(FLAG_ALWAYS | FLAG_UPLOAD, count, names);
}

int TRANSFERFRAME::Download(char const*, int count, char const** names, signed char)
{
    if (FILETRANSFERAPI* host = Host())
        host->SetBinary(1);
    return ManageTransfer(FLAG_ALWAYS | FLAG_DOWNLOAD, count, names);
}

// Answers 1 on a refusal or a failed start and 0 once the thread runs. The names are copied into
// Names, so the host's array need not outlive this call. The window opens before BeforeThread, so
// a failure can still report PIPWIN_FINISHED to it.
int TRANSFERFRAME::ManageTransfer(int flags, int count, char const** names)
{
    LOGIT("%s::ManageTransfer\n", Setup.Tag);
    if (Thread.joinable()) {
        // The host starts one transfer at a time; a second start while one
        // runs is refused, not let loose on the same state.
        LOGIT("%s::ManageTransfer: a transfer runs already\n", Setup.Tag);
        return 1;
    }
    char const* title = (flags & FLAG_DOWNLOAD) ? Setup.DownloadTitle : Setup.UploadTitle;
    BreakState.store(BREAK_NONE);
    Error = 0;
    Names.clear();
    for (int i = 0; names && i < count; ++i)
        Names.emplace_back(names[i] ? names[i] : "");
    if (Setup.InfoNewLine && Public && Public->Emulation)
        Public->Emulation->InfoOut("\r\n");
    Window = static_cast<uintptr_t>(progress(PIPWIN_OPENWIN, reinterpret_cast<uintptr_t>(title)));
    Flags = flags;
    if (!BeforeThread(flags)) {
        Error = 1;
        // The value carries the error in its low bits and bit 16 for a download: a failed download
        // sends 0x10001.
        progress(PIPWIN_FINISHED, 1ULL | (IsDownload() ? 1ULL << 16 : 0));
        return 1;
    }
    try {
        Thread = std::thread([this] { TransferThread(); });
    } catch (std::exception const& e) {
        LOGIT("%s::ManageTransfer: no thread (%s)\n", Setup.Tag, e.what());
        Error = 1;
        progress(PIPWIN_FINISHED, 1ULL | (IsDownload() ? 1ULL << 16 : 0));
        return 1;
    }
    LOGIT("%s::ManageTransfer done\n", Setup.Tag);
    return 0;
}

// Any exception from Run counts as a failed transfer. The break state's address goes to the host
// with PIPWIN_CANCELFLAG and is withdrawn with 0 once Run returns. flushmo then sends what Run
// left in the buffer before the final event.
void TRANSFERFRAME::TransferThread()
{
    bool const download = IsDownload();
    LOGIT("%s::TransferThread (isdownload= %d)\n", Setup.Tag, download ? 1 : 0);
    BreakState.store(BREAK_NONE);
    progress(PIPWIN_CANCELFLAG, reinterpret_cast<uintptr_t>(&BreakState));
    if (Setup.ShowOptions)
        progress(PIPWIN_SHOWOPTIONS, 1);
    bool ok = false;
    try {
        ok = Run(Flags, Names);
    } catch (std::exception const& e) {
        LOGIT("%s::TransferThread: %s\n", Setup.Tag, e.what());
        ok = false;
    }
    BreakState.store(BREAK_DONE);
    progress(PIPWIN_CANCELFLAG, 0);
    flushmo();
    Error = ok ? 0 : 1;
    progress(PIPWIN_FINISHED, static_cast<unsigned long long>(Error) | (download ? 1ULL << 16 : 0));
    LOGIT("%s::TransferThread done\n", Setup.Tag);
}

// Closes the window, joins the thread if it still runs, and hands the error flag to AfterEnd,
// which also becomes the answer.
int TRANSFERFRAME::OnEndTransfer()
{
    LOGIT("%s::OnEndTransfer\n", Setup.Tag);
    int const error = Error;
    progress(PIPWIN_CLOSEWIN, 0);
    Window = 0;
    if (Thread.joinable())
        Thread.join();
    LOGIT("%s::OnEndTransfer done, error= %d\n", Setup.Tag, error);
    AfterEnd(error);
    return error;
}

// ---------------------------------------------------------------------------
// The host's window

intptr_t TRANSFERFRAME::progress(int event, unsigned long long value)
{
    LOGIT("%s progress %d %08llx\n", Setup.Tag, event, value);
    FILETRANSFERAPI* host = Host();
    return host ? host->TransferWin(event, value) : 0;
}

// The caller's format goes after the ESC-kind prefix, so the arguments still apply to it; a format
// longer than 253 characters is cut. check_break runs first, so a pending cancel text comes out
// ahead of this line.
void TRANSFERFRAME::Message(char kind, char const* format, va_list args)
{
    // The kind goes in front of the format; the prefixed format is cut at
    // 255 characters.
    char prefixed[256];
    snprintf(prefixed, sizeof prefixed, "\x1b%c%s", kind, format ? format : "");
    check_break();
    if (FILETRANSFERAPI* host = Host())
        host->printf_to_window(prefixed, args);
}

void TRANSFERFRAME::vfile(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Message('e', format, args);
    va_end(args);
}

void TRANSFERFRAME::zperr(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Message('R', format, args);
    va_end(args);
}

// vfile leads back here through Message, and InCheckBreak stops that recursion. The
// compare-exchange lets only one caller turn BREAK_ASKED into BREAK_SEEN, even with the main
// thread involved, so the cancel text shows once.
void TRANSFERFRAME::check_break()
{
    if (InCheckBreak.load())
        return;
    int asked = BREAK_ASKED;
    if (!BreakState.compare_exchange_strong(asked, BREAK_SEEN))
        return;
    InCheckBreak.store(true);
    vfile("%s", Setup.CancelText ? Setup.CancelText : GetString(1211));
    InCheckBreak.store(false);
}

// ---------------------------------------------------------------------------
// Bytes

bool TRANSFERFRAME::DebugBytes() const
{
    return LOGIF(2, nullptr) != 0;
}

// Each outgoing byte is logged; the buffer is written when it reaches 512 bytes.
void TRANSFERFRAME::sendline(char c)
{
    if (FILETRANSFERAPI* host = Host())
        host->logdebugbyte(Setup.Tag, 'o', c);
    SendBuffer.push_back(c);
    if (SendBuffer.size() > kSendFlush)
        flushmo();
}

// The flush happens even when len is 0 or data is null, so this also runs check_break.
void TRANSFERFRAME::sendline(char const* data, int len)
{
    for (int i = 0; data && i < len; ++i)
        sendline(data[i]);
    flushmo();
}

void TRANSFERFRAME::flushmo()
{
    if (!SendBuffer.empty()) {
        if (COMMAPI* comm = Comm())
            comm->WriteData(SendBuffer.data(), static_cast<long>(SendBuffer.size()));
        SendBuffer.clear();
    }
    check_break();
}

// Waits in 100 ms slices; n = 3 allows up to 300 ms. The limit is tested only after the first
// slice, so n of 0 or less still waits one slice. A cancel ends the wait after the current slice.
int TRANSFERFRAME::readline(int n)
{
    check_break();
    COMMAPI* comm = Comm();
    int waited = 0;
    for (;;) {
        int const c = comm ? comm->WaitChar(kSliceMs) : COMM_NOCHAR;
        if (c != COMM_NOCHAR) {
            if (DebugBytes())
                if (FILETRANSFERAPI* host = Host())
                    host->logdebugbyte(Setup.Tag, 'i', static_cast<char>(c));
            return c & 0xFF;
        }
        check_break();
        waited += kSliceMs;
        if (waited >= n * kSliceMs || BreakState.load() != BREAK_NONE)
            return READ_TIMEOUT;
    }
}

// max of 0 or less answers 0 without reading. Only the first byte waits; ReadData is then called
// with a zero wait and takes whatever has already arrived.
int TRANSFERFRAME::readblock(char* buf, int max, int n)
{
    if (max <= 0)
        return 0;
    int const first = readline(n);
    if (first == READ_TIMEOUT)
        return READ_TIMEOUT;
    buf[0] = static_cast<char>(first);
    int got = 1;
    COMMAPI* comm = Comm();
    bool const debug = DebugBytes();
    FILETRANSFERAPI* host = debug ? Host() : nullptr;
    // The rest of what arrived, in one go; a marker stays for readline.
    int const more = comm && got < max ? comm->ReadData(buf + got, max - got, 0) : 0;
    if (more > 0) {
        if (host) {
            for (int i = got; i < got + more; ++i)
                host->logdebugbyte(Setup.Tag, 'i', buf[i]);
        }
        got += more;
    }
    return got;
}

// ---------------------------------------------------------------------------
// Files and texts

int TRANSFERFRAME::checkpath(char* path, long time, int* wantresume, int download)
{
    // The path is logged through VisibleText, and logged again after the host may have rewritten
    // it.
    LOGIT("%s::checkpath %s\n", Setup.Tag, path ? VisibleText(path).c_str() : "<NULL>");
    FILETRANSFERAPI* host = Host();
    // Without a host the answer is -1.
    int const rc = host ? host->CheckPath(path, static_cast<unsigned long>(time), wantresume, download) : -1;
    LOGIT("%s::checkpath done %d => %s\n", Setup.Tag, rc, path ? VisibleText(path).c_str() : "<NULL>");
    return rc;
}

int TRANSFERFRAME::aftertransfer(char const* name, int download)
{
    LOGIT("%s::aftertransfer %s\n", Setup.Tag, name ? name : "<NULL>");
    FILETRANSFERAPI* host = Host();
    return host ? host->AfterTransfer(name, download) : 0;
}

char const* TRANSFERFRAME::GetString(int id) const
{
    // Language 49 selects German. The table ends at Id 0; a null table or an unknown id gives
    // "<string error>".
    bool const german = Public && Public->Language == 49;
    for (TEXT const* t = Setup.Texts; t && t->Id != 0; ++t) {
        if (t->Id == id)
            return german ? t->German : t->English;
    }
    return "<string error>";
}
