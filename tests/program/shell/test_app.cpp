// Main windows offscreen with their sessions on the local shell: start-up,
// tabs, the session table, a shell that ends, the layout, the event layer,
// the hand-over of a tab from another instance and the application events.
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/shell/chatbar.h"
#include "program/shell/userbar.h"

#include "program/shell/status.h"
#include "program/shell/tabs.h"

#include "platform/events/windows.h"
#include "platform/services/folders.h"
#include "velmot/core/hash.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winlists.h"

#include "platform/events/modal.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// The sessions of a window in tab order.
std::vector<SESSION*> Sessions(APP& app)
{
    // Indexes 0 to GetNumSessions()-1, so the vector holds the sessions in tab order. It is a
    // snapshot taken at the time of the call and does not follow later changes to the window.
    std::vector<SESSION*> out;
    for (int i = 0; i < app.GetNumSessions(); ++i)
        out.push_back(app.GetSessionPtr(i));
    return out;
}

} // namespace

TEST_F(AppTest, StartsWithOneTabRunningTheShell)
{
    // The fixture's Open gives a fresh main window. The checks below expect it to be instance 1,
    // with a norun code of 0 and its start-up finished.
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->NorunCode(), 0);
    EXPECT_TRUE(app->StartupDone());
    EXPECT_EQ(app->Instance(), 1);
    ASSERT_EQ(app->GetNumSessions(), 1);
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->CommLayer.QueryIDFromCurrent(), 11) << "the local shell";
    // Run types the command and waits for the expected text. The shell computes 6*7, and the typed
    // line holds no "42", so seeing 42 shows that a live shell answered.
    ASSERT_TRUE(Run(*s, "echo $((6*7))", "42"));
    ASSERT_NE(app->Tabsbar(), nullptr);
    EXPECT_EQ(app->Tabsbar()->NumButtons(), 1);
    EXPECT_EQ(app->Tabsbar()->ActiveIndex(), 0);
    // ONLINE is set only once the connection comes up, so it is polled for up to 5000 ms instead
    // of being read once.
    EXPECT_TRUE(Pump([&] { return app->Tabsbar()->Info(0).Flags & TABS_TABINFO::ONLINE; }, 5000))
        << "the lamp shows the connection";
    // rfind with position 0 can only match at the start, so this checks that the window title
    // begins with "QOR/". The whole title is printed if it does not.
    EXPECT_EQ(std::string(app->GetText().Buf()).rfind("QOR/", 0), 0u) << app->GetText().Buf();
    // The test expects the environment variable QORINSTANCE to carry the window's instance number
    // as text, here "1".
    char const* instance = getenv("QORINSTANCE");
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance, "1");
}

// A start without a connection to make offers the quick connect after the
// tip of the day, filled with the local shell on "localhost" while the
// history is empty. Clearing its start-up box (also when cancelled) is kept:
// the next start offers nothing.
TEST_F(AppTest, TheStartOffersTheQuickConnect)
{
    // The quick connect's dialog is told apart from the other modal windows by this title, read
    // from the resource IDS_QUICK_TITLE.
    std::string const title = OSYS::GetStringFromResource("IDS_QUICK_TITLE", const_cast<char*>("Layouts")).Buf();
    // The parameter type char const (&)[5] binds only to a four-letter literal with its
    // terminator. So id("EDIT", 30) compiles and a longer or shorter kind does not.
    auto id = [](char const (&kind)[5], int n) { return CONTROLID{plat::FourCC(kind), n}; };
    std::string host, device;
    // -1 means the dialog has not been seen yet. The responder stores the check box's value there,
    // so the Pump below waits for box >= 0.
    int box = -1;
    // The process's first window shows the tip of the day first.
    plat::AddModalResponder(
        plat::kModalWindow, [](plat::ModalRequest const& r, plat::ModalAnswer&) { return CloseStartupTip(r); }, -1);
    plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            // Any other modal window returns false here, leaving it to the other responders.
            if (r.title != title)
                return false;
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            host = CONTROL(p, id("EDIT", 30)).GetText().Buf();
            device = POPUPBOX(p, id("DROP", 20)).GetSelectedItemText(0).Buf();
            // The box is read before it is cleared. box therefore records what the dialog showed,
            // and the cleared value is what the settings must keep after the cancel.
            box = CONTROL(p, id("CHEC", 15)).GetControlValue();
            CONTROL(p, id("CHEC", 15)).SetControlValue(0);
            // Cancelling instead of connecting leaves the tab with the shell it started with,
            // which the Run below checks.
            PressCancel(r.window);
            return true;
        },
        1);
    // The new window is appended after the existing ones, so it is found at index before.
    int const before = Qor().WindowCount();
    // The argument text "/Q" travels as a strdup copy cast to the message word. The count is
    // checked right after, so the window is expected to exist once delivery returns.
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                              reinterpret_cast<MSGWORD>(strdup("/Q")), 0);
    ASSERT_EQ(Qor().WindowCount(), before + 1);
    TESTAPP* app = static_cast<TESTAPP*>(Qor().Window(before));
    // This start is expected to give a StartOffer of 8381. The next start, after the box was
    // cleared, gives 0.
    EXPECT_EQ(app->StartOffer(), 8381);
    ASSERT_TRUE(Pump([&] { return box >= 0; })) << "the quick connect showed";
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(device, s->CommLayer.QueryNameFromID(11).Buf());
    // The box shows ticked because AutoShow was 2 at this start. Clearing it, even on a cancel,
    // must store 0.
    EXPECT_EQ(box, 1) << "ticked while AutoShow is 2";
    EXPECT_EQ(app->Settings().data.AutoShow, 0) << "the cleared box is kept";
    ASSERT_TRUE(Run(*s, "echo $((6*7))", "42")) << "cancelled, the tab keeps its shell";

    // QuickConnectsCancelled counts the quick connects cancelled so far. Comparing it after a 300
    // ms spin shows that no second dialog came up.
    int const cancelled = QuickConnectsCancelled;
    TESTAPP* next = Open();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->StartOffer(), 0);
    Spin(300);
    EXPECT_EQ(QuickConnectsCancelled, cancelled) << "nothing offered";
    // AutoShow was saved as 0 above, so it is put back to 2 and saved again. Later starts then
    // offer the quick connect once more.
    app->Settings().data.AutoShow = 2;
    app->Settings().Save();
}

