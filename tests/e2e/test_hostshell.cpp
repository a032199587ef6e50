// Journey: a host-directory entry of the local shell, which needs no host,
// made and connected: its tab runs the shell (a command's answer shows).
// In that shell a Kermit download starts by itself; the file lands whole in
// the download folder and the shell's prompt comes back by itself, with
// nothing of the program's own message typed into the shell.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

using namespace e2e;

TEST_F(JOURNEY, ALocalShellEntryRunsItsShellAndAKermitDownloadGivesThePromptBack)
{
    std::string const far = Dir.file("far");
    std::string const downloads = Dir.file("downloads");
    mkdir(far.c_str(), 0700);
    mkdir(downloads.c_str(), 0700);
    std::string const bytes = testutil::RandomBytes(30000, 5);
    testutil::WriteFile(far + "/k.bin", bytes);
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::optional<WIN> book, entry;
    ASSERT_TRUE(OpenNewHostEntry(*main, book, entry));
    ASSERT_TRUE(FillField(*entry, "EDIT", 1, "Own shell"));
    ASSERT_TRUE(Choose(*entry, "DROP", 20, "^Local Shell$"));
    ASSERT_TRUE(ClickView(*entry, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Host Entry$"));
    std::optional<ITEM> const row = WaitItem(*book, "row", "Own shell");
    ASSERT_TRUE(row);
    Click(*row);
    ASSERT_TRUE(ClickView(*book, "PUSH", 0)); // Connect
    ASSERT_TRUE(WaitWindowGone("^Host Directory$"));

    // The entry's tab runs a shell.
    Activate(*main);
    ASSERT_TRUE(WaitTerminal(*main, "local\\$", 20000)) << "a prompt shows: " << Shot("no-prompt");
    Type("echo sum $((6*7))");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "sum 42", 20000))
        << "the entry's shell answers; screen: " << Shot("no-shell") << "\n" << TerminalText(*main);
    Shot("entry-shell");

    // A Kermit download from it: the file whole, then the prompt by itself.
    Type("clear; cd " + far + " && kermit -i -s k.bin");
    Key("Return");
    std::string const landed = downloads + "/k.bin";
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(landed) == bytes; }, 60000))
        << "the file lands whole; screen: " << Shot("no-file");
    std::string text;
    bool const prompt = WaitUntil(
        [&] {
            text = TerminalText(*main);
            size_t const sent = text.find("SENT:");
            return sent != std::string::npos && text.find("local$", sent) != std::string::npos;
        },
        20000, 1000);
    EXPECT_TRUE(prompt) << "the prompt comes back after the far Kermit's message; screen: " << Shot("no-prompt-after")
                        << "\n"
                        << text;
    EXPECT_EQ(text.find("syntax error"), std::string::npos) << "nothing was typed into the shell:\n" << text;
    EXPECT_EQ(text.find("RCVD:"), std::string::npos) << "the program's own message stays its own:\n" << text;
    Shot("after-kermit");
}
