// The command line of a main window: switch lookup, the connect string,
// argument files, the start-up script, and where a new window opens.
#include "tests/program/shell/appfixture.h"

#include "program/settings/workfolder.h"
#include "program/session/dialtext.h"
#include "program/session/sessionrunner.h"
#include "program/shell/helper.h"

#include "velmot/core/tarvo.h"

#include "tests/support/testutil.h"

#include <algorithm>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// The connect string of an argument list.
std::string ConnectOf(APP& app, std::vector<std::string> const& args)
{
    app.ArgList = args;
    char buffer[256] = {};
    app.InitConnectStringArgs(buffer, sizeof buffer);
    return buffer;
}

} // namespace

TEST_F(AppTest, SwitchLookup)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ArgList = {"-O", "file.qor", "/TITLE=x y", "-key value", "/RUN:", "/Q", "-P", "-TELNET"};
    int index = -1;
    EXPECT_STREQ(app->GetArgValue("o", &index), "file.qor") << "the dash form takes the next argument";
    EXPECT_EQ(index, 1);
    EXPECT_STREQ(app->GetArgValue("TITLE"), "x y");
    EXPECT_STREQ(app->GetArgValue("KEY", &index), "value");
    EXPECT_EQ(index, 3);
    EXPECT_EQ(app->GetArgValue("RUN"), nullptr) << "an empty value counts as absent";
    EXPECT_EQ(app->GetArgValue("Q"), nullptr) << "a bare switch has no value";
    EXPECT_STREQ(app->GetArgValue("P"), "-TELNET");
    EXPECT_EQ(app->GetArgValue("TELNET"), nullptr) << "nothing follows";
    EXPECT_EQ(app->TestArg("q"), 1);
    EXPECT_EQ(app->TestArg("TITLE"), 0);
    app->ArgList = {"/O"};
    EXPECT_EQ(app->GetArgValue("O"), nullptr) << "\"/O\" alone has no value";
    char small[4] = "zzz";
    app->ArgList = {"/PF:abcdef"};
    EXPECT_EQ(app->CopyArgString("PF", small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(app->CopyArgString("NONE", small, sizeof small), 0);
    EXPECT_STREQ(small, "") << "the buffer is cleared first";
}

TEST_F(AppTest, ConnectStrings)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    struct {
        std::vector<std::string> args;
        char const* connect;
    } const cases[] = {
        {{"/TELNET:", "host", "2323"}, "^CONNECT=TELNET!host:2323"},
        {{"/TELNET:host", "telnet"}, "^CONNECT=TELNET!host:telnet"},
        {{"/TELNET:host", "nosuchservice"}, "^CONNECT=TELNET!host"},
        {{"-telnet", "box"}, "^CONNECT=TELNET!box"},
        {{"telnet://host/"}, "^CONNECT=TELNET!host"},
        {{"TN3270://mainframe:23"}, "^CONNECT=TELNET!mainframe:23"},
        {{"/TELNET://h"}, "^CONNECT=TELNET!h"},
        {{"/CONNECT:x", "/SSH:u@h"}, "^CONNECT=SSH!u@h"},
        {{"/CONNECT:x", "/SSH:u@h", "ssh://me@box/"}, "^CONNECT=SSH!?@me@box"},
        {{"/SSH://h", "22"}, "^CONNECT=SSH!?@h:22"},
        {{"/SSH:bob@h", "/SSHKEY:id"}, "^CONNECT=SSH!bob::id@h"},
        {{"/SSH:bob:pw@h", "/SSHKEY:id"}, "^CONNECT=SSH!bob:pw:id@h"},
        {{"/SSH:bob:@h", "/SSHKEY:id"}, "^CONNECT=SSH!bob::id@h"},
        {{"/EVENT:editqor"}, "^EVENT=8230"},
        {{"/EVENT:8421"}, "^EVENT=8421"},
        {{"/AUTOSTRING:^CALL=x"}, "^CALL=x"},
        {{"/P:My host"}, "^CALL=My host"},
        {{"/CALL:A", "/P:B"}, "^CALL=A"},
        {{"/RLOGIN:h", "513"}, "^CONNECT=RLOGIN!h:513"},
        {{"/Q"}, ""},
    };
    for (auto const& c : cases) {
        std::string joined;
        for (std::string const& a : c.args)
            joined += a + " ";
        EXPECT_EQ(ConnectOf(*app, c.args), c.connect) << joined;
    }
    // What the dialling reads from "/SSH" with "/SSHKEY": the user, the
    // password given with it (or none) and the key file as it was named.
    struct {
        std::vector<std::string> args;
        char const* user;
        char const* password;
    } const keyed[] = {
        {{"/SSH:bob@h", "/SSHKEY:id_ed25519"}, "bob", ""},
        {{"/SSH:bob:pw@h", "/SSHKEY:id_ed25519"}, "bob", "pw"},
        {{"/SSH:bob:@h", "/SSHKEY:id_ed25519"}, "bob", ""},
    };
    for (auto const& c : keyed) {
        std::string const text = ConnectOf(*app, c.args);
        ASSERT_EQ(text.compare(0, 9, "^CONNECT="), 0) << text;
        dialtext::CONNECTSTRING const read =
            dialtext::ParseConnectString(text.c_str() + 9, [](std::string const& name) {
                return strcasecmp(name.c_str(), "SSH") == 0 ? 9 : -1;
            });
        EXPECT_EQ(read.User, c.user) << c.args[0];
        EXPECT_EQ(read.Password, c.password) << c.args[0];
        EXPECT_EQ(read.KeyFile, "id_ed25519") << c.args[0];
        EXPECT_EQ(read.Target, "h") << c.args[0];
    }

    // The connect string never grows past its buffer.
    app->ArgList = {"/CONNECT:" + std::string(400, 'h'), "99"};
    char buffer[32] = {};
    app->InitConnectStringArgs(buffer, sizeof buffer);
    EXPECT_EQ(strlen(buffer), 31u);
}

