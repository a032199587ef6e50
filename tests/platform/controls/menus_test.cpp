// Menus and icons: the model, the menu bars of windows, status updates and
// commands, command keys and pop-up menus.
#include "platform/controls/controls.h"
#include "platform/draw/icons.h"
#include "platform/draw/icons_qt.h"
#include "platform/menus/menus.h"
#include "tests/platform/events/qt_fixture.h"
#include "tests/support/testutil.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace plat;
using qtfix::QtTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

Text T(const char* s)
{
    return Text::FromUtf8(s);
}

// A menu with the items given as "text:CMND" ("-" a separator).
MenuRef MakeMenu(const char* title, std::vector<std::string> items)
{
    MenuRef m = CreateMenu(T(title));
    int n = 0;
    for (const std::string& item : items) {
        if (item == "-") {
            InsertMenuItem(m, n++, Text(), kMenuItemAttrSeparator, 0);
            continue;
        }
        const size_t colon = item.find(':');
        const std::string code = item.substr(colon + 1);
        InsertMenuItem(m, n++, T(item.substr(0, colon).c_str()), 0,
                       FourCC({code[0], code[1], code[2], code[3], 0}));
    }
    return m;
}

using MenusTest = QtTest;

TEST_F(MenusTest, ItemsAreFoundByCommandThroughSubmenusAndSubmenusAreShared)
{
    MenuRef file = MakeMenu("File", {"New:NEWW", "-", "Open:OPEN"});
    MenuRef recent = MakeMenu("Recent", {"a:REC1", "b:OPEN"});
    InsertMenuItem(file, 2, T("Recent"), 0, 0);
    ASSERT_EQ(SetMenuItemSubmenu(file, 3, recent), kNoErr);
    EXPECT_EQ(MenuRetainCount(recent), 2);

    MenuRef m = nullptr;
    int item = 0;
    ASSERT_EQ(FindMenuItemWithCommand(file, FourCC("REC1"), 1, &m, &item), kNoErr);
    EXPECT_EQ(m, recent);
    EXPECT_EQ(item, 1);
    // The submenu's items come before the items behind it.
    ASSERT_EQ(FindMenuItemWithCommand(file, FourCC("OPEN"), 1, &m, &item), kNoErr);
    EXPECT_EQ(m, recent);
    ASSERT_EQ(FindMenuItemWithCommand(file, FourCC("OPEN"), 2, &m, &item), kNoErr);
    EXPECT_EQ(m, file);
    EXPECT_EQ(item, 4);
    EXPECT_EQ(FindMenuItemWithCommand(file, FourCC("OPEN"), 3, &m, &item), kErrParamNotFound);
    EXPECT_EQ(m, nullptr);

    // A menu may not hang below itself, however deep.
    EXPECT_EQ(SetMenuItemSubmenu(recent, 1, file), kErrBadArgument);
    EXPECT_EQ(SetMenuItemSubmenu(file, 1, file), kErrBadArgument);

    // Copies share the submenu; the last release disposes of it.
    MenuRef copy = CreateMenu();
    ASSERT_EQ(CopyMenuItems(file, 3, 2, copy, 0), kNoErr);
    EXPECT_EQ(CountMenuItems(copy), 2);
    EXPECT_EQ(GetMenuItemSubmenu(copy, 1), recent);
    EXPECT_EQ(MenuRetainCount(recent), 3);
    EXPECT_EQ(CopyMenuItems(file, 4, 2, copy, 0), kErrBadArgument); // beyond the end
    ReleaseMenu(file);
    ReleaseMenu(copy);
    EXPECT_EQ(MenuRetainCount(recent), 1);
    ReleaseMenu(recent);
    EXPECT_FALSE(IsValidMenu(recent));
    EXPECT_EQ(CountMenuItems(recent), 0);
    EXPECT_EQ(InsertMenuItem(recent, 0, T("x"), 0, 0), kErrTargetGone);
}

