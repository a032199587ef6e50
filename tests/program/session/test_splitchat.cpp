// The split-screen chat: its strings and chat lines over a recording host,
// and the picture it makes through the VT emulation of a whole session
// (typed text above the divider, the host's below, text beyond Latin-1
// whole).
#include "program/screen/splitchat.h"
#include "program/session/sessionrunner.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using ::testing::ElementsAre;

namespace {

// Records what the chat writes and logs; the cursor stays where the test
// puts it.
class RECORDINGCHAT : public SPLITCHATHOST {
public:
    void ChatConputs(char const* text, int length) override { Out.append(text, static_cast<size_t>(length)); }
    // Reports a fixed 99 rows, unlike ChatWinHeight's Rows, so the expected divider rows (which
    // follow Rows) show which height the chat lays out by.
    void ChatWinSize(int* cols, int* rows) override { *cols = Cols, *rows = 99; }
    void ChatCursorPos(int* col, int* row) override { *col = Col, *row = Row; }
    int ChatWinHeight() override { return Rows; }
    int ChatActiveEmulation() override { return Emulation; }
    int ChatCodePage() override { return CodePage; }
    void ChatSwitchEmulation(int id) override
    {
        Emulation = id;
        Switches.push_back(id);
    }
    void ChatLog(char const* text, int length) override { Log.emplace_back(text, static_cast<size_t>(length)); }

    std::string Out;
    std::vector<std::string> Log;
    std::vector<int> Switches;
    // Start at column 0, row 0, so a test that never moves the cursor sees every part begin at the
    // origin.
    int Cols = 80, Rows = 24, Col = 0, Row = 0, Emulation = 18, CodePage = 1000;
};

TEST(SplitChat, SwitchingWritesTheDividerAndLeavesCleanly)
{
    struct Case {
        int rows, cols, emulation;
        char const* on;
        std::vector<int> switches;
    } const cases[] = {
        {24, 10, 18, "\x1b[2J\x1b[16H\x1b[1m==========\x1b[0m\r\n", {}},
        {25, 4, 0, "\x1b[2J\x1b[16H\x1b[1m====\x1b[0m\r\n", {1}}, // the TTY cannot address the cursor
        {48, 3, 6, "\x1b[2J\x1b[32H\x1b[1m===\x1b[0m\r\n", {1}},
    };
    // The divider row follows Rows*2/3 in integers (24 gives 16, 25 gives 16, 48 gives 32).
    // Emulations 0 and 6 also make the chat switch to emulation 1, while 18 stays.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rows);
        RECORDINGCHAT host;
        host.Rows = c.rows, host.Cols = c.cols, host.Emulation = c.emulation;
        SPLITCHAT chat(host);
        chat.SetSplit(1);
        EXPECT_TRUE(chat.IsOn());
        EXPECT_EQ(host.Out, c.on);
        EXPECT_EQ(host.Switches, c.switches);
        host.Out.clear();
        chat.SetSplit(0);
        EXPECT_FALSE(chat.IsOn());
        // Switching off resets the scroll region with ESC[r before clearing, so the host's later
        // text scrolls the whole screen again.
        EXPECT_EQ(host.Out, "\x1b[r\x1b[2J\r\n");
    }
}

TEST(SplitChat, EachPartKeepsItsRegionAndCursorAndTypedTextGivesTheCursorBack)
{
    RECORDINGCHAT host;
    SPLITCHAT chat(host);
    // Set before switching on, so the chat stores row 16, which is 17 in the 1-based escape, as
    // the lower part's cursor.
    host.Col = 0, host.Row = 16; // below the divider after switching on
    chat.SetSplit(1);
    host.Out.clear();

    host.Col = 2, host.Row = 0;
    chat.Splitputs(L"hi", 2, 1);
    // The upper part starts at its own origin, not at host.Col, and then hands the cursor back at
    // the stored lower position.
    EXPECT_EQ(host.Out, "\x1b[1;15r\x1b[1;1Hhi\x1b[17;1H");
    host.Out.clear();

    host.Col = 5, host.Row = 17;
    // Seven characters: a, ESC, b, CR, LF, c, LF.
    chat.Splitputs(L"a\x1b" L"b\r\nc\n", 7, 0);
    EXPECT_EQ(host.Out, "\x1b[17;24r\x1b[17;1Ha*b\r\nc\n") << "ESC shown as *, CR LF one break, a lone LF kept";
    host.Out.clear();

    chat.Splitputs(L"x", 1, 1);
    // The upper cursor resumes at column 3 after "hi". The lower cursor given back (18;6H) is the
    // host's Col 5, Row 17, read when the lower text was written.
    EXPECT_EQ(host.Out, "\x1b[1;15r\x1b[1;3Hx\x1b[18;6H");
}

TEST(SplitChat, TextThatWouldOverflowTheLineStartsOnANewOne)
{
    RECORDINGCHAT host;
    host.Cols = 10;
    SPLITCHAT chat(host);
    chat.SetSplit(1);
    struct Case {
        int col;
        int length;
        bool breaks;
    } const cases[] = {{8, 1, false}, {9, 1, true}, {3, 7, true}, {3, 6, false}, {0, 40, false}};
    for (Case const& c : cases) {
        // Tags each case, e.g. 3*100+7 gives 307.
        SCOPED_TRACE(c.col * 100 + c.length);
        host.Col = c.col, host.Row = 0;
        // The host never moves its cursor, so the chat reads back c.col after the z and the
        // measured write starts there.
        chat.Splitputs(L"z", 1, 1); // remembers the cursor
        host.Out.clear();
        std::wstring const text(static_cast<size_t>(c.length), L'y');
        chat.Splitputs(text.c_str(), c.length, 1);
        std::string const start = "\x1b[1;15r\x1b[1;" + std::to_string(c.col + 1) + "H";
        ASSERT_EQ(host.Out.compare(0, start.size(), start), 0) << host.Out;
        EXPECT_EQ(host.Out.compare(start.size(), 2, "\r\n") == 0, c.breaks) << host.Out;
    }
}

