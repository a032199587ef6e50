// Journeys: the less-walked corners of the main window. The mouse wheel
// over a pager in the alternate screen leaves the shell's old lines behind
// it alone (and in the shell afterwards still shows them). Send Clipboard
// by its shortcut (Ctrl+Shift+V, shown in the Edit menu) pastes once.
#include "tests/e2e/journey.h"

#include <thread>

using namespace e2e;

namespace {

class CornersJourney : public JOURNEY {
protected:
    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    // Whether a line of the text is a number alone (a row of `seq`).
    static bool HasNumberRow(std::string const& text)
    {
        return Matches(text, "(^|\\n)[0-9]+(\\n|$)");
    }
};

} // namespace

TEST_F(CornersJourney, TheWheelInAPagerLeavesTheShellsOldLinesAlone)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::string pages;
    for (int i = 1; i <= 200; ++i)
        pages += "page-line-" + std::to_string(i) + "\n";
    std::string const file = Dir.file("pages.txt");
    testutil::WriteFile(file, pages);
    Run("seq 1 300");
    ASSERT_TRUE(WaitTerminal(*main, "\n300\n"));
    Run("less " + file);
    ASSERT_TRUE(WaitTerminal(*main, "^page-line-1\n")) << TerminalText(*main);
    std::optional<VIEW> const term = TerminalView(*main);
    ASSERT_TRUE(term);

    // Three notches up over the pager: no scroll-back of the shell's rows
    // in its place; the pager's page stays as it was.
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::string const shown = TerminalText(*main);
    Shot("wheel-over-less");
    EXPECT_TRUE(Matches(shown, "^page-line-1\n")) << shown;
    EXPECT_FALSE(HasNumberRow(shown)) << "the shell's old rows came up over the pager:\n" << shown;

    // The pager gone, the wheel shows the shell's earlier rows again.
    Activate(*main);
    Key("q");
    ASSERT_TRUE(WaitTerminal(*main, "local\\$ *$|local\\$ *\\n")) << TerminalText(*main);
    Wheel(term->x + term->w / 2, term->y + term->h / 2, 3);
    EXPECT_TRUE(WaitUntil([&] { return Matches(TerminalText(*main), "(^|\\n)2[0-9][0-9]\\n"); }, 10000, 500))
        << "the wheel in the shell shows earlier rows: " << TerminalText(*main);
}

// The Edit menu shows Ctrl+Shift+V beside Send Clipboard, and the menu
// takes the key: what the clipboard holds reaches the program once.
TEST_F(CornersJourney, SendClipboardByItsShortcutPastesOnce)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    std::vector<std::string> argv = {"sh", "-c", "printf 'pasted-once' | xclip -quiet -selection clipboard"};
    // On the journey's display, as the program is.
    std::vector<std::pair<std::string, std::string>> display;
    for (std::string const& e : Env())
        for (char const* key : {"DISPLAY=", "XAUTHORITY="})
            if (e.rfind(key, 0) == 0)
                display.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    ASSERT_TRUE(StartPeer("xclip", argv, display));
    ASSERT_TRUE(WaitUntil(
        [&] { return Tool({"xclip", "-selection", "clipboard", "-o"}, 5000) == "pasted-once"; }, 10000));
    std::string const out = Dir.file("pasted.txt");
    Run("cat > " + out);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (std::string const& c : QorChildren())
                if (Matches(c, " cat$"))
                    return true;
            return false;
        },
        10000))
        << "cat starts";
    Activate(*main);
    Key("ctrl+shift+v");
    Key("Return");
    Key("ctrl+d");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(out) == "pasted-once\n"; }, 10000))
        << "cat got: \"" << testutil::ReadFile(out) << "\"";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(testutil::ReadFile(out), "pasted-once\n");
}

// The translation table editor: the received 'a' made a 'b' in the editor
// of its row, the question about the other direction answered No, and the
// editor is still in front to take its OK (not buried under the main
// window by the question). The shell's "a" then shows as "b".
TEST_F(CornersJourney, TheTranslationEditorStaysInFrontAndItsChangeTakesEffect)
{
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    ASSERT_TRUE(Menu(*main, "Settings", "^Translation Table"));
    std::optional<WIN> const tables = WaitWindow("^Translation Tables");
    ASSERT_TRUE(tables);
    std::optional<ITEM> const first = WaitItem(*tables, "row", "^000 ");
    ASSERT_TRUE(first);
    Click(*first);
    std::string downs;
    for (int i = 0; i < 97; ++i)
        downs += "Down ";
    Key(downs);
    std::optional<ITEM> const row = WaitItem(*tables, "row", "^097 'a'$");
    ASSERT_TRUE(row);
    DoubleClick(*row);
    std::optional<WIN> const item = WaitWindow("^Translate Character$");
    ASSERT_TRUE(item);
    ASSERT_TRUE(FillField(*item, "EDIT", 1, "98"));
    ASSERT_TRUE(ClickView(*item, "OKAY", 0));
    ASSERT_TRUE(AnswerQuestion("other way", "^No$"));
    ASSERT_TRUE(WaitItem(*tables, "row", "^097 'a' -> 098 'b'$"));
    Shot("translation-after-question");
    // Its OK is clicked where the editor shows.
    ASSERT_TRUE(ClickView(*tables, "OKAY", 0));
    EXPECT_TRUE(WaitWindowGone("^Translation Tables", 5000)) << "the editor went behind the main window";

    Activate(*main);
    Run("printf 'x-%s-x\\n' a");
    EXPECT_TRUE(WaitTerminal(*main, "\\nx-b-x\\n")) << TerminalText(*main);
}
