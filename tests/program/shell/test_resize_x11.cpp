// Resizing next to xterm under a private X server: a host writes history,
// erases the screen, writes eleven lines and a prompt into a 45-row window,
// and after each change of size asks where the cursor is (CPR). Lowering
// the window to 25 rows keeps the lines where they are in both terminals
// (the cursor stays on row 12); making it higher again takes the lines that
// scrolled off back from the scroll-back, so the text moves down, to the
// same row in both. After `clear` (the whole screen erased, xterm's saved
// lines with it) the text stays at the top in both: the cleared screen
// never comes back. With QOR_REVIEW_DIR set, pictures of both terminals
// before and after go there (docs/screens).
#include "tests/program/shell/x11desktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kHost[] = R"(import os, select, signal, sys, time, tty
report = sys.argv[1]
# How the screen is emptied: erased from the top (ED 0), or as clear(1)
# does it (ED 2, and ED 3 for xterm's saved lines).
erase = b"\x1b[H\x1b[J" if sys.argv[2] == "below" else b"\x1b[H\x1b[2J\x1b[3J"
tty.setraw(0)
content = b"".join(b"history %d\r\n" % i for i in range(1, 61))
content += erase + b"".join(b"line %d\r\n" % i for i in range(1, 12)) + b"prompt> "
written = False
changed = [True]
signal.signal(signal.SIGWINCH, lambda *a: changed.__setitem__(0, True))
while True:
    if not written and os.path.exists(report + ".go"):
        os.write(1, content)
        written = changed[0] = True
    if changed[0]:
        changed[0] = False
        time.sleep(0.3)
        os.write(1, b"\x1b[6n")
        answer = b""
        end = time.time() + 5
        while not answer.endswith(b"R") and time.time() < end:
            if select.select([0], [], [], 0.2)[0]:
                answer += os.read(0, 64)
        cols, rows = os.get_terminal_size(0)
        row = answer[answer.rfind(b"[") + 1:].split(b";")[0].decode() if b"[" in answer else "0"
        with open(report, "a") as f:
            f.write("%d %d %s %d\n" % (rows, cols, row, written))
    time.sleep(0.05)
)";

