// The toolbar's customisation sheet over a toolbar whose handlers answer
// from a small table: what the two lists hold, the buttons, the keyboard,
// the default set, the responders, the context menu and the customize item
// that open it, the saved configuration and the other window that follows.
#include "platform/controls/toolbar.h"
#include "platform/menus/menus.h"
#include "platform/services/prefs.h"
#include "tests/platform/events/qt_fixture.h"

#include <gmock/gmock.h>

#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <map>
#include <string>
#include <vector>

using namespace plat;
using qtfix::Eventually;
using qtfix::QtTest;
using ::testing::ElementsAre;

namespace {

// Prefs domain and key under which the toolbar saves its configuration. SetUp clears them before
// each test.
constexpr char kDomain[] = "com.tarvo.toolbarsheettest";
constexpr char kKey[] = "Toolbar";
// Held as a std::string so it can be joined with "+" in the expected saved text.
const std::string kSep = kToolbarSeparatorIdentifier;

// The buttons the handlers know: "one", "two" (default set: one, a
// separator, two), "three" and "four" (allowed only).
const std::map<std::string, std::string> kLabels = {
    {"one", "One"}, {"two", "Two"}, {"three", "Three"}, {"four", "Four"}};

// Each test gets one window with a configurable, autosaving toolbar. Its handlers answer from
// kLabels and the lists below, so every test starts from the default set.
class ToolbarSheetTest : public QtTest {
protected:
    void SetUp() override
    {
        // Removing the saved value means the new toolbar starts from the handler's defaults and
        // not from a previous test's choices.
        SetPref(kDomain, kKey, std::nullopt, PrefScope::CurrentUser);
        window_ = MakeWindow(600, 300);
        toolbar_ = MakeToolbar(window_);
    }

    // Both toolbars made here, in any test, get the same name "SheetTest" and the same autosave
    // domain and key.
    ToolbarRef MakeToolbar(WindowRef window)
    {
        ToolbarRef toolbar = CreateToolbar("SheetTest", kToolbarAutoSavesConfig | kToolbarIsConfigurable);
        EXPECT_NE(toolbar, nullptr);
        SetToolbarAutosave(toolbar, kDomain, kKey);
        // A single handler answers the three events: the default list, the allowed list and making
        // an item for an identifier.
        static const EventType types[] = {{kEventClassToolbar, kEventToolbarGetDefaultIdentifiers},
                                          {kEventClassToolbar, kEventToolbarGetAllowedIdentifiers},
                                          {kEventClassToolbar, kEventToolbarCreateItemWithIdentifier}};
        InstallHandler(ToolbarTarget(toolbar), types, [](HandlerCall&, Event& e) {
            std::vector<std::string>* list = nullptr;
            switch (e.Kind()) {
            case kEventToolbarGetDefaultIdentifiers:
                e.Get(kParamMutableArray, kTypeIdentifierList, &list);
                *list = {"one", kSep, "two"};
                return kNoErr;
            case kEventToolbarGetAllowedIdentifiers:
                // This order sets the order of the available list, which is why Two goes back in
                // between Flexible Space and Three.
                e.Get(kParamMutableArray, kTypeIdentifierList, &list);
                *list = {kSep, kToolbarSpaceIdentifier, kToolbarFlexibleSpaceIdentifier, "one", "two", "three",
                         "four", kToolbarCustomizeIdentifier};
                return kNoErr;
            // The identifier is copied into a zeroed 64-byte buffer with room kept for the
            // terminator, so the bytes read end in NUL and can be looked up as a C string.
            default: {
                char id[64] = {};
                size_t size = 0;
                e.GetParamBytes(kParamToolbarItemIdentifier, kTypeUTF8, id, sizeof id - 1, &size);
                auto it = kLabels.find(id);
                // Separators, spaces, the customize item and any unknown identifier such as "nine"
                // are not handled here.
                if (it == kLabels.end())
                    return kErrEventNotHandled;
                ToolbarItemRef item = CreateToolbarItem(id);
                SetToolbarItemLabel(item, Text::FromUtf8(it->second));
                // The command number is just the label's length: "Three" gives 5, while "One" and
                // "Two" both give 3.
                SetToolbarItemCommand(item, static_cast<uint32_t>(it->second.size()));
                e.Set(kParamToolbarItem, kTypeToolbarItem, item);
                return kNoErr;
            }
            }
        });
        EXPECT_EQ(SetWindowToolbar(window, toolbar), kNoErr);
        EXPECT_EQ(ShowHideWindowToolbar(window, true, false), kNoErr);
        return toolbar;
    }

