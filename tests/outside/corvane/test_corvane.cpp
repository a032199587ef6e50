// The VT and ANSI emulations as a user meets them, through a whole headless
// session (bytes in through the loopback device, the screen, the scroll-back
// and what goes back to the host): answers, keys, mouse and paste reports,
// title and palette, names and flags, what reaches the scroll-back, the
// alternate screen, line attributes, protected cells, 8-bit text, the ANSI
// dialect, split writes, and the printer controller through the emulation
// layer of a recording session.
#include "program/session/emulation.h"
#include "program/screen/streamlines.h"
#include "program/screen/vio.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/corvane/vtsnapshot.h"
#include "tests/program/session/sessiontest.h"
#include "tests/support/testutil.h"

#include "velmot/core/unicode.h"
#include "velmot/gui/windows.h"
#include "velmot/gui/winkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <string>

using namespace vttest;

namespace {

class Corvane : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }
};

// A session with the emulation asked for; what it sent back is read in
// pieces, each only once.
class TERMINAL {
public:
    explicit TERMINAL(int emulation = 18, int codePage = 1000, int cols = 80, int rows = 24)
        : Run({.Emulation = emulation, .Columns = cols, .Rows = rows, .CodePage = codePage})
    {
        EXPECT_TRUE(Run.IsOpen());
        SESSION& s = Run.Session();
        s.Prof.data.ColorFore = 7;
        s.Prof.data.ColorBack = 0;
        s.EmuLayer.TrackColors(0, 7, 1);
    }
    SESSION& S() { return Run.Session(); }
    void Put(std::string const& escaped)
    {
        EXPECT_TRUE(Run.Feed(Unescape(escaped)));
        EXPECT_TRUE(Run.WaitIdle());
    }
    // What the session sent since the last call, after waiting a moment
    // for `expect` (when it is not empty).
    std::string Sent(std::string const& expect = std::string())
    {
        if (!expect.empty())
            Run.RunUntil([&] { return Run.Sent().size() >= Seen + expect.size(); }, 30000);
        else
            Run.RunUntil([] { return false; }, 30);
        std::string const all = Run.Sent();
        std::string const fresh = all.substr(std::min(Seen, all.size()));
        Seen = all.size();
        return fresh;
    }
    std::string Row(int y) { return Run.Row(y); }
    SNAPSHOT Screen() { return FromSession(Run); }
    std::pair<int, int> Cursor()
    {
        int x = 0, y = 0;
        S().Screen.GetCursorPos(&x, &y);
        return {x, y};
    }

    HEADLESSSESSION Run;
    size_t Seen = 0;
};

KEYBOARDEVENT Key(uint16_t keycode, uint32_t modifiers = 0, uint8_t scan = 0, uint32_t ch = 0)
{
    KEYBOARDEVENT e{};
    e.Valid = 1;
    e.Keycode = keycode;
    e.Modifiers = modifiers;
    e.Scancode = scan;
    e.Char = e.UniChar = ch;
    e.Flags = keycode ? KEYFLAG_KEYCODE : KEYFLAG_CHAR;
    return e;
}

} // namespace

TEST_F(Corvane, AnswersToTheHost)
{
    struct {
        int emulation;
        char const* asked;
        char const* answer;
    } const cases[] = {
        {18, "\\e[c", "\x1b[?64;1;2;6;9;15;17;18;21;22;28c"},
        {18, "\\e[0c", "\x1b[?64;1;2;6;9;15;17;18;21;22;28c"},
        {18, "\\eZ", "\x1b[?64;1;2;6;9;15;17;18;21;22;28c"},
        {18, "\\e[>c", "\x1b[>41;379;0c"},
        {18, "\\e[5n", "\x1b[0n"},
        {18, "\\e[3;7H\\e[6n", "\x1b[3;7R"},
        {18, "\\e[5;10r\\e[?6h\\e[2;3H\\e[6n", "\x1b[2;3R"},
        {18, "\\e[1c\\e[99n\\e[?99n", ""},
        // No DEC locator, as xterm answers without one.
        {18, "\\e[?53n\\e[?55n", "\x1b[?53n\x1b[?53n"},
        // Those xterm answers otherwise (test_vtreference has xterm's).
        {18, "\\e[?15n", "\x1b[?10n"},
        {18, "\\e[3$p\\e[12$p\\e[?4$p\\e[?1016$p", "\x1b[3;4$y\x1b[12;3$y\x1b[?4;4$y\x1b[?1016;0$y"},
        {3, "\\e[c", "\x1b[?62;1;2;6;7;8;9c"},
        {3, "\\e[=c\\e[5$p\\eP$qs\\e\\\\", "\x1bP0$r\x1b\\"},
        {2, "\\e[c", "\x1b[?6c"},
        {5, "\\e[c\\e[>c", "\x1b[?1;2c"},
        {19, "\\e[c", "\x1b[?64;1;2;6;9;15;17;18;21;22;28c"},
        {1, "\\e[24;80H\\e[6n", "\x1b[24;80R"},
        // The ANSI terminal has none of the DEC reports.
        {1, "\\e[?6n\\e[?1$p\\eP$qm\\e\\\\\\e[1;1;1;1;1;1*y\\e]4;1;?\\a", ""},
    };
    // One session per emulation, reset to its power-on state (RIS) before
    // each case after its first: what a case leaves (a cursor, a scrolling
    // region, origin mode) must not reach the next one's answer, and what
    // a case answers late shows in the next one's.
    std::map<int, std::unique_ptr<TERMINAL>> terminals;
    auto terminal = [&](int emulation) -> TERMINAL& {
        std::unique_ptr<TERMINAL>& t = terminals[emulation];
        if (!t) {
            t = std::make_unique<TERMINAL>(emulation);
        } else {
            t->Put("\\ec");
            EXPECT_EQ(t->Sent(), "") << emulation << ": the reset answers";
        }
        return *t;
    };
    for (auto const& c : cases) {
        TERMINAL& t = terminal(c.emulation);
        t.Put(c.asked);
        EXPECT_EQ(t.Sent(c.answer), c.answer) << c.emulation << " " << c.asked;
    }
    // The size of the desktop's display in pixels, height first; the VT220
    // and the ANSI terminal have no window operations.
    SIZE const display = WINDOW(static_cast<plat::WindowRef>(nullptr)).GetSize();
    std::string const size = "\x1b[5;" + std::to_string(display.cy) + ";" + std::to_string(display.cx) + "t";
    for (int emulation : {18, 3, 1}) {
        TERMINAL& t = terminal(emulation);
        t.Put("\\e[15t\\e[14t\\e[18t");
        std::string const expect = emulation == 1 ? "" : size;
        EXPECT_EQ(t.Sent(expect), expect) << emulation;
    }
}

// A host that asks for device attributes faster than it reads the answers
// (here: not at all while it asks) holds nothing up and gets only a few
// kilobytes of answers when it reads at last (xterm's slow reader), not the
// megabytes a shell would chew on for a minute: further answers are dropped
// while a backlog of them waits. Once the host has ended, what waits is
// dropped (typed text too, its memory freed) and nothing spins.
TEST_F(Corvane, AHostThatAsksWithoutReadingGetsAFewAnswersLater)
{
    testutil::TempDir dir;
    std::string const script = dir.file("flood.py");
    testutil::WriteFile(script, "import os, select, sys, time, tty\n"
                                "tty.setraw(0)\n"
                                "for _ in range(800):\n"
                                "    os.write(1, b'\\x1b[c' * 250)\n"
                                "os.write(1, b'\\r\\nflood done\\r\\n')\n"
                                "here = os.path.dirname(os.path.abspath(__file__))\n"
                                "until = time.time() + 60\n"
                                "while not os.path.exists(os.path.join(here, 'go')) and time.time() < until:\n"
                                "    time.sleep(0.05)\n"
                                "got = 0\n"
                                "end = time.time() + 2\n"
                                "while time.time() < end:\n"
                                "    if select.select([0], [], [], 0.2)[0]:\n"
                                "        got += len(os.read(0, 65536))\n"
                                "f = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'count'), 'w')\n"
                                "f.write(str(got))\n"
                                "f.close()\n"
                                "os.write(1, b'counted\\r\\n')\n"
                                "time.sleep(3)\n");
    std::string const parm = "[11]python3 " + script;
    HEADLESSSESSION run({.Device = 11, .DeviceParm = parm.c_str(), .Emulation = 18});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    COMM& comm = s.CommLayer;
    auto shown = [&](char const* text) {
        for (int y = 0; y < 24; ++y)
            if (run.Row(y).find(text) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(run.RunUntil([&] { return shown("flood done"); }, 30000)) << "the screen did not get past the requests";
    // How many answers the pseudo terminal takes before the host reads
    // depends on the kernel's buffers and on the speed of each side; most
    // are dropped all the same, never all kept.
    EXPECT_GT(s.AnswersDropped(), 150000u) << "200,000 answers do not all wait";
    EXPECT_LE(comm.OutputPending(), SESSION::ANSWERBACKLOG + 64);
    EXPECT_EQ(s.KeyQueueLength(), 0u);

    // The host reads only now: every request was taken and answered or
    // dropped (on a slow machine the terminal may still be at them long
    // after the host wrote its last).
    testutil::WriteFile(dir.file("go"), "");
    ASSERT_TRUE(run.RunUntil([&] { return shown("counted"); }, 15000));
    std::string const count = testutil::ReadFile(dir.file("count"));
    ASSERT_FALSE(count.empty());
    // What the terminal's own buffer held, and the backlog.
    EXPECT_LT(std::stoul(count), 1024u * 1024) << "bytes of answers the host read after its requests";

    // Text typed at the host that reads nothing fills the queues; the
    // hang-up drops all of it.
    std::wstring const text(1500000, L'x');
    s.FeedKeys(text.data(), static_cast<int>(text.size()), 0);
    EXPECT_GT(comm.OutputPending() + s.KeyQueueLength(), 512u * 1024);
    ASSERT_TRUE(run.RunUntil([&] { return comm.QueryOnline() == 0 && comm.OutputPending() == 0; }, 15000))
        << "what waits stays after the host ended";
    EXPECT_TRUE(run.RunUntil([&] { return s.KeyQueueLength() == 0; }, 10000)) << "the key queue after the hang-up";
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    run.RunUntil([] { return false; }, 1000);
    getrusage(RUSAGE_SELF, &after);
    auto ms = [](rusage const& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000LL + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    EXPECT_LT(ms(after) - ms(before), 500) << "CPU time in a quiet second after the hang-up";
}

TEST_F(Corvane, AnswerbackOnlyWhenTheProfileAllowsIt)
{
    TERMINAL t;
    snprintf(t.S().Prof.data.EnqString, sizeof t.S().Prof.data.EnqString, "%s", "hello");
    t.S().Prof.data.DoEnq = 0;
    t.Put("\\x05");
    EXPECT_EQ(t.Sent(), "");
    t.S().Prof.data.DoEnq = 1;
    t.Put("\\x05");
    EXPECT_EQ(t.Sent("hello"), "hello");
}

TEST_F(Corvane, KeysByTerminal)
{
    constexpr uint32_t SH = KEYMOD_SHIFT, CT = KEYMOD_CONTROL, AL = KEYMOD_OPTION;
    struct {
        int emulation;
        char const* modes; // sent to the terminal first
        KEYBOARDEVENT key;
        char const* sent;
    } const cases[] = {
        {18, "", Key(0x26), "\x1b[A"},
        {18, "\\e[?1h", Key(0x26), "\x1bOA"},
        {18, "\\e[?1h", Key(0x25, SH), "\x1b[1;2D"},
        {18, "", Key(0x27, CT | AL), "\x1b[1;7C"},
        {18, "", Key(0x24), "\x1b[H"},
        {18, "\\e[?1h", Key(0x23), "\x1bOF"},
        {18, "", Key(0x2D), "\x1b[2~"},
        {18, "", Key(0x2E, CT), "\x1b[3;5~"},
        {18, "", Key(0x21), "\x1b[5~"},
        {18, "", Key(0x22), "\x1b[6~"},
        {18, "", Key(0x70), "\x1bOP"},
        {18, "", Key(0x73, SH), "\x1b[1;2S"},
        {18, "", Key(0x74), "\x1b[15~"},
        {18, "", Key(0x7B), "\x1b[24~"},
        {18, "", Key(0x7C), "\x1b[1;2P"},
        {18, "", Key(0x83), "\x1b[19;2~"},
        {3, "", Key(0x24), "\x1b[1~"},
        {3, "", Key(0x23), "\x1b[4~"},
        {3, "", Key(0x7C), "\x1b[25~"},
        {3, "", Key(0x83), "\x1b[34~"},
        {18, "", Key(0x08), "\x7f"},
        {18, "", Key(0x08, CT), "\b"},
        {18, "", Key(0x08, AL), "\x1b\x7f"},
        {18, "", Key(0x09), "\t"},
        {18, "", Key(0x09, SH), "\x1b[Z"},
        {18, "", Key(0x0D), "\r"},
        {18, "\\e[20h", Key(0x0D), "\r\n"},
        {18, "", Key(0x1B), "\x1b"},
        {18, "", Key(0, AL, 0, 'x'), "\x1bx"},
        {18, "", Key(0, AL | CT, 0, 'c'), "\x1b\x03"},
        // Control with Alt as the keyboard layer gives it: the control
        // character made already (Control+Alt+A, +8, +/).
        {18, "", Key(0, AL | CT, 0, 0x01), "\x1b\x01"},
        {18, "", Key(0, AL | CT, 0, 0x7f), "\x1b\x7f"},
        {18, "", Key(0, AL | CT, 0, 0x1f), "\x1b\x1f"},
        // The keypad without Num Lock: its cursor keys follow the cursor
        // key mode, not the keypad mode; the middle key is xterm's Begin.
        {18, "", Key(0x0C, 0, 0x4c), "\x1b[E"},
        {18, "\\e[?1h", Key(0x0C, 0, 0x4c), "\x1bOE"},
        {18, "\\e=", Key(0x24, 0, 0x47), "\x1b[H"},
        {18, "\\e[?1h\\e=", Key(0x24, 0, 0x47), "\x1bOH"},
        {18, "\\e=", Key(0x2D, 0, 0x52), "\x1b[2~"},
        {18, "\\e=", Key(0, 0, 0x4f, '1'), "\x1bOq"},
        {18, "\\e=", Key(0x0D, 0, 0x5a), "\x1bOM"},
        {1, "", Key(0x08), "\b"},
        {1, "", Key(0x26), "\x1b[A"},
        {1, "\\e[?1h", Key(0x26), "\x1b[A"},
        {1, "", Key(0x2D), "\x1b[L"},
    };
    for (auto const& c : cases) {
        TERMINAL t(c.emulation);
        t.Put(c.modes);
        EXPECT_EQ(t.S().EmuLayer.ProcessKey(c.key), 1) << c.sent;
        EXPECT_EQ(t.Sent(c.sent), c.sent) << c.emulation << " key " << c.key.Keycode << " modes " << c.modes;
    }
    // Keys the terminal has no sequence for are left to the session; key
    // releases and the menus' Command keys too.
    TERMINAL t;
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0, 0, 0, 'a')), 0);
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0, CT, 0, 'c')), 0);
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0x26, KEYMOD_COMMAND)), 0);
    KEYBOARDEVENT released = Key(0x26);
    released.Flags |= 0x100;
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(released), 0);
    EXPECT_EQ(t.Sent(), "");
    // Named keys, as scripts and the session type them.
    EXPECT_EQ(t.S().EmuLayer.FeedSymbolicKey("Up"), 1);
    EXPECT_EQ(t.S().EmuLayer.FeedSymbolicKey("F12"), 1);
    EXPECT_EQ(t.S().EmuLayer.FeedSymbolicKey("Nonsense"), 0);
    EXPECT_EQ(t.Sent("\x1b[A\x1b[24~"), "\x1b[A\x1b[24~");
}

