// Journey: a REXX script run from the Script menu of a local-shell tab.
// Script > Run Script... asks for the file (Qt's own file dialog, its
// title naming ".qrx"); the script chosen there sets a response for the
// shell's prompt, sends the command that asks, and waits for the answer:
// the prompt is answered once, the shell writes what it was told, and the
// script's own words and result show in the terminal. The shell is the
// tab's again afterwards.
#include "tests/e2e/journey.h"

using namespace e2e;

TEST_F(JOURNEY, RunScriptAnswersTheShellsPrompt)
{
    std::string const answer = Dir.file("answer.txt");
    std::string const script = Dir.file("ask.qrx");
    testutil::WriteFile(script, "/* the shell asks, a response answers (the typed line holds no trigger) */\n"
                                "call QorTimeout 15\n"
                                "call QorRespond 'Name: ', 'menu^M'\n"
                                "call QorSend 'read -p \"Na\"\"me: \" n; echo \"got:$n\" | tee " + answer + "^M'\n"
                                "a = QorWait('got:menu')\n"
                                "say 'script says' a\n"
                                "return a\n");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);

    ASSERT_TRUE(Menu(*main, "Script", "^Run Script\\.\\.\\.$"));
    ASSERT_TRUE(AnswerFileDialog("\\.qrx", script));
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(answer) == "got:menu\n"; }, 20000))
        << "the prompt is answered by the script's response: " << testutil::ReadFile(answer);
    ASSERT_TRUE(WaitTerminal(*main, "script says 0")) << TerminalText(*main);
    Shot("script-ran");

    // The tab's shell answers the user again, and the response fired once
    // (no second "menu" typed into the shell).
    Activate(*main);
    Type("echo after$((6*7))");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "\nafter42\n")) << TerminalText(*main);
    std::string const text = TerminalText(*main);
    EXPECT_EQ(text.find("menu: command not found"), std::string::npos) << text;
}
