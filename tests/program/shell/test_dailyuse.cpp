// Daily use of a main window as users of the common Linux terminals expect
// it, offscreen with keys through the window system: scrolling back with
// Shift+Page Up and coming back with a key for the host.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/screen/scrollbackwin.h"
#include "program/session/sessionrunner.h"
#include "program/settings/workfolder.h"

#include "velmot/gui/printer.h"
#include "velmot/gui/winbuttons.h"

#include "platform/controls/controls.h"
#include "platform/draw/viewsupport.h"
#include "platform/nibs/nib.h"
#include "platform/services/folders.h"
#include "platform/services/resources.h"
#include "platform/events/keys.h"
#include "platform/events/modal.h"
#include "platform/events/testinput.h"
#include "platform/services/prefs.h"

#include <cstdlib>
#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <string>

namespace apptest {
namespace {

using plat::testinput::PressKey;

// Answers alerts with a button and records their texts and types.
struct QUESTIONS {
    explicit QUESTIONS(int button)
    {
        Id = plat::AddModalResponder(
            plat::kModalAlert,
            [this, button](plat::ModalRequest const& r, plat::ModalAnswer& a) {
                Texts.push_back(r.text);
                Types.push_back(r.alertType);
                a.choice = button;
                return true;
            },
            -1);
    }
    ~QUESTIONS() { plat::RemoveModalResponder(Id); }
    QUESTIONS(QUESTIONS const&) = delete;
    QUESTIONS& operator=(QUESTIONS const&) = delete;
    std::vector<std::string> Texts;
    std::vector<int> Types;
    uint64_t Id = 0;
};

// What the local-shell device says of who has its terminal.
std::string Foreground(SESSION& s)
{
    char answer[128] = {};
    s.CommLayer.HandleDeviceCommand("FOREGROUND", answer, sizeof answer, nullptr);
    return answer;
}

class DailyUseTest : public AppTest {
protected:
    // A window whose shell has put `lines` numbered lines into the
    // scroll-back.
    TESTAPP* OpenWithScrollback(int lines = 200)
    {
        TESTAPP* app = Open();
        if (!app)
            return nullptr;
        SESSION* s = app->GetCurrentSession();
        // Typed before the shell's prompt, the command is echoed first and
        // the prompt then stands before the first line of the output.
        if (!Pump([&] { return Shows(*s, "$"); }, 10000)) {
            ADD_FAILURE() << "the shell shows no prompt";
            return nullptr;
        }
        std::string const command = "i=0; while [ $i -lt " + std::to_string(lines) +
                                    " ]; do i=$((i+1)); echo line $i; done; echo fi$((6*7))ll";
        if (!Run(*s, command, "fi42ll") || s->Scrollback.QueryFilled() < lines / 2)
            return nullptr;
        return app;
    }
    // Starts a reader of the next `count` bytes the host gets, raw, into a
    // file; true once it runs.
    bool Record(SESSION& s, std::string const& file, int count)
    {
        return Run(s,
                   "stty raw -echo; echo rec$((6*7))ord; dd bs=1 count=" + std::to_string(count) + " of=" + file +
                       " 2>/dev/null; stty sane",
                   "rec42ord");
    }
};

} // namespace

// Shift+Page Up and Ctrl+Shift+Page Up scroll the view back and reach the
// host with nothing; Shift+Page Down goes forward again. A key that goes to
// the host (text, Return, a function key) brings the live screen back and
// reaches the host; the viewer's own keys stay its own.
TEST_F(DailyUseTest, ShiftPageUpScrollsAndAKeyForTheHostComesBack)
{
    TESTAPP* app = OpenWithScrollback();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    plat::WindowRef const window = app->GetWindow();
    testutil::TempDir dir;
    std::string const file = dir.file("keys");
    ASSERT_TRUE(Record(*s, file, 3));

    ASSERT_EQ(PressKey(window, plat::kVkPrior, plat::kModShift), plat::kNoErr);
    ASSERT_NE(s->InPlaceViewer(), nullptr) << "Shift+Page Up scrolled the view";
    int const stored = s->Scrollback.QueryFilled();
    int rows = 0;
    s->Screen.GetWinSize(nullptr, &rows);
    int const first = s->Scrollback.CurLineIdx;
    EXPECT_LT(first, stored);
    PressKey(window, plat::kVkPrior, plat::kModShift);
    EXPECT_LT(s->Scrollback.CurLineIdx, first) << "a second press goes further back";
    PressKey(window, plat::kVkNext, plat::kModShift);
    EXPECT_EQ(s->Scrollback.CurLineIdx, first) << "Shift+Page Down goes forward";
    // Down into the live screen: the terminal is back.
    PressKey(window, plat::kVkNext, plat::kModShift);
    PressKey(window, plat::kVkNext, plat::kModShift);
    EXPECT_TRUE(Pump([&] { return s->InPlaceViewer() == nullptr; }, 3000));
    // With Control too; Shift+Page Down on the live screen does nothing.
    PressKey(window, plat::kVkNext, plat::kModShift);
    PressKey(window, plat::kVkPrior, plat::kModShift | plat::kModControl);
    ASSERT_NE(s->InPlaceViewer(), nullptr) << "Ctrl+Shift+Page Up";
    PressKey(window, plat::kVkPrior, plat::kModShift | plat::kModControl);
    PressKey(window, plat::kVkNext, plat::kModShift | plat::kModControl);
    EXPECT_NE(s->InPlaceViewer(), nullptr);

    // Keys for the host: each gives the live screen back and arrives.
    struct {
        char const* Name;
        uint32_t Vk;
        uint32_t Modifiers;
    } const keys[] = {
        {"Escape (the viewer's own: nothing for the host)", plat::kVkEscape, 0},
        {"a letter", 'A', 0},
        {"Return", plat::kVkReturn, 0},
        {"F5", plat::kVkF1 + 4, 0},
    };
    for (auto const& k : keys) {
        SCOPED_TRACE(k.Name);
        if (!s->InPlaceViewer())
            PressKey(window, plat::kVkPrior, plat::kModShift);
        ASSERT_NE(s->InPlaceViewer(), nullptr);
        ASSERT_EQ(PressKey(window, k.Vk, k.Modifiers), plat::kNoErr);
        EXPECT_TRUE(Pump([&] { return s->InPlaceViewer() == nullptr; }, 3000)) << "the live screen is back";
    }
    // "a", "\r" and the first byte of F5's sequence: nothing of the
    // scrolling keys or of Escape reached the host.
    ASSERT_TRUE(Pump([&] { return testutil::ReadFile(file).size() >= 3; }, 5000));
    EXPECT_EQ(testutil::ReadFile(file), "a\r\033");
    Close(app);
}

// Closing a tab or the window asks only when it would end something: a
// program other than the shell in the foreground of a local tab (named in
// the question), or a connection to a host. Questions come with the
// question icon; No keeps everything.
TEST_F(DailyUseTest, ClosingAsksOnlyWhenSomethingRuns)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    QUESTIONS no(2);

