// The hook library: a recording library (testhook.cpp) staged as
// "QOR5HOOK.so" into a plug-in folder of the test's own, next to links to
// the real plug-ins; HOOKS alone, then the main window's and the session's
// hooks taking effect.
#include "program/scripting/hooks.h"
#include "program/session/sessionrunner.h"
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "platform/events/modal.h"
#include "platform/events/windows.h"
#include "platform/services/folders.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/windialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

namespace fs = std::filesystem;

// A stage of the test's own while it lives: the real resources, links to
// the real plug-ins and, unless told otherwise, the test hook library as
// "QOR5HOOK.so" (a copy, mode 0755). The test steers the library through
// its own handle of the same file.
class HOOKSTAGE {
public:
    explicit HOOKSTAGE(char const* library = QOR_TESTHOOK_SO, char const* name = "QOR5HOOK.so")
    {
        char const* real = getenv("QOR_STAGE_DIR");
        Real = real ? real : "";
        fs::create_directories(Plugins());
        fs::create_directory_symlink(Real + "/share", Dir.path() + "/share");
        for (auto const& e : fs::directory_iterator(Real + "/lib/qor/PlugIns"))
            fs::create_symlink(e.path(), Plugins() + "/" + e.path().filename().string());
        if (library) {
            fs::copy_file(library, Library(name));
            chmod(Library(name).c_str(), 0755);
            Name = name;
        }
        setenv("QOR_STAGE_DIR", Dir.path().c_str(), 1);
    }
    ~HOOKSTAGE()
    {
        setenv("QOR_STAGE_DIR", Real.c_str(), 1);
        if (Handle)
            dlclose(Handle);
    }
    HOOKSTAGE(HOOKSTAGE const&) = delete;
    HOOKSTAGE& operator=(HOOKSTAGE const&) = delete;

    std::string Plugins() const { return Dir.path() + "/lib/qor/PlugIns"; }
    std::string Library(std::string const& name = "QOR5HOOK.so") const { return Plugins() + "/" + name; }

    // The library's steering functions (the test's handle of the file).
    template <typename F>
    F* Fn(char const* name)
    {
        if (!Handle)
            Handle = dlopen(Library(Name).c_str(), RTLD_NOW | RTLD_LOCAL);
        return Handle ? reinterpret_cast<F*>(dlsym(Handle, name)) : nullptr;
    }
    void Set(int hook, uintptr_t answer, char const* text = "", long count = -1, long grow = 0)
    {
        Fn<void(int, uintptr_t, char const*, long, long)>("TestHookSet")(hook, answer, text, count, grow);
    }
    void Level(int level) { Fn<void(int)>("TestHookLevel")(level); }
    int Calls(int hook) { return Fn<int(int)>("TestHookCalls")(hook); }
    std::string Text(char const* what)
    {
        char out[8192] = {};
        Fn<void(char const*, char*, size_t)>("TestHookText")(what, out, sizeof out);
        return out;
    }

private:
    testutil::TempDir Dir;
    std::string Real;
    std::string Name = "QOR5HOOK.so";
    void* Handle = nullptr;
};

// Answers every alert and keeps its text.
struct ALERTTEXTS {
    ALERTTEXTS()
    {
        Id = plat::AddModalResponder(
            plat::kModalAlert,
            [this](plat::ModalRequest const& r, plat::ModalAnswer& a) {
                Texts.push_back(r.title + ": " + r.text);
                a.choice = 1;
                return true;
            },
            -1);
    }
    ~ALERTTEXTS() { plat::RemoveModalResponder(Id); }
    std::vector<std::string> Texts;
    uint64_t Id = 0;
};

class HooksTest : public AppTest {};

// The intro window hook 2 was given.
plat::WindowRef IntroWindow(HOOKSTAGE& stage)
{
    return reinterpret_cast<plat::WindowRef>(strtoull(stage.Text("intro").c_str(), nullptr, 16));
}

} // namespace

