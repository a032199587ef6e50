// Journeys: scripts as a user meets them in a local-shell tab.
// A script run from Script > Run Script... asks (its preset replaced by
// the user's answer), asks a yes-or-no question and shows a message, and
// writes what it was told. A script that waits for a text that never
// comes is stopped from Script > Stop Script: its wait ends and the halt
// reaches it (its handler writes so). A script with an error: the
// interpreter's message in the terminal. A script of the Script menu's
// recent list that was moved away since is named with the reason when it
// is picked, and nothing runs. A later start with a script is handed to
// the running program, whose new tab runs it. A script bound to a user
// button and to a function key runs from each with its own argument.
#include "tests/e2e/journey.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace e2e;

TEST_F(JOURNEY, AScriptsDialogsItsStopAndAScriptThatIsGone)
{
    std::string const out = Dir.file("told.out");
    std::string const dialogs = Dir.file("dialogs.qrx");
    testutil::WriteFile(dialogs, "/* the user is asked, asked again and told */\n"
                                 "a = QorAsk('Whose turn is it?', 'nobody')\n"
                                 "b = QorMsgBox('Is it' a || '''s turn?', 2)\n"
                                 "call QorMsgBox 'Noted:' a b\n"
                                 "call lineout '" + out + "', a b\n"
                                 "call lineout '" + out + "'\n");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    ASSERT_TRUE(Menu(*main, "Script", "^Run Script\\.\\.\\.$"));
    ASSERT_TRUE(AnswerFileDialog("\\.qrx", dialogs));
    // The question shows its preset selected: typing replaces it.
    std::optional<WIN> const ask = WaitWindow("^QOR$");
    ASSERT_TRUE(ask);
    ASSERT_TRUE(WaitText(*ask, "Whose turn is it\\?")) << Shot("no-ask");
    Activate(*ask);
    Type("anna");
    Key("Return");
    ASSERT_TRUE(AnswerQuestion("Is it anna's turn\\?", "^&?Yes$"));
    ASSERT_TRUE(AnswerQuestion("Noted: anna ##YES##", "^&?OK$"));
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(out) == "anna ##YES##\n"; }, 20000))
        << testutil::ReadFile(out) << "; screen: " << Shot("not-told");

    // A wait for a text that never comes, stopped from the menu.
    std::string const waited = Dir.file("waited.out");
    std::string const waits = Dir.file("waits.qrx");
    testutil::WriteFile(waits, "/* waits for what never comes */\n"
                               "call QorTimeout 600\n"
                               "call lineout '" + waited + "', 'waiting'\n"
                               "call lineout '" + waited + "'\n"
                               "signal on halt\n"
                               "r = QorWait('never-said-by-anyone')\n"
                               "call lineout '" + waited + "', 'wait ended' r\n"
                               "exit\n"
                               "halt:\n"
                               "call lineout '" + waited + "', 'halted'\n"
                               "call lineout '" + waited + "'\n");
    ASSERT_TRUE(Menu(*main, "Script", "^Run Script\\.\\.\\.$"));
    ASSERT_TRUE(AnswerFileDialog("\\.qrx", waits));
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadFile(waited) == "waiting\n"; }, 20000)) << Shot("not-waiting");
    ASSERT_TRUE(Menu(*main, "Script", "^Stop Script$"));
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(waited) == "waiting\nhalted\n"; }, 10000))
        << testutil::ReadFile(waited) << "; screen: " << Shot("not-stopped");

    // A script with an error: the interpreter's message in the terminal,
    // naming the script and what is wrong.
    std::string const broken = Dir.file("broken.qrx");
    testutil::WriteFile(broken, "/* never runs */\nsay 'NEVER' || 'SAID'\nx = (\n");
    ASSERT_TRUE(Menu(*main, "Script", "^Run Script\\.\\.\\.$"));
    ASSERT_TRUE(AnswerFileDialog("\\.qrx", broken));
    EXPECT_TRUE(WaitTerminal(*main, "Error 36 running \"" + Literal(broken) + "\": Unmatched \"\\(\" in expression"))
        << TerminalText(*main);
    EXPECT_EQ(TerminalText(*main).find("NEVERSAID"), std::string::npos);

    // The first script, moved away since it joined the recent list, picked
    // there: named with the reason, nothing runs.
    ASSERT_EQ(std::rename(dialogs.c_str(), (dialogs + ".moved").c_str()), 0);
    std::remove(out.c_str());
    ASSERT_TRUE(Menu(*main, "Script", "dialogs\\.qrx"));
    WaitUntil([&] { return Screen().Item("", "label", Literal(dialogs)).has_value(); }, 20000);
    Shot("moved-script-named");
    EXPECT_TRUE(AnswerQuestion(Literal(dialogs) + ".*No such file", "^&?OK$")) << Screen().Texts("");
    WaitUntil([] { return false; }, 1000);
    EXPECT_FALSE(Screen().Window("^QOR$").has_value()) << Shot("moved-script-ran");
    EXPECT_EQ(testutil::ReadFile(out), "");

    // A later start with a script ("/TABBED /RUN:"), as a desktop's
    // launcher makes it, is handed to the running program: the script runs
    // in a new tab of its window, and the later start ends at once.
    std::string const handed = Dir.file("handed.out");
    std::string const later = Dir.file("later.qrx");
    testutil::WriteFile(later, "/* run by a later start */\n"
                               "parse arg word\n"
                               "call lineout '" + handed + "', 'ran with' word\n"
                               "call lineout '" + handed + "'\n");
    std::unique_ptr<xtest::Child> first = DetachQor();
    ASSERT_TRUE(StartQor({"/TABBED", "/RUN:" + later, "/RUNARG:handed"}));
    EXPECT_TRUE(WaitUntil([&] { return !QorRunning(); }, 20000)) << "the later start ends";
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(handed) == "ran with handed\n"; }, 20000))
        << testutil::ReadFile(handed) << "; screen: " << Shot("not-handed");
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(WaitUntil([&] { return Screen().Items(main->xid, "tab").size() == 2; }, 20000))
        << Shot("no-second-tab");
    Shot("handed-over");

    // The first tab's shell is the user's again.
    Activate(*main);
    Key("ctrl+Prior");
    Type("echo after$((6*7))");
    Key("Return");
    EXPECT_TRUE(WaitTerminal(*main, "\nafter42\n")) << TerminalText(*main);
}

