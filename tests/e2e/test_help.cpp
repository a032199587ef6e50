// Journey: the help as a user reaches it. The desktop's opener is a
// recorder first on the program's PATH (an "xdg-open" that notes the
// address it is given). The quick connect's Options... of the Telnet
// connection opens its settings dialog (switched on, it shows the Telnet
// pane), whose Help opens the Telnet page;
// the session profile opens with the keyboard in its list of pages (a
// space typed at once opens no help), and its Help opens the page of the
// page shown (Terminal, then the fonts' section of Fonts and Colours); the
// Help menu offers the
// REXX page, enabled, and opens it. Each address names a page of the
// staged help book that holds the anchor.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <cstdlib>

using namespace e2e;

namespace {

class HelpJourney : public JOURNEY {
protected:
    void SetUp() override
    {
        JOURNEY::SetUp();
        std::string const bin = Dir.file("bin");
        mkdir(bin.c_str(), 0700);
        testutil::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + Opened() + "\"\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
        char const* path = std::getenv("PATH");
        Path = bin + ":" + (path ? path : "/usr/bin:/bin");
    }

    std::string Opened() const { return Dir.file("opened"); }

    // Waits for the opener to be asked for the page and anchor; checks that
    // the address names a file of the staged help book holding the anchor.
    // The recorder's file is emptied for the next step.
    bool OpensPage(std::string const& page, std::string const& anchor)
    {
        std::string const tail = "/Help/" + page + "#" + anchor;
        if (!WaitUntil([&] { return testutil::ReadFile(Opened()).find(tail) != std::string::npos; }, 15000)) {
            ADD_FAILURE() << "the opener was not asked for " << tail << "; it got: " << testutil::ReadFile(Opened())
                          << "; screen: " << Shot("no-help-" + anchor);
            return false;
        }
        std::string const line = testutil::ReadFile(Opened());
        testutil::WriteFile(Opened(), "");
        std::string const url = line.substr(0, line.find('\n'));
        EXPECT_TRUE(Matches(url, "^file:///.*/(en|de)\\.lproj" + Literal(tail) + "$")) << url;
        std::string const file = url.substr(7, url.find('#') - 7);
        std::string const text = testutil::ReadFile(file);
        EXPECT_NE(text.find("id=\"" + anchor + "\""), std::string::npos) << file;
        return true;
    }

    std::string Path;
};

} // namespace

TEST_F(HelpJourney, HelpButtonsAndTheHelpMenuOpenTheirPages)
{
    ASSERT_TRUE(StartQor({}, {{"PATH", Path}}));

    // The quick connect of a new user: the Telnet connection's settings,
    // and their Help.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    ASSERT_TRUE(Choose(*quick, "DROP", 20, "^Telnet$"));
    ASSERT_TRUE(ClickView(*quick, "PUSH", 40));
    std::optional<WIN> const settings = WaitWindow("^Settings of Telnet$");
    ASSERT_TRUE(settings);
    // The settings switched on show the Telnet pane (its port field).
    ASSERT_TRUE(ClickView(*settings, "CHEC", 49));
    ASSERT_TRUE(WaitView(*settings, "EDIT", 1));
    Shot("telnet-settings");
    ASSERT_TRUE(ClickView(*settings, "HELP", 0));
    ASSERT_TRUE(OpensPage("topic-HLP_TELNET.html", "HLP_TELNET"));
    ASSERT_TRUE(ClickView(*settings, "BACK", 0));
    ASSERT_TRUE(WaitWindowGone("^Settings of Telnet$"));
    ASSERT_TRUE(ClickView(*quick, "BACK", 0));
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));

    // The session profile: Help shows the page of the page shown.
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);
    struct {
        char const* item;
        char const* page;
        char const* anchor;
    } const pages[] = {
        {"^Terminal\\.\\.\\.$", "topic-DLG_WIN_OPTS_TERMINAL.html", "DLG_WIN_OPTS_TERMINAL"},
        {"^Fonts\\.\\.\\.$", "topic-HLP_FONTCOLOR.html", "DLG_WIN_OPTS_FONTS"},
    };
    for (auto const& p : pages) {
        SCOPED_TRACE(p.anchor);
        ASSERT_TRUE(Menu(*main, "Settings", p.item));
        // The first time, a hint says what a session profile is.
        ASSERT_TRUE(WaitUntil(
            [&] {
                SCREEN const s = Screen();
                return s.Window("^Session Profile").has_value() || s.Item("", "label", "session profile holds").has_value();
            },
            20000))
            << Shot("no-profile");
        if (Screen().Item("", "label", "session profile holds").has_value())
            ASSERT_TRUE(AnswerQuestion("session profile holds", "^OK$"));
        std::optional<WIN> const profile = WaitWindow("^Session Profile");
        ASSERT_TRUE(profile);
        // The keyboard starts in the list of pages, not on Help: a space
        // typed at once opens nothing.
        Activate(*profile);
        Key("space");
        EXPECT_FALSE(WaitUntil([&] { return !testutil::ReadFile(Opened()).empty(); }, 2000))
            << "a space typed into the new dialog opened " << testutil::ReadFile(Opened()) << "; screen: "
            << Shot("space-opened-help");
        testutil::WriteFile(Opened(), "");
        ASSERT_TRUE(ClickView(*profile, "HELP", 0));
        ASSERT_TRUE(OpensPage(p.page, p.anchor));
        ASSERT_TRUE(ClickView(*profile, "BACK", 0));
        ASSERT_TRUE(WaitWindowGone("^Session Profile"));
        Activate(*main);
    }

    // The Help menu offers the REXX page (Menu fails on a disabled item).
    ASSERT_TRUE(Menu(*main, "Help", "^REXX Scripts$"));
    ASSERT_TRUE(OpensPage("topic-HLP_REXX.html", "HLP_REXX"));
}
