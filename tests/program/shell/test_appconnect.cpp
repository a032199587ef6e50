// A tab's connection as a user meets it in the main window: a connection
// that fails or ends says why, once, in the terminal and in the status
// line, and the tab never turns into a shell of this machine by itself; it
// closes instead where the settings say so.
#include "tests/program/shell/appfixture.h"

#include "tests/outside/quimrel2/simcontrol.h"
#include "tests/outside/welkam/sshpeer.h"
#include "tests/support/testutil.h"
#include "tests/velmot/channels/capirouter.h"

#include "program/session/sessionrunner.h"
#include "program/shell/status.h"
#include "program/shell/tabs.h"

#include "platform/controls/controls.h"
#include "velmot/channels/isdnfribo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// The status line's device field.
std::string DeviceField(APP& app)
{
    app.UpdateStatusbar(true);
    STATUSLINE* status = app.Statusline();
    return status ? status->FieldText(CONTROLID{plat::FourCC("PUSH"), 0}) : std::string();
}

// How often a text stands on the session's screen.
int CountOnScreen(SESSION& s, std::string const& text)
{
    int n = 0;
    int cols = 0, rows = 0;
    s.Screen.GetWinSize(&cols, &rows);
    for (int y = 0; y < rows; ++y) {
        std::string const row = ScreenRowText(s.Screen, y);
        for (size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1))
            ++n;
    }
    return n;
}

std::string Screen(SESSION& s)
{
    std::string text;
    for (int y = 0; y < 8; ++y)
        text += ScreenRowText(s.Screen, y) + "\n";
    return text;
}

// How often a text stands on the screen, also across the end of a row (a
// line longer than the screen is wide).
int CountWrapped(SESSION& s, std::string const& text)
{
    int cols = 0, rows = 0;
    s.Screen.GetWinSize(&cols, &rows);
    std::string all;
    for (int y = 0; y < rows; ++y) {
        std::string row = ScreenRowText(s.Screen, y);
        row.resize(std::max<size_t>(row.size(), static_cast<size_t>(cols)), ' ');
        all += row;
    }
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Counts the shells of this machine the program starts while it lives:
// $SHELL is a script that notes each start in a file.
class SHELLCOUNTER {
public:
    SHELLCOUNTER() : Marker(Dir.file("shells")), Shell(Dir.file("countingsh"))
    {
        testutil::WriteFile(Shell, "#!/bin/sh\necho started >> '" + Marker + "'\nexec /bin/sh \"$@\"\n");
        chmod(Shell.c_str(), 0700);
        char const* was = getenv("SHELL");
        Had = was != nullptr;
        Before = was ? was : "";
        setenv("SHELL", Shell.c_str(), 1);
    }
    ~SHELLCOUNTER()
    {
        if (Had)
            setenv("SHELL", Before.c_str(), 1);
        else
            unsetenv("SHELL");
    }
    SHELLCOUNTER(SHELLCOUNTER const&) = delete;
    SHELLCOUNTER& operator=(SHELLCOUNTER const&) = delete;
    int Starts() const
    {
        if (access(Marker.c_str(), F_OK) != 0)
            return 0;
        std::string const text = testutil::ReadFile(Marker);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    testutil::TempDir Dir;
    std::string Marker;
    std::string Shell;
    bool Had = false;
    std::string Before;
};

} // namespace

TEST_F(AppTest, AFailedConnectionSaysWhyAndStartsNothingElse)
{
    sshpeer::SSHD server;
    ASSERT_TRUE(server.Running());
    struct CASE {
        char const* What;
        std::string Args;
        char const* Reason;
    } const cases[] = {
        {"the connection is refused", "/Q /SSH:127.0.0.1:1", "Connection refused"},
        {"the host key is refused", "/Q /SSH:127.0.0.1:" + std::to_string(server.Port()),
         "Host key verification failed."},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        ALERTS alerts(2); // "No" to the unknown host key
        TESTAPP* app = Open(c.Args.c_str());
        ASSERT_NE(app, nullptr);
        app->Settings().data.DisconCloseTab = 0;
        app->Settings().data.DisconCloseWin = 0;
        SESSION* s = app->GetCurrentSession();
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(Pump([&] { return Shows(*s, c.Reason); }, 20000)) << Screen(*s);
        // The peer's words show before the session has taken the failure
        // in: that is waited for.
        EXPECT_TRUE(Pump([&] { return s->EndReason.find(c.Reason) != std::string::npos; }, 20000))
            << s->EndReason;
        // Long enough for a fall-back to show: a profile loaded after the
        // failure, a shell started and its prompt.
        Spin(1500);
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 9) << "the device of the call stays";
        EXPECT_EQ(s->CommLayer.QueryOnline(), 0);
        EXPECT_EQ(s->Prof.data.ActiveDevice, 9);
        EXPECT_EQ(CountOnScreen(*s, c.Reason), 1) << "the reason, once";
        EXPECT_NE(app->Tabsbar()->GetNameWide(0).Buf(), std::wstring(L"Terminal"));
        EXPECT_NE(s->EndReason.find(c.Reason), std::string::npos) << s->EndReason;
        EXPECT_NE(DeviceField(*app).find(c.Reason), std::string::npos) << DeviceField(*app);
        // What is typed goes nowhere: no local shell answers.
        Type(*s, L"echo lo$((1+1))cal\r");
        Spin(500);
        EXPECT_FALSE(Shows(*s, "lo2cal"));
        EXPECT_EQ(app->GetNumSessions(), 1);
        Close(app);
    }
}