// A script bound to a user button and to a function key ("^RUN=" with the
// script and its argument in the session profile): a click on the button
// and F5 in the terminal each run it once with its own argument, and what
// it sends reaches the tab's shell.
TEST_F(JOURNEY, AScriptOnAButtonAndAKey)
{
    std::string const out = Dir.file("greeted.out");
    std::string const greet = Dir.file("greet.qrx");
    testutil::WriteFile(greet, "/* greets by the word it was given */\n"
                               "parse arg word\n"
                               "call lineout '" + out + "', 'greeted' word\n"
                               "call lineout '" + out + "'\n"
                               "call QorSend 'echo hello-' || word || '-$((6*7))^M'\n");
    SetProfile("UserDesc#01", "\"Greet\"");
    SetProfile("UserValue#01", "\"^RUN=" + greet + " button\"");
    SetProfile("FKey#04", "\"^RUN=" + greet + " key\"");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::optional<VIEW> const button = WaitNamed(*main, "userButton1", "^Greet$");
    ASSERT_TRUE(button);
    Click(*button);
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(out) == "greeted button\n"; }, 20000))
        << testutil::ReadFile(out) << "; screen: " << Shot("button-ran-nothing");
    EXPECT_TRUE(WaitTerminal(*main, "\nhello-button-42\n")) << TerminalText(*main);

    Activate(*main);
    Key("F5");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(out) == "greeted button\ngreeted key\n"; }, 20000))
        << testutil::ReadFile(out) << "; screen: " << Shot("key-ran-nothing");
    EXPECT_TRUE(WaitTerminal(*main, "\nhello-key-42\n")) << TerminalText(*main);
    Shot("button-and-key");
}