TEST_F(HooksTest, WithoutALibraryNothingIsCalled)
{
    HOOKSTAGE stage(nullptr);
    HOOKS hooks("/opt/qor");
    EXPECT_FALSE(hooks.Loaded());
    EXPECT_TRUE(hooks.Refused().empty());
    uintptr_t result = 99;
    char buffer[256] = {};
    EXPECT_EQ(hooks.Call(qorhook::kTitle, &result, buffer), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(hooks.Cleanup(), 0u);
}

// Hook 0 gets the library's handle and the folder; a refused hook 0 sends
// hook 1 at once, later hooks still arrive, and the end sends hook 1 again.
TEST_F(HooksTest, HookZeroAndTheHookOneItMayBringForward)
{
    struct CASE {
        uintptr_t answer;
        char const* log;
    } const cases[] = {
        {0, "0/3 7/1 1/0"},
        {5, "0/3 1/0 7/1 1/0"},
    };
    for (CASE const& c : cases) {
        HOOKSTAGE stage;
        stage.Set(0, c.answer);
        {
            HOOKS hooks("/opt/qor");
            ASSERT_TRUE(hooks.Loaded()) << hooks.Refused();
            EXPECT_EQ(stage.Text("folder"), "/opt/qor");
            char buffer[256] = {};
            uintptr_t result = 0;
            stage.Set(7, 42);
            EXPECT_EQ(hooks.Call(qorhook::kTitle, &result, buffer), 1);
            EXPECT_EQ(result, 42u);
        }
        EXPECT_EQ(stage.Text("log"), c.log) << "hook 0 answered " << c.answer;
    }
}

// A window the program leaves to a script's thread at its end is never
// destroyed: End sends its hook 1, once; nothing reaches the library after
// it (a send of the thread answers as without a library), and the
// destructor sends no second end.
TEST_F(HooksTest, TheEndOfAWindowThatIsNeverDestroyed)
{
    HOOKSTAGE stage;
    {
        HOOKS hooks("/opt/qor");
        ASSERT_TRUE(hooks.Loaded()) << hooks.Refused();
        hooks.End();
        hooks.End();
        EXPECT_EQ(stage.Text("log"), "0/3 1/0");
        stage.Set(7, 42);
        char buffer[256] = {};
        uintptr_t result = 7;
        EXPECT_EQ(hooks.Call(qorhook::kTitle, &result, buffer), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(hooks.Cleanup(), 0u);
    }
    EXPECT_EQ(stage.Text("log"), "0/3 1/0");
}

TEST_F(HooksTest, FourArgumentsShowTheErrorBoxAndCallNothing)
{
    HOOKSTAGE stage;
    HOOKS hooks("/opt/qor");
    ASSERT_TRUE(hooks.Loaded());
    stage.Set(8, 42);
    ALERTTEXTS alerts;
    uintptr_t result = 99;
    EXPECT_EQ(hooks.Call(8, &result, 1, 2, 3, 4), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(stage.Calls(8), 0);
    ASSERT_EQ(alerts.Texts.size(), 1u);
    EXPECT_NE(alerts.Texts[0].find("QOR"), std::string::npos) << alerts.Texts[0];
    EXPECT_NE(alerts.Texts[0].find("Internal Error: unexpected number of hook args"), std::string::npos);
    EXPECT_EQ(hooks.Call(8, &result, 1, 2, 3), 1) << "three are fine";
}

// A library anybody but the user (or root) could have changed is refused,
// and so is one without the entry (an assertion on each call).
TEST_F(HooksTest, OnlyALibraryNobodyElseCouldWriteIsLoaded)
{
    struct CASE {
        char const* why;
        mode_t mode;
        uid_t owner;
    } const cases[] = {
        {"writable by the group", 0775, geteuid()},
        {"writable by others", 0757, geteuid()},
        {"another user's", 0755, 65534},
    };
    for (CASE const& c : cases) {
        if (c.owner != geteuid() && geteuid() != 0)
            continue; // only root can give a file away
        HOOKSTAGE stage;
        chmod(stage.Library().c_str(), c.mode);
        if (c.owner != geteuid()) {
            ASSERT_EQ(chown(stage.Library().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        HOOKS hooks("/opt/qor");
        EXPECT_FALSE(hooks.Loaded()) << c.why;
        EXPECT_FALSE(hooks.Refused().empty()) << c.why;
        EXPECT_EQ(stage.Calls(qorhook::kLoaded), 0) << c.why;
    }
    {
        // Any case of the name is found; a link to a safe file is fine.
        HOOKSTAGE stage(QOR_TESTHOOK_SO, "qor5hook.so");
        HOOKS hooks("/opt/qor");
        EXPECT_TRUE(hooks.Loaded());
        EXPECT_EQ(stage.Calls(qorhook::kLoaded), 1);
    }
    {
        HOOKSTAGE stage(QOR_NOENTRY_SO);
        {
            HOOKS hooks("/opt/qor");
            EXPECT_TRUE(hooks.Loaded());
            uintptr_t result = 99;
            EXPECT_EQ(hooks.Call(qorhook::kTitle, &result, nullptr), 0);
            EXPECT_EQ(result, 0u);
        }
        std::vector<std::string> const asserted = TakeAssertions();
        ASSERT_FALSE(asserted.empty());
        for (std::string const& a : asserted)
            EXPECT_NE(a.find("pQorHook!=NULL"), std::string::npos) << a;
    }
}

// The main window's hooks: the intro window and its time (hook 2), the
// restriction level (5), the name in the title (7), a line of the About box
// (10); none of it without the library or, for the intro, with /Q.
TEST_F(HooksTest, TheWindowsHooksTakeEffect)
{
    HOOKSTAGE stage;
    stage.Set(qorhook::kIntro, 4000);
    stage.Level(4);
    stage.Set(qorhook::kTitle, 0, "Site Terminal");
    stage.Set(qorhook::kAbout, 1, "Site support: 555-0100");
    // The tip of the day of a first start is closed at once.
    uint64_t const tip = plat::AddModalResponder(
        plat::kModalWindow,
        [](plat::ModalRequest const& r, plat::ModalAnswer&) {
            if (r.title.find("Tip of the Day") == std::string::npos)
                return false;
            PressCancel(r.window);
            return true;
        },
        10);
    // The intro's 4 seconds start after this moment. Whatever the test sees
    // before 4 seconds from here must show the intro; a busy machine may
    // only look later, and what it sees then proves nothing either way.
    auto const opening = std::chrono::steady_clock::now();
    auto const withinItsTime = [&] {
        return std::chrono::steady_clock::now() - opening < std::chrono::milliseconds(3900);
    };
    TESTAPP* app = Open("");
    plat::RemoveModalResponder(tip);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(stage.Calls(qorhook::kIntro), 1);
    plat::WindowRef const first = IntroWindow(stage);
    bool const showing = app->IntroShowing();
    bool const visible = plat::IsWindowValid(first) && plat::IsWindowVisible(first);
    if (withinItsTime()) {
        EXPECT_TRUE(showing) << "the intro stays the hook's 4 seconds";
        EXPECT_TRUE(visible);
    }
    bool goneEarly = false;
    EXPECT_TRUE(Pump(
        [&] {
            bool const gone = !app->IntroShowing();
            goneEarly = goneEarly || (gone && withinItsTime());
            return gone;
        },
        15000));
    EXPECT_FALSE(goneEarly) << "the intro stays the hook's 4 seconds";
    EXPECT_FALSE(plat::IsWindowValid(first));
    EXPECT_EQ(stage.Calls(qorhook::kRestrict), 1);
    EXPECT_EQ(gRestricted, 4) << "no context menu";
    gRestricted = 0;

    wcscpy(app->Settings().data.WindowTitle, L"%QORORHOST% (%INSTANCE%)");
    app->SetWindowTitle(nullptr);
    EXPECT_TRUE(Pump([&] { return std::string(app->GetText().Buf()).find("Site Terminal (") == 0; }, 5000))
        << app->GetText().Buf();

    std::string info;
    uint64_t const about = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            WINDOW box(r.window);
            info = box.GetControlText(CONTROLID{plat::FourCC("STAT"), 3}).Buf();
            PUSHBUTTON(box.GetClientParent(), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        },
        -1);
    app->AboutBox();
    EXPECT_NE(info.find("\nSite support: 555-0100"), std::string::npos) << info;
    stage.Set(qorhook::kAbout, 0, "Site support: 555-0100");
    app->AboutBox();
    EXPECT_EQ(info.find("Site support"), std::string::npos) << "a zero answer adds nothing: " << info;
    plat::RemoveModalResponder(about);
    Close(app);
    EXPECT_EQ(stage.Calls(qorhook::kUnloading), 1);

    // A window closed within its intro's time takes the intro along (a
    // minute: the close comes well within it however slow the start).
    stage.Set(qorhook::kIntro, 60000);
    TESTAPP* brief = Open("");
    ASSERT_NE(brief, nullptr);
    EXPECT_TRUE(brief->IntroShowing());
    plat::WindowRef const intro = IntroWindow(stage);
    EXPECT_TRUE(plat::IsWindowValid(intro) && plat::IsWindowVisible(intro));
    Close(brief);
    EXPECT_FALSE(plat::IsWindowValid(intro));
    gRestricted = 0;

    // Quiet: no intro; a level on the command line: hook 5 is not asked.
    TESTAPP* quiet = Open("/Q /RESTRICT:1");
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(quiet->IntroShowing());
    EXPECT_EQ(stage.Calls(qorhook::kIntro), 2);
    EXPECT_EQ(stage.Calls(qorhook::kRestrict), 2);
    EXPECT_EQ(gRestricted, 1);
    gRestricted = 0;
    Close(quiet);
}

TEST_F(HooksTest, WithoutTheLibraryThereIsNoIntro)
{
    HOOKSTAGE stage(nullptr);
    TESTAPP* app = Open("");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->IntroShowing());
    EXPECT_EQ(std::string(app->GetText().Buf()).rfind("QOR/", 0), 0u) << app->GetText().Buf();
    Close(app);
}

// The session's hooks: what is sent (4) and received (11) as the library
// leaves it, counts kept within their buffers.
TEST_F(HooksTest, TheSessionsDataPassesThroughTheHooks)
{
    HOOKSTAGE stage;
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Run(*s, "echo $((6*7))", "42"));

    // Received text rewritten before the screen sees it.
    stage.Set(qorhook::kReceived, 0, "abc=ABC");
    ASSERT_TRUE(Run(*s, "echo abc$((1+1))xyz", "ABC2xyz"));
    stage.Set(qorhook::kReceived, 0, "", -1, 100000);
    ASSERT_TRUE(Run(*s, "echo grown$((1+2))", "grown3")) << "a grown count is cut to the buffer";
    stage.Set(qorhook::kReceived, 0);

    // A count of 0 sends and traces nothing; a grown one sends the block
    // and no more.
    s->Prof.data.BinTrace = 1;
    s->TrackChanges(false);
    stage.Set(qorhook::kSend, 0, "", 0);
    Type(*s, L"echo dropped$((2+2))\r");
    Spin(300);
    stage.Set(qorhook::kSend, 0, "", -1, 1000);
    ASSERT_TRUE(Run(*s, "echo kept$((2+3))", "kept5"));
    EXPECT_FALSE(Shows(*s, "dropped4"));
    s->Prof.data.BinTrace = 0;
    s->TrackChanges(false);
    std::string const traced = testutil::ReadFile(
        std::string(FILENAME(WORKDIR::GetCurrent().Buf(), s->Settings.data.CapturePath, "qortrcout.bin").Buf()));
    EXPECT_NE(traced.find("echo kept"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("dropped"), std::string::npos) << traced;
    EXPECT_NE(stage.Text("sent").find("echo dropped"), std::string::npos) << "the hook saw it";
    stage.Set(qorhook::kSend, 0, "kept=KEPT");
    ASSERT_TRUE(Run(*s, "echo kept$((3+3))", "KEPT6")) << "the shell got the hook's bytes";
    stage.Set(qorhook::kSend, 0);
    Close(app);
}

// Hook 3 may rewrite the connect target; an empty one connects nothing
// (the loopback device records its calls).
TEST_F(HooksTest, TheConnectTargetPassesThroughHookThree)
{
    HOOKSTAGE stage;
    TESTAPP* app = Open("/Q /DEV:Loopback");
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    auto calls = [&] {
        char answer[256] = {};
        s->CommLayer.HandleDeviceCommand("CALLS", answer, sizeof answer, nullptr);
        return std::string(answer);
    };
    calls();
    stage.Set(qorhook::kConnect, 1, "");
    s->Connect(L"host.example");
    EXPECT_EQ(stage.Text("connect"), "host.example");
    EXPECT_EQ(calls().find("connect "), std::string::npos) << "an emptied target connects nothing";
    stage.Set(qorhook::kConnect, 0, "other.example");
    s->Connect(L"host.example");
    std::string const made = calls();
    EXPECT_NE(made.find("connect other.example;"), std::string::npos) << made;
    EXPECT_EQ(made.find("host.example"), std::string::npos) << made;
    char answer[32] = {};
    s->CommLayer.HandleDeviceCommand("ONLINE 0", answer, sizeof answer, nullptr);
    Close(app);
}

// The serial devices (1 Serial/Modem, 12 Serial Line) connect with an empty
// target too: a hook that empties it leaves them their connect (a modem
// dials, a direct line reports its connect line). The line is a pseudo
// terminal whose master the test reads.
TEST_F(HooksTest, AnEmptiedTargetStillConnectsTheSerialDevices)
{
    HOOKSTAGE stage;
    TESTAPP* app = Open("/Q /DEV:Loopback");
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    auto screen = [&] {
        std::string all;
        for (int y = 0; y < s->Prof.data.WinHeight; ++y)
            all += ScreenRowText(s->Screen, y) + "\n";
        return all;
    };
    struct ROW {
        int Device;
        char const* LineGets;   // what the far end reads (empty: nothing asked)
        char const* ScreenGets; // what the session shows (empty: nothing asked)
    } const rows[] = {
        {1, "ATDT", ""},
        {12, "", "CONNECT 115200"},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(testing::Message() << "device " << r.Device);
        int master = -1, slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::string const parm = "[" + std::to_string(r.Device) + "]" + name + ":115200-8N1";
        ASSERT_EQ(s->CommLayer.OpenDevice(r.Device, parm.c_str()), 0) << parm;
        stage.Set(qorhook::kConnect, 1, "");
        s->Connect(L"host.example");
        EXPECT_EQ(stage.Text("connect"), "host.example");
        std::string line;
        if (*r.LineGets) {
            EXPECT_TRUE(Pump(
                [&] {
                    char buf[256];
                    ssize_t n;
                    while ((n = read(master, buf, sizeof buf)) > 0)
                        line.append(buf, static_cast<size_t>(n));
                    return line.find(r.LineGets) != std::string::npos;
                },
                5000))
                << "the modem dials with the emptied target: " << line;
            EXPECT_EQ(line.find("host.example"), std::string::npos) << line;
        }
        if (*r.ScreenGets) {
            EXPECT_TRUE(Pump([&] { return screen().find(r.ScreenGets) != std::string::npos; }, 5000)) << screen();
        }
        s->Disconnect();
        s->CommLayer.OpenDevice(5, "[5]");
        close(master);
    }
    Close(app);
}