TEST_F(AppTest, ArgumentFilesAndTheirLimits)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    testutil::TempDir dir;
    std::string const self = dir.file("self.qsh");
    testutil::WriteFile(self, "/TITLE:from file\n" + self + "\n\n" + dir.file("more.qln") + "\n");
    testutil::WriteFile(dir.file("more.qln"), "/PF:book\n");
    std::vector<std::string> argv{"qor", "", self};
    for (int i = 0; i < 150; ++i)
        argv.push_back("/X" + std::to_string(i));
    std::vector<char*> pointers;
    for (std::string& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // The limits are reported; the list stops at them.
    app->InitCommandlineArgs(static_cast<int>(argv.size()), pointers.data());
    EXPECT_FALSE(TakeAssertions().empty());
    EXPECT_EQ(static_cast<int>(app->ArgList.size()), APP::MAXARGS);
    EXPECT_EQ(app->ArgList[0], self) << "the empty argument is skipped";

    argv = {"qor", self};
    pointers.clear();
    for (std::string& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    app->InitCommandlineArgs(2, pointers.data());
    EXPECT_STREQ(app->GetArgValue("TITLE"), "from file");
    EXPECT_STREQ(app->GetArgValue("PF"), "book") << "a file named in a file is read too, once";
    EXPECT_EQ(std::count(app->ArgList.begin(), app->ArgList.end(), "/TITLE:from file"), 1);

    // A script given as the second argument runs as the start-up script.
    testutil::WriteFile(dir.file("go.qrx"), "say 1\n");
    std::string script = dir.file("go.qrx");
    argv = {"qor", script};
    pointers = {argv[0].data(), argv[1].data(), nullptr};
    app->InitCommandlineArgs(2, pointers.data());
    EXPECT_EQ(app->ArgList[0], "/RUN:" + script);
    char start[782] = {};
    signed char given = 0;
    EXPECT_EQ(app->InitScriptArgs(start, sizeof start, &given), 1);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(std::string(start), script);
}

// The program folder's "QOR.CFG" names an argument file beside it by its
// bare name: that file is read too (argument files are read from the
// program folder), also when the program starts in another folder.
TEST_F(AppTest, TheProgramFoldersArgumentFileNamesAFileBesideIt)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("QOR.CFG"), "site.qsh\n/SSHKEY:from-cfg\n");
    testutil::WriteFile(dir.file("site.qsh"), "/TITLE:from the site\n");
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_NE(std::string(cwd), dir.path());
    ASSERT_NE(access((std::string(cwd) + "/site.qsh").c_str(), F_OK), 0);
    STRING const home = gHomePath;
    gHomePath = dir.path().c_str();
    TESTAPP* app = Open();
    gHomePath = home;
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->GetArgValue("SSHKEY"), "from-cfg") << "QOR.CFG itself is read";
    EXPECT_STREQ(app->GetArgValue("TITLE"), "from the site");
    EXPECT_EQ(std::count(app->ArgList.begin(), app->ArgList.end(), "site.qsh"), 0)
        << "the name is no argument of its own";
    Close(app);
}

