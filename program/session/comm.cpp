// The communication layer: device opening and closing, the reader thread,
// the input pipe and the write path.
#include "program/session/comm.h"

#include "program/session/sessionlink.h"

#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/readwaithook.h"
#include "platform/events/fdwatch.h"
#include "platform/events/queue.h"
#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

// What the reader thread shares with its layer. It outlives the layer when
// the thread has to be given up: the thread then finds Comm null and ends.
struct COMM::READER : std::enable_shared_from_this<COMM::READER> {
    std::mutex Lock; // guards Comm
    COMM* Comm = nullptr;
    QORDEVICE* Device = nullptr;
    // The device's Read gives what is there at once (up to the length
    // asked for) and waits only while nothing is: it is asked for a whole
    // buffer, without asking first what is there.
    bool ReadSome = false;
    EVENTSEM Stop;
    EVENTSEM Go;
    EVENTSEM Ended;
    MSGWORD Thread = 0;

    // The device's descriptor lent to the main thread while the line is
    // quiet (READLEND): a typed key's echo is then read and shown by the
    // main thread alone, woken by the echo itself, instead of by this
    // thread's notice after this thread was woken by it. The reader thread
    // takes over again for anything more than a few kilobytes.
    READLEND Lend{};
    // The bytes of the reader thread's last read before the line fell
    // quiet (its own).
    unsigned long LastRead = 0;
    // Orders the main thread's read and feed against the reader thread's
    // Reclaim; guards what follows.
    std::mutex LendLock;
    bool Lent = false;     // the main thread may read
    bool LendOpen = false; // the device waits for GiveBack
    bool LendOver = false; // the device closes: no lend from now on
    int LentFd = -1;
    // The main thread's: its watch of the lent descriptor, and of which.
    plat::FdWatchRef Watch = nullptr;
    int WatchedFd = -1;
    // What one thread read lately: more than kLendBytes within kLendWindow
    // of the window's start is a flood.
    struct FLOODWINDOW {
        std::chrono::steady_clock::time_point Start;
        long Bytes = 0;
        // Counts n bytes read now; whether the window holds a flood.
        bool Add(std::chrono::steady_clock::time_point now, long n);
    };
    // The main thread's reads of the lent line. A flood sends the line
    // back to the reader thread, which then lends it no sooner than
    // HoldOffUntil (steady clock, nanoseconds; HoldOff), so that a flood
    // read in small pieces does not go to and fro.
    FLOODWINDOW LentReads;
    std::atomic<long long> HoldOffUntil{0};
    void HoldOff(std::chrono::steady_clock::time_point now);
    // The reader thread's reads. While it reads a flood itself the
    // hold-off goes on, so that a long flood is not lent again a quarter
    // of a second after it began: each lend stalls the line until the main
    // thread, busy with the flood's passes and paints, looks at it.
    FLOODWINDOW ReaderReads;
    // Lends made (any thread may read it), and the bytes the main thread
    // read of lent lines (its own).
    std::atomic<uint64_t> Lends{0};
    uint64_t LentBytes = 0;
    // The main thread's: a typed key written to the lent line is followed
    // by a wait for its echo right after the key's handlers (AwaitAfterKey)
    // while the line echoes: while the last typed key's answer came within
    // that wait. A line that stays silent (a password typed, an echo
    // turned off) or answers late is not waited for until a key's answer
    // comes that quickly again.
    bool Echoes = true;
    bool EchoOwed = false; // a typed key, no input read since
    std::chrono::steady_clock::time_point KeyWrittenAt;
};

namespace {

// How long a command that moves where writes go waits for the writes
// queued before it: a transfer's thread, or the main thread (which is
// never held long).
constexpr int kOrderMs = 5000;
constexpr int kOrderMainMs = 100;

// Whether a device command moves where the session's writes go: an exec
// channel opened (they go to its program from then on) or closed (back to
// the line).
bool MovesWrites(char const* cmd)
{
    return strncmp(cmd, "EXECRAW Open ", 13) == 0 || strncmp(cmd, "EXECRAW Close ", 14) == 0;
}

// Whether the device answers a device command that asks for a way of its
// with "OK".
bool Answers(QORDEVICE& device, char const* command)
{
    char answer[16] = "";
    return device.HandleDeviceCommand(command, answer, sizeof answer, nullptr) != 0 && strcmp(answer, "OK") == 0;
}

// REXX argument text: a single quote inside '...' is written twice.
std::string RexxQuoted(char const* text)
{
    std::string out;
    for (char const* p = text ? text : ""; *p; ++p) {
        out += *p;
        if (*p == '\'')
            out += '\'';
    }
    return out;
}

std::string Upper(STRING const& text)
{
    std::string out = text.Buf();
    strupr(out.data());
    return out;
}

// Pipe entries become 32-bit ones, sixteen at a time.
void WidenBytes(uint32_t* dst, unsigned char const* src, int n)
{
    int i = 0;
    __m128i const zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(src + i));
        __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 12), _mm_unpackhi_epi16(hi, zero));
    }
    for (; i < n; ++i)
        dst[i] = src[i];
}

// Even parity in bit 7 over the low seven bits.
inline char EvenParity7(unsigned char c)
{
    unsigned char low = c & 0x7F;
    return static_cast<char>(__builtin_parity(low) ? (low | 0x80) : low);
}

} // namespace

COMM::COMM(SESSIONLINK& session) : SUBSYSLAYER<COMMAPI>(session, SS_TYPE_DEVICE), Session(session)
{
    LOGIT("COMM::COMM\n");
    // Left as it comes: an entry is read only between `out` and `in`, and
    // a writer fills it before it moves `in` past it (zero-filling cost
    // every session the page faults of the whole pipe at its start).
    SemiPipe.data = new (std::nothrow) uint8_t[PIPESIZE];
    SemiPipe.size = SemiPipe.data ? PIPESIZE : 0;
    GoEvent.Post();
    SemiPipe.Data.Reset();
    LOGIT("COMM::COMM done\n");
}

COMM::~COMM()
{
    LOGIT("COMM::~COMM\n");
    COMM::Cleanup();
    delete[] SemiPipe.data;
    SemiPipe.data = nullptr;
    SemiPipe.size = 0;
    LOGIT("COMM::~COMM done\n");
}

void COMM::Cleanup()
{
    CloseDevice();
    SUBSYS::Cleanup();
}

void COMM::SetCurrent(QORSUBSYSTEM* object)
{
    CurDevice = static_cast<QORDEVICE*>(object);
    UpdateFastEnd();
    SUBSYS::SetCurrent(object);
}

int COMM::Initialize()
{
    return 1;
}

void COMM::SetActivity()
{
    LastActivity.store(static_cast<long long>(OSYS::GetLTime()), std::memory_order_relaxed);
}

