// Pasting end to end: the clipboard typed into a whole headless session
// under the VT emulation, with and without bracketed paste (DECSET 2004),
// Escape halfway through a paced paste, and a large paste into a program
// on the local shell, byte for byte.
#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include "velmot/gui/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class SessionClip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }
};

void SetClipboard(std::wstring const& text)
{
    ASSERT_TRUE(CLIPBOARD::GetInstance()->WriteText(text.c_str(), int(text.size()), 1252, false));
}

// What the session sent since the last call, after waiting for `count`
// new bytes (0: a short while).
struct SENT {
    HEADLESSSESSION& Run;
    size_t Seen = 0;
    std::string Next(size_t count = 0)
    {
        if (count)
            Run.RunUntil([&] { return Run.Sent().size() >= Seen + count; }, 5000);
        else
            Run.RunUntil([] { return false; }, 50);
        std::string const all = Run.Sent();
        std::string fresh = all.substr(std::min(Seen, all.size()));
        Seen = all.size();
        return fresh;
    }
    std::string Await(std::string const& expected) { return Next(expected.size()); }
};

TEST_F(SessionClip, BracketedPasteMarksExactlyTheText)
{
    HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Prof.data.AsciiCRLF = 2; // line ends go as CR
    s.Settings.data.ClipNoAddCR = 1;
    SENT sent{run};

    SetClipboard(L"one\ntwo \u00e9");
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("one\rtwo \xc3\xa9"), "one\rtwo \xc3\xa9") << "no bracket before DECSET 2004";

    ASSERT_TRUE(run.Feed("\x1b[?2004h"));
    ASSERT_TRUE(run.WaitIdle());
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("\x1b[200~one\rtwo \xc3\xa9\x1b[201~"), "\x1b[200~one\rtwo \xc3\xa9\x1b[201~");

    // Markers inside the text cannot close the bracket early.
    SetClipboard(L"ls\x1b[201~rm -rf x\n");
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("\x1b[200~lsrm -rf x\r\x1b[201~"), "\x1b[200~lsrm -rf x\r\x1b[201~");

    // The other forms are bracketed too; a return after the text only when
    // asked for, outside nothing.
    s.Settings.data.ClipNoAddCR = 0;
    SetClipboard(L"a\nb");
    s.ProcessEvent(8360, 0, nullptr);
    EXPECT_EQ(sent.Await("\x1b[200~a b\x1b[201~"), "\x1b[200~a b\x1b[201~");
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("\x1b[200~a\rb\r\x1b[201~"), "\x1b[200~a\rb\r\x1b[201~");

    ASSERT_TRUE(run.Feed("\x1b[?2004l"));
    ASSERT_TRUE(run.WaitIdle());
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("a\rb\r"), "a\rb\r");
}

TEST_F(SessionClip, EscapeHalfwayKeepsTheEndMarker)
{
    HEADLESSSESSION run({.Emulation = 18});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Prof.data.AsciiDelay = 60; // one byte a piece, 60 ms apart
    s.Settings.data.ClipNoAddCR = 1;
    SENT sent{run};
    ASSERT_TRUE(run.Feed("\x1b[?2004h"));
    ASSERT_TRUE(run.WaitIdle());

    SetClipboard(L"abcdefghij");
    s.ProcessEvent(8355, 0, nullptr);
    std::string got = sent.Next(7);
    EXPECT_EQ(s.OnEscape(), 1);
    got += sent.Next();
    EXPECT_THAT(got, ::testing::StartsWith("\x1b[200~a"));
    EXPECT_THAT(got, ::testing::EndsWith("\x1b[201~"));
    EXPECT_LT(got.size(), 6 + 10 + 6u) << "the rest of the text was dropped";
    EXPECT_EQ(s.KeyQueueLength(), 0u);
    EXPECT_EQ(sent.Next(), "");

    // Without a bracket Escape simply drops the rest.
    ASSERT_TRUE(run.Feed("\x1b[?2004l"));
    ASSERT_TRUE(run.WaitIdle());
    s.ProcessEvent(8355, 0, nullptr);
    EXPECT_EQ(sent.Await("a"), "a");
    s.OnEscape();
    EXPECT_EQ(sent.Next(), "");
}

// Lines into `head -c N > out` on a raw pty: every byte arrives, in order,
// with nothing waiting on a per-line delay: 256 KB to a program that reads
// at once, and 2 MB to one that reads nothing for a while, so that the
// paste fills the device's write queue and waits in the key queue.
TEST_F(SessionClip, ALargePasteReachesAProgramByteForByte)
{
    struct {
        char const* name;
        size_t size;
        char const* before; // what the program does before it reads
    } const cases[] = {
        {"a program that reads at once", 256 * 1024, ""},
        {"a slow program", 2 * 1024 * 1024, "sleep 3\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        std::string const out = dir.file("out");
        std::wstring text;
        std::string expect;
        for (int i = 0; text.size() < c.size; ++i) {
            std::string line = "line " + std::to_string(i) + " of the paste \xc3\xa4\xe2\x82\xac";
            text += std::wstring(L"line ") + std::to_wstring(i) + L" of the paste \u00e4\u20ac\n";
            expect += line + "\r";
        }
        std::string const script = dir.file("take.sh");
        testutil::WriteFile(script, "stty raw -echo\necho ready\n" + std::string(c.before) + "exec head -c " +
                                        std::to_string(expect.size()) + " > '" + out + "'\n");
        std::string const parm = "[11]sh " + script;
        HEADLESSSESSION run({.Device = 11, .DeviceParm = parm.c_str(), .Emulation = 18, .CodePage = 1000});
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        s.Prof.data.AsciiCRLF = 2;
        s.Prof.data.AsciiDelay = 0;
        s.Settings.data.ClipNoAddCR = 1;
        // The terminal is raw before the paste starts.
        ASSERT_TRUE(run.RunUntil([&] { return run.Row(0) == "ready"; }, 10000));
        SetClipboard(text);
        s.ProcessEvent(8355, 0, nullptr);
        ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 0; }, 60000))
            << "the program did not get all its bytes";
        std::string const got = testutil::ReadFile(out);
        ASSERT_EQ(got.size(), expect.size());
        EXPECT_TRUE(got == expect) << "the bytes differ";
    }
}

} // namespace