TEST_F(AppTest, TabsSwitchDragAndClose)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    // Each 8421 event adds one tab. Two of them on top of the start's tab give the three sessions
    // asserted next.
    app->ProcessEvent(8421, 0, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 3);
    std::vector<SESSION*> s = Sessions(*app);
    EXPECT_EQ(app->GetCurrentSession(), s[2]) << "a new tab comes to the front";
    EXPECT_EQ(app->Tabsbar()->ActiveIndex(), 2);
    {
        // The bar's font is loaded when the bar first shows: its height is
        // that of the bar's font, 8-point bold, and room around it.
        WINDC dc(nullptr, RECT{}, false);
        COREFONT* font = dc.LoadFont("8B.Helv", 1252);
        ASSERT_NE(font, nullptr);
        dc.SelectFont(font);
        int const fontHeight = dc.GetFontSize().cy;
        // The font is deselected before it is destroyed, so the context never holds a freed font.
        dc.DeselectFont(font);
        dc.DestroyFont(font);
        ASSERT_GT(fontHeight, 0);
        // For example, a font 13 pixels high must give a tab bar 29 pixels high.
        EXPECT_EQ(app->Tabsbar()->QuerySizeY(), fontHeight + 16);
    }
    // Tab i echoes 40+i as computed by its own shell: tab 0 shows tab40, tab 1 tab41, tab 2 tab42.
    // The expected text never appears in the typed command.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Run(*s[static_cast<size_t>(i)], "echo tab$((40+" + std::to_string(i) + "))",
                        "tab4" + std::to_string(i)));
    // tab41 was printed only in tab 1, so its absence from tab 0 shows that the screens are
    // separate.
    EXPECT_FALSE(Shows(*s[0], "tab41")) << "each tab has its own shell";

    // With three tabs and tab 2 current, 8422 is expected to reach tab 0 and 8423 to come back to
    // tab 2, so both directions wrap.
    app->ProcessEvent(8422, 0, nullptr);
    EXPECT_EQ(app->GetCurrentSession(), s[0]) << "next from the last wraps to the first";
    app->ProcessEvent(8423, 0, nullptr);
    EXPECT_EQ(app->GetCurrentSession(), s[2]) << "previous from the first wraps to the last";
    EXPECT_TRUE(s[2]->IsVisible());
    EXPECT_FALSE(s[0]->IsVisible()) << "only the current tab's terminal shows";

    // The use counts are taken before the drag to show that reordering moves the pointers without
    // taking or giving up holds.
    std::vector<int> uses;
    for (SESSION* x : s)
        uses.push_back(x->UseCount());
    // Dragging index 0 to index 2 moves s[0] to the end, giving s[1], s[2], s[0]. The current
    // session stays s[0], now at index 2.
    app->DragSession(0, 2);
    EXPECT_EQ(Sessions(*app), (std::vector<SESSION*>{s[1], s[2], s[0]}));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(s[i]->UseCount(), uses[i]) << "the use counts stay";
    // Each tab button's user data must follow the table, so button i points at the same session as
    // GetSessionPtr(i) after the move.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(app->Tabsbar()->GetUserdata(i), app->GetSessionPtr(i)) << "tab i is session i";
    EXPECT_EQ(app->Tabsbar()->ActiveIndex(), 2);
    EXPECT_EQ(app->GetCurrentSession(), s[0]);

    // Closing the current middle tab activates the one after it; the
    // closed session goes once nothing holds it.
    app->SwitchSession(1);
    // After the drag, index 1 holds s[2], so the middle of three tabs is current here.
    ASSERT_EQ(app->GetCurrentSession(), s[2]);
    int const heldBefore = s[2]->UseCount();
    {
        // The holder takes a use of its own on s[2] for this block, so the closed session cannot
        // be deleted until the block ends.
        CURRENTSESSIONPTR holder(s[2]);
        ASSERT_EQ(app->CloseSession(1), 1);
        EXPECT_EQ(app->GetCurrentSession(), s[0]);
        EXPECT_EQ(app->GetNumSessions(), 2);
        // The count is unchanged because the holder added one use and the table released its own.
        EXPECT_EQ(s[2]->UseCount(), heldBefore) << "the table gave up its hold, the holder keeps one";
        // 700 ms gives the periodic tick time to run. The session must still sit in the dead list
        // while it is held.
        Spin(700);
        EXPECT_EQ(app->DeadSessionCount(), 1) << "held: not deleted";
    }
    // Once the holder's scope has ended, a tick within 3 seconds is expected to delete the session
    // and empty the dead list.
    EXPECT_TRUE(Pump([&] { return app->DeadSessionCount() == 0; }, 3000)) << "deleted at a tick once free";

    // Closing the current last tab activates the one before it.
    ASSERT_EQ(app->GetCurrentSession(), s[0]);
    // Only s[1] and s[0] are left, and s[0] is last at index 1. Closing it makes s[1] at index 0
    // current.
    ASSERT_EQ(app->CloseSession(1), 1);
    EXPECT_EQ(app->GetCurrentSession(), s[1]);
    EXPECT_EQ(app->GetNumSessions(), 1);
}