TEST_F(Corvane, BackspaceByOption)
{
    TERMINAL t;
    snprintf(t.S().Prof.data.EmulationOpts[18], 128, "[18]{bs}");
    t.S().EmuLayer.SetEmulation(18, 1);
    t.S().EmuLayer.ProcessKey(Key(0x08));
    EXPECT_EQ(t.Sent("\b"), "\b");
    snprintf(t.S().Prof.data.EmulationOpts[18], 128, "[18]{del}");
    t.S().EmuLayer.SetEmulation(18, 1);
    t.S().EmuLayer.ProcessKey(Key(0x08));
    EXPECT_EQ(t.Sent("\x7f"), "\x7f");
}

// Options changed in the profile of the running session take effect when
// the session applies its profile again (what OK in the profile editor
// does), without reopening the emulation; applying the same options again
// leaves what the host set since (DECBKM) as it is.
TEST_F(Corvane, OptionsChangedWhileRunningApplyAtOnce)
{
    TERMINAL t(18, 1252);
    auto backspace = [&t] {
        t.S().EmuLayer.ProcessKey(Key(0x08));
        return t.Sent("\x7f").substr(0, 1);
    };
    EXPECT_EQ(backspace(), "\x7f");
    snprintf(t.S().Prof.data.EmulationOpts[18], 128, "[18]{bs}");
    t.S().TrackChanges(false);
    EXPECT_EQ(backspace(), "\b") << "the Backspace option";
    t.Put("\\e[?67l");
    EXPECT_EQ(backspace(), "\x7f") << "the host's DECBKM";
    t.S().TrackChanges(false);
    EXPECT_EQ(backspace(), "\x7f") << "the same options again leave the host's choice";
    snprintf(t.S().Prof.data.EmulationOpts[18], 128, "[18]{bs}{c1}");
    t.S().TrackChanges(false);
    t.Put("\x9b" "1mz");
    EXPECT_EQ(t.Row(0), "z") << "8-bit CSI with the C1 option";
    EXPECT_EQ(t.Screen().At(0, 0).Attr, ATTR_BOLD);
}

TEST_F(Corvane, MouseReports)
{
    TERMINAL t;
    EMULATION& e = t.S().EmuLayer;
    EXPECT_EQ(e.HandleMouseEvent(4, 2, 0, 0), 0) << "no report without a mouse mode";
    t.Put("\\e[?1000h");
    EXPECT_EQ(e.HandleMouseEvent(4, 2, 0, 0), 1);
    EXPECT_EQ(e.HandleMouseEvent(4, 2, 0, 1), 1);
    EXPECT_EQ(e.HandleMouseEvent(6, 2, -1, 0), 0) << "motion is not reported in mode 1000";
    EXPECT_EQ(t.Sent("\x1b[M %#\x1b[M#%#"), "\x1b[M %#\x1b[M#%#");
    t.Put("\\e[?1002h\\e[?1006h");
    e.HandleMouseEvent(4, 2, 0, 0);
    e.HandleMouseEvent(5, 2, -1, 0);
    e.HandleMouseEvent(5, 2, 0, 1);
    e.HandleMouseEvent(7, 3, -1, 0);
    e.HandleMouseEvent(1, 1, 5, 0);
    EXPECT_EQ(t.Sent("\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m\x1b[<65;2;2M"),
              "\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m\x1b[<65;2;2M");
    t.Put("\\e[?1003h");
    e.HandleMouseEvent(9, 9, -1, 0);
    EXPECT_EQ(t.Sent("\x1b[<35;10;10M"), "\x1b[<35;10;10M");
    t.Put("\\e[?1003l");
    EXPECT_EQ(e.HandleMouseEvent(4, 2, 0, 0), 0);
    // The old encoding cannot carry positions past 223; UTF-8 (1005)
    // carries them up to 2015, urxvt's (1015) in decimal. One encoding
    // holds at a time.
    TERMINAL wide(18, 1000, 300, 24);
    wide.Put("\\e[?1000h");
    wide.S().EmuLayer.HandleMouseEvent(250, 1, 0, 0);
    EXPECT_EQ(wide.Sent(), "");
    wide.Put("\\e[?1005h");
    wide.S().EmuLayer.HandleMouseEvent(250, 1, 0, 0);
    EXPECT_EQ(wide.Sent("\x1b[M \xc4\x9b\""), "\x1b[M \xc4\x9b\"");
    wide.Put("\\e[?1015h\\e[?1006l");
    wide.S().EmuLayer.HandleMouseEvent(250, 1, 0, 0);
    wide.S().EmuLayer.HandleMouseEvent(250, 1, 0, 1);
    EXPECT_EQ(wide.Sent("\x1b[32;251;2M\x1b[35;251;2M"), "\x1b[32;251;2M\x1b[35;251;2M");
}

TEST_F(Corvane, FocusReportsAndTitleStack)
{
    TERMINAL t;
    t.S().OnFocusLost();
    t.S().OnFocusAcquired();
    EXPECT_EQ(t.Sent(), "") << "no focus reports without mode 1004";
    t.Put("\\e[?1004h");
    t.S().OnFocusLost();
    t.S().OnFocusAcquired();
    EXPECT_EQ(t.Sent("\x1b[O\x1b[I"), "\x1b[O\x1b[I");
    // CSI 22 t and CSI 23 t keep the titles a program changes.
    t.Put("\\e]2;shell\\a\\e[22;0t\\e]2;editor\\a\\e[22;2t\\e]2;help\\a");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"help");
    t.Put("\\e[23;2t");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"editor");
    t.Put("\\e[23;0t\\e[23t\\e[8;50;100t\\e[18t");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"shell") << "a pop of an empty stack changes nothing";
    int w = 0, h = 0;
    t.S().Screen.GetWinSize(&w, &h);
    EXPECT_EQ(w, 80) << "no window operation resizes";
    EXPECT_EQ(t.Sent(), "") << "nor reports";
}

TEST_F(Corvane, BracketedPaste)
{
    TERMINAL t;
    EXPECT_EQ(t.S().EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEBEGIN), 0);
    t.Put("\\e[?2004h");
    EXPECT_EQ(t.S().EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEBEGIN), 1);
    EXPECT_EQ(t.S().EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEEND), 1);
    EXPECT_EQ(t.Sent("\x1b[200~\x1b[201~"), "\x1b[200~\x1b[201~");
    t.Put("\\e[?2004l");
    EXPECT_EQ(t.S().EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEEND), 0);
}

TEST_F(Corvane, TitleAndPalette)
{
    TERMINAL t;
    t.Put("\\e]2;first title\\a");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"first title");
    t.Put("\\e]0;\xc3\xa4 second\\e\\\\");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"\u00e4 second");
    // A title past the string bound is dropped whole.
    t.Put("\\e]2;" + std::string(5000, 'x') + "\\a");
    EXPECT_STREQ(t.S().EmuLayer.QueryCustomTitleWide(), L"\u00e4 second");
    // Title reports stay off, as in xterm's defaults.
    t.Put("\\e[21t\\e[20t");
    EXPECT_EQ(t.Sent(), "");

    VIO& screen = t.S().Screen;
    uint32_t const original = screen.GetXtermColor(17);
    t.Put("\\e]4;17;rgb:ff/00/80;200;#102030\\a");
    EXPECT_EQ(screen.GetXtermColor(17), 0x8000FFu);
    EXPECT_EQ(screen.GetXtermColor(200), 0x302010u);
    t.Put("\\e]104;17\\a");
    EXPECT_EQ(screen.GetXtermColor(17), original);
    EXPECT_EQ(screen.GetXtermColor(200), 0x302010u);
    t.Put("\\e]104\\a");
    EXPECT_NE(screen.GetXtermColor(200), 0x302010u);
    EXPECT_EQ(t.Row(0), "") << "no string reaches the screen";

    // The first 16 entries are this screen's own: text in red takes the new
    // colour at once, the profile's colours (numbers of the program's
    // table, here 7 on 0) and other sessions keep theirs; OSC 104 and RIS
    // give the program's colour back.
    t.Put("\\e[31mred\\e[m \\e[47mgrey\\e[m");
    auto colours = [&](int x) {
        VIOCELL const cell = *screen.AccessVioCell(x, 0, 0);
        uint32_t fore = 0, back = 0;
        screen.AttribToColors(cell.attrib, cell.fore, cell.back, &fore, &back);
        return std::pair<uint32_t, uint32_t>{fore, back};
    };
    uint32_t const red = screen.GetSysColor(1), grey = screen.GetSysColor(7), black = screen.GetSysColor(0);
    ASSERT_EQ(colours(0), std::make_pair(red, black));
    TERMINAL other;
    other.Put("\\e[31mred");
    t.Put("\\e]4;1;rgb:12/34/56;7;#abcdef;0;rgb:00/00/01\\a");
    EXPECT_EQ(colours(0), std::make_pair(0x563412u, black)) << "red text on the profile's background";
    EXPECT_EQ(colours(4), std::make_pair(grey, 0xEFCDABu)) << "the profile's text on grey";
    EXPECT_EQ(screen.GetSysColor(1), red);
    VIOCELL const elsewhere = *other.S().Screen.AccessVioCell(0, 0, 0);
    uint32_t otherFore = 0;
    other.S().Screen.AttribToColors(elsewhere.attrib, elsewhere.fore, elsewhere.back, &otherFore, nullptr);
    EXPECT_EQ(otherFore, red) << "another session's palette";
    t.Put("\\e]4;1;?\\a\\e]104;1\\a\\e]4;1;?\\a");
    char system[32];
    snprintf(system, sizeof system, "rgb:%04x/%04x/%04x", (red & 0xFF) * 0x101, ((red >> 8) & 0xFF) * 0x101,
             ((red >> 16) & 0xFF) * 0x101);
    std::string const answers = "\x1b]4;1;rgb:1212/3434/5656\a\x1b]4;1;" + std::string(system) + "\a";
    EXPECT_EQ(t.Sent(answers), answers);
    EXPECT_EQ(colours(0).first, red);
    EXPECT_EQ(colours(4).second, 0xEFCDABu) << "only entry 1 was reset";
    t.Put("\\ec\\e[47mgrey");
    EXPECT_EQ(colours(0).second, grey) << "RIS resets the palette";
}

TEST_F(Corvane, ColourQueries)
{
    TERMINAL t;
    VIO& screen = t.S().Screen;
    auto spec = [](uint32_t bgr) {
        char text[32];
        snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", (bgr & 0xFF) * 0x101, ((bgr >> 8) & 0xFF) * 0x101,
                 ((bgr >> 16) & 0xFF) * 0x101);
        return std::string(text);
    };
    // The profile's text and background colours, the cursor's (the text
    // colour without a cursor colour of its own), and palette entries; the
    // answer ends as the question did.
    t.S().Prof.data.ColorCursor = 0;
    std::string const expect = "\x1b]10;" + spec(screen.GetSysColor(7)) + "\a\x1b]11;" + spec(screen.GetSysColor(0)) +
                               "\a\x1b]12;" + spec(screen.GetSysColor(7)) + "\x1b\\\x1b]4;3;" +
                               spec(screen.GetSysColor(3)) + "\x1b\\\x1b]4;200;" + spec(screen.GetXtermColor(200)) +
                               "\x1b\\";
    t.Put("\\e]10;?;?\\a\\e]12;?\\e\\\\\\e]4;3;?;200;?\\e\\\\");
    EXPECT_EQ(t.Sent(expect), expect);
    t.S().Prof.data.ColorCursor = 5; // colour 4
    t.Put("\\e]4;200;rgb:01/02/03\\a\\e]4;200;?\\a\\e]12;?\\a\\e]4;256;?\\a\\e]4;x;?\\a\\e]10;red\\a");
    std::string const changed = "\x1b]4;200;rgb:0101/0202/0303\a\x1b]12;" + spec(screen.GetSysColor(4)) + "\a";
    EXPECT_EQ(t.Sent(changed), changed) << "no answer past the palette, to a bad index, or to a colour set";
}