TEST_F(MenusTest, ShortcutTextsAndKeyMatching)
{
    MenuRef m = MakeMenu("Edit", {"Copy:COPY", "Clear:CLRS", "Break:BRK ", "Find:FIND", "Plain:PLAN"});
    SetMenuItemKey(m, 1, 'c');
    SetMenuItemModifiers(m, 1, 0);
    SetMenuItemKey(m, 2, 'K');
    SetMenuItemModifiers(m, 2, kMenuShiftModifier | kMenuControlModifier);
    SetMenuItemKey(m, 3, kVkF1 + 4);
    ChangeMenuItemAttributes(m, 3, kMenuItemAttrUseVirtualKey, 0);
    SetMenuItemModifiers(m, 3, kMenuNoCommandModifier);
    SetMenuItemKey(m, 4, '/');
    SetMenuItemModifiers(m, 4, kMenuOptionModifier);
    // Command is shown as Ctrl+Shift where the shortcut leaves both free,
    // else as Super.
    EXPECT_EQ(MenuItemShortcutText(m, 1), "Ctrl+Shift+C");
    EXPECT_EQ(MenuItemShortcutText(m, 2), "Super+Ctrl+Shift+K");
    EXPECT_EQ(MenuItemShortcutText(m, 3), "F5");
    EXPECT_EQ(MenuItemShortcutText(m, 4), "Ctrl+Alt+Shift+/");
    EXPECT_EQ(MenuItemShortcutText(m, 5), "");

    auto key = [](uint32_t vk, char32_t ch, uint32_t mods) {
        KeyRecord k;
        k.vk = vk;
        k.ch = ch;
        k.modifiers = mods;
        k.flags = ch ? kKeyHasChar : 0;
        return k;
    };
    struct Case {
        KeyRecord key;
        bool commandOnly;
        int item; // 0: none
    } const cases[] = {
        {key('C', 0, kModControl | kModShift), true, 1},
        {key('C', U'c', kModCommand), true, 1},                // Super: the second binding
        {key('C', U'c', kModCommand | kModCapsLock), true, 1}, // lock keys do not count
        {key('C', U'c', kModControl), false, 0},              // Ctrl+C stays the terminal's
        {key('C', 0, kModCommand | kModShift), true, 0},      // an extra modifier
        {key('C', 0, kModControl | kModShift | kModOption), true, 0},
        {key('K', 11, kModCommand | kModShift | kModControl), true, 2},
        {key('K', 11, kModShift | kModControl), true, 0}, // its own Ctrl+Shift is not Command
        {key(kVkF1 + 4, 0, 0), false, 3},
        {key(kVkF1 + 4, 0, 0), true, 0}, // no Command in it: not before the focus
        {key(kVkOem2, U'/', kModCommand | kModOption), true, 4},
        {key(kVkOem2, 0, kModControl | kModShift | kModOption), true, 4}, // by the key that types it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("vk " + std::to_string(c.key.vk) + " mods " + std::to_string(c.key.modifiers));
        MenuRef found = nullptr;
        int item = 0;
        EXPECT_EQ(MatchMenuKey(nullptr, m, c.key, c.commandOnly, &found, &item), c.item != 0);
        EXPECT_EQ(item, c.item);
    }

    // An item taken without Command, in a submenu hung in after a first
    // key was looked for: Ctrl+PgDn comes before the focus, a plain PgDn
    // does not; the change of its modifiers counts from the next key on.
    MenuRef tabs = MakeMenu("Tabs", {"Next:NEXT"});
    SetMenuItemKey(tabs, 1, kVkNext);
    ChangeMenuItemAttributes(tabs, 1, kMenuItemAttrUseVirtualKey, 0);
    SetMenuItemModifiers(tabs, 1, kMenuControlModifier | kMenuNoCommandModifier | kMenuMatchedWithoutCommand);
    MenuRef found = nullptr;
    int item = 0;
    EXPECT_FALSE(MatchMenuKey(nullptr, m, key(kVkNext, 0, kModControl), true, &found, &item));
    SetMenuItemSubmenu(m, 5, tabs);
    struct Step {
        uint32_t modifiers; // of the item, after kMenuNoCommandModifier | kMenuMatchedWithoutCommand
        uint32_t vk;
        uint32_t typed; // the key's modifiers
        bool taken;
    } const steps[] = {
        {kMenuControlModifier, kVkNext, kModControl, true},
        {kMenuControlModifier, kVkNext, 0, false},
        {kMenuControlModifier, kVkNext, kModShift, false},
        {0, kVkNext, 0, true},
        {0, kVkNext, kModControl, false},
        {0, kVkPrior, 0, false},
        {kMenuShiftModifier, kVkNext, kModShift, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE("item modifiers " + std::to_string(st.modifiers) + " typed " + std::to_string(st.typed));
        SetMenuItemModifiers(tabs, 1, st.modifiers | kMenuNoCommandModifier | kMenuMatchedWithoutCommand);
        found = nullptr;
        item = 0;
        EXPECT_EQ(MatchMenuKey(nullptr, m, key(st.vk, 0, st.typed), true, &found, &item), st.taken);
        EXPECT_EQ(found, st.taken ? tabs : nullptr);
    }
    // Without the mark it is only shown, and typed keys pass.
    SetMenuItemModifiers(tabs, 1, kMenuNoCommandModifier);
    EXPECT_FALSE(MatchMenuKey(nullptr, m, key(kVkNext, 0, 0), true, &found, &item));
    EXPECT_TRUE(MatchMenuKey(nullptr, m, key(kVkNext, 0, 0), false, &found, &item));
    ReleaseMenu(tabs);
    ReleaseMenu(m);
}

// A shortcut's letter is shown and matched as the C locale folds it: a
// Turkish locale folds "i" to a dotted capital that no byte holds, and
// Ctrl+Shift+I would neither read "I" nor be found for the key I.
TEST_F(MenusTest, ShortcutLettersUnderATurkishLocale)
{
    MenuRef m = MakeMenu("View", {"Info:INFO"});
    SetMenuItemKey(m, 1, 'i');
    SetMenuItemModifiers(m, 1, 0);
    const int rc = testutil::RunUnderTurkishLocale([m] {
        int failed = 0;
        auto check = [&failed](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "%s\n", what);
                ++failed;
            }
        };
        check(MenuItemShortcutText(m, 1) == "Ctrl+Shift+I", "text");
        KeyRecord key;
        key.vk = 'I';
        key.modifiers = kModControl | kModShift;
        int item = 0;
        check(MatchMenuKey(nullptr, m, key, true, nullptr, &item) && item == 1, "Ctrl+Shift+I");
        return failed;
    });
    ReleaseMenu(m);
    if (rc == testutil::kNoTurkishLocale)
        GTEST_SKIP() << "no Turkish locale that folds otherwise can be made here (localedef, the locales package)";
    EXPECT_EQ(rc, 0);
}

