// Journey: Ymodem from the Transfer menu, and a text file sent as typed,
// in the local shell: a file received from lrzsz's sb (Transfer >
// Download..., the sender names it), a file sent to rb (Transfer >
// Upload...), then Send Text File... into `cat`. Each file arrives byte
// for byte, each transfer ends by itself as done, and the shell's prompt
// comes back bare (after the download at the user's Return; after the
// upload by itself, though rb's acknowledgement of the batch's end is
// often lost as it exits).
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <thread>

using namespace e2e;

class XfrModemsJourney : public JOURNEY {
protected:
    void Run(WIN const& main, std::string const& line)
    {
        Activate(main);
        Type(line);
        Key("Return");
    }
};

TEST_F(XfrModemsJourney, AYmodemDownloadAndATextFileFromTheMenu)
{
    std::string const far = Dir.file("far"), downloads = Dir.file("downloads"), out = Dir.file("out");
    for (std::string const& f : {far, downloads, out})
        mkdir(f.c_str(), 0700);
    std::string const down = testutil::RandomBytes(70000, 22);
    testutil::WriteFile(far + "/down.bin", down);
    std::string const up = testutil::RandomBytes(12000, 23);
    testutil::WriteFile(out + "/up.bin", up);
    std::string const text = "first line\nsecond line\n\nlast line\n";
    testutil::WriteFile(out + "/note.txt", text);
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");
    SetProfile("ActiveTransfer", "1"); // Ymodem

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run(*main, "cd '" + far + "' && clear");
    ASSERT_TRUE(BarePromptSettles(*main));

    // Ymodem down: sb sends, the user receives; sb names the file.
    Run(*main, "sb -b down.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Menu(*main, "Transfer", "^Download"));
    EXPECT_TRUE(TransferEnds(*main, "^Download Ymodem", 60000));
    EXPECT_EQ(testutil::ReadFile(downloads + "/down.bin"), down);
    // The shell's prompt right after sb may still go to rb, which has no
    // end of its own to look for (Zmodem's has): Return asks for another.
    Run(*main, "");
    ASSERT_TRUE(BarePromptSettles(*main));

    // Ymodem up, a few times (rb's last acknowledgement is lost only at
    // times): rb stores the file, the upload ends as done before sb's own
    // minute of retries, and the shell's prompt after rb shows. A small
    // file: each 128-byte block waits for its answer, and on two busy
    // cores 50 KB took 37 s.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        unlink((far + "/up.bin").c_str());
        Run(*main, "rb");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(Menu(*main, "Transfer", "^Upload"));
        ASSERT_TRUE(AnswerFileDialog("Files to Send", out + "/up.bin"));
        EXPECT_TRUE(TransferEnds(*main, "^Upload Ymodem", 50000));
        EXPECT_EQ(testutil::ReadFile(far + "/up.bin"), up);
        ASSERT_TRUE(BarePromptSettles(*main));
    }

    // Text as typed into cat.
    Run(*main, "cat > note.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Menu(*main, "Transfer", "^Send Text File\\.\\.\\."));
    // The file dialog: any window but the main one (which is there first).
    ASSERT_TRUE(AnswerFileDialog("^(?!QOR/).", out + "/note.txt"));
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(far + "/note.out").size() >= text.size(); }, 20000))
        << "the text arrives; screen: " << Shot("no-text");
    Activate(*main);
    Key("ctrl+d");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(far + "/note.out") == text; }, 10000))
        << testing::PrintToString(testutil::ReadFile(far + "/note.out"));
    // The shell takes commands again after the text.
    Run(*main, "echo back > back.txt");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(far + "/back.txt") == "back\n"; }, 20000))
        << "the shell after the text; screen: " << Shot("no-shell");
    // And the terminal's text can be selected (a drag copies it): after the
    // file chooser and the text's window, clicks only asked for the focus.
    ASSERT_TRUE(BarePromptSettles(*main));
}
