// PIPERPC: calls between processes over FIFOs or TCP.
#include "velmot/channels/piperpc.h"

#include "velmot/channels/pipeio.h"
#include "velmot/channels/tcpio.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

constexpr char const* kPiperpcSource = "piperpc";

// The link whose incoming call this thread runs (null: none).
thread_local PIPERPC const* tHandling = nullptr;
// The reader reads this much per pass, waiting at most kReadWaitMs.
constexpr int kReadChunk = 1023;
constexpr int kReadWaitMs = 60000;
// A client's RpcConnect tries MakeCall up to 10 times and sleeps 500 ms between failed tries, so
// it sleeps for at most 9 × 500 = 4500 ms on top of the time the calls themselves take.
constexpr int kConnectTries = 10;
constexpr int kConnectPauseMs = 500;

// The process-wide call counter: every call gets its own id, 1 first.
std::atomic<uint32_t> gCallCounter{1};

bool StartsWith(char const* text, char const* prefix)
{
    // Only the first strlen(prefix) bytes are compared, and the comparison is case-sensitive; an
    // empty prefix matches any text.
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The address part of a target: without "TCP:" or "PIPE:".
char const* TargetAddress(char const* target)
{
    // For example, "TCP:5000" gives "5000" and "PIPE:ctl" gives "ctl"; a target with neither
    // prefix comes back whole.
    if (StartsWith(target, "TCP:"))
        return target + 4;
    if (StartsWith(target, "PIPE:"))
        return target + 5;
    return target;
}

} // namespace

// ---------------------------------------------------------------------------
// PIPERPCTHREADS

PIPERPCTHREADS::~PIPERPCTHREADS()
{
    // Every job that was handed out finishes first. Only then are the workers told to stop, and
    // Work returns only once its own Job is null and Stopping is set.
    WaitForAll();
    std::unique_lock<std::mutex> lock(Lock);
    Stopping = true;
    JobCame.notify_all();
    // The lock must be released before joining, because each worker needs Lock to wake up and
    // return.
    lock.unlock();
    for (WORKER& w : Workers) {
        if (w.Thread)
            OSYS::WaitThread(w.Thread, -1);
    }
}

// An idle live worker in any slot is preferred; otherwise a thread starts in the first empty slot.
// The method returns false when every slot is busy or the thread cannot be created.
bool PIPERPCTHREADS::StartThread(JOB job, void* arg)
{
    std::lock_guard<std::mutex> lock(Lock);
    WORKER* idle = nullptr;
    WORKER* empty = nullptr;
    for (WORKER& w : Workers) {
        if (w.Thread && !w.Job && !idle)
            idle = &w;
        if (!w.Thread && !empty)
            empty = &w;
    }
    if (idle) {
        idle->Job = job;
        idle->Arg = arg;
        // All workers share JobCame, but each one tests only its own Job, so only the chosen
        // worker goes on.
        JobCame.notify_all();
        return true;
    }
    if (!empty)
        return false;
    // The job is in place before the thread starts: it runs it first.
    empty->Job = job;
    empty->Arg = arg;
    // The slot's index travels as the second thread parameter; WorkerMain reads it back as Parm2,
    // and this object as Parm1.
    empty->Thread = OSYS::CreateThreadWithParm(&WorkerMain, reinterpret_cast<MSGWORD>(this),
                                               static_cast<MSGWORD>(empty - Workers));
    if (!empty->Thread) {
        // Job is cleared again on failure; otherwise WaitForAll would wait for ever on a job that
        // no thread runs.
        empty->Job = nullptr;
        return false;
    }
    return true;
}

unsigned long PIPERPCTHREADS::WorkerMain(MSGWORD parm)
{
    OSYS::InitThread();
    auto const* block = reinterpret_cast<THREADPARM2 const*>(parm);
    reinterpret_cast<PIPERPCTHREADS*>(block->Parm1)->Work(static_cast<int>(block->Parm2));
    return 0;
}

// The job runs outside the lock, so StartThread and WaitForAll are not blocked meanwhile. Clearing
// Job afterwards marks the worker idle for StartThread and done for WaitForAll and Running.
void PIPERPCTHREADS::Work(int index)
{
    WORKER& me = Workers[index];
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        JobCame.wait(lock, [&] { return me.Job || Stopping; });
        // Woken with no job means Stopping is set, and the thread ends.
        if (!me.Job)
            return;
        JOB const job = me.Job;
        void* const arg = me.Arg;
        lock.unlock();
        job(arg);
        lock.lock();
        me.Job = nullptr;
        me.Arg = nullptr;
        JobDone.notify_all();
    }
}