class MenuBarTest : public QtTest {
protected:
    void SetUp() override
    {
        window_ = MakeWindow(400, 200);
        root_ = CreateMenu();
        file_ = MakeMenu("File", {"New:NEWW", "Open:OPEN", "-", "Close:clos"});
        InsertMenuItem(root_, 0, T("File"), 0, 0);
        SetMenuItemSubmenu(root_, 1, file_);
        ReleaseMenu(file_);
        ASSERT_EQ(SetWindowMenuBar(window_, root_), kNoErr);
        ReleaseMenu(root_);
        focus_ = CreateUserPane(WindowContentView(window_), {0, 0, 50, 50}, {FourCC("FOCS"), 1});
        SetKeyboardFocus(focus_);
        static const EventType cmds[] = {{kEventClassCommand, kEventCommandProcess},
                                         {kEventClassCommand, kEventCommandUpdateStatus}};
        // The focused view sees commands first; the window after it.
        for (TargetRef t : {ViewTarget(focus_), WindowTarget(window_)}) {
            InstallHandler(t, cmds, [this, t](HandlerCall&, Event& e) {
                CommandRecord cmd;
                e.Get(kParamDirectObject, kTypeCommand, &cmd);
                log_.push_back(std::string(t == WindowTarget(window_) ? "window " : "view ") +
                               std::to_string(e.Kind()) + " " + FourCCText(cmd.commandId) + " " +
                               std::to_string(cmd.menuItem));
                if (e.Kind() == kEventCommandUpdateStatus && cmd.commandId == FourCC("OPEN"))
                    EnableMenuItem(reinterpret_cast<MenuRef>(cmd.source), static_cast<int>(cmd.menuItem), false);
                return t == WindowTarget(window_) ? kNoErr : kErrEventNotHandled;
            });
        }
    }
    QMenuBar* Bar() { return bridge::WidgetOfWindow(window_)->findChild<QMenuBar*>(); }

