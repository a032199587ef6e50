// Journeys: daily use in the local shell. A selection copied and pasted
// into `cat > file`; a word and a line picked by double and triple click
// and pasted with the middle button; the scroll-back reached with
// Shift+PgUp and with the mouse wheel, and emptied by `clear`; the screen
// saved to a file, printed to a PDF file, and the session logged where
// the settings say.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <cstdlib>

#include <thread>

using namespace e2e;

namespace {

class DailyUse : public JOURNEY {
protected:

    // Runs a command line in the shell.
    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    // The terminal's rows and columns, as the shell learns them.
    bool ScreenSize(WIN const& main, int* rows, int* cols)
    {
        std::string const file = Dir.file("size");
        Run("stty size > " + file);
        if (!WaitUntil([&] { return testutil::ReadFile(file).find('\n') != std::string::npos; }, 10000))
            return false;
        return std::sscanf(testutil::ReadFile(file).c_str(), "%d %d", rows, cols) == 2 && *rows > 0 && *cols > 0;
    }

    // The numbers on the terminal, from the top row down (the rows of `seq`).
    std::vector<int> Numbers(WIN const& main)
    {
        std::vector<int> out;
        std::string const text = TerminalText(main);
        size_t at = 0;
        while (at < text.size()) {
            size_t const end = text.find('\n', at);
            std::string const line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                out.push_back(std::atoi(line.c_str()));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    // The folder the settings name for logs and saved screens; a new
    // user's does not exist yet.
    std::string Logs() const { return Dir.file("home/logs/QOR"); }

    // True while a cat the shell started runs: a paste meant for cat must
    // not reach the shell that starts it.
    bool CatRuns() const
    {
        for (std::string const& c : QorChildren())
            if (Matches(c, " cat$"))
                return true;
        return false;
    }
};

std::string Joined(std::vector<int> const& numbers)
{
    std::string out;
    for (int n : numbers)
        out += std::to_string(n) + " ";
    return out;
}

} // namespace

TEST_F(DailyUse, CopyASelectionAndPasteItIntoCat)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    int rows = 0, cols = 0;
    ASSERT_TRUE(ScreenSize(*main, &rows, &cols));
    std::optional<VIEW> const term = Screen().View(main->xid, "QTRM", 1);
    ASSERT_TRUE(term);
    int const cellW = term->w / cols, cellH = term->h / rows;

    // Two lines at the top of a cleared screen, selected with the mouse
    // from the first cell of the first to past the end of the second. The
    // echo of the command never shows what is waited for: the clear has
    // come when it shows.
    Run("clear; printf 'alpha beta\\ngamma  %s\\n' delta");
    ASSERT_TRUE(WaitTerminal(*main, "gamma  delta"));
    Drag(term->x + 1, term->y + cellH / 2, term->x + 20 * cellW, term->y + cellH + cellH / 2);
    ASSERT_TRUE(Menu(*main, "Edit", "^Copy"));
    std::string clip;
    EXPECT_TRUE(WaitUntil(
        [&] {
            clip = Tool({"xclip", "-selection", "clipboard", "-o"}, 5000);
            return clip.find("delta") != std::string::npos;
        },
        5000))
        << "the clipboard holds the selection: " << clip;
    EXPECT_EQ(clip.substr(0, clip.find_last_not_of('\n') + 1), "alpha beta\ngamma  delta");

    // Pasted into cat, the lines reach the file as they were.
    std::string const pasted = Dir.file("pasted.txt");
    Run("cat > " + pasted);
    ASSERT_TRUE(WaitUntil([&] { return CatRuns(); }, 10000)) << "cat starts";
    ASSERT_TRUE(Menu(*main, "Edit", "^Send Clipboard$"));
    // cat writes the first line as it comes; the second once its line ends.
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(pasted).find('\n') != std::string::npos; }, 10000))
        << "cat got nothing of the paste";
    if (clip.empty() || clip.back() != '\n')
        Key("Return");
    Key("ctrl+d");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(pasted) == "alpha beta\ngamma  delta\n"; }, 10000))
        << "cat got: \"" << testutil::ReadFile(pasted) << "\"";
}