void PIPERPCTHREADS::WaitForAll()
{
    std::unique_lock<std::mutex> lock(Lock);
    // Jobs handed out while this method waits are waited for too: it returns only when no slot
    // holds a job at all.
    JobDone.wait(lock, [&] {
        for (WORKER const& w : Workers) {
            if (w.Job)
                return false;
        }
        return true;
    });
}

int PIPERPCTHREADS::Running()
{
    std::lock_guard<std::mutex> lock(Lock);
    int n = 0;
    for (WORKER const& w : Workers)
        n += w.Job != nullptr;
    return n;
}

// ---------------------------------------------------------------------------
// Frames

STRING PIPERPC::BuildFrame(char type, uint32_t id, char const* command, HASH const& payload)
{
    // The frame is laid out as STX, the type, "[id] ", then the command and a blank (left out for
    // '=' replies), then the Base64 payload and ETX. For example, call 7 "ping" gives STX '+' "[7]
    // ping " <payload> ETX. An empty payload adds no bytes.
    STRING body = payload.AsString();
    STRING mime = body.Length() > 0 ? body.AsMime(1) : STRING("");
    // Line ends are trimmed off, so the byte right before ETX is payload.
    mime.Trim('R', "\r\n");
    STRING frame;
    frame.Format("%c%c[%lu] ", STX, type, static_cast<unsigned long>(id));
    if (type != '=') {
        frame.Append(command ? command : "");
        frame.Append(" ");
    }
    frame.Append(mime);
    frame.Append(&ETX, 1);
    return frame;
}

bool PIPERPC::ParseFrame(char const* data, int len, FRAME* frame)
{
    if (len < 6 || data[0] != STX || data[len - 1] != ETX)
        return false;
    // text holds what lies between STX and ETX; text[0] is the type.
    std::string const text(data + 1, static_cast<size_t>(len - 2));
    char const type = text[0];
    if (type != '+' && type != '-' && type != '=')
        return false;
    if (text[1] != '[')
        return false;
    size_t const close = text.find(']', 2);
    // close ≤ 12 allows at most 10 digits (positions 2 to 11). close == 2 rejects "[]", and the
    // blank after ']' must be present.
    if (close == std::string::npos || close == 2 || close > 12 || close + 1 >= text.size() || text[close + 1] != ' ')
        return false;
    unsigned long long id = 0;
    for (size_t i = 2; i < close; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        id = id * 10 + static_cast<unsigned>(text[i] - '0');
    }
    // Ten digits can go past 32 bits, so for example "[4294967296]" is refused here.
    if (id > 0xFFFFFFFFull)
        return false;
    std::string rest = text.substr(close + 2);
    std::string command;
    if (type != '=') {
        size_t const blank = rest.find(' ');
        // With no blank after it, the whole rest is the command and the payload is empty.
        command = rest.substr(0, blank);
        rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        // A command name is a word: no blank, no control byte (a zero byte
        // would cut it short).
        if (command.empty())
            return false;
        for (unsigned char c : command) {
            if (c < 0x20)
                return false;
        }
    }
    // The payload is Base64 in lines: nothing else belongs there.
    for (unsigned char c : rest) {
        if (!isalnum(c) && c != '+' && c != '/' && c != '=' && c != '\r' && c != '\n')
            return false;
    }
    frame->Type = type;
    frame->Id = static_cast<uint32_t>(id);
    frame->Command = STRING(command.c_str());
    // The payload stays encoded here; DecodePayload turns it into a HASH on the thread that uses
    // it.
    frame->Payload = STRING(BINARY(rest.data(), static_cast<int32_t>(rest.size())));
    return true;
}

HASH PIPERPC::DecodePayload(STRING const& payload)
{
    // An empty payload gives an empty HASH, which matches BuildFrame writing no bytes for an empty
    // one.
    if (payload.Length() == 0)
        return HASH();
    return HASH(payload.UnMime());
}

// ---------------------------------------------------------------------------
// Construction, connecting