int COMM::OpenDevice(int devid, char const* devparm)
{
    LOGIT("COMM::OpenDevice %d %s\n", devid, devparm ? devparm : "<NULL>");
    if (CurDevice)
        CloseDevice();
    if (devid >= 0 && devid < MAXRECORDS)
        ForceLoad(devid, SS_FORCELOAD_LOAD);
    SetCurrent(devid >= 0 && devid < MAXRECORDS ? FindObject(devid) : nullptr);
    if (!CurDevice) {
        STRING text;
        text.Format(OSYS::GetStringFromResource("IDS_PANIC_DEVICENOTFOUND").Buf(), devid);
        Session.ErrorMsg(text.Buf());
        LOGIT("COMM::OpenDevice %d: no device\n", devid);
        return 1;
    }
    AcceptState = false;
    char parm[128];
    OpenParm(devid, devparm, parm);

    std::string name = Upper(QueryNameFromID(devid));
    STRING script;
    script.Format("DEVOPEN '%s' '%s'", RexxQuoted(name.c_str()).c_str(), RexxQuoted(parm).c_str());
    Session.RunEventScript(script.Buf());

    // What the previous device sent and the session has not read yet is
    // not the new connection's: a local shell's prompt read just before
    // the tab dialled a 3270 host became the start of the host's first
    // record. (The new device's Open may already feed notes of its own.)
    int stale = FlushInputBuffer(0);
    if (EnterReader()) {
        stale += std::max(0, ReadEnd - ReadPtr) + (ReadMarker ? 1 : 0) + UngetCount;
        ReadPtr = ReadEnd = 0;
        ReadMarker = 0;
        UngetCount = 0;
        UpdateFastEnd();
        LeaveReaderIfDone();
    }
    if (stale > 0)
        LOGIT("COMM::OpenDevice %d: %d entries of the previous device dropped\n", devid, stale);
    int r = CurDevice->Open(parm);
    if (r == 0) {
        LastOpenFailure = OPENFAILURE{};
        Session.DeviceOpened(devid);
    } else {
        // The device says why, once: the session shows it in the terminal
        // and the status line. (The modem's device stays even so.)
        char why[512] = {};
        if (!CurDevice->HandleDeviceCommand("ENDREASON", why, sizeof why, nullptr))
            why[0] = '\0';
        why[sizeof why - 1] = '\0';
        std::string reason = why;
        if (reason.find_first_not_of(" \t\r\n") == std::string::npos)
            reason = OSYS::GetStringFromResource("IDS_DEVICE_NOTOPENED").Buf();
        LastOpenFailure = OPENFAILURE{devid, parm, reason};
        LOGIT("COMM::OpenDevice %d: cannot open: %s\n", devid, reason.c_str());
        Session.DeviceOpenFailed(devid, QueryNameFromID(devid).Buf(), reason.c_str());
    }
    if (r != 0 && devid != 1) {
        LOGIT("COMM::OpenDevice %d: Open failed with %d\n", devid, r);
        SetCurrent(nullptr);
        script.Format("DEVCLOSE '%s'", RexxQuoted(name.c_str()).c_str());
        Session.RunEventScript(script.Buf());
        return r;
    }
    Session.SendMainWindowEvent(8450);

    auto reader = std::make_shared<READER>();
    reader->Comm = this;
    reader->Device = CurDevice;
    reader->ReadSome = Answers(*CurDevice, "READSOME");
    reader->Go.Post();
    Stopping.store(false);
    GoEvent.Post();
    StopEvent.Reset();
    auto* handoff = new std::shared_ptr<READER>(reader);
    reader->Thread = OSYS::CreateThread(&COMM::ComBackgroundDaemonLauncher, reinterpret_cast<MSGWORD>(handoff));
    if (!reader->Thread) {
        delete handoff;
        AssertMsg(0, "hthread", __FILE__, __LINE__);
    } else {
        Reader = reader;
    }
    // A device whose writes never wait takes typed keys at once.
    Writer.Start(CurDevice, Answers(*CurDevice, "WRITENOW"));

    if (devid == 1)
        Reset(0);
    int current = QueryIDFromCurrent();
    Session.SetActiveDevice(current);
    if (char* stored = Session.ParmString(SS_TYPE_DEVICE, current))
        QueryParm(stored, 128);
    MenuRefreshWanted = true;
    Session.PostMainWindowMessage(1059, 0, 0);
    SetActivity();
    HexTrace = LOGIF(128, nullptr) != 0;
    UpdateFastEnd();
    LOGIT("COMM::OpenDevice done, rc= %d\n", r);
    return r;
}

void COMM::OpenParm(int devid, char const* devparm, char* parm)
{
    char tag[16];
    snprintf(tag, sizeof tag, "[%d]", devid);
    if (!devparm || strncmp(devparm, tag, strlen(tag)) != 0)
        QueryStdParm(devid, parm);
    else
        snprintf(parm, 128, "%s", devparm);
}

bool COMM::OpenFailedWith(int devid, char const* devparm)
{
    if (LastOpenFailure.Device < 0 || LastOpenFailure.Device != devid || CurDevice)
        return false;
    char parm[128];
    OpenParm(devid, devparm, parm);
    return LastOpenFailure.Parm == parm;
}

void COMM::CloseDevice()
{
    if (!CurDevice)
        return;
    LOGIT("COMM::CloseDevice\n");
    Stopping.store(true);
    // The main thread stops reading the device before it closes.
    EndLend(true);
    std::shared_ptr<READER> reader = std::move(Reader);
    // A FeedData held back at the pipe's limit gives up at once.
    SemiPipe.space.fetch_add(1, std::memory_order_seq_cst);
    SemiPipe.space.notify_all();
    StopEvent.Post();
    GoEvent.Post();
    if (reader) {
        reader->Stop.Post();
        reader->Go.Post();
    }
    // The writer starts no Write on the closed device; its Close releases
    // the one under way (and the reader's Read), and the device closes its
    // descriptors once they have left. A writer still inside after the
    // limit keeps the device.
    Writer.Halt();
    CurDevice->Close();
    bool const writerEnded = Writer.Stop(ReaderStopLimit);
    if (!writerEnded)
        PinObject(CurDevice);
    if (reader) {
        if (reader->Ended.Wait(ReaderStopLimit)) {
            OSYS::WaitThread(reader->Thread, -1);
        } else {
            // The device's Close did not release its Read. The thread is
            // given up: it finds no layer when Read returns, and the device
            // and its bundle stay for the rest of the process.
            {
                std::lock_guard<std::mutex> guard(reader->Lock);
                reader->Comm = nullptr;
            }
            OSYS::TerminateThread(reader->Thread);
            PinObject(CurDevice);
            AssertMsg(0, "reader thread ended", __FILE__, __LINE__,
                      "the device's Close did not release its Read; the reader thread is given up", true);
        }
    }
    std::string name = Upper(QueryNameFromID(QueryIDFromPtr(CurDevice)));
    STRING script;
    script.Format("DEVCLOSE '%s'", RexxQuoted(name.c_str()).c_str());
    Session.RunEventScript(script.Buf());
    SetCurrent(nullptr);
    AcceptState = false;
    LOGIT("COMM::CloseDevice done\n");
}

unsigned long COMM::ComBackgroundDaemonLauncher(MSGWORD parm)
{
    OSYS::InitThread();
    std::unique_ptr<std::shared_ptr<READER>> handoff(reinterpret_cast<std::shared_ptr<READER>*>(parm));
    std::shared_ptr<READER> reader = *handoff;
    handoff.reset();
    {
        std::lock_guard<std::mutex> guard(reader->Lock);
        if (!reader->Comm) {
            reader->Ended.Post();
            return 0;
        }
    }
    // The loop reaches the layer only through the shared record.
    COMM* comm = nullptr;
    {
        std::lock_guard<std::mutex> guard(reader->Lock);
        comm = reader->Comm;
    }
    comm->ComBackgroundDaemon(*reader);
    reader->Ended.Post();
    return 0;
}

