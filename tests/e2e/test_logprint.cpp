// Journeys: the session log and the printer in the local shell. The log
// switched on and off from the Session menu holds a command line as the
// screen showed it after the user corrected it with Backspace; the host's
// pass-through printing (ESC [ 5 i ... ESC [ 4 i) reaches a printer that
// writes a file, form feed included, and none of it shows on the screen;
// File > Print Screen then writes what the screen shows into that file.
#include "tests/e2e/journey.h"

#include <thread>

using namespace e2e;

namespace {

class LogAndPrint : public JOURNEY {
protected:
    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    std::string Logs() const { return Dir.file("logs"); }

    // The text of the one session log in the logs folder ("" when none).
    std::string LogText() const
    {
        for (std::string const& name : testutil::Listing(Logs()))
            if (Matches(name, "\\.LOG$"))
                return testutil::ReadFile(Logs() + "/" + name);
        return std::string();
    }
};

} // namespace

TEST_F(LogAndPrint, TheLogHoldsALineAsTheUserCorrectedIt)
{
    SetProgramSetting("CapturePath", "\"" + Logs() + "\"");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    ASSERT_TRUE(Menu(*main, "Session", "^Capture Log$"));
    Activate(*main);
    // "echo teh", two Backspaces, "he": the line editor takes the two
    // letters back on the screen.
    Type("echo teh");
    Key("BackSpace BackSpace");
    Type("he");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "local\\$ echo the\nthe\n"));
    // Switched off, the log is closed: what it holds is all it gets.
    ASSERT_TRUE(Menu(*main, "Session", "^Capture Log$"));
    Activate(*main);
    Run("echo after-$((6*7))");
    ASSERT_TRUE(WaitTerminal(*main, "\nafter-42\n"));
    std::string text;
    ASSERT_TRUE(WaitUntil(
        [&] {
            text = LogText();
            return text.find("\nthe\r\n") != std::string::npos;
        },
        10000))
        << "a session log in " << Logs() << ": " << ::testing::PrintToString(testutil::Listing(Logs())) << "\n"
        << text;
    EXPECT_NE(text.find("echo the\r\n"), std::string::npos) << "the corrected line as it showed:\n" << text;
    EXPECT_EQ(text.find("teh"), std::string::npos) << text;
    EXPECT_EQ(text.find("after-42"), std::string::npos) << "nothing after the log was switched off:\n" << text;
}

TEST_F(LogAndPrint, TheHostPrintsThroughToAFileAndPrintScreenFollows)
{
    std::string const printed = Dir.file("printed.txt");
    SetProgramSetting("Printer", "\"LPTFILE|" + printed + "\"");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("clear; printf 'shown\\n\\033[5iprinted one\\nprinted two\\f\\033[4ishown again\\n'");
    ASSERT_TRUE(WaitTerminal(*main, "(^|\n)shown\nshown again\n"));
    // The terminal's line discipline ends each line with CR LF.
    std::string const want = "printed one\r\nprinted two\f";
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(printed) == want; }, 10000))
        << ::testing::PrintToString(testutil::ReadFile(printed));
    EXPECT_EQ(TerminalText(*main).find("printed"), std::string::npos) << "the printed text stays off the screen";

    ASSERT_TRUE(Menu(*main, "File", "^Print Screen$"));
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            text = testutil::ReadFile(printed);
            return text.find("shown again") != std::string::npos;
        },
        10000))
        << ::testing::PrintToString(text);
    EXPECT_NE(text.find("shown\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("printed one"), std::string::npos) << "the screen, not the earlier job:\n" << text;
}