PIPERPC::PIPERPC(char const* name) : Name(STRING(name ? name : "") || "::RPC"), ConnectEvent(0), ReaderDone(0) {}

PIPERPC::~PIPERPC()
{
    LOGIT("PIPERPC::~PIPERPC (myname= %s)\n", Name.Buf());
    // ShuttingDown is set before the disconnect, so a server's reader does not go back to
    // accepting. WaitForAll then keeps any handler from running on a destroyed object.
    ShuttingDown = true;
    RpcDisconnect();
    Threads.WaitForAll();
    LOGIT("PIPERPC::~PIPERPC (myname= %s) done\n", Name.Buf());
}

// PipeReader calls this once, when an accepted link ends and no further accept follows.
void PIPERPC::OnDisconnect() {}

BASEIO* PIPERPC::CreateDevice(char const* target)
{
    char const* t = target ? target : "";
    if (StartsWith(t, "TCP:")) {
        std::string id = t + 4;
        // A server listens on the loopback address unless told otherwise.
        if (IsServer && id.find(':') == std::string::npos && id.find('[') == std::string::npos)
            id = "127.0.0.1:" + id;
        auto* tcp = new TCPIPIO(id.c_str(), "", "");
        tcp->ResolvePeerOnCall = 0; // calls need no names, and no name server
        return tcp;
    }
    return new PIPEIO(TargetAddress(t), "", "");
}

bool PIPERPC::IsRpcConnected()
{
    std::shared_lock<std::shared_mutex> lock(DeviceLock);
    // The shared lock keeps RpcDisconnect from deleting Device between the null test and the call.
    return Device && Device->IsConnected();
}

STRING PIPERPC::GetDeviceInfo(char const* key)
{
    std::shared_lock<std::shared_mutex> lock(DeviceLock);
    return Device ? Device->GetInfo(key) : STRING("");
}

// mode 0 connects as a client, 1 serves and accepts again after each link, and 2 serves a single
// link. A reader that is left running with StopReader set was stopped from inside one of its own
// calls, and it is cleaned up here unless this thread is one of that link's handlers.
bool PIPERPC::RpcConnect(char const* target, unsigned mode)
{
    // A link one of its own calls ended: its reader is done with it now.
    if (hThreadReader && StopReader && tHandling != this)
        RpcDisconnect();
    if (hThreadReader) {
        AssertMsg(0, "this->hThreadReader==NULL", kPiperpcSource, __LINE__, nullptr, false);
        return false;
    }
    Target = STRING(target ? target : "");
    IsServer = mode != 0;
    IsSingleConnectionServer = mode == 2;
    LOGIT("PIPERPC::RpcConnect %s %s %s\n", Name.Buf(), IsServer ? "accepts calls as" : "connects to", Target.Buf());
    BASEIO* device = CreateDevice(Target);
    {
        // Device is swapped only under the exclusive lock, so code that holds the shared lock
        // never sees a deleted device.
        std::unique_lock<std::shared_mutex> lock(DeviceLock);
        delete Device;
        Device = device;
    }
    // Both events are reset before the new reader starts, so a Post left over from an earlier
    // reader does not satisfy this connect's waits.
    ReaderDone.Reset();
    ConnectEvent.Reset();
    if (!IsServer) {
        // A TCP target with a port alone means this machine.
        std::string address = TargetAddress(Target);
        if (StartsWith(Target, "TCP:") && !address.empty() &&
            address.find_first_not_of("0123456789") == std::string::npos)
            address = "127.0.0.1:" + address;
        bool connected = false;
        for (int i = 0; i < kConnectTries && !connected; ++i) {
            connected = device->MakeCall(address.c_str());
            if (!connected && i + 1 < kConnectTries)
                OSYS::Sleep(kConnectPauseMs);
        }
        if (!connected) {
            // Nobody answered: that is logged, never asked.
            AssertMsg(0, "ok", kPiperpcSource, __LINE__, "RpcConnect failed", true);
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(RepliesLock);
            // LinkUp is set before the reader starts, so RpcCall can register reply slots;
            // LinkLost clears it under the same lock.
            LinkUp = true;
        }
        hThreadReader = OSYS::CreateThread(&ReaderLauncher, reinterpret_cast<MSGWORD>(this));
        return hThreadReader != 0;
    }
    ListenFailed = false;
    hThreadReader = OSYS::CreateThread(&ReaderLauncher, reinterpret_cast<MSGWORD>(this));
    if (!hThreadReader)
        return false;
    // The wait ends once AcceptStep has tried to listen, not when a caller arrives; a failed
    // listen makes the connect fail.
    ConnectEvent.Wait(-1);
    return !ListenFailed;
}