namespace {

// Bytes the reader thread has read and not yet fed, [Start, End) of Data.
// A marker the device feeds while the reader takes more (it does so from
// inside its Read) goes in behind them: FeedMarker feeds them first.
struct HELDBYTES {
    COMM* Comm;
    char* Data;
    unsigned long Start;
    unsigned long End;
};
thread_local HELDBYTES* tHeld = nullptr;

// The reader thread's batch: what one look at the device gave, a read and
// what was announced behind it. Within a batch the session is told of new
// entries once a good part of a pipe waits, and at the batch's end: a burst
// of small records (a block terminal's screens, each a few kilobytes and
// ended by a marker) then wakes the main thread once for many records, not
// once for each, while a single record or a keystroke's echo is told as
// soon as the batch that holds it has been fed.
//
// A device that calls back before its Read waits (READWAITHOOK) has the
// notice carried over the batch's end: the next reads add to the batch
// while they find bytes, and the session is told once a good part of a
// pipe waits, after kCarriedReads reads, or when a read finds nothing and
// is about to wait. A flood then wakes an idle main thread for some 64 KB
// at a time, not for each read's few kilobytes, and a lone byte (a typed
// key's echo) is told after one read more, the one that finds the line
// quiet.
struct BATCH {
    COMM const* Comm;
    bool OwedData = false;   // entries fed and not told
    bool OwedMarker = false; // a marker among them
    unsigned Reads = 0;      // reads whose entries are owed (a carried batch)
};
thread_local BATCH* tBatch = nullptr;
// The reader thread's carried batch, between its reads.
thread_local BATCH* tCarried = nullptr;
// The markers this thread has fed: a read that gave no bytes but a
// record's end is not a quiet line.
thread_local unsigned tMarkersFed = 0;
// What waits in the pipe before a batch tells the session before its end.
// Each notice to an idle main thread is a wake-up on both sides (on a
// virtual machine an interrupt between processors, paid by the reader
// between two reads of a flood): a pty gives at most 4 KB a read, and a
// notice every sixteen of them leaves the main thread a quarter of the
// wake-ups of one every four, with as much work to take at each.
constexpr int kBatchNotice = 65536;
// What may wait in the pipe, or come within kLendWindow, while the line is
// lent to the main thread: more is a flood, for the reader thread.
constexpr int kLendBytes = 16384;
// The most reads a carried batch spans, should the line never fall quiet
// while it fills more slowly than it is read.
constexpr unsigned kCarriedReads = 16;
// The main thread reads a lent descriptor while less than kLendBytes
// comes within this time; after more (a flood) the reader thread keeps the
// line for a while.
constexpr std::chrono::milliseconds kLendWindow{100};
// How long the main thread waits for a typed key's echo on a lent line
// before it goes back to its loop: the answer of a local program that is
// running, even on a busy machine.
constexpr std::chrono::milliseconds kEchoWait{3};
constexpr std::chrono::milliseconds kLendHoldOff{250};
// A lent read of kFloodRead bytes or more that no typed key of the last
// kKeyAnswer asked for is the start of a flood (a program's output, the
// echo of a paste): the reader thread takes the line at once, before the
// main thread runs its first pass, instead of after kLendBytes read here
// while the program waits for each read. (A pseudo terminal gives at most
// 4095 bytes a read, so a full buffer is no test on it.) The answer of a
// typed key (an editor's new screen, a short listing) is read here up to
// kLendBytes, as an echo is.
constexpr long kFloodRead = 1024;
constexpr std::chrono::milliseconds kKeyAnswer{100};

} // namespace

bool COMM::READER::FLOODWINDOW::Add(std::chrono::steady_clock::time_point now, long n)
{
    if (now - Start > kLendWindow) {
        Start = now;
        Bytes = 0;
    }
    Bytes += n;
    return Bytes > kLendBytes;
}

void COMM::READER::HoldOff(std::chrono::steady_clock::time_point now)
{
    HoldOffUntil.store((now + kLendHoldOff).time_since_epoch().count());
}

namespace {

// After a read into held.Data (DEVICEREADSIZE long): reads what the device
// announces as ready now behind it, without waiting, until the buffer is
// full. The answer of a read that failed or found the end (else 0): it is
// the reader's to act on, after the bytes before it.
signed char TakeAnnounced(QORDEVICE& device, HELDBYTES& held)
{
    unsigned long const room = COMM::DEVICEREADSIZE;
    signed char end = 0;
    tHeld = &held;
    while (held.End < room) {
        int const n = device.NumAvail();
        if (n <= 0)
            break;
        unsigned long const want = std::min<unsigned long>(static_cast<unsigned long>(n), room - held.End);
        unsigned long got = want;
        signed char const rc = device.Read(held.Data + held.End, &got);
        if (rc != 0 || got == 0) {
            end = rc;
            break;
        }
        held.End += std::min(got, want);
    }
    tHeld = nullptr;
    return end;
}

} // namespace

void COMM::ComBackgroundDaemon(READER& reader)
{
    LOGIT("COMM::ComBackgroundDaemon\n");
    // Not zero-filled: only what a read gave (its count, bounded by what
    // was asked for) is fed on.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[DEVICEREADSIZE]);
    if (!buffer) {
        AssertMsg(0, "buffer", __FILE__, __LINE__, "the reader thread has no buffer and reads nothing");
        return;
    }
    QORDEVICE* device = reader.Device;
    BATCH batch{this};
    READWAITHOOK hook{&COMM::ReaderQuiet, &reader};
    char answer[16] = "";
    bool const carried =
        device->HandleDeviceCommand("READWAITHOOK", answer, sizeof answer, &hook) != 0 && strcmp(answer, "OK") == 0;
    if (carried)
        tCarried = &batch;
    // A device that lends its descriptor while the line is quiet (only one
    // that tells of the quiet line: the batch is told before the lend).
    reader.Lend = READLEND{&COMM::LendOffer, &COMM::LendReclaim, &reader, nullptr, nullptr, nullptr};
    answer[0] = '\0';
    bool const lends = carried &&
                       device->HandleDeviceCommand("READLEND", answer, sizeof answer, &reader.Lend) != 0 &&
                       strcmp(answer, "OK") == 0 && reader.Lend.ReadLent && reader.Lend.GiveBack;
    // What the batch owes, told now (the thread's own look at the layer).
    auto tellOwed = [&] {
        if (!(batch.OwedData || batch.OwedMarker))
            return;
        std::lock_guard<std::mutex> guard(reader.Lock);
        tBatch = &batch;
        if (reader.Comm)
            reader.Comm->TellSessionOwed();
        tBatch = nullptr;
    };
    int backoff = 0;
    bool failing = false; // the last read failed or found the end
    for (;;) {
        int const want = reader.ReadSome ? DEVICEREADSIZE : std::clamp(device->NumAvail(), 1, DEVICEREADSIZE);
        unsigned long len = static_cast<unsigned long>(want);
        unsigned const markers = tMarkersFed;
        signed char rc = device->Read(buffer.get(), &len);
        if (rc == 0 && len == 0 && tMarkersFed != markers) {
            // A record's end alone (the device had counted it): fed and
            // told already; the line is not quiet.
            backoff = 0;
            failing = false;
        } else if (rc == 0 && len > 0) {
            if (len > static_cast<unsigned long>(want)) {
                LOGIT("COMM::ComBackgroundDaemon: the device read %lu of %d bytes\n", len, want);
                len = static_cast<unsigned long>(want);
            }
            // A quiet line is read one byte at a time (nothing announced);
            // what came with that byte is taken at once, so the burst goes
            // to the pipe in one piece instead of a byte and the rest. (A
            // device that reads what is there has given it all.)
            HELDBYTES held{this, buffer.get(), 0, len};
            tBatch = &batch;
            signed char const end = reader.ReadSome ? 0 : TakeAnnounced(*device, held);
            reader.LastRead = held.End;
            if (lends)
                NoteReaderFlood(reader, held.End);
            std::lock_guard<std::mutex> guard(reader.Lock);
            if (reader.Comm) {
                if (held.End > held.Start)
                    reader.Comm->FeedData(buffer.get() + held.Start, static_cast<int>(held.End - held.Start));
                // A carried batch is told when the device is about to
                // wait (ReaderQuiet), unless it has grown enough already.
                ++batch.Reads;
                if (!carried || end != 0 || batch.Reads >= kCarriedReads || reader.Comm->PipeFill() >= kBatchNotice)
                    reader.Comm->TellSessionOwed();
                reader.Comm->SetActivity();
                // The end found behind the bytes (a device says so once).
                if (end != 0)
                    reader.Comm->Session.DeviceEndNotification();
            }
            tBatch = nullptr;
            backoff = 0;
            failing = end != 0;
        } else {
            // Whatever the batch owes goes before the news of the end.
            tellOwed();
            // A failed read, or the end of the stream: the line is quiet
            // until the device closes. Wait, never spin. The session looks
            // at the carrier at once when it happens first (also right
            // after a read that gave nothing, such as a Telnet device's
            // read of negotiation alone).
            if (rc != 0 && !failing) {
                std::lock_guard<std::mutex> guard(reader.Lock);
                if (reader.Comm)
                    reader.Comm->Session.DeviceEndNotification();
            }
            failing = rc != 0;
            backoff = backoff ? std::min(backoff * 2, 250) : 10;
            reader.Stop.Wait(backoff);
        }
        reader.Go.Wait(-1);
        if (reader.Stop.IsSet())
            break;
    }
    tellOwed();
    if (lends)
        device->HandleDeviceCommand("READLEND", answer, sizeof answer, nullptr);
    if (carried) {
        device->HandleDeviceCommand("READWAITHOOK", answer, sizeof answer, nullptr);
        tCarried = nullptr;
    }
    LOGIT("COMM::ComBackgroundDaemon done\n");
}