// A script whose folder or name holds blanks, as a desktop hands it over
// (a document becomes "/RUN:" and its path) or as it is typed.
TEST_F(AppTest, StartupScriptsWhosePathsHoldBlanks)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    testutil::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("My Scripts").c_str(), 0700), 0);
    std::string const script = dir.file("My Scripts/log in.qrx");
    testutil::WriteFile(script, "say 1\n");
    struct {
        std::vector<std::string> args;
        char const* start; // "" when no valid script
    } const cases[] = {
        {{"/RUN:" + script}, ""},
        {{"/RUN:" + script + " one two"}, " one two"},
        {{"/S:" + script + "  one"}, " one"},
        {{"/RUN:\"" + script + "\" one"}, " one"},
        {{"/RUN:" + script + " one", "/RUNARG:x y"}, " one\nx y"},
        {{"/RUN:" + dir.file("My Scripts/none.qrx") + " one"}, nullptr},
    };
    for (auto const& c : cases) {
        app->ArgList = c.args;
        char start[782] = {};
        signed char given = 0;
        int const valid = app->InitScriptArgs(start, sizeof start, &given);
        EXPECT_EQ(given, 1) << c.args[0];
        if (!c.start) {
            EXPECT_EQ(valid, 0) << c.args[0];
            continue;
        }
        EXPECT_EQ(valid, 1) << c.args[0];
        EXPECT_EQ(std::string(start), script + c.start) << c.args[0];
    }

    // A relative name not in the script folder: the folder the program was
    // started in holds it ("qor /RUN:login.qrx" typed there).
    STRING& startedIn = TARVOAPP::GetGlobalWorkDir();
    STRING const saved = startedIn;
    startedIn = dir.file("My Scripts").c_str();
    app->ArgList = {"/RUN:log in.qrx one"};
    char start[782] = {};
    EXPECT_EQ(app->InitScriptArgs(start, sizeof start, nullptr), 1);
    EXPECT_EQ(std::string(start), script + " one");
    startedIn = saved;
}

TEST(StartupPosition, Rules)
{
    std::vector<RECT> const display{RECT{0, 0, 1280, 800}};
    struct {
        SIZE desktop;
        std::string stored, pos;
        int instance;
        POINT at;
        SIZE size;
        bool registry;
    } const cases[] = {
        {{1280, 800}, "", "", 1, {160, 100}, {960, 600}, false},
        {{1920, 1200}, "", "", 1, {448, 216}, {1024, 768}, false},
        {{1280, 800}, "", "", 3, {160 + 48, 100 + 48}, {960, 600}, false},
        {{1280, 800}, "", "", 61, {160, 100}, {960, 600}, false},
        {{1280, 800}, "", "", 22, {160 + 504, 100 + 24}, {960, 600}, false},
        {{1280, 800}, "", "10, 20 ,300,200", 2, {10, 20}, {300, 200}, false},
        {{1280, 800}, "5,-20,400,300;1", "", 1, {5, -5}, {400, 300}, true},
        {{1280, 800}, "5000,5000,400,300;0", "", 1, {20, 40}, {400, 300}, true},
    };
    for (auto const& c : cases) {
        startuppos::INPUT in;
        in.Desktop = c.desktop;
        in.Stored = c.stored;
        in.Pos = c.pos;
        in.Instance = c.instance;
        in.Displays = display;
        if (c.desktop.cx == 1920)
            in.Displays = {RECT{0, 0, 1920, 1200}};
        startuppos::RESULT const r = startuppos::Compute(in);
        std::string const what = c.stored + "|" + c.pos + "|" + std::to_string(c.instance);
        EXPECT_EQ(r.Position.x, c.at.x) << what;
        EXPECT_EQ(r.Position.y, c.at.y) << what;
        EXPECT_EQ(r.Size.cx, c.size.cx) << what;
        EXPECT_EQ(r.Size.cy, c.size.cy) << what;
        EXPECT_EQ(r.FromRegistry, c.registry) << what;
    }
    startuppos::INPUT bad;
    bad.Desktop = SIZE{1280, 800};
    bad.Displays = display;
    bad.Pos = "7,x";
    startuppos::RESULT const r = startuppos::Compute(bad);
    EXPECT_EQ(r.Size.cx, 960) << "a malformed position leaves width and height to the rule";
    EXPECT_EQ(r.Position.x, 160);
}