bool PIPERPC::RpcDisconnect()
{
    // The handle is read before any change, so a reader left over from a disconnect done in one of
    // its own calls is still joined here.
    MSGWORD const reader = hThreadReader;
    {
        std::shared_lock<std::shared_mutex> lock(DeviceLock);
        if (!Device)
            return false;
    }
    if (reader) {
        // The reader ends on the dropped link; a drop that comes while it
        // sets up the next accept is repeated until it has ended.
        StopReader = true;
        if (tHandling == this) {
            // One of the link's own calls ends it: the reader waits for the
            // calls that run, this one too, so nothing here waits for the
            // reader. The link is dropped; the next connect or disconnect
            // (or the end of the object) waits for the reader and lets the
            // channel go.
            std::shared_lock<std::shared_mutex> lock(DeviceLock);
            return Device && Device->DropCall();
        }
        // A drop that lands before the reader enters AcceptCall would be missed, so DropCall is
        // repeated every 100 ms until ReaderDone is posted.
        do {
            std::shared_lock<std::shared_mutex> lock(DeviceLock);
            Device->DropCall();
        } while (!ReaderDone.Wait(100));
        OSYS::WaitThread(reader, -1);
        // Clearing StopReader lets the next connect's reader run.
        hThreadReader = 0;
        StopReader = false;
    }
    // The exclusive lock waits for any WriteFrame in progress before the device is deleted.
    std::unique_lock<std::shared_mutex> lock(DeviceLock);
    bool const dropped = Device->DropCall();
    delete Device;
    Device = nullptr;
    return dropped;
}

// ---------------------------------------------------------------------------
// The reader thread

unsigned long PIPERPC::ReaderLauncher(MSGWORD self)
{
    OSYS::InitThread();
    auto* rpc = reinterpret_cast<PIPERPC*>(self);
    rpc->PipeReader();
    // RpcDisconnect's drop loop waits for this Post, which comes only after PipeReader has fully
    // returned.
    rpc->ReaderDone.Post();
    return 0;
}

bool PIPERPC::AcceptStep()
{
    BASEIO* device = Device;
    if (stricmp(device->GetInfo("DEVICENAME"), "TCPIP") == 0) {
        auto* tcp = static_cast<TCPIPIO*>(device);
        char const* t = Target.Buf();
        if (strnicmp(t, "TCP:", 4) == 0)
            t += 4;
        char const* colon = strchr(t, ':');
        int const port = atoi(colon ? colon + 1 : t);
        if (port < 1 && !IsSingleConnectionServer)
            AssertMsg(0, "port>0 || this->IsSingleConnectionServer", kPiperpcSource, __LINE__, nullptr, false);
        // Listening before the caller of RpcConnect goes on: the port can
        // be read, and a port that can't be had is a failed connect.
        if (!tcp->PrepareAcceptCall()) {
            AssertMsg(0, "StdStream.PrepareAcceptCall failed", kPiperpcSource, __LINE__, tcp->GetInfo("LASTERRORSTRING"), true);
            ListenFailed = true;
        }
        LOGIT("PIPERPC::PipeReader %s listens on port %s\n", Name.Buf(), tcp->GetInfo("ACCEPTPORT").Buf());
    } else if (!device->IsUpAndRunning()) {
        ListenFailed = true;
    }
    bool const failed = ListenFailed;
    // This is posted on every pass, later accepts included; RpcConnect waits only for the first
    // one.
    ConnectEvent.Post();
    // After a failed listen or a stop, no accept is tried and PipeReader ends.
    if (failed || StopReader)
        return false;
    return device->AcceptCall();
}