TEST_F(AppTest, ShellThatEndsClosesItsTabOrLeavesItOffline)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    SESSION* second = app->GetSessionPtr(1);
    // The second tab must be online before exit is typed; otherwise the loss of ONLINE below would
    // prove nothing.
    ASSERT_TRUE(Pump([&] { return app->Tabsbar()->Info(1).Flags & TABS_TABINFO::ONLINE; }, 5000));

    // The setting is changed before exit is typed, so it is in force when the shell ends.
    app->Settings().data.DisconCloseTab = 0;
    // The carriage return submits the command the way Enter does.
    Type(*second, L"exit\r");
    ASSERT_TRUE(Pump([&] { return !(app->Tabsbar()->Info(1).Flags & TABS_TABINFO::ONLINE); }, 10000));
    // WASONLINE stays set after ONLINE clears, which marks a tab that had a connection.
    EXPECT_TRUE(app->Tabsbar()->Info(1).Flags & TABS_TABINFO::WASONLINE);
    EXPECT_EQ(app->GetNumSessions(), 2) << "without the setting the tab stays";

    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 3);
    SESSION* third = app->GetSessionPtr(2);
    ASSERT_TRUE(Pump([&] { return app->Tabsbar()->Info(2).Flags & TABS_TABINFO::ONLINE; }, 5000));
    app->Settings().data.DisconCloseTab = 1;
    // With SafAskHangup cleared, no confirmation question stops the tab from closing on its own.
    app->Settings().data.SafAskHangup = 0;
    Type(*third, L"exit\r");
    ASSERT_TRUE(Pump([&] { return app->GetNumSessions() == 2; }, 10000)) << "the tab closes with its shell";
    // FindSessionIdx gives -1 for a pointer that is no longer in the table. The pointer is only
    // compared here and never dereferenced.
    EXPECT_EQ(app->FindSessionIdx(third), -1);
}

TEST_F(AppTest, ScrollBarFollowsTheScrollback)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    // A nonzero ScrollbarState means the bar is shown, and the test needs it in order to read the
    // bar's range.
    ASSERT_NE(app->ScrollbarState(), 0) << "the standard settings show the scroll bar";
    SCROLLBAR* bar = app->ScrollBar();
    ASSERT_TRUE(Run(*s, "seq 1 150", "150"));
    int rows = 0, cols = 0;
    // GetWinSize fills the columns first and then the rows. Only the rows are used: they are the
    // lines that stay on the screen.
    s->Screen.GetWinSize(&cols, &rows);
    // The range holds every line scrolled off the screen; the thumb stays
    // at the bottom with the live screen. (The bar is brought up to date
    // after the text: the shell's prompt after "150" may scroll one line
    // more while it is pending, so both are waited for.)
    EXPECT_TRUE(Pump([&] { return bar->GetControlMaximum() >= 150 - rows; }, 5000)) << bar->GetControlMaximum();
    // This wait is not asserted itself. The EXPECT after it reports both values if they still
    // differ.
    Pump([&] { return bar->GetControlValue() == s->Scrollback.QueryFilled(); }, 5000);
    EXPECT_EQ(bar->GetControlValue(), s->Scrollback.QueryFilled());
}

