// Copy and paste between a whole session and another program (xclip) on a
// private X server: a stream and a block copied from the screen (accents,
// a combining mark, a character beyond 16 bits, Greek, CJK, box drawing, a
// line wrapped over three rows) read back by xclip from the clipboard and
// from the primary selection, and xclip's text pasted into the host; a
// selection in the capture viewer copied with Control+C and read back; a
// selection in the scroll-back viewer from stored lines into the live
// screen rows, read back from both selections, also over stored lines wider
// than the page.
//
// The whole binary runs on Qt's xcb platform against the server, which is
// started before the window system and ends with this process.
#include "program/screen/browsestream.h"
#include "program/screen/scrollbackwin.h"
#include "program/screen/vioutils.h"
#include "program/session/sessionrunner.h"

#include "tests/support/testutil.h"
#include "tests/support/xserver.h"

#include "velmot/gui/clipboard.h"
#include "velmot/gui/winevents.h"
#include "velmot/gui/winkeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Control+C as the viewer gets it.
KEYBOARDEVENT ControlC()
{
    KEYBOARDEVENT key{};
    key.Valid = 1;
    key.Count = 1;
    key.Keycode = 'C';
    key.Char = key.UniChar = 'c';
    key.Flags = KEYFLAG_CONTROL;
    return key;
}

class XServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string const xvfb = xtest::FindTool("Xvfb"), xauth = xtest::FindTool("xauth");
        Xclip = xtest::FindTool("xclip");
        ASSERT_FALSE(xvfb.empty() || xauth.empty() || Xclip.empty())
            << "Xvfb, xauth or xclip missing (scripts/setup installs them)";
        Server = new xtest::XServer;
        ASSERT_TRUE(Server->Start(xvfb, xauth, Folder.path()));
        setenv("DISPLAY", Server->Display().c_str(), 1);
        setenv("XAUTHORITY", Server->AuthFile().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    }

    testutil::TempDir Folder;
    xtest::XServer* Server = nullptr;
    std::string Xclip;
};

XServerEnvironment* gX = static_cast<XServerEnvironment*>(::testing::AddGlobalTestEnvironment(new XServerEnvironment));

std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs xclip while the session's loop serves the window system (the
// clipboard's owner answers xclip); false when it failed or took over 10 s.
bool RunXclip(HEADLESSSESSION& run, std::vector<std::string> const& args)
{
    xtest::Child tool;
    std::vector<std::string> argv = {gX->Xclip};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!tool.Start(argv, xtest::EnvWith({}), false))
        return false;
    run.RunUntil([&] { return !tool.Running(); }, 10000);
    return !tool.Running() && tool.ExitStatus() == 0;
}

// What xclip reads of a selection (UTF-8), through a shell into a file.
std::string XclipOut(HEADLESSSESSION& run, char const* selection)
{
    std::string const file = gX->Folder.file("out");
    std::remove(file.c_str());
    xtest::Child tool;
    EXPECT_TRUE(tool.Start({"/bin/sh", "-c", "exec \"$1\" -selection \"$2\" -o -t UTF8_STRING > \"$3\"", "sh",
                            gX->Xclip, selection, file},
                           xtest::EnvWith({}), false));
    run.RunUntil([&] { return !tool.Running(); }, 10000);
    return ReadAll(file);
}

std::string ClipboardUtf8() { return CLIPBOARD::GetInstance()->ReadText(UNICODE_CPUTF8).Buf(); }