TEST_F(DailyUse, ScrollBackWithTheWheelAndShiftPageUp)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("seq 1 300");
    ASSERT_TRUE(WaitTerminal(*main, "\n300\n"));
    std::vector<int> const live = Numbers(*main);
    ASSERT_FALSE(live.empty());
    ASSERT_EQ(live.back(), 300);
    std::optional<VIEW> const term = TerminalView(*main);
    ASSERT_TRUE(term);

    // Three notches of the wheel up show earlier rows; turned down (more
    // than enough) it shows the live screen again.
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 3);
    std::vector<int> wheeled;
    EXPECT_TRUE(WaitUntil(
        [&] {
            wheeled = Numbers(*main);
            return !wheeled.empty() && wheeled.front() < live.front() && wheeled.back() < 300;
        },
        10000, 500))
        << "the wheel up shows earlier rows: " << Joined(wheeled);
    Shot("wheel-up");
    Wheel(term->x + term->w / 2, term->y + term->h / 2, -10);
    EXPECT_TRUE(WaitUntil([&] { return Numbers(*main) == live; }, 10000, 500))
        << "the wheel down shows the live screen again: " << Joined(Numbers(*main));

    // Shift+PgUp: earlier rows by the page; Shift+PgDn: back.
    Activate(*main);
    Key("shift+Prior");
    // A page or half of one, as terminals have it; more than a few rows.
    std::vector<int> paged;
    EXPECT_TRUE(WaitUntil(
        [&] {
            paged = Numbers(*main);
            return !paged.empty() && paged.front() <= live.front() - static_cast<int>(live.size()) / 3;
        },
        10000, 500))
        << "Shift+PgUp shows a page of earlier rows: " << Joined(paged);
    Shot("shift-page-up");
    Key("shift+Next");
    EXPECT_TRUE(WaitUntil([&] { return Numbers(*main) == live; }, 10000, 500))
        << "Shift+PgDn shows the live screen again: " << Joined(Numbers(*main));
    // The shell got none of these keys: its next command runs as typed.
    std::string const after = Dir.file("after");
    Run("echo typed > " + after);
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(after) == "typed\n"; }, 10000))
        << testutil::ReadFile(after);
}

TEST_F(DailyUse, SaveScreenToFileWhereTheSettingsSay)
{
    SetProgramSetting("CapturePath", "\"" + Logs() + "\"");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("seq 101 130");
    ASSERT_TRUE(WaitTerminal(*main, "\n130\n"));
    ASSERT_TRUE(Menu(*main, "File", "^Save Screen to File"));
    std::string const saved = Logs() + "/SaveScreen.log";
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadFile(saved).find("\n130\n") != std::string::npos; }, 10000))
        << "the screen is saved in the folder the settings name: " << saved << "\n"
        << testutil::ReadFile(saved) << "\nfolder: " << ::testing::PrintToString(testutil::Listing(Logs()));
    std::string const text = testutil::ReadFile(saved);
    for (int n = 101; n <= 130; ++n)
        EXPECT_NE(text.find("\n" + std::to_string(n) + "\n"), std::string::npos) << n;
}

TEST_F(DailyUse, PrintScreenToAPdfFile)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("clear; echo printed-$((6*7)); seq 201 210");
    ASSERT_TRUE(WaitTerminal(*main, "\n210\n"));
    ASSERT_TRUE(Menu(*main, "File", "^Print Screen"));

    // Without a printer on the computer a PDF file is the printer: chosen in
    // the print dialog, or offered in a question and named in a file
    // dialog.
    std::string const pdf = Dir.file("screen.pdf");
    std::optional<WIN> dialog;
    std::optional<ITEM> offer;
    ASSERT_TRUE(WaitUntil(
        [&] {
            SCREEN const s = Screen();
            dialog = s.WindowOfClass("QPrintDialog");
            offer = s.Item("", "label", "PDF");
            return dialog || offer || s.WindowOfClass("QMessageBox");
        },
        20000))
        << "no print dialog; screen: " << Shot("no-print-dialog");
    if (offer && !dialog) {
        ASSERT_TRUE(AnswerQuestion("PDF", "^(Yes|OK)$"));
        ASSERT_TRUE(AnswerFileDialog("PDF", pdf));
    } else if (dialog) {
        std::optional<ITEM> const printer = WaitItem(*dialog, "combo", ".*");
        ASSERT_TRUE(printer);
        if (!Matches(printer->text, "PDF")) {
            // The printers' list opens beside the box, a window of its own.
            Click(*printer);
            std::optional<ITEM> row;
            ASSERT_TRUE(WaitUntil([&] { return (row = Screen().Item("", "row", "PDF")).has_value(); }, 5000))
                << "the printers' list offers a PDF file; screen: " << Shot("no-pdf-printer");
            Click(*row);
        }
        std::optional<ITEM> const label = WaitItem(*dialog, "label", "^Output file");
        ASSERT_TRUE(label);
        std::optional<ITEM> field;
        for (ITEM const& i : Screen().items)
            if (i.xid == dialog->xid && i.what == "field" && std::abs(i.y - label->y) < 12)
                field = i;
        ASSERT_TRUE(field) << "the output file's field beside its label";
        Click(*field);
        Key("ctrl+a BackSpace");
        Type(pdf);
        std::optional<ITEM> const print = WaitItem(*dialog, "button", "^Print$");
        ASSERT_TRUE(print);
        Click(*print);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SCREEN const s = Screen();
        FAIL() << "a message instead of a way to print to a PDF file: " << s.Texts(s.WindowOfClass("QMessageBox")->xid)
               << "screen: " << Shot("no-print-dialog");
    }

    ASSERT_TRUE(WaitUntil([&] { return testutil::PdfText(pdf, false).find("210") != std::string::npos; }, 20000))
        << "the PDF file holds the screen";
    std::string const text = testutil::PdfText(pdf, false);
    EXPECT_NE(text.find("printed-42"), std::string::npos) << text;
    for (int n = 201; n <= 210; ++n)
        EXPECT_NE(text.find(std::to_string(n)), std::string::npos) << n << " in\n" << text;
}