TEST_F(AppTest, TerminalSnapsToWholeCells)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* s = app->GetCurrentSession();
    int cw = 0, ch = 0;
    // The cell width and height. Every terminal size below must be a whole multiple of them.
    s->QueryFontSize(&cw, &ch);
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, 0);
    // The check ties three sizes together. The terminal is whole cells. The client width is the
    // terminal plus 2 plus the scroll bar. The client height is the terminal plus 2 plus the tab
    // bar, status line, user bar and chat bar.
    auto check = [&](char const* when) {
        SIZE const term = s->CONTROL::GetSize();
        EXPECT_EQ(term.cx % cw, 0) << when;
        EXPECT_EQ(term.cy % ch, 0) << when;
        SIZE const client = app->GetClientSize();
        // SCROLLWIDTH counts only while the scroll bar is shown.
        int const scroll = app->ScrollbarState() == 0 ? 0 : APP::SCROLLWIDTH;
        EXPECT_EQ(client.cx, term.cx + 2 + scroll) << when;
        // A window without a status line has no Statusline object, so that height counts as 0.
        int const status = app->Statusline() ? app->Statusline()->QueryHeight(nullptr, 0) : 0;
        int const bars = app->Userbar()->QueryHeight(s, client.cx) + app->Chatbar()->QueryHeight(s, client.cx);
        EXPECT_EQ(client.cy, term.cy + 2 + app->Tabsbar()->QuerySizeY() + status + bars) << when;
        int cols = 0, rows = 0;
        s->Screen.GetWinSize(&cols, &rows);
        // The screen's cell counts must agree with the pixel sizes, for example 80 columns of 8
        // pixels for 640.
        EXPECT_EQ(cols * cw, term.cx) << when;
        EXPECT_EQ(rows * ch, term.cy) << when;
    };
    check("at start");
    RECT const r = app->GetRect();
    // The window grows by 3 cells plus 5 pixels across and 2 cells plus 3 pixels down. The layout
    // must snap away the odd 5 and 3 pixels for the check to pass.
    app->Move(r.left, r.top, r.right - r.left + 3 * cw + 5, r.bottom - r.top + 2 * ch + 3);
    // The layout follows the move. Once the laid-out width equals the client width, it has run at
    // the new size.
    Pump([&] { return app->LastLaidOutSize().cx == app->GetClientSize().cx; }, 3000);
    Spin(100);
    check("after a resize");
    SIZE const before = app->LastLaidOutSize();
    // MSG_DOSIZING with 1 forces a layout. The comparison right after it expects that layout to
    // have finished already.
    app->SendUserMessage(APP::MSG_DOSIZING, 1, 0);
    EXPECT_EQ(app->LastLaidOutSize().cx, before.cx) << "a forced layout at the same size gives the same";
    EXPECT_EQ(app->LastLaidOutSize().cy, before.cy);

    // Dragging the left edge keeps the right edge where it is.
    plat::RectI const was = plat::GetWindowBounds(app->GetWindow(), false);
    // The left edge moves right by 2 cells less 3 pixels. With cw of 8 that is 13 pixels, and the
    // snap must leave the width exactly 16 smaller with the right edge unmoved.
    plat::SetWindowBounds(app->GetWindow(), plat::RectI{was.left + 2 * cw - 3, was.top, was.right, was.bottom});
    Spin(100);
    plat::RectI const now = plat::GetWindowBounds(app->GetWindow(), false);
    EXPECT_EQ(now.right, was.right);
    EXPECT_EQ(was.Width() - now.Width(), 2 * cw) << "snapped to whole cells";
    check("after the left edge moved");
}

TEST_F(AppTest, EventsCarryTheirParameterAndFilter)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    // static keeps the text alive after PostEvent returns, since the event is delivered later.
    static char const text[] = "payload";
    app->Events.clear();
    // The parameter goes in as a short. Only its low 16 bits are compared below.
    app->PostEvent(8495, static_cast<short>(0x1234), text);
    // Others (8825 when the window is activated) may come between.
    auto posted = [&] {
        return std::find_if(app->Events.begin(), app->Events.end(),
                            [](TESTAPP::EVENT const& e) { return e.Event == 8495; });
    };
    ASSERT_TRUE(Pump([&] { return posted() != app->Events.end(); }, 3000));
    EXPECT_EQ(posted()->Parm & 0xFFFF, 0x1234);
    EXPECT_EQ(posted()->Text, text);

    auto* s = dynamic_cast<APPSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    // Each case below differs from the first in one thing: the event number, the text pointer, or
    // the filter being off. Only the first is expected to return 1.
    s->EventFilter = true;
    EXPECT_EQ(app->FilterEvent(*s, 8424, 0, nullptr), 1);
    EXPECT_EQ(app->FilterEvent(*s, 8420, 0, nullptr), 0);
    EXPECT_EQ(app->FilterEvent(*s, 8899, 0, nullptr), 0);
    EXPECT_EQ(app->FilterEvent(*s, 8424, 0, reinterpret_cast<char const*>(-1)), 0);
    s->EventFilter = false;
    EXPECT_EQ(app->FilterEvent(*s, 8424, 0, nullptr), 0);

    app->Notices.clear();
    // Two key events in a row must give a single activity notice, since the second comes within 6
    // seconds of the first.
    app->KeyboardEvent(1);
    app->KeyboardEvent(1);
    EXPECT_EQ(std::count(app->Notices.begin(), app->Notices.end(), APP::IPC_CATEGORY | APP::IPC_KEYACTIVITY), 1)
        << "one activity notice for two keys within 6 seconds";
    EXPECT_EQ(app->IpcEvent(APP::IPC_AVAILABLE, 0), 1) << "started, no password";
}