TEST_F(Corvane, CursorStyles)
{
    TERMINAL t;
    t.S().Prof.data.BigCursor = 0;
    t.S().Prof.data.CursorBlink = 0;
    VIO& screen = t.S().Screen;
    struct {
        char const* set;
        int raw;
        char const* report;
    } const cases[] = {
        {"\\e[2 q", VIOCURSOR_BLOCK, "2"},   {"\\e[3 q", VIOCURSOR_UNDERLINE, "3"}, {"\\e[6 q", VIOCURSOR_BAR, "6"},
        {"\\e[0 q", VIOCURSOR_BLOCK, "1"},   {"\\e[5 q", VIOCURSOR_BAR, "5"},        {"\\e[9 q", VIOCURSOR_BAR, "5"},
        {"\\e[!p", VIOCURSOR_UNDERLINE, "4"}, // the soft reset goes back to the profile's shape
    };
    for (auto const& c : cases) {
        t.Put(std::string(c.set) + "\\eP$q q\\e\\\\");
        EXPECT_EQ(screen.GetCursorType(), c.raw) << c.set;
        std::string const report = std::string("\x1bP1$r") + c.report + " q\x1b\\";
        EXPECT_EQ(t.Sent(report), report) << c.set;
    }
    // Leaving the emulation gives the next one the profile's shape.
    t.Put("\\e[5 q");
    t.S().EmuLayer.SetEmulation(0, 1);
    EXPECT_EQ(screen.GetCursorType(), VIOCURSOR_UNDERLINE);
}

TEST_F(Corvane, ColumnSwitches)
{
    TERMINAL t;
    int width = 0, height = 0;
    auto size = [&] {
        t.S().Screen.GetWinSize(&width, &height);
        return width;
    };
    t.Put("first row\\r\\nsecond\\e[?3h");
    EXPECT_EQ(size(), 80) << "DECCOLM needs mode 40";
    EXPECT_EQ(t.Row(0), "first row");
    t.Put("\\e[?40h\\e[3;10r\\e[?3h\\e[?3$p");
    EXPECT_EQ(size(), 132);
    EXPECT_EQ(height, 24);
    EXPECT_EQ(t.Row(0), "") << "DECCOLM clears the screen";
    EXPECT_EQ(t.Sent("\x1b[?3;1$y"), "\x1b[?3;1$y");
    t.Put("\\e[24;1Hafter\\n");
    EXPECT_EQ(t.Row(22), "after") << "the margins were reset: a line feed at the bottom scrolls";
    // DECSCPP keeps the rows, cut at the new width, and no row goes to
    // the scroll-back.
    int const filled = t.S().Scrollback.QueryFilled();
    t.Put("\\e[H\\e[2J" + std::string(130, 'x') + "\\e[2;1Hrow two\\e[2;120H\\e[80$|");
    EXPECT_EQ(size(), 80);
    EXPECT_EQ(t.Row(0), std::string(80, 'x'));
    EXPECT_EQ(t.Row(1), "row two");
    EXPECT_EQ(t.Cursor(), std::make_pair(79, 1)) << "the cursor stays in its row, in the last column";
    EXPECT_EQ(t.S().Scrollback.QueryFilled(), filled + 24) << "only the erase of the screen reached the scroll-back";
    t.Put("\\e[132$|");
    EXPECT_EQ(size(), 132);
    EXPECT_EQ(t.Row(0), std::string(80, 'x')) << "widening pads the rows";
}

TEST_F(Corvane, KeysInModes)
{
    struct {
        char const* modes;
        KEYBOARDEVENT key;
        char const* sent;
    } const cases[] = {
        {"\\e[?2l", Key(0x26), "\x1b" "A"},
        {"\\e[?2l\\e[?1h", Key(0x25), "\x1b" "D"},
        {"\\e[?2l", Key(0x70), "\x1b" "P"},
        {"\\e[?2l\\e=", Key(0, 0, 0x4f, '1'), "\x1b?q"},
        {"\\e[?2l\\e<", Key(0x26), "\x1b[A"},
        {"\\e[?66h", Key(0, 0, 0x4f, '1'), "\x1bOq"},
        {"\\e[?67h", Key(0x08), "\b"},
        {"\\e[?67h\\e[?67l", Key(0x08), "\x7f"},
    };
    for (auto const& c : cases) {
        TERMINAL t;
        t.Put(c.modes);
        EXPECT_EQ(t.S().EmuLayer.ProcessKey(c.key), 1) << c.modes;
        EXPECT_EQ(t.Sent(c.sent), c.sent) << c.modes;
    }
    // KAM locks the keyboard: keys are taken and nothing is sent.
    TERMINAL t;
    t.Put("\\e[2h");
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0x26)), 1);
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0, 0, 0, 'a')), 1);
    EXPECT_EQ(t.Sent(), "");
    t.Put("\\e[2l");
    EXPECT_EQ(t.S().EmuLayer.ProcessKey(Key(0x26)), 1);
    EXPECT_EQ(t.Sent("\x1b[A"), "\x1b[A");
    // RIS gives Backspace back to the option.
    t.Put("\\e[?67h\\ec");
    t.S().EmuLayer.ProcessKey(Key(0x08));
    EXPECT_EQ(t.Sent("\x7f"), "\x7f");
}

TEST_F(Corvane, SequenceCheckInVt52Mode)
{
    // The host's check of received text knows VT52's sequences: ESC Y takes
    // two more characters, whatever they are.
    TERMINAL t;
    t.Put("\\e[?2l");
    std::string const text = "a\x1bY  b\x1b" "Ac";
    std::string in;
    int state = 0;
    for (char c : text)
        in += t.S().EmuLayer.IsSequence(&state, c, 0) ? '1' : '0';
    EXPECT_EQ(in, "011110110");
    // The run check answers the same, a run at a time.
    std::string runs;
    state = 0;
    for (size_t at = 0; at < text.size();) {
        int const k = t.S().EmuLayer.SequenceRun(&state, text.data() + at, int(text.size() - at));
        ASSERT_NE(k, 0);
        runs.append(size_t(k < 0 ? -k : k), k < 0 ? '1' : '0');
        at += size_t(k < 0 ? -k : k);
    }
    EXPECT_EQ(runs, "011110110");
    t.Put("\\e<");
    in.clear();
    for (char c : std::string("\x1bY  b"))
        in += t.S().EmuLayer.IsSequence(&state, c, 0) ? '1' : '0';
    EXPECT_EQ(in, "11000") << "in ANSI mode ESC Y is a sequence of its own";
}

TEST_F(Corvane, NamesAndFlags)
{
    struct {
        int emulation;
        std::vector<std::string> names;
    } const cases[] = {
        {18, {"xterm-256color", "xterm", "vt220"}}, {19, {"xterm-256color", "xterm", "vt220"}},
        {3, {"vt220", "vt100"}}, {4, {"vt220", "vt100"}}, {13, {"vt220", "vt100"}},
        {2, {"vt102", "vt100"}}, {5, {"vt100"}}, {1, {"ansi"}}, {8, {"ansi"}},
    };
    for (auto const& c : cases) {
        TERMINAL t(c.emulation);
        char name[64];
        for (size_t n = 0; n < c.names.size(); ++n) {
            EXPECT_EQ(t.S().EmuLayer.QueryUnixName(int(n), name), 1);
            EXPECT_EQ(name, c.names[n]) << c.emulation << " " << n;
        }
        EXPECT_EQ(t.S().EmuLayer.QueryUnixName(int(c.names.size()), name), 0);
        EXPECT_EQ(name, c.names.back()) << "the last name again at the end of the list";
    }
    TERMINAL utf8(18, 1000), latin(18, 1252), ansi(1, 1000);
    EXPECT_TRUE(utf8.S().EmuLayer.WantUtf8Conversion() && utf8.S().EmuLayer.SendUtf8Keys());
    EXPECT_FALSE(latin.S().EmuLayer.WantUtf8Conversion() || latin.S().EmuLayer.SendUtf8Keys());
    EXPECT_TRUE(ansi.S().EmuLayer.NoUnicode());
    EXPECT_FALSE(utf8.S().EmuLayer.NoUnicode() || utf8.S().EmuLayer.WantStreamMarkers() ||
                 utf8.S().EmuLayer.HasLocalEditing() || utf8.S().EmuLayer.NoTranslateDatastream());
}

TEST_F(Corvane, WhatReachesTheScrollback)
{
    struct {
        char const* name;
        std::string bytes;
        int rows; // in the scroll-back afterwards
    } const cases[] = {
        {"lines leaving the top", "\\e[24;1Ha\\nb\\nc\\n", 3},
        {"lines leaving a region at the top", "\\e[1;10r\\e[10;1Ha\\nb\\n", 2},
        {"lines leaving a region below the top", "\\e[5;10r\\e[10;1Ha\\nb\\nc\\n", 0},
        {"deleted lines", "x\\e[H\\e[5M", 0},
        {"erased lines and parts", "abc\\e[K\\e[2K\\e[J\\e[1J\\e[10X", 0},
        {"the whole screen erased, all its rows", "text\\e[2J", 24},
        {"the alternate screen", "\\e[?1049htext\\e[2J\\e[24;1H\\n\\n\\e[?1049l", 0},
        {"lines leaving the top between left and right margins", "\\e[?69h\\e[10;20s\\e[24;15Ha\\nb\\n", 0},
    };
    for (auto const& c : cases) {
        TERMINAL t;
        t.Put(c.bytes);
        EXPECT_EQ(t.S().Scrollback.QueryFilled(), c.rows) << c.name;
    }
}