    // An idle shell: the tab closes at once.
    SESSION* idle = app->GetCurrentSession();
    ASSERT_TRUE(Run(*idle, "echo id$((6*7))le", "id42le"));
    EXPECT_EQ(Foreground(*idle), "IDLE");
    app->ProcessEvent(8424, 0, nullptr);
    EXPECT_TRUE(no.Texts.empty()) << no.Texts.front();
    ASSERT_EQ(app->GetNumSessions(), 1) << "the idle tab closed without a question";

    // A program in the foreground: asked, by name, as a question.
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    SESSION* busy = app->GetCurrentSession();
    ASSERT_TRUE(Run(*busy, "echo st$((6*7))art", "st42art"));
    Type(*busy, L"sleep 60\r");
    ASSERT_TRUE(Pump([&] { return Foreground(*busy) == "BUSY sleep"; }, 10000)) << Foreground(*busy);
    app->ProcessEvent(8424, 0, nullptr);
    ASSERT_EQ(no.Texts.size(), 1u);
    EXPECT_NE(no.Texts[0].find("sleep is still running"), std::string::npos) << no.Texts[0];
    EXPECT_EQ(no.Types[0], plat::kAlertQuestion);
    EXPECT_EQ(app->GetNumSessions(), 2) << "No keeps the tab";
    // Closing the window asks the same; the idle tab asks nothing.
    signed char agreed = 0;
    app->ProcessEvent(8899, 0, reinterpret_cast<char const*>(&agreed));
    EXPECT_EQ(no.Texts.size(), 2u);
    EXPECT_EQ(agreed, 0) << "the window stays";
    // Once the program ended, the tab closes without a word.
    Type(*busy, L"\x03");
    ASSERT_TRUE(Pump([&] { return Foreground(*busy) == "IDLE"; }, 10000));
    app->ProcessEvent(8424, 0, nullptr);
    EXPECT_EQ(no.Texts.size(), 2u);
    EXPECT_EQ(app->GetNumSessions(), 1);
    Close(app);

