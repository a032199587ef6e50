// The SSH device in a whole session: the terminal type and size the remote
// shell sees, again after the session's screen is resized; a Zmodem upload
// to rz at the far end, also while rz stops reading for seconds; the end
// of the connection as the session learns it.
#include "tests/outside/welkam/sshpeer.h"

#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/support/carrierend.h"
#include "tests/support/screentext.h"

#include "velmot/core/osys.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::ProgramIn;
using testutil::ScreenHas;

// The dialling clock of these tests: the real one plus what a test skips.
std::atomic<long long> gSkipped{0};
long long SkippingNow()
{
    return OSYS::RelTime() + gSkipped.load();
}

class DIALCLOCK {
public:
    DIALCLOCK() : Saved(SESSION::DialNow)
    {
        gSkipped = 0;
        SESSION::DialNow = SkippingNow;
    }
    ~DIALCLOCK() { SESSION::DialNow = Saved; }
    void Skip(long long ms) { gSkipped += ms; }

private:
    long long (*Saved)();
};

// The main window of a dialling session: the user asked for a password
// answers only when the test lets them (from the device's thread, as the
// program's dialog does), and what the tab does after a failed call is
// counted.
class SLOWUSER : public SESSIONHOST {
public:
    int AskUserPass(char const*, char*, int, char* password, int size, int* store) override
    {
        ++Asked;
        std::unique_lock<std::mutex> guard(Lock);
        Cv.wait_for(guard, std::chrono::seconds(60), [this] { return Go; });
        if (store)
            *store = 0;
        snprintf(password, static_cast<size_t>(size), "%s", Password.c_str());
        return Go ? 1 : 0;
    }
    bool AfterDisconnect(SESSION&) override
    {
        ++AfterFailure;
        return false;
    }
    void Answer()
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Go = true;
        }
        Cv.notify_all();
    }
    std::string Password;
    std::atomic<int> Asked{0};
    std::atomic<int> AfterFailure{0};

private:
    std::mutex Lock;
    std::condition_variable Cv;
    bool Go = false;
};

// A client configuration for the login server: its host key known, only
// password logins.
std::string LoginConfig(testutil::TempDir& dir, sshpeer::LOGINSERVER const& server)
{
    testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                             "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                             "  CheckHostIP no\n");
    return sshpeer::DeviceParm(server.Port(), dir.file("cfg"));
}

// An sshd of the test's own whose host key the client knows, and the
// options of an xterm session of 80 by 24 that logs in to it by key.
struct PLAINSSH {
    sshpeer::SSHD Server;
    std::string Parm;
    PLAINSSH()
    {
        if (!Server.Running())
            return;
        Server.TrustHostKey();
        Parm = sshpeer::DeviceParm(Server.Port(), Server.ClientConfig("plain.cfg", "id_plain"));
    }
    HEADLESSSESSION::OPTIONS Session() const
    {
        return {.Device = 9, .DeviceParm = Parm.c_str(), .Emulation = 18, .Columns = 80, .Rows = 24};
    }
};

} // namespace

// The password dialog left open past the dial's time-out, then answered:
// the call connects and was never a failure (no "FAIL" line, no reason on
// the status line, nothing of the after-failure actions).
TEST(WelkamSession, APasswordTypedAfterTheTimeOutConnects)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    sshpeer::LOGINSERVER server("password", "right");
    testutil::TempDir dir;
    std::string const parm = LoginConfig(dir, server);
    SLOWUSER user;
    user.Password = "right";
    DIALCLOCK clock;
    HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18, .Host = &user});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Settings.data.DialTimeout = 30;
    ASSERT_EQ(s.DialConnectString("tester@127.0.0.1"), 1);
    ASSERT_TRUE(run.RunUntil([&] { return user.Asked.load() > 0; }, 30000)) << run.Row(0) << "|" << run.Row(1);
    // The user takes a minute over it; the dial goes on meanwhile.
    clock.Skip(60000);
    EXPECT_FALSE(run.RunUntil([&] { return !s.IsDialling(); }, 1500)) << run.Row(0) << "|" << run.Row(1);
    user.Answer();
    ASSERT_TRUE(run.RunUntil([&] { return !s.IsDialling(); }, 30000));
    EXPECT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1 && ScreenHas(run, "WELCOME"); }, 20000))
        << run.Row(0) << "|" << run.Row(1) << "|" << run.Row(2);
    EXPECT_TRUE(s.CurrentHostRecord().HasEntry);
    EXPECT_FALSE(ScreenHas(run, "FAIL")) << run.Row(0) << "|" << run.Row(1) << "|" << run.Row(2);
    EXPECT_EQ(s.EndReason, "");
    EXPECT_EQ(user.AfterFailure.load(), 0);
    EXPECT_EQ(server.Answers(), "password right\n");
}