// xterm's "erase saved lines" (ED 3, which `clear` sends after erasing the
// screen): the scroll-back goes, the screen stays; the other terminals
// leave the scroll-back to the user.
TEST_F(Corvane, TheHostErasesTheSavedLines)
{
    std::string lines;
    for (int i = 1; i <= 40; ++i)
        lines += "line " + std::to_string(i) + "\\r\\n";
    struct {
        char const* name;
        int emulation;
        char const* erase;
        int rows;         // in the scroll-back afterwards
        char const* top;  // the screen's first row afterwards
    } const cases[] = {
        {"clear: home, erase the screen, erase the saved lines", 18, "\\e[H\\e[2J\\e[3J", 0, ""},
        {"the saved lines alone", 18, "\\e[3J", 0, "line 18"},
        {"selective, as DECSED", 18, "\\e[?3J", 0, "line 18"},
        {"xterm-256color's twin", 19, "\\e[3J", 0, "line 18"},
        {"a VT220 keeps them", 3, "\\e[3J", 17, "line 18"},
        {"a VT100 keeps them", 5, "\\e[H\\e[2J\\e[3J", 17 + 24, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TERMINAL t(c.emulation);
        t.Put(lines);
        ASSERT_EQ(t.S().Scrollback.QueryFilled(), 17);
        t.Put(c.erase);
        EXPECT_EQ(t.S().Scrollback.QueryFilled(), c.rows);
        EXPECT_EQ(t.Row(0), c.top);
        // Lines leaving the top afterwards are kept again.
        t.Put("\\e[1;1Htop\\e[24;1H\\n");
        EXPECT_EQ(t.S().Scrollback.QueryFilled(), c.rows + 1);
    }
}

TEST_F(Corvane, AlternateScreenKeepsTheMainOne)
{
    TERMINAL t;
    t.Put("\\e[31mmain line\\e[0m\\r\\nsecond\\e[?1049h");
    EXPECT_TRUE(t.S().Screen.AltScreen);
    EXPECT_EQ(t.Row(0), "");
    t.Put("\\e[5;5Hon the alternate screen");
    t.Put("\\e[?1049l");
    EXPECT_FALSE(t.S().Screen.AltScreen);
    EXPECT_EQ(t.Row(0), "main line");
    EXPECT_EQ(t.Row(1), "second");
    EXPECT_EQ(t.Row(4), "");
    EXPECT_EQ(t.Screen().At(0, 0).Fore, 1) << "the colours come back too";
    EXPECT_EQ(t.Cursor(), std::make_pair(6, 1)) << "and the cursor";
    // Leaving the emulation on the alternate screen brings the main one back.
    t.Put("\\e[?1049hfull screen program");
    t.S().EmuLayer.SetEmulation(0, 1);
    EXPECT_FALSE(t.S().Screen.AltScreen);
    EXPECT_EQ(t.Row(0), "main line");
}

TEST_F(Corvane, DoubleWidthLines)
{
    TERMINAL t;
    t.Put("\\e#6" + std::string(45, 'w'));
    EXPECT_EQ(t.S().Screen.LineAttr(0), VIOLINE_DOUBLEWIDTH);
    EXPECT_EQ(t.Row(0), std::string(40, 'w')) << "the row ends at half the width";
    EXPECT_EQ(t.Row(1), std::string(5, 'w'));
    t.Put("\\e[2;1H\\e#3top\\e[3;1H\\e#4\\e[1;70H");
    EXPECT_EQ(t.S().Screen.LineAttr(1), VIOLINE_DOUBLEHEIGHT_TOP);
    EXPECT_EQ(t.S().Screen.LineAttr(2), VIOLINE_DOUBLEHEIGHT_BOTTOM);
    EXPECT_EQ(t.Cursor(), std::make_pair(39, 0)) << "the cursor stays in the shown half";
    t.Put("\\e#5\\e[2J");
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(t.S().Screen.LineAttr(y), VIOLINE_NORMAL) << y;
}

TEST_F(Corvane, MarksStayWithTheirCharacter)
{
    // Code page 1000 is UTF-8. A mark joins the character before it in
    // every way that character reached the screen: in a run, alone after a
    // cursor move, in the last column with the wrap pending.
    TERMINAL t;
    t.Put("e\xcc\x81x \xf0\x9f\x98\x80\xe2\x80\x8d\xf0\x9f\x98\x80y");
    EXPECT_EQ(t.Row(0), "e\xcc\x81x \xf0\x9f\x98\x80\xe2\x80\x8d\xf0\x9f\x98\x80y");
    EXPECT_EQ(t.Cursor(), std::make_pair(8, 0)) << "the mark and the joiner take no cell";
    t.Put("\e[2;5Hq\e[2;6H\xcc\x88");
    EXPECT_EQ(t.Row(1), "    q\xcc\x88");
    t.Put("\e[3;80Hz\xcc\xa3");
    EXPECT_EQ(t.Row(2), std::string(79, ' ') + "z\xcc\xa3");
    t.Put("k");
    EXPECT_EQ(t.Row(3), "k") << "the pending wrap still comes";
    t.Put("\e[5;1H\xcc\x81m");
    EXPECT_EQ(t.Row(4), "m") << "a mark with nothing before it is dropped";
    // After a CR in a row that goes on from the one above (its first
    // character wrapped there), in one write with the text before it and
    // in pieces, in replace and insert mode: the mark joins the row above's
    // last character every time.
    for (char const* mode : {"\e[4l", "\e[4h"}) {
        for (bool pieces : {false, true}) {
            TERMINAL u;
            std::string const text = std::string(mode) + "\e[7;80Hab\r\xcc\x81\e[4l";
            if (pieces) {
                for (char const c : text)
                    u.Put(std::string(1, c));
            } else {
                u.Put(text);
            }
            EXPECT_EQ(u.Row(6), std::string(79, ' ') + "a\xcc\x81") << mode << (pieces ? " in pieces" : " whole");
            EXPECT_EQ(u.Row(7), "b") << mode << (pieces ? " in pieces" : " whole");
        }
    }
}

TEST_F(Corvane, ProtectedCellsSurviveSelectiveErase)
{
    TERMINAL t;
    t.Put("\\e[1\"qAB\\e[0\"qCD\\e[2;1H\\e[1\"qEF\\e[0\"qGH\\e[1;1H\\e[?2K\\e[?J");
    EXPECT_EQ(t.Row(0), "AB");
    EXPECT_EQ(t.Row(1), "EF");
    t.Put("\\e[2J");
    EXPECT_EQ(t.Row(0), "") << "an ordinary erase takes protected cells too";
}

TEST_F(Corvane, ItalicTakesTheProfilesColour)
{
    TERMINAL t;
    t.Put("\\e[3mplain italic");
    EXPECT_EQ(t.Screen().At(0, 0).Fore, 7) << "without an italic colour italic text looks plain";
    t.S().Prof.data.ColorItalic = 5; // colour 4
    t.Put("\\e[2;1Hcoloured\\e[23m normal");
    EXPECT_EQ(t.Screen().At(0, 1).Fore, 4);
    EXPECT_EQ(t.Screen().At(10, 1).Fore, 7);
}

// Text is written with the rendition it names, and the screen's own current
// rendition follows the pen only where something uses it; after each write
// it is the pen's, as for whatever else writes to the screen (the session's
// own messages), also when the write ended with cells placed in place.
TEST_F(Corvane, TheScreensRenditionIsThePensAfterAWrite)
{
    struct {
        char const* what;
        char const* text;
    } const cases[] = {
        {"a rendition before cells placed in place", "\\e[1;4;31;42m\\e[5;5HX"},
        {"renditions changing between cells", "\\e[7;33mA\\e[0;35;46mB\\e[1mX"},
        {"a rendition after an erase", "\\e[44m\\e[2J\\e[3;3H\\e[32;1mX"},
        {"direct colours, then a line feed", "\\e[38;2;250;10;10;48;5;17mX\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TERMINAL t;
        t.Put(c.text);
        // The session writes a cell of its own after the emulation's.
        std::pair<int, int> const at = t.Cursor();
        t.S().Screen.SetCursorPos(at.first, at.second);
        t.S().Screen.conputws(L"Y", 1);
        SNAPSHOT const screen = t.Screen();
        auto const x =
            std::find_if(screen.Cells.begin(), screen.Cells.end(), [](CELL const& cell) { return cell.Ch == 'X'; });
        ASSERT_NE(x, screen.Cells.end());
        CELL const& y = screen.At(at.first, at.second);
        EXPECT_EQ(y.Ch, uint32_t('Y'));
        EXPECT_EQ(y.Fore, x->Fore);
        EXPECT_EQ(y.Back, x->Back);
        EXPECT_EQ(y.Attr, x->Attr);
    }
}

TEST_F(Corvane, EightBitText)
{
    TERMINAL t(18, 1252);
    t.Put("\xe4\x80 \x9b" "1mx");
    EXPECT_EQ(t.Row(0), "\xc3\xa4\xe2\x82\xac \xe2\x80\xba" "1mx") << "code page 1252 bytes, C1 off";
    snprintf(t.S().Prof.data.EmulationOpts[18], 128, "[18]{c1}");
    t.S().EmuLayer.SetEmulation(18, 1);
    t.Put("\\e[2;1H\x9b" "1my\x9b" "0m");
    EXPECT_EQ(t.Row(1), "y") << "8-bit CSI with the option";
    EXPECT_EQ(t.Screen().At(0, 1).Attr, ATTR_BOLD);
}

TEST_F(Corvane, AnsiDialect)
{
    TERMINAL t(1, 1000);
    t.S().Prof.data.ColorFore = 16;
    t.S().Prof.data.ColorBack = 15;
    t.Put("\xc4\xc4\xdb\xb0 \\e[11m\\x10\\x1e\\e[10m\\x10x");
    EXPECT_EQ(t.Row(0), "\xe2\x94\x80\xe2\x94\x80\xe2\x96\x88\xe2\x96\x91 \xe2\x96\xba\xe2\x96\xb2x")
        << "code page 437, and the control glyphs with SGR 11";
    EXPECT_EQ(t.Screen().At(0, 0).Fore, 7) << "light grey on black whatever the profile says";
    EXPECT_EQ(t.Screen().At(0, 0).Back, 0);
    // ANSI.SYS moves to the next line as soon as a row is full.
    t.Put("\\e[2;1H" + std::string(80, 'a') + "\\r\\nb");
    EXPECT_EQ(t.Row(2), "");
    EXPECT_EQ(t.Row(3), "b");
    t.Put("\\e[=7l\\e[5;1H" + std::string(85, 'c') + "\\e[=7h");
    EXPECT_EQ(t.Row(4), std::string(80, 'c')) << "no wrap with mode 7 reset";
    EXPECT_EQ(t.Row(5), "");
    // ED 2 homes the cursor.
    t.Put("\\e[10;10H\\e[2Jy");
    EXPECT_EQ(t.Row(0), "y");
}

TEST_F(Corvane, SplitWritesGiveTheSameScreen)
{
    for (char const* name : {"vim", "htop", "mc"}) {
        std::string const stream =
            testutil::ReadFile(testutil::SourceDir() + "/outside/corvane/corpus/" + name + ".rec");
        ASSERT_FALSE(stream.empty());
        TERMINAL whole;
        EXPECT_TRUE(whole.Run.Feed(stream));
        EXPECT_TRUE(whole.Run.WaitIdle());
        std::mt19937 rng(7);
        TERMINAL pieces;
        for (size_t at = 0; at < stream.size();) {
            size_t const n = std::min<size_t>(1 + rng() % 9, stream.size() - at);
            EXPECT_TRUE(pieces.Run.Feed(stream.data() + at, n));
            EXPECT_TRUE(pieces.Run.WaitIdle());
            at += n;
        }
        EXPECT_EQ(Compare(pieces.Screen(), whole.Screen(), ALL), "") << name;
    }
}

// A CR and the LF after it arriving together are one step; arriving in two
// writes, each acts alone. Both give the same screen, cursor and
// scroll-back wherever the line end falls: the bottom row in the plain
// rendition and in colour, mid-screen, a scroll region's bottom, left and
// right margins, new-line mode, a pending wrap, a row of several
// renditions, a double-width row, rows scrolling off one after another.
TEST_F(Corvane, LineEndsInOneWriteOrTwoGiveTheSameScreen)
{
    std::string many;
    for (int i = 0; i < 90; ++i)
        many += std::string(size_t(i * 7 % 37), char('a' + i % 26)) + "\\r\\n";
    struct {
        char const* what;
        std::string text;
    } const cases[] = {
        {"bottom row, plain", "\\e[23;1Hone\\r\\ntwo\\r\\nthree"},
        {"bottom row, in colour", "\\e[24;1H\\e[44mone\\r\\ntwo\\e[0m\\r\\nthree"},
        {"bottom row, bold then plain", "\\e[24;1H\\e[1mone\\r\\n\\e[0mtwo\\r\\n"},
        {"mid-screen", "\\e[5;3Hone\\r\\ntwo\\r\\n\\r\\nthree"},
        {"a region's bottom", "\\e[3;10r\\e[10;5Hone\\r\\ntwo\\r\\nthree\\e[r"},
        {"below a region", "\\e[3;10r\\e[24;5Hone\\r\\ntwo\\r\\n\\e[r"},
        {"left and right margins", "\\e[?69h\\e[5;20s\\e[24;8Hone\\r\\ntwo\\r\\n\\e[?69l"},
        {"new-line mode", "\\e[20h\\e[24;5Hone\\r\\ntwo\\r\\n\\e[20l"},
        {"a pending wrap", "\\e[24;1H" + std::string(80, 'w') + "\\r\\nnext\\r\\n"},
        {"several renditions in the row", "\\e[24;1Ha\\e[31mb\\e[32mc\\e[0md\\r\\ne\\e[7mf\\e[0m\\r\\n"},
        {"a double-width row", "\\e[23;1H\\e#6wide\\r\\nnext\\r\\nmore"},
        {"many rows of several lengths", many},
        {"wide characters and marks", "\\e[24;1H\xe4\xb8\xad\xe6\x96\x87\\r\\ne\xcc\x81\\r\\n\xce\xb1"},
    };
    auto lines = [](TERMINAL& t) {
        std::vector<std::u32string> out;
        for (int i = 0; i < t.S().Scrollback.QueryFilled(); ++i) {
            out.emplace_back();
            t.S().Scrollback.GetLineText(i, out.back());
        }
        return out;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TERMINAL whole, split;
        whole.Put(c.text);
        // Each CR at the end of a write of its own, its LF the next's first.
        std::string const text = Unescape(c.text);
        size_t from = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
            ASSERT_TRUE(split.Run.Feed(text.substr(from, at + 1 - from)));
            ASSERT_TRUE(split.Run.WaitIdle());
            from = at + 1;
        }
        ASSERT_TRUE(split.Run.Feed(text.substr(from)));
        ASSERT_TRUE(split.Run.WaitIdle());
        EXPECT_EQ(Compare(whole.Screen(), split.Screen(), ALL), "");
        EXPECT_EQ(whole.Cursor(), split.Cursor());
        EXPECT_TRUE(lines(whole) == lines(split));
    }
}

// ---------------------------------------------------------------------------
// The received-data road's two ways: the emulation as it is checks whole
// runs of received characters (EMUFLAG_SEQUENCERUN), and none at all while
// nothing needs to know; the same engine in a bundle without the run check
// is asked one character at a time. The same random streams, cut anywhere,
// must give the same screens, cells, scroll-back and answers. A receive
// table that changes printable characters goes on and off between pieces,
// so a character counted to the wrong side of a sequence shows (characters
// of sequences are never translated), also where the road takes up the
// check again in the middle of a sequence.

namespace {

// Pieces of a stream: text in several scripts, line controls, the common
// sequences, sequences cut or broken, strings, C1 controls and bad UTF-8.
std::string RandomStream(std::mt19937& rng, size_t size)
{
    static char const* const pieces[] = {
        "plain text ", "m1H", "x", "\r\n", "\r", "\n", "\t", "\b", "\x07",
        "\x1b[31m", "\x1b[1;4;38;5;196;48;2;10;20;30m", "\x1b[0m", "\x1b[m", "\x1b[12;40H", "\x1b[H", "\x1b[2J",
        "\x1b[K", "\x1b[1;3r", "\x1b[r", "\x1b[?25l", "\x1b[?25h", "\x1b[4h", "\x1b[4l", "\x1b[5@", "\x1b[3P",
        "\x1b[2 q", "\x1b[>c", "\x1b[6n", "\x1b[?1049h", "\x1b[?1049l", "\x1b" "7", "\x1b" "8", "\x1b" "D",
        "\x1b" "M", "\x1b(0lqqk\x1b(B", "\x1b)0\x0e" "abc\x0f", "\x1b" "N" "a", "\x1b#8", "\x1b#6",
        "\x1b]0;a title\x07", "\x1b]2;\xc3\xa9t\xc3\xa9\x1b\\", "\x1bP1$r\x1b\\", "\x1b_apc\x1b\\",
        "\x1b[", "\x1b", "\x1b[12", ";34", "H", "\x1b[1\x18" "after CAN", "\x1b[2\x1a" "after SUB",
        "\x1b[\x7f" "5m", "\x1b[1\r" "m",
        "\xc3\xa9\xc3\xa0", "\xce\xb1\xce\xb2", "\xe2\x94\x80\xe2\x94\x82", "\xe4\xb8\xad\xe6\x96\x87",
        "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc2\x9b" "1m", "\xc2\x85", "\xc3", "\xe2\x82", "\xff", "\x80",
        "\xa0\xe9", "\x9b" "2m", "\x7f",
    };
    std::string out;
    while (out.size() < size) {
        out += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (rng() % 7 == 0)
            out += std::string(1 + rng() % 90, char('a' + rng() % 26));
    }
    return out + "\x18\x1b[0mend";
}

// The screen, the scroll-back's text and what went back to the host.
struct OUTCOME {
    SNAPSHOT Screen;
    std::vector<std::string> Scrollback;
    std::string Sent;
};

OUTCOME RunStream(std::string const& bundle, std::string const& stream, int codePage, uint32_t seed, bool watch)
{
    sessiontest::ForgetDictionary();
    sessiontest::STAGE stage{{{bundle, "corvane.so"}, {sessiontest::TennickBundle(), "tennick.so"}}};
    // With the Zmodem bundle there and the automatic download on, the
    // triggers' last characters ('0', '1') end the road's runs.
    if (watch)
        stage.Add(QOR_HESTREL_SO, "hestrel.so");
    std::mt19937 rng(seed);
    HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 12, .JumpScroll = int(rng() % 4),
                         .CodePage = codePage});
    EXPECT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    s.Prof.data.ZAutoDownload = watch ? 1 : 0;
    EXPECT_EQ(s.TransferLayer.AutoStartActive(), watch);
    s.Translation.Reset();
    for (int c : std::initializer_list<int>{'m', '1', 'H', ';', '[', 'a', 't', 0xE9, 0xA0})
        s.Translation.Inward[c] = uint8_t(c == 'm' ? 'M' : c == ';' ? ',' : c == 0xE9 ? 'E' : c + 1);
    s.Translation.Valid = 1;
    s.Prof.data.DoTrans = 1;
    for (size_t at = 0; at < stream.size();) {
        size_t const n = std::min<size_t>(1 + rng() % 300, stream.size() - at);
        EXPECT_TRUE(run.Feed(stream.data() + at, n));
        at += n;
        if (rng() % 3 == 0) {
            EXPECT_TRUE(run.WaitIdle());
        }
        if (rng() % 4 == 0)
            s.Prof.data.DoTrans = !s.Prof.data.DoTrans;
    }
    EXPECT_TRUE(run.WaitIdle());
    OUTCOME out{FromSession(run), {}, run.Sent()};
    for (int i = 0; i < s.Scrollback.QueryFilled(); ++i) {
        wchar_t line[256] = {};
        s.Scrollback.UnpackLine(i, line, 256);
        WSTRING wide(line);
        out.Scrollback.push_back(STRING(wide, UNICODE_CPUTF8).Buf());
    }
    return out;
}

} // namespace