void COMM::ReaderQuiet(void* context)
{
    // On the reader thread, inside the device's Read: the line is quiet.
    BATCH* b = tCarried;
    if (!b || !(b->OwedData || b->OwedMarker))
        return;
    READER& reader = *static_cast<READER*>(context);
    std::lock_guard<std::mutex> guard(reader.Lock);
    BATCH* const feeding = tBatch;
    tBatch = b;
    if (reader.Comm)
        reader.Comm->TellSessionOwed();
    tBatch = feeding;
}

bool COMM::LendOffer(void* context, int fd)
{
    // On the reader thread, inside the device's Read, the batch told: the
    // line is quiet. A flood's pieces stay with this thread, and so does
    // what a transfer reads.
    READER& reader = *static_cast<READER*>(context);
    {
        std::lock_guard<std::mutex> guard(reader.Lock);
        COMM* const comm = reader.Comm;
        if (!comm || comm->Stopping.load() || reader.LastRead >= static_cast<unsigned long>(LENTREAD) ||
            std::chrono::steady_clock::now().time_since_epoch().count() < reader.HoldOffUntil.load() ||
            comm->PipeFill() >= kLendBytes || comm->SemiPipe.waiting.load() > 0 ||
            comm->Session.IsTransferActive() || !comm->Session.InputToSession())
            return false;
    }
    {
        std::lock_guard<std::mutex> guard(reader.LendLock);
        if (reader.LendOver)
            return false;
        reader.Lent = true;
        reader.LendOpen = true;
        reader.LentFd = fd;
    }
    reader.Lends.fetch_add(1, std::memory_order_relaxed);
    // The main thread watches the descriptor from its next turn; what
    // comes meanwhile waits there for it.
    std::shared_ptr<READER> const keep = reader.shared_from_this();
    if (plat::PostTask([keep] { SettleLend(*keep); }) != plat::kNoErr) {
        // No loop to watch it. A close on the main thread may have ended
        // the lend meanwhile (EndLend) and given it back: then the lend was
        // made and is over, and the device, which counted it off with the
        // GiveBack, must not count it off again as one never made.
        std::lock_guard<std::mutex> guard(reader.LendLock);
        bool const givenBack = !reader.LendOpen;
        reader.Lent = reader.LendOpen = false;
        return givenBack;
    }
    return true;
}

void COMM::LendReclaim(void* context)
{
    // On the reader thread: once the lock is had, the main thread has fed
    // what it read and reads no more.
    READER& reader = *static_cast<READER*>(context);
    {
        std::lock_guard<std::mutex> guard(reader.LendLock);
        if (!reader.Lent)
            return;
        reader.Lent = false;
    }
    std::shared_ptr<READER> const keep = reader.shared_from_this();
    plat::PostTask([keep] { SettleLend(*keep); });
}

void COMM::SettleLend(READER& reader)
{
    bool lent;
    bool give = false;
    int fd;
    {
        std::lock_guard<std::mutex> guard(reader.LendLock);
        lent = reader.Lent;
        fd = reader.LentFd;
        if (!lent && reader.LendOpen) {
            reader.LendOpen = false;
            give = true;
        }
    }
    if (reader.Watch && (!lent || reader.WatchedFd != fd)) {
        plat::RemoveFdWatch(reader.Watch);
        reader.Watch = nullptr;
        reader.WatchedFd = -1;
    }
    if (lent && !reader.Watch) {
        READER* const r = &reader;
        reader.Watch = plat::WatchReadable(fd, [r] { LentInput(*r); });
        reader.WatchedFd = fd;
        if (!reader.Watch) {
            // No loop to watch it (no application): the reader keeps it.
            std::lock_guard<std::mutex> guard(reader.LendLock);
            reader.Lent = false;
            give = reader.LendOpen;
            reader.LendOpen = false;
        }
    }
    // Last: the device's Read may offer the descriptor again from here on.
    if (give)
        reader.Lend.GiveBack(reader.Lend.Device);
}

void COMM::LentInput(READER& reader)
{
    bool over = false;
    // What this read feeds is told once the line is settled, by running
    // the pass here (ComDataHere) rather than by a notice this thread
    // would post to itself: a wake-up of its own loop, a poll and a read
    // per typed key's echo. A batch of the pipe's notice or more is told
    // as it comes.
    BATCH batch{nullptr};
    COMM* told = nullptr;
    {
        std::lock_guard<std::mutex> guard(reader.LendLock);
        COMM* const comm = reader.Comm; // set and cleared on this thread
        if (reader.Lent && comm) {
            // Never held back at the pipe's limit on this thread: a held
            // screen's input, and a flood, go to the reader thread.
            if (comm->Stopping.load() || comm->PipeFill() > PIPELIMIT - LENTREAD || comm->Session.IsTransferActive() ||
                !comm->Session.InputToSession()) {
                over = true;
            } else {
                char buf[LENTREAD];
                static_assert(kFloodRead <= LENTREAD);
                long const n = reader.Lend.ReadLent(reader.Lend.Device, buf, sizeof buf);
                bool flood = n >= static_cast<long>(sizeof buf);
                if (n > 0) {
                    auto const now = std::chrono::steady_clock::now();
                    auto const sinceKey = now - reader.KeyWrittenAt;
                    if (reader.EchoOwed) {
                        reader.EchoOwed = false;
                        reader.Echoes = sinceKey <= kEchoWait;
                    }
                    reader.LentBytes += static_cast<uint64_t>(n);
                    batch.Comm = comm;
                    BATCH* const outer = tBatch;
                    tBatch = &batch;
                    comm->FeedData(buf, static_cast<int>(n));
                    tBatch = outer;
                    told = comm;
                    comm->SetActivity();
                    bool const unasked = n >= kFloodRead && sinceKey > kKeyAnswer;
                    flood = reader.LentReads.Add(now, n) || flood || unasked;
                    if (flood)
                        reader.HoldOff(now);
                }
                over = n < 0 || flood;
            }
        } else {
            over = true;
        }
        if (over)
            reader.Lent = false;
    }
    if (over)
        SettleLend(reader);
    if (told && (batch.OwedMarker || (batch.OwedData && told->Session.InputToSession())))
        told->Session.ComDataHere();
}

bool COMM::LentHere() const
{
    return Reader && Reader->Watch;
}

uint64_t COMM::LendsMade() const
{
    return Reader ? Reader->Lends.load(std::memory_order_relaxed) : 0;
}

uint64_t COMM::BytesReadLent() const
{
    return Reader ? Reader->LentBytes : 0;
}

void COMM::NoteReaderFlood(READER& reader, unsigned long bytes)
{
    // On the reader thread, after each read of a line it may lend.
    auto const now = std::chrono::steady_clock::now();
    if (reader.ReaderReads.Add(now, static_cast<long>(bytes)))
        reader.HoldOff(now);
}

void COMM::AwaitEcho(READER& reader)
{
    // A typed key's bytes went to the line lent to this thread: its echo is
    // waited for once the key's handlers are done and read at once, ahead
    // of the loop's turn and of the window-system events that came with the
    // key, and painted with the key's own request to the window system.
    // Without a typed key (a script's or a paste's bytes) nothing happens.
    std::shared_ptr<READER> const keep = reader.shared_from_this();
    int const wait = reader.Echoes ? static_cast<int>(kEchoWait.count()) : 0;
    COMM* const comm = reader.Comm;
    auto missed = [keep, wait] {
        keep->Echoes = false;
        if (wait > 0 && keep->Comm)
            ++keep->Comm->EchoWaitCount.Missed;
    };
    if (comm && plat::AwaitAfterKey(reader.Watch, wait, std::move(missed))) {
        reader.EchoOwed = true;
        reader.KeyWrittenAt = std::chrono::steady_clock::now();
        ++(wait > 0 ? comm->EchoWaitCount.Waited : comm->EchoWaitCount.Polled);
    }
}

