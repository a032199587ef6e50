// The Rlogin connection against a raw peer the test steers byte by byte on
// 127.0.0.1 and ::1: the start-up string, the source port (below 1024 as
// root, an ordinary one without the privilege), the host's control bytes
// as urgent data (window size, flush, flow control), the host's refusals
// and the failures said once in a FAIL line, ending an attempt and the
// end of a connection.
#include "outside/vostrin/rloginlink.h"
#include "tests/outside/sarvoth/telnetpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <linux/capability.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vostrin;
using telnetpeer::RAWPEER;

namespace {

using CLOCK = std::chrono::steady_clock;

// A link driven as the host drives a device: a reader thread that asks
// NumAvail and reads what it may, collecting it.
class LINKRUN {
public:
    LINKRUN()
    {
        L.Open();
        L.SetWindowSize(80, 24);
        Reader = std::thread([this] { Loop(); });
    }
    ~LINKRUN()
    {
        Stop = true;
        L.Close();
        Reader.join();
    }
    RLOGINLINK& Link() { return L; }
    std::string Received()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Data;
    }
    bool WaitFor(std::string const& text, int ms)
    {
        std::unique_lock<std::mutex> guard(Lock);
        return Arrived.wait_for(guard, std::chrono::milliseconds(ms),
                                [&] { return Data.find(text) != std::string::npos; });
    }
    bool WaitStatus(std::string const& text, int ms)
    {
        auto const end = CLOCK::now() + std::chrono::milliseconds(ms);
        while (L.Status().find(text) == std::string::npos) {
            if (CLOCK::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void Loop()
    {
        std::vector<char> buf(8192);
        while (!Stop) {
            unsigned long want = static_cast<unsigned long>(std::clamp(L.NumAvail(), 1, 8192));
            signed char rc = L.Read(buf.data(), &want);
            if (rc == 0 && want > 0) {
                std::lock_guard<std::mutex> guard(Lock);
                Data.append(buf.data(), want);
                Arrived.notify_all();
            } else if (rc != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    RLOGINLINK L;
    std::thread Reader;
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable Arrived;
    std::string Data;
};

LINKOPTIONS Options(int port, std::string remote = "bob")
{
    LINKOPTIONS o;
    o.Port = port;
    o.ConnectTimeoutMs = 10000;
    o.Startup.LocalUser = "alice";
    o.Startup.RemoteUser = std::move(remote);
    o.Startup.TerminalType = "xterm";
    return o;
}

std::string const kStartup("\0alice\0bob\0xterm/38400\0", 23);

// Takes CAP_NET_BIND_SERVICE out of the calling thread's effective set
// (threads it starts inherit that): a process of root that may not bind
// a port below 1024. False when it could not.
bool DropBindPrivilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Whether this process may bind a port below 1024 (as the device would).
bool MayBindReserved()
{
    if (geteuid() == 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective & CAP_TO_MASK(CAP_NET_BIND_SERVICE)) != 0;
}

// Whether the system lets anyone bind ports below 1024 (then no test can
// take the privilege away).
bool AnyoneBindsLowPorts()
{
    std::string const start = testutil::ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    return !start.empty() && atoi(start.c_str()) <= 512;
}

} // namespace

TEST(RloginLink, StartupStringDataAndTheWindowSize)
{
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
        RAWPEER peer(v6);
        ASSERT_GT(peer.Port(), 0);
        LINKRUN run;
        ASSERT_TRUE(run.Link().Connect(v6 ? "::1" : "127.0.0.1", Options(peer.Port())));
        ASSERT_TRUE(peer.Accept(10000));
        EXPECT_EQ(peer.Take(kStartup.size(), 10000), kStartup);
        if (MayBindReserved() && !AnyoneBindsLowPorts()) {
            EXPECT_LT(peer.PeerPort(), 1024) << "root calls from a reserved port";
            EXPECT_GE(peer.PeerPort(), 512);
            EXPECT_NE(run.Link().Status().find("(below 1024)"), std::string::npos) << run.Link().Status();
        }
        EXPECT_FALSE(run.Link().Online()) << "online only once the host answered";
        // Nothing from the client before the answer.
        EXPECT_EQ(peer.Drain(200), "");

        ASSERT_TRUE(peer.Send(std::string("\0Password: \xFF\xFE", 13)));
        ASSERT_TRUE(run.WaitFor("Password: \xFF\xFE", 10000)) << run.Received();
        EXPECT_EQ(run.Received(), std::string(v6 ? "[RLOGIN] CONNECT ::1\r\n" : "[RLOGIN] CONNECT 127.0.0.1\r\n") +
                                      "Password: \xFF\xFE")
            << "the status line, then the host's bytes as they are (the answer's NUL taken)";
        EXPECT_TRUE(run.Link().Online());
        std::string const typed("secret\r\xFF\x13\x11", 10);
        ASSERT_TRUE(run.Link().Write(typed.data(), typed.size()));
        EXPECT_EQ(peer.Take(typed.size(), 10000), typed) << "keys go as they are (raw flow control)";

        // A size before the host asked is not sent; the host's 0x80 gets
        // the size now, each change after it, and no repeat.
        run.Link().SetWindowSize(90, 20);
        EXPECT_EQ(peer.Drain(200), "");
        ASSERT_TRUE(peer.SendUrgent("\x80"));
        EXPECT_EQ(peer.Take(12, 10000), std::string("\xFF\xFFss\0\x14\0\x5A\0\0\0\0", 12));
        run.Link().SetWindowSize(132, 43);
        EXPECT_EQ(peer.Take(12, 10000), std::string("\xFF\xFFss\0\x2B\0\x84\0\0\0\0", 12));
        run.Link().SetWindowSize(132, 43);
        ASSERT_TRUE(run.Link().Write("x", 1));
        EXPECT_EQ(peer.Take(1, 10000), "x") << "an unchanged size is not sent again";
        // Asked again: sent again.
        ASSERT_TRUE(peer.SendUrgent("ok\x80"));
        EXPECT_EQ(peer.Take(12, 10000), std::string("\xFF\xFFss\0\x2B\0\x84\0\0\0\0", 12));
        EXPECT_TRUE(run.WaitFor("Password: \xFF\xFEok", 10000)) << "the urgent byte is not data";
        EXPECT_NE(run.Link().Status().find("WINDOW SIZE: 132x43 told"), std::string::npos) << run.Link().Status();
    }
}

TEST(RloginLink, FlushAndTheTerminalsFlowControl)
{
    RAWPEER peer;
    LINKRUN run;
    ASSERT_TRUE(run.Link().Connect("127.0.0.1", Options(peer.Port())));
    ASSERT_TRUE(peer.Accept(10000));
    ASSERT_EQ(peer.Take(kStartup.size(), 10000), kStartup);
    ASSERT_TRUE(peer.Send(std::string("\0$ ", 3)));
    ASSERT_TRUE(run.WaitFor("$ ", 10000));

    // Cooked: ^S holds the output here and is not sent.
    ASSERT_TRUE(peer.SendUrgent("\x20"));
    ASSERT_TRUE(run.WaitStatus("FLOW CONTROL: here", 10000)) << run.Link().Status();
    ASSERT_TRUE(run.Link().Write("a\x13", 2));
    EXPECT_EQ(peer.Take(1, 10000), "a");
    ASSERT_TRUE(run.WaitStatus("output held", 10000));
    // While held: what came before a flush's mark goes, the rest waits.
    ASSERT_TRUE(peer.Send("old lines, never shown|"));
    ASSERT_TRUE(peer.SendUrgent("\x02"));
    ASSERT_TRUE(peer.Send("kept"));
    ASSERT_TRUE(run.WaitStatus("23 bytes discarded", 10000)) << run.Link().Status();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run.Received().find("kept"), std::string::npos) << "held: " << run.Received();
    // ^Q lets it go on, and is not sent either.
    ASSERT_TRUE(run.Link().Write("\x11" "b", 2));
    EXPECT_EQ(peer.Take(1, 10000), "b");
    ASSERT_TRUE(run.WaitFor("kept", 10000));
    EXPECT_EQ(run.Received().find("old lines"), std::string::npos) << run.Received();

    // Held again, the host takes the flow control back: the output goes
    // on, ^S and ^Q are the host's keys.
    ASSERT_TRUE(run.Link().Write("\x13", 1));
    ASSERT_TRUE(run.WaitStatus("output held", 10000));
    ASSERT_TRUE(peer.Send("more"));
    ASSERT_TRUE(peer.SendUrgent("\x10"));
    EXPECT_TRUE(run.WaitFor("keptmore", 10000)) << run.Received();
    ASSERT_TRUE(run.Link().Write("\x13\x11", 2));
    EXPECT_EQ(peer.Take(2, 10000), "\x13\x11");
    EXPECT_EQ(peer.Drain(200), "") << "nothing else went";
}

TEST(RloginLink, FailuresSayWhyOnce)
{
    // A port nobody listens on.
    testutil::ClosedPort const refusing;
    int const closed = refusing.Port();
    // It refuses the call at once, and the line says so.
    std::string const refused = "[RLOGIN] FAIL: connection refused by 127.0.0.1 port " + std::to_string(closed) + "\r\n";
    struct CASE {
        char const* What;
        std::string Answer; // the peer's, after the start-up string
        bool Hangup;        // then the peer hangs up
        char const* Target; // null: 127.0.0.1 at the peer
        std::string Remote;
        char const* Fail;
    } const cases[] = {
        {"a refusal with its text", "\x01rlogind: Permission denied.\r\n", false, nullptr, "bob",
         "[RLOGIN] FAIL: rlogind: Permission denied.\r\n"},
        {"a refusal cut by the hang-up", "\x01no such user", true, nullptr, "bob", "[RLOGIN] FAIL: no such user\r\n"},
        {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n", false, nullptr, "bob",
         "[RLOGIN] FAIL: SSH-2.0-OpenSSH_9.2\r\n"},
        {"closed without an answer", "", true, nullptr, "bob",
         "[RLOGIN] FAIL: the host closed the connection without an answer\r\n"},
        {"nobody listens", "", false, "127.0.0.1", "bob", refused.c_str()},
        {"no host", "", false, "", "bob", "[RLOGIN] FAIL: no host given\r\n"},
        {"a user name with a blank", "", false, "127.0.0.1", "b ob",
         "[RLOGIN] FAIL: the user name holds blanks or control characters\r\n"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        RAWPEER peer;
        LINKRUN run;
        LINKOPTIONS o = Options(c.Target ? closed : peer.Port(), c.Remote);
        bool const started = run.Link().Connect(c.Target ? c.Target : "127.0.0.1", o);
        if (!c.Target) {
            ASSERT_TRUE(started);
            ASSERT_TRUE(peer.Accept(10000));
            ASSERT_EQ(peer.Take(kStartup.size(), 10000), kStartup);
            if (!c.Answer.empty()) {
                ASSERT_TRUE(peer.Send(c.Answer));
            }
            if (c.Hangup)
                peer.Hangup();
        }
        ASSERT_TRUE(run.WaitFor("\r\n", 15000)) << run.Received();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(run.Received(), c.Fail);
        EXPECT_FALSE(run.Link().Online());
    }

    // A host that says nothing: the time-out.
    RAWPEER silent;
    LINKRUN run;
    LINKOPTIONS o = Options(silent.Port());
    o.ConnectTimeoutMs = 1000;
    ASSERT_TRUE(run.Link().Connect("127.0.0.1", o));
    ASSERT_TRUE(silent.Accept(10000));
    EXPECT_TRUE(run.WaitFor("[RLOGIN] FAIL: the host did not answer in time\r\n", 15000)) << run.Received();
}

TEST(RloginLink, WithoutThePrivilegeAnOrdinaryPortAndTheReasonWhyItFails)
{
    if (!MayBindReserved())
        GTEST_SKIP() << "this process may not bind a port below 1024 to begin with";
    if (AnyoneBindsLowPorts())
        GTEST_SKIP() << "net.ipv4.ip_unprivileged_port_start lets anyone bind low ports here";
    RAWPEER peer;
    std::string received;
    int peerPort = 0;
    // In a thread of its own without CAP_NET_BIND_SERVICE (the link's
    // worker inherits that).
    std::thread unprivileged([&] {
        ASSERT_TRUE(DropBindPrivilege());
        LINKRUN run;
        ASSERT_TRUE(run.Link().Connect("127.0.0.1", Options(peer.Port())));
        ASSERT_TRUE(peer.Accept(10000));
        peerPort = peer.PeerPort();
        ASSERT_EQ(peer.Take(kStartup.size(), 10000), kStartup);
        // As rlogind does with such a caller: it closes at once.
        peer.Hangup();
        run.WaitFor("\r\n", 15000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = run.Received();
    });
    unprivileged.join();
    EXPECT_GE(peerPort, 1024) << "an ordinary source port";
    EXPECT_EQ(received, "[RLOGIN] FAIL: the host closed the connection at once: Rlogin hosts want a source port "
                        "below 1024, and this program may not bind one (it needs root or CAP_NET_BIND_SERVICE)\r\n");
}

TEST(RloginLink, HangupEndsAnAttemptAndTheEndIsTold)
{
    // An attempt the host never answers ends at once, without a line.
    RAWPEER silent;
    {
        LINKRUN run;
        ASSERT_TRUE(run.Link().Connect("127.0.0.1", Options(silent.Port())));
        ASSERT_TRUE(silent.Accept(10000));
        auto const start = CLOCK::now();
        run.Link().Hangup();
        EXPECT_LT(CLOCK::now() - start, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(run.Received(), "");
        EXPECT_EQ(run.Link().EndReason(), "");
    }

    // The host ends a session: offline, and why.
    RAWPEER peer;
    LINKRUN run;
    ASSERT_TRUE(run.Link().Connect("127.0.0.1", Options(peer.Port())));
    ASSERT_TRUE(peer.Accept(10000));
    ASSERT_EQ(peer.Take(kStartup.size(), 10000), kStartup);
    ASSERT_TRUE(peer.Send(std::string("\0logout\r\n", 9)));
    ASSERT_TRUE(run.WaitFor("logout", 10000));
    EXPECT_EQ(run.Link().EndReason(), "") << "while it runs";
    peer.Hangup();
    auto const end = CLOCK::now() + std::chrono::seconds(10);
    while (run.Link().Online() && CLOCK::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(run.Link().Online());
    EXPECT_EQ(run.Link().EndReason(), "Remote disconnected") << "the channel's words";
    EXPECT_FALSE(run.Link().Write("x", 1)) << "nothing goes after the end";
}