// A host that never answers: the time-out ends the attempt at the device
// (ssh goes, no connection stands later) and says so in the device's
// words, "[SSH] FAIL: TIMEOUT", the reason on the status line "TIMEOUT".
TEST(WelkamSession, ATimeOutEndsTheAttemptAndSaysSoAsTheDevice)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    // A listener that takes the connection and never says a word.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n"
                                         "  PubkeyAuthentication no\n  CheckHostIP no\n");
    std::string const parm = sshpeer::DeviceParm(ntohs(a.sin_port), dir.file("cfg"));
    SLOWUSER user;
    DIALCLOCK clock;
    HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18, .Host = &user});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Settings.data.DialTimeout = 30;
    ASSERT_EQ(s.DialConnectString("tester@127.0.0.1"), 1);
    ASSERT_TRUE(run.RunUntil(
        [&] { return s.ConnectState() && s.ConnectState()->State == AUTOCONNECTSTATE::CONNECTING; }, 20000));
    clock.Skip(31000);
    ASSERT_TRUE(run.RunUntil([&] { return !s.IsDialling(); }, 20000));
    EXPECT_TRUE(ScreenHas(run, "[SSH] FAIL: TIMEOUT")) << run.Row(0) << "|" << run.Row(1) << "|" << run.Row(2);
    EXPECT_EQ(s.EndReason, "TIMEOUT");
    EXPECT_EQ(user.AfterFailure.load(), 1);
    // The attempt is over at the device: it ends, says nothing more and
    // never comes online.
    EXPECT_TRUE(run.RunUntil([&] { return !testutil::EndReason(s).empty(); }, 20000));
    run.RunUntil([] { return false; }, 500);
    EXPECT_EQ(s.CommLayer.QueryOnline(), 0);
    int fails = 0;
    for (int y = 0; y < 60; ++y)
        fails += run.Row(y).find("FAIL") != std::string::npos ? 1 : 0;
    EXPECT_EQ(fails, 1) << run.Row(0) << "|" << run.Row(1) << "|" << run.Row(2) << "|" << run.Row(3);
    close(listener);
}

TEST(WelkamSession, TerminalTypeAndSizeFollowTheScreen)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    PLAINSSH ssh;
    ASSERT_TRUE(ssh.Server.Running());
    HEADLESSSESSION run(ssh.Session());
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, "[SSH] CONNECT 127.0.0.1"); }, 20000)) << run.Row(0);
    EXPECT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 5000));
    char name[64] = {};
    s.EmuLayer.QueryUnixName(0, name);
    std::string const cmd = "clear; echo T=$TERM S=$(stty size)\r";
    s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
    std::string const want = std::string("T=") + name + " S=24 80";
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, want); }, 20000)) << run.Row(0) << "|" << run.Row(1);

    s.Prof.data.WinWidth = 100;
    s.Prof.data.WinHeight = 30;
    s.TrackChanges(false);
    // The far end learns the new size from ssh's window-change message,
    // which ssh sends once it notices the change: a command typed at once
    // may run before that. It is typed again until the new size shows.
    std::string const wantAfter = std::string("T=") + name + " S=30 100";
    bool seen = false;
    for (int i = 0; i < 10 && !seen; ++i) {
        s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
        seen = run.RunUntil([&] { return ScreenHas(run, wantAfter); }, 2000);
    }
    EXPECT_TRUE(seen) << run.Row(0) << "|" << run.Row(1);
}

// The far end's shell ends (its channel closes, ssh goes): the session
// learns it from the end of the stream, with no look at the carrier each
// second while the line is idle; the far end's exit status is the reason.
TEST(WelkamSession, TheFarEndsCloseIsNoticedFromTheStream)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    PLAINSSH ssh;
    ASSERT_TRUE(ssh.Server.Running());
    HEADLESSSESSION run(ssh.Session());
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Connect(L"127.0.0.1");
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, "[SSH] CONNECT 127.0.0.1"); }, 20000)) << run.Row(0);
    EXPECT_TRUE(testutil::NoticesEndWithoutLooking(run, [&] {
        std::string const cmd = "exit 3\r";
        s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
    }));
    std::string const why = testutil::EndReason(s);
    EXPECT_NE(why.find("exit status 3"), std::string::npos) << why;
}

TEST(WelkamSession, ZmodemUploadToRzArrivesWhole)
{
    // Through ssh's line every byte of the protocol must pass: an escape
    // character in ssh took "~." and the like out of the data, and the
    // transfer stalled. A far end that stops reading for a while (a busy
    // host, rz held up by its disk) is waited for: a byte lost then is an
    // error that Zmodem cannot mend with megabytes still on their way
    // (rz gives up on so much to skip), and the transfer failed.
    struct CASE {
        char const* What;
        int StopMs; // rz stopped this long once a megabyte arrived
    } const cases[] = {
        {"straight", 0},
        {"the far end stops reading for 8 s", 8000},
    };
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    PLAINSSH ssh;
    ASSERT_TRUE(ssh.Server.Running());
    std::string const data = testutil::RandomBytes(8u << 20, 53);
    testutil::TempDir up;
    testutil::WriteFile(up.file("eight.bin"), data);
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string const far = ssh.Server.File(std::string("far") + std::to_string(c.StopMs));
        ASSERT_EQ(mkdir(far.c_str(), 0700), 0);
        HEADLESSSESSION run(ssh.Session());
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        s.Prof.data.ZAutoDownload = 0;
        ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
        ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 20000));
        std::string const cmd = "cd " + far + " && exec rz -b -q\r";
        s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
        // rz announces itself (ZRINIT) before the upload starts.
        run.RunUntil([] { return false; }, 1500);
        ASSERT_EQ(s.TransferLayer.Upload(up.file("eight.bin").c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr),
                  XFRSTART_STARTED);
        if (c.StopMs > 0) {
            std::string const part = far + "/eight.bin";
            ASSERT_TRUE(run.RunUntil(
                [&] {
                    struct stat st {};
                    return stat(part.c_str(), &st) == 0 && st.st_size >= (1 << 20);
                },
                120000));
            pid_t const rz = ProgramIn("rz", far);
            ASSERT_GT(rz, 0) << "rz in " << far;
            ASSERT_EQ(kill(rz, SIGSTOP), 0);
            run.RunUntil([] { return false; }, c.StopMs);
            kill(rz, SIGCONT);
        }
        ASSERT_TRUE(run.RunUntil([&] { return s.TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 240000));
        EXPECT_EQ(s.TransferLayer.LastTransferError(), 0);
        std::string const got = testutil::ReadFile(far + "/eight.bin");
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data) << "the file arrives byte for byte";
    }
}