void COMM::EndLend(bool closing)
{
    if (!Reader)
        return;
    {
        std::lock_guard<std::mutex> guard(Reader->LendLock);
        Reader->Lent = false;
        Reader->LendOver = Reader->LendOver || closing;
    }
    SettleLend(*Reader);
}

int COMM::FeedData(char const* data, int len)
{
    if (!data)
        return -1;
    if (len == -1)
        len = static_cast<int>(strlen(data));
    if (!SemiPipe.data)
        return -1;
    int l = len;
    if (!(l > 0)) {
        AssertMsg(0, "l>0", __FILE__, __LINE__);
        return -1;
    }
    bool transfer = Session.IsTransferActive();
    if (!Session.IsBackgroundTab())
        Session.SetStatusbarLed(2, true, 0);
    unsigned char const* src = reinterpret_cast<unsigned char const*>(data);
    int done = 0;
    int limit = -1;
    for (;;) {
        // The room behind the entries is filled first and published after:
        // the takers never look past `in`, and never need the writer's lock.
        SemiPipe.Producer.Obtain();
        uint32_t const in = SemiPipe.in.load(std::memory_order_relaxed);
        int fill = static_cast<int>(in - SemiPipe.out.load(std::memory_order_acquire));
        if (limit < 0) {
            limit = transfer ? SemiPipe.size : std::min(PIPELIMIT, SemiPipe.size);
            if (fill > limit)
                limit = fill;
        }
        int n = std::min(limit - fill, len - done);
        if (n > 0) {
            int const tail = static_cast<int>(in % static_cast<uint32_t>(SemiPipe.size));
            int const first = std::min(n, SemiPipe.size - tail);
            memcpy(SemiPipe.data + tail, src + done, static_cast<size_t>(first));
            memcpy(SemiPipe.data, src + done + first, static_cast<size_t>(n - first));
            SemiPipe.in.store(in + static_cast<uint32_t>(n), std::memory_order_seq_cst);
            done += n;
            fill += n;
            if (fill > SemiPipe.maxfill.load(std::memory_order_relaxed))
                SemiPipe.maxfill.store(fill, std::memory_order_relaxed);
            if (SemiPipe.waiting.load(std::memory_order_seq_cst) > 0)
                SemiPipe.Data.Post();
        }
        SemiPipe.Producer.Release();
        // Asked now, not when the call began: a transfer that ended while
        // this call was held back has handed the input to the session,
        // whose last pass may have found the pipe empty before these
        // entries came. (A transfer that leaves the data to the session
        // has it told as it comes too: the passes take a long record's
        // first part while the rest is read.)
        if (n > 0 && Session.InputToSession())
            TellSession(false);
        if (done >= len)
            break;
        // Held back until the takers have brought the fill down to the
        // low-water mark, an eighth of the limit: each wake-up (a system
        // call on the taking side, and on a virtual machine a costly one)
        // then makes room for most of a pipe, not just for the rest of
        // this batch, while what is left still keeps the takers busy until
        // this thread has filled the pipe again. A closing device ends the
        // wait (the rest of the batch goes with it).
        int const low = limit / 8;
        if (PipeFill() > low) {
            // (Whatever a batch still owes the session is told first.)
            TellSessionOwed();
            LOGIT("COMM::FeedData waiting for data to clear (%d of %d left)\n", len - done, len);
            WaitForSpace(low);
        }
        if (Stopping.load()) {
            LOGIT("COMM::FeedData drops %d bytes: the device closes\n", len - done);
            break;
        }
    }
    Session.Trace('I', data, done);
    return 0;
}

void COMM::WaitForSpace(int low)
{
    // The thread sleeps until the reading side has brought the fill down
    // to the mark (DropFront wakes it) or the device closes: it never
    // spins, and a reading side that keeps taking pays one wake-up for
    // most of a pipe. Announce first, look after: a taker moving `out` on
    // either sees the mark (and moves `space` on) or is seen.
    while (PipeFill() > low && !Stopping.load()) {
        uint32_t const seen = SemiPipe.space.load(std::memory_order_seq_cst);
        SemiPipe.lowwater.store(low, std::memory_order_seq_cst);
        if (PipeFill() > low && !Stopping.load())
            SemiPipe.space.wait(seen, std::memory_order_seq_cst);
        SemiPipe.lowwater.store(-1, std::memory_order_relaxed);
    }
}

int COMM::FeedMarker(wchar_t marker)
{
    if (!SemiPipe.data)
        return 0;
    if (tHeld && tHeld->Comm == this && tHeld->End > tHeld->Start) {
        FeedData(tHeld->Data + tHeld->Start, static_cast<int>(tHeld->End - tHeld->Start));
        tHeld->Start = tHeld->End;
    }
    SemiPipe.Producer.Obtain();
    uint32_t const in = SemiPipe.in.load(std::memory_order_relaxed);
    int const fill = static_cast<int>(in - SemiPipe.out.load(std::memory_order_acquire));
    if (!(fill < this->SemiPipe.size - 1)) {
        SemiPipe.Producer.Release();
        AssertMsg(0, "this->SemiPipe.fill < this->SemiPipe.size-1", __FILE__, __LINE__);
        return 0;
    }
    ++tMarkersFed;
    uint32_t const value = static_cast<uint32_t>(marker);
    // An entry that fits a byte is one; a marker waits in the side queue
    // with its place, and its slot holds 0.
    SemiPipe.data[in % static_cast<uint32_t>(SemiPipe.size)] = static_cast<uint8_t>(value <= 255 ? value : 0);
    if (value > 255) {
        std::lock_guard<std::mutex> guard(SemiPipe.MarkerLock);
        SemiPipe.markers.push_back({in, value});
        SemiPipe.markercount.fetch_add(1, std::memory_order_release);
    }
    SemiPipe.in.store(in + 1, std::memory_order_seq_cst);
    if (fill + 1 > SemiPipe.maxfill.load(std::memory_order_relaxed))
        SemiPipe.maxfill.store(fill + 1, std::memory_order_relaxed);
    if (SemiPipe.waiting.load(std::memory_order_seq_cst) > 0)
        SemiPipe.Data.Post();
    SemiPipe.Producer.Release();
    TellSession(true);
    return 1;
}

void COMM::TellSession(bool marker)
{
    BATCH* b = tBatch;
    if (b && b->Comm != this)
        b = nullptr;
    if (b && PipeFill() < kBatchNotice) {
        (marker ? b->OwedMarker : b->OwedData) = true;
        return;
    }
    // What the batch owed goes with this notice.
    if (b) {
        b->OwedData = b->OwedMarker = false;
        b->Reads = 0;
    }
    Session.ComDataNotification(false);
}

void COMM::TellSessionOwed()
{
    BATCH* b = tBatch;
    if (!b || b->Comm != this || !(b->OwedData || b->OwedMarker))
        return;
    // Data owed only while no transfer reads the input (as FeedData asks).
    if (b->OwedMarker || Session.InputToSession())
        Session.ComDataNotification(false);
    b->OwedData = b->OwedMarker = false;
    b->Reads = 0;
}

bool COMM::WaitForEntries(int timeout_ms)
{
    int waited = 0;
    while (PipeFill() == 0) {
        if (waited >= timeout_ms)
            return false;
        // The main thread waiting here watches nothing: a line lent to it
        // goes back to the reader thread first.
        if (waited == 0 && TARVOAPP::IsMainThread())
            EndLend(false);
        // Announce first, look after: a writer publishing entries either
        // sees the waiter or is seen.
        SemiPipe.Data.Reset();
        SemiPipe.waiting.fetch_add(1, std::memory_order_seq_cst);
        if (PipeFill() == 0)
            SemiPipe.Data.Wait(50);
        SemiPipe.waiting.fetch_sub(1, std::memory_order_relaxed);
        waited += 50;
    }
    return true;
}