TEST_F(AppTest, SwitchesOfMissingPartsAreAnswered)
{
    TESTAPP* app = Open("/Q /RLOGIN:127.0.0.1:1 /RUN:script /O:Standard.qor");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->NorunCode(), 0) << "the window runs";
    EXPECT_TRUE(app->UnavailableSwitches().empty()) << "Rlogin and scripts are there: " << app->UnavailableSwitches()[0];
    SESSION* s = app->GetCurrentSession();
    EXPECT_TRUE(Pump([&] { return Shows(*s, "[RLOGIN] FAIL:"); }, 20000)) << "the tab tried Rlogin";
    EXPECT_FALSE(Shows(*s, "not available yet"));
    TESTAPP* plain = Open("/Q");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->UnavailableSwitches().empty());

    // Switches that work say nothing of the kind; each unbuilt one does.
    // (The command line is read again by the window that runs: nothing is
    // dialled.)
    auto answered = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "qor");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        plain->InitCommandlineArgs(static_cast<int>(args.size()), argv.data());
        return plain->UnavailableSwitches();
    };
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"/CONNECT:TELNET!127.0.0.1:1"}, {"/CALL:nobody"}, {"/P:nobody"},
          {"/KEY:Standard.qky", "/TT:Standard.qtr"}, {"/SSH:127.0.0.1:1"}, {"/TELNET:127.0.0.1:1"},
          {"telnet://127.0.0.1:1"}, {"ssh://127.0.0.1:1"}, {"/RLOGIN:127.0.0.1:1"}, {"/O:Standard.qor", "/TITLE:x"},
          {"/RUN:none.qrx", "/RUNARG:a"}, {"/S:none.qrx"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> const said = answered(args);
        EXPECT_TRUE(said.empty()) << said[0];
    }
    for (APP::UNBUILTSWITCH const& u : APP::UnbuiltSwitches()) {
        std::vector<std::string> const said = answered({std::string("/") + u.Name + ":x"});
        ASSERT_EQ(said.size(), 1u) << u.Name;
        EXPECT_NE(said[0].find(std::string("/") + u.Name + " is not available yet"), std::string::npos);
    }
    EXPECT_TRUE(answered({"tn3270://127.0.0.1:1"}).empty()) << "the 3270 emulation is there";
    EXPECT_TRUE(answered({"/TN3270:127.0.0.1:1"}).empty());
}

TEST(UnbuiltSwitches, AreWhatTheReadmeLists)
{
    // The README's "Not there yet" names the switches that answer so, in
    // backquotes: the same set as the program's table, each once. With
    // nothing missing, the README has no such paragraph.
    std::string const readme = testutil::ReadFile(testutil::SourceDir() + "/../README.md");
    ASSERT_FALSE(readme.empty());
    size_t const start = readme.find("Not there yet:");
    std::string const paragraph =
        start == std::string::npos ? std::string() : readme.substr(start, readme.find('\n', start) - start);
    std::set<std::string> listed;
    for (size_t at = paragraph.find('`'); at != std::string::npos; at = paragraph.find('`', at + 1)) {
        size_t const end = paragraph.find('`', at + 1);
        ASSERT_NE(end, std::string::npos);
        std::string const word = paragraph.substr(at + 1, end - at - 1);
        if (word[0] == '/')
            listed.insert(word.substr(1));
        at = end;
    }
    std::set<std::string> table;
    for (APP::UNBUILTSWITCH const& s : APP::UnbuiltSwitches())
        EXPECT_TRUE(table.insert(s.Name).second) << s.Name;
    EXPECT_EQ(listed, table);
}

