// Closing a device while a large write is under way and while the window
// is resized, round after round, for every device: the loopback (its wire
// and its echo), the local shell, the named pipe, the serial line, Telnet,
// Rlogin and SSH (its terminal and an exec channel, on this machine), ISDN on the
// CAPI simulator (a slow B channel that echoes). The far end never reads, so the host's writer thread waits inside the device's
// Write when the close comes; a resize makes the device tell its terminal
// the size while the writer does the same. Each close must end within its
// bound, and after the rounds no descriptor, thread or child is left. The
// sanitizer builds run it too: a descriptor closed under a writer or a
// record freed while reachable shows there.
#include "program/session/comm.h"
#include "velmot/channels/isdnio.h"
#include "tests/program/session/sessiontest.h"

#include "tests/support/sanitizers.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace sessiontest;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Rounds per device. ThreadSanitizer sees a race without the collision
// itself and runs each round many times slower: it gets fewer.
int Rounds()
{
    if (char const* n = getenv("QOR_CLOSE_ROUNDS"))
        return std::max(1, atoi(n));
#if defined(QOR_TEST_TSAN)
    return 30;
#else
    return 250;
#endif
}

// A close ends within this (the slowest device ends its program first); a
// close that waited for the write would not end at all. A busy machine
// takes seconds for a close, the sanitizers' builds more.
constexpr int kCloseMs = 8000;

// A connection comes up within this; one that does not has hung (the
// sanitizer build on a busy machine takes seconds for a set-up).
constexpr int kOnlineMs = 60000;

std::string Command(COMM& comm, char const* cmd)
{
    char answer[256] = {};
    comm.HandleDeviceCommand(cmd, answer, sizeof answer, nullptr);
    return answer;
}