TEST_F(AppTest, HandOverOfATabFromAnotherInstance)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    // Hand-over files live in the runtime folder and are named after the sending process's id plus
    // ".txt".
    std::string const folder = plat::FolderPath(plat::Folder::Runtime, true);
    // write makes the file another instance would leave, sets its mode and returns its path so the
    // file can be removed later.
    auto write = [&](long pid, char const* connect, mode_t mode) {
        std::string const file = folder + std::to_string(pid) + ".txt";
        HASH keys;
        keys["ConnectTo"] = connect;
        keys["SessionProfile"] = "";
        keys["TabTitle"] = "Handed";
        keys["RunScript"] = "";
        keys.Save(file.c_str());
        // chmod after Save sets the mode exactly, whatever mode the new file was created with.
        chmod(file.c_str(), mode);
        return file;
    };
    std::string file = write(4242001, "", 0600);
    // IPC_NEWTAB with 4242001 reads that pid's file, opens a tab named from TabTitle and returns
    // 0.
    EXPECT_EQ(app->IpcEvent(APP::IPC_NEWTAB, 4242001), 0);
    EXPECT_EQ(app->GetNumSessions(), 2);
    // access fails with -1 once the receiver has removed the file after reading it.
    EXPECT_EQ(access(file.c_str(), F_OK), -1) << "the file is taken";
    // The tab name is wide text. It is turned into code page 1252 for the comparison.
    EXPECT_STREQ(STRING(app->Tabsbar()->GetNameWide(1).Buf(), 1252).Buf(), "Handed");

    struct {
        long pid;
        char const* connect;
        mode_t mode;
        char const* why;
    } const refused[] = {
        {4242002, "^SHELL=touch /tmp/never", 0600, "a connect text that runs a program"},
        {4242006, "^EVENT=8215|0|-c \"touch /tmp/never\"", 0600, "an event that runs a program"},
        {4242007, "^EVENT=8424", 0600, "an event of the menus"},
        {4242008, "touch /tmp/never\r", 0600, "a free text, typed into the tab"},
        {4242003, "", 0644, "a file others can read"},
    };
    // Each refused file must leave the count at 2. The test unlinks each file itself so the next
    // case starts without it.
    for (auto const& r : refused) {
        file = write(r.pid, r.connect, r.mode);
        // The return value is not checked here; only the unchanged session count is.
        app->IpcEvent(APP::IPC_NEWTAB, static_cast<unsigned long>(r.pid));
        EXPECT_EQ(app->GetNumSessions(), 2) << r.why;
        unlink(file.c_str());
    }
    std::string const target = folder + "target.txt";
    // The file is written under 4242005 and renamed to target.txt, and 4242004.txt is then made a
    // symbolic link to it. The name the receiver opens is therefore a link to a well-formed file.
    write(4242005, "", 0600);
    rename((folder + "4242005.txt").c_str(), target.c_str());
    ASSERT_EQ(symlink(target.c_str(), (folder + "4242004.txt").c_str()), 0);
    app->IpcEvent(APP::IPC_NEWTAB, 4242004);
    EXPECT_EQ(app->GetNumSessions(), 2) << "a link is not followed";
    unlink((folder + "4242004.txt").c_str());
    unlink(target.c_str());
    // No file exists for 4242099, so no tab opens.
    app->IpcEvent(APP::IPC_NEWTAB, 4242099);
    EXPECT_EQ(app->GetNumSessions(), 2) << "a file that is not there";
}

// A later start with "/TABBED" and "/DEV:" and "/EMU:" switches: its tab
// gets the device with its options and the emulation as the first tab of
// a start with those switches does, whichever road the start comes by
// (the desktop's hand-over of its arguments, the hand-over file).
TEST_F(AppTest, ATabHandedOverTakesTheStartsDeviceAndEmulation)
{
    // Every road must give the same result. Device 5 is active with option text "[5]handed-over",
    // the comm layer is open on device 5 with that parameter, and the emulation is 0.
    auto check = [](SESSION& s) {
        EXPECT_EQ(s.Prof.data.ActiveDevice, 5);
        EXPECT_STREQ(s.Prof.data.DeviceOpts[5], "[5]handed-over");
        EXPECT_EQ(s.CommLayer.QueryIDFromCurrent(), 5) << "the device the tab opened";
        // Zero-filled, so the text compared is terminated even if QueryParm writes less than the
        // buffer.
        char parm[256] = {};
        s.CommLayer.QueryParm(parm, sizeof parm);
        EXPECT_STREQ(parm, "[5]handed-over");
        EXPECT_EQ(s.Prof.data.ActiveEmulation, 0);
        EXPECT_EQ(s.EmuLayer.QueryIDFromCurrent(), 0);
    };
    {
        SCOPED_TRACE("a first start");
        // A first start with the same switches gives the reference the tabs must match. It is
        // closed so that the next window is a plain start.
        TESTAPP* first = Open("/Q /DEV:Loopback@handed-over /EMU:TTY");
        ASSERT_NE(first, nullptr);
        check(*first->GetCurrentSession());
        Close(first);
    }
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    std::vector<std::string> const args{"/TABBED", "/DEV:Loopback@handed-over", "/EMU:TTY"};
    {
        SCOPED_TRACE("the start's arguments");
        // TakeTabbedStart takes the arguments the way a later start hands them over, and adds a
        // tab at index 1.
        ASSERT_TRUE(app->TakeTabbedStart(args));
        ASSERT_EQ(app->GetNumSessions(), 2);
        check(*app->GetSessionPtr(1));
    }
    {
        SCOPED_TRACE("the hand-over file");
        std::string const file = plat::FolderPath(plat::Folder::Runtime, true) + "4242101.txt";
        HASH keys;
        keys["ConnectTo"] = "";
        keys["SessionProfile"] = "";
        keys["TabTitle"] = "";
        keys["RunScript"] = "";
        // In the hand-over file the Device and Emulation keys carry the switches' values.
        keys["Device"] = "Loopback@handed-over";
        keys["Emulation"] = "TTY";
        keys.Save(file.c_str());
        chmod(file.c_str(), 0600);
        app->IpcEvent(APP::IPC_NEWTAB, 4242101);
        ASSERT_EQ(app->GetNumSessions(), 3);
        check(*app->GetSessionPtr(2));
    }
    {
        SCOPED_TRACE("a tab without the switches keeps its profile's");
        // Without /DEV: the new tab opens the profile's device, 11, the local shell seen in the
        // first test.
        ASSERT_TRUE(app->TakeTabbedStart({"/TABBED"}));
        ASSERT_EQ(app->GetNumSessions(), 4);
        EXPECT_EQ(app->GetSessionPtr(3)->CommLayer.QueryIDFromCurrent(), 11);
    }
    Close(app);
}