TEST_F(AppTest, TelnetSwitchesOpenATelnetSession)
{
    // A listener of the test's own on 127.0.0.1: each form of the switch
    // reaches it through the Telnet device.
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
    for (std::string const& args : {"/Q /TELNET:127.0.0.1:" + port, "/Q telnet://127.0.0.1:" + port + "/",
                                    "/Q -telnet 127.0.0.1 " + port}) {
        SCOPED_TRACE(args);
        TESTAPP* app = Open(args.c_str());
        ASSERT_NE(app, nullptr);
        EXPECT_TRUE(app->UnavailableSwitches().empty());
        SESSION* s = app->GetCurrentSession();
        ASSERT_NE(s, nullptr);
        int peer = -1;
        EXPECT_TRUE(Pump([&] {
            if (peer < 0)
                peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return peer >= 0 && s->CommLayer.QueryOnline() == 1;
        }, 20000));
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 3);
        // The dial took the device's connect line: the tab's host is the
        // target (the line itself is shown only for line devices).
        EXPECT_TRUE(Pump([&] { return s->QueryCurrentHostWide(true, false).find(L"127.0.0.1") == 0; }, 10000));
        if (peer >= 0)
            close(peer);
        EXPECT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 0; }, 10000)) << "the host went";
    }
    close(listener);
}

// "/RLOGIN:" and an Rlogin connect string reach a listener of the test's own
// through the Rlogin device: its start-up string names this program's user
// (the system's name for it) as the local user and, as the remote user,
// the same or the connect string's "user@"; the host's NUL answer makes the
// session online.
TEST_F(AppTest, RloginSwitchOpensAnRloginSession)
{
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
    passwd const* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string const me = pw->pw_name;
    struct CASE {
        std::string Args;
        std::string Remote;
    } const cases[] = {
        {"/Q /RLOGIN:127.0.0.1:" + port, me},
        {"/Q /RLOGIN:127.0.0.1 " + port, me},
        {"/Q /CONNECT:RLOGIN!bob@127.0.0.1:" + port, "bob"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Args);
        TESTAPP* app = Open(c.Args.c_str());
        ASSERT_NE(app, nullptr);
        EXPECT_TRUE(app->UnavailableSwitches().empty());
        SESSION* s = app->GetCurrentSession();
        ASSERT_NE(s, nullptr);
        int peer = -1;
        std::string startup;
        EXPECT_TRUE(Pump([&] {
            if (peer < 0)
                peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            char buf[256];
            ssize_t const n = peer >= 0 ? recv(peer, buf, sizeof buf, 0) : 0;
            if (n > 0)
                startup.append(buf, static_cast<size_t>(n));
            return std::count(startup.begin(), startup.end(), '\0') >= 4;
        }, 20000)) << "the start-up string: " << startup.size() << " bytes";
        std::string const head = std::string(1, '\0') + me + '\0' + c.Remote + '\0';
        EXPECT_EQ(startup.substr(0, head.size()), head);
        EXPECT_NE(startup.find("/38400"), std::string::npos) << "terminal type and speed";
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 8);
        EXPECT_EQ(s->CommLayer.QueryOnline(), 0) << "not before the host answered";
        ASSERT_EQ(send(peer, "\0far$ ", 6, MSG_NOSIGNAL), 6);
        EXPECT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 1 && Shows(*s, "far$"); }, 20000));
        EXPECT_TRUE(Pump([&] { return s->QueryCurrentHostWide(true, false).find(L"127.0.0.1") == 0; }, 10000));
        if (peer >= 0)
            close(peer);
        EXPECT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 0; }, 10000)) << "the host went";
    }
    close(listener);
}