int COMM::BatchLength(uint32_t out, int max, uint32_t* marker)
{
    int want = std::min(max, static_cast<int>(SemiPipe.in.load(std::memory_order_acquire) - out));
    *marker = 0;
    if (want > 0 && SemiPipe.markercount.load(std::memory_order_acquire) > 0) {
        // A marker ends the batch.
        std::lock_guard<std::mutex> guard(SemiPipe.MarkerLock);
        uint32_t const distance = SemiPipe.markers.front().at - out;
        if (distance < static_cast<uint32_t>(want)) {
            want = static_cast<int>(distance) + 1;
            *marker = SemiPipe.markers.front().value;
            SemiPipe.markers.pop_front();
            SemiPipe.markercount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    return std::max(want, 0);
}

int COMM::TakeEntries(uint8_t* bytes, int max, uint32_t* marker)
{
    uint32_t const out = SemiPipe.out.load(std::memory_order_relaxed);
    int const want = BatchLength(out, max, marker);
    int const head = static_cast<int>(out % static_cast<uint32_t>(SemiPipe.size));
    int const first = std::min(want, SemiPipe.size - head);
    memcpy(bytes, SemiPipe.data + head, static_cast<size_t>(first));
    memcpy(bytes + first, SemiPipe.data, static_cast<size_t>(want - first));
    DropFront(out, want);
    return want;
}

int COMM::GetPipeData(uint32_t* buffer, int* count, int timeout_ms)
{
    if (!buffer || !count || !SemiPipe.data) {
        if (count)
            *count = 0;
        return PIPE_EMPTY;
    }
    if (!WaitForEntries(std::max(timeout_ms, 0))) {
        *count = 0;
        return PIPE_EMPTY;
    }
    SemiPipe.Consumer.Obtain();
    uint32_t const out = SemiPipe.out.load(std::memory_order_relaxed);
    uint32_t marker = 0;
    int const taken = BatchLength(out, *count, &marker);
    int const head = static_cast<int>(out % static_cast<uint32_t>(SemiPipe.size));
    int const first = std::min(taken, SemiPipe.size - head);
    WidenBytes(buffer, SemiPipe.data + head, first);
    WidenBytes(buffer + first, SemiPipe.data, taken - first);
    if (marker)
        buffer[taken - 1] = marker;
    DropFront(out, taken);
    SemiPipe.Consumer.Release();
    *count = taken;
    if (taken > 0 && !Session.IsBackgroundTab())
        Session.SetStatusbarLed(2, true, 0);
    return taken > 0 ? 0 : PIPE_EMPTY;
}

void COMM::DropFront(uint32_t out, int n)
{
    if (n <= 0)
        return;
    uint32_t const now = out + static_cast<uint32_t>(n);
    SemiPipe.out.store(now, std::memory_order_seq_cst);
    // A held-back writer that asked for it is woken once the fill is down
    // to its mark.
    int low = SemiPipe.lowwater.load(std::memory_order_seq_cst);
    if (low >= 0 && static_cast<int>(SemiPipe.in.load(std::memory_order_acquire) - now) <= low &&
        SemiPipe.lowwater.compare_exchange_strong(low, -1)) {
        SemiPipe.wakeups.fetch_add(1, std::memory_order_relaxed);
        SemiPipe.space.fetch_add(1, std::memory_order_seq_cst);
        SemiPipe.space.notify_one();
    }
}

int COMM::FlushInputBuffer(int keep)
{
    if (!SemiPipe.data)
        return 0;
    SemiPipe.Consumer.Obtain();
    uint32_t const out = SemiPipe.out.load(std::memory_order_relaxed);
    int const fill = static_cast<int>(SemiPipe.in.load(std::memory_order_acquire) - out);
    int const drop = std::max(0, fill - std::max(0, keep));
    if (drop > 0 && SemiPipe.markercount.load(std::memory_order_acquire) > 0) {
        std::lock_guard<std::mutex> guard(SemiPipe.MarkerLock);
        while (!SemiPipe.markers.empty() && SemiPipe.markers.front().at - out < static_cast<uint32_t>(drop)) {
            SemiPipe.markers.pop_front();
            SemiPipe.markercount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    DropFront(out, drop);
    SemiPipe.Consumer.Release();
    LOGIT("COMM::FlushInputBuffer keep= %d, dropped %d\n", keep, drop);
    return drop;
}

int COMM::PipeFill()
{
    // `out` first: `in` never falls behind it.
    uint32_t const out = SemiPipe.out.load(std::memory_order_acquire);
    return static_cast<int>(SemiPipe.in.load(std::memory_order_acquire) - out);
}

int COMM::PipeMaxFill()
{
    return SemiPipe.maxfill.load(std::memory_order_relaxed);
}

namespace {
thread_local int tSecretDepth = 0;
} // namespace

COMM::SECRETSCOPE::SECRETSCOPE()
{
    ++tSecretDepth;
}

COMM::SECRETSCOPE::~SECRETSCOPE()
{
    --tSecretDepth;
}

bool COMM::InSecretScope()
{
    return tSecretDepth > 0;
}

void COMM::TraceBytes(char direction, uint32_t value)
{
    LOGIT("%c%02X ", direction, value);
    if (++TraceColumn % 16 == 0)
        LOGIT("\n");
}


// The reading side (read buffer, unget stack) belongs to one thread at a
// time: the thread that takes it keeps it while entries are left in it and
// gives it up when they are read (or at a hand-over point). So a character
// costs no locked instruction, and a second thread that wants to read
// meanwhile gets 256.
DWORD COMM::NewThreadTag()
{
    return static_cast<DWORD>(gettid());
}

bool COMM::EnterReader()
{
    DWORD me = ThreadTag();
    DWORD owner = ReadOwner.load(std::memory_order_relaxed);
    if (owner == me)
        return true;
    if (owner != 0)
        return false;
    return ReadOwner.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed);
}

void COMM::LeaveReaderIfDone()
{
    if (ReadPtr >= ReadEnd && ReadMarker == 0 && UngetCount == 0)
        ReadOwner.store(0, std::memory_order_release);
}

void COMM::HandOverReader()
{
    if (ReadOwner.load(std::memory_order_relaxed) == ThreadTag())
        ReadOwner.store(0, std::memory_order_release);
}

int COMM::NextCharSlow(int timeout_ms)
{
    if (!CurDevice) {
        if (timeout_ms > 0)
            OSYS::Sleep(timeout_ms);
        return COMM_NOCHAR;
    }
    if (!EnterReader())
        return COMM_NOCHAR;
    uint32_t c;
    if (UngetCount > 0) {
        c = Unget[--UngetCount];
        UpdateFastEnd();
        LeaveReaderIfDone();
        return static_cast<int>(c);
    }
    if (ReadPtr >= ReadEnd && ReadMarker == 0) {
        // The next batch from the pipe: bytes, perhaps ended by a marker.
        ReadPtr = ReadEnd = 0;
        uint32_t marker = 0;
        int n = 0;
        if (SemiPipe.data && WaitForEntries(std::max(timeout_ms, 0))) {
            SemiPipe.Consumer.Obtain();
            n = TakeEntries(ReadBuf, READBUFSIZE, &marker);
            SemiPipe.Consumer.Release();
        }
        if (n == 0) {
            UpdateFastEnd();
            LeaveReaderIfDone();
            return COMM_NOCHAR;
        }
        ReadEnd = marker ? n - 1 : n;
        ReadMarker = marker;
        UpdateFastEnd();
        bool transfer = Session.IsTransferActive();
        if (!Session.IsBackgroundTab()) {
            long long now = OSYS::RelTime();
            if (now - LastRecvLight >= 49) {
                LastRecvLight = now;
                Session.SetStatusbarLed(2, true, 0);
            }
        }
        Counters[transfer ? 2 : 0].fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    }
    if (ReadPtr < ReadEnd) {
        c = ReadBuf[ReadPtr++];
    } else {
        c = ReadMarker;
        ReadMarker = 0;
    }
    if (HexTrace && (!Session.IsTransferActive() || LOGIF(4, nullptr)))
        TraceBytes('i', c);
    LeaveReaderIfDone();
    return static_cast<int>(c);
}

int COMM::ReadData(char* buf, int max, int timeout_ms)
{
    if (!buf || max <= 0)
        return 0;
    if (!CurDevice) {
        if (timeout_ms > 0)
            OSYS::Sleep(timeout_ms);
        return 0;
    }
    if (!EnterReader())
        return 0;
    int n = 0;
    // What was given back comes first, up to a marker among it.
    while (n < max && UngetCount > 0 && Unget[UngetCount - 1] <= 255)
        buf[n++] = static_cast<char>(Unget[--UngetCount]);
    if (UngetCount == 0) {
        // Then the rest of the batch in the read buffer.
        int const held = std::min(max - n, ReadEnd - ReadPtr);
        if (held > 0) {
            memcpy(buf + n, ReadBuf + ReadPtr, static_cast<size_t>(held));
            ReadPtr += held;
            n += held;
        }
        if (n < max && ReadPtr >= ReadEnd && ReadMarker == 0) {
            // Then straight from the pipe into the caller's buffer; only
            // an empty answer waits. A marker that ends what was taken
            // stays behind as the read buffer's own.
            ReadPtr = ReadEnd = 0;
            uint32_t marker = 0;
            int got = 0;
            if (SemiPipe.data && WaitForEntries(n > 0 ? 0 : std::max(timeout_ms, 0))) {
                SemiPipe.Consumer.Obtain();
                got = TakeEntries(reinterpret_cast<uint8_t*>(buf + n), max - n, &marker);
                SemiPipe.Consumer.Release();
            }
            if (got > 0) {
                Counters[Session.IsTransferActive() ? 2 : 0].fetch_add(static_cast<uint32_t>(got),
                                                                       std::memory_order_relaxed);
                if (!Session.IsBackgroundTab()) {
                    long long const now = OSYS::RelTime();
                    if (now - LastRecvLight >= 49) {
                        LastRecvLight = now;
                        Session.SetStatusbarLed(2, true, 0);
                    }
                }
                ReadMarker = marker;
                n += marker ? got - 1 : got;
            }
        }
    }
    if (HexTrace && (!Session.IsTransferActive() || LOGIF(4, nullptr))) {
        for (int i = 0; i < n; ++i)
            TraceBytes('i', static_cast<unsigned char>(buf[i]));
    }
    // Nothing taken with a marker next: the caller takes it with ReadChar.
    bool const markerNext = n == 0 && (UngetCount > 0 || (ReadPtr >= ReadEnd && ReadMarker != 0));
    UpdateFastEnd();
    LeaveReaderIfDone();
    return markerNext ? -1 : n;
}

namespace {

inline uint32_t Entry(char c)
{
    return static_cast<unsigned char>(c);
}

inline uint32_t Entry(wchar_t c)
{
    return static_cast<uint32_t>(c);
}

} // namespace

template <class CHAR>
void COMM::UngetEntries(CHAR const* data, int n)
{
    if (!this->CurDevice) {
        AssertMsg(0, "this->CurDevice", __FILE__, __LINE__);
        return;
    }
    if (!data || n <= 0)
        return;
    if (!EnterReader()) {
        LOGIT("COMM::UngetData: another thread reads, %d entries dropped\n", n);
        return;
    }
    // What will be read: the new entries in the order given, then what the
    // stack held before; of that, the last UNGETSIZE entries stay. The
    // stack never holds more than that, so only new entries can go: the
    // first ones.
    int const drop = std::max(0, n + UngetCount - UNGETSIZE);
    for (int i = n - 1; i >= drop; --i)
        Unget[UngetCount++] = Entry(data[i]);
    UpdateFastEnd();
    LeaveReaderIfDone();
}

void COMM::UngetData(char* data, int n)
{
    UngetEntries(data, n);
}

void COMM::UngetData(wchar_t* data, int n)
{
    UngetEntries(data, n);
}

int COMM::QueryNumAvail()
{
    if (!CurDevice)
        return 0;
    if (EnterReader()) {
        int held = UngetCount ? UngetCount : ReadEnd - ReadPtr + (ReadMarker ? 1 : 0);
        LeaveReaderIfDone();
        if (held > 0)
            return held;
    } else {
        // Another thread holds the reading side, with entries left in it.
        return std::max(1, PipeFill());
    }
    int fill = PipeFill();
    if (fill > 0 && !Session.IsBackgroundTab())
        Session.SetStatusbarLed(2, true, 0);
    return fill;
}

int COMM::QueryOnline()
{
    return CurDevice ? CurDevice->QueryOnline() : 0;
}

int COMM::QuerySpeed()
{
    return CurDevice ? CurDevice->QuerySpeed() : 0;
}

int COMM::PrepareForFileTransfer(signed char mode)
{
    // A transfer thread reads from here on: what this thread has not read
    // yet goes with the reading side, and the device is read by the reader
    // thread alone.
    EndLend(false);
    HandOverReader();
    if (!CurDevice || mode == 2)
        return 0;
    return CurDevice->PrepareForFileTransfer(mode);
}

int COMM::CleanupAfterFileTransfer(signed char mode)
{
    // The transfer's thread has ended (or ends its own state here): what it
    // left unread belongs to the session again, whichever thread took it.
    ReadOwner.store(0, std::memory_order_release);
    if (!CurDevice || !Session.IsTransferActive() || mode == 0)
        return 0;
    return CurDevice->CleanupAfterFileTransfer(mode);
}

int COMM::ProcessKey(KEYBOARDEVENT const& event)
{
    if (!CurDevice || (event.Flags & 0x100))
        return 0;
    return CurDevice->ProcessKey(event);
}

int COMM::SendBreak()
{
    if (!this->CurDevice) {
        AssertMsg(0, "this->CurDevice", __FILE__, __LINE__);
        return 0;
    }
    if (!Session.IsBackgroundTab())
        Session.SetStatusbarLed(3, true, 0);
    int rc = CurDevice->SendBreak();
    SetActivity();
    return rc;
}

void COMM::WriteData(char const* data, long len)
{
    if (!CurDevice) {
        if (!Session.Unattended())
            Session.ErrorMsg(OSYS::GetStringFromResource("IDS_WRITEER_NOIODEVICE").Buf());
        return;
    }
    if (!data)
        return;
    if (len == -1)
        len = static_cast<long>(strlen(data));
    if (len <= 0)
        return;
    if (!Session.IsBackgroundTab())
        Session.SetStatusbarLed(3, true, 0);
    bool transfer = Session.IsTransferActive();
    // A block terminal's records are binary: no table, no parity touches
    // them, and each write reaches the device whole, as one record.
    EMULATIONAPI* emu = Session.Emulation();
    bool const raw = emu && emu->NoTranslateDatastream();
    bool const record = emu && emu->WantStreamMarkers();

    // Always a copy: the output hook may rewrite the bytes in place.
    char local[1024];
    std::unique_ptr<char[]> heap;
    char* buf = local;
    // Gives the kept copy back, however this call ends.
    struct SPAREHOLD {
        std::atomic<bool>* busy = nullptr;
        ~SPAREHOLD()
        {
            if (busy)
                busy->store(false, std::memory_order_release);
        }
    } spare;
    size_t const size = static_cast<size_t>(len);
    if (size > sizeof local) {
        if (size <= COMMWRITER::LIMIT && !WriteSpareBusy.exchange(true, std::memory_order_acquire)) {
            spare.busy = &WriteSpareBusy;
            if (WriteSpareSize < size) {
                // Grown by halves at least, so that rising lengths do not
                // make it anew each time.
                size_t const grown = std::min(COMMWRITER::LIMIT, std::max(size, WriteSpareSize + WriteSpareSize / 2));
                WriteSpare.reset();
                WriteSpareSize = 0;
                WriteSpare.reset(new char[grown]);
                WriteSpareSize = grown;
            }
            buf = WriteSpare.get();
        } else {
            heap.reset(new char[size]);
            buf = heap.get();
        }
    }
    memcpy(buf, data, static_cast<size_t>(len));
    int n = static_cast<int>(len);
    if (!transfer && !raw) {
        Session.TranslateOut(buf, n);
        if (Session.Software7E1()) {
            for (int i = 0; i < n; ++i)
                buf[i] = EvenParity7(static_cast<unsigned char>(buf[i]));
        }
    }
    // The hook library sees the bytes before the trace and the device, and
    // what it leaves is what goes out; it never gets more than the block.
    long hooked = n;
    Session.CallHook(4, buf, &hooked);
    n = static_cast<int>(std::clamp(hooked, 0L, len));
    bool const secret = InSecretScope();
    if (n > 0)
        Session.Trace(secret ? 'S' : 'O', buf, n);
    if (!secret && LOGIF(128, nullptr) && (!transfer || LOGIF(4, nullptr))) {
        for (int i = 0; i < n; ++i)
            TraceBytes('o', static_cast<unsigned char>(buf[i]));
    }
    if (n > 0) {
        if (Writer.Running())
            Writer.Put(buf, static_cast<size_t>(n), !TARVOAPP::IsMainThread(), record);
        else
            CurDevice->Write(buf, n);
        if (Reader && Reader->Watch && TARVOAPP::IsMainThread())
            AwaitEcho(*Reader);
    }
    SetSuppressAsyncChangeTracking(0);
    SetActivity();
    Counters[transfer ? 3 : 1].fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
}

void COMM::WriteChar(char c)
{
    if (!CurDevice)
        return;
    WriteCell ^= 1;
    WriteCells[WriteCell] = c;
    WriteData(&WriteCells[WriteCell], 1);
}

bool COMM::SendsUtf8()
{
    EMULATIONAPI* emu = Session.Emulation();
    return (Session.CodePage() == 1000 || (emu && emu->CheckFlag(EMUFLAG_UTF8CONVERSION))) &&
           !(emu && emu->CheckFlag(EMUFLAG_NOUNICODE));
}

void COMM::PrintString(char const* text)
{
    if (!text)
        return;
    if (!SendsUtf8()) {
        WriteData(text, -1);
        return;
    }
    WSTRING wide(text, UNICODE_CPDEFAULT);
    STRING bytes(wide.Buf(), UNICODE_CPUTF8);
    WriteData(bytes.Buf(), bytes.Length());
}

void COMM::PrintStringW(wchar_t const* text)
{
    if (!text)
        return;
    int cp = Session.CodePage();
    STRING bytes(text, SendsUtf8() || cp == 1000 ? UNICODE_CPUTF8 : cp);
    WriteData(bytes.Buf(), bytes.Length());
}

int COMM::PurgeLine(int timeout_ms, signed char echo)
{
    long long start = OSYS::RelTime();
    int n = 0;
    std::string first;
    EMULATIONAPI* emu = echo ? Session.Emulation() : nullptr;
    for (;;) {
        int c = WaitChar(timeout_ms);
        if (c == COMM_NOCHAR)
            break;
        if (n < 64)
            first += static_cast<char>(c);
        ++n;
        if (emu) {
            char ch = static_cast<char>(c);
            emu->conputs(&ch, 1);
        }
        double seconds = static_cast<double>(OSYS::RelTime() - start) / 1000.0;
        if (seconds > 5.0 && (n / seconds < 2.0 || seconds > 10.0))
            break;
    }
    LOGIT("COMM::PurgeLine read %d: %.*s\n", n, static_cast<int>(first.size()), first.c_str());
    return n;
}

void COMM::ReportStatus()
{
    char parm[512];
    if (CurDevice)
        QueryParm(parm, sizeof parm);
    else
        snprintf(parm, sizeof parm, "<no device>");
    std::vector<char> block(4096, '\0');
    int len = snprintf(block.data(), block.size(),
                       "\x1b[2J\x1b[H\r\nCOMM-STATUS: \r\n\r\nDEVICE=%d\r\nDEVICE-PARAMETER=\"%s\"\r\n\r\n"
                       "TRANSFERBUFFER: SIZE= %d, MAXFILL= %d\r\n\r\n",
                       QueryIDFromCurrent(), VisibleText(parm).c_str(), SemiPipe.size, PipeMaxFill());
    len = std::clamp(len, 0, 4095);
    Session.ResetScreenMode();
    EMULATIONAPI* emu = Session.Emulation();
    if (emu)
        emu->conputs(block.data(), len);
    if (CurDevice) {
        std::vector<char> status(8192, '\0');
        CurDevice->StatusText(status.data());
        status[4095] = '\0';
        // A device's status lines may quote its peer (a host's name, a
        // certificate's subject): they keep their line ends and nothing
        // else that could steer the terminal.
        std::string const shown = VisibleText(status.data(), -1, true);
        if (emu)
            emu->conputs(shown.c_str(), static_cast<long>(shown.size()));
    }
}

int COMM::Connect(char const* target)
{
    if (!CurDevice)
        return 0;
    int rc = CurDevice->Connect(target);
    if (rc != 0) {
        for (auto& c : Counters)
            c.store(0, std::memory_order_relaxed);
    }
    return rc;
}

int COMM::AbortConnect()
{
    return CurDevice ? CurDevice->AbortConnect() : 0;
}

int COMM::Reset(signed char flag)
{
    return CurDevice ? CurDevice->Reset(flag) : 0;
}

int COMM::Disconnect()
{
    return CurDevice ? CurDevice->Disconnect() : 0;
}

int COMM::AcceptCalls(signed char on)
{
    if (!CurDevice)
        return on ? 0 : 1;
    int rc = CurDevice->AcceptCalls(on);
    if (rc != 0)
        AcceptState = on != 0;
    return rc;
}

int COMM::MakeMenu(MENU const& menu, signed char force)
{
    if (!force && !MenuRefreshWanted)
        return 0;
    Session.MakeDeviceMenu(menu, CurDevice);
    if (!force)
        MenuRefreshWanted = false;
    return 1;
}

int COMM::HandleMenuEvent(int id)
{
    return CurDevice ? CurDevice->HandleMenuEvent(id, nullptr) : 0;
}

void COMM::StartCommTimer(int ms)
{
    Session.StartWindowTimer(103, ms);
}

int COMM::HandleTimerEvent()
{
    Session.StopWindowTimer(103);
    return CurDevice ? CurDevice->HandleTimerEvent() : 0;
}

int COMM::HandleDeviceCommand(char const* cmd, char* result, int max, void*)
{
    return DeviceCommand(cmd, result, max, nullptr);
}

int COMM::StartDeviceCommand(char const* cmd, char* result, int max, std::shared_ptr<DEVICEREPLY> reply)
{
    return DeviceCommand(cmd, result, max, reply ? &reply : nullptr);
}

int COMM::DeviceCommand(char const* cmd, char* result, int max, std::shared_ptr<DEVICEREPLY>* reply)
{
    if (!CurDevice)
        return 0;
    char local[256] = {};
    if (!result) {
        result = local;
        max = sizeof local;
    }
    if (max < 1)
        return 0;
    // Writes queued before such a command belong where writes went before
    // it: the return a transfer sends for the prompt at its end reaches
    // the line, not the program the next transfer's channel starts (which
    // would take it for an answer of its protocol and wait for good).
    if (cmd && MovesWrites(cmd) && !Writer.WaitWritten(TARVOAPP::IsMainThread() ? kOrderMainMs : kOrderMs))
        LOGIT("COMM::DeviceCommand %s: %zu bytes queued before it are still not written\n", cmd, Writer.Pending());
    // The device answers into a roomy copy; the caller gets at most max
    // characters with the NUL, whatever the device wrote.
    std::vector<char> answer(static_cast<size_t>(max) + 8192, '\0');
    memcpy(answer.data(), result, strnlen(result, static_cast<size_t>(max - 1)));
    int rc = CurDevice->HandleDeviceCommand(cmd, answer.data(), max, reply);
    size_t used = strnlen(answer.data(), answer.size());
    if (used >= static_cast<size_t>(max)) {
        AssertMsg(0, "(int)strlen(result)<rmax", __FILE__, __LINE__, cmd, true);
        used = static_cast<size_t>(max - 1);
    }
    memcpy(result, answer.data(), used);
    result[used] = '\0';
    return rc;
}

int COMM::CanAccept()
{
    return CurDevice ? CurDevice->CanAccept() : 0;
}

int COMM::TrackChanges()
{
    if (!CurDevice || SuppressAsyncTracking.load(std::memory_order_relaxed))
        return 0;
    return CurDevice->TrackChanges();
}

void COMM::SetSuppressAsyncChangeTracking(signed char on)
{
    SuppressAsyncTracking.store(on != 0, std::memory_order_relaxed);
}

int COMM::IsAcceptActive()
{
    return AcceptState ? 1 : 0;
}
