#include "outside/tennick/loopback.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written bytes kept for the test, at most this many (the oldest go).
constexpr size_t kSentKeep = 1 << 20;

} // namespace

LOOPBACK::LOOPBACK(SUBSYSINITDATA const& init, int id) : TENNICKDEVICE(init, id, "Loopback") {}

LOOPBACK::~LOOPBACK()
{
    Close();
}

signed char LOOPBACK::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        Parm = parm;
    OpenFailure.clear();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
        return OpenFailed("no socket pair for the loopback", errno);
    if (!Gate.Attach(sv[0])) {
        int const err = errno;
        close(sv[0]);
        close(sv[1]);
        return OpenFailed("cannot watch the loopback", err);
    }
    {
        std::lock_guard<std::mutex> peer(PeerLock);
        Peer = sv[1];
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Sent.clear();
        SentCount = 0;
        Calls.clear();
    }
    Echo.store(Options().find("echo") != std::string::npos);
    ExecMode = Options().find("exec") != std::string::npos;
    Wire.store(false);
    Online.store(1);
    IgnoreClose.store(false);
    Answer.store(0);
    AnswerQuiet.store(true);
    return 0;
}

void LOOPBACK::Close()
{
    // The gate first: it releases the reader and every write waiting for
    // room (an echo to the test's end among them), so the lock below is
    // free within a slice.
    Gate.Detach();
    Exec.Close();
    {
        std::lock_guard<std::mutex> peer(PeerLock);
        if (Peer >= 0)
            close(Peer);
        Peer = -1;
    }
    Online.store(0);
}

int LOOPBACK::QueryOnline()
{
    return Online.load();
}

void LOOPBACK::StatusText(char* buf)
{
    if (!buf)
        return;
    unsigned long long sent;
    {
        std::lock_guard<std::mutex> guard(Lock);
        sent = SentCount;
    }
    snprintf(buf, 4096, "LOOPBACK: %s\r\nSENT: %llu\r\n", Parm.c_str(), sent);
}

int LOOPBACK::Write(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    if (Exec.Active())
        return Exec.Write(data, len) ? 1 : 0;
    if (Wire.load()) {
        // Out to the test's end, as a line to a far end; not kept.
        {
            std::lock_guard<std::mutex> guard(Lock);
            SentCount += static_cast<unsigned long long>(len);
        }
        return Gate.Write(data, len, 5000) ? 1 : 0;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Sent.append(data, static_cast<size_t>(len));
        if (Sent.size() > kSentKeep)
            Sent.erase(0, Sent.size() - kSentKeep);
        SentCount += static_cast<unsigned long long>(len);
    }
    if (!Echo.load())
        return 1;
    // Back through the test's end: a reader that takes nothing holds the
    // echo, not the device's other calls.
    std::lock_guard<std::mutex> peer(PeerLock);
    return Peer >= 0 && Gate.WriteTo(Peer, data, len, 5000) ? 1 : 0;
}

signed char LOOPBACK::Read(char* buf, unsigned long* len)
{
    Reads.fetch_add(1);
    unsigned long asked = ReadMax.load();
    while (*len > asked && !ReadMax.compare_exchange_weak(asked, *len)) {
    }
    return static_cast<signed char>(Gate.Read(buf, len, IgnoreClose.load()));
}

void LOOPBACK::Called(std::string const& what)
{
    std::lock_guard<std::mutex> guard(Lock);
    Calls += what + ";";
    if (Calls.size() > kSentKeep)
        Calls.erase(0, Calls.size() - kSentKeep);
}

signed char LOOPBACK::Connect(char const* target)
{
    Called(std::string("connect ") + (target ? target : "<null>"));
    return 1;
}

signed char LOOPBACK::Disconnect()
{
    Called("disconnect");
    Online.store(0);
    return 1;
}

int LOOPBACK::HandleMenuEvent(int id, char const* text)
{
    Called("menu " + std::to_string(id) + (text ? " text" : ""));
    return Answer.load();
}

int LOOPBACK::SendBreak()
{
    Called("break");
    return Answer.load();
}