TEST(SessionClipX11, CopiesReachOtherProgramsAndTheirTextIsPasted)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 20, .Rows = 6, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Settings.data.ClipTrimLast = 1;
    s.Settings.data.ClipNoAddCR = 1;
    s.Prof.data.AsciiCRLF = 2;
    ASSERT_TRUE(run.Feed("\x1b[2J\x1b[H"
                         "caf\xc3\xa9 e\xcc\x81\xf0\x9f\x98\x80\r\n"
                         "\xce\xb1\xce\xb2\xce\xb3 \xe4\xb8\xad\xe6\x96\x87 \xe2\x94\x80\xe2\x94\x82\r\n"
                         "01234567890123456789012345678901234567890123456789"));
    ASSERT_TRUE(run.WaitIdle());

    // A stream over all five rows: the wrapped line comes back whole.
    s.Screen.SetMarkArea(VIOMARK_STREAM, 0, 0, 19, 4, 0);
    s.OfferMarkedArea();
    s.ProcessEvent(8352, 0, nullptr);
    std::string const stream = "caf\xc3\xa9 e\xcc\x81\xf0\x9f\x98\x80\n"
                               "\xce\xb1\xce\xb2\xce\xb3 \xe4\xb8\xad\xe6\x96\x87 \xe2\x94\x80\xe2\x94\x82\n"
                               "01234567890123456789012345678901234567890123456789";
    EXPECT_EQ(XclipOut(run, "clipboard"), stream);
    EXPECT_EQ(XclipOut(run, "primary"), stream);

    // A block through the wide characters: each once, the mark with its
    // letter.
    s.Screen.SetMarkArea(VIOMARK_BLOCK, 4, 0, 7, 1, 0);
    s.ProcessEvent(8352, 0, nullptr);
    EXPECT_EQ(XclipOut(run, "clipboard"), " e\xcc\x81\xf0\x9f\x98\x80\n\xe4\xb8\xad\xe6\x96\x87");

    // xclip's text into the host.
    std::string const theirs = "pasted \xc3\xbc \xe4\xb8\xad\n";
    std::string const file = gX->Folder.file("in");
    {
        std::ofstream(file, std::ios::binary) << theirs;
    }
    ASSERT_TRUE(RunXclip(run, {"-selection", "clipboard", "-i", file}));
    ASSERT_TRUE(run.RunUntil([&] { return ClipboardUtf8() == theirs; }, 10000)) << ClipboardUtf8();
    size_t const before = run.Sent().size();
    s.ProcessEvent(8355, 0, nullptr);
    std::string const want = "pasted \xc3\xbc \xe4\xb8\xad\r";
    run.RunUntil([&] { return run.Sent().size() >= before + want.size(); }, 5000);
    EXPECT_EQ(run.Sent().substr(before), want);
}

// A double click offers its word, a triple click its line (with the rows
// it wraps over), as a dragged selection is offered: other programs read
// them from the primary selection, a word of one letter too, words after
// characters of two cells and after combining marks, a line whose wrapped
// row is full of combining marks.
TEST(SessionClipX11, WordsAndLinesPickedByClicksAreThePrimarySelection)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 20, .Rows = 6, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Settings.data.ClipAutoCopy = 0;
    s.Settings.data.ClipTrimLast = 1;
    s.Settings.data.MouseModeLeft = 0;
    strcpy(s.Settings.data.MouseMarkDelimiters, " ");
    ASSERT_TRUE(run.Feed("\x1b[2J\x1b[H"
                         "echo caf\xc3\xa9-au-lait x\r\n"
                         "01234567890123456789wrapped on\r\n"
                         "\xe4\xb8\xad\xe6\x96\x87 word e\xcc\x81" "t\xcc\x81" "e\xcc\x81 z\r\n"));
    // A row of twenty characters with marks that wraps into the last one.
    std::string accents;
    for (int i = 0; i < 20; ++i)
        accents += "e\xcc\x81";
    ASSERT_TRUE(run.Feed(accents + "tail"));
    ASSERT_TRUE(run.WaitIdle());
    s.Screen.SetCellSize(8, 16);
    auto clicks = [&](int col, int row, int count) {
        // Past the double-click time of the clicks before.
        run.RunUntil([] { return false; }, 600);
        for (int i = 0; i < count; ++i) {
            s.ClickMaster(SESSION::MOUSE_LEFTDOWN, col * 8 + 4, row * 16 + 8);
            s.ClickMaster(SESSION::MOUSE_LEFTUP, col * 8 + 4, row * 16 + 8);
        }
        return XclipOut(run, "primary");
    };
    EXPECT_EQ(clicks(7, 0, 2), "caf\xc3\xa9-au-lait");
    EXPECT_EQ(clicks(18, 0, 2), "x");
    EXPECT_EQ(clicks(2, 0, 3), "echo caf\xc3\xa9-au-lait x");
    EXPECT_EQ(clicks(3, 2, 3), "01234567890123456789wrapped on");
    // Cells, not characters: two-cell characters and combining marks
    // before the word take their own columns.
    EXPECT_EQ(clicks(6, 3, 2), "word");
    EXPECT_EQ(clicks(1, 3, 2), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(clicks(11, 3, 2), "e\xcc\x81" "t\xcc\x81" "e\xcc\x81");
    EXPECT_EQ(clicks(14, 3, 2), "z");
    EXPECT_EQ(clicks(2, 5, 3), accents + "tail");
    // A single click leaves the primary selection as it was.
    EXPECT_EQ(clicks(3, 0, 1), accents + "tail");
}