    WindowRef window_ = nullptr;
    MenuRef root_ = nullptr;
    MenuRef file_ = nullptr;
    ViewRef focus_ = nullptr;
};

TEST_F(MenuBarTest, EachWindowCarriesItsBarWithTheHelpMenuLast)
{
    ReleaseHelpMenu();
    EXPECT_EQ(GetWindowMenuBar(window_), root_);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File"));
    // The bar is a widget of the window itself: the application was made
    // so that Qt asks no desktop service for a global menu bar.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeMenuBar));
    ASSERT_NE(Bar(), nullptr);
    EXPECT_FALSE(Bar()->isNativeMenuBar());
    EXPECT_EQ(Bar()->parentWidget(), bridge::WidgetOfWindow(window_));
    MenuRef help = GetHelpMenu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(GetHelpMenu(), help);
    EXPECT_EQ(CountMenuItems(help), 1);
    EXPECT_EQ(GetMenuItemCommand(help, 1), kCommandAppHelp);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File", "Help"));
    SetMenuTitle(file_, T("Datei & mehr"));
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("Datei & mehr", "Help"));

    // Another window, another bar; a disposed window lets its root go.
    WindowRef other = MakeWindow(200, 100, false);
    MenuRef root = CreateMenu();
    SetWindowMenuBar(other, root);
    EXPECT_EQ(MenuRetainCount(root), 2);
    EXPECT_THAT(MenuBarTitles(other), ElementsAre("Help"));
    DisposeWindow(other);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProcessPendingEvents(100);
    MenuBarTitles(window_); // brings the bars up to date
    EXPECT_EQ(MenuRetainCount(root), 1);
    ReleaseMenu(root);
    ReleaseHelpMenu();
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("Datei & mehr"));
}