TEST_F(Corvane, RunsAndCharacterChecksGiveTheSameScreens)
{
    std::mt19937 rng(2718);
    for (int round = 0; round < 8; ++round) {
        int const codePage = round % 2 ? 1252 : 1000;
        bool const watch = round >= 4;
        SCOPED_TRACE("round " + std::to_string(round) + ", code page " + std::to_string(codePage) +
                     (watch ? ", automatic start on" : ""));
        std::string const stream = RandomStream(rng, 12000);
        uint32_t const seed = rng();
        OUTCOME const runs = RunStream(QOR_CORVANE_SO, stream, codePage, seed, watch);
        OUTCOME const chars = RunStream(QOR_CORVANECHAR_SO, stream, codePage, seed, watch);
        EXPECT_EQ(Compare(runs.Screen, chars.Screen, ALL), "");
        EXPECT_EQ(runs.Scrollback, chars.Scrollback);
        EXPECT_EQ(runs.Sent, chars.Sent);
        EXPECT_GT(runs.Scrollback.size(), 0u);
    }
    sessiontest::ForgetDictionary();
}

// ---------------------------------------------------------------------------
// The emulation's fast roads (a control sequence parsed whole, the cursor
// position and the renditions carried out at once, text going straight
// into the batch, the screen's plain cell writes) against its careful one:
// the same text given whole and one character per write (where every
// sequence goes through the table and every character through PrintRun)
// must leave the same cells, bit for bit, the same cursor, scroll-back and
// answers.

namespace {

std::wstring FastRoadStream(std::mt19937& rng, size_t size)
{
    auto number = [&] { return std::to_wstring(rng() % 5 == 0 ? rng() % 100000 : rng() % 30); };
    std::wstring out;
    while (out.size() < size) {
        switch (rng() % 16) {
        case 0:
        case 1:
        case 2: {
            // Cursor positions, also empty, zero, past the screen and with
            // more parameters than two, then a few cells.
            static wchar_t const* const finals[] = {L"H", L"f", L"H", L"d", L"G"};
            out += L"\x1b[";
            int const params = int(rng() % 4);
            for (int i = 0; i < params; ++i)
                out += (i ? L";" : L"") + (rng() % 6 ? number() : std::wstring());
            out += finals[rng() % 5];
            out += std::wstring(1 + rng() % 3, wchar_t(L'A' + rng() % 26));
            break;
        }
        case 3:
        case 4: {
            // Renditions: plain, palette, direct colours with ';' and ':'.
            static wchar_t const* const sgr[] = {
                L"\x1b[m", L"\x1b[0m", L"\x1b[1;4;7m", L"\x1b[22;24;27m", L"\x1b[5m", L"\x1b[2;8m", L"\x1b[3m",
                L"\x1b[38;5;", L"\x1b[48;5;", L"\x1b[38;2;", L"\x1b[48:2::", L"\x1b[38:5:", L"\x1b[91;102m",
                L"\x1b[39;49m", L"\x1b[4:0m", L"\x1b[>1m", L"\x1b[?m",
                // Forms cut short or out of range, empty and long numbers,
                // ':' after ';', more parameters than are kept.
                L"\x1b[38;5m", L"\x1b[48m", L"\x1b[38;2;1;2m", L"\x1b[48;2;1;2;3;1m", L"\x1b[38;1;4m",
                L"\x1b[38;5;256;7m", L"\x1b[;;1;m", L"\x1b[0001;00004m", L"\x1b[123456;1m", L"\x1b[99999;7m",
                L"\x1b[38;2;300;70000;5;3m", L"\x1b[1;38:5:9m", L"\x1b[100;107;90;97m",
                L"\x1b[1;2;3;4;5;7;8;21;22;23;24;25;27;28;30;31;32;33;34;35;36;37;39;40;41;42;43;44;45;46;47;7m",
                L"\x1b[1;2;3;4;5;7;8;21;22;23;24;25;27;28;30;31;32;33;34;35;36;37;39;40;41;42;43;44;45;46;47;49;7m",
            };
            std::wstring const s = sgr[rng() % (sizeof sgr / sizeof sgr[0])];
            out += s;
            if (s.back() != L'm') {
                wchar_t const sep = s.find(L':') != std::wstring::npos ? L':' : L';';
                int const values = s.find(L'2') != std::wstring::npos ? 3 : 1;
                for (int i = 0; i < values; ++i)
                    out += (i ? std::wstring(1, sep) : std::wstring()) + std::to_wstring(rng() % 300);
                out += L"m";
            }
            out += std::wstring(rng() % 6, wchar_t(L'a' + rng() % 26));
            break;
        }
        case 5: {
            // Text in several scripts, wide characters and marks, Latin-1
            // and the C1 range (text under a code page, controls in UTF-8).
            static wchar_t const* const text[] = {
                L"\u00e9t\u00e9", L"\u4e2d\u6587\u5b57", L"e\u0301a\u0308", L"\u2500\u2502\u250c", L"\u03b1\u03b2",
                L"\U0001F600x", L"\u0085", L"\u009b1m", L"\u00a0\u00ff\u0080", L"\uff21\uff22",
                L"abcdefg\x7fhij", L"abcdefghi\x07jk", L"\u00e9\u00e8\u00ea\u00eb\u0090\u00ec",
            };
            out += text[rng() % (sizeof text / sizeof text[0])];
            break;
        }
        case 6: {
            // Long text that reaches the row's end and wraps: ASCII, or
            // letters of Latin-1 and Latin Extended (one cell each, taken
            // four at a time like ASCII), at any column.
            bool const latin = rng() % 3 == 0;
            wchar_t const letter = latin ? wchar_t(0xC0 + rng() % 0x190) : wchar_t(L'a' + rng() % 26);
            out += std::wstring(40 + rng() % 60, letter);
            if (latin)
                out += std::wstring(1 + rng() % 7, wchar_t(0xE0 + rng() % 0x20));
            break;
        }
        case 7: {
            static wchar_t const* const modes[] = {
                L"\x1b[?6h", L"\x1b[?6l", L"\x1b[3;9r", L"\x1b[r", L"\x1b[4h", L"\x1b[4l", L"\x1b[?7l", L"\x1b[?7h",
                L"\x1b(0", L"\x1b(B", L"\x1b)0\x0e", L"\x0f", L"\x1bN", L"\x1b#6", L"\x1b#5", L"\x1b[?69h\x1b[5;30s",
                L"\x1b[?69l", L"\x1b[1\"q", L"\x1b[0\"q", L"\x1b[?5H", L"\x1b[1 H",
            };
            out += modes[rng() % (sizeof modes / sizeof modes[0])];
            break;
        }
        case 8:
            out += rng() % 2 ? L"\r\n" : L"\n";
            break;
        case 9: {
            static wchar_t const* const edits[] = {L"\x1b[K", L"\x1b[1K", L"\x1b[2J", L"\x1b[J", L"\x1b[3P",
                                                   L"\x1b[2@", L"\x1b[L", L"\x1b[M", L"\x1b[5b", L"\x1b[2X",
                                                   L"\x1b[C", L"\x1b[3D", L"\b", L"\t", L"\x1b" L"7", L"\x1b" L"8"};
            out += edits[rng() % (sizeof edits / sizeof edits[0])];
            break;
        }
        default:
            out += std::wstring(1 + rng() % 4, wchar_t(L' ' + rng() % 95));
            break;
        }
    }
    return out + L"\x1b[0mend";
}

struct CELLS {
    std::vector<uint64_t> Cells;
    int X = 0, Y = 0;
    std::vector<std::string> Scrollback;
    std::vector<uint64_t> ScrollbackCells; // each row's cells, then ~0
    std::string Sent;
};

// The screen's cells, cursor, scroll-back and answers.
CELLS Collect(HEADLESSSESSION& run);

// Writes the text whole (in pieces of 4096 characters, or of random sizes
// from cutSeed on) or one character per write.
CELLS RunWide(std::wstring const& text, int codePage, bool whole, uint32_t cutSeed = 0)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 12, .CodePage = codePage});
    EXPECT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    if (whole) {
        std::mt19937 cuts(cutSeed);
        for (size_t at = 0; at < text.size();) {
            size_t const n = std::min<size_t>(cutSeed ? 1 + cuts() % 700 : 4096, text.size() - at);
            s.EmuLayer.conputws(text.data() + at, long(n));
            at += n;
        }
    } else {
        for (wchar_t const c : text)
            s.EmuLayer.conputws(&c, 1);
    }
    EXPECT_TRUE(run.WaitIdle());
    return Collect(run);
}

// Bytes of UTF-8 through the road (the loopback device), in pieces of
// random sizes from cutSeed on (characters cut between reads), each taken
// whole before the next.
CELLS RunBytes(std::string const& bytes, uint32_t cutSeed)
{
    HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 12, .CodePage = 1000});
    EXPECT_TRUE(run.IsOpen());
    std::mt19937 cuts(cutSeed);
    for (size_t at = 0; at < bytes.size();) {
        size_t const n = std::min<size_t>(1 + cuts() % 300, bytes.size() - at);
        EXPECT_TRUE(run.Feed(bytes.data() + at, n));
        EXPECT_TRUE(run.WaitIdle());
        at += n;
    }
    return Collect(run);
}

CELLS Collect(HEADLESSSESSION& run)
{
    SESSION& s = run.Session();
    CELLS out;
    int width = 0, height = 0;
    s.Screen.AccessVioScreen(&width, &height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint64_t bits = 0;
            std::memcpy(&bits, s.Screen.AccessVioCell(x, y, 0), sizeof bits);
            out.Cells.push_back(bits);
        }
    }
    s.Screen.ReleaseVioScreen(0);
    s.Screen.GetCursorPos(&out.X, &out.Y);
    for (int i = 0; i < s.Scrollback.QueryFilled(); ++i) {
        wchar_t line[256] = {};
        s.Scrollback.UnpackLine(i, line, 256);
        out.Scrollback.push_back(STRING(WSTRING(line), UNICODE_CPUTF8).Buf());
        VIOCELL cells[64] = {};
        int const n = s.Scrollback.UnpackLine(i, cells, 64);
        for (int k = 0; k < n; ++k) {
            uint64_t bits = 0;
            std::memcpy(&bits, &cells[k], sizeof bits);
            out.ScrollbackCells.push_back(bits);
        }
        out.ScrollbackCells.push_back(~uint64_t{0});
    }
    out.Sent = run.Sent();
    return out;
}

// Where two screens of 40 columns first differ; empty where they do not.
std::string FirstDifferingCell(CELLS const& got, CELLS const& want)
{
    if (got.Cells.size() != want.Cells.size())
        return "the screens differ in size";
    size_t at = 0;
    while (at < got.Cells.size() && got.Cells[at] == want.Cells[at])
        ++at;
    if (at == got.Cells.size())
        return std::string();
    return "first differing cell " + std::to_string(at % 40) + "," + std::to_string(at / 40);
}

} // namespace

TEST_F(Corvane, FastRoadsGiveTheScreenOfTheCarefulOne)
{
    std::mt19937 rng(31337);
    for (int round = 0; round < 6; ++round) {
        int const codePage = round % 2 ? 1252 : 1000;
        SCOPED_TRACE("round " + std::to_string(round) + ", code page " + std::to_string(codePage));
        std::wstring const text = FastRoadStream(rng, 20000);
        CELLS const whole = RunWide(text, codePage, true);
        CELLS const single = RunWide(text, codePage, false);
        EXPECT_EQ(FirstDifferingCell(whole, single), "");
        EXPECT_EQ(whole.X, single.X);
        EXPECT_EQ(whole.Y, single.Y);
        EXPECT_EQ(whole.Scrollback, single.Scrollback);
        EXPECT_TRUE(whole.ScrollbackCells == single.ScrollbackCells);
        EXPECT_EQ(whole.Sent, single.Sent);
        EXPECT_GT(whole.Scrollback.size(), 0u);
    }
}