bool WaitOnline(COMM& comm, int ms)
{
    return WaitFor([&] { return comm.QueryOnline() > 0; }, ms);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The far end of a device for the rounds: it opens the device's way for a
// round and stops reading, so that the device's writes wait for room.
class FAREND {
public:
    virtual ~FAREND() = default;
    virtual int Id() const = 0;
    virtual std::string Parm() = 0;
    // After OpenDevice: connects and waits until the device is online
    // (bounded); false when it did not get there.
    virtual bool Connect(COMM&, int) { return true; }
    // What the round sends first (the device's own way to stop reading).
    virtual void Prepare(COMM&, int) {}
    // The round's far-end descriptors go (after the close).
    virtual void EndRound() {}
    // A close ends within this.
    virtual int CloseMs() const { return kCloseMs; }
};

// The loopback: odd rounds put the bytes on the wire to the test's end,
// even ones echo them back through the test's end into the device.
class LOOPBACKEND final : public FAREND {
public:
    int Id() const override { return 5; }
    std::string Parm() override { return "[5]"; }
    void Prepare(COMM& comm, int round) override
    {
        EXPECT_EQ(Command(comm, round % 2 ? "WIRE 1" : "ECHO 1"), "OK");
    }
};

// The local shell running a program that never reads its terminal.
class SHELLEND final : public FAREND {
public:
    int Id() const override { return 11; }
    std::string Parm() override { return "[11]/bin/sleep 60"; }
};

// The named pipe: the test greets as the peer, then reads nothing more.
class PIPEEND final : public FAREND {
public:
    explicit PIPEEND(std::string path) : Path(std::move(path))
    {
        EXPECT_EQ(mkfifo((Path + ".in").c_str(), 0600), 0);
        EXPECT_EQ(mkfifo((Path + ".out").c_str(), 0600), 0);
    }
    ~PIPEEND() override { EndRound(); }
    int Id() const override { return 4; }
    std::string Parm() override { return "[4]"; }
    bool Connect(COMM& comm, int) override
    {
        if (comm.Connect(Path.c_str()) != 1)
            return false;
        auto const start = Clock::now();
        while ((In < 0 || Out < 0) && MsSince(start) < kOnlineMs) {
            if (In < 0)
                In = open((Path + ".in").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (Out < 0)
                Out = open((Path + ".out").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (In < 0 || Out < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string greeting;
        while (In >= 0 && greeting.size() < 8 && MsSince(start) < kOnlineMs) {
            pollfd p{In, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[8];
            ssize_t const n = read(In, buf, 8 - greeting.size());
            if (n > 0)
                greeting.append(buf, static_cast<size_t>(n));
        }
        if (greeting != "CONNECT\n" || write(Out, "CONNECT\n", 8) != 8)
            return false;
        return WaitOnline(comm, kOnlineMs);
    }
    void EndRound() override
    {
        CloseFd(In);
        CloseFd(Out);
    }

private:
    std::string Path;
    int In = -1, Out = -1;
};

// A serial line: the slave side of a pseudo terminal whose master the test
// holds and does not read.
class LINEEND final : public FAREND {
public:
    LINEEND()
    {
        int slave = -1;
        char name[128] = {};
        EXPECT_EQ(openpty(&Master, &slave, name, nullptr, nullptr), 0);
        // The line stays there while the master is open; the device opens
        // it by its name.
        CloseFd(slave);
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        Line = name;
    }
    ~LINEEND() override { CloseFd(Master); }
    int Id() const override { return 12; }
    std::string Parm() override { return "[12]" + Line + ":115200-8N1"; }
    void EndRound() override
    {
        // What the last round wrote goes, so each round fills the line anew.
        char buf[65536];
        while (read(Master, buf, sizeof buf) > 0) {
        }
    }

private:
    int Master = -1;
    std::string Line;
};

// A Telnet server on 127.0.0.1 that takes the connection and reads
// nothing (a small receive buffer, so the line fills soon).
class TELNETEND final : public FAREND {
public:
    TELNETEND()
    {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        EXPECT_EQ(listen(Listener, 4), 0);
    }
    ~TELNETEND() override
    {
        EndRound();
        CloseFd(Listener);
    }
    int Id() const override { return 3; }
    std::string Parm() override { return "[3]"; }
    bool Connect(COMM& comm, int) override
    {
        std::string const target = "127.0.0.1:" + std::to_string(Port);
        if (comm.Connect(target.c_str()) != 1)
            return false;
        pollfd p{Listener, POLLIN, 0};
        if (poll(&p, 1, kOnlineMs) != 1)
            return false;
        Peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        return Peer >= 0 && WaitOnline(comm, kOnlineMs);
    }
    void EndRound() override { CloseFd(Peer); }

private:
    int Listener = -1;
    int Peer = -1;
    int Port = 0;
};

// Rlogin: the far end answers the start-up string and asks for the window
// size (urgent data), so each resize sends it while the writer waits.
class RLOGINEND final : public FAREND {
public:
    RLOGINEND()
    {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        EXPECT_EQ(listen(Listener, 4), 0);
    }
    ~RLOGINEND() override
    {
        EndRound();
        CloseFd(Listener);
    }
    int Id() const override { return 8; }
    std::string Parm() override { return "[8]"; }
    bool Connect(COMM& comm, int) override
    {
        std::string const target = "127.0.0.1:" + std::to_string(Port);
        if (comm.Connect(target.c_str()) != 1)
            return false;
        pollfd p{Listener, POLLIN, 0};
        if (poll(&p, 1, kOnlineMs) != 1)
            return false;
        Peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        return Peer >= 0 && send(Peer, "", 1, MSG_NOSIGNAL) == 1 && send(Peer, "\x80", 1, MSG_OOB | MSG_NOSIGNAL) == 1 &&
               WaitOnline(comm, kOnlineMs);
    }
    void EndRound() override { CloseFd(Peer); }

private:
    int Listener = -1;
    int Peer = -1;
    int Port = 0;
};

// SSH on this machine (the device's local-exec mode): even rounds write to
// the terminal, whose program stops reading (a raw terminal under a
// sleep), odd ones to an exec channel whose command reads nothing.
class SSHEND final : public FAREND {
public:
    int Id() const override { return 9; }
    std::string Parm() override { return "[9]"; }
    bool Connect(COMM& comm, int) override { return comm.Connect("localhost") == 1 && WaitOnline(comm, kOnlineMs); }
    void Prepare(COMM& comm, int round) override
    {
        if (round % 2) {
            std::string const n = Command(comm, "EXECRAW Open exec sleep 60");
            EXPECT_GT(atoi(n.c_str()), 0) << n;
        } else {
            comm.WriteData("stty raw -echo; exec sleep 60\r", -1);
        }
    }
};

// ISDN on the CAPI simulator: the device dials a number of the outside
// world that answers at once and echoes what it gets over a B channel of
// 8,000 bytes/s, so the host's writer waits inside the channel's write
// while the echo comes back through the device's pipe on the channel's
// message thread.
class ISDNEND final : public FAREND {
public:
    // The simulator is the CAPI2032.so of the staged plug-in folder, the
    // one the device loads.
    explicit ISDNEND(std::string const& plugIns) : Lib(dlopen((plugIns + "/CAPI2032.so").c_str(), RTLD_NOW))
    {
        EXPECT_NE(Lib, nullptr) << dlerror();
        Control = Lib ? reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(Lib, "CAPISIM_Control")) : nullptr;
        EXPECT_EQ(Sim("reset"), "OK");
        EXPECT_EQ(Sim("far 777 answer 0"), "OK");
        EXPECT_EQ(Sim("throttle 8000"), "OK");
        // What the CAPI library keeps for the rest of the process once a
        // channel used it (a shared-memory descriptor of the system's
        // libcapi20) comes before the rounds count descriptors.
        ISDNIO first("", "DATA", "1 0");
        EXPECT_TRUE(first.IsUpAndRunning()) << first.GetInfo("LASTERRORSTRING").Buf();
    }
    ~ISDNEND() override
    {
        Sim("reset");
        if (Lib)
            dlclose(Lib);
    }
    int Id() const override { return 6; }
    std::string Parm() override { return "[6]1;200;DATA;0"; }
    // The close clears the call: up to 4 s for the network's answer, then
    // up to 10 s for the channel's message thread to end. Both are the
    // channel's own limits, which a loaded machine can reach while the
    // simulator's answers queue behind the echoed data; the write this
    // close must not wait for takes 98 s at 8,000 bytes/s.
    int CloseMs() const override { return 30000; }
    bool Connect(COMM& comm, int) override { return comm.Connect("777") == 1 && WaitOnline(comm, kOnlineMs); }

private:
    std::string Sim(char const* command)
    {
        char answer[256] = {};
        if (Control)
            Control(command, answer, sizeof answer);
        return answer;
    }
    void* Lib = nullptr;
    int (*Control)(char const*, char*, int) = nullptr;
};

class CommCloseTest : public ::testing::Test {
protected:
    CommCloseTest()
        : Stage({{TennickBundle(), "tennick.so"},
                 {QOR_SARVOTH_SO, "sarvoth.so"},
                 {QOR_WELKAM_SO, "welkam.so"},
                 {QOR_HALBRIN_SO, "halbrin.so"},
                 {YelbrinBundle(), "yelbrin.so"}})
    {
        ForgetDictionary();
        setenv("QOR_WELKAM_LOCALEXEC", "1", 1);
    }
    ~CommCloseTest() override
    {
        unsetenv("QOR_WELKAM_LOCALEXEC");
        ForgetDictionary();
    }

    // Rounds of open, connect, a large write, resizes while it is under
    // way, and the close.
    void Run(FAREND& far)
    {
        // A runtime's threads that come with the first thread of the
        // process (ThreadSanitizer's own) are there before the count.
        std::thread([] {}).join();
        int const fds = OpenDescriptors();
        std::vector<std::string> const fdsBefore = DescriptorTargets();
        int const threads = Threads();
        // Letters only: nothing a shell could take for a command.
        std::string big(256 * 1024, 'x');
        for (size_t i = 0; i < big.size(); i += 61)
            big[i] = static_cast<char>('a' + i % 26);
        long long slowest = 0;
        {
            EMUSESSION s;
            ASSERT_EQ(s.Layer->SetEmulation(0, 0), 1);
            COMM comm(s);
            s.CommLayer = &comm;
            int const rounds = Rounds();
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                ASSERT_EQ(comm.OpenDevice(far.Id(), far.Parm().c_str()), 0);
                ASSERT_TRUE(far.Connect(comm, round));
                far.Prepare(comm, round);
                // The writer thread takes these and waits in the device.
                for (int i = 0; i < 3; ++i)
                    comm.WriteData(big.data(), static_cast<long>(big.size()));
                // Resizes while it writes; the close comes at a different
                // moment of the write each round.
                for (int i = 0; i < 3; ++i) {
                    s.Screen.SetWinSize(80 + (round + i) % 41, 24 + (round * 7 + i) % 17);
                    comm.TrackChanges();
                    if (round % 3 == i)
                        std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 7)));
                }
                auto const start = Clock::now();
                comm.CloseDevice();
                long long const took = MsSince(start);
                slowest = std::max(slowest, took);
                ASSERT_LT(took, far.CloseMs()) << "the close waited for the write";
                EXPECT_EQ(comm.Device(), nullptr);
                far.EndRound();
                // What the round received goes with it.
                comm.FlushInputBuffer(0);
            }
        }
        RecordProperty("slowest_close_ms", std::to_string(slowest));
        EXPECT_TRUE(WaitFor([&] { return Threads() == threads; }, 5000))
            << Threads() - threads << " threads left";
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == fds; }, 5000))
            << OpenDescriptors() - fds << " descriptors left:\n"
            << NewDescriptors(fdsBefore, DescriptorTargets());
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child left behind";
    }

    STAGE Stage;
    testutil::TempDir Dir;
};

} // namespace

TEST_F(CommCloseTest, Loopback)
{
    LOOPBACKEND far;
    Run(far);
}

TEST_F(CommCloseTest, LocalShell)
{
    SHELLEND far;
    Run(far);
}

TEST_F(CommCloseTest, NamedPipe)
{
    PIPEEND far(Dir.file("pipe"));
    Run(far);
}

TEST_F(CommCloseTest, SerialLine)
{
    LINEEND far;
    Run(far);
}

TEST_F(CommCloseTest, Telnet)
{
    TELNETEND far;
    Run(far);
}

TEST_F(CommCloseTest, Rlogin)
{
    Stage.Add(QOR_VOSTRIN_SO, "vostrin.so");
    RLOGINEND far;
    Run(far);
}

TEST_F(CommCloseTest, Ssh)
{
    SSHEND far;
    Run(far);
}

TEST_F(CommCloseTest, Isdn)
{
    Stage.Add(QOR_QUIMREL2_SO, "quimrel2.so");
    Stage.Add(QOR_CAPI2032_SO, "CAPI2032.so");
    setenv("QOR_CAPI_BACKEND", "sim", 1);
    ISDNEND far(Stage.PlugIns());
    Run(far);
}
