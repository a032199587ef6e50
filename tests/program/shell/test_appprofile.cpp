// The session profile editor from the session's events, on a running
// session: OK reaches the session without reopening the tab (font cell
// size, colours, emulation, device), cancel leaves it alone.
#include "appfixture.h"
#include "tests/support/testutil.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phonequick.h"
#include "program/session/dialling.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/testinput.h"
#include "platform/events/views.h"
#include "platform/nibs/nib.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/datadialogs.h"
#include "velmot/gui/winbase.h"
#include "velmot/gui/windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace apptest;

namespace {

CONTROLID Cid(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// The editor makes a page when it is first shown; the tests reach the
// controls of every page.
void MakeAllPages(plat::WindowRef window)
{
    if (auto* dialog = dynamic_cast<DATADIALOGMULTI*>(DARWINDOW::GetThisFromWindowRef(window)))
        for (int i = 0; i < dialog->GetPageCount(); ++i)
            dialog->GetPage(i);
}

// The page that holds a control of the shown dialog.
CONTROLPARENT PageOf(plat::WindowRef window, CONTROLID id)
{
    MakeAllPages(window);
    plat::ViewRef view = plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id});
    return CONTROLPARENT{view ? plat::GetSuperview(view) : nullptr};
}

void Press(plat::WindowRef window, char const (&button)[5])
{
    CONTROL(WINDOW(window).GetClientParent(), Cid(button, 0)).SimulateHit(plat::kControlPartButton);
}

class AppProfileTest : public AppTest {
protected:
    void TearDown() override
    {
        plat::ClearModalResponders();
        AppTest::TearDown();
    }
    // Opens the editor through the session event and acts on it; the
    // event's answer.
    int Edit(SESSION& session, int event, std::function<void(plat::WindowRef)> act)
    {
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(50);
            act(r.window);
            return true;
        });
        ALERTS hints(0);
        int const answer = session.ProcessEvent(event, 0, nullptr);
        plat::ClearModalResponders();
        return answer;
    }
    // Chooses the entry of a list control that reads `text`; false when it
    // has none.
    static bool Choose(plat::WindowRef window, CONTROLID id, char const* text)
    {
        CONTROLPARENT const page = PageOf(window, id);
        bool const popup = id.signature == plat::FourCC("DROP");
        std::unique_ptr<BASELIST> list;
        if (popup)
            list = std::make_unique<POPUPBOX>(page, id);
        else
            list = std::make_unique<LISTBOX>(page, id);
        int const at = list->FindString(text);
        if (at < 0)
            return false;
        list->SelectItem(at, 1);
        plat::ProcessPendingEvents(20);
        return true;
    }
};

} // namespace

TEST_F(AppProfileTest, TheFontPagesCellSizeReachesTheScreen)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    SIZE const before = s.Screen.CellSize();
    int width = 0, height = 0;
    uint32_t const code = static_cast<uint32_t>(Edit(s, 8281, [&](plat::WindowRef w) {
        POPUPBOX sizes(PageOf(w, Cid("DROP", 19)), Cid("DROP", 19));
        for (int i = 0; i < sizes.GetItemCount() && !width; ++i) {
            int cw = 0, ch = 0;
            if (sscanf(sizes.GetItemText(i).Buf(), "%d x %d", &cw, &ch) == 2 && ch != before.cy) {
                sizes.SelectItem(i, 1);
                plat::ProcessPendingEvents(20);
                width = cw;
                height = ch;
            }
        }
        Press(w, "OKAY");
    }));
    ASSERT_GT(height, 0) << "the font offers one other size";
    EXPECT_EQ(code, plat::FourCC("OKAY"));
    EXPECT_TRUE(Pump([&] { return s.Screen.CellSize().cy == height; }, 5000))
        << s.Screen.CellSize().cx << " x " << s.Screen.CellSize().cy << ", not " << width << " x " << height;
    EXPECT_EQ(s.Screen.CellSize().cx, width);
    Close(app);
}