void PIPERPC::PipeReader()
{
    for (;;) {
        bool accepted = false;
        // One pass serves one link. Callers still waiting are released, then every handler of that
        // link finishes before the next accept or the end.
        if (IsServer) {
            if (!AcceptStep()) {
                LOGIT("PIPERPC::PipeReader %s accept failed\n", Name.Buf());
                break;
            }
            accepted = true;
            std::lock_guard<std::mutex> guard(RepliesLock);
            LinkUp = true;
        }
        ReadFrames();
        LinkLost();
        Threads.WaitForAll();
        bool const again = IsServer && !IsSingleConnectionServer && !ShuttingDown && !StopReader;
        if (!again) {
            LOGIT("PIPERPC::PipeReader %s done, ok= %d\n", Name.Buf(), 1);
            if (accepted)
                OnDisconnect();
            break;
        }
        LOGIT("PIPERPC::PipeReader %s goto again\n", Name.Buf());
        // The old link is dropped before AcceptStep accepts the next one on the same device.
        Device->DropCall();
    }
    // This also runs on the accept-failure path, so no RpcCall stays blocked on a link that never
    // came up.
    LinkLost();
}

void PIPERPC::ReadFrames()
{
    BASEIO* device = Device;
    std::string frame;
    bool skipping = false; // the rest of an over-long frame
    // An empty read, such as a 60 s wait that timed out, only loops back so the connection state
    // and StopReader are checked again.
    while (device->IsConnected() && !StopReader) {
        char chunk[kReadChunk];
        int n = kReadChunk;
        char const until[2] = {ETX, 0};
        // ETX is passed as the stop set; a chunk whose last byte is ETX closes the frame being
        // collected.
        device->Read(chunk, &n, kReadWaitMs, until);
        if (n <= 0)
            continue;
        bool const ends = chunk[n - 1] == ETX;
        if (skipping) {
            skipping = !ends;
            continue;
        }
        frame.append(chunk, static_cast<size_t>(n));
        // A frame larger than MAXFRAME is thrown away, and chunks are then skipped until one ends
        // with ETX, so its tail is not read as a new frame.
        if (frame.size() > static_cast<size_t>(MAXFRAME)) {
            LOGIT("PIPERPC::PipeReader %s drops a frame longer than %d bytes\n", Name.Buf(), MAXFRAME);
            frame.clear();
            skipping = !ends;
            continue;
        }
        if (ends) {
            TakeFrame(frame);
            frame.clear();
        }
    }
    LOGIT("PIPERPC::PipeReader %s breaks loop for disconnect\n", Name.Buf());
}

void PIPERPC::TakeFrame(std::string const& data)
{
    // Bytes before the frame's STX are not part of it.
    size_t const stx = data.rfind(STX);
    FRAME frame;
    if (stx == std::string::npos ||
        !ParseFrame(data.data() + stx, static_cast<int>(data.size() - stx), &frame)) {
        LOGIT("PIPERPC::PipeReader %s drops a malformed frame of %zu bytes\n", Name.Buf(), data.size());
        return;
    }
    if (frame.Type == '=') {
        std::lock_guard<std::mutex> guard(RepliesLock);
        auto it = Replies.find(frame.Id);
        if (it == Replies.end()) {
            LOGIT("PIPERPC::PipeReader %s drops a reply to [%u], which nobody waits for\n", Name.Buf(), frame.Id);
            return;
        }
        // Ok marks a real reply; LinkLost sets only Done, which makes RpcCall return false.
        it->second->Payload = frame.Payload;
        it->second->Ok = true;
        it->second->Done = true;
        it->second->Wake.notify_one();
        return;
    }
    // RunCall owns this INCOMING and deletes it; it is deleted here only if no worker took it.
    auto* call = new INCOMING{this, frame};
    if (!Threads.StartThread(&RunCall, call)) {
        LOGIT("PIPERPC::PipeReader %s refuses %s [%u]: %d calls run\n", Name.Buf(), frame.Command.Buf(), frame.Id,
              MAXHANDLERS);
        // A refused two-way call gets an rc -1 reply at once, so its caller does not wait; a
        // refused one-way call is just dropped.
        if (frame.Type == '+') {
            HASH busy;
            busy["rc"] = "-1";
            WriteFrame(BuildFrame('=', frame.Id, nullptr, busy));
        }
        delete call;
    }
}

void PIPERPC::LinkLost()
{
    std::lock_guard<std::mutex> guard(RepliesLock);
    LinkUp = false;
    // Every waiting slot is woken with Ok still false, and since LinkUp is false, new calls are
    // refused before they are sent.
    for (auto& [id, slot] : Replies) {
        slot->Done = true;
        slot->Wake.notify_one();
    }
}

