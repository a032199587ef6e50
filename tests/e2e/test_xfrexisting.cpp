// Journey: downloads into a folder that holds the file already, and the
// keys typed as a download ends. In the local shell the user runs lrzsz's
// sz on a file whose name the download folder has: the Zmodem download
// starts by itself and asks what to do; while it asks, the transfer window
// shows the incoming file, not a file done. The user answers "New Name":
// the file lands under a numbered name beside the old one (untouched), and
// the terminal's summary and the calls log name the file as it is stored.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <thread>

using namespace e2e;

namespace {

// The transfer window's texts, one per line.
std::string WindowTexts(SCREEN const& s, WIN const& win)
{
    return s.Texts(win.xid);
}

} // namespace

class XfrExistingJourney : public JOURNEY {};

TEST_F(XfrExistingJourney, ANewNameIsTheNameTheSummaryAndTheCallsLogGive)
{
    std::string const far = Dir.file("far"), downloads = Dir.file("downloads"), logs = Dir.file("logs");
    for (std::string const& f : {far, downloads, logs})
        mkdir(f.c_str(), 0700);
    std::string const incoming = testutil::RandomBytes(9000, 11);
    testutil::WriteFile(far + "/report.txt", incoming);
    testutil::WriteFile(downloads + "/report.txt", "the old report");
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");
    SetProgramSetting("CapturePath", "\"" + logs + "\"");
    SetProgramSetting("CallingLogFile", "\"calls.log\"");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Type("cd '" + far + "' && echo MARKER-BEFORE");
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "\nMARKER-BEFORE")) << TerminalText(*main);
    Type("sz -b report.txt");
    Key("Return");

    // The question, and the window behind it.
    std::optional<WIN> const win = WaitWindow("^Download Zmodem", 30000);
    ASSERT_TRUE(win);
    std::optional<VIEW> question;
    ASSERT_TRUE(WaitUntil(
        [&] {
            question.reset();
            for (VIEW const& v : Screen().views)
                if (v.sig == "STAT" && v.num == 0 && Matches(v.text, "^The file report\\.txt exists already"))
                    question = v;
            return question.has_value();
        },
        30000))
        << "the question; screen: " << Shot("no-question");
    // The window behind it while the user thinks: the incoming file, no
    // bytes or time to go, and a clock that stands (the time and the rate
    // are the transfer's, not the user's).
    std::string const asked = WindowTexts(Screen(), *win);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::string const asking = WindowTexts(Screen(), *win);
    Shot("question");
    EXPECT_NE(asking.find("report.txt"), std::string::npos) << asking;
    EXPECT_EQ(asking.find("to go"), std::string::npos) << "nothing to go while the user chooses:\n" << asking;
    EXPECT_EQ(asking, asked) << "the window stands while the user chooses";
    SCREEN const shown = Screen();
    std::optional<VIEW> const size = shown.View(win->xid, "STAT", 1), done = shown.View(win->xid, "STAT", 2);
    ASSERT_TRUE(size && done);
    EXPECT_EQ(size->text, "8.8 KB");
    EXPECT_EQ(done->text, size->text) << "all of it came, nothing is stored yet";
    WIN box;
    box.xid = question->xid;
    ASSERT_TRUE(ClickView(box, "PUSH", 0)); // New Name
    ASSERT_TRUE(TransferEnds(*main, "^Download Zmodem", 60000));

    EXPECT_EQ(testutil::ReadFile(downloads + "/report(1).txt"), incoming);
    EXPECT_EQ(testutil::ReadFile(downloads + "/report.txt"), "the old report");
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            text = TerminalText(*main);
            return Matches(text, "\nreport\\(1\\)\\.txt +\\([0-9.]+ KB, 0:[0-9]+ min = ");
        },
        20000, 1000))
        << "the summary names the file as stored:\n"
        << text;
    EXPECT_FALSE(Matches(text, "\nreport\\.txt +\\(")) << text;
    std::string const calls = testutil::ReadFile(logs + "/calls.log");
    EXPECT_TRUE(Matches(calls, "  DL: report\\(1\\)\\.txt +[0-9.]+ KB, 0:[0-9]+ min, ")) << calls;
    EXPECT_FALSE(Matches(calls, "  DL: report\\.txt ")) << calls;
    Shot("terminal");
}