// "/TN3270:" and a "tn3270://" address are "/TELNET:" by another name: the
// tab keeps its profile's emulation, and "/EMU:TN3270" gives it the 3270
// one.
TEST_F(AppTest, Tn3270SwitchesConnectByTelnet)
{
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
    TESTAPP* plain = Open("/Q");
    ASSERT_NE(plain, nullptr);
    int const profiles = plain->GetCurrentSession()->Prof.data.ActiveEmulation;
    struct CASE {
        std::string Args;
        int Emulation;
    } const cases[] = {
        {"/Q /EMU:TN3270 /TN3270:127.0.0.1:" + port, 11},
        {"/Q /EMU:TN3270 tn3270://127.0.0.1:" + port + "/", 11},
        {"/Q /TN3270:127.0.0.1 " + port, profiles},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Args);
        TESTAPP* app = Open(c.Args.c_str());
        ASSERT_NE(app, nullptr);
        EXPECT_TRUE(app->UnavailableSwitches().empty());
        SESSION* s = app->GetCurrentSession();
        ASSERT_NE(s, nullptr);
        int peer = -1;
        EXPECT_TRUE(Pump([&] {
            if (peer < 0)
                peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return peer >= 0 && s->CommLayer.QueryOnline() == 1;
        }, 20000));
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 3);
        EXPECT_EQ(s->Prof.data.ActiveEmulation, c.Emulation);
        EXPECT_EQ(s->EmuLayer.QueryIDFromCurrent(), c.Emulation);
        if (peer >= 0)
            close(peer);
        EXPECT_TRUE(Pump([&] { return s->CommLayer.QueryOnline() == 0; }, 10000)) << "the host went";
    }
    close(listener);
}

TEST_F(AppTest, SshSwitchesOpenAnSshSession)
{
    // Port 1 on this machine takes no connection: the session tells so.
    for (char const* args : {"/Q /SSH:bob:pa^(3A)ss%25x@127.0.0.1:1", "/Q ssh://alice@127.0.0.1:1/",
                             "/Q /SSHKEY:id_none /SSH:carol@127.0.0.1:1"}) {
        SCOPED_TRACE(args);
        TESTAPP* app = Open(args);
        ASSERT_NE(app, nullptr);
        EXPECT_TRUE(app->UnavailableSwitches().empty());
        // The failed connection may close the tab (the settings say so):
        // the session is looked up anew at each turn of the loop.
        ASSERT_TRUE(IsOpen(app));
        app->Settings().data.DisconCloseTab = 0;
        app->Settings().data.DisconCloseWin = 0;
        ASSERT_NE(SessionAt(app, 0), nullptr);
        EXPECT_TRUE(Pump(
            [&] {
                SESSION* s = SessionAt(app, 0);
                return !s || s->CommLayer.QueryIDFromCurrent() == 9;
            },
            10000));
        // The refusal comes at once; the time allowed is for a loaded
        // machine, where the helper's ssh, alone in the session group of
        // its own, has been seen runnable and not run for 20 s.
        EXPECT_TRUE(Pump(
            [&] {
                SESSION* s = SessionAt(app, 0);
                return !s || Shows(*s, "[SSH] FAIL: ");
            },
            60000));
        SESSION* s = SessionAt(app, 0);
        ASSERT_NE(s, nullptr) << "the tab stays open after the failure";
        EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 9);
        EXPECT_TRUE(Shows(*s, "[SSH] FAIL: "))
            << ScreenRowText(s->Screen, 0) << "|" << ScreenRowText(s->Screen, 1) << "|" << ScreenRowText(s->Screen, 2);
        EXPECT_EQ(s->CommLayer.QueryOnline(), 0);
    }
    EXPECT_EQ(HELPER::RedactLogin("/SSH:bob:secret@host"), "/SSH:bob:****@host");
    EXPECT_EQ(HELPER::RedactLogin("^CONNECT=SSH!bob:secret:id_rsa@host:22"), "^CONNECT=SSH!bob:****:id_rsa@host:22");
    EXPECT_EQ(HELPER::RedactLogin("/SSH:bob@host:22"), "/SSH:bob@host:22");
}