TEST_F(DailyUse, SessionLogWhereTheSettingsSay)
{
    SetProgramSetting("CapturePath", "\"" + Logs() + "\"");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    // The log's box in the status line starts the log.
    ASSERT_TRUE(ClickView(*main, "CHEC", 0));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::optional<VIEW> const box = Screen().View(main->xid, "CHEC", 0);
            return box && box->checked == 1;
        },
        5000));
    Activate(*main);
    Run("echo logged-$((6*7))");
    ASSERT_TRUE(WaitTerminal(*main, "\nlogged-42"));
    std::string log;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (std::string const& name : testutil::Listing(Logs()))
                if (Matches(name, "\\.LOG$") && testutil::ReadFile(Logs() + "/" + name).find("logged-42") !=
                                                   std::string::npos) {
                    log = name;
                    return true;
                }
            return false;
        },
        10000))
        << "a session log in the folder the settings name: "
        << ::testing::PrintToString(testutil::Listing(Logs()));
    std::string const text = testutil::ReadFile(Logs() + "/" + log);
    EXPECT_NE(text.find("echo logged-$((6*7))"), std::string::npos) << text;
}

// The session tabs and the status line's panes are painted by the program,
// not widgets of their own: they are named for assistive technology, which
// is how a user's tools (and this journey) read them. The status line
// names the tab's device and emulation; a new tab (Ctrl+Shift+T) shows as
// the current one beside the first, and a click on the first makes it
// current again, its shell the terminal's.
TEST_F(DailyUse, TheTabsAndTheStatusPanesAreNamed)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::optional<VIEW> const device = WaitNamed(*main, "statusDevice", "\\S");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->text.find("(closed)"), std::string::npos) << device->text;
    EXPECT_TRUE(WaitNamed(*main, "statusEmulation", "\\S"));
    EXPECT_TRUE(WaitNamed(*main, "sessionTabs"));

    Run("echo first$((6*7))");
    ASSERT_TRUE(WaitTerminal(*main, "first42"));
    Key("ctrl+shift+t");
    std::vector<ITEM> tabs;
    auto shown = [&](size_t count, size_t current) {
        return WaitUntil(
            [&] {
                tabs = Screen().Items(main->xid, "tab");
                if (tabs.size() != count)
                    return false;
                for (size_t i = 0; i < tabs.size(); ++i)
                    if (tabs[i].current != (i == current))
                        return false;
                return true;
            },
            20000);
    };
    ASSERT_TRUE(shown(2, 1)) << tabs.size() << " tabs; screen: " << Shot("no-second-tab");
    EXPECT_FALSE(tabs[0].text.empty());
    EXPECT_GT(tabs[1].x, tabs[0].x) << "the new tab to the right";
    ASSERT_TRUE(WaitTerminal(*main, "local\\$"));
    EXPECT_EQ(TerminalText(*main).find("first42"), std::string::npos) << "the new tab's shell is a fresh one";

    Click(tabs[0]);
    ASSERT_TRUE(shown(2, 0)) << "screen: " << Shot("first-tab-not-current");
    EXPECT_TRUE(WaitTerminal(*main, "first42")) << "the first tab's shell is the terminal's again";
}

