// The key map and translation table editors on a session's live tables,
// driven from inside their modal runs: an entry edited, emptied and
// cancelled, the inverse question, reset, load and cancel, the hexadecimal
// choice kept.
#include "program/screen/translatedialog.h"
#include "tests/program/screen/keyevents.h"
#include "tests/program/screen/keyfiles.h"
#include "tests/program/session/sessionfixture.h"

#include "velmot/gui/listbox.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/windows.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/testinput.h"
#include "platform/events/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace sessiontest;
using keytest::kKeymapHeader;
using keytest::kTranslateHeader;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Runs UsePlatform() once while the namespace's statics are initialised, before any test starts;
// the bool exists only to carry that call, and nothing reads it.
[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// The array size of 5 takes a four-letter string literal plus its terminating NUL, so only
// four-character signatures compile.
CONTROLID Cid(char const (&sig)[5], int n)
{
    return CONTROLID{plat::FourCC(sig), n};
}

// Each editor runs as a modal window inside ProcessEvent, so a test queues its actions with
// WhileRunning first and then sends the event; nested dialogs are handled by queuing another
// responder from inside the outer one.
class EditorTest : public SessionTest {
protected:
    // Runs `act` inside the next modal window's run, with its client view.
    static void WhileRunning(std::function<void(CONTROLPARENT)> act)
    {
        // `act` is captured by value, so the responder still holds it after WhileRunning has
        // returned. The ModalAnswer is left unwritten, so the run ends only when `act` presses a
        // button such as OK or Cancel.
        plat::AddModalResponder(plat::kModalWindow, [act](plat::ModalRequest const& r, plat::ModalAnswer&) {
            act(WINDOW(r.window).GetClientParent());
            return true;
        });
    }
    // Presses the control as a button-part hit, so the dialog takes the same path as a click.
    static void Press(CONTROLPARENT parent, CONTROLID id) { CONTROL(parent, id).SimulateHit(plat::kControlPartButton); }
    static std::string Text(CONTROLPARENT parent, CONTROLID id) { return CONTROL(parent, id).GetText().Buf(); }
    static std::string Row(CONTROLPARENT parent, int list, int row)
    {
        // Reads the list row as wide text and converts it to UTF-8, so characters above 127 can be
        // compared as plain std::string literals.
        WSTRING const text = LISTBOX(parent, Cid("LIST", list)).GetItemTextWide(row);
        return WSTRING(text).AsUtf8().Buf();
    }
    // Chooses a row for editing as a double click does; the row dialog
    // runs in between (its own responder).
    static void EditRow(CONTROLPARENT parent, int list, int row, bool* done)
    {
        // The row must be selected before the notification is sent, because the editor opens the
        // dialog for the selected row.
        LISTBOX box(parent, Cid("LIST", list));
        box.SelectItem(row, 1);
        CONTROL(parent, Cid("LIST", list)).SendOwnerNotification(770, 0);
        // The loop pumps at most 400 single rounds of messages and stops as soon as the queued row
        // responder sets *done as its last step. A notification that never opens a dialog
        // therefore fails the expectation below instead of hanging the test.
        for (int i = 0; i < 400 && !*done; ++i)
            WINDOW::WinProcessMessages(1);
        EXPECT_TRUE(*done) << "the row dialog never came up";
    }
    // The editor saves to this file, so the test can compare it with the header plus the expected
    // lines.
    std::string Saved() { return testutil::ReadFile(Work.file("Options/Standard.qtr")); }
};

TEST_F(EditorTest, ATranslationEditOffersTheInverseAndIsSavedOnOk)
{
    ASSERT_TRUE(Open(5, 0));
    S->Prof.data.CodePage = 1000;
    // Answers the one question the edit raises, whether to add the inverse mapping, with yes.
    Host.Answers = {true};
    bool edited = false;
    std::string oldText, newText, hexField;
    // Starts each flag at the opposite of its expected value, so a row responder that never runs
    // fails both checks.
    bool newShownBefore = true, newShownAfter = false;
    // The outer responder runs inside the editor. The row-dialog responder is queued within it,
    // before EditRow, so it is waiting when the row dialog opens.
    WhileRunning([&](CONTROLPARENT dialog) {
        // An unmapped row shows a three-digit decimal code and the character, with no arrow.
        EXPECT_EQ(Row(dialog, 1, 65), "065 'A'");
        EXPECT_EQ(Row(dialog, 2, 255), "255 '\xc3\xbf'") << "bytes above 127 as the Windows page shows them";
        // Byte 0 is shown as a space between the quotes.
        EXPECT_EQ(Row(dialog, 1, 0), "000 ' '");
        WhileRunning([&](CONTROLPARENT item) {
            oldText = Text(item, Cid("TEXT", 1));
            newShownBefore = CONTROL(item, Cid("TEXT", 2)).IsVisible();
            ENTRYFIELD(item, Cid("EDIT", 3)).SetText("B");
            // Lets the entry's change notifications update the hex field and the new-text line
            // before they are read.
            WINDOW::WinProcessMessages(5);
            hexField = Text(item, Cid("EDIT", 2));
            newText = Text(item, Cid("TEXT", 2));
            newShownAfter = CONTROL(item, Cid("TEXT", 2)).IsVisible();
            Press(item, Cid("OKAY", 0));
            edited = true;
        });
        EditRow(dialog, 1, 65, &edited);
        // The edited row in list 1 shows its new target, and list 2 shows the inverse added by the
        // yes answer: 'B' (66) back to 'A' (65).
        EXPECT_EQ(Row(dialog, 1, 65), "065 'A' -> 066 'B'");
        EXPECT_EQ(Row(dialog, 2, 66), "066 'B' -> 065 'A'");
        Press(dialog, Cid("OKAY", 0));
    });
    // OK in the editor makes the event answer 1; the cancel cases below answer 0.
    EXPECT_EQ(S->ProcessEvent(8221, 0, nullptr), 1);
    // Decimal is padded to three digits and hex carries an h suffix: 'A' is 65, shown as 41h.
    EXPECT_EQ(oldText, "065  'A'  41h");
    EXPECT_FALSE(newShownBefore);
    EXPECT_TRUE(newShownAfter);
    EXPECT_EQ(hexField, "42h");
    EXPECT_EQ(newText, "->   066  'B'  42h");
    EXPECT_THAT(Host.Take("question"), Contains(::testing::AllOf(HasSubstr("question QOR|"), HasSubstr("066 'B'  ->  065 'A'"))));
    EXPECT_EQ(S->Translation.Inward['A'], 'B');
    EXPECT_EQ(S->Translation.Outward['B'], 'A');
    // Each saved line is the map letter, the source byte and the target byte in hex. Inward 'A' to
    // 'B' becomes I|41|42, and the inverse becomes O|42|41.
    EXPECT_EQ(Saved(), std::string(kTranslateHeader) + "I|41|42\nO|42|41\n");

    // No question when the other map already goes back; a "no" leaves it.
    Host.Answers = {false};
    // Must be reset, because EditRow waits for this flag, which is still true from the first edit.
    edited = false;
    WhileRunning([&](CONTROLPARENT dialog) {
        WhileRunning([&](CONTROLPARENT item) {
            // The hex field takes "7a" without the h suffix. 0x7a is 'z', so Outward 'a' becomes
            // 'z'.
            ENTRYFIELD(item, Cid("EDIT", 2)).SetText("7a");
            WINDOW::WinProcessMessages(5);
            Press(item, Cid("OKAY", 0));
            edited = true;
        });
        EditRow(dialog, 2, 0x61, &edited);
        Press(dialog, Cid("OKAY", 0));
    });
    EXPECT_EQ(S->ProcessEvent(8221, 0, nullptr), 1);
    EXPECT_EQ(Host.Take("question").size(), 1u);
    // With the answer no, Inward['z'] keeps its identity value while Outward['a'] takes the edit.
    EXPECT_EQ(S->Translation.Outward['a'], 'z');
    EXPECT_EQ(S->Translation.Inward['z'], 'z');
}

TEST_F(EditorTest, CancelAfterALoadRestoresTheMapsAndTheFileAndHexIsKept)
{
    testutil::WriteFile(Work.file("Options/Standard.qtr"), std::string(kTranslateHeader) + "I|41|61\n");
    testutil::WriteFile(Work.file("Options/other.qtr"), std::string(kTranslateHeader) + "O|61|62\nO|63|64\n");
    ASSERT_TRUE(Open(5, 0));
    ASSERT_EQ(S->Translation.Inward['A'], 'a');
    std::string const file = S->Translation.FileName();
    // The path the file chooser hands back when the editor's load button asks for a file.
    Host.Picks = {Work.file("Options/other.qtr")};
    std::string title, hexRow, resetRow, untouched;
    WhileRunning([&](CONTROLPARENT dialog) {
        // Loads other.qtr, which replaces both maps in the editor and the file name shown in the
        // title.
        Press(dialog, Cid("PUSH", 3));
        title = WINDOW(plat::GetViewWindow(dialog.view)).GetText().Buf();
        EXPECT_EQ(Row(dialog, 1, 65), "065 'A'") << "the load replaced the maps";
        EXPECT_EQ(Row(dialog, 2, 0x61), "097 'a' -> 098 'b'");
        CONTROL(dialog, Cid("CHEC", 1)).SetControlValue(1); // as a click sets it
        // With hex chosen, codes are shown as two hex digits without the h suffix.
        hexRow = Row(dialog, 2, 0x63);
        // Resets the table, so 0x63 loses its mapping from the load; 0x70 shows that unmapped rows
        // stay in hex.
        Press(dialog, Cid("PUSH", 4));
        resetRow = Row(dialog, 2, 0x63);
        untouched = Row(dialog, 2, 0x70);
        Press(dialog, Cid("BACK", 0));
    });
    // Cancel answers 0, and the checks below show that the maps and file name from before the load
    // come back.
    EXPECT_EQ(S->ProcessEvent(8221, 0, nullptr), 0);
    EXPECT_THAT(title, HasSubstr("(other.qtr)"));
    EXPECT_EQ(hexRow, "63 'c' -> 64 'd'");
    EXPECT_EQ(resetRow, "63 'c'");
    EXPECT_EQ(untouched, "70 'p'");
    EXPECT_EQ(S->Translation.FileName(), file);
    EXPECT_EQ(S->Translation.Inward['A'], 'a');
    EXPECT_EQ(S->Translation.Outward['a'], 'a');
    EXPECT_EQ(S->Translation.Outward['c'], 'c');

    // The hexadecimal choice is there when the editor opens again.
    std::string again;
    // The editor opens again with hex still chosen, so row 65 reads 41 rather than 065, and the
    // Inward 'A' to 'a' mapping restored by the cancel is still shown.
    WhileRunning([&](CONTROLPARENT dialog) {
        again = Row(dialog, 1, 65);
        CONTROL(dialog, Cid("CHEC", 1)).SetControlValue(0);
        Press(dialog, Cid("BACK", 0));
    });
    S->ProcessEvent(8221, 0, nullptr);
    EXPECT_EQ(again, "41 'A' -> 61 'a'");
}

TEST_F(EditorTest, TheTranslationEditorOpensWithTheKeyboardInTheReceivedList)
{
    // Not on Reset Received, where a Space pressed on opening reset the
    // table.
    ASSERT_TRUE(Open(5, 0));
    // Starts as a value no control id gives, so a focus on none of the four controls fails the
    // check.
    std::string focused = "nothing";
    WhileRunning([&](CONTROLPARENT dialog) {
        plat::ViewRef const focus = plat::GetKeyboardFocus(plat::GetViewWindow(dialog.view));
        // Compares the window's focused view with each candidate control's view and notes the one
        // that matches.
        for (CONTROLID id : {Cid("LIST", 1), Cid("LIST", 2), Cid("PUSH", 1), Cid("PUSH", 2)})
            if (CONTROL(dialog, id).GetControlRef() == focus)
                focused = id.AsString().Buf();
        Press(dialog, Cid("BACK", 0));
    });
    S->ProcessEvent(8221, 0, nullptr);
    EXPECT_EQ(focused, CONTROLID(Cid("LIST", 1)).AsString().Buf());
}

// ---------------------------------------------------------------------------
// The key map editor

class KeymapEditorTest : public EditorTest {
protected:
    // Runs the next key dialog: its key name noted, `text` typed (null:
    // cancelled).
    void NextKey(wchar_t const* text, std::string* name = nullptr)
    {
        // Cleared before the responder is queued, so Wait reacts only to this dialog and not to an
        // earlier one.
        Done = false;
        // `text` and `name` are copied into the responder, so the caller's pointers must stay
        // valid until the key dialog runs.
        WhileRunning([this, text, name](CONTROLPARENT item) {
            if (name)
                *name = WSTRING(CONTROL(item, Cid("EDIT", 2)).GetTextWide()).AsUtf8().Buf();
            EXPECT_FALSE(CONTROL(item, Cid("PUSH", 5)).IsEnabled()) << "the assistant is not there yet";
            if (text) {
                // The wide text goes into the entry as UTF-8.
                ENTRYFIELD(item, Cid("EDIT", 1)).SetText(WSTRING(text).AsUtf8().Buf());
                Press(item, Cid("OKAY", 0));
            } else {
                Press(item, Cid("BACK", 0));
            }
            Done = true;
        });
    }
    void Wait()
    {
        for (int i = 0; i < 400 && !Done; ++i)
            WINDOW::WinProcessMessages(1);
        EXPECT_TRUE(Done) << "the key dialog never came up";
    }
    // Key buttons are numbered 4096 plus the scan code, e.g. 0x3B gives 4155. The Ctrl box is set
    // before the press so the new entry takes it, and cleared afterwards so later clicks do not
    // carry it.
    void ClickKey(CONTROLPARENT dialog, int scan, bool ctrl = false)
    {
        CONTROL(dialog, Cid("CHEC", 2)).SetControlValue(ctrl ? 1 : 0);
        Press(dialog, CONTROLID{plat::FourCC("KEYS"), 4096 + scan});
        Wait();
        CONTROL(dialog, Cid("CHEC", 2)).SetControlValue(0);
    }
    std::string SavedKeys() { return testutil::ReadFile(Work.file("Options/Standard.qky")); }
    // Shared between the NextKey responder, which sets it, and Wait, which polls it.
    bool Done = false;
};

TEST_F(KeymapEditorTest, AKeyPressedInTheEditorIsMappedWithItsModifiersAndSavedOnOk)
{
    testutil::WriteFile(Work.file("Options/Standard.qky"), std::string(kKeymapHeader));
    ASSERT_TRUE(Open(5, 0));
    std::string name, title;
    WhileRunning([&](CONTROLPARENT dialog) {
        plat::WindowRef const window = plat::GetViewWindow(dialog.view);
        title = WINDOW(window).GetText().Buf();
        // Queued before the key press, because that press opens the key dialog.
        NextKey(L"hello", &name);
        // A real key-down on the editor window with Control held; the dialog names it "F5+Ctrl",
        // so kVkF1 + 4 is F5.
        ASSERT_EQ(plat::testinput::KeyDown(window, plat::kVkF1 + 4, plat::kModControl), plat::kNoErr);
        Wait();
        EXPECT_FALSE(CONTROL(dialog, Cid("CHEC", 2)).GetControlValue()) << "the modifiers are cleared again";
        Press(dialog, Cid("OKAY", 0));
    });
    EXPECT_EQ(S->ProcessEvent(8223, 0, nullptr), 1);
    EXPECT_THAT(title, HasSubstr("(Standard.qky)"));
    EXPECT_EQ(name, "Key: F5+Ctrl");
    EXPECT_EQ(SavedKeys(), std::string(kKeymapHeader) + "3F|54|-1|-1|0|0|hello\n");
    // The session's key road takes the new entry at once.
    ASSERT_TRUE(S->OnKeyboardEvent(keytest::Key(keytest::scan::F5, 0, keytest::kCtrl)));
    EXPECT_TRUE(Pump([&] { return Sent() == "hello"; }, 3000)) << Sent();
}

TEST_F(KeymapEditorTest, EmptiedAndCancelledEntriesAreFreeAndCancelRestoresTheTable)
{
    testutil::WriteFile(Work.file("Options/Standard.qky"),
                        std::string(kKeymapHeader) + "3B|44|-1|-1|0|0|one\n3C|44|-1|-1|0|0|two\n");
    testutil::WriteFile(Work.file("Options/other.qky"), std::string(kKeymapHeader) + "1E|44|-1|-1|0|0|from other\n");
    ASSERT_TRUE(Open(5, 0));
    // A byte copy of the live table, so the checks after Cancel can prove it is back exactly as it
    // was.
    KEYMAPPER::KEYDEF before[KEYMAPPER::NUMKEYDEFS];
    memcpy(before, S->Keymap.Table, sizeof before);
    std::string const file = S->Keymap.FileName().Buf();
    Host.Picks = {Work.file("Options/other.qky")};
    std::wstring shown;
    int used = -1;
    WhileRunning([&](CONTROLPARENT dialog) {
        // Each NextKey is queued before its ClickKey, because the click opens the dialog that the
        // responder answers.
        NextKey(L"");
        ClickKey(dialog, 0x3B); // F1 emptied: removed
        NextKey(nullptr);
        ClickKey(dialog, 0x3D, true); // a new Ctrl+F3 cancelled: not kept
        NextKey(L"x");
        ClickKey(dialog, 0x1F); // S: takes a free slot
        // Counted while the editor is still open, which shows that edits act on the session's live
        // table.
        used = 0;
        for (KEYMAPPER::KEYDEF const& e : S->Keymap.Table)
            used += e.Keycode != 0;
        WhileRunning([&](CONTROLPARENT show) {
            shown = WSTRING(CONTROL(show, Cid("EDIT", 1)).GetTextWide()).Buf();
            Press(show, Cid("OKAY", 0));
        });
        // In this editor PUSH 4 opens the listing dialog answered above.
        Press(dialog, Cid("PUSH", 4));
        Press(dialog, Cid("PUSH", 3)); // a load inside the editor
        // After the load, slot 0 holds other.qky's single key (1E).
        EXPECT_EQ(S->Keymap.Table[0].Keycode, 0x1Eu);
        Press(dialog, Cid("BACK", 0));
    });
    EXPECT_EQ(S->ProcessEvent(8223, 0, nullptr), 0);
    EXPECT_EQ(used, 2) << "F2 and S; F1 emptied, Ctrl+F3 released";
    // Sorted by key as the file is; the field shows each line end as one.
    EXPECT_EQ(shown, L"               S = \"x\"\n"
                     L"              F2 = \"two\"\n");
    // Cancel restores every slot byte for byte, undoing both the edits and the load.
    EXPECT_EQ(memcmp(before, S->Keymap.Table, sizeof before), 0) << "the table as it was";
    EXPECT_EQ(std::string(S->Keymap.FileName().Buf()), file);
    EXPECT_EQ(SavedKeys(), std::string(kKeymapHeader) + "3B|44|-1|-1|0|0|one\n3C|44|-1|-1|0|0|two\n");
}

TEST_F(KeymapEditorTest, AFullTableRefusesANewKey)
{
    ASSERT_TRUE(Open(5, 0));
    // Every slot gets a distinct code from 0x100 up, none equal to the scan code clicked below, so
    // the new key finds no slot.
    for (int i = 0; i < KEYMAPPER::NUMKEYDEFS; ++i) {
        S->Keymap.Table[i].Keycode = 0x100 + static_cast<uint32_t>(i);
        S->Keymap.Table[i].Flags = 0x44;
        wcscpy(S->Keymap.Table[i].Remap, L"t");
    }
    WhileRunning([&](CONTROLPARENT dialog) {
        // No NextKey is queued: with the table full no key dialog should open, and the refusal is
        // reported to the host.
        Press(dialog, CONTROLID{plat::FourCC("KEYS"), 4096 + 0x3B});
        Press(dialog, Cid("BACK", 0));
    });
    S->ProcessEvent(8223, 0, nullptr);
    EXPECT_THAT(Host.Take(), Contains(HasSubstr("Table full!")));
}

// With QOR_REVIEW_DIR set to a folder, pictures of both editors and their
// row and key dialogs, in English and German, are written there.
TEST_F(KeymapEditorTest, PicturesForReview)
{
    // The test does nothing unless the folder is set.
    char const* folder = std::getenv("QOR_REVIEW_DIR");
    if (!folder)
        return;
    testutil::WriteFile(Work.file("Options/Standard.qtr"), std::string(kTranslateHeader) + "I|84|E4\nO|E4|84\n");
    testutil::WriteFile(Work.file("Options/Standard.qky"),
                        std::string(kKeymapHeader) + "3B|44|-1|-1|0|0|^EVENT=8352\n3F|54|-1|-1|0|0|hello\n");
    ASSERT_TRUE(Open(5, 0));
    S->Prof.data.CodePage = 1252;
    // Pumps messages so the window is drawn, then grabs its root view. The ASSERT inside the
    // lambda returns only from the lambda, so the test goes on to the next picture.
    auto grab = [folder](plat::ViewRef view, std::string const& name) {
        WINDOW::WinProcessMessages(20);
        auto picture = plat::GrabView(plat::WindowRootView(plat::GetViewWindow(view)));
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->SavePng((std::string(folder) + "/" + name).c_str()));
    };
    for (std::string lang : {"en", "de"}) {
        // Set before each editor opens, so its texts come up in that language.
        setenv("LANGUAGE", lang.c_str(), 1);
        bool edited = false;
        WhileRunning([&](CONTROLPARENT dialog) {
            // Selects row 0x84 and scrolls it into view, so the picture shows the row that is
            // edited next.
            LISTBOX(dialog, Cid("LIST", 1)).SelectItem(0x84, 1);
            LISTBOX(dialog, Cid("LIST", 1)).MakeItemVisible(0x84);
            grab(dialog.view, "translate-" + lang + ".png");
            WhileRunning([&](CONTROLPARENT item) {
                grab(item.view, "translate-row-" + lang + ".png");
                Press(item, Cid("BACK", 0));
                edited = true;
            });
            EditRow(dialog, 1, 0x84, &edited);
            Press(dialog, Cid("BACK", 0));
        });
        S->ProcessEvent(8221, 0, nullptr);
        WhileRunning([&](CONTROLPARENT dialog) {
            grab(dialog.view, "keymap-" + lang + ".png");
            Done = false;
            WhileRunning([&](CONTROLPARENT item) {
                ENTRYFIELD(item, Cid("EDIT", 1)).SetText("hello");
                grab(item.view, "keymap-key-" + lang + ".png");
                Press(item, Cid("BACK", 0));
                Done = true;
            });
            // Ctrl is ticked so the key dialog shows a modified key name.
            CONTROL(dialog, Cid("CHEC", 2)).SetControlValue(1);
            Press(dialog, CONTROLID{plat::FourCC("KEYS"), 4096 + 0x3F});
            Wait();
            WhileRunning([&](CONTROLPARENT show) {
                grab(show.view, "keymap-show-" + lang + ".png");
                Press(show, Cid("OKAY", 0));
            });
            Press(dialog, Cid("PUSH", 4));
            Press(dialog, Cid("BACK", 0));
        });
        S->ProcessEvent(8223, 0, nullptr);
    }
    // Unset so that later tests run in the default language.
    unsetenv("LANGUAGE");
}

TEST(TranslateRows, NumbersAndCharactersInTheSessionsCodePage)
{
    struct Case {
        int o, n;
        bool hex;
        int codePage;
        wchar_t const* text;
    } const cases[] = {
        {65, 65, false, 1000, L"065 'A'"},
        {65, 97, true, 1000, L"41 'A' -> 61 'a'"},
        {0, 0, false, 1252, L"000 ' '"},
        {0x84, 0x84, true, 437, L"84 '\u00e4'"},   // an OEM page shows its own characters
        {0xE4, 0x84, false, 1252, L"228 '\u00e4' -> 132 '\u201e'"},
        {0xC1, 0xC1, false, 866, L"193 '\u2534'"},
    };
    // SCOPED_TRACE tags a failure with the case's first value, since several cases share a code
    // page.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.o);
        EXPECT_EQ(TRANSLATEDIALOG::RowText(c.o, c.n, c.hex, c.codePage), c.text);
    }
}

} // namespace