class ResizeX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Desk.Start()) << "Xvfb, xauth and xdotool (scripts/setup installs them)";
        testutil::WriteFile(Desk.Folder() + "/host.py", kHost);
        if (char const* dir = getenv("QOR_REVIEW_DIR"))
            Review = dir;
    }

    std::vector<std::string> Command(std::string const& tag, std::string const& erase)
    {
        return {"/usr/bin/python3", Desk.Folder() + "/host.py", Desk.Folder() + "/" + tag + ".report", erase};
    }

    struct REPORT {
        int Rows = 0, Cols = 0, Row = 0;
        bool Written = false;
    };
    // The reports of a terminal so far: its rows and columns, the cursor's
    // row, and whether the host had written its lines.
    std::vector<REPORT> Reports(std::string const& tag)
    {
        std::vector<REPORT> out;
        std::istringstream in(testutil::ReadFile(Desk.Folder() + "/" + tag + ".report"));
        for (REPORT r; in >> r.Rows >> r.Cols >> r.Row >> r.Written;)
            out.push_back(r);
        return out;
    }

    // The first report after `seen` ones that satisfies the condition.
    bool Await(std::string const& tag, size_t seen, std::function<bool(REPORT const&)> const& cond, REPORT* got)
    {
        auto const end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<REPORT> const r = Reports(tag);
            for (size_t i = seen; i < r.size(); ++i) {
                if (cond(r[i])) {
                    *got = r[i];
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void Go(std::string const& tag) { testutil::WriteFile(Desk.Folder() + "/" + tag + ".report.go", ""); }

    void Shot(std::string const& window, std::string const& name)
    {
        if (!Review.empty()) {
            EXPECT_TRUE(Desk.Shot(window, Review + "/" + name + ".png"));
        }
    }

    // Both terminals through 45, 25 and 45 rows again, with the erase
    // asked for: the cursor's row after each size (0 when a terminal did
    // not get there). Pictures are named by `name`.
    struct ROWS {
        int First = 0, Lower = 0, Higher = 0;
    };
    ROWS Xterm(std::string const& erase, std::string const& name)
    {
        ROWS out;
        auto rows = [](int n) { return [n](REPORT const& r) { return r.Written && r.Rows == n; }; };
        REPORT got;
        auto xterm = Desk.StartXterm({"-fa", "DejaVu Sans Mono", "-fs", "9", "-geometry", "80x45"},
                                     Command("xterm", erase));
        if (!xterm)
            return out;
        Go("xterm");
        if (!Await("xterm", 0, rows(45), &got))
            return out;
        out.First = got.Row;
        std::string const xwin = Desk.Windows("XTerm").at(0);
        Shot(xwin, name + "-xterm-1-45rows");
        size_t seen = Reports("xterm").size();
        Desk.Tool({"xdotool", "windowsize", "--usehints", xwin, "80", "25"});
        if (!Await("xterm", seen, rows(25), &got))
            return out;
        out.Lower = got.Row;
        Shot(xwin, name + "-xterm-2-25rows");
        seen = Reports("xterm").size();
        Desk.Tool({"xdotool", "windowsize", "--usehints", xwin, "80", "45"});
        if (Await("xterm", seen, rows(45), &got))
            out.Higher = got.Row;
        Shot(xwin, name + "-xterm-3-45rows");
        return out;
    }

    ROWS Qor(std::string const& erase, std::string const& name)
    {
        ROWS out;
        REPORT got;
        // The program's window is sized in pixels: steps of a cell's size
        // until the host reports the rows wanted (and 80 columns).
        std::string const shell = Desk.Script("host", Command("qor", erase));
        auto qor = Desk.StartQor(shell);
        std::string const win = qor ? Desk.MainWindow() : std::string();
        if (win.empty() || !Await("qor", 0, [](REPORT const&) { return true; }, &got))
            return out;
        auto sizeTo = [&](int want) {
            for (int tries = 0; tries < 8; ++tries) {
                std::vector<REPORT> const r = Reports("qor");
                if (r.back().Rows == want && r.back().Cols == 80)
                    return true;
                std::string const geometry = Desk.Tool({"xdotool", "getwindowgeometry", win});
                size_t const at = geometry.find("Geometry: ");
                int w = 0, h = 0;
                if (at == std::string::npos || sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h) != 2)
                    return false;
                Desk.Tool({"xdotool", "windowsize", win, std::to_string(w + (80 - r.back().Cols) * 8),
                           std::to_string(h + (want - r.back().Rows) * 15)});
                REPORT next;
                if (!Await("qor", r.size(), [](REPORT const&) { return true; }, &next))
                    return false;
            }
            return false;
        };
        if (!sizeTo(45))
            return out;
        size_t const seen = Reports("qor").size();
        Go("qor");
        if (!Await("qor", seen, [](REPORT const& r) { return r.Written && r.Rows == 45; }, &got))
            return out;
        out.First = got.Row;
        Shot(win, name + "-qor-1-45rows");
        if (!sizeTo(25))
            return out;
        out.Lower = Reports("qor").back().Row;
        Shot(win, name + "-qor-2-25rows");
        if (sizeTo(45))
            out.Higher = Reports("qor").back().Row;
        Shot(win, name + "-qor-3-45rows");
        return out;
    }

    x11desk::DESKTOP Desk;
    std::string Review;
};

TEST_F(ResizeX11, LowerKeepsTheLinesAndHigherTakesHistoryBackAsInXterm)
{
    ROWS const xterm = Xterm("below", "resize");
    EXPECT_EQ(xterm.First, 12);
    EXPECT_EQ(xterm.Lower, 12) << "xterm keeps the lines where they are";
    EXPECT_GT(xterm.Higher, 12) << "xterm takes history back";
    ROWS const qor = Qor("below", "resize");
    EXPECT_EQ(qor.First, 12);
    EXPECT_EQ(qor.Lower, 12) << "the lines stay where they are";
    EXPECT_EQ(qor.Higher, xterm.Higher) << "history comes back above the lines, as much as in xterm";
}

TEST_F(ResizeX11, AfterClearTheTextStaysAtTheTopAsInXterm)
{
    ROWS const xterm = Xterm("clear", "clear-resize");
    EXPECT_EQ(xterm.First, 12);
    EXPECT_EQ(xterm.Lower, 12);
    EXPECT_EQ(xterm.Higher, 12) << "xterm keeps the text at the top";
    ROWS const qor = Qor("clear", "clear-resize");
    EXPECT_EQ(qor.First, 12);
    EXPECT_EQ(qor.Lower, 12);
    EXPECT_EQ(qor.Higher, 12) << "the cleared screen stays in the scroll-back";
}

} // namespace