TEST(SessionClipX11, TheCaptureViewersSelectionReachesOtherPrograms)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 6, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    // The capture holds the received text alone: no heading of the
    // connection in front of it.
    s.Prof.data.CaptHeading = 0;
    ASSERT_TRUE(run.Feed("alpha \xce\xb1\xce\xb2\xce\xb3 beta\r\n\xe4\xb8\xad\xe6\x96\x87 second\r\n"));
    ASSERT_TRUE(run.WaitIdle());
    s.ProcessEvent(8395, 0, nullptr);
    ASSERT_NE(s.CaptureViewer(), nullptr);
    BROWSESTREAM& v = s.CaptureViewer()->Viewer();
    ASSERT_TRUE(run.RunUntil([&] { return v.HasFont() && v.RowCount() >= BROWSESTREAM::MINROWS; }, 10000));
    // The viewer opens on the newest text: home to the first line, then a
    // click just after it took the focus only focuses it.
    KEYBOARDEVENT key{};
    key.Valid = 1;
    key.Count = 1;
    key.Keycode = 36;
    v.OnKeyboardEvent(key);
    run.RunUntil([] { return false; }, BROWSESTREAM::FOCUSCLICKMS + 50);
    ASSERT_EQ(v.RowText(0), "alpha \xce\xb1\xce\xb2\xce\xb3 beta");
    // From the first Greek letter over the line end to the first CJK
    // character (two columns), which is selected whole.
    // The window may take the focus late on a loaded machine: a drag that
    // only focused it is made again.
    int const cw = v.CellWidth(), ch = v.CellHeight();
    for (int tries = 0; tries < 5 && v.SelectedBytes().empty(); ++tries) {
        if (tries > 0)
            run.RunUntil([] { return false; }, BROWSESTREAM::FOCUSCLICKMS + 50);
        v.OnMouseEvent(WM_LBUTTONDOWN, 6 * cw + cw / 2, ch / 2, 0x01);
        v.OnMouseEvent(WM_MOUSEMOVE, cw + cw / 2, ch + ch / 2, 0x01);
        v.OnMouseEvent(WM_LBUTTONUP, cw + cw / 2, ch + ch / 2, 0);
    }
    ASSERT_EQ(v.SelectedBytes(), "\xce\xb1\xce\xb2\xce\xb3 beta\r\n\xe4\xb8\xad");
    key.Keycode = 'C';
    key.Char = key.UniChar = 'c';
    key.Flags = KEYFLAG_CONTROL;
    EXPECT_TRUE(v.OnKeyboardEvent(key));
    EXPECT_EQ(XclipOut(run, "clipboard"), "\xce\xb1\xce\xb2\xce\xb3 beta\r\n\xe4\xb8\xad");
    s.ProcessEvent(8396, 0, nullptr);
}