TEST_F(AppProfileTest, ColoursReachTheCellsWrittenAfterwards)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    ASSERT_TRUE(Run(s, "echo rea''dy", "ready"));
    int const back = s.Prof.data.ColorBack == 4 ? 1 : 4;
    Edit(s, 8270, [&](plat::WindowRef w) {
        POPUPBOX popup(PageOf(w, Cid("DROP", 2)), Cid("DROP", 2));
        popup.SelectItem(back, 1);
        Press(w, "OKAY");
    });
    EXPECT_EQ(s.Prof.data.ColorBack, back);
    ASSERT_TRUE(Run(s, "echo ma''rk", "mark"));
    int cols = 0, rows = 0;
    s.Screen.GetWinSize(&cols, &rows);
    int found = 0;
    for (int y = 0; y < rows && !found; ++y) {
        for (int x = 0; x + 3 < cols; ++x) {
            VIOCELL const* c = s.Screen.AccessVioCell(x, y, 0);
            if (c && c->c == 'm' && c[1].c == 'a' && c[2].c == 'r' && c[3].c == 'k') {
                found = 1;
                EXPECT_EQ(static_cast<int>(c->back), back);
                break;
            }
        }
    }
    EXPECT_TRUE(found);
    Close(app);
}

TEST_F(AppProfileTest, EmulationTtyToVtAndDeviceLoopbackToTheShell)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    // From the loopback device with the TTY emulation ...
    s.Prof.data.ActiveDevice = 5;
    s.Prof.data.ActiveEmulation = 0;
    s.RemakeAll();
    ASSERT_TRUE(Pump([&] { return s.CommLayer.QueryIDFromCurrent() == 5; }, 5000));
    // ... the pages choose the local shell and a VT emulation; cancel first
    // changes nothing.
    EXPECT_EQ(Edit(s, 8235, [&](plat::WindowRef w) {
                  EXPECT_TRUE(Choose(w, Cid("LIST", 1), "Local Shell"));
                  Press(w, "BACK");
              }),
              0);
    EXPECT_EQ(s.Prof.data.ActiveDevice, 5);
    bool chosen = false;
    Edit(s, 8230, [&](plat::WindowRef w) {
        chosen = Choose(w, Cid("LIST", 1), "Local Shell") && Choose(w, Cid("LIST", 2), "VT220");
        Press(w, "OKAY");
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(s.Prof.data.ActiveDevice, 11);
    EXPECT_EQ(s.CommLayer.QueryIDFromCurrent(), 11) << "the device is opened again";
    // The shell answers, and a cursor sequence moves the cursor.
    ASSERT_TRUE(Run(s, "echo sh''ell", "shell"));
    Type(s, L"clear; printf '\\033[5;10HX'; sleep 3\r");
    EXPECT_TRUE(Pump(
        [&] {
            VIOCELL const* c = s.Screen.AccessVioCell(9, 4, 0);
            return c && c->c == 'X';
        },
        8000));
    Close(app);
}

// ---------------------------------------------------------------------------
// The profile button of the quick connect and of the host-entry editor:
// the profile file chosen in their list is edited in the profile editor.

namespace {

// A profile of its own, written to and read from the session's options
// folder.
class FILEHOST : public SESSIONPROFILEHOST {
public:
    explicit FILEHOST(SESSION& session) : Session(session) {}
    STRING OptsPath() override { return Session.OptsPath(); }
    SESSION& Session;
};

// The alerts besides the editor's introduction, which shows once.
std::vector<std::string> Errors(ALERTS const& alerts)
{
    std::string const hint =
        OSYS::GetStringFromResource("IDS_SESSIONPROFILEHINT", const_cast<char*>("Settings")).Buf();
    std::vector<std::string> out;
    for (std::string const& text : alerts.Texts)
        if (text.find(hint) == std::string::npos)
            out.push_back(text);
    return out;
}

std::string Bytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProfileButtonTest : public AppProfileTest {
protected:
    // Writes a profile file under the name, Beep as given; its path.
    std::string WriteProfile(SESSION& s, char const* name, bool beep)
    {
        FILEHOST files(s);
        SESSIONPROFILE p(files);
        SESSIONPROFILE::Init(&p.data);
        p.data.Beep = beep ? 1 : 0;
        EXPECT_EQ(p.Save(name), 1);
        return s.Prof.FullName(name).Buf();
    }
    static int Beep(SESSION& s, char const* name)
    {
        FILEHOST files(s);
        SESSIONPROFILE p(files);
        return p.Load(name) == 1 ? p.data.Beep : -1;
    }
    // Answers the profile editor (the window whose title names a profile
    // file): flips the terminal page's Beep box and ends with the button.
    // Every other window is left to the next responder.
    uint64_t AnswerEditor(bool ok, std::string* title)
    {
        return plat::AddModalResponder(
            plat::kModalWindow,
            [ok, title](plat::ModalRequest const& r, plat::ModalAnswer&) {
                if (r.title.find(".qor)") == std::string::npos)
                    return false;
                plat::ProcessPendingEvents(50);
                *title = r.title;
                CONTROLPARENT const page = PageOf(r.window, Cid("CHEC", 27));
                CONTROL beep(page, Cid("CHEC", 27));
                beep.SetControlValue(beep.GetControlValue() ? 0 : 1);
                if (ok)
                    Press(r.window, "OKAY");
                else
                    Press(r.window, "BACK");
                return true;
            },
            -1);
    }
    // Runs the quick connect: `act` on its window, then cancelled.
    void QuickConnect(SESSION& s, std::function<void(plat::WindowRef)> act)
    {
        std::string const quick = OSYS::GetStringFromResource("IDS_QUICK_TITLE", const_cast<char*>("Layouts")).Buf();
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            if (r.title != quick)
                return false;
            plat::ProcessPendingEvents(50);
            act(r.window);
            PressCancel(r.window);
            return true;
        });
        QUICKCONNECTFORM form;
        QUICKCONNECTHISTORY history;
        EXPECT_EQ(s.QuickConnectDialog(form, history), 0);
    }
};

} // namespace