    // Looks under the window's widget for a visible dialog named "toolbarSheet". It returns null
    // when the window has no widget or every such dialog is hidden.
    QDialog* Sheet(WindowRef window = nullptr)
    {
        // A sheet that was closed goes at the next turn of the loop.
        QWidget* top = bridge::WidgetOfWindow(window ? window : window_);
        if (top)
            for (QDialog* sheet : top->findChildren<QDialog*>("toolbarSheet"))
                if (sheet->isVisible())
                    return sheet;
        return nullptr;
    }
    // Opens the sheet through the API, expects it to be visible at once, then waits until it is
    // the active window.
    QDialog* Open()
    {
        EXPECT_EQ(ShowToolbarCustomization(toolbar_), kNoErr);
        QDialog* sheet = Sheet();
        EXPECT_NE(sheet, nullptr);
        // The window system makes it the active window.
        if (sheet) {
            EXPECT_TRUE(Eventually([&] { return sheet->isActiveWindow(); }));
        }
        return sheet;
    }
    QListWidget* List(QDialog* sheet, const char* name) { return sheet->findChild<QListWidget*>(name); }
    QPushButton* Button(QDialog* sheet, const char* name) { return sheet->findChild<QPushButton*>(name); }
    // Finds a button by its visible text, for OK and Cancel; the other buttons are found by object
    // name.
    QPushButton* ButtonText(QDialog* sheet, const QString& text)
    {
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    static std::vector<std::string> Rows(QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    // Clicks the centre of the row with that text on the list's viewport, then asserts that the
    // click made it the current row. The test fails if no row has that text.
    static void Choose(QListWidget* list, const std::string& text)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().toStdString() == text) {
                const QRect r = list->visualItemRect(list->item(i));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
                ASSERT_EQ(list->currentRow(), i) << text;
                return;
            }
        FAIL() << "no row " << text;
    }
    // Fails the test, rather than clicking, when the button is missing or disabled.
    static void Press(QPushButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Reads the saved configuration as UTF-8 text. It gives "" when nothing is saved or the value
    // is not text.
    static std::string Saved()
    {
        std::optional<PrefValue> v = GetPref(kDomain, kKey, PrefScope::CurrentUser);
        const Text* t = v ? std::get_if<Text>(&*v) : nullptr;
        std::string out;
        if (t)
            t->ToUtf8(out);
        return out;
    }
    // What the window system's right click gives a widget after the press
    // (QTest's clicks are the press and release alone).
    static void RightClick(QWidget* w)
    {
        const QPoint at(w->width() - 5, w->height() / 2);
        QTest::mouseClick(w, Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &menu);
    }
    // Waits until both the widget side and the toolbar side agree that the sheet is closed.
    bool Gone()
    {
        return Eventually([&] { return !Sheet() && !IsToolbarCustomizationShown(toolbar_); });
    }

    WindowRef window_ = nullptr;
    ToolbarRef toolbar_ = nullptr;
};

TEST_F(ToolbarSheetTest, TheButtonsChangeTheListsAndOkTheToolbar)
{
    ASSERT_THAT(GetToolbarIdentifiers(toolbar_), ElementsAre("one", kSep, "two"));
    QDialog* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle().toStdString(), "Customize Toolbar");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QListWidget* available = List(sheet, "availableItems");
    QListWidget* current = List(sheet, "toolbarItems");
    // What the toolbar shows is listed once; separators and spaces always.
    EXPECT_THAT(Rows(current), ElementsAre("One", "Separator", "Two"));
    EXPECT_THAT(Rows(available), ElementsAre("Separator", "Space", "Flexible Space", "Three", "Four", "Customize"));
    EXPECT_FALSE(available->item(0)->icon().isNull()) << "the separator's picture";