    // A connection (the loopback device stands for a host) is asked about.
    TESTAPP* remote = Open("/Q /DEV:Loopback");
    ASSERT_NE(remote, nullptr);
    SESSION* s = remote->GetCurrentSession();
    char answer[32] = {};
    ASSERT_TRUE(s->CommLayer.HandleDeviceCommand("ONLINE 1", answer, sizeof answer, nullptr)) << "the loopback";
    agreed = 0;
    remote->ProcessEvent(8899, 0, reinterpret_cast<char const*>(&agreed));
    ASSERT_EQ(no.Texts.size(), 3u);
    EXPECT_NE(no.Texts[2].find("still connected"), std::string::npos) << no.Texts[2];
    EXPECT_EQ(no.Types[2], plat::kAlertQuestion);
    EXPECT_EQ(agreed, 0);
    s->CommLayer.HandleDeviceCommand("ONLINE 0", answer, sizeof answer, nullptr);
    Close(remote);
}

// A new user's start makes no logs folder ($XDG_STATE_HOME, here
// ~/.local/state): Save Screen to File makes "qor" in it when it writes the
// first screen there.
TEST_F(DailyUseTest, TheLogsFolderIsMadeWhenTheFirstScreenIsSaved)
{
    char const* old = getenv("XDG_STATE_HOME");
    std::optional<std::string> const saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv("XDG_STATE_HOME");
    std::string const state = std::string(getenv("HOME")) + "/.local/state";
    std::filesystem::remove_all(state);
    ALERTS errors(1);
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Run(*s, "echo sc$((6*7))reen", "sc42reen"));
    EXPECT_FALSE(std::filesystem::exists(state)) << "a start makes no logs folder";

    app->ProcessEvent(8484, 0, nullptr);
    EXPECT_TRUE(errors.Texts.empty()) << errors.Texts.front();
    std::string const file = state + "/qor/SaveScreen.log";
    EXPECT_NE(testutil::ReadFile(file).find("sc42reen"), std::string::npos) << "the screen is in " << file;
    Close(app);
    if (saved)
        setenv("XDG_STATE_HOME", saved->c_str(), 1);
}

// Print Screen on a computer without a printer offers a PDF file instead
// (declined: nothing printed, no error), and the file chosen stays the
// printer for the next prints, which ask nothing.
TEST_F(DailyUseTest, PrintScreenWithoutAPrinterOffersAPdfFile)
{
    STRINGARRAY printers;
    ASSERT_EQ(PRINTER::ListPrinters(&printers), 0) << "the tests run without a print system";
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    std::string const printer = app->PrintSettings().Printer;
    SESSION* s = app->GetCurrentSession();
    ASSERT_TRUE(Run(*s, "echo pr$((6*7))int", "pr42int"));
    {
        QUESTIONS no(2);
        app->ProcessEvent(8482, 0, nullptr);
        Spin(300);
        ASSERT_EQ(no.Texts.size(), 1u) << "the offer, and no error after it";
        EXPECT_NE(no.Texts[0].find("no printer"), std::string::npos) << no.Texts[0];
        EXPECT_EQ(no.Types[0], plat::kAlertQuestion);
    }
    testutil::TempDir dir;
    std::string const pdf = dir.file("screen.pdf");
    QUESTIONS yes(1);
    int asked = 0;
    uint64_t const saving = plat::AddModalResponder(
        plat::kModalFileSave,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            ++asked;
            a.text = dir.file("screen"); // ".pdf" is added
            a.choice = 1;
            return true;
        },
        -1);
    app->ProcessEvent(8482, 0, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(pdf).rfind("%PDF", 0) == 0; }, 10000)) << "a PDF file";
    std::string text;
    ASSERT_TRUE(Pump(
        [&] {
            text.clear();
            testutil::RunProgram({"pdftotext", pdf, "-"}, &text);
            return text.find("pr42int") != std::string::npos;
        },
        10000))
        << text;
    EXPECT_EQ(std::string(app->PrintSettings().Printer), "PDF file|file:" + pdf);

    // The next print goes there too, without a question.
    ASSERT_TRUE(Run(*s, "echo ag$((6*7))ain", "ag42ain"));
    app->ProcessEvent(8482, 0, nullptr);
    EXPECT_TRUE(Pump(
        [&] {
            text.clear();
            testutil::RunProgram({"pdftotext", pdf, "-"}, &text);
            return text.find("ag42ain") != std::string::npos;
        },
        10000))
        << text;
    EXPECT_EQ(yes.Texts.size(), 1u);
    EXPECT_EQ(asked, 1);
    plat::RemoveModalResponder(saving);
    // The other tests of this program print as before.
    app->KeepPrinter(printer.c_str());
    Close(app);
}