TEST(SplitChat, ChatLinesGoToTheLogInTheSessionsCodePage)
{
    RECORDINGCHAT host;
    SPLITCHAT chat(host);
    chat.SetSplit(1);
    // Thirteen characters. A CR ends a log line, and the LF opens the next one, which stays
    // pending until the CR that follows.
    chat.Splitputs(L"caf\u00e9 \u03b1\u03b2\r\nnext", 13, 0);
    chat.Splitputs(L"\r", 1, 0);
    EXPECT_THAT(host.Log, ElementsAre("caf\xc3\xa9 \xce\xb1\xce\xb2\r", "\nnext\r"));

    host.Log.clear();
    host.CodePage = 1252;
    // Code page 1252 gives é as the single byte E9, where 1000 gave two UTF-8 bytes.
    chat.Splitputs(L"\u00e9\r", 2, 1);
    EXPECT_THAT(host.Log, ElementsAre("\xe9\r"));

    // A line without an end goes out every 256 characters.
    host.Log.clear();
    std::wstring const long_(600, L'q');
    chat.Splitputs(long_.c_str(), 600, 1);
    // 600 characters give two full 256-character chunks. The last 88 stay pending because no CR
    // ends them.
    ASSERT_EQ(host.Log.size(), 2u);
    EXPECT_EQ(host.Log[0], std::string(256, 'q') + "\r");
    EXPECT_EQ(host.Log[1], std::string(256, 'q') + "\r");
}

// ---------------------------------------------------------------------------
// Through the VT emulation

class SplitChatSession : public ::testing::Test {
protected:
    // Starts the platform once for the whole suite, before any headless session opens.
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }
};

TEST_F(SplitChatSession, TypedTextAboveTheDividerTheHostsBelowAndWideTextWhole)
{
    // With QOR_REVIEW_DIR set to a folder the screen is painted and its
    // picture written there.
    char const* review = std::getenv("QOR_REVIEW_DIR");
    // Painting is needed only for the picture, so it is on only when the review folder is set.
    HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 24, .CodePage = 1000, .Paint = review != nullptr});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    ASSERT_TRUE(run.Feed("old text"));
    ASSERT_TRUE(run.WaitIdle());

    // Switching on clears the screen, so the earlier "old text" is gone from row 0.
    EXPECT_EQ(s.ProcessEvent(8479, 0, nullptr), 1);
    ASSERT_TRUE(s.SplitChatActive());
    EXPECT_EQ(run.Row(0), "");
    EXPECT_EQ(run.Row(15), std::string(40, '='));

    // Received text goes below the divider, typed text above it.
    ASSERT_TRUE(run.Feed("hello\r\nw\xc3\xb6rld \xce\xb1\xce\xb2 \xe4\xb8\xad"));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(run.Row(16), "hello");
    EXPECT_EQ(run.Row(17), "w\xc3\xb6rld \xce\xb1\xce\xb2 \xe4\xb8\xad");

    for (wchar_t k : std::wstring(L"hi \u00e9\r"))
        s.FeedKey(k, false);
    // Typed keys go out as UTF-8 under code page 1000 and are echoed above the divider.
    EXPECT_TRUE(run.RunUntil([&] { return run.Sent() == "hi \xc3\xa9\r"; }, 3000)) << run.Sent();
    EXPECT_EQ(run.Row(0), "hi \xc3\xa9");
    // The host's text goes on where it stopped, not after the typed text.
    ASSERT_TRUE(run.Feed("!"));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(run.Row(17), "w\xc3\xb6rld \xce\xb1\xce\xb2 \xe4\xb8\xad!");
    EXPECT_EQ(run.Row(1), "");

    // Many lines of the host's scroll inside the lower part only.
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "\r\nline " + std::to_string(i);
    ASSERT_TRUE(run.Feed(lines));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(run.Row(0), "hi \xc3\xa9");
    EXPECT_EQ(run.Row(15), std::string(40, '='));
    EXPECT_EQ(run.Row(23), "line 11");
    EXPECT_EQ(run.Row(16), "line 4");
    if (review) {
        // A predicate that is never true just runs the loop for 300 ms so the view gets painted.
        run.RunUntil([] { return false; }, 300);
        auto picture = plat::GrabView(s.GetControlRef());
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->SavePng((std::string(review) + "/splitchat.png").c_str()));
    }

    EXPECT_EQ(s.ProcessEvent(8479, 0, nullptr), 1);
    EXPECT_FALSE(s.SplitChatActive());
    EXPECT_EQ(run.Row(15), "");
    ASSERT_TRUE(run.Feed("\x1b[24;1Hx\r\ny"));
    ASSERT_TRUE(run.WaitIdle());
    // With the split off, the CR LF after row 24 scrolls the full screen, moving x up to row 22.
    EXPECT_EQ(run.Row(22), "x") << "the whole screen scrolls again";
    EXPECT_EQ(run.Row(23), "y");
}

} // namespace
