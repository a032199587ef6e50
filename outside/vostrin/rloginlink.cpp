/*
 * Runs one Rlogin connection at a time on top of RLOGINIO and DEVICEGATE. Connect parses the
 * target, builds the start-up string, stores a new CONNECTION in the shared slot and starts a
 * worker that calls, sends the string and waits for the host's NUL or refusal line, then sets
 * State and announces CONNECT or FAIL through the gate. Read gives announced text first, then
 * stream bytes, passing urgent bytes to Control for flow control, size requests and flushing.
 * Write filters keys through the same flow state, and Hangup takes the connection out of the slot
 * and ends its worker.
 */
#include "outside/vostrin/rloginlink.h"

#include "outside/devicegate/connectworker.h"
#include "outside/devicegate/devicegate.h"
#include "outside/devicegate/devicetext.h"
#include "outside/vostrin/rloginio.h"
#include "outside/vostrin/rlogintext.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>

namespace vostrin {

namespace {

// Writes go in pieces of this size.
constexpr size_t kWritePiece = 1 << 20;
// How long a write may make no progress before the connection is dropped.
constexpr int kWriteTimeoutMs = 20000;
// How long the rest of a refusal's line may take once its first byte came.
constexpr int kRefusalLineMs = 2000;

// These values index the states table in Status, so their order must stay that of "connecting",
// "connected", "ended".
enum : int { CONNECTING, ONLINE, ENDED };

// Whether the socket has hung up or failed (without waiting).
bool HungUp(int fd)
{
    // Only POLLPRI is asked for, but poll reports POLLHUP and POLLERR regardless; the zero
    // time-out means this never blocks.
    pollfd p = {fd, POLLPRI, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace

// What the link, its reader and a connection's worker share.
struct RLOGINLINK::SHARED {
    DEVICEGATE Gate;
    std::mutex Lock; // guards Conn and the size
    std::shared_ptr<CONNECTION> Conn;
    // 80x24 until SetWindowSize stores the screen's size.
    int Columns = 80, Rows = 24;
};

struct RLOGINLINK::CONNECTION {
    std::shared_ptr<RLOGINIO> Io;
    std::string Host;
    int Port = 0;
    std::string RemoteUser;
    // Atomic because the reader, writers and the worker read it without holding any lock.
    std::atomic<int> State{CONNECTING};
    // Why an online connection ended, as the channel said; set before
    // State turns ENDED and read only after.
    std::string EndText;
    std::atomic<bool> Abandoned{false}; // ended by the link: the worker says nothing more
    // The terminal's flow control (the reader switches it, writes use it).
    std::mutex FlowLock;
    FLOW Flow;
    // The window size: asked for by the host, and what was sent last.
    // Held while a size message is written, so two never cross.
    std::mutex SizeLock;
    // Nothing is sent before the host asks; SentColumns and SentRows start at -1 so no real size
    // matches them.
    bool SizeWanted = false;
    int SentColumns = -1, SentRows = -1;
    // Counters kept only for Status.
    std::atomic<int> ControlBytes{0};
    std::atomic<long long> Flushed{0};
    // The worker.
    CONNECTWORKER Worker;

    // True while ^S has stopped the output; Read then waits only for urgent data.
    bool Held()
    {
        std::lock_guard<std::mutex> guard(FlowLock);
        return Flow.Stopped;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(FlowLock);
        Flow.Stopped = false;
    }
    void Run(std::shared_ptr<SHARED> const& s, LINKOPTIONS const& options, std::string const& destination,
             std::string const& startup, std::string const& prefix);
};

// Runs on the worker thread. Each failure leaves a reason, which is announced unless the
// connection was abandoned or ended by a DropCall.
void RLOGINLINK::CONNECTION::Run(std::shared_ptr<SHARED> const& s, LINKOPTIONS const& options,
                                 std::string const& destination, std::string const& startup,
                                 std::string const& prefix)
{
    std::string reason;
    bool ok = Io->MakeCall(destination.c_str());
    if (!ok) {
        reason = CallFailureText(atoi(Io->GetInfo("LASTERROR").Buf()), Io->GetInfo("WSALASTERRORSTRING").Buf(),
                                 Io->GetInfo("LASTERRORSTRING").Buf(), Host, Port);
    } else {
        // Prepare must follow MakeCall so the source port it reads is the bound one, which the log
        // line and the "closed at once" reason use.
        Io->Prepare();
        LOGIT("RLOGINLINK %s: from port %d%s\n", Host.c_str(), Io->SourcePort(),
              Io->Reserved() ? "" : (" (not below 1024: " + Io->NotReservedWhy() + ")").c_str());
        ok = Io->Write(startup.data(), static_cast<int>(startup.size()));
        if (!ok)
            reason = Io->GetInfo("LASTERRORSTRING").Buf();
    }
    if (ok) {
        // The host's answer: one NUL, or the line of its refusal.
        ANSWER answer;
        enum { GOT, CLOSED, LATE, ENDEDBYUS, BROKEN } how = GOT;
        int error = 0;
        // The whole answer must come within ConnectTimeoutMs of here; a refusal line also gets at
        // most kRefusalLineMs from its first byte, never past this deadline.
        long long const deadline = RLOGINIO::NowMs() + options.ConnectTimeoutMs;
        long long lineDeadline = 0;
        // The loop goes on while the answer is still awaited, or while a refusal's line is not yet
        // complete.
        while (answer.State() != ANSWER::ACCEPTED && !answer.Complete()) {
            bool const refusing = answer.State() == ANSWER::REFUSED;
            // Example: with ConnectTimeoutMs 5000 and a refusal's first byte at 1000 ms,
            // lineDeadline is 3000 ms, so until is min(5000, 3000) = 3000.
            long long const until = refusing ? std::min(deadline, lineDeadline) : deadline;
            char buf[64];
            // Byte by byte until the answer: what follows its NUL is the
            // session's, for the reader.
            int const n = Io->ReceiveWithin(buf, refusing ? static_cast<int>(sizeof buf) : 1,
                                            static_cast<int>(std::max(0LL, until - RLOGINIO::NowMs())));
            // errno is kept at once, before other calls can change it.
            error = errno;
            if (n > 0) {
                answer.Take(buf, static_cast<size_t>(n));
                // lineDeadline is set only on the step into REFUSED, so later pieces of the line
                // never extend it.
                if (!refusing && answer.State() == ANSWER::REFUSED)
                    lineDeadline = RLOGINIO::NowMs() + kRefusalLineMs;
                continue;
            }
            // A reset or broken pipe counts as closed like an orderly end, so it gets the
            // source-port explanation below.
            how = n == 0 || (n == -1 && (error == ECONNRESET || error == EPIPE)) ? CLOSED
                  : n == -2                                                     ? ENDEDBYUS
                  : n == -3                                                     ? LATE
                                                                                : BROKEN;
            break;
        }
        // A refusal wins over how the loop stopped, even when its line was cut off by the
        // time-out.
        if (answer.State() == ANSWER::REFUSED) {
            ok = false;
            reason = answer.Text();
        } else if (answer.State() == ANSWER::WAITING) {
            ok = false;
            if (how == CLOSED && !Io->Reserved())
                reason = "the host closed the connection at once: Rlogin hosts want a source port below 1024, "
                         "and " +
                         Io->NotReservedWhy();
            else if (how == CLOSED)
                reason = "the host closed the connection without an answer";
            else if (how == LATE)
                reason = "the host did not answer in time";
            else if (how == BROKEN)
                reason = error ? strerror(error) : "the connection failed";
        }
    }
    // Once Hangup has abandoned the connection, even an accepted answer is dropped and no message
    // is announced.
    if (Abandoned) {
        ok = false;
        reason.clear();
    }
    if (ok) {
        LOGIT("RLOGINLINK %s port %d: the host took the start-up string\n", Host.c_str(), Port);
        // State is ONLINE before the CONNECT line is announced, so the reader taking that line
        // already finds the connection readable.
        State = ONLINE;
        s->Gate.Announce(prefix + "CONNECT " + PrintableText(Host) + "\r\n");
    } else {
        // EndText stays empty here, so EndReason reports nothing for a connection that never went
        // online.
        State = ENDED;
        Io->DropCall();
        if (!reason.empty()) {
            LOGIT("RLOGINLINK %s port %d failed: %s\n", Host.c_str(), Port, reason.c_str());
            s->Gate.Announce(prefix + "FAIL: " + PrintableText(reason) + "\r\n");
        }
    }
}

// S is shared so that a worker's lambda can keep it alive past this link.
RLOGINLINK::RLOGINLINK(std::string prefix) : Prefix(std::move(prefix)), S(std::make_shared<SHARED>()) {}

RLOGINLINK::~RLOGINLINK()
{
    Close();
}

bool RLOGINLINK::Open()
{
    return S->Gate.Open();
}

void RLOGINLINK::Close()
{
    // The connection is hung up before the gate is detached.
    Hangup();
    S->Gate.Detach();
}

std::shared_ptr<RLOGINLINK::CONNECTION> RLOGINLINK::Current()
{
    std::lock_guard<std::mutex> guard(S->Lock);
    return S->Conn;
}

// The connection is moved out of the slot under the lock, so only one caller tears it down;
// Abandoned is set before the worker is ended so Run announces nothing. Nudge wakes a Read waiting
// on the gate so it sees no connection.
void RLOGINLINK::Hangup()
{
    std::shared_ptr<CONNECTION> c;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        c = std::move(S->Conn);
    }
    if (!c)
        return;
    c->Abandoned = true;
    if (c->State != ENDED)
        LOGIT("RLOGINLINK::Hangup %s\n", c->Host.c_str());
    // When End reports the worker busy, it finishes on its own, but being abandoned it changes
    // nothing the link reports.
    if (!c->Worker.End([&c] { c->Io->DropCall(); }))
        LOGIT("RLOGINLINK::Hangup the worker is busy; left to end by itself\n");
    c->State = ENDED;
    S->Gate.Nudge();
}

bool RLOGINLINK::Connect(char const* target, LINKOPTIONS const& options)
{
    // Any earlier connection is hung up first, so the slot only ever holds the newest one.
    Hangup();
    TARGET t;
    std::string reason;
    STARTUP startup = options.Startup;
    std::string startText;
    bool ok = ParseTarget(target, &t, &reason);
    if (ok) {
        // The remote user is the given one, else the target's user, else the local user:
        // "alice@host" with none given connects as alice.
        if (startup.RemoteUser.empty())
            startup.RemoteUser = t.User.empty() ? startup.LocalUser : t.User;
        ok = StartupString(startup, &startText, &reason);
    }
    if (!ok) {
        LOGIT("RLOGINLINK::Connect refused: %s\n", reason.c_str());
        S->Gate.Announce(Prefix + "FAIL: " + PrintableText(reason) + "\r\n");
        return false;
    }
    auto c = std::make_shared<CONNECTION>();
    c->Io = std::make_shared<RLOGINIO>(options.ReservedPort);
    c->Host = t.Host;
    // A port in the target wins; 0 falls back to options.Port.
    c->Port = t.Port > 0 ? t.Port : options.Port;
    c->RemoteUser = startup.RemoteUser;
    // Names are resolved forwards only: no reverse lookup goes out.
    c->Io->ResolvePeerOnCall = 0;
    c->Io->ConnectTimeout = options.ConnectTimeoutMs;
    c->Io->WriteTimeout = kWriteTimeoutMs;
    std::string const destination = Destination(t, c->Port);
    LOGIT("RLOGINLINK::Connect %s as %s\n", destination.c_str(), startup.RemoteUser.c_str());
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        // Stored before the worker starts, so Hangup can find it while it runs.
        S->Conn = c;
    }
    // The lambda's keep copy owns the connection, so raw stays valid for as long as the worker
    // runs.
    CONNECTION* raw = c.get();
    // The worker keeps its connection and the shared state alive.
    c->Worker.Start([s = S, keep = c, raw, options, destination, startText, prefix = Prefix] {
        raw->Run(s, options, destination, startText, prefix);
    });
    // True means only that the attempt started; the outcome comes later as CONNECT or FAIL through
    // the gate.
    return true;
}

int RLOGINLINK::NumAvail()
{
    // Announced text counts first; stream bytes count only while online and not held, as Read
    // would deliver them.
    int const n = S->Gate.NumAvail();
    if (n > 0)
        return n;
    std::shared_ptr<CONNECTION> c = Current();
    if (!c || c->State != ONLINE || c->Held())
        return 0;
    return c->Io->DevGetNumAvail();
}

// asked true records the host's request and always sends; asked false sends only after such a
// request and only a changed size. Example: host asks, 80x24 goes out; SetWindowSize(80, 24) then
// sends nothing, (100, 30) sends. S->Lock is released before SizeLock is taken.
bool RLOGINLINK::SendWindowSize(CONNECTION& c, bool asked)
{
    int columns, rows;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        columns = S->Columns;
        rows = S->Rows;
    }
    std::lock_guard<std::mutex> guard(c.SizeLock);
    if (asked)
        c.SizeWanted = true;
    if (!c.SizeWanted || (!asked && columns == c.SentColumns && rows == c.SentRows))
        return true;
    std::string const message = WindowSizeMessage(columns, rows);
    if (!c.Io->Write(message.data(), static_cast<int>(message.size())))
        return false;
    c.SentColumns = columns;
    c.SentRows = rows;
    return true;
}

// Handles an urgent byte and any that arrive during a flush, queued in order. Returns 2 when the
// gate's wait returns 2, else 0 with nothing read, which Read passes on.
signed char RLOGINLINK::Control(std::shared_ptr<CONNECTION> const& c, int first)
{
    std::deque<int> bytes{first};
    while (!bytes.empty()) {
        uint8_t const byte = static_cast<uint8_t>(bytes.front());
        bytes.pop_front();
        ++c->ControlBytes;
        CONTROL control;
        {
            std::lock_guard<std::mutex> guard(c->FlowLock);
            control = ApplyControl(byte, c->Flow);
        }
        LOGIF(1, "RLOGINLINK control byte 0x%02x\n", byte);
        if (control.WindowSize)
            SendWindowSize(*c, true);
        if (!control.Flush)
            continue;
        // What the host sent before the mark is not shown. Control bytes
        // that come meanwhile move the mark on; they are taken after.
        char scratch[4096];
        // Stream bytes are discarded until AtMark reports 1 or an error.
        for (;;) {
            int const mark = c->Io->AtMark();
            if (mark != 0)
                break;
            // An urgent byte arriving mid-flush is queued for the outer loop rather than lost.
            if (int const more = c->Io->TakeUrgent(); more >= 0)
                bytes.push_back(more);
            int n = sizeof scratch;
            if (c->Io->DevRead(scratch, &n, 0) && n > 0) {
                c->Flushed += n;
                continue;
            }
            // A dropped connection ends the flush; the next Read finds it closed.
            if (!c->Io->DevIsConnected())
                break;
            CHANNELFD::REF socket = c->Io->SocketRef();
            // No socket ends Control with 0; otherwise it waits for more bytes or urgent data.
            if (!socket || S->Gate.Wait(*socket, POLLIN | POLLPRI) == 2)
                return socket ? 2 : 0;
        }
    }
    return 0;
}

signed char RLOGINLINK::Read(char* buf, unsigned long* len)
{
    // Zeroed first so every return without data reports no bytes.
    size_t const want = *len;
    *len = 0;
    for (;;) {
        // Announced text (CONNECT, FAIL) is given before any stream data.
        if (size_t n = S->Gate.TakeAnnounced(buf, want)) {
            *len = n;
            return 0;
        }
        std::shared_ptr<CONNECTION> c = Current();
        // Wait(-1) sleeps until a Nudge or an announcement.
        if (!c || c->State != ONLINE) {
            // Nothing to read until a connection is made.
            if (S->Gate.Wait(-1) == 2)
                return 2;
            continue;
        }
        CHANNELFD::REF socket = c->Io->SocketRef();
        // The socket is gone: the connection is marked ended and 1 returned.
        if (!socket) {
            c->State = ENDED;
            return 1;
        }
        bool const held = c->Held();
        // Held by ^S: only the host's control bytes are taken (a switch to
        // raw lets the output go on); a connection that broke lets it go.
        if (held && HungUp(*socket))
            c->Release();
        if (S->Gate.Wait(*socket, held ? POLLPRI : POLLIN | POLLPRI) == 2)
            return 2;
        // The urgent byte is taken before any plain read, since a read stops at the mark and the
        // byte must not be passed over.
        if (int const urgent = c->Io->TakeUrgent(); urgent >= 0)
            return Control(c, urgent);
        // Checked again because Control may have changed the flow state.
        if (c->Held())
            continue;
        // Clamped because DevRead takes an int count.
        int n = static_cast<int>(std::min<size_t>(want, INT_MAX));
        if (c->Io->DevRead(buf, &n, 0) && n > 0) {
            *len = static_cast<unsigned long>(n);
            return 0;
        }
        if (!c->Io->DevIsConnected()) {
            c->EndText = c->Io->GetInfo("LASTERRORSTRING").Buf();
            // An empty text or "No Error" becomes a plain sentence for ENDREASON.
            if (c->EndText.empty() || c->EndText == "No Error")
                c->EndText = "the host closed the connection";
            LOGIT("RLOGINLINK %s: the connection ended (%s)\n", c->Host.c_str(), c->EndText.c_str());
            c->State = ENDED;
            return 1;
        }
    }
}

bool RLOGINLINK::Write(char const* data, size_t len)
{
    std::shared_ptr<CONNECTION> c = Current();
    if (!c || c->State != ONLINE || !data)
        return false;
    size_t at = 0;
    while (at < len) {
        // Each piece is at most 1 MiB: a 3 MiB write goes as three filtered pieces.
        size_t const piece = std::min(len - at, kWritePiece);
        bool resumed = false;
        std::string out;
        {
            std::lock_guard<std::mutex> guard(c->FlowLock);
            out = FilterKeys(data + at, piece, c->Flow, &resumed);
        }
        // A ^Q that resumed output wakes the reader, which was waiting only for urgent data.
        if (resumed)
            S->Gate.Nudge();
        // An empty result (keys taken by flow control) sends nothing for this piece.
        if (!out.empty() && !c->Io->Write(out.data(), static_cast<int>(out.size())))
            return false;
        at += piece;
    }
    return true;
}

bool RLOGINLINK::Online()
{
    std::shared_ptr<CONNECTION> c = Current();
    return c && c->State == ONLINE;
}

bool RLOGINLINK::Connecting()
{
    std::shared_ptr<CONNECTION> c = Current();
    return c && c->State == CONNECTING;
}

std::string RLOGINLINK::EndReason()
{
    std::shared_ptr<CONNECTION> c = Current();
    // EndText is empty for a connection that ended before going online.
    return c && c->State == ENDED ? c->EndText : std::string();
}

void RLOGINLINK::SetWindowSize(int columns, int rows)
{
    std::shared_ptr<CONNECTION> c;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        S->Columns = columns;
        S->Rows = rows;
        c = S->Conn;
    }
    // The size is stored even when not online; it is sent once the host asks.
    if (c && c->State == ONLINE)
        SendWindowSize(*c, false);
}