TEST(SessionClipX11, AScrollbackSelectionIntoTheScreenReachesOtherPrograms)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 20, .Rows = 4, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Scrollback.MakeScrollback(100, nullptr);
    s.Settings.data.ClipAutoCopy = 0;
    // Two stored lines with accents, Greek and CJK, then the screen's rows.
    ASSERT_TRUE(run.Feed("\x1b[2J\x1b[H"
                         "old caf\xc3\xa9\r\n"
                         "\xce\xb1\xce\xb2 \xe4\xb8\xad\xe6\x96\x87\r\n"
                         "screen one\r\n"
                         "screen two\r\n"
                         "screen three\r\n"
                         "$ "));
    ASSERT_TRUE(run.WaitIdle());
    ASSERT_EQ(s.Scrollback.QueryFilled(), 2);
    s.ProcessEvent(8488, 2, nullptr);
    SCROLLBACKWIN* v = s.ScrollbackViewer();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->RowText(0).substr(0, 8), L"old caf\u00e9");
    int cw = 0, ch = 0;
    v->QueryFontSize(&cw, &ch);
    // From "caf\u00e9" over the stored lines to "screen" of the second
    // screen row.
    v->OnMouseEvent(WM_LBUTTONDOWN, 4 * cw + cw / 2, ch / 2, 0x01);
    v->OnMouseEvent(WM_MOUSEMOVE, 5 * cw + cw / 2, 3 * ch + ch / 2, 0x01);
    v->OnMouseEvent(WM_LBUTTONUP, 5 * cw + cw / 2, 3 * ch + ch / 2, 0);
    std::string const want = "caf\xc3\xa9\n\xce\xb1\xce\xb2 \xe4\xb8\xad\xe6\x96\x87\nscreen one\nscreen";
    EXPECT_EQ(XclipOut(run, "primary"), want);
    EXPECT_TRUE(v->OnKeyboardEvent(ControlC()));
    EXPECT_EQ(XclipOut(run, "clipboard"), want);
    s.ProcessEvent(8489, 0, nullptr);
    EXPECT_EQ(s.ScrollbackViewer(), nullptr);
}

// Stored lines wider than the page (kept from a wider window, or given by a
// plug-in) are offered whole as the primary selection, as they are copied;
// a word picked by a double click ends only at delimiters below 128, not
// at a character of another script whose low byte is one.
TEST(SessionClipX11, AScrollbackSelectionOverWideLinesAndAPickedWordAreOfferedWhole)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 20, .Rows = 4, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Scrollback.MakeScrollback(100, nullptr);
    s.Settings.data.ClipAutoCopy = 0;
    s.Settings.data.MouseModeLeft = 0;
    strcpy(s.Settings.data.MouseMarkDelimiters, " .");
    // U+4E2E: its low byte is a full stop.
    ASSERT_TRUE(run.Feed("\x1b[2J\x1b[Hx \xe4\xb8\xad\xe4\xb8\xae\xe6\x96\x87 y\r\n\r\n\r\n\r\n$ "));
    ASSERT_TRUE(run.WaitIdle());
    ASSERT_EQ(s.Scrollback.QueryFilled(), 1);
    std::string lines[2];
    for (int i = 0; i < 2; ++i) {
        lines[i] = i == 0 ? "alpha" : "beta";
        while (lines[i].size() < 290)
            lines[i] += " " + std::to_string(lines[i].size());
        std::vector<VIOCELL> cells;
        for (char c : lines[i])
            cells.push_back(vioutils::MakeCell(uint16_t(c), 0, 7, 0));
        s.Scrollback.AddLine(cells.data(), int(cells.size()), 1);
    }
    ASSERT_EQ(s.Scrollback.QueryFilled(), 3);
    s.ProcessEvent(8488, 3, nullptr);
    SCROLLBACKWIN* v = s.ScrollbackViewer();
    ASSERT_NE(v, nullptr);
    int cw = 0, ch = 0;
    v->QueryFontSize(&cw, &ch);
    // From the third character of the first wide line to the fourth of the
    // next.
    v->OnMouseEvent(WM_LBUTTONDOWN, 2 * cw + cw / 2, ch + ch / 2, 0x01);
    v->OnMouseEvent(WM_MOUSEMOVE, 3 * cw + cw / 2, 2 * ch + ch / 2, 0x01);
    v->OnMouseEvent(WM_LBUTTONUP, 3 * cw + cw / 2, 2 * ch + ch / 2, 0);
    std::string const want = lines[0].substr(2) + "\n" + lines[1].substr(0, 4);
    EXPECT_EQ(XclipOut(run, "primary"), want);
    EXPECT_TRUE(v->OnKeyboardEvent(ControlC()));
    EXPECT_EQ(XclipOut(run, "clipboard"), want);
    // A double click on the right half of the first two-cell character.
    v->OnMouseEvent(515, 3 * cw + cw / 2, ch / 2, 0);
    EXPECT_EQ(XclipOut(run, "primary"), "\xe4\xb8\xad\xe4\xb8\xae\xe6\x96\x87");
    s.ProcessEvent(8489, 0, nullptr);
}

} // namespace