TEST_F(MenuBarTest, TheBarIsMadeAgainOnlyWhenItsMenusOrTitlesChange)
{
    ReleaseHelpMenu();
    auto firstItem = [](QAction* title) {
        emit title->menu()->aboutToShow();
        return title->menu()->actions().value(0) ? title->menu()->actions().value(0)->text() : QString();
    };
    ASSERT_THAT(MenuBarTitles(window_), ElementsAre("File"));
    QList<QAction*> const before = Bar()->actions();
    // The items of a menu change: they are filled as it opens, and the
    // bar keeps its actions.
    ASSERT_EQ(SetMenuItemText(file_, 1, T("New Window")), kNoErr);
    EnableMenuItem(file_, 2, false);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File"));
    EXPECT_EQ(Bar()->actions(), before);
    EXPECT_EQ(firstItem(Bar()->actions().at(0)), "New Window");

    // A menu added, a menu put in another's place under the same title, a
    // title changed: each shows.
    MenuRef edit = MakeMenu("Edit", {"Copy:copy"});
    InsertMenuItem(root_, 1, T("Edit"), 0, 0);
    SetMenuItemSubmenu(root_, 2, edit);
    ReleaseMenu(edit);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File", "Edit"));
    EXPECT_EQ(firstItem(Bar()->actions().at(1)), "Copy");
    MenuRef other = MakeMenu("Edit", {"Paste:past"});
    SetMenuItemSubmenu(root_, 2, other);
    ReleaseMenu(other);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File", "Edit"));
    EXPECT_EQ(firstItem(Bar()->actions().at(1)), "Paste");
    SetMenuTitle(other, T("Bearbeiten"));
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File", "Bearbeiten"));
    EXPECT_EQ(firstItem(Bar()->actions().at(1)), "Paste");
    EXPECT_EQ(firstItem(Bar()->actions().at(0)), "New Window");

    // The Help menu comes last; the menus before it keep their actions,
    // and go where a menu before them goes.
    QList<QAction*> const two = Bar()->actions();
    ASSERT_NE(GetHelpMenu(), nullptr);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("File", "Bearbeiten", "Help"));
    EXPECT_EQ(Bar()->actions().mid(0, 2), two);
    std::string helpItem;
    GetMenuItemText(GetHelpMenu(), 1).ToUtf8(helpItem);
    EXPECT_EQ(firstItem(Bar()->actions().at(2)).toStdString(), helpItem);
    DeleteMenuItem(root_, 1);
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("Bearbeiten", "Help"));
    EXPECT_EQ(firstItem(Bar()->actions().at(0)), "Paste");
    ReleaseHelpMenu();
    EXPECT_THAT(MenuBarTitles(window_), ElementsAre("Bearbeiten"));
}

TEST_F(MenuBarTest, OpeningAMenuUpdatesItsItemsAndAChoiceGoesToTheFocusChain)
{
    QMenu* menu = Bar()->actions().at(0)->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(SetMenuItemHelpText(file_, 2, T("Nothing to open here")), kNoErr);
    EXPECT_EQ(SetMenuItemHelpText(file_, 9, T("x")), kErrBadArgument);
    emit menu->aboutToShow();
    EXPECT_THAT(log_, ElementsAre("view 2 NEWW 1", "window 2 NEWW 1", "view 2 OPEN 2", "window 2 OPEN 2",
                                  "view 2 clos 4", "window 2 clos 4"));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled()); // the handler disabled it
    EXPECT_TRUE(actions[2]->isSeparator());
    // A disabled item's help tag says why, under the pointer.
    EXPECT_EQ(actions[1]->toolTip(), "Nothing to open here");
    menu->popup(QPoint(10, 10)); // fills the menu anew
    QList<QAction*> const shownActions = menu->actions();
    ASSERT_EQ(shownActions.size(), 4);
    QRect const where = menu->actionGeometry(shownActions[1]);
    QHelpEvent hover(QEvent::ToolTip, where.center(), menu->mapToGlobal(where.center()));
    QCoreApplication::sendEvent(menu, &hover);
    auto const shown = [](bool wanted) {
        for (int i = 0; i < 300 && ShownHelpTag().empty() == wanted; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return ShownHelpTag();
    };
    EXPECT_EQ(shown(true), "Nothing to open here");
    QRect const plain = menu->actionGeometry(shownActions[0]);
    QHelpEvent other(QEvent::ToolTip, plain.center(), menu->mapToGlobal(plain.center()));
    QCoreApplication::sendEvent(menu, &other);
    EXPECT_EQ(shown(false), "") << "an item without a help tag shows none";
    menu->hide();
    log_.clear();
    actions[3]->trigger();
    EXPECT_THAT(log_, ElementsAre("view 1 clos 4", "window 1 clos 4"));
}