std::string RLOGINLINK::Status()
{
    std::shared_ptr<CONNECTION> c = Current();
    if (!c)
        return "STATE: closed\r\n";
    static char const* const states[] = {"connecting", "connected", "ended"};
    std::string out = "HOST: " + PrintableText(c->Host) + " PORT " + std::to_string(c->Port) + "\r\n";
    out += "USER: " + PrintableText(c->RemoteUser) + "\r\n";
    out += std::string("STATE: ") + states[c->State.load()] + "\r\n";
    // A source port of 0 means none was noted, and the line is left out.
    if (int const source = c->Io->SourcePort())
        out += "SOURCE PORT: " + std::to_string(source) +
               (c->Io->Reserved() ? " (below 1024)" : " (ordinary: " + c->Io->NotReservedWhy() + ")") + "\r\n";
    {
        std::lock_guard<std::mutex> guard(c->FlowLock);
        out += std::string("FLOW CONTROL: ") + (c->Flow.Local ? "here (^S/^Q)" : "the host's") +
               (c->Flow.Stopped ? ", output held" : "") + "\r\n";
    }
    {
        std::lock_guard<std::mutex> guard(c->SizeLock);
        out += c->SizeWanted ? "WINDOW SIZE: " + std::to_string(c->SentColumns) + "x" + std::to_string(c->SentRows) +
                                   " told\r\n"
                             : std::string("WINDOW SIZE: not asked for\r\n");
    }
    out += "CONTROL BYTES: " + std::to_string(c->ControlBytes.load()) + ", " + std::to_string(c->Flushed.load()) +
           " bytes discarded\r\n";
    return out;
}

} // namespace vostrin