TEST_F(AppTest, ApplicationEvents)
{
    QOR& q = Qor();
    STRINGARRAY docs(16);
    for (char const* d : {"/tmp/A.QRX", "/tmp/p.qor", "Telnet://host:23", "ssh://box", "ssh://me@box", "/tmp/x.qsh",
                          "/tmp/unknown.bin"})
        docs.AppendItem(STRING(d));
    char** argv = nullptr;
    int argc = q.MakeTempArgcArgv(&argv, &docs, 2);
    std::vector<std::string> args(argv + 1, argv + argc);
    EXPECT_EQ(args, (std::vector<std::string>{"/RUN:/tmp/A.QRX", "/O:/tmp/p.qor", "/TELNET:host:23", "/SSH:?@box",
                                              "/SSH:me@box", "/tmp/x.qsh"}));
    // A null pointer follows the last argument, as in the argv passed to main.
    EXPECT_EQ(argv[argc], nullptr);
    q.MakeTempArgcArgv(&argv, nullptr, 0);

    STRINGARRAY none(4);
    // An open-document event with an empty list returns true, yet makes no window.
    EXPECT_TRUE(q.OnApplicationEvent(APPLICATION::APPLICATION_OPENDOC, &none, nullptr, nullptr));
    EXPECT_EQ(q.WindowCount(), 0) << "no document, no window";

    int32_t value = -1;
    // QUERYWINDOWS writes into value the number the next window would take, which is 1 while no
    // window exists.
    EXPECT_TRUE(q.OnApplicationEvent(QOREVENT_QUERYWINDOWS, nullptr, &value, nullptr));
    EXPECT_EQ(value, 1);
    std::vector<TESTAPP*> windows;
    for (int i = 0; i < 4; ++i)
        windows.push_back(Open());
    EXPECT_EQ(windows[3]->Instance(), 4);
    // Closing the third window frees number 3, so both queries answer 3, whether value started at
    // -1 or at 0.
    Close(windows[2]);
    value = -1;
    q.OnApplicationEvent(QOREVENT_QUERYWINDOWS, nullptr, &value, nullptr);
    EXPECT_EQ(value, 3) << "the lowest number no window uses";
    value = 0;
    q.OnApplicationEvent(QOREVENT_QUERYWINDOWS, nullptr, &value, nullptr);
    EXPECT_EQ(value, 3);
    // APPLICATION_OPEN returns false and opens nothing while a window exists.
    EXPECT_FALSE(q.OnApplicationEvent(APPLICATION::APPLICATION_OPEN, nullptr, nullptr, nullptr))
        << "open with a window there does nothing";
    EXPECT_EQ(q.WindowCount(), 3);
    // The program started again without documents: a new main window.
    STRINGARRAY nothing(4);
    // Reopen with an empty list makes a fourth window. It is closed again at once, so three
    // windows go into the quit part.
    EXPECT_TRUE(q.OnApplicationEvent(APPLICATION::APPLICATION_REOPEN, &nothing, nullptr, nullptr));
    ASSERT_EQ(q.WindowCount(), 4);
    Close(q.Window(3));

    // Quit asks the windows in turn; the first that refuses ends it (the
    // one whose shell runs a program, while quitting online is refused).
    TESTAPP* refusing = static_cast<TESTAPP*>(q.Window(1));
    refusing->Settings().data.NoQuitWhenOnline = 1;
    // The hang-up question is turned off in every window, so only NoQuitWhenOnline decides.
    for (int i = 0; i < q.WindowCount(); ++i)
        static_cast<APP*>(q.Window(i))->Settings().data.SafAskHangup = 0;
    ASSERT_TRUE(Pump([&] { return refusing->GetCurrentSession()->CommLayer.QueryOnline() == 1; }, 5000));
    ASSERT_TRUE(Run(*refusing->GetCurrentSession(), "echo sl$((6*7))eep", "sl42eep"));
    // sleep 60 keeps a program in the shell's foreground. The FOREGROUND device command answers
    // with text starting "BUSY" once it runs.
    Type(*refusing->GetCurrentSession(), L"sleep 60\r");
    ASSERT_TRUE(Pump(
        [&] {
            char answer[64] = {};
            refusing->GetCurrentSession()->CommLayer.HandleDeviceCommand("FOREGROUND", answer, sizeof answer, nullptr);
            return strncmp(answer, "BUSY", 4) == 0;
        },
        10000));
    // Quit returns true when it is refused. Window 0 agreed and left before window 1 refused, so
    // two windows remain with the refusing one first.
    EXPECT_TRUE(q.OnApplicationEvent(APPLICATION::APPLICATION_QUIT, nullptr, nullptr, nullptr));
    EXPECT_EQ(q.WindowCount(), 2) << "the first window agreed and left";
    EXPECT_EQ(q.Window(0), refusing);
    refusing->Settings().data.NoQuitWhenOnline = 0;
    // With the setting off, every window agrees, quit returns false and no window is left.
    EXPECT_FALSE(q.OnApplicationEvent(APPLICATION::APPLICATION_QUIT, nullptr, nullptr, nullptr)) << "all agree";
    EXPECT_EQ(q.WindowCount(), 0);
    EXPECT_TRUE(Pump([&] { return q.ReapClosed(); }, 5000));
}