TEST_F(ProfileButtonTest, QuickConnectEditsTheChosenProfileFile)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    std::string const path = WriteProfile(s, "Other.qor", false);
    std::string const ownFile = s.Prof.GetCurrentFilename().Buf();
    signed char const ownBeep = s.Prof.data.Beep;
    ALERTS alerts(1);
    std::string title;
    for (bool const ok : {false, true}) {
        std::string const before = Bytes(path);
        title.clear();
        std::string shown;
        uint64_t const editor = AnswerEditor(ok, &title);
        QuickConnect(s, [&](plat::WindowRef w) {
            CONTROLPARENT const p = WINDOW(w).GetClientParent();
            ASSERT_TRUE(CONTROL(p, Cid("PUSH", 4)).IsEnabled());
            ASSERT_TRUE(Choose(w, Cid("DROP", 11), "Other.qor"));
            CONTROL(p, Cid("PUSH", 4)).SimulateHit(plat::kControlPartButton);
            plat::ProcessPendingEvents(20);
            shown = POPUPBOX(p, Cid("DROP", 11)).GetSelectedItemText(0).Buf();
        });
        plat::RemoveModalResponder(editor);
        EXPECT_NE(title.find("Other.qor"), std::string::npos) << title;
        EXPECT_EQ(shown, "Other.qor") << ok;
        if (!ok)
            EXPECT_EQ(Bytes(path), before) << "cancelled, the file is as it was";
        else
            EXPECT_EQ(Beep(s, "Other.qor"), 1) << "OK writes the file";
    }
    EXPECT_THAT(Errors(alerts), testing::IsEmpty());
    // The running session's profile is not the one edited.
    EXPECT_EQ(s.Prof.GetCurrentFilename().Buf(), ownFile);
    EXPECT_EQ(s.Prof.data.Beep, ownBeep);
    Close(app);
}

