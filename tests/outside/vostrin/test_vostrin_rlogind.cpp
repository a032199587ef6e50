// The Rlogin device in whole sessions against Debian's in.rlogind
// (tests/support/rlogindpeer.py: a user of its own in a mount namespace;
// root only): the dialler's user logs in with a password, the terminal
// type and size the far side sees, again after a resize, 8-bit bytes, the
// far end's logout; without the privilege of a port below 1024 the host
// refuses, and the FAIL line says why. The end of a connection as the
// session learns it, against a raw peer (any user).
#include "tests/outside/sarvoth/telnetpeer.h"

#include "program/session/sessionrunner.h"
#include "tests/support/carrierend.h"
#include "tests/support/screentext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using testutil::Screen;
using testutil::ScreenHas;

char const kUser[] = "rtest";
char const kPassword[] = "far-Pa55";

// in.rlogind through rlogindpeer.py, in a folder below /tmp the far user
// can walk into.
class RLOGIND {
public:
    RLOGIND()
    {
        char templ[] = "/tmp/qor-rlogind.XXXXXX";
        if (!mkdtemp(templ))
            return;
        Folder = templ;
        chmod(templ, 0755);
        for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
            PortNo = telnetpeer::FreePort();
            Server = std::make_unique<telnetpeer::PROCESS>(
                std::vector<std::string>{"python3", testutil::SourceDir() + "/support/rlogindpeer.py", Folder,
                                         std::to_string(PortNo), kUser, kPassword},
                Folder + "/rlogind.log");
            if (!telnetpeer::WaitListening(PortNo, 10000))
                Server.reset();
        }
    }
    ~RLOGIND()
    {
        Server.reset();
        std::error_code ignored;
        if (!Folder.empty())
            std::filesystem::remove_all(Folder, ignored);
    }
    // Why it cannot run here (empty when it can).
    static std::string Unavailable()
    {
        if (geteuid() != 0)
            return "needs root (in.rlogind checks passwords as root, in a mount namespace)";
        if (access("/usr/sbin/in.rlogind", X_OK) != 0)
            return "no /usr/sbin/in.rlogind (package rsh-redone-server)";
        std::string out;
        if (testutil::RunProgram({"unshare", "--mount", "true"}, &out) != 0)
            return "no mount namespace (unshare --mount)";
        return std::string();
    }
    bool Running() const { return Server && Server->Running(); }
    int Port() const { return PortNo; }
    std::string Log() const { return testutil::ReadFile(Folder + "/rlogind.log"); }
    std::string Home() const { return Folder + "/home"; }

private:
    std::string Folder;
    int PortNo = 0;
    std::unique_ptr<telnetpeer::PROCESS> Server;
};

void Type(SESSION& s, std::string const& text)
{
    s.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
}

} // namespace

TEST(VostrinRlogind, LoginTerminalSizeEightBitBytesAndLogout)
{
    if (std::string const why = RLOGIND::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    RLOGIND server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string const parm = "[8]" + std::to_string(server.Port()) + "|";
    HEADLESSSESSION::OPTIONS options;
    options.Device = 8;
    options.DeviceParm = parm.c_str();
    options.Emulation = 18;
    options.CodePage = 1000;
    HEADLESSSESSION run(options);
    ASSERT_TRUE(run.IsOpen()) << "the Rlogin device (vostrin.so) and the emulation load";
    SESSION& s = run.Session();
    char answer[64] = {};
    ASSERT_TRUE(s.CommLayer.HandleDeviceCommand((std::string("CALLINFO|") + kUser).c_str(), answer, sizeof answer,
                                                nullptr));
    EXPECT_STREQ(answer, "OK");
    ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, "[RLOGIN] CONNECT 127.0.0.1"); }, 20000))
        << Screen(run) << server.Log();
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, "Password:"); }, 20000)) << Screen(run) << server.Log();
    EXPECT_EQ(s.CommLayer.QueryOnline(), 1);
    Type(s, std::string(kPassword) + "\r");
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, std::string("Welcome ") + kUser); }, 20000))
        << Screen(run) << server.Log();

    // The terminal type of the start-up string and the size told when the
    // host asked.
    char name[64] = {};
    s.EmuLayer.QueryUnixName(0, name);
    Type(s, "echo \"T=$TERM S=$(stty size)\"\r");
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, std::string("T=") + name + " S=24 80"); }, 20000))
        << Screen(run);

    // A resize reaches the far side.
    s.Prof.data.WinWidth = 100;
    s.Prof.data.WinHeight = 30;
    s.TrackChanges(false);
    Type(s, "echo \"S=$(stty size)\"\r");
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, "S=30 100"); }, 20000)) << Screen(run);

    // Bytes with the high bit (0xFF among them) reach the host as
    // themselves; cat -v shows them.
    Type(s, "stty -istrip cs8; cat -v\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type(s, "x\xE9\xFFy\r\x04");
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, "xM-iM-^?y"); }, 20000)) << Screen(run);

    // The far end's logout ends the connection; the device says so.
    Type(s, "exit\r");
    EXPECT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 0; }, 20000)) << Screen(run);
    EXPECT_NE(testutil::EndReason(s), "") << "why it ended";
    char status[4096] = {};
    ASSERT_NE(s.CommLayer.Device(), nullptr);
    s.CommLayer.Device()->StatusText(status);
    EXPECT_NE(std::string(status).find("(below 1024)"), std::string::npos) << status;
}

TEST(VostrinRlogind, WithoutThePrivilegeTheHostRefusesAndTheLineSaysWhy)
{
    if (std::string const why = RLOGIND::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    RLOGIND server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string const parm = "[8]" + std::to_string(server.Port()) + "|";
    HEADLESSSESSION::OPTIONS options;
    options.Device = 8;
    options.DeviceParm = parm.c_str();
    options.Emulation = 18;
    HEADLESSSESSION run(options);
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    // The connect's worker is started from a thread without
    // CAP_NET_BIND_SERVICE and inherits that.
    bool dropped = false, started = false;
    std::thread unprivileged([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        dropped = syscall(SYS_capget, &header, data) == 0;
        data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
        dropped = dropped && syscall(SYS_capset, &header, data) == 0;
        if (dropped)
            started = s.CommLayer.Device()->Connect("127.0.0.1") != 0;
    });
    unprivileged.join();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(started);
    // The line is longer than a row: the rows are read as one text.
    auto joined = [&] {
        std::string text;
        for (int y = 0; y < 24; ++y)
            text += run.Row(y);
        return text;
    };
    std::string const want = "[RLOGIN] FAIL: the host closed the connection at once: Rlogin hosts want a source "
                             "port below 1024, and this program may not bind one (it needs root or "
                             "CAP_NET_BIND_SERVICE)";
    EXPECT_TRUE(run.RunUntil([&] { return joined().find(want) != std::string::npos; }, 20000))
        << Screen(run) << server.Log();
    EXPECT_EQ(s.CommLayer.QueryOnline(), 0);
}

// The host closes the connection: the session learns it from the end of
// the stream, with no look at the carrier each second while the line is
// idle; the end says why.
TEST(VostrinSession, TheHostsCloseIsNoticedFromTheStream)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    telnetpeer::RAWPEER peer;
    EXPECT_TRUE(testutil::HostsCloseIsNoticed(
        8, peer.Port(),
        [&] {
            // The start-up string, then the host's answer (its NUL) and a
            // prompt.
            return peer.Accept(10000) && !peer.Take(1, 10000).empty() && peer.Send(std::string("\0$ ", 3));
        },
        [&] { peer.Hangup(); }));
}