    // Four after One.
    Choose(current, "One");
    // With the top row current, Move Up is disabled.
    EXPECT_FALSE(Button(sheet, "moveItemUp")->isEnabled());
    Choose(available, "Four");
    Press(Button(sheet, "addItem"));
    EXPECT_THAT(Rows(current), ElementsAre("One", "Four", "Separator", "Two"));
    EXPECT_THAT(Rows(available), ElementsAre("Separator", "Space", "Flexible Space", "Three", "Customize"));
    EXPECT_EQ(current->currentRow(), 1);
    // Two out: back in its place among the others, chosen there.
    Choose(current, "Two");
    EXPECT_FALSE(Button(sheet, "moveItemDown")->isEnabled());
    Press(Button(sheet, "removeItem"));
    EXPECT_THAT(Rows(current), ElementsAre("One", "Four", "Separator"));
    EXPECT_THAT(Rows(available),
                ElementsAre("Separator", "Space", "Flexible Space", "Two", "Three", "Customize"));
    EXPECT_EQ(available->currentItem()->text(), "Two");
    // Four first; two spaces at the end (a space may stand twice).
    Choose(current, "Four");
    Press(Button(sheet, "moveItemUp"));
    EXPECT_THAT(Rows(current), ElementsAre("Four", "One", "Separator"));
    EXPECT_FALSE(Button(sheet, "moveItemUp")->isEnabled());
    // With Separator current, the first add puts a Space after it and makes that Space current, so
    // the second add follows it. Space is still listed as available afterwards.
    Choose(current, "Separator");
    Choose(available, "Space");
    Press(Button(sheet, "addItem"));
    Press(Button(sheet, "addItem"));
    EXPECT_THAT(Rows(current), ElementsAre("Four", "One", "Separator", "Space", "Space"));
    EXPECT_EQ(GetToolbarIdentifiers(toolbar_).size(), 3u) << "nothing changes before OK";

    Press(ButtonText(sheet, "OK"));
    ASSERT_TRUE(Gone());
    const std::vector<std::string> want{"four", "one", kSep, kToolbarSpaceIdentifier, kToolbarSpaceIdentifier};
    EXPECT_EQ(GetToolbarIdentifiers(toolbar_), want);
    // The saved form is every identifier in toolbar order, each followed by a newline.
    EXPECT_EQ(Saved(), "four\none\n" + kSep + "\n" + kToolbarSpaceIdentifier + "\n" + kToolbarSpaceIdentifier + "\n");