TEST_F(ProfileButtonTest, AProfileDeletedMeanwhileIsListedAnew)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    std::string const path = WriteProfile(s, "Gone.qor", false);
    ALERTS alerts(1);
    std::string title;
    uint64_t const editor = AnswerEditor(true, &title);
    int selected = -1;
    int listed = 0;
    QuickConnect(s, [&](plat::WindowRef w) {
        CONTROLPARENT const p = WINDOW(w).GetClientParent();
        ASSERT_TRUE(Choose(w, Cid("DROP", 11), "Gone.qor"));
        std::remove(path.c_str());
        CONTROL(p, Cid("PUSH", 4)).SimulateHit(plat::kControlPartButton);
        plat::ProcessPendingEvents(20);
        POPUPBOX list(p, Cid("DROP", 11));
        selected = list.GetSelectedItem(0);
        listed = list.FindString("Gone.qor");
    });
    plat::RemoveModalResponder(editor);
    EXPECT_TRUE(title.empty()) << "no editor on a missing file: " << title;
    EXPECT_EQ(Errors(alerts).size(), 1u) << "the user hears why";
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(listed, -1);
    Close(app);
}

TEST_F(ProfileButtonTest, TheEntryEditorsButtonEditsTheEntrysProfile)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    WriteProfile(s, "Entry.qor", true);
    ALERTS alerts(1);
    std::string title;
    uint64_t const editor = AnswerEditor(true, &title);
    std::string shown;
    plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        if (r.title.find(".qor)") != std::string::npos)
            return false;
        plat::ProcessPendingEvents(50);
        CONTROLPARENT const page = PageOf(r.window, Cid("DROP", 11));
        POPUPBOX list(page, Cid("DROP", 11));
        list.SelectItem(list.FindString("Entry.qor"), 1);
        plat::ProcessPendingEvents(20);
        CONTROL(page, Cid("PUSH", 4)).SimulateHit(plat::kControlPartButton);
        plat::ProcessPendingEvents(20);
        shown = POPUPBOX(page, Cid("DROP", 11)).GetSelectedItemText(0).Buf();
        PressCancel(r.window);
        return true;
    });
    _PHONEBOOK_300 entry{};
    wcscpy(entry.name, L"Profiled");
    entry.newwindow = 3;
    entry.protocol = -1;
    entry.charset = -1;
    EXPECT_EQ(app->PhonebookEditors().EditEntry(*app, entry, false), 0);
    plat::RemoveModalResponder(editor);
    EXPECT_NE(title.find("Entry.qor"), std::string::npos) << title;
    EXPECT_EQ(shown, "Entry.qor");
    EXPECT_EQ(Beep(s, "Entry.qor"), 0);
    EXPECT_THAT(Errors(alerts), testing::IsEmpty());
    Close(app);
}

TEST_F(ProfileButtonTest, TheCurrentProfileEntryEditsTheRunningSession)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    signed char const beep = s.Prof.data.Beep;
    std::string const file = s.Prof.GetCurrentFilename().Buf();
    std::string const before = Bytes(file);
    ALERTS alerts(1);
    std::string title;
    uint64_t const editor = AnswerEditor(true, &title);
    int selected = -1;
    QuickConnect(s, [&](plat::WindowRef w) {
        CONTROLPARENT const p = WINDOW(w).GetClientParent();
        POPUPBOX(p, Cid("DROP", 11)).SelectItem(0, 1);
        CONTROL(p, Cid("PUSH", 4)).SimulateHit(plat::kControlPartButton);
        plat::ProcessPendingEvents(20);
        selected = POPUPBOX(p, Cid("DROP", 11)).GetSelectedItem(0);
    });
    plat::RemoveModalResponder(editor);
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(s.Prof.data.Beep, beep ? 0 : 1) << "OK applies to the running session";
    EXPECT_EQ(Bytes(file), before) << "OK does not write the session's file";
    EXPECT_EQ(selected, 0) << "still the current profile";
    EXPECT_THAT(Errors(alerts), testing::IsEmpty());
    Close(app);
}