signed char LOOPBACK::Reset(signed char flag)
{
    Called("reset " + std::to_string(flag));
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::AcceptCalls(signed char on)
{
    Called("accept " + std::to_string(on));
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::PrepareForFileTransfer(signed char mode)
{
    Called("prepare " + std::to_string(mode));
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::CleanupAfterFileTransfer(signed char mode)
{
    Called("cleanup " + std::to_string(mode));
    return static_cast<signed char>(Answer.load());
}

int LOOPBACK::ProcessKey(KEYBOARDEVENT const&)
{
    Called("key");
    return Answer.load();
}

signed char LOOPBACK::HandleTimerEvent()
{
    Called("timer");
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::AbortConnect()
{
    Called("abort");
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::CanAccept()
{
    Called("canaccept");
    return static_cast<signed char>(Answer.load());
}

signed char LOOPBACK::TrackChanges()
{
    Called("track");
    return static_cast<signed char>(Answer.load());
}

int LOOPBACK::HandleDeviceCommand(char const* cmd, char* result, int max, void* data)
{
    if (!cmd)
        return 0;
    if (EndReasonCommand(cmd, result, max) || WaitHookCommand(cmd, result, max, data))
        return 1;
    std::string c = cmd;
    auto answer = [&](std::string const& text) {
        CopyCut(result, max, text);
        return 1;
    };
    if (c == "LOOPBACK FD") {
        std::lock_guard<std::mutex> peer(PeerLock);
        return answer(std::to_string(Peer));
    }
    if (c.rfind("INJECT ", 0) == 0) {
        std::lock_guard<std::mutex> peer(PeerLock);
        bool ok = Peer >= 0 && Gate.WriteTo(Peer, c.data() + 7, static_cast<long>(c.size() - 7), 5000);
        return answer(ok ? "OK" : "ERROR");
    }
    if (c == "WIRE 1" || c == "WIRE 0") {
        Wire.store(c == "WIRE 1");
        return answer("OK");
    }
    if (c == "ECHO 1" || c == "ECHO 0") {
        Echo.store(c == "ECHO 1");
        return answer("OK");
    }
    if (c.rfind("ONLINE ", 0) == 0) {
        Online.store(atoi(c.c_str() + 7));
        return answer("OK");
    }
    if (c == "SENT") {
        std::lock_guard<std::mutex> guard(Lock);
        return answer(Sent);
    }
    if (c == "SENTCOUNT") {
        std::lock_guard<std::mutex> guard(Lock);
        return answer(std::to_string(SentCount));
    }
    if (c == "READS")
        return answer(std::to_string(Reads.load()));
    // Read gives what is there and waits only while nothing is.
    if (c == "READSOME")
        return answer("OK");
    if (c == "READMAX")
        return answer(std::to_string(ReadMax.load()));
    if (c == "IGNORECLOSE 1") {
        IgnoreClose.store(true);
        return answer("OK");
    }
    if (c == "QUIET 1" || c == "QUIET 0") {
        AnswerQuiet.store(c == "QUIET 1");
        return answer("OK");
    }
    if (c == "HANGUP") {
        std::lock_guard<std::mutex> peer(PeerLock);
        if (Peer >= 0)
            close(Peer);
        Peer = -1;
        return answer("OK");
    }
    if (c.rfind("ANSWER ", 0) == 0) {
        Answer.store(atoi(c.c_str() + 7));
        return answer("OK");
    }
    if (c == "CALLS") {
        std::string calls;
        {
            std::lock_guard<std::mutex> guard(Lock);
            calls.swap(Calls);
        }
        return answer(calls);
    }
    if (c.rfind("CALLINFO", 0) == 0)
        return answer("OK");
    if (ExecMode && c.rfind("EXECRAW ", 0) == 0)
        return ExecCommand(c.substr(8), result, max);
    if (c == "EXECPID")
        return answer(std::to_string(Exec.Pid()));
    return 0;
}

int LOOPBACK::ExecCommand(std::string const& cmd, char* result, int max)
{
    auto answer = [&](std::string const& text) {
        CopyCut(result, max, text);
        return 1;
    };
    if (cmd == "TEST")
        return answer("##OK##");
    if (cmd.rfind("Open ", 0) == 0) {
        int n;
        {
            // The channel takes its own copy of the test's end while
            // Close cannot close it.
            std::lock_guard<std::mutex> peer(PeerLock);
            n = Exec.Open(cmd.substr(5), Peer);
        }
        return answer(n < 0 ? "##ERROR##" : std::to_string(n));
    }
    bool const mine = Exec.Active() && cmd.size() > 12 && atoi(cmd.c_str() + 12) == Exec.Number();
    if (cmd.rfind("IsConnected ", 0) == 0) {
        // Open until the program ended and the session has taken every
        // byte it wrote.
        bool const open = mine && (Exec.Running() || Gate.NumAvail() > 0);
        return answer(open ? "1" : "0");
    }
    if (cmd == "Quiet" && AnswerQuiet.load()) {
        // All that was received is in the host's hands: no channel's
        // output is on its way (a program that ended had its output fed
        // in), and the host's reader waits for more with nothing taken.
        // A reader that has just read bytes holds them until it returns:
        // the line is not quiet then.
        bool const fed = !Exec.Running();
        return answer(fed && Gate.ReaderWaitsEmpty() ? "1" : "0");
    }
    if (cmd.rfind("Close ", 0) == 0) {
        if (atoi(cmd.c_str() + 6) == Exec.Number())
            Exec.Close();
        return answer("##OK##");
    }
    return answer("##ERROR##");
}