// Open Work Folder hands the folder to the desktop's opener; without one,
// or when it fails, a message says so (as the help does) instead of
// nothing happening.
TEST_F(DailyUseTest, OpenWorkFolderSaysWhatIsMissing)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    testutil::TempDir dir;
    std::string const log = dir.file("opened");
    std::string const oldPath = getenv("PATH") ? getenv("PATH") : "";
    struct {
        char const* Name;
        char const* Opener; // the xdg-open on the path; null: none
        char const* Said;   // part of the message; null: none
    } const cases[] = {
        {"no opener", nullptr, "xdg-open, of the package xdg-utils, is not installed"},
        {"a failing opener", "#!/bin/sh\nexit 4\n", "reported a failure"},
        {"an opener", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENED\"\n", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string const bin = dir.file(std::string("bin-") + c.Name);
        mkdir(bin.c_str(), 0700);
        if (c.Opener) {
            testutil::WriteFile(bin + "/xdg-open", c.Opener);
            chmod((bin + "/xdg-open").c_str(), 0755);
        }
        setenv("PATH", bin.c_str(), 1);
        setenv("OPENED", log.c_str(), 1);
        ALERTS said(1);
        app->ProcessEvent(8160, 0, nullptr);
        setenv("PATH", oldPath.c_str(), 1);
        if (c.Said) {
            ASSERT_EQ(said.Texts.size(), 1u);
            EXPECT_NE(said.Texts[0].find(c.Said), std::string::npos) << said.Texts[0];
        } else {
            EXPECT_TRUE(said.Texts.empty());
            EXPECT_TRUE(Pump([&] { return !testutil::ReadFile(log).empty(); }, 5000));
            EXPECT_EQ(testutil::ReadFile(log), WORKDIR::GetCurrent().Buf());
        }
    }
    unsetenv("OPENED");
    Close(app);
}

// Reconnect Offline Tabs and Close Offline Tabs are enabled only while a
// tab is offline, Stop Timer only while the session's clock runs.
TEST_F(DailyUseTest, CommandsWithNothingToDoAreDisabled)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->Settings().data.DisconCloseTab = 0;
    app->Settings().data.DisconCloseWin = 0;
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    auto enabled = [&](int command) { return app->MenuBar()->IsMenuItemEnabled(static_cast<uint32_t>(command)); };
    SESSION* second = app->GetCurrentSession();
    ASSERT_TRUE(Run(*second, "echo up$((6*7))", "up42"));
    app->UpdateToolbarAndMenu(false);
    EXPECT_FALSE(enabled(8426)) << "Reconnect Offline Tabs, no tab offline";
    EXPECT_FALSE(enabled(8425)) << "Close Offline Tabs, no tab offline";
    EXPECT_TRUE(second->ConnectClock.IsRunning());
    EXPECT_TRUE(enabled(8115)) << "Stop Timer stops the running clock";
    EXPECT_FALSE(enabled(8116));

    Type(*second, L"exit\r");
    EXPECT_TRUE(Pump([&] { return enabled(8426) && enabled(8425); }, 10000)) << "a tab went offline";
    // (The menu may show the device offline a moment before the session
    // has acted on the end of its stream.)
    EXPECT_TRUE(Pump([&] { return !enabled(8115); }, 10000)) << "its clock stood still";
    EXPECT_TRUE(enabled(8116));

    app->ProcessEvent(8426, 0, nullptr);
    EXPECT_TRUE(Pump([&] { return !enabled(8426) && !enabled(8425); }, 10000)) << "reconnected";
    EXPECT_TRUE(Pump([&] { return enabled(8115); }, 10000));
    Close(app);
}

