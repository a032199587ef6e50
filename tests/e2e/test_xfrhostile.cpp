// Journey: a hostile sender. In the local shell the user runs lrzsz's sz
// on files whose names hold escape sequences: one that fills the screen
// with "E" (ESC # 8) behind a good file, and one that clears it (ESC [ 2 J).
// Each Zmodem download starts by itself; the good file lands, each
// hostile name is refused with its reason in the transfer window. The
// terminal is neither filled nor cleared: it shows the good file's
// summary and each refusal, the names with their control characters made
// visible; the calls log holds the same, no byte of it steers a terminal
// that shows it.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

using namespace e2e;

class XfrHostileJourney : public JOURNEY {
protected:
    // Waits for the transfer window, its reason and its OK; keeps a
    // picture and closes it. The window's rows, one per line.
    std::string RefusedDownload(WIN const& main, std::string const& shot)
    {
        std::optional<WIN> const win = WaitWindow("^Download Zmodem", 30000);
        if (!win)
            return "";
        std::string rows;
        bool const ended = WaitUntil(
            [&] {
                SCREEN const s = Screen();
                rows.clear();
                for (ITEM const& i : s.items)
                    if (i.xid == win->xid && i.what == "row")
                        rows += i.text + "\n";
                std::optional<VIEW> const ok = s.View(win->xid, "OKAY", 0);
                return ok && ok->enabled && rows.find("control characters") != std::string::npos;
            },
            60000, 250);
        EXPECT_TRUE(ended) << "the transfer ends with its reason; rows:\n" << rows << "screen: " << Shot(shot + "-failed");
        Shot(shot);
        ClickView(*win, "OKAY", 0);
        WaitWindowGone("^Download Zmodem");
        Activate(main);
        return rows;
    }
};

TEST_F(XfrHostileJourney, EscapeSequencesInNamesNeitherFillNorClearTheScreen)
{
    std::string const far = Dir.file("far"), downloads = Dir.file("downloads"), logs = Dir.file("logs");
    for (std::string const& f : {far, downloads, logs})
        mkdir(f.c_str(), 0700);
    std::string const good = testutil::RandomBytes(2800, 8);
    testutil::WriteFile(far + "/good.txt", good);
    testutil::WriteFile(far + "/q\x1b#8", "fills the screen");
    testutil::WriteFile(far + "/a\x1b[2J b", "clears the screen");
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");
    SetProgramSetting("CapturePath", "\"" + logs + "\"");
    SetProgramSetting("CallingLogFile", "\"calls.log\"");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Type("cd '" + far + "' && echo MARKER-BEFORE");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "\nMARKER-BEFORE")) << TerminalText(*main);

    // The good file, then the name that would fill the screen.
    Type("sz -b good.txt $'q\\e#8'");
    Key("Return");
    std::string const first = RefusedDownload(*main, "refused-fill");
    EXPECT_NE(first.find("Refused file name \"q^[#8\""), std::string::npos) << first;
    ASSERT_TRUE(WaitTerminal(*main, "Refused file name \"q\\^\\[#8\": it holds control characters")) << TerminalText(*main);
    EXPECT_EQ(testutil::ReadFile(downloads + "/good.txt"), good);

    // The name that would clear it. First the shell's bare prompt: the
    // protocol's last words (rz's ZFIN sent again after sz, the sender's
    // "OO") never reach the shell.
    ASSERT_TRUE(BarePromptSettles(*main)) << TerminalText(*main);
    Type("sz -b $'a\\e[2J b'");
    Key("Return");
    RefusedDownload(*main, "refused-clear");
    ASSERT_TRUE(WaitTerminal(*main, "Refused file name \"a\\^\\[\\[2J b\"")) << TerminalText(*main);
    ASSERT_TRUE(BarePromptSettles(*main)) << TerminalText(*main);

    std::string const text = TerminalText(*main);
    EXPECT_NE(text.find("MARKER-BEFORE"), std::string::npos) << "the screen was cleared:\n" << text;
    EXPECT_EQ(text.find("EEEEEEEEEE"), std::string::npos) << "the screen was filled:\n" << text;
    EXPECT_TRUE(Matches(text, "\ngood\\.txt +\\([0-9.]+ KB, 0:[0-9]+ min = ")) << text;
    Shot("terminal");
    EXPECT_EQ(testutil::Listing(downloads), std::vector<std::string>{"good.txt"});

    // The calls log: the good file with its size, each refusal as one.
    std::string const calls = testutil::ReadFile(logs + "/calls.log");
    for (char c : calls)
        ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << ::testing::PrintToString(calls);
    EXPECT_TRUE(Matches(calls, "  DL: good\\.txt +[0-9.]+ KB, 0:[0-9]+ min, ")) << calls;
    EXPECT_TRUE(Matches(calls, "  DL: q\\^\\[#8 +refused\n")) << calls;
    EXPECT_TRUE(Matches(calls, "  DL: a\\^\\[\\[2J b +refused\n")) << calls;
}