// A window made while another is still being built (a later start handed
// over while the first one's start waits in a dialog: here the question
// about a data folder that is not there) takes an instance number of its
// own: the number names the window's files (^8) and places it (the
// cascade).
TEST_F(AppTest, AWindowMadeWhileAnotherIsBuiltTakesAnInstanceNumberOfItsOwn)
{
    // (The very first start of a user makes its data folder without
    // asking.)
    Close(Open());
    // /WD: names a folder that does not exist, so the first window's start stops in a dialog about
    // it.
    testutil::TempDir dir;
    std::string const args = "/Q /WD:" + dir.file("not/there");
    int const before = Qor().WindowCount();
    bool opened = false;
    // The responder's id is kept so it can be removed later. It lets the quick connect and the tip
    // of the day through, and acts only on the first other dialog, guarded by opened.
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            if (CancelQuickConnect(r) || CloseStartupTip(r))
                return true;
            auto* dialog = dynamic_cast<DIALOG*>(DARWINDOW::GetThisFromWindowRef(r.window));
            if (!dialog || opened)
                return false;
            // The first window's start waits here: another start comes.
            opened = true;
            // While the first window waits in its dialog, a second NEWWINDOW is delivered, so the
            // later window is made before the first is finished.
            DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                                      reinterpret_cast<MSGWORD>(strdup("/Q")), 0);
            // Dismissing with 0 declines the folder, so the first start stops with a nonzero
            // NorunCode.
            dialog->Dismiss(0);
            return true;
        },
        -1);
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                              reinterpret_cast<MSGWORD>(strdup(args.c_str())), 0);
    ASSERT_TRUE(opened);
    ASSERT_EQ(Qor().WindowCount(), before + 2);
    // The later window is at index before and the first at before+1, because the later one was
    // added while the first was still being built.
    auto* later = static_cast<TESTAPP*>(Qor().Window(before));
    auto* first = static_cast<TESTAPP*>(Qor().Window(before + 1));
    EXPECT_NE(first->NorunCode(), 0);
    EXPECT_NE(later->Instance(), first->Instance());
    int32_t value = -1;
    Qor().OnApplicationEvent(QOREVENT_QUERYWINDOWS, nullptr, &value, nullptr);
    // The next free number must differ from both windows' numbers, including that of the window
    // still being built.
    EXPECT_NE(value, later->Instance()) << "the next free number is free";
    EXPECT_NE(value, first->Instance());
    EXPECT_TRUE(Pump([&] { return later->StartupDone(); }));
    plat::RemoveModalResponder(responder);
    // The stopped first window closes on its own within 4 seconds, leaving only the later one.
    EXPECT_TRUE(Pump([&] { return Qor().WindowCount() == before + 1; }, 4000)) << "the first start ends";
    Close(later);
}