// The find window of the scroll-back says what it searches; the capture
// viewer's keeps its own title.
TEST_F(DailyUseTest, TheScrollbackFindSaysWhatItSearches)
{
    TESTAPP* app = OpenWithScrollback(60);
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    std::vector<std::string> titles;
    uint64_t const id = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            titles.push_back(r.title);
            // Close ('OKAY' 0).
            PUSHBUTTON(WINDOW(r.window).GetClientParent(), CONTROLID{plat::FourCC("OKAY"), 0})
                .SimulateHit(plat::kControlPartButton);
            return true;
        },
        -1);
    s->ProcessEvent(8487, 0, nullptr);
    Spin(200);
    plat::RemoveModalResponder(id);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], "Find in the Scroll-back");
    s->CloseScrollbackViewer();
    Close(app);
}

// Open Scroll-back in Editor writes the stored lines and the screen to a
// private file and opens it in the editor the settings name.
TEST_F(DailyUseTest, OpenScrollbackInEditor)
{
    TESTAPP* app = OpenWithScrollback(80);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->MenuBar()->IsMenuItemEnabled(8486));
    EXPECT_EQ(app->CommandUnavailable(8486), nullptr);
    testutil::TempDir dir;
    std::string const copy = dir.file("copy");
    std::string const named = dir.file("named");
    testutil::WriteFile(dir.file("editor"),
                        "#!/bin/sh\nprintf '%s' \"$1\" > \"" + named + "\"\ncp \"$1\" \"" + copy + "\"\n");
    chmod(dir.file("editor").c_str(), 0755);
    std::string const editor = app->Settings().data.EditorExe;
    snprintf(app->Settings().data.EditorExe, sizeof app->Settings().data.EditorExe, "%s", dir.file("editor").c_str());
    app->ProcessEvent(8486, 0, nullptr);
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(copy).find("fi42ll") != std::string::npos; }, 10000));
    std::string const text = testutil::ReadFile(copy);
    EXPECT_NE(text.find("\nline 1\n"), std::string::npos) << "the oldest stored line:\n" << text;
    EXPECT_NE(text.find("\nline 80\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(testutil::ReadFile(named).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file is the user's alone";
    snprintf(app->Settings().data.EditorExe, sizeof app->Settings().data.EditorExe, "%s", editor.c_str());
    Close(app);
}

// A preferences file that is a FIFO or a device is said at the next
// window, as the settings files that cannot be read are, and left alone.
TEST_F(DailyUseTest, AnUnreadablePreferencesFileIsSaid)
{
    plat::SynchronizeAllPrefs();
    std::string const folder = std::string(getenv("XDG_CONFIG_HOME")) + "/qor/preferences";
    std::string const file = folder + "/com.tarvo.qor6.prefs";
    std::filesystem::create_directories(folder);
    std::string const saved = testutil::ReadFile(file);
    for (char const* kind : {"fifo", "/dev/zero"}) {
        SCOPED_TRACE(kind);
        unlink(file.c_str());
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink(kind, file.c_str()), 0);
        plat::TakePrefsReadProblem();
        ALERTS said(1);
        TESTAPP* app = Open();
        ASSERT_NE(app, nullptr);
        Close(app);
        bool told = false;
        for (std::string const& t : said.Texts)
            told = told || (t.find("preferences cannot be read") != std::string::npos &&
                            t.find("com.tarvo.qor6.prefs") != std::string::npos);
        EXPECT_TRUE(told) << (said.Texts.empty() ? std::string("nothing said") : said.Texts.front());
        struct stat st {};
        EXPECT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it is";
    }
    unlink(file.c_str());
    if (!saved.empty())
        testutil::WriteFile(file, saved);
}