void PIPERPC::RunCall(void* parm)
{
    auto* call = static_cast<INCOMING*>(parm);
    PIPERPC* self = call->Self;
    FRAME const& frame = call->Frame;
    HASH const args = DecodePayload(frame.Payload);
    HASH result;
    // rc is preset to -1, so a handler that leaves result untouched replies with a failure.
    result["rc"] = "-1";
    if (frame.Type == '-')
        LOGIT("PIPERPC::Handler %s one-way call %s\n", self->Name.Buf(), frame.Command.Buf());
    // The previous value is restored afterwards, so RpcConnect and RpcDisconnect can tell whether
    // they run inside one of this link's calls.
    PIPERPC const* const outer = tHandling;
    tHandling = self;
    self->HandleRpcCommand(frame.Command, args, &result);
    tHandling = outer;
    // Only '+' calls get a reply, and the reply carries the same id so TakeFrame can find the
    // waiting slot.
    if (frame.Type == '+' && !self->WriteFrame(BuildFrame('=', frame.Id, nullptr, result)))
        LOGIT("PIPERPC::Handler %s can't send the reply to [%u]\n", self->Name.Buf(), frame.Id);
    delete call;
}

void PIPERPC::HandleRpcCommand(char const* command, HASH const& args, HASH* result)
{
    // Without a callback the call is asserted on and result keeps its rc of -1.
    if (!pfnCallback) {
        AssertMsg(0, "this->pfnCallback", kPiperpcSource, __LINE__, command, true);
        return;
    }
    pfnCallback(command, args, result, pUserData);
}

// ---------------------------------------------------------------------------
// Calling

bool PIPERPC::WriteFrame(STRING const& frame)
{
    // The shared lock is held through the write, so Device cannot be deleted while bytes are going
    // out.
    std::shared_lock<std::shared_mutex> device(DeviceLock);
    if (!Device)
        return false;
    // Whole frames only: two writers never interleave their bytes.
    std::lock_guard<std::mutex> guard(WriteLock);
    return Device->Write(frame.Buf(), frame.Length());
}

bool PIPERPC::RpcCall(char const* command, HASH const& args, HASH* result, signed char quiet)
{
    if (!IsRpcConnected()) {
        AssertMsg(0, "this->IsRpcConnected()", kPiperpcSource, __LINE__, command, true);
        return false;
    }
    char const* cmd = command ? command : "";
    // A command must be non-empty, and every byte must be above 0x20, so it holds no blank or
    // control byte.
    bool word = *cmd != 0;
    for (char const* p = cmd; *p; ++p)
        word = word && static_cast<unsigned char>(*p) > 0x20;
    if (!word) {
        LOGIT("PIPERPC::RpcCall %s refuses the command name \"%s\"\n", Name.Buf(), cmd);
        return false;
    }
    // Ids come from one process-wide counter, so calls on all links get distinct ids until the
    // counter wraps.
    uint32_t const id = gCallCounter.fetch_add(1);
    REPLYSLOT slot;
    {
        std::lock_guard<std::mutex> guard(RepliesLock);
        if (!LinkUp)
            return false;
        // The slot is registered before the frame goes out, so a reply that comes back at once
        // still finds it.
        Replies[id] = &slot;
    }
    if (!quiet)
        LOGIT("PIPERPC::RpcCall %s %s [%u]\n", Name.Buf(), cmd, id);
    bool const written = WriteFrame(BuildFrame('+', id, cmd, args));
    std::unique_lock<std::mutex> guard(RepliesLock);
    if (written)
        slot.Wake.wait(guard, [&] { return slot.Done; });
    // The slot lives on this stack, and TakeFrame and LinkLost reach it by pointer, so it is
    // removed under the lock before it goes out of scope.
    Replies.erase(id);
    guard.unlock();
    if (!quiet)
        LOGIT("PIPERPC::RpcCall %s %s [%u] done, ok= %d\n", Name.Buf(), cmd, id, slot.Ok ? 1 : 0);
    if (!slot.Ok)
        return false;
    // A null result is allowed; the reply is then read but discarded.
    if (result)
        *result = DecodePayload(slot.Payload);
    return true;
}