// A name no one knows: the call fails with "Host not found", says so once
// in the terminal and the status line, and starts nothing else. The name
// is looked up in network and mount namespaces of the test's own, where
// the host list is a file of the test's and the name service reads only
// files: no name server is asked and nothing leaves the machine. The test
// runs itself there (unshare), with a home of its own.
TEST_F(AppTest, AnUnknownHostIsNotFound)
{
    if (!getenv("QOR_NETNS_CHILD")) {
        std::vector<std::string> argv = {"/usr/bin/unshare", "--net", "--mount"};
        if (geteuid() != 0)
            argv.push_back("--map-root-user");
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        argv.insert(argv.end(), {"--", self, "--gtest_filter=AppTest.AnUnknownHostIsNotFound"});
        char const* root = getenv("QOR_TEST_HOME_ROOT");
        ASSERT_NE(root, nullptr);
        std::string const home = std::string(root) + "/test_app_netns";
        std::vector<std::pair<std::string, std::string>> const env = {
            {"QOR_NETNS_CHILD", "1"},
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_RUNTIME_DIR", home + "/run"},
        };
        std::vector<std::pair<std::string, std::string>> saved;
        for (auto const& [name, value] : env) {
            char const* old = getenv(name.c_str());
            saved.emplace_back(name, old ? old : std::string("\x01"));
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::string out;
        int const rc = testutil::RunProgram(argv, &out);
        for (auto const& [name, value] : saved) {
            if (value == "\x01")
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    // Inside: the host list and the name service's rules are the test's.
    testutil::TempDir files;
    testutil::WriteFile(files.file("hosts"), "127.0.0.1 localhost\n::1 localhost\n");
    testutil::WriteFile(files.file("nsswitch.conf"), "hosts: files\n");
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(files.file("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(files.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    TESTAPP* app = Open("/Q /TELNET:no-such-host.qortest");
    ASSERT_NE(app, nullptr);
    app->Settings().data.DisconCloseTab = 0;
    app->Settings().data.DisconCloseWin = 0;
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Pump([&] { return Shows(*s, "Host not found"); }, 20000)) << Screen(*s);
    Spin(1500);
    EXPECT_EQ(CountOnScreen(*s, "Host not found"), 1) << Screen(*s);
    EXPECT_NE(s->EndReason.find("Host not found"), std::string::npos) << s->EndReason;
    EXPECT_NE(DeviceField(*app).find("Host not found"), std::string::npos) << DeviceField(*app);
    EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 3) << "the device of the call stays";
    EXPECT_EQ(s->CommLayer.QueryOnline(), 0);
    Type(*s, L"echo lo$((1+1))cal\r");
    Spin(500);
    EXPECT_FALSE(Shows(*s, "lo2cal")) << "no local shell answers";
    Close(app);
    umount("/etc/nsswitch.conf");
    umount("/etc/hosts");
}

TEST_F(AppTest, AFailedConnectionClosesItsTabWhereTheSettingsSay)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->Settings().data.DisconCloseTab = 1;
    ASSERT_TRUE(app->NewSession("Standard.qor", nullptr, nullptr, nullptr, 0, 0, nullptr, "^CONNECT=SSH!127.0.0.1:1",
                                nullptr));
    ASSERT_EQ(app->GetNumSessions(), 2);
    EXPECT_TRUE(Pump([&] { return app->GetNumSessions() == 1; }, 20000)) << "the tab of the failed call goes";
    EXPECT_EQ(app->GetCurrentSession()->CommLayer.QueryIDFromCurrent(), SESSION::kDeviceLocalShell)
        << "the other tab stays as it was";
}

TEST_F(AppTest, AnEndedConnectionSaysWhyOnce)
{
    sshpeer::SSHD server;
    ASSERT_TRUE(server.Running());
    server.TrustHostKey();
    // The user's own client configuration: the server's key and a key of
    // the user's that it takes.
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->Settings().data.DisconCloseTab = 0;
    app->Settings().data.DisconCloseWin = 0;
    SESSION* s = app->GetCurrentSession();
    // The device's options name the test's client configuration.
    std::string const parm = "[9]|" + server.ClientConfig("plain.cfg", "id_plain");
    snprintf(s->Prof.data.DeviceOpts[9], sizeof s->Prof.data.DeviceOpts[9], "%s", parm.c_str());
    s->ProcessEvent(8860, 0, ("^CONNECT=SSH!127.0.0.1:" + std::to_string(server.Port())).c_str());
    ASSERT_TRUE(Pump([&] { return s->CommLayer.QueryIDFromCurrent() == 9 && s->CommLayer.QueryOnline() == 1; },
                     20000))
        << Screen(*s);
    EXPECT_TRUE(s->EndReason.empty());
    ASSERT_TRUE(Run(*s, "echo re$((1+1))ady", "re2ady")) << Screen(*s);
    Type(*s, L"exit 7\r");
    ASSERT_TRUE(Pump([&] { return Shows(*s, "[The connection has ended: "); }, 20000)) << Screen(*s);
    Spin(500);
    EXPECT_EQ(CountOnScreen(*s, "exit status 7"), 1) << "the reason, once";
    EXPECT_EQ(s->EndReason, "exit status 7");
    EXPECT_NE(DeviceField(*app).find("exit status 7"), std::string::npos) << DeviceField(*app);
    EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 9);
    Close(app);
}

TEST_F(AppTest, AHostThatHangsUpSaysSo)
{
    // A Telnet host of the test's own on 127.0.0.1 takes the call and
    // hangs up: the channel's words for it end the tab's last line.
    int const listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    TESTAPP* app = Open(("/Q /TELNET:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str());
    ASSERT_NE(app, nullptr);
    app->Settings().data.DisconCloseTab = 0;
    app->Settings().data.DisconCloseWin = 0;
    SESSION* s = app->GetCurrentSession();
    int peer = -1;
    ASSERT_TRUE(Pump([&] {
        if (peer < 0)
            peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return peer >= 0 && s->CommLayer.QueryOnline() == 1;
    }, 20000));
    // The host greets, and the dial is over once the greeting shows.
    ASSERT_EQ(send(peer, "hel\x6co there\r\n", 14, MSG_NOSIGNAL), 14);
    ASSERT_TRUE(Pump([&] { return Shows(*s, "hello there"); }, 10000)) << Screen(*s);
    Spin(1000);
    close(peer);
    close(listener);
    ASSERT_TRUE(Pump([&] { return Shows(*s, "[The connection has ended: "); }, 20000)) << Screen(*s);
    EXPECT_EQ(s->EndReason, "Remote disconnected");
    EXPECT_EQ(CountOnScreen(*s, "[The connection has ended"), 1) << Screen(*s);
    EXPECT_NE(DeviceField(*app).find(s->EndReason), std::string::npos) << DeviceField(*app);
    Close(app);
}

// A start whose command line names a connection opens that connection in
// the first tab and nothing before it: no shell of this machine is started
// (the shell of $SHELL notes each start in a file).
TEST_F(AppTest, AStartThatNamesAConnectionStartsNoLocalShell)
{
    SHELLCOUNTER shells;
    auto starts = [&] { return shells.Starts(); };

    // The counter counts: a plain start runs the shell once.
    TESTAPP* plain = Open();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(Pump([&] { return starts() == 1; }, 10000)) << starts();
    Close(plain);
    int const counted = starts();

    int const listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string const port = std::to_string(ntohs(addr.sin_port));
    for (std::string const& args : {"/Q /TELNET:127.0.0.1:" + port, "/Q telnet://127.0.0.1:" + port}) {
        SCOPED_TRACE(args);
        TESTAPP* app = Open(args.c_str());
        ASSERT_NE(app, nullptr);
        SESSION* s = app->GetCurrentSession();
        int peer = -1;
        ASSERT_TRUE(Pump([&] {
            if (peer < 0)
                peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            return peer >= 0 && s->CommLayer.QueryOnline() == 1;
        }, 20000));
        ASSERT_EQ(send(peer, "hel\x6co there\r\n", 14, MSG_NOSIGNAL), 14);
        EXPECT_TRUE(Pump([&] { return Shows(*s, "hello there"); }, 10000)) << Screen(*s);
        Spin(500);
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 3);
        EXPECT_EQ(starts(), counted) << "a local shell was started";
        close(peer);
        Close(app);
    }
    close(listener);
}

// A device that cannot be opened says why, once, in the terminal
// ("[<DEVICE>] FAIL: <why>") and in the status line, and the tab starts no
// other device (a local shell) by itself: every device module, each way
// its open can fail that a test can bring about, whether the tab's start
// opens the device (/DEV) or dials through it (/CONNECT).
TEST_F(AppTest, ADeviceThatCannotOpenSaysWhyAndStartsNothingElse)
{
    SHELLCOUNTER shells;
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("plain"), "not a line\n");
    // A terminal line another program holds (its lock).
    int master = -1, slave = -1;
    char pty[256] = {};
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    int const held = open(pty, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // A network ISDN router that takes the link and never answers.
    isdntest::ROUTER silent;
    silent.Silent = true;
    int const replyMs = ZavuvLimits.ReplyMs;
    ZavuvLimits.ReplyMs = 500;

    struct CASE {
        char const* What;
        std::string Name;    // the device's, as the status line shows it
        std::string Device;  // of /DEV:
        std::string Connect; // of /CONNECT:
        std::string Reason;
        char const* Backend = "sim"; // of the CAPI
        char const* Sim = nullptr;   // the CAPI simulator's command before
    };
    std::string const line = std::string(pty) + ":9600-8N1|0";
    std::vector<CASE> const cases = {
        {"ISDN without a CAPI (libcapi20 without a controller)", "ISDN", "ISDN@1;;DATA;5", "ISDN!100",
         "CAPI2032.DLL initialization failure (0x1009)", "libcapi20"},
        {"ISDN, the controller refuses the registration", "ISDN", "ISDN@1;;DATA;5", "ISDN!100",
         "CAPI_REGISTER failed (0x1009)", "sim", "register 0x1009"},
        {"ISDN, no router there", "ISDN", "ISDN@1F;;DATA;5;127.0.0.1:1", "ISDN!100",
         "CAPI_REGISTER failed (0x1009) at the ISDN router 127.0.0.1:1"},
        {"ISDN, a router that never answers", "ISDN", "ISDN@1F;;DATA;5;" + silent.Address(), "ISDN!100",
         "CAPI_REGISTER failed (0x1009) at the ISDN router " + silent.Address()},
        {"a serial line that is not there", "Serial Line", "Serial Line@/nonexistent/qor-tty:9600-8N1|0",
         "Serial Line!line", "/nonexistent/qor-tty: No such file or directory"},
        {"a serial line that is a file", "Serial Line", "Serial Line@" + dir.file("plain") + ":9600-8N1|0",
         "Serial Line!line", dir.file("plain") + ": not a character device"},
        {"a serial line that is no terminal", "Serial Line", "Serial Line@/dev/null:9600-8N1|0", "Serial Line!line",
         "/dev/null: not a terminal line"},
        {"a serial line in use", "Serial Line", "Serial Line@" + line, "Serial Line!line",
         std::string(pty) + ": the line is in use"},
        {"a modem's line that is not there", "Serial/Modem", "Serial/Modem@/nonexistent/qor-modem:38400-8N1|9|250",
         "Serial/Modem!555", "/nonexistent/qor-modem: No such file or directory"},
    };
    for (CASE const& c : cases) {
        for (bool const dial : {false, true}) {
            SCOPED_TRACE(std::string(c.What) + (dial ? ", dialled" : ", opened by the start"));
            setenv("QOR_CAPI_BACKEND", c.Backend, 1);
            if (c.Sim) {
                ASSERT_EQ(quimrel2test::Sim(c.Sim).substr(0, 2), "OK");
            }
            std::string args = "/Q \"/DEV:" + c.Device + "\"";
            if (dial)
                args += " \"/CONNECT:" + c.Connect + "\"";
            int const started = shells.Starts();
            TESTAPP* app = Open(args.c_str());
            ASSERT_NE(app, nullptr);
            app->Settings().data.DisconCloseTab = 0;
            app->Settings().data.DisconCloseWin = 0;
            SESSION* s = app->GetCurrentSession();
            ASSERT_NE(s, nullptr);
            std::string const failed = "[" + Upper(c.Name) + "] FAIL: " + c.Reason;
            EXPECT_TRUE(Pump([&] { return CountWrapped(*s, failed) > 0; }, 20000)) << Screen(*s);
            EXPECT_TRUE(Pump([&] { return s->EndReason == c.Reason; }, 20000)) << s->EndReason;
            // Long enough for a fall-back to show: a profile loaded after
            // the failure, a shell started and its prompt.
            Spin(1500);
            EXPECT_EQ(CountWrapped(*s, failed), 1) << Screen(*s);
            EXPECT_EQ(s->EndReason, c.Reason);
            std::string const field = DeviceField(*app);
            EXPECT_EQ(field.rfind(c.Name, 0), 0u) << field;
            EXPECT_NE(field.find(": " + c.Reason), std::string::npos) << field;
            EXPECT_EQ(s->Prof.data.ActiveDevice, s->CommLayer.QueryIDFromName(c.Name.c_str()));
            // What is typed goes nowhere: no local shell answers.
            Type(*s, L"echo lo$((1+1))cal\r");
            Spin(500);
            EXPECT_FALSE(Shows(*s, "lo2cal"));
            EXPECT_EQ(shells.Starts(), started) << "a local shell was started";
            EXPECT_EQ(app->GetNumSessions(), 1);
            Close(app);
            setenv("QOR_CAPI_BACKEND", "sim", 1);
            quimrel2test::Sim("reset");
        }
    }
    ZavuvLimits.ReplyMs = replyMs;
    close(held);
    close(slave);
    close(master);

    // The devices whose open fails only when the process has no descriptor
    // to spare: each needs one (a terminal, a socket pair, a wake pipe).
    // (The SSH device makes its one when it is made: its open cannot fail
    // once it is there.)
    struct SPARE {
        int Device;
        std::string Name;
        std::string Reason;
    } const spare[] = {
        {11, "Local Shell", "no terminal for the program: Too many open files"},
        {5, "Loopback", "no socket pair for the loopback: Too many open files"},
        {4, "Named Pipe", "cannot watch the pipe: Too many open files"},
        {3, "Telnet", "cannot watch the connection: Too many open files"},
        {10, "Telnet/SSL", "cannot watch the connection: Too many open files"},
        {8, "Rlogin", "cannot watch the connection: Too many open files"},
    };
    TESTAPP* app = Open("/Q /DEV:Loopback");
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    int const started = shells.Starts();
    for (SPARE const& r : spare) {
        SCOPED_TRACE(r.Name);
        s->CommLayer.CloseDevice();
        s->CommLayer.ForceLoad(r.Device, 2);
        int rc = 0;
        {
            testutil::NoDescriptors none;
            ASSERT_TRUE(none.Holding());
            rc = s->CommLayer.OpenDevice(r.Device, nullptr);
        }
        EXPECT_NE(rc, 0);
        std::string const failed = "[" + Upper(r.Name) + "] FAIL: " + r.Reason;
        EXPECT_TRUE(Pump([&] { return CountWrapped(*s, failed) > 0; }, 5000)) << Screen(*s);
        EXPECT_EQ(CountWrapped(*s, failed), 1) << Screen(*s);
        EXPECT_EQ(s->CommLayer.Device(), nullptr);
        EXPECT_EQ(s->EndReason, r.Reason);
        EXPECT_EQ(DeviceField(*app), r.Name + ": " + r.Reason);
    }
    Spin(500);
    EXPECT_EQ(shells.Starts(), started) << "a local shell was started";
    Close(app);
}