// A switch nobody knows is named (up to its value); what is known, a
// document, an address, a port and the value of a dash switch are not.
TEST(UnknownSwitches, AreNamedUpToTheirValue)
{
    testutil::TempDir dir;
    std::string const profile = dir.file("work.qor");
    testutil::WriteFile(profile, "QOR6.44 // SESSIONPROFILE\n");
    struct {
        std::vector<std::string> args;
        std::vector<std::string> unknown;
    } const cases[] = {
        {{"/TELENT:host"}, {"/TELENT"}},
        {{"--bogus"}, {"--bogus"}},
        {{"/?"}, {"/?"}},
        {{"-x=1", "/Q", "/nosuch"}, {"-x", "/nosuch"}},
        // Known ones, in any case and either form, with their values.
        {{"/telnet:host", "23", "-O", "-looks-like-a-switch.qor", "/TITLE=x", "-tn3270:h", "/Q", "/u",
          "/LOGIT:/tmp/l", "/LOG:16", "/CRASHDUMP:3", "/NOASSERT", "/XCAPSLOCK", "/POS:1,2,3,4", "-telnet", "h"},
         {}},
        {{"/FI:Mono", "/FX:Sans", "/MIN", "/MAX", "/WINDOWFRAME:1", "/SSHKEY:k", "/RUNARG:a b", "/PF:x"}, {}},
        // Documents and addresses, there or not; the help and the version.
        {{profile, "/no/such/file.qor", "telnet://host", "ssh://u@h", "--help", "-h", "--version"}, {}},
        // A dash switch without a value takes the next argument, a bare one
        // nothing.
        {{"-TITLE", "-bogus-title", "/Q", "-bogus"}, {"-bogus"}},
    };
    for (auto const& c : cases) {
        std::vector<char const*> argv{"qor"};
        for (std::string const& a : c.args)
            argv.push_back(a.c_str());
        EXPECT_EQ(APP::UnknownSwitches(static_cast<int>(argv.size()), argv.data()), c.unknown)
            << ::testing::PrintToString(c.args);
    }
}

// A window that calls a host-directory entry ("/CALL:") opens where the
// entry keeps its position, unless "/POS" says otherwise; an entry whose
// position is not switched on, or another connect string, leaves it to
// the other rules (with no explicit position, a second window cascades).
TEST_F(AppTest, ACalledEntryOpensWhereItsPositionSays)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    PHONEBOOK& book = app->Hostdir();
    auto add = [&](wchar_t const* name, char const* position, bool on) {
        _PHONEBOOK_300 e;
        PHONEBOOK::PrepareEntry(&e);
        wcscpy(e.name, name);
        snprintf(e.newwinpos, sizeof e.newwinpos, "%s", position);
        e.donewwinpos = on ? 1 : 0;
        ASSERT_GT(book.Table().StoreAsNew(&e), 0);
    };
    add(L"Placed", "100, 120, 500, 300", true);
    add(L"Not placed", "100, 120, 500, 300", false);
    POINT usual{}, pos{};
    SIZE usualSize{}, size{};
    int maximised = 0;
    signed char registry = 0;
    APPTESTACCESS::SetConnectText(*app, "");
    app->InitStartupWinPos(&usual, &usualSize, &maximised, &registry);
    struct {
        char const* connect;
        std::vector<std::string> args;
        bool placed;
    } const cases[] = {
        {"^CALL=Placed", {}, true},
        {"^CALL=Not placed", {}, false},
        {"^CALL=Nobody", {}, false},
        {"^CONNECT=TELNET!Placed", {}, false},
        {"^CALL=Placed", {"/POS:30,40,600,400"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.connect);
        app->ArgList = c.args;
        APPTESTACCESS::SetConnectText(*app, c.connect);
        app->InitStartupWinPos(&pos, &size, &maximised, &registry);
        if (c.placed) {
            EXPECT_EQ(pos.x, 100);
            EXPECT_EQ(pos.y, 120);
            EXPECT_EQ(size.cx, 500);
            EXPECT_EQ(size.cy, 300);
        } else if (!c.args.empty()) {
            EXPECT_EQ(pos.x, 30);
            EXPECT_EQ(size.cx, 600);
        } else {
            EXPECT_EQ(pos.x, usual.x);
            EXPECT_EQ(pos.y, usual.y);
            EXPECT_EQ(size.cx, usualSize.cx);
        }
    }
    app->ArgList.clear();
    APPTESTACCESS::SetConnectText(*app, "");
    Close(app);
}