// "Keep columns and rows": a change of font keeps the terminal's columns
// and rows (the host is told nothing new), and the window takes the new
// cell size, as it fits on the display.
TEST_F(AppProfileTest, KeepColumnsAndRowsKeepsThemThroughAFontChange)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    SIZE const before = s.Screen.CellSize();
    // The editor saves the profile: the tests after this one get it back
    // as it was.
    std::string const file = s.Prof.GetCurrentFilename().Buf();
    bool const existed = access(file.c_str(), F_OK) == 0;
    std::string const saved = existed ? testutil::ReadFile(file) : std::string();
    struct RESTORE {
        std::function<void()> Do;
        ~RESTORE() { Do(); }
    } const restore{[&] {
        if (existed)
            testutil::WriteFile(file, saved);
        else
            unlink(file.c_str());
    }};
    auto sizeIs = [&](int columns, int rows, SIZE cell) {
        int cols = 0, rws = 0;
        s.Screen.GetWinSize(&cols, &rws);
        SIZE const area = s.GetSize();
        return cols == columns && rws == rows && area.cx == columns * cell.cx && area.cy == rows * cell.cy;
    };
    auto told = [&] {
        int cols = 0, rows = 0;
        s.Screen.GetWinSize(&cols, &rows);
        SIZE const area = s.GetSize(), cell = s.Screen.CellSize();
        return std::to_string(cols) + "x" + std::to_string(rows) + " in " + std::to_string(area.cx) + "x" +
               std::to_string(area.cy) + " px, cells " + std::to_string(cell.cx) + "x" + std::to_string(cell.cy);
    };

    // The mode by its label, whichever button carries it, with 90 x 30.
    std::string chosen;
    Edit(s, 8281, [&](plat::WindowRef w) {
        CONTROLPARENT const page = PageOf(w, Cid("RADI", 10));
        for (int n = 10; n <= 12; ++n) {
            CONTROL button(page, Cid("RADI", n));
            if (button.GetText() == STRING("Keep columns and rows:")) {
                plat::testinput::Click(button.GetControlRef(), plat::PointI{6, 10});
                chosen = "RADI " + std::to_string(n);
            }
        }
        ENTRYFIELD(page, Cid("EDIT", 16)).SetText("90");
        ENTRYFIELD(page, Cid("EDIT", 17)).SetText("30");
        Press(w, "OKAY");
    });
    ASSERT_FALSE(chosen.empty()) << "the font page has the mode";
    ASSERT_TRUE(Pump([&] { return sizeIs(90, 30, before); }, 5000)) << chosen << ": " << told();

    // Then only a larger cell size.
    int width = 0, height = 0;
    Edit(s, 8281, [&](plat::WindowRef w) {
        POPUPBOX sizes(PageOf(w, Cid("DROP", 19)), Cid("DROP", 19));
        for (int i = 0; i < sizes.GetItemCount() && !width; ++i) {
            int cw = 0, ch = 0;
            if (sscanf(sizes.GetItemText(i).Buf(), "%d x %d", &cw, &ch) == 2 && ch > before.cy && cw * 90 < 760 &&
                ch * 30 < 600) {
                sizes.SelectItem(i, 1);
                plat::ProcessPendingEvents(20);
                width = cw;
                height = ch;
            }
        }
        Press(w, "OKAY");
    });
    ASSERT_GT(height, 0) << "the font offers a larger size that fits";
    EXPECT_TRUE(Pump([&] { return sizeIs(90, 30, SIZE{width, height}); }, 5000))
        << "the columns and rows stay, the terminal's area takes the new cell size: " << told();
    if (char const* folder = getenv("QOR_REVIEW_DIR")) {
        Type(s, L"printf '%s\\n' \"$(tput cols) x $(tput lines)\"\r");
        Pump([&] { return Shows(s, "90 x 30"); }, 5000);
        auto picture = plat::GrabView(plat::WindowRootView(app->GetWindow()));
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->SavePng(std::string(folder) + "/keep-columns-and-rows.png"));
    }
    Close(app);
}