// Every SGR parameter the quick reading takes, alone, after a pen of every
// rendition and colour (what it clears) and with the palette and direct
// colours in lists: the renditions a whole write leaves (the quick reading,
// the text long enough after each sequence for its unchecked looks) are
// those of one character per write (the parser's table and Sgr), cell for
// cell, with protection kept and dropped.
TEST_F(Corvane, EveryRenditionParameterReadQuicklyGivesTheCarefulPen)
{
    std::vector<std::wstring> lists;
    for (int p = 0; p <= 110; ++p) {
        lists.push_back(std::to_wstring(p));
        lists.push_back(L"1;2;3;4;5;7;8;11;38;5;200;48;2;10;20;30;" + std::to_wstring(p));
        lists.push_back(std::to_wstring(p) + L";" + std::to_wstring((p * 37) % 111) + L";" +
                        std::to_wstring((p * 53 + 7) % 111));
    }
    for (wchar_t const* list : {L"999", L"255;1", L"38;5;0", L"38;5;255", L"48;5;16;38;5;231", L"38;2;0;0;0",
                                L"48;2;255;255;255", L"38;2;128;128;128;48;2;95;135;175", L"38;2;999;0;5",
                                L"1;2;3;4;5;6;7;8;9;10;21;22;23;24;25;27", L"0;38;5;9;1", L"39;49;0", L"38;5;",
                                L"48;55;1", L"38;5;;1", L"48;5;1000", L"38;5;7;48;5", L"38;5", L"48;5;12;38;2;5;5;5"})
        lists.push_back(list);
    std::wstring stream = L"\x1b" L"c";
    for (size_t i = 0; i < lists.size(); ++i) {
        // Protection on for a stretch (SGR 0 keeps it), then off again.
        if (i % 97 == 0)
            stream += i % 2 ? L"\x1b[1\"q" : L"\x1b[0\"q";
        stream += L"\x1b[" + lists[i] + L"m" + wchar_t(L'a' + i % 26);
    }
    // Room after the last sequence for the unchecked looks.
    stream += L"\x1b[0m" + std::wstring(100, L'.');
    CELLS const whole = RunWide(stream, 1000, true);
    CELLS const careful = RunWide(stream, 1000, false);
    EXPECT_EQ(FirstDifferingCell(whole, careful), "");
    EXPECT_TRUE(whole.ScrollbackCells == careful.ScrollbackCells);
}

// Text whose rendition or place changes every few cells: the cursor
// positions and renditions are taken in one loop with the short runs of
// text between them, until anything else comes. Crafted pieces, each cut
// in two writes at every position (so that the loop meets every sequence
// and run cut short, and the table takes the rest), must leave the cells
// and the cursor that one character per write leaves.
TEST_F(Corvane, SequencesAndShortRunsCutAnywhereGiveTheCarefulScreen)
{
    static wchar_t const* const kCases[] = {
        // Runs of one to eight characters (and nine) between renditions.
        L"\x1b[1;31mab\x1b[0mcd\x1b[38;5;200mefgh\x1b[48;2;1;2;3mi\x1b[22mjklmnopq\x1b[mrstuvwxyz\x1b[7m.",
        // Cells placed by cursor moves, also past the screen and at the
        // last column (its wrap waits), and a rendition right after a move.
        L"\x1b[3;5Hx\x1b[4;6Hy\x1b[4;7H\x1b[1mz\x1b[5;1Hab\x1b[24;80Hq\x1b[1;40Hr\x1b[1ms\x1b[2;1f\x1b[Ht",
        // Cursor positions of every length, zero, empty, past the screen,
        // with more digits or parameters than the quick look reads.
        L"\x1b[0;0Hu\x1b[999;999Hv\x1b[012;034Hw\x1b[3;4fx\x1b[7;Hy\x1b[1000;1Hz\x1b[2;0003Hq\x1b[2;3;4Ho"
        L"\x1b[9;10H\x1b[10;9Hp\x1b[11;1H\x1b[1mn\x1b[12;12Hm",
        // Renditions of every form: palette and direct colours in range,
        // out of it and cut short, unknown kinds, sixteen parameters and
        // seventeen, long numbers, empty parameters, sub-parameters, 11
        // (the ANSI terminal's alone), protection kept by SGR 0.
        L"\x1b[38;5;255ma\x1b[48;5;256mb\x1b[38;2;300;0;999mc\x1b[38;2;1;2md\x1b[48;5me\x1b[38;7;1mf\x1b[48;2;9;8;7;1mg"
        L"\x1b[1;2;3;4;5;6;7;8;9;10;21;22;23;24;25;27mh\x1b[1;2;3;4;5;6;7;8;21;22;23;24;25;27;28;30;31mi"
        L"\x1b[11;10;97;107;39;49mj\x1b[38:2:1:2:3mk\x1b[1000;4ml\x1b[0;1;0m\x1b[;7mm\x1b[7;mn\x1b[2;8m\x1b[28;22mo"
        L"\x1b[1\"q\x1b[1;0mp\x1b[38;5;12;48;2;0;0;0;3mq\x1b[0\"q\x1b[90;100;37;47mr\x1b[38;5;1;38;5;2ms",
        // Palette indices whose ";5;" is followed by nothing, an empty or
        // a long number, or is no such form at all.
        L"\x1b[38;5;mt\x1b[48;55;1mu\x1b[38;5;;1mv\x1b[48;5;1000mw\x1b[38;5;7;48;5mx\x1b[38;5;12;48;5;200my\x1b[38;5m",
        // A rendition the pen has already, and one that changes it back.
        L"\x1b[1m\x1b[1mab\x1b[22m\x1b[22mcd\x1b[0m\x1b[mef\x1b[1;22mgh\x1b[31;39mij\x1b[4m\x1b[24mkl",
        // Runs that reach the row's end, with and without autowrap.
        L"\x1b[2;38Hab\x1b[31mc\x1b[2;35Habcdefgh\x1b[m\x1b[?7l\x1b[3;38Habcdef\x1b[1mgh\x1b[?7h",
        // Modes the loop leaves to the careful way: insert, DEC graphics,
        // a single shift, origin mode with a region.
        L"wxyz\x1b[1;2H\x1b[4hab\x1b[1mcd\x1b[4l\r\n\x1b(0ab\x1b[1mqq\x1b(B\x1b[mx\x1b*0\x1bNq\x1b[1mq\x1b[5;10r\x1b[?6h\x1b[1;1Ha"
        L"\x1b[2;3fb\x1b[?6l\x1b[r",
        // Sequences that are no cursor position or rendition, private
        // markers, too many parameters, sub-parameters, long numbers.
        L"\x1b[?5Ha\x1b[>1mb\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;"
        L"31;32;33;34;35mc\x1b[38:5:9md\x1b[00000001me\x1b[2Cf\x1b[1;2;3Hg\x1b[;5Hh",
        // Controls and line attributes between the runs.
        L"\x1b[31mab\r\nc\x1b[32md\x1b[1Ke\x1b[33mf\tg\x1b#6h\x1b[34mi\x1b[5;1Hj\bk\x1b[35ml\x07m",
        // A run of one cell in each rendition across the row and past its
        // end (the last column waits, the next wraps): renditions the pen
        // has, one changed and changed back before any text, two in a row.
        L"\x1b[3;1Hz\x1b[31ma\x1b[32mb\x1b[32mc\x1b[1md\x1b[22me\x1b[7m\x1b[27mf\x1b[38;5;9mg\x1b[48;5;9mh\x1b[mi"
        L"\x1b[3mj\x1b[23mk\x1b[4ml\x1b[24mm\x1b[35mn\x1b[36mo\x1b[1m\x1b[37mp\x1b[90mq\x1b[91mr\x1b[92ms\x1b[93mt"
        L"\x1b[94mu\x1b[95mv\x1b[96mw\x1b[97mx\x1b[40my\x1b[41mz\x1b[42m0\x1b[43m1\x1b[44m2\x1b[45m3\x1b[46m4\x1b[47m5"
        L"\x1b[100m6\x1b[101m7\x1b[102m8\x1b[103m9\x1b[104m!\x1b[105m@\x1b[106m#\x1b[107m$\x1b[0m%\x1b[1m^",
        // Runs of two to eight cells meeting the row's end, then the right
        // margin under DECLRMM (the runs end before it and go on after).
        L"\x1b[4;20H\x1b[31mabcdefgh\x1b[32mij\x1b[33mklm\x1b[34mnopqrst\x1b[35muv\x1b[36mwxyz\x1b[mAB"
        L"\x1b[?69h\x1b[5;20s\x1b[6;5H\x1b[31mab\x1b[32mcdef\x1b[33mghijklm\x1b[34mn\x1b[35mopq\x1b[36mrs"
        L"\x1b[37mtuvwx\x1b[mY\x1b[?69l",
    };
    // Cells placed one by one (a run each), then runs of text in changing
    // renditions on one row: the batch's runs run out on the way.
    std::wstring placed = L"\x1b[2;1H";
    for (int i = 0; i < 60; ++i)
        placed += L"\x1b[" + std::to_wstring(1 + i / 19 * 3) + L";" + std::to_wstring(1 + i % 19 * 2) + L"H" + wchar_t(L'A' + i % 26);
    placed += L"\x1b[31m.";
    for (int i = 0; i < 20; ++i)
        placed += L"\x1b[" + std::to_wstring(31 + i % 7) + L"m" + std::wstring(1 + i % 3, wchar_t(L'a' + i));
    std::vector<std::wstring> cases(std::begin(kCases), std::end(kCases));
    cases.push_back(placed);
    for (std::wstring const& text : cases) {
        std::wstring const stream = std::wstring(L"\x1b" L"c") + text;
        SCOPED_TRACE(STRING(WSTRING(text.c_str()), UNICODE_CPUTF8).Buf());
        CELLS const careful = RunWide(stream, 1000, false);
        HEADLESSSESSION run({.Emulation = 18, .Columns = 40, .Rows = 12, .CodePage = 1000});
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            // RIS (the stream's first sequence) starts each one afresh.
            s.EmuLayer.conputws(stream.data(), long(cut));
            s.EmuLayer.conputws(stream.data() + cut, long(stream.size() - cut));
            ASSERT_TRUE(run.WaitIdle());
            int width = 0, height = 0;
            s.Screen.AccessVioScreen(&width, &height, 0);
            size_t differ = 0;
            for (; differ < careful.Cells.size(); ++differ) {
                uint64_t bits = 0;
                std::memcpy(&bits, s.Screen.AccessVioCell(int(differ % 40), int(differ / 40), 0), sizeof bits);
                if (bits != careful.Cells[differ])
                    break;
            }
            s.Screen.ReleaseVioScreen(0);
            ASSERT_EQ(differ, careful.Cells.size())
                << "cut at " << cut << ": first differing cell " << differ % 40 << "," << differ / 40;
            int x = 0, y = 0;
            s.Screen.GetCursorPos(&x, &y);
            ASSERT_EQ(x, careful.X) << "cut at " << cut;
            ASSERT_EQ(y, careful.Y) << "cut at " << cut;
        }
    }
}

// Renditions of every form between short runs of text, at random: the
// quick reading (its runs of text each in its pen's style, a batch of runs
// on one row) must leave the screen that one character per write leaves
// (the parser's table and Sgr). Parameters of palette and direct colours
// whole, cut short, out of range and of unknown kinds, sub-parameters,
// empty and overlong parameters, more than sixteen of them, a rendition the
// pen has already, a rendition with no text after it, runs of one to nine
// characters, and the odd line end or cursor move.
TEST_F(Corvane, RandomRenditionsBetweenShortRunsGiveTheCarefulScreen)
{
    std::mt19937 rng(4711);
    auto number = [&rng]() -> std::wstring {
        switch (rng() % 12) {
        case 0:
            return L"";
        case 1:
            return std::to_wstring(256 + rng() % 2000); // out of a colour's range, or overlong
        case 2:
            return L"000" + std::to_wstring(rng() % 10);
        default:
            return std::to_wstring(rng() % 256);
        }
    };
    auto parameter = [&]() -> std::wstring {
        switch (rng() % 10) {
        case 0:
            return (rng() % 2 ? L"38;5;" : L"48;5;") + number();
        case 1:
            return (rng() % 2 ? L"38;2;" : L"48;2;") + number() + L";" + number() + L";" + number();
        case 2: {
            // 38 and 48 with parts missing or of another kind.
            static wchar_t const* const cut[] = {L"38", L"48;5", L"38;2;1;2", L"48;7;1", L"38;;5", L"38;5;1;2"};
            return cut[rng() % (sizeof cut / sizeof cut[0])];
        }
        case 3: {
            static wchar_t const* const subs[] = {L"38:5:9", L"48:2::1:2:3", L"4:3", L"38:2:1:2:3", L"1:"};
            return subs[rng() % (sizeof subs / sizeof subs[0])];
        }
        case 4:
            return number();
        default: {
            static int const common[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 21, 22, 23, 24, 25, 27, 28, 30, 37, 39,
                                         40, 47, 49, 90, 97, 100, 107, 108, 109};
            return std::to_wstring(common[rng() % (sizeof common / sizeof common[0])]);
        }
        }
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::wstring stream = L"\x1b" L"c";
        std::wstring list;
        for (int k = 0; k < 1500; ++k) {
            // (A quarter of them the one before again: the pen it has.)
            if (rng() % 4 != 0) {
                list.clear();
                for (int p = int(rng() % 19); p >= 0; --p)
                    list += parameter() + (p > 0 ? L";" : L"");
            }
            stream += L"\x1b[" + list + L"m";
            switch (rng() % 12) {
            case 0:
            case 1:
                break; // a rendition with no text after it
            case 2:
                stream += L"\r\n";
                break;
            case 3:
                stream += L"\x1b[" + std::to_wstring(1 + rng() % 12) + L";" + std::to_wstring(1 + rng() % 40) + L"H";
                break;
            default:
                for (int n = 1 + int(rng() % 9); n > 0; --n)
                    stream += wchar_t(L' ' + rng() % 95);
                break;
            }
        }
        stream += L"\x1b[0m" + std::wstring(100, L'.');
        CELLS const whole = RunWide(stream, 1000, true, uint32_t(round + 1));
        CELLS const careful = RunWide(stream, 1000, false);
        EXPECT_EQ(FirstDifferingCell(whole, careful), "");
        EXPECT_EQ(whole.X, careful.X);
        EXPECT_EQ(whole.Y, careful.Y);
        EXPECT_TRUE(whole.ScrollbackCells == careful.ScrollbackCells);
        EXPECT_GT(whole.Scrollback.size(), 0u);
    }
}