TEST_F(MenuBarTest, CommandKeysAreTheMenusBeforeAnyView)
{
    SetMenuItemKey(file_, 1, 'N');
    SetMenuItemModifiers(file_, 1, 0);
    SetMenuItemKey(file_, 2, 'O');
    SetMenuItemModifiers(file_, 2, 0);
    KeyRecord k;
    k.vk = 'N';
    k.ch = U'n';
    k.flags = kKeyHasChar;
    k.modifiers = kModCommand;
    EXPECT_TRUE(ProcessMenuKey(window_, k, true));
    EXPECT_THAT(log_, ElementsAre("view 2 NEWW 1", "window 2 NEWW 1", "view 1 NEWW 1", "window 1 NEWW 1"));
    // A disabled item keeps its key but sends nothing.
    log_.clear();
    k.vk = 'O';
    k.ch = U'o';
    EXPECT_TRUE(ProcessMenuKey(window_, k, true));
    EXPECT_THAT(log_, ElementsAre("view 2 OPEN 2", "window 2 OPEN 2"));
    log_.clear();
    k.flags |= kKeyRelease;
    EXPECT_FALSE(ProcessMenuKey(window_, k, true));
    k.flags = kKeyHasChar;
    k.vk = 'Q';
    k.ch = U'q';
    EXPECT_FALSE(ProcessMenuKey(window_, k, true));
    EXPECT_THAT(log_, IsEmpty());
}

TEST_F(MenuBarTest, PopUpMenusAreAnsweredByCommandOrItem)
{
    MenuRef popup = MakeMenu("", {"Copy:COPY", "Paste:PAST", "-", "All:SALL"});
    std::vector<std::string> offered;
    AddModalResponder(kModalPopupMenu, [&](const ModalRequest& r, ModalAnswer& a) {
        offered = r.choices;
        a.value = FourCC("SALL");
        return true;
    });
    MenuRef m = nullptr;
    int item = 0;
    ASSERT_EQ(PopUpMenuSelect(popup, window_, PointI{100, 100}, &m, &item), kNoErr);
    EXPECT_EQ(m, popup);
    EXPECT_EQ(item, 4);
    EXPECT_THAT(offered, ElementsAre("Copy", "Paste", "", "All"));
    EXPECT_EQ(log_.back(), "window 1 SALL 4");

    // By item; a separator or a disabled item chooses nothing.
    for (int choice : {1, 3}) {
        log_.clear();
        AddModalResponder(kModalPopupMenu, [choice](const ModalRequest&, ModalAnswer& a) {
            a.choice = choice;
            return true;
        });
        PopUpMenuSelect(popup, window_, PointI{100, 100}, &m, &item);
        EXPECT_EQ(item, choice == 1 ? 1 : 0);
        const bool sent = std::find(log_.begin(), log_.end(), "window 1 COPY 1") != log_.end();
        EXPECT_EQ(sent, choice == 1);
    }
    // In test mode without a responder nothing is chosen.
    log_.clear();
    PopUpMenuSelect(popup, window_, PointI{100, 100}, &m, &item);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(item, 0);
    EXPECT_THAT(log_, ElementsAre("view 2 COPY 1", "window 2 COPY 1", "view 2 PAST 2", "window 2 PAST 2",
                                  "view 2 SALL 4", "window 2 SALL 4")); // only the status updates
    auto picture = DrawMenuPicture(popup, window_);
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(picture->Width(), 20);
    EXPECT_GT(picture->Height(), 30);
    ReleaseMenu(popup);
}

