// The program itself under an X server of its own (Xvfb): typed into with
// xdotool as a user would, a second start handing a tab over, and the end
// of the process with its shells when the window is closed.
#include "tests/program/shell/x11fixture.h"

#include <algorithm>

using namespace x11test;

TEST_F(QorX11, TypedCommandRunsAndClosingEndsEverything)
{
    std::string const log = Dir.file("first.log");
    pid_t qor = Start({"/LOGIT:" + log});
    ASSERT_GT(qor, 0);
    std::string const window = MainWindow();
    ASSERT_FALSE(window.empty()) << "a main window showed";
    ASSERT_TRUE(WaitFor([&] { return !Children(qor).empty(); }, 10000)) << "the shell runs";
    std::vector<pid_t> shells = Children(qor);

    // A new user is greeted by the tip of the day; Escape puts it away.
    std::string const tip = WindowNamed("Tip of the Day");
    ASSERT_FALSE(tip.empty()) << "the tip of the day shows at the first start";
    Focus(tip);
    Key("Escape");
    EXPECT_TRUE(WaitFor([&] { return Output({"xdotool", "search", "--onlyvisible", "--name", "Tip of the Day"}).empty(); },
                        5000));
    // Then the quick connect is offered; Escape cancels it.
    EXPECT_TRUE(CancelQuickConnect()) << "the start offers the quick connect";

    Focus(window);
    std::string const answer = Dir.file("answer");
    Type("echo $((6*7)) > " + answer);
    Key("Return");
    EXPECT_TRUE(WaitFor([&] { return testutil::ReadFile(answer) == "42\n"; }, 15000))
        << "the shell got the keys: " << testutil::ReadFile(answer);

    // A second start with a tab for the running one hands it over and ends.
    pid_t second = Start({"/TABBED", "/O:Standard.qor", "/TITLE:Handed over"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(ExitWithin(second, 15000), 0) << "the running instance took the tab";
    EXPECT_TRUE(WaitFor([&] { return Children(qor).size() == 2; }, 10000)) << "a second shell for the new tab";
    for (pid_t child : Children(qor))
        shells.push_back(child);

    // Closing the window (its shells idle: no question), then the process
    // ends with its shells.
    Focus(MainWindow());
    Key("ctrl+alt+shift+w");
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Key("Return");
    }
    EXPECT_EQ(ExitWithin(qor, 15000), 0);
    for (pid_t shell : shells)
        EXPECT_TRUE(WaitFor([&] { return !Alive(shell); }, 5000)) << "no shell outlives the program: " << shell;
    std::string const text = testutil::ReadFile(log);
    EXPECT_NE(text.find("arguments handed over (tabbed 1)"), std::string::npos) << "the start's switches came over";
}

// The user bar as a user meets it: a button clicked types its command into
// the shell, and a button the bar has no room for runs from the overflow
// menu.
TEST_F(QorX11, UserButtonsTypeIntoTheShell)
{
    // With QOR_REVIEW_DIR, pictures of the screen for review.
    auto Shot = [](std::string const& name, std::string const& window = "") {
        char const* review = getenv("QOR_REVIEW_DIR");
        std::vector<std::string> argv{"python3", testutil::SourceDir() + "/support/xshot.py",
                                      std::string(review ? review : "") + "/" + name};
        if (!window.empty())
            argv.push_back(window);
        if (review && *review)
            Output(argv);
    };
    char const* stage = getenv("QOR_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    std::string profile =
        testutil::ReadFile(std::string(stage) + "/share/qor/Resources/newuserprofile_english/Options/Standard.qor");
    ASSERT_FALSE(profile.empty());
    std::string const answer = Dir.file("answer");
    std::string const hidden = Dir.file("hidden");
    // Button 0 answers; buttons 1 to 12 have long labels, so the last
    // ones find no room in a bar that does not wrap.
    auto set = [&](std::string const& key, std::string const& value) {
        size_t const at = profile.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        size_t const end = profile.find('\n', at + 1);
        profile.replace(at + 1, end - at - 1, key + "=\"" + value + "\"");
    };
    set("UserDesc#00", "Answer");
    set("UserValue#00", "echo $((6*7)) > " + answer + "^M");
    for (int i = 1; i <= 12; ++i) {
        char key[16];
        snprintf(key, sizeof key, "#%02d", i);
        set(std::string("UserDesc") + key, "A rather long button " + std::to_string(i));
        set(std::string("UserValue") + key, "echo hidden" + std::to_string(i) + " > " + hidden + "^M");
    }
    set("UserButtonWrap", "no");
    std::string const file = Dir.file("buttons.qor");
    testutil::WriteFile(file, profile);

    pid_t qor = Start({"/O:" + file});
    ASSERT_GT(qor, 0);
    std::string const window = ReadyWindow(qor, 640, 480);
    ASSERT_FALSE(window.empty());
    // The bar lies below the menu bar, the toolbar and the tab bar; its
    // first button starts at its left end.
    Output({"xdotool", "mousemove", "--window", window, "40", "100", "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return testutil::ReadFile(answer) == "42\n"; }, 15000))
        << "the button typed its command: " << testutil::ReadFile(answer);

    // The overflow icon at the bar's right end offers the hidden buttons;
    // the first of them runs.
    Output({"xdotool", "mousemove", "--window", window, "630", "100", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot("userbar-overflow.png");
    Key("Down");
    Key("Return");
    EXPECT_TRUE(WaitFor([&] { return testutil::ReadFile(hidden).find("hidden") == 0; }, 15000))
        << "a hidden button ran from the menu: " << testutil::ReadFile(hidden);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("userbar-x11.png", window);
}

// The chat line: shown by its shortcut, a line typed there goes whole to
// the tab's shell.
TEST_F(QorX11, ChatLineToTheShell)
{
    std::string const one = Dir.file("one");
    pid_t qor = Start({});
    ASSERT_GT(qor, 0);
    std::string const window = ReadyWindow(qor, 640, 480);
    ASSERT_FALSE(window.empty());
    // The View menu's shortcut shows the chat line, pressed again it puts
    // the keys into its field; Enter sends the line to the shell of the tab
    // with its caret notation expanded (^8: the instance number), which
    // typed into the terminal would stay as it is.
    Key("ctrl+alt+shift+c");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Key("ctrl+alt+shift+c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("echo chat$((2*3))-^8 > " + one);
    Key("Return");
    EXPECT_TRUE(WaitFor([&] { return testutil::ReadFile(one) == "chat6-01\n"; }, 15000))
        << "the shell got the line: " << testutil::ReadFile(one);

    char const* review = getenv("QOR_REVIEW_DIR");
    if (review && *review)
        Output({"python3", testutil::SourceDir() + "/support/xshot.py", std::string(review) + "/chat-x11.png", window});
}

// The program with three tabs.
class QorX11Tabs : public QorX11 {
protected:
    std::string ThreeTabs(pid_t* qor, bool watched = false);
    // Whether the tab overview is on the screen (as the window list of a
    // watched start tells) comes to `shown` within ms.
    bool OverviewShown(bool shown, int ms = 10000);

    std::string Views;
};

// A main window with three tabs (two handed over by further starts), the
// tip of the day and the quick connect put away; the window's id. A
// watched start writes what it shows to Views (the end-to-end tests' view
// list, preloaded into the first process only).
std::string QorX11Tabs::ThreeTabs(pid_t* qor, bool watched)
{
    if (watched) {
        char const* bin = getenv("QOR_TEST_BIN_DIR");
        if (!bin)
            return "";
        Views = Dir.file("views.txt");
        setenv("LD_PRELOAD", (std::string(bin) + "/libqor_viewlist.so").c_str(), 1);
        setenv("QOR_TEST_VIEWS", Views.c_str(), 1);
    }
    *qor = Start({});
    unsetenv("LD_PRELOAD");
    unsetenv("QOR_TEST_VIEWS");
    if (*qor <= 0)
        return "";
    std::string const window = ReadyWindow(*qor, 800, 600);
    if (window.empty())
        return "";
    for (int i = 0; i < 2; ++i) {
        pid_t const more = Start({"/TABBED", "/O:Standard.qor"});
        if (more <= 0 || ExitWithin(more, 15000) != 0)
            return "";
        size_t const want = static_cast<size_t>(i) + 2;
        if (!WaitFor([&] { return Children(*qor).size() == want; }, 10000))
            return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Focus(window);
    Output({"xdotool", "windowsize", "--sync", window, "800", "600"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return window;
}

bool QorX11Tabs::OverviewShown(bool shown, int ms)
{
    return WaitFor([&] { return (testutil::ReadFile(Views).find("\tsessionThumbnails") != std::string::npos) == shown; },
                   ms);
}

// The overview of the tabs: Shift+Esc opens it, the arrows and Enter switch
// to a tab, a click beside the miniatures closes i
TEST_F(QorX11Tabs, ThumbnailsSwitchTabs)
{
    pid_t qor = 0;
    std::string const window = ThreeTabs(&qor, true);
    ASSERT_FALSE(window.empty()) << "a window with three tabs";
    std::string const answer = Dir.file("answer");
    // Each shell learns its tab's letter, from the last tab back to the
    // first (Ctrl+PgUp goes to the tab before).
    for (char const* name : {"c", "b", "a"}) {
        Type(std::string("T=") + name);
        Key("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (std::string(name) != "a")
            Key("ctrl+Prior");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto tabShown = [&](char const* want) {
        testutil::WriteFile(answer, "");
        Type("echo tab$T > " + answer);
        Key("Return");
        return WaitFor([&] { return testutil::ReadFile(answer) == std::string("tab") + want + "\n"; }, 10000);
    };
    ASSERT_TRUE(tabShown("a")) << testutil::ReadFile(answer);

    // The first tab's miniature is hot; Right, Enter: the second tab.
    Key("shift+Escape");
    ASSERT_TRUE(OverviewShown(true)) << testutil::ReadFile(Views);
    Key("Right");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char const* review = getenv("QOR_REVIEW_DIR");
    if (review && *review)
        Output({"python3", testutil::SourceDir() + "/support/xshot.py", std::string(review) + "/thumbnails-x11.png",
                window});
    Key("Return");
    ASSERT_TRUE(OverviewShown(false)) << testutil::ReadFile(Views);
    EXPECT_TRUE(tabShown("b")) << testutil::ReadFile(answer);

    // End, Enter: the last tab.
    Key("shift+Escape");
    ASSERT_TRUE(OverviewShown(true)) << testutil::ReadFile(Views);
    Key("End");
    Key("Return");
    ASSERT_TRUE(OverviewShown(false)) << testutil::ReadFile(Views);
    EXPECT_TRUE(tabShown("c")) << testutil::ReadFile(answer);

    // A click beside the miniatures (the empty fourth place of the 2 x 2
    // grid) closes the overview; the keys reach the same tab's shell again.
    Key("shift+Escape");
    ASSERT_TRUE(OverviewShown(true)) << testutil::ReadFile(Views);
    Output({"xdotool", "mousemove", "--window", window, "700", "500", "click", "1"});
    ASSERT_TRUE(OverviewShown(false)) << testutil::ReadFile(Views);
    EXPECT_TRUE(tabShown("c")) << testutil::ReadFile(answer);
}

// The chat line to all tabs: Tab moves from the field to the "send to all
// tabs" box, Space ticks it (the focus comes back to the field), and the
// line reaches each of the three shells whole.
TEST_F(QorX11Tabs, ChatLineToAllTabs)
{
    pid_t qor = 0;
    std::string const window = ThreeTabs(&qor);
    ASSERT_FALSE(window.empty()) << "a window with three tabs";
    std::string const all = Dir.file("all");
    // The first press shows the chat line (the terminal keeps the focus),
    // the second puts the focus into its field.
    Key("ctrl+alt+shift+c");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Key("ctrl+alt+shift+c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Key("Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char const* review = getenv("QOR_REVIEW_DIR");
    if (review && *review)
        Output({"python3", testutil::SourceDir() + "/support/xshot.py", std::string(review) + "/chat-box-x11.png",
                window});
    Type("echo all$((3*4)) $$ >> " + all);
    Key("Return");
    std::vector<pid_t> const shells = Children(qor);
    auto lines = [&] {
        std::vector<std::string> out;
        std::string const text = testutil::ReadFile(all);
        for (size_t at = 0; at < text.size();) {
            size_t const end = text.find('\n', at);
            out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    };
    EXPECT_TRUE(WaitFor([&] { return lines().size() == 3; }, 15000))
        << "every shell echoed: " << testutil::ReadFile(all);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u) << testutil::ReadFile(all);
    for (pid_t shell : shells) {
        std::string const want = "all12 " + std::to_string(shell);
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << " in " << testutil::ReadFile(all);
    }
    if (review && *review)
        Output({"python3", testutil::SourceDir() + "/support/xshot.py", std::string(review) + "/chat-alltabs-x11.png",
                window});
}

// A picture of the overview for review: five tabs running vim, htop, mc,
// less and a shell. Only with QOR_REVIEW_DIR and those programs.
TEST_F(QorX11, ThumbnailsOfFiveSessionsPicture)
{
    char const* review = getenv("QOR_REVIEW_DIR");
    if (!review || !*review)
        GTEST_SKIP() << "pictures only with QOR_REVIEW_DIR";
    for (char const* tool : {"vim", "htop", "mc", "less"})
        if (Output({"sh", "-c", std::string("command -v ") + tool}).empty())
            GTEST_SKIP() << tool << " is not installed";
    pid_t qor = Start({});
    ASSERT_GT(qor, 0);
    std::string const window = ReadyWindow(qor, 1000, 700);
    ASSERT_FALSE(window.empty());
    Output({"xdotool", "windowmove", "--sync", window, "0", "0"});
    std::string const text = Dir.file("notes.txt");
    testutil::WriteFile(text, "Notes\n\nThe overview shows every tab as a miniature of its screen.\n");
    Type("ls -l /usr/bin | head -40");
    Key("Return");
    std::vector<std::string> const programs{"vim " + text, "htop", "mc", "less /etc/services"};
    for (size_t i = 0; i < programs.size(); ++i) {
        pid_t const more = Start({"/TABBED", "/O:Standard.qor"});
        ASSERT_GT(more, 0);
        EXPECT_EQ(ExitWithin(more, 15000), 0);
        ASSERT_TRUE(WaitFor([&] { return Children(qor).size() == i + 2; }, 10000));
        // The handed-over tab comes to the front with its shell.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        Focus(window);
        Type(programs[i]);
        Key("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    Key("shift+Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Output({"python3", testutil::SourceDir() + "/support/xshot.py", std::string(review) + "/thumbnails.png", window});
    Key("Escape");
}