// Lines of text each ended by CR LF are taken in one loop, the line ends
// after the first without CrLf's checks: where a mode, margin, line
// attribute or rendition asks for more, or the batch is full or holds
// runs, the line end must go the careful way. Each case, whole and in
// pieces cut at random, leaves what one character per write leaves.
TEST_F(Corvane, LinesEndedByCrLfGiveTheCarefulScreen)
{
    // Short lines in a row (the loop's own), then an empty line, a line
    // one short of the row's end, a full one (its wrap waits) and a longer
    // one.
    std::wstring const lines = L"first line\r\nsecond\r\nthird\r\nfour\r\nfive\r\nsix\r\nseven\r\n\r\nx\r\n" +
                               std::wstring(39, L'w') + L"\r\n" + std::wstring(40, L'f') + L"\r\n" +
                               std::wstring(45, L'l') + L"\r\nlast\r\n";
    struct CASE {
        char const* Name;
        std::wstring Before; // sent first, then the lines several times
    } const cases[] = {
        {"plain", L""},
        {"from the screen's middle", L"\x1b[5;1H"},
        {"a scrolling region", L"\x1b[3;9r\x1b[4;1H"},
        {"below the scrolling region", L"\x1b[3;9r\x1b[11;1H"},
        {"new line mode", L"\x1b[20h"},
        {"bold at the bottom", L"\x1b[12;1H\x1b[1m"},
        {"bold from the middle", L"\x1b[8;1H\x1b[1m"},
        {"a background colour at the bottom", L"\x1b[12;1H\x1b[44m"},
        {"double-width rows", L"\x1b[12;1H\x1b#6\x1b[11;1H\x1b#3"},
        {"left and right margins", L"\x1b[?69h\x1b[5;30s"},
        {"no autowrap", L"\x1b[?7l"},
        {"insert mode", L"\x1b[4h"},
        {"DEC graphics", L"\x1b(0"},
        {"runs before the line ends", L"\x1b[31ma\x1b[32mbc\x1b[0md"},
        {"auto print", L"\x1b[?5i"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        std::wstring stream = L"\x1b" L"c" + c.Before;
        // More than a batch holds between two writes.
        for (int k = 0; k < 12; ++k)
            stream += lines;
        stream += L"\x1b[0mend";
        CELLS const careful = RunWide(stream, 1000, false);
        for (uint32_t const seed : {0u, 7u}) {
            CELLS const whole = RunWide(stream, 1000, true, seed);
            EXPECT_EQ(FirstDifferingCell(whole, careful), "") << "cut " << seed;
            EXPECT_EQ(whole.X, careful.X) << "cut " << seed;
            EXPECT_EQ(whole.Y, careful.Y) << "cut " << seed;
            EXPECT_EQ(whole.Scrollback, careful.Scrollback) << "cut " << seed;
            EXPECT_TRUE(whole.ScrollbackCells == careful.ScrollbackCells) << "cut " << seed;
        }
    }
}

// Text mixing widths (narrow characters of several scripts, wide ones,
// marks and joiners, characters beyond U+FFFF of each width) with line
// ends, overwrites, cursor moves and renditions. The fast roads (UTF-8 text
// in pieces cut anywhere: the batch takes each character's width from the
// table, the screen writes the rows with controls, four narrow cells at a
// time, and both take eight characters of other scripts of one or two
// cells together, the rest a character at a time) must leave what the
// careful ones leave (code page 1252, one character per write: the batch
// looks at each character's kind, the screen writes single cells): the
// same cells bit for bit, cursor, scroll-back and answers. No character
// lies between U+0080 and U+00FF, which the code page reads as its own.

namespace {

std::wstring MixedWidthStream(std::mt19937& rng, size_t size)
{
    static char32_t const narrow[] = {U'a', U'Z', U'7', U' ', U'~', U'.', U'\u0101', U'\u017e', U'\u0250',
                                      U'\u02ff', U'\u03b1', U'\u03a9', U'\u0416', U'\u2500', U'\u2593',
                                      U'\u20ac', U'\ufffd', U'\uff61', U'\U0001d400', U'\U00010348'};
    static char32_t const wide[] = {U'\u4e2d', U'\u6587', U'\uac00', U'\u3042', U'\uff21',
                                    U'\u3000', U'\u231a', U'\U0001f600', U'\U00020000'};
    static char32_t const marks[] = {U'\u0301', U'\u0308', U'\u200d', U'\ufe0f', U'\u20dd', U'\U0001d167'};
    auto pick = [&](auto const& set) { return set[rng() % (sizeof set / sizeof set[0])]; };
    auto character = [&](int kinds) {
        int const kind = int(rng() % 16);
        if (kind < 2 * kinds)
            return kind < kinds ? pick(wide) : pick(marks);
        return pick(narrow);
    };
    std::u32string out;
    while (out.size() < size) {
        switch (rng() % 13) {
        case 0:
        case 1:
            // A line that reaches the row's end and wraps, wide characters
            // meeting the last column.
            for (int n = 30 + int(rng() % 70); n > 0; --n)
                out += character(3);
            break;
        case 2:
        case 3:
            // A new line, or the same row again over what it holds (halves
            // of pairs where a text ends).
            out += rng() % 2 ? U"\r\n" : U"\r";
            break;
        case 4: {
            // Somewhere on the screen, over what is there.
            std::string const move = "\x1b[" + std::to_string(1 + rng() % 12) + ";" + std::to_string(1 + rng() % 40) + "H";
            out.append(move.begin(), move.end());
            break;
        }
        case 5: {
            static char32_t const* const controls[] = {U"\x1b[1m", U"\x1b[0m", U"\x1b[7;31m", U"\x1b[m", U"\b", U"\t", U"\n"};
            out += controls[rng() % (sizeof controls / sizeof controls[0])];
            break;
        }
        case 6:
        case 7:
            // Plain ASCII, which the screen takes four cells at a time.
            for (int n = 1 + int(rng() % 12); n > 0; --n)
                out += char32_t(U'a' + rng() % 26);
            if (rng() % 2)
                out += U' ';
            break;
        case 8:
            // A word of wide characters alone, of narrow ones of other
            // scripts alone, or of both (the batch and the screen take
            // eight of one or two cells each together), at any column: over
            // pairs and cells of the other width, meeting the row's end.
            for (int n = 1 + int(rng() % 20), mode = int(rng() % 3); n > 0; --n)
                out += mode == 0 || (mode == 2 && rng() % 2) ? pick(wide) : pick(narrow);
            if (rng() % 2)
                out += U' ';
            break;
        case 9: {
            // A line of double width or single width again; or a word of
            // any kinds in insert mode, between left and right margins
            // (text that meets the right one) or with auto wrap off.
            static char32_t const* const modes[][2] = {{U"\x1b#6", U""},
                                                       {U"\x1b#5", U""},
                                                       {U"\x1b[4h", U"\x1b[4l"},
                                                       {U"\x1b[?69h\x1b[3;35s", U"\x1b[?69l"},
                                                       {U"\x1b[?7l", U"\x1b[?7h"}};
            auto const& mode = modes[rng() % (sizeof modes / sizeof modes[0])];
            out += mode[0];
            if (*mode[1]) {
                for (int n = 1 + int(rng() % 30), kinds = int(rng() % 4); n > 0; --n)
                    out += character(kinds);
                out += mode[1];
            }
            break;
        }
        default:
            // A word of one kind or of all.
            for (int n = 1 + int(rng() % 8), kinds = int(rng() % 4); n > 0; --n)
                out += character(kinds);
            if (rng() % 2)
                out += U' ';
            break;
        }
    }
    out += U"\x1b[0mend";
    return std::wstring(out.begin(), out.end());
}

} // namespace

TEST_F(Corvane, TextOfMixedWidthsGivesTheCellsOfTheCarefulRoad)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::wstring const text = MixedWidthStream(rng, 15000);
        CELLS const fast = RunWide(text, 1000, true, rng() | 1);
        CELLS const careful = RunWide(text, 1252, false);
        EXPECT_EQ(FirstDifferingCell(fast, careful), "");
        EXPECT_EQ(fast.X, careful.X);
        EXPECT_EQ(fast.Y, careful.Y);
        EXPECT_EQ(fast.Scrollback, careful.Scrollback);
        EXPECT_TRUE(fast.ScrollbackCells == careful.ScrollbackCells);
        EXPECT_EQ(fast.Sent, careful.Sent);
        EXPECT_GT(fast.Scrollback.size(), 100u);
    }
}

// The emulation hands the screen the cells it counted for each character
// of a batch (VIO::PutMeasured), which the screen takes instead of looking
// them up again: the screen must come out bit for bit as where it looks
// every character up itself (as for an emulation that does not count),
// over text mixing widths written in pieces cut anywhere, and through the
// road with its UTF-8 cut inside characters between reads.
TEST_F(Corvane, CountedCellsGiveTheScreenOfTheScreensOwnLookups)
{
    struct RESTORE {
        ~RESTORE() { VIO::TakeCounts(true); }
    } restore;
    std::mt19937 rng(777);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::wstring const text = MixedWidthStream(rng, 15000);
        uint32_t const seed = rng() | 1;
        bool const road = round % 2 == 1;
        std::string const bytes = road ? STRING(WSTRING(text.c_str()), UNICODE_CPUTF8).Buf() : std::string();
        auto run = [&](bool counts) {
            VIO::TakeCounts(counts);
            return road ? RunBytes(bytes, seed) : RunWide(text, 1000, true, seed);
        };
        CELLS const counted = run(true);
        CELLS const looked = run(false);
        EXPECT_EQ(FirstDifferingCell(counted, looked), "");
        EXPECT_EQ(counted.X, looked.X);
        EXPECT_EQ(counted.Y, looked.Y);
        EXPECT_EQ(counted.Scrollback, looked.Scrollback);
        EXPECT_TRUE(counted.ScrollbackCells == looked.ScrollbackCells);
        EXPECT_GT(counted.Scrollback.size(), 100u);
    }
}

// ---------------------------------------------------------------------------
// The printer controller, through the emulation layer of a session that
// records its print jobs.

namespace {

class PRINTSESSION : public sessiontest::EMUSESSION {
public:
    int PrinterWrite(void* job, char const* data, int len) override
    {
        Log.push_back("printerwrite " + std::to_string(reinterpret_cast<uintptr_t>(job)) + " " +
                      std::string(data, size_t(len)));
        return len;
    }
};

} // namespace

TEST(CorvanePrinter, ControllerTakesTheTextBetweenOnAndOff)
{
    sessiontest::ForgetDictionary();
    sessiontest::STAGE stage{{{QOR_CORVANE_SO, "corvane.so"}}};
    PRINTSESSION s;
    ASSERT_EQ(s.Layer->SetEmulation(18, 0), 1);
    s.Take();
    std::wstring const text = L"before\x1b[5iprinted \x1b[1mtext\x1b[4iafter";
    // Cut anywhere, the end of the controller is still found.
    s.Layer->conputws(text.c_str(), 20);
    s.Layer->conputws(text.c_str() + 20, long(text.size()) - 20);
    EXPECT_EQ(s.Row(0), "beforeafter");
    std::vector<std::string> printed;
    for (std::string const& line : s.Take())
        if (line.rfind("printer", 0) == 0)
            printed.push_back(line);
    ASSERT_GE(printed.size(), 3u);
    EXPECT_EQ(printed.front(), "printeropen 1 raw=1");
    std::string all;
    for (std::string const& line : printed)
        if (line.rfind("printerwrite 1 ", 0) == 0)
            all += line.substr(15);
    EXPECT_EQ(all, "printed \x1b[1mtext");
    EXPECT_EQ(printed.back(), "printerclose 1");
    sessiontest::ForgetDictionary();
}

TEST(CorvanePrinter, MediaCopyPrintsRowsAsText)
{
    sessiontest::ForgetDictionary();
    sessiontest::STAGE stage{{{QOR_CORVANE_SO, "corvane.so"}}};
    PRINTSESSION s;
    ASSERT_EQ(s.Layer->SetEmulation(18, 0), 1);
    s.Take();
    // What reached the printer, job by job.
    auto jobs = [&] {
        std::vector<std::string> out;
        for (std::string const& line : s.Take()) {
            if (line.rfind("printeropen", 0) == 0)
                out.emplace_back();
            else if (line.rfind("printerwrite ", 0) == 0 && !out.empty())
                out.back() += line.substr(line.find(' ', 13) + 1);
        }
        return out;
    };
    auto put = [&](std::wstring const& text) { s.Layer->conputws(text.c_str(), long(text.size())); };
    put(L"top \x1b[1mrow\x1b[m   \r\n\u00e4\u00df\x1b[3;1Hthird\x1b[2;20r\x1b[2;1H");
    // The screen (under DECPEX reset: the scrolling region), the cursor's
    // row, and the whole screen whatever the region.
    put(L"\x1b[i\x1b[?1i\x1b[?19h\x1b[?18h\x1b[i");
    std::vector<std::string> printed = jobs();
    ASSERT_EQ(printed.size(), 3u);
    // Text in the session's code page (1252 here).
    std::string region = "\xe4\xdf\r\nthird\r\n";
    for (int i = 0; i < 17; ++i)
        region += "\r\n";
    EXPECT_EQ(printed[0], region) << "rows 2 to 20, blanks at the end cut";
    EXPECT_EQ(printed[1], "\xe4\xdf\r\n");
    EXPECT_EQ(printed[2].substr(0, 13), "top row\r\n\xe4\xdf\r\n");
    EXPECT_EQ(printed[2].back(), '\f') << "DECPFF ends the screen with a form feed";
    // Auto print: each row as the cursor leaves it by a line feed or a wrap.
    put(L"\x1b[r\x1b[H\x1b[2J\x1b[?5ione\ntwo\r\n" + std::wstring(85, L'x') + L"\x1b[?4i\nnot printed\n");
    printed = jobs();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0], "one\r\n");
    EXPECT_EQ(printed[1], "   two\r\n");
    EXPECT_EQ(printed[2], std::string(80, 'x') + "\r\n");
    sessiontest::ForgetDictionary();
}