// A registration at a path reads nothing: the file is read when the picture
// is first needed, as it is then (one that is missing or no PNG then gives
// the null image, and its pair stays registered).
TEST_F(MenusTest, IconsRegisteredAtAPathAreReadWhenFirstDrawn)
{
    const std::string shipped = std::string(std::getenv("QOR_STAGE_DIR")) + "/share/qor/Resources/Icons/online.png";
    const std::string later = ::testing::TempDir() + "menus_test_written_later.png";
    const std::string text = ::testing::TempDir() + "menus_test_text_at_path.png";
    std::remove(later.c_str());
    std::ofstream(text, std::ios::binary | std::ios::trunc) << "not a picture\n";
    const OSType creator = FourCC("TSTP");
    EXPECT_EQ(RegisterIconAtPath(creator, 1, ""), nullptr);
    IconRef written = RegisterIconAtPath(creator, 1, later);
    IconRef notPng = RegisterIconAtPath(creator, 2, text);
    ASSERT_NE(written, nullptr);
    ASSERT_NE(notPng, nullptr);
    std::filesystem::copy_file(shipped, later);
    EXPECT_EQ(IconImage(written).Width(), 32);
    EXPECT_TRUE(IconImage(notPng).IsNull());
    IconRef again = GetIconRef(creator, 2);
    EXPECT_EQ(again, notPng);
    for (IconRef icon : {written, notPng, again})
        ReleaseIconRef(icon);
    EXPECT_EQ(UnregisterIcon(creator, 1), kNoErr);
    EXPECT_EQ(UnregisterIcon(creator, 2), kNoErr);
    std::remove(later.c_str());
    std::remove(text.c_str());
}

// A registered icon: a file that is no PNG (or only its header's start) is
// refused at once, a picture's pixels come on first use, and the icon
// lives while a reference to it does (a menu's too) after it was
// unregistered.
TEST_F(MenusTest, IconsLiveWhileReferenced)
{
    const std::string path = std::string(std::getenv("QOR_STAGE_DIR")) + "/share/qor/Resources/Icons/online.png";
    const OSType creator = FourCC("TEST");
    EXPECT_EQ(RegisterIconFromFile(creator, 1, "/nonexistent.png"), nullptr);
    // Pixels are decoded on first use, but a file that is no PNG is refused
    // at once.
    const std::string text = ::testing::TempDir() + "menus_test_not_a_picture.png";
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // Only the header is read: its signature and a header chunk giving a
    // size are what makes a picture.
    auto header = [&](const char* type, uint32_t width, uint32_t height) {
        std::string h = signature + std::string("\0\0\0\x0d", 4) + type;
        for (uint32_t v : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                h += static_cast<char>((v >> shift) & 0xff);
        return h + std::string(17, '\0');
    };
    for (const std::string& content : {std::string("not a picture\n"), signature, header("IHDR", 32, 32).substr(0, 23),
                                       header("IDAT", 32, 32), header("IHDR", 0, 32), header("IHDR", 32, 0)}) {
        std::ofstream(text, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(RegisterIconFromFile(creator, 1, text), nullptr) << content.size() << " bytes";
    }
    std::ofstream(text, std::ios::binary | std::ios::trunc) << header("IHDR", 32, 32);
    IconRef headerOnly = RegisterIconFromFile(creator, 1, text);
    EXPECT_NE(headerOnly, nullptr);
    ReleaseIconRef(headerOnly);
    EXPECT_EQ(UnregisterIcon(creator, 1), kNoErr);
    std::remove(text.c_str());
    IconRef icon = RegisterIconFromFile(creator, 1, path);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(IconImage(icon).Width(), 32);
    IconRef again = GetIconRef(creator, 1);
    EXPECT_EQ(again, icon);

    // A menu keeps its own reference.
    MenuRef m = MakeMenu("", {"Online:ONLN"});
    SetMenuItemIcon(m, 1, icon);
    ReleaseIconRef(icon);
    ReleaseIconRef(again);
    ASSERT_EQ(UnregisterIcon(creator, 1), kNoErr);
    EXPECT_EQ(GetIconRef(creator, 1), nullptr);
    EXPECT_TRUE(IsValidIconRef(icon));
    EXPECT_FALSE(IconImage(GetMenuItemIcon(m, 1)).IsNull());
    ReleaseMenu(m);
    EXPECT_FALSE(IsValidIconRef(icon));
    EXPECT_TRUE(IconImage(icon).IsNull());
    EXPECT_EQ(ReleaseIconRef(icon), kErrTargetGone);
    EXPECT_EQ(UnregisterIcon(creator, 1), kErrParamNotFound);
}

} // namespace