// The quick connect's "show at start" box is clicked off and stays off
// although the dialog was cancelled: the next window offers it no more.
TEST_F(DailyUseTest, TheQuickConnectsStartBoxTurnsItOffForGood)
{
    LetQuickConnectsThrough();
    int offered = 0;
    int box = -1;
    uint64_t const id = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            // (The process's first window shows the tip of the day first.)
            if (r.title != OSYS::GetStringFromResource("IDS_QUICK_TITLE", const_cast<char*>("Layouts")).Buf())
                return CloseStartupTip(r);
            ++offered;
            CONTROL check(WINDOW(r.window).GetClientParent(), CONTROLID{plat::FourCC("CHEC"), 15});
            plat::RectI const frame = plat::GetViewFrame(check.GetControlRef());
            plat::testinput::Click(check.GetControlRef(), plat::PointI{6, frame.Height() / 2});
            box = check.GetControlValue();
            PressCancel(r.window);
            return true;
        },
        -1);
    // A window made as Open() makes one, its quick connect left to us.
    auto open = [&] {
        int const before = Qor().WindowCount();
        DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                                  reinterpret_cast<MSGWORD>(strdup("/Q")), 0);
        TESTAPP* made = Qor().WindowCount() == before + 1 ? static_cast<TESTAPP*>(Qor().Window(before)) : nullptr;
        if (made)
            Pump([&] { return made->StartupDone(); });
        return made;
    };
    TESTAPP* app = open();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(Pump([&] { return offered == 1; }, 10000)) << "a new user is offered the quick connect";
    EXPECT_EQ(box, 0) << "a click takes the box off";
    Spin(200);
    EXPECT_EQ(app->Settings().data.AutoShow, 0);
    Close(app);
    app = open();
    ASSERT_NE(app, nullptr);
    Spin(500);
    EXPECT_EQ(offered, 1) << "not offered again";
    app->Settings().data.AutoShow = 2;
    app->Settings().Save();
    Close(app);
    plat::RemoveModalResponder(id);
}

// A session log started while the tab is connected begins with the
// heading "Write a heading" asks for, as one started before the connection;
// that heading is the file's alone (the capture buffer does not get a second
// one in the middle of the session).
TEST_F(DailyUseTest, ASessionLogStartedWhileConnectedHasItsHeading)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    s->Prof.data.CaptHeading = 1;
    ASSERT_TRUE(Run(*s, "echo be$((6*7))fore", "be42fore"));
    app->ProcessEvent(8030, 1, nullptr);
    std::string const file = s->Logging.OpenName();
    ASSERT_FALSE(file.empty()) << "logging started";
    ASSERT_TRUE(Run(*s, "echo lo$((6*7))gged", "lo42gged"));
    app->ProcessEvent(8030, 0, nullptr);
    std::string const text = testutil::ReadFile(file);
    size_t const heading = text.find("***\r\nConnected to ");
    EXPECT_NE(heading, std::string::npos) << text.substr(0, 300);
    EXPECT_LT(heading, text.find("lo42gged")) << "the heading comes first";
    std::string const buffer = s->Capture.Copy();
    size_t const loggedAt = buffer.find("lo42gged");
    ASSERT_NE(loggedAt, std::string::npos);
    EXPECT_EQ(buffer.find("Connected to ", buffer.find("be42fore")), std::string::npos)
        << "a heading in the buffer after the connect's: " << buffer.substr(0, 400);
    unlink(file.c_str());
    Close(app);
}

// Every check box a user sees in the program's layouts and in those of its
// modules turns on and off with a click (the quick connect's, the host
// directory's and its import's, and SCP's "Recursive" once did not).
TEST(DailyUseLayouts, EveryVisibleCheckBoxTogglesOnAClick)
{
    std::vector<std::string> folders = {plat::ResourcesFolder() + "/nibs"};
    for (auto const& entry : std::filesystem::directory_iterator(plat::PlugInsFolder())) {
        if (std::filesystem::is_directory(entry.path() / "nibs"))
            folders.push_back((entry.path() / "nibs").string());
    }
    EXPECT_GT(folders.size(), 3u) << "the modules' layouts were found";
    for (std::string const& folder : folders) {
    SCOPED_TRACE(folder);
    plat::NibModel const model = plat::LoadNibFolder(folder);
    std::function<void(std::string const&, std::vector<plat::NibControl> const&)> walk =
        [&](std::string const& window, std::vector<plat::NibControl> const& controls) {
            for (plat::NibControl const& c : controls) {
                if (c.kind == plat::FourCC("cbox") && !(c.flags & plat::kControlFlagHidden)) {
                    EXPECT_TRUE(c.flags & plat::kControlFlagAutoToggle)
                        << window << " " << plat::FourCCText(c.id.signature) << " " << c.id.id << " " << c.title;
                }
                walk(window, c.children);
            }
        };
    for (auto const& [name, window] : model.windows)
        walk(name, window.controls);
    }
}

} // namespace apptest