// A later start handed over to this process opens its window with the
// folder it was started in: "%CURDIR%" is that folder, and a script named
// relative to it ("qor /RUN:login.qrx" typed there) runs.
TEST_F(AppTest, AStartHandedOverReadsItsSwitchesInItsOwnFolder)
{
    testutil::TempDir dir;
    std::string const marker = dir.file("ran");
    // The script writes the marker file and closes it. The file existing shows that the script,
    // named relative to dir, ran.
    testutil::WriteFile(dir.file("rel.qrx"),
                        "/* */\ncall lineout '" + marker + "', 'ran'\ncall lineout '" + marker + "'\n");
    // The process's own folder is saved to show that the start's folder applies only to the new
    // window.
    std::string const ownFolder = TARVOAPP::GetGlobalWorkDir().Buf();
    ASSERT_NE(ownFolder, dir.path());
    // The first item is the start's folder and the rest are its switches. %CURDIR% in TITLE is
    // expected to become that folder.
    STRINGARRAY docs(8);
    // The start's folder, then its arguments.
    for (std::string const& d : std::vector<std::string>{dir.path(), "/Q", "/TITLE:%CURDIR%", "/RUN:rel.qrx"})
        docs.AppendItem(STRING(d.c_str()));
    int const before = Qor().WindowCount();
    EXPECT_TRUE(Qor().OnApplicationEvent(APPLICATION::APPLICATION_ARGUMENTS, &docs, nullptr, nullptr));
    ASSERT_EQ(Qor().WindowCount(), before + 1);
    auto* app = static_cast<TESTAPP*>(Qor().Window(before));
    EXPECT_STREQ(app->GetArgValue("TITLE"), dir.path().c_str());
    // The relative script name is resolved against dir, which gives the script's full path.
    EXPECT_EQ(std::string(app->StartupScript()), dir.file("rel.qrx"));
    EXPECT_TRUE(Pump([&] { return access(marker.c_str(), F_OK) == 0; }, 15000)) << "the script ran";
    EXPECT_EQ(std::string(TARVOAPP::GetGlobalWorkDir().Buf()), ownFolder) << "this process's own folder is kept";

    // As a tab of the window in front, with the script's arguments.
    ASSERT_EQ(unlink(marker.c_str()), 0);
    // The new script writes "tab " followed by its argument, so /RUNARG:x y yields "tab x y" and a
    // newline.
    testutil::WriteFile(dir.file("rel.qrx"), "/* */\nparse arg a\ncall lineout '" + marker + "', 'tab ' || a\ncall lineout '" +
                                                 marker + "'\n");
    // Its "%CURDIR%" is that folder too, and a profile named relative to
    // it is the one there.
    std::string const ownProfile = app->GetCurrentSession()->Prof.GetCurrentFilename().Buf();
    ASSERT_FALSE(ownProfile.empty());
    // A copy of the current profile is placed in dir as rel.qor, so /O:rel.qor must resolve to the
    // copy there.
    testutil::WriteFile(dir.file("rel.qor"), testutil::ReadFile(ownProfile));
    STRINGARRAY tabbed(8);
    for (std::string const& d : std::vector<std::string>{dir.path(), "/TABBED", "/RUN:rel.qrx", "/RUNARG:x y",
                                                        "/TITLE:%CURDIR%", "/O:rel.qor"})
        tabbed.AppendItem(STRING(d.c_str()));
    EXPECT_TRUE(Qor().OnApplicationEvent(APPLICATION::APPLICATION_ARGUMENTS, &tabbed, nullptr, nullptr));
    // With /TABBED no window is added; the window in front gets a second tab.
    EXPECT_EQ(Qor().WindowCount(), before + 1);
    ASSERT_EQ(app->GetNumSessions(), 2);
    EXPECT_TRUE(Pump([&] { return testutil::ReadFile(marker) == "tab x y\n"; }, 15000)) << testutil::ReadFile(marker);
    SESSION* const tab = app->GetSessionPtr(1);
    ASSERT_NE(tab, nullptr);
    // A tab without a custom title gives a null pointer, which is taken as empty on the next line.
    wchar_t const* const title = tab->EmuLayer.QueryCustomTitleWide();
    EXPECT_EQ(std::wstring(title ? title : L""), std::wstring(dir.path().begin(), dir.path().end()));
    EXPECT_EQ(std::string(tab->Prof.GetCurrentFilename().Buf()), dir.file("rel.qor"));
    Close(app);
}

TEST_F(AppTest, NewInstanceAndFailedStartUp)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    // NewInstance starts another window with the named profile. Its arguments are expected to be
    // /Q and /O: with that name.
    app->NewInstance("Standard.qor", nullptr, nullptr);
    // The second window arrives later, so the count is polled.
    ASSERT_TRUE(Pump([&] { return Qor().WindowCount() == 2; }, 5000));
    auto* second = static_cast<TESTAPP*>(Qor().Window(1));
    std::vector<std::string> const expected{"/Q", "/O:Standard.qor"};
    EXPECT_EQ(second->Arguments(), expected);

    // A start-up that stops (an unknown data folder the user does not
    // create) ends the window a second later, without the loop.
    plat::AddModalResponder(
        plat::kModalWindow,
        [](plat::ModalRequest const& request, plat::ModalAnswer&) {
            // Any dialog is dismissed with 0, and every modal window is reported handled, so the
            // data-folder question is declined.
            if (auto* dialog = dynamic_cast<DIALOG*>(DARWINDOW::GetThisFromWindowRef(request.window)))
                dialog->Dismiss(0);
            return true;
        },
        -1);
    // (A folder below a plain file: no one can make it, not even root, so
    // no run leaves folders behind.)
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("plain"), "x");
    // The folder lies below a plain file and can never be made, so the start stops with a nonzero
    // NorunCode and the window stays hidden.
    TESTAPP* failed = Open(("/Q /WD:" + dir.file("plain") + "/folder").c_str());
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->NorunCode(), 0);
    EXPECT_FALSE(failed->IsVisible());
    // The failed window is closed within 4 seconds, bringing the count back to 2.
    EXPECT_TRUE(Pump([&] { return Qor().WindowCount() == 2; }, 4000)) << "closed through the application";
}