// A double click offers the word under it as the primary selection and a
// triple click its line, as a dragged selection is: the middle button
// pastes each (into cat), not what was selected before.
TEST_F(DailyUse, DoubleAndTripleClickOfferTheWordAndTheLine)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    int rows = 0, cols = 0;
    ASSERT_TRUE(ScreenSize(*main, &rows, &cols));
    std::optional<VIEW> const term = Screen().View(main->xid, "QTRM", 1);
    ASSERT_TRUE(term);
    int const cellW = term->w / cols, cellH = term->h / rows;
    Run("clear; echo 'alpha beta-gamma delta'");
    ASSERT_TRUE(WaitTerminal(*main, "^alpha beta-gamma delta\n"));
    // Another program's text is the primary selection first (xclip holds
    // it until the terminal takes the selection).
    std::string const stale = Dir.file("stale.txt");
    testutil::WriteFile(stale, "stale text");
    xtest::Child holder;
    ASSERT_TRUE(holder.Start({xtest::FindTool("xclip"), "-quiet", "-selection", "primary", "-i", stale}, Env(), false));
    ASSERT_TRUE(WaitUntil([&] { return Tool({"xclip", "-selection", "primary", "-o"}, 5000) == "stale text"; }, 5000));

    // Clicks on the first row, the output of echo. The presses of a double
    // or triple click must come within the double-click time (400 ms): a
    // click program held up between them by a busy machine made single
    // clicks, and the clicks are made again. A late run that did make the
    // double click is harmless to repeat.
    std::string late;
    auto clicks = [&](int col, int count) {
        Tool({"xdotool", "mousemove", std::to_string(term->x + col * cellW + cellW / 2),
              std::to_string(term->y + cellH / 2)});
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            auto const start = std::chrono::steady_clock::now();
            Tool({"xdotool", "click", "--repeat", std::to_string(count), "--delay", "80", "1"});
            auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (took.count() < 350)
                return;
            late += " " + std::to_string(took.count()) + " ms";
        }
    };
    auto primary = [&](std::string const& want) {
        std::string got;
        bool const came = WaitUntil(
            [&] {
                got = Tool({"xclip", "-selection", "primary", "-o"}, 5000);
                return got == want;
            },
            5000);
        EXPECT_TRUE(came) << "the primary selection is \"" << got << "\", not \"" << want << "\""
                          << (late.empty() ? "" : "; late clicks took" + late);
        return came;
    };
    // Pasted with the middle button into cat, ended with Return and ^D.
    // The screen is not read meanwhile (that would select it): the file
    // getting its line and cat's end are waited for.
    auto catRuns = [&] { return CatRuns(); };
    auto pasted = [&](std::string const& name) {
        std::string const file = Dir.file(name);
        Run("cat > " + file);
        // The paste is meant for cat, not for the shell that starts it.
        EXPECT_TRUE(WaitUntil(catRuns, 10000)) << "cat starts";
        Click(term->x + term->w / 2, term->y + term->h / 2, 2);
        Key("Return");
        EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(file).find('\n') != std::string::npos; }, 10000))
            << "cat got no line; screen: " << Shot("no-paste-" + name);
        Key("ctrl+d");
        EXPECT_TRUE(WaitUntil([&] { return !catRuns(); }, 10000)) << "cat ends";
        return testutil::ReadFile(file);
    };

    clicks(9, 2);
    ASSERT_TRUE(primary("beta-gamma")) << Shot("no-word");
    EXPECT_TRUE(holder.WaitExit(3000)) << "xclip lost the selection to the terminal";
    Shot("word-picked");
    EXPECT_EQ(pasted("word.txt"), "beta-gamma\n");
    clicks(2, 3);
    ASSERT_TRUE(primary("alpha beta-gamma delta")) << Shot("no-line");
    Shot("line-picked");
    EXPECT_EQ(pasted("line.txt"), "alpha beta-gamma delta\n");
}

// `clear` (the terminal says it is an xterm) erases the scroll-back too:
// the wheel finds nothing of what was cleared.
TEST_F(DailyUse, ClearLeavesNothingForTheWheel)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Run("seq 1 300");
    ASSERT_TRUE(WaitTerminal(*main, "\n300\n"));
    std::optional<VIEW> const term = TerminalView(*main);
    ASSERT_TRUE(term);
    std::vector<int> const live = Numbers(*main);
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 3);
    ASSERT_TRUE(WaitUntil([&] { return !Numbers(*main).empty() && Numbers(*main).back() < 300; }, 10000))
        << "before: the wheel shows earlier rows";
    Wheel(term->x + term->w / 2, term->y + term->h / 2, -10);
    ASSERT_TRUE(WaitUntil([&] { return Numbers(*main) == live; }, 10000)) << "and the live screen again";

    Activate(*main);
    Run("clear");
    ASSERT_TRUE(WaitUntil([&] { return Numbers(*main).empty(); }, 10000)) << "the screen is cleared";
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> const wheeled = Numbers(*main);
    EXPECT_TRUE(wheeled.empty()) << "the wheel found cleared rows: " << Joined(wheeled) << "; screen: "
                                 << Shot("cleared-rows-found");
    Shot("after-clear-and-wheel");
    // What comes afterwards is kept as before.
    Wheel(term->x + term->w / 2, term->y + term->h / 2, -10);
    Activate(*main);
    Run("seq 1001 1100");
    ASSERT_TRUE(WaitTerminal(*main, "\n1100\n"));
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 3);
    std::vector<int> later;
    ASSERT_TRUE(WaitUntil(
        [&] {
            later = Numbers(*main);
            return !later.empty() && later.back() < 1100;
        },
        10000))
        << "the wheel shows the earlier of the new rows: " << Joined(later);
    EXPECT_GE(later.front(), 1001) << Joined(later);
    EXPECT_LT(later.back(), 1100) << Joined(later);
}