TEST(CorvaneLog, TextReachesTheLogInOrderWhateverTheWrites)
{
    sessiontest::ForgetDictionary();
    sessiontest::STAGE stage{{{QOR_CORVANE_SO, "corvane.so"}}};
    // Single cells placed by cursor moves (each its own screen write), more
    // of them than a write's log holds, answers and the printer controller
    // between them, lines and a combining mark.
    std::wstring text;
    for (int i = 0; i < 5000; ++i) {
        text += L"\x1b[" + std::to_wstring(1 + i % 24) + L";" + std::to_wstring(1 + (i * 7) % 80) + L"H";
        text += wchar_t(L'a' + i % 26);
        if (i == 1234)
            text += L"\x1b[c";
        if (i == 4321)
            text += L"\x1b[5iprinted\x1b[4i";
    }
    text += L"\x1b[H line one\r\nline two e\u0301\r\n\x1b[5n\u00e4\u00df end";
    // The session's events with the log's pieces joined: what was logged
    // between two other events.
    auto events = [](std::vector<std::string> const& log) {
        std::vector<std::string> out;
        for (std::string const& line : log) {
            if (line.rfind("log ", 0) == 0 && !out.empty() && out.back().rfind("log ", 0) == 0)
                out.back() += line.substr(4);
            else
                out.push_back(line);
        }
        return out;
    };
    std::vector<std::string> whole, single;
    size_t logCalls = 0;
    {
        PRINTSESSION s;
        ASSERT_EQ(s.Layer->SetEmulation(18, 0), 1);
        s.Take();
        s.Layer->conputws(text.c_str(), long(text.size()));
        std::vector<std::string> const log = s.Take();
        for (std::string const& line : log)
            logCalls += line.rfind("log ", 0) == 0;
        whole = events(log);
    }
    {
        PRINTSESSION s;
        ASSERT_EQ(s.Layer->SetEmulation(18, 0), 1);
        s.Take();
        for (wchar_t const c : text)
            s.Layer->conputws(&c, 1);
        single = events(s.Take());
    }
    ASSERT_EQ(whole.size(), single.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        size_t d = 0;
        while (d < whole[i].size() && d < single[i].size() && whole[i][d] == single[i][d])
            ++d;
        EXPECT_EQ(whole[i], single[i]) << "event " << i << " differs at " << d << ": "
                                       << whole[i].substr(d > 20 ? d - 20 : 0, 60) << " | "
                                       << single[i].substr(d > 20 ? d - 20 : 0, 60);
    }
    ASSERT_GE(whole.size(), 5u);
    EXPECT_NE(std::find_if(whole.begin(), whole.end(), [](std::string const& e) { return e.rfind("rawkeys", 0) == 0; }),
              whole.end());
    // One piece per write and per event between, not one per cell.
    EXPECT_LT(logCalls, 20u);
    sessiontest::ForgetDictionary();
}

// A line corrected with backspaces (a shell's line editor): the log gets
// the backspaces in their places, so that it can take back what they
// remove; text and backspaces in one write or cut anywhere.
TEST(CorvaneLog, BackspacesReachTheLogInTheirPlaces)
{
    sessiontest::ForgetDictionary();
    sessiontest::STAGE stage{{{QOR_CORVANE_SO, "corvane.so"}}};
    std::wstring const text = L"ls -l\b\x1b[Ka\r\nab\bc\b\bxy\r\n";
    // (The recording session writes a control character as <hex>.)
    std::string const want = "ls -l<8>a<d><a>ab<8>c<8><8>xy<d><a>";
    for (size_t cut : {size_t(0), size_t(5), size_t(6), size_t(16)}) {
        PRINTSESSION s;
        ASSERT_EQ(s.Layer->SetEmulation(18, 0), 1);
        s.Take();
        if (cut > 0)
            s.Layer->conputws(text.c_str(), long(cut));
        s.Layer->conputws(text.c_str() + cut, long(text.size() - cut));
        std::string logged;
        for (std::string const& line : s.Take())
            if (line.rfind("log ", 0) == 0)
                logged += line.substr(4);
        EXPECT_EQ(logged, want) << "cut at " << cut;
        EXPECT_EQ(s.Row(0), "ls -a");
        EXPECT_EQ(s.Row(1), "xy");
    }
    sessiontest::ForgetDictionary();
}

// A shell at work (bash switches bracketed paste off after each command
// line, a CR of its own at a line's start): the capture buffer's lines, as
// its viewer shows them, are the rows the screen shows from the first
// command on, the blank line the host printed among them and no other.
TEST_F(Corvane, TheCaptureHoldsTheLinesTheScreenShows)
{
    HEADLESSSESSION run({.Device = 11, .DeviceParm = "[11]/bin/bash --norc -i", .Emulation = 18, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    auto screenHas = [&](char const* text, int times) {
        int seen = 0;
        for (int y = 0; y < 24; ++y)
            seen += run.Row(y).find(text) != std::string::npos;
        return seen >= times;
    };
    ASSERT_TRUE(run.RunUntil([&] { return screenHas("$", 1) || screenHas("#", 1); }, 10000)) << "no prompt";
    std::wstring const commands = L"bind 'set enable-bracketed-paste on'\rPS1='> '\recho hello\rprintf 'a\\n\\nb\\n'\r";
    s.FeedKeys(commands.data(), int(commands.size()), 0);
    auto done = [&] {
        int x = 0, y = 0;
        s.Screen.GetCursorPos(&x, &y);
        return y > 0 && run.Row(y) == ">" && run.Row(y - 1) == "b";
    };
    ASSERT_TRUE(run.RunUntil(done, 10000)) << "the commands ran";
    run.RunUntil([] { return false; }, 200);

    std::vector<std::string> rows;
    int y = 0;
    while (y < 24 && run.Row(y) != "> echo hello")
        ++y;
    ASSERT_LT(y, 24) << "the command line is on the screen";
    int cursorX = 0, cursorY = 0;
    s.Screen.GetCursorPos(&cursorX, &cursorY);
    for (; y <= cursorY; ++y)
        rows.push_back(run.Row(y));

    std::string const text = s.Capture.Copy();
    std::vector<std::string> lines;
    std::vector<streamlines::CELL> cells;
    streamlines::LAYOUT const layout{200, true};
    for (size_t pos = 0; pos < text.size();) {
        pos = streamlines::LineCells(text.data(), text.size(), pos, layout, cells);
        std::string line;
        for (streamlines::CELL const& c : cells) {
            char bytes[4];
            line.append(bytes, size_t(UNICODE::Utf8Encode(wchar_t(c.Char), bytes)));
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    auto first = std::find(lines.begin(), lines.end(), "> echo hello");
    ASSERT_NE(first, lines.end()) << text;
    std::vector<std::string> const shown(first, lines.end());
    EXPECT_EQ(shown, rows) << "the capture's lines";
    EXPECT_EQ(rows, (std::vector<std::string>{"> echo hello", "hello", "> printf 'a\\n\\nb\\n'", "a", "", "b", ">"}));
}


// ---------------------------------------------------------------------------
// The capture file and the capture buffer hold the same bytes however the
// stream was cut into reads: whole, in pieces that end inside sequences and
// UTF-8 characters, a byte at a time, and with the session's look at the
// line (a second after it opened) falling in the middle. The connection's
// heading comes first in each: it once came where that look fell, or not at
// all when the stream was through before it.

namespace {

struct CAPTURED {
    std::string File;
    std::string Buffer;
};

// The heading's date and time are those of the run.
std::string WithoutTheClock(std::string text)
{
    static std::regex const clock("(Date|Time): [^\r]*");
    return std::regex_replace(text, clock, "$1: -");
}

// Where got first differs from want, with what stands around it there;
// empty when they are the same.
std::string FirstDifference(std::string const& got, std::string const& want)
{
    size_t d = 0;
    while (d < got.size() && d < want.size() && got[d] == want[d])
        ++d;
    if (got.size() == want.size() && d == got.size())
        return std::string();
    size_t const from = d > 30 ? d - 30 : 0;
    return "at byte " + std::to_string(d) + ": " + ::testing::PrintToString(got.substr(from, 80)) + " where " +
           ::testing::PrintToString(want.substr(from, 80));
}

// stream fed to a session of its own in pieces (each on the screen before
// the next comes); with `look`, the session has looked at the line after
// the first piece.
CAPTURED CaptureOf(std::string const& stream, std::vector<size_t> const& pieces, bool look)
{
    testutil::TempDir dir;
    HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000});
    if (!run.IsOpen()) {
        ADD_FAILURE() << "no session";
        return {};
    }
    SESSION& s = run.Session();
    snprintf(s.Settings.data.CapturePath, sizeof s.Settings.data.CapturePath, "%s", dir.path().c_str());
    s.TrackChanges(false);
    s.ProcessEvent(8045, 0, "cut.log");
    EXPECT_TRUE(s.Logging.IsFileOpen());
    size_t at = 0;
    for (size_t const n : pieces) {
        if (!run.Feed(stream.data() + at, n) || !run.WaitIdle()) {
            ADD_FAILURE() << "the piece at " << at << " was not taken";
            return {};
        }
        if (look && at == 0) {
            EXPECT_TRUE(run.RunUntil([&] { return s.CarrierSeen() == 1; }, 10000));
        }
        at += n;
    }
    s.FlushLogFiles();
    return {WithoutTheClock(testutil::ReadFile(s.Logging.OpenName())), WithoutTheClock(s.Capture.Copy())};
}

} // namespace

TEST_F(Corvane, TheCaptureIsTheSameHoweverTheStreamWasCut)
{
    std::mt19937 rng(1414);
    std::string stream;
    for (int i = 0; i < 30; ++i)
        stream += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87\r\n";
    stream += RandomStream(rng, 1200) + "\r\nthe last line\r\n";
    std::vector<size_t> bytes(stream.size(), 1), random;
    for (size_t at = 0; at < stream.size();) {
        size_t const n = std::min<size_t>(1 + rng() % 40, stream.size() - at);
        random.push_back(n);
        at += n;
    }
    size_t const half = stream.size() / 2;
    struct CUT {
        char const* What;
        std::vector<size_t> Pieces;
        bool Look;
    } const cuts[] = {
        {"a byte at a time", bytes, false},
        {"random pieces", random, false},
        {"the look at the line between two halves", {half, stream.size() - half}, true},
    };
    CAPTURED const whole = CaptureOf(stream, {stream.size()}, false);
    EXPECT_EQ(whole.File.rfind("\r\n***\r\nConnected to ", 0), 0u) << whole.File.substr(0, 200);
    EXPECT_EQ(whole.Buffer.rfind("\r\n***\r\nConnected to ", 0), 0u) << whole.Buffer.substr(0, 200);
    EXPECT_NE(whole.File.find("the last line"), std::string::npos);
    for (CUT const& cut : cuts) {
        SCOPED_TRACE(cut.What);
        CAPTURED const got = CaptureOf(stream, cut.Pieces, cut.Look);
        EXPECT_EQ(FirstDifference(got.File, whole.File), "") << "the capture file";
        EXPECT_EQ(FirstDifference(got.Buffer, whole.Buffer), "") << "the capture buffer";
    }
}

// The capture buffer takes the received bytes as they came where the road
// decoded them and nothing changed the characters on the way (translated
// line drawing, bad UTF-8 replaced, controls shown): the same bytes as a
// session whose main window has a hook library (which may change what the
// emulation gets: there the buffer encodes every character itself), for
// text in several scripts, random streams and broken forms, whole and cut
// into pieces that end inside characters and sequences.
TEST_F(Corvane, TheCaptureTakesReceivedBytesAsTheirTextWouldBe)
{
    struct HOOKED : SESSIONHOST {
    } hooked;
    auto capture = [&](std::string const& stream, std::vector<size_t> const& pieces, SESSIONHOST* host,
                       uint64_t* asReceived) {
        HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000, .Host = host});
        if (!run.IsOpen()) {
            ADD_FAILURE() << "no session";
            return std::string();
        }
        SESSION& s = run.Session();
        s.Prof.data.CaptHeading = 0;
        size_t at = 0;
        for (size_t const n : pieces) {
            if (!run.Feed(stream.data() + at, n) || !run.WaitIdle()) {
                ADD_FAILURE() << "the piece at " << at << " was not taken";
                return std::string();
            }
            at += n;
        }
        *asReceived = s.Capture.BytesAsReceived();
        return s.Capture.Copy();
    };
    std::mt19937 rng(2024);
    std::string scripts;
    for (int i = 0; i < 40; ++i)
        scripts += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 \xce\xb1\xce\xb2 \xe4\xb8\xad\xe6\x96\x87 " +
                   std::string(size_t(i % 7) * 9, 'x') + "\xe2\x94\x80\r\n" + (i % 9 == 0 ? "\r\n\r" : "");
    std::string drawing, broken;
    for (int i = 0; i < 30; ++i) {
        drawing += "\xc3\xa9\x1b(0lqqk\x1b(B\xe2\x94\x80q\x1b)0\x0eq\x0f\xce\xb1\r\n";
        broken += "\xc3\xa9\xc0\x80\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98\x80\xc3\r\n\xe4\xb8\xe4\xb8\xad"
                  "\x80\xce\xb1\xc2\x85\xc2\x9b" "1m\xce\xb1\x08\x08\xe4\xb8\xad\r\n";
    }
    struct STREAM {
        char const* What;
        std::string Bytes;
    } const streams[] = {
        {"text in several scripts", scripts},
        {"line drawing among text", drawing},
        {"broken and four-byte forms", broken},
        {"a random stream", RandomStream(rng, 8000)},
        {"another random stream", RandomStream(rng, 8000)},
    };
    for (STREAM const& stream : streams) {
        std::vector<size_t> random;
        for (size_t at = 0; at < stream.Bytes.size();) {
            size_t const n = std::min<size_t>(1 + rng() % 700, stream.Bytes.size() - at);
            random.push_back(n);
            at += n;
        }
        for (auto const& pieces : {std::vector<size_t>{stream.Bytes.size()}, random}) {
            SCOPED_TRACE(testing::Message() << stream.What << " in " << pieces.size() << " pieces");
            uint64_t taken = 0, encoded = 0;
            std::string const ours = capture(stream.Bytes, pieces, nullptr, &taken);
            std::string const theirs = capture(stream.Bytes, pieces, &hooked, &encoded);
            EXPECT_EQ(FirstDifference(ours, theirs), "");
            EXPECT_GT(ours.size(), stream.Bytes.size() / 2);
            EXPECT_GT(taken, 0u) << "bytes taken as received";
            EXPECT_EQ(encoded, 0u);
        }
    }
}