    // Cancel changes nothing.
    sheet = Open();
    ASSERT_NE(sheet, nullptr);
    Choose(List(sheet, "toolbarItems"), "One");
    Press(Button(sheet, "removeItem"));
    Press(ButtonText(sheet, "Cancel"));
    ASSERT_TRUE(Gone());
    EXPECT_EQ(GetToolbarIdentifiers(toolbar_), want);
}

TEST_F(ToolbarSheetTest, TheKeyboardAloneDoesIt)
{
    QDialog* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    QListWidget* available = List(sheet, "availableItems");
    QListWidget* current = List(sheet, "toolbarItems");
    // Starts with focus in the available list, on row 0 (Separator), while the toolbar list's
    // current row is One.
    EXPECT_TRUE(available->hasFocus()) << "the sheet starts in the list to add from";
    // A button's mnemonic clicks it as the eye can follow: a moment later.
    auto rowsBecome = [&](std::vector<std::string> const& want) {
        EXPECT_TRUE(Eventually([&] { return Rows(current) == want; })) << ::testing::PrintToString(Rows(current));
    };
    // Down to Three, Alt+A: after the toolbar's first item.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(available->currentItem()->text(), "Three");
    QTest::keyClick(sheet, Qt::Key_A, Qt::AltModifier);
    rowsBecome({"One", "Three", "Separator", "Two"});
    // Alt+T: to the toolbar's list; End, Delete: Two out; Alt+U: Separator
    // before Three.
    QTest::keyClick(sheet, Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(current->hasFocus());
    QTest::keyClick(current, Qt::Key_End);
    // End selects Two and Delete removes it. The current row then falls to Separator, the new last
    // row.
    QTest::keyClick(current, Qt::Key_Delete);
    EXPECT_THAT(Rows(current), ElementsAre("One", "Three", "Separator"));
    EXPECT_EQ(current->currentItem()->text(), "Separator");
    QTest::keyClick(sheet, Qt::Key_U, Qt::AltModifier);
    rowsBecome({"One", "Separator", "Three"});
    // Alt+R removes too; Return is OK.
    QTest::keyClick(current, Qt::Key_Home);
    QTest::keyClick(sheet, Qt::Key_R, Qt::AltModifier);
    rowsBecome({"Separator", "Three"});
    // Return goes to whatever widget has focus, and still accepts the sheet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Gone());
    EXPECT_THAT(GetToolbarIdentifiers(toolbar_), ElementsAre(kSep, "three"));

    // Escape is Cancel.
    sheet = Open();
    ASSERT_NE(sheet, nullptr);
    current = List(sheet, "toolbarItems");
    // The reopened sheet starts on Separator again. Down picks Space, and Alt+A adds it after the
    // toolbar's first row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(sheet, Qt::Key_A, Qt::AltModifier);
    rowsBecome({"Separator", "Space", "Three"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(Gone());
    EXPECT_THAT(GetToolbarIdentifiers(toolbar_), ElementsAre(kSep, "three"));
}

// Starts from a non-default toolbar, so the button visibly puts back the handler's defaults and
// rebuilds the available list to match.
TEST_F(ToolbarSheetTest, UseDefaultSetPutsBackTheHandlersDefaults)
{
    ASSERT_EQ(SetToolbarIdentifiers(toolbar_, {"four", kToolbarFlexibleSpaceIdentifier, "three"}), kNoErr);
    QDialog* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_THAT(Rows(List(sheet, "toolbarItems")), ElementsAre("Four", "Flexible Space", "Three"));
    Press(Button(sheet, "useDefaultSet"));
    EXPECT_THAT(Rows(List(sheet, "toolbarItems")), ElementsAre("One", "Separator", "Two"));
    EXPECT_THAT(Rows(List(sheet, "availableItems")),
                ElementsAre("Separator", "Space", "Flexible Space", "Three", "Four", "Customize"));
    Press(ButtonText(sheet, "OK"));
    ASSERT_TRUE(Gone());
    EXPECT_THAT(GetToolbarIdentifiers(toolbar_), ElementsAre("one", kSep, "two"));
    EXPECT_EQ(Saved(), "one\n" + kSep + "\ntwo\n");
}

// Responders answer the sheet without showing it. Choice 1 applies the items given, choice 2
// changes nothing, and choice 3 applies the default set whatever items are given.
TEST_F(ToolbarSheetTest, RespondersAnswerTheSheet)
{
    ModalRequest seen;
    struct Case {
        int choice;
        std::vector<std::string> items;
        std::vector<std::string> after;
    } const cases[] = {
        // A button twice and one not allowed: once, and left out.
        {1, {"three", "three", "nine", kSep, "one"}, {"three", kSep, "one"}},
        {2, {"two"}, {"three", kSep, "one"}},
        {3, {}, {"one", kSep, "two"}},
        {1, {}, {"one", kSep, "two"}}, // OK as it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        AddModalResponder(kModalToolbarSheet, [&](const ModalRequest& r, ModalAnswer& a) {
            seen = r;
            a.choice = c.choice;
            a.items = c.items;
            return true;
        });
        const std::vector<std::string> before = GetToolbarIdentifiers(toolbar_);
        ASSERT_EQ(ShowToolbarCustomization(toolbar_), kNoErr);
        ASSERT_TRUE(Gone());
        EXPECT_EQ(GetToolbarIdentifiers(toolbar_), c.after);
        // The responder is offered the toolbar's identifiers as they were before, as its choices.
        EXPECT_EQ(seen.choices, before);
        EXPECT_EQ(seen.window, window_);
        EXPECT_EQ(seen.title, "Customize Toolbar");
    }
    // The request's text lists the available identifiers one per line. After the last case this is
    // the allowed list without the buttons one and two, which the toolbar shows.
    EXPECT_EQ(seen.text, kSep + "\n" + kToolbarSpaceIdentifier + "\n" + kToolbarFlexibleSpaceIdentifier +
                             "\nthree\nfour\n" + kToolbarCustomizeIdentifier);

    // Unanswered, it waits for the user (it keeps nobody waiting), once.
    ASSERT_EQ(ShowToolbarCustomization(toolbar_), kNoErr);
    QTest::qWait(50);
    EXPECT_TRUE(IsToolbarCustomizationShown(toolbar_));
    // Asking again while a sheet is shown opens no second sheet.
    ASSERT_EQ(ShowToolbarCustomization(toolbar_), kNoErr);
    EXPECT_EQ(bridge::WidgetOfWindow(window_)->findChildren<QDialog*>("toolbarSheet").size(), 1);
    // A program that ends cancels it.
    DeclineModals(true);
    DeclineModals(false);
    EXPECT_TRUE(Gone());
}

TEST_F(ToolbarSheetTest, TheContextMenuAndTheCustomizeItemOpenIt)
{
    auto* bar = bridge::WidgetOfWindow(window_)->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(Eventually([&] { return bar->isVisible(); }));
    std::vector<std::string> offered;
    // Answers the toolbar's popup menu with its first entry, numbered from 1, and records what was
    // offered.
    AddModalResponder(kModalPopupMenu, [&](const ModalRequest& r, ModalAnswer& a) {
        offered = r.choices;
        a.choice = 1;
        return true;
    });
    RightClick(bar);
    EXPECT_THAT(offered, ElementsAre("Customize Toolbar\u2026"));
    ASSERT_TRUE(Eventually([&] { return Sheet() != nullptr; }));
    Sheet()->reject();
    ASSERT_TRUE(Gone());

    // The customize item: its picture, the sheet's text, the sheet.
    ASSERT_EQ(SetToolbarIdentifiers(toolbar_, {"one", kToolbarCustomizeIdentifier}), kNoErr);
    ToolbarItemRef item = CopyToolbarItems(toolbar_).back();
    EXPECT_EQ(GetToolbarItemCommand(item), kCommandCustomizeToolbar);
    std::string label;
    GetToolbarItemLabel(item).ToUtf8(label);
    EXPECT_EQ(label, "Customize");
    QToolButton* button = nullptr;
    // Polls until a visible button with the label "Customize" exists; the assertion right after it
    // checks the result.
    Eventually([&] {
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            if (b->isVisible() && b->text() == "Customize")
                button = b;
        return button != nullptr;
    });
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    std::vector<std::string> commands;
    static const EventType cmds[] = {{kEventClassCommand, kEventCommandProcess}};
    // Records every command that reaches the window, so the test can show that clicking the
    // customize item sends none.
    InstallHandler(WindowTarget(window_), cmds, [&](HandlerCall&, Event& e) {
        CommandRecord c;
        e.Get(kParamDirectObject, kTypeCommand, &c);
        commands.push_back(FourCCText(c.commandId));
        return kNoErr;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return Sheet() != nullptr; }));
    EXPECT_TRUE(commands.empty()) << "the item opens the sheet, it sends no command";
    Sheet()->reject();
    ASSERT_TRUE(Gone());

    // Not configurable: no menu.
    offered.clear();
    // A toolbar made without kToolbarIsConfigurable replaces the first one. Right-clicking it must
    // offer no menu and open no sheet.
    ToolbarRef fixed = CreateToolbar("Fixed", 0);
    ASSERT_EQ(SetWindowToolbar(window_, fixed), kNoErr);
    ShowHideWindowToolbar(window_, true, false);
    bar = bridge::WidgetOfWindow(window_)->findChild<QToolBar*>();
    ASSERT_TRUE(Eventually([&] { return bar && bar->isVisible(); }));
    RightClick(bar);
    // Gives any popup that would appear time to reach the responder before the test checks that
    // none was offered.
    QTest::qWait(20);
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(Sheet(), nullptr);
}

TEST_F(ToolbarSheetTest, TheOtherWindowFollowsAndAWindowThatGoesTakesItsSheet)
{
    WindowRef other = MakeWindow(600, 300, false);
    ToolbarRef second = MakeToolbar(other);
    ASSERT_THAT(GetToolbarIdentifiers(second), ElementsAre("one", kSep, "two"));
    // One OK answer with these items changes both toolbars, the other window's included.
    AddModalResponder(kModalToolbarSheet, [](const ModalRequest&, ModalAnswer& a) {
        a.choice = 1;
        a.items = {"two", kToolbarFlexibleSpaceIdentifier, "four"};
        return true;
    });
    ASSERT_EQ(ShowToolbarCustomization(toolbar_), kNoErr);
    ASSERT_TRUE(Gone());
    EXPECT_THAT(GetToolbarIdentifiers(toolbar_), ElementsAre("two", kToolbarFlexibleSpaceIdentifier, "four"));
    EXPECT_THAT(GetToolbarIdentifiers(second), ElementsAre("two", kToolbarFlexibleSpaceIdentifier, "four"));

    // The sheet goes with its window; the toolbar with it.
    ASSERT_EQ(ShowToolbarCustomization(second), kNoErr);
    ASSERT_NE(Sheet(other), nullptr);
    // Disposing of the window closes its sheet and ends its toolbar. Later calls on that toolbar
    // then give kErrTargetGone.
    DisposeWindow(other);
    EXPECT_TRUE(Eventually([&] { return !IsValidToolbar(second); }));
    EXPECT_FALSE(IsToolbarCustomizationShown(second));
    EXPECT_EQ(ShowToolbarCustomization(second), kErrTargetGone);
    // A toolbar no window shows has nothing to show it over.
    ToolbarRef alone = CreateToolbar("Alone", kToolbarIsConfigurable);
    // A toolbar attached to no window gives kErrParamNotFound. It is disposed of directly because
    // no window owns it.
    EXPECT_EQ(ShowToolbarCustomization(alone), kErrParamNotFound);
    DisposeToolbar(alone);
}

} // namespace
