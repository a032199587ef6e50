// The host-directory window over a directory with two sections and
// nested folders: the rows and their order, the commands from buttons,
// popups and the window's menu, the notices of other instances, the
// undo on Cancel, the dial queue, type-ahead, printing and ending the
// window from outside.
#include "tests/program/hostdir/hostdirtest.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/session/sessionrunner.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winkeys.h"

#include <gmock/gmock.h>

#include <thread>

using namespace hostdirtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

constexpr int kFolderA = 9001;  // "Servers", top level of section 0
constexpr int kFolderB = 9002;  // "Lab", inside Servers
constexpr int kFolderC = 9003;  // "Spare", top level of section 0

class PhoneWindow : public HostdirPlatformTest {
protected:
    void SetUp() override
    {
        HostdirTest::SetUp();
        Init(64);
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        s->numsections = 2;
        strcpy(s->sections[0], "Work");
        strcpy(s->sections[1], "Home");
        auto folder = [&](int handle, char const* name, int parent) {
            PHONEFOLDER& f = s->folders[s->numfolders++];
            f = PHONEFOLDER{};
            strcpy(f.name, name);
            f.handle = handle;
            f.parent = parent;
        };
        folder(kFolderA, "Servers", 0);
        folder(kFolderB, "Lab", kFolderA);
        folder(kFolderC, "Spare", 0);
        Book->ReorgFolders(s);
        Book->Table().UnLockStructure(s);
        for (wchar_t const* name : {L"Alpha", L"beta", L"Bravo", L"Host (3)"})
            Handles[name] = Store(name);
        _PHONEBOOK_300 inner = Entry(L"Inner");
        inner.folder = kFolderA;
        Handles[L"Inner"] = Book->Table().StoreAsNew(&inner);
        _PHONEBOOK_300 home = Entry(L"HomeBox");
        home.section = 1;
        Handles[L"HomeBox"] = Book->Table().StoreAsNew(&home);
        Host.Settings.SafAskPhbkDel = 0;
    }
    void TearDown() override
    {
        Window.reset();
        HostdirTest::TearDown();
    }

    // A window that is shown but not run: the test calls its commands.
    PHONEBOOKDIALOG& Open(PHONEBOOKEDITORS editors = {}, SESSION* session = nullptr, bool readOnly = false)
    {
        Window = std::make_unique<PHONEBOOKDIALOG>(session, "DLG_WIN_PHONE_MAIN", *Book, Book->Table(), readOnly,
                                                   nullptr, std::move(editors));
        Window->ShowWindow();
        return *Window;
    }

    // The first column of the rows in the order shown.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        LISTVIEW& list = Window->List();
        for (int row = 0; row < list.GetNumRecords(); ++row)
            out.push_back(list.GetRecordTextWide(list.GetRecordHandleFromDisplayPos(row, 1), 0).AsUtf8().Buf());
        return out;
    }

    // Selects exactly these rows.
    void Select(std::vector<int> const& handles)
    {
        Window->List().DeselectAllRecords();
        for (int h : handles)
            Window->List().SelectRecord(h, 1);
    }

    // Runs a command as a button press would: the selection of the list.
    void Press(CONTROLID id) { Window->OnPushbutton(id); }

    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        int capacity = 0;
        _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
        for (int i = 0; i < capacity; ++i)
            if (slots[i]) {
                std::string n;
                for (size_t k = 0; k < 65 && slots[i]->name[k]; ++k)
                    n += static_cast<char>(slots[i]->name[k]);
                out.push_back(n);
            }
        Book->Table().UnlockTable(slots);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<uint32_t> TakeNotices()
    {
        std::vector<uint32_t> out;
        out.swap(Host.Notices);
        return out;
    }

    std::map<std::wstring, int> Handles;
    std::unique_ptr<PHONEBOOKDIALOG> Window;
};

// The order of the rows: "..", folders, entries listed first, the others,
// each by name without case and with umlauts as their base letters; the
// descending order turns all of it round; another column sorts by its
// field with the name as the tie-break.
TEST_F(PhoneWindow, RowsAreOrderedByGroupThenFoldedName)
{
    _PHONEBOOK_300 zeta = Entry(L"Zeta");
    zeta.first = 1;
    Book->Table().StoreAsNew(&zeta);
    Store(L"\u00c4rger");
    Store(L"");  // an entry without a name is never shown
    PHONESTRUCTURE* s = Book->Table().LockStructure();
    PHONEFOLDER& same = s->folders[s->numfolders++];
    same = PHONEFOLDER{};
    strcpy(same.name, "alpha");
    same.handle = 9900;
    Book->Table().UnLockStructure(s);

    Open();
    EXPECT_THAT(Rows(), ElementsAre("alpha", "Servers", "Spare", "Zeta", "Alpha", "\xc3\x84rger", "beta", "Bravo",
                                    "Host (3)"));
    Window->List().SortRecords(1, 0, &PHONEBOOKDIALOG::ListviewSortCallback, Window.get());
    EXPECT_THAT(Rows(), ElementsAre("Host (3)", "Bravo", "beta", "\xc3\x84rger", "Alpha", "Zeta", "Spare", "Servers",
                                    "alpha"));

    // Two equal targets are ordered by name.
    for (wchar_t const* name : {L"Bravo", L"Alpha"}) {
        _PHONEBOOK_300* e = Book->Table().LockItem(Handles[name]);
        strcpy(e->number, "same.example");
        Book->Table().UnlockItem(e);
    }
    Window->List().SortRecords(0, 1, &PHONEBOOKDIALOG::ListviewSortCallback, Window.get());
    std::vector<std::string> rows = Rows();
    auto at = [&](char const* n) { return std::find(rows.begin(), rows.end(), n) - rows.begin(); };
    EXPECT_LT(at("Alpha"), at("Bravo"));
    EXPECT_EQ(at("Bravo"), at("Alpha") + 1);

    // By last call, as a click on the column head sorts: the keys of one
    // sort are not those of the next (the statistics changed between).
    auto byLastCall = [&] {
        Window->List().SortRecords(0, 2, &PHONEBOOKDIALOG::ListviewSortCallback, Window.get());
        rows = Rows();
        return at("Alpha") < at("Bravo");
    };
    PHONESTATS early{1000, 1, 0}, late{2000, 1, 0};
    Book->WriteStats(Handles[L"Alpha"], &early);
    Book->WriteStats(Handles[L"Bravo"], &late);
    EXPECT_TRUE(byLastCall());
    Book->WriteStats(Handles[L"Alpha"], &late);
    Book->WriteStats(Handles[L"Bravo"], &early);
    EXPECT_FALSE(byLastCall());
    // The next tests find neither the statistics nor this order.
    Book->DeleteStats(Handles[L"Alpha"]);
    Book->DeleteStats(Handles[L"Bravo"]);
    Window->List().SortRecords(0, 0, &PHONEBOOKDIALOG::ListviewSortCallback, Window.get());
}

TEST_F(PhoneWindow, FoldersOpenAndTheParentRowLeadsBack)
{
    Open();
    EXPECT_EQ(Window->List().GetRecordIndexFromHandle(PHONE_PARENTROW, 0), -1) << "no \"..\" at the top level";
    // Connect with one folder selected opens it and the window stays.
    Select({kFolderA});
    Press(Id("PUSH", 0));
    EXPECT_EQ(Window->CurrentFolder(), kFolderA);
    EXPECT_EQ(Window->GetResult(), 0);
    EXPECT_THAT(Rows(), ElementsAre("..", "Lab", "Inner"));
    Window->SwitchToFolder(PHONE_PARENTROW);
    EXPECT_EQ(Window->CurrentFolder(), 0);
    EXPECT_THAT(Rows(), ::testing::Contains("Alpha"));
}

// Connect queues the chosen entries (not the folder) in the session's dial
// queue, in the order chosen, and ends the window with 'ID10'; folders
// alone leave it open. A refill
// while the session dials keeps its queue.
TEST_F(PhoneWindow, ConnectQueuesTheSelectionAndEndsTheWindow)
{
    HEADLESSSESSION run({});
    ASSERT_TRUE(run.IsOpen());
    SESSION& session = run.Session();
    session.DialQueue.Clear();
    Open({}, &session);
    // Two folders are nothing to dial: the window stays open (it ended
    // and dialled nothing).
    Select({kFolderA, kFolderC});
    Press(Id("PUSH", 0));
    EXPECT_EQ(static_cast<uint32_t>(Window->GetResult()), 0u);
    EXPECT_EQ(session.DialQueue.GetCount(), 0);
    Select({kFolderA, Handles[L"beta"], Handles[L"Alpha"]});
    Press(Id("PUSH", 0));
    EXPECT_EQ(static_cast<uint32_t>(Window->GetResult()), PHONE_END_DIAL);
    std::vector<int> queued;
    for (int h = session.DialQueue.GetFirst(); h > 0; h = session.DialQueue.GetNext(h))
        queued.push_back(h);
    EXPECT_THAT(queued, ::testing::UnorderedElementsAre(Handles[L"beta"], Handles[L"Alpha"]));
    EXPECT_EQ(queued.size(), 2u);

    // A refill selects the queued rows and empties the queue.
    Window->FillItemsIntoListview();
    EXPECT_TRUE(Window->List().IsRecordSelected(Handles[L"beta"]));
    EXPECT_TRUE(Window->List().IsRecordSelected(Handles[L"Alpha"]));
    EXPECT_EQ(session.DialQueue.GetCount(), 0);
}

TEST(PhoneWindowNames, DuplicateNames)
{
    struct {
        wchar_t const* In;
        wchar_t const* Out;
    } const cases[] = {
        {L"Host (3)", L"Host (4)"},
        {L"Host (12)", L"Host (12) (2)"},
        {L"Host", L"Host (2)"},
        {L"(3)", L"(3) (2)"},  // too short to carry a number
        {L"Host (9)", L"Host (10)"},
    };
    for (auto const& c : cases) {
        wchar_t name[65] = {};
        wcscpy(name, c.In);
        PHONEBOOKDIALOG::DuplicateName(name);
        EXPECT_STREQ(name, c.Out) << "from " << WSTRING(c.In).AsUtf8().Buf();
    }
    // A long name is not lengthened past 60 characters.
    wchar_t name[65] = {};
    std::wstring const long60(60, L'x');
    wcscpy(name, long60.c_str());
    PHONEBOOKDIALOG::DuplicateName(name);
    EXPECT_EQ(wcslen(name), 60u);
}

// The editing commands through the editors: a duplicate gets the next
// number and its own handle; an edit announces its start and end to the
// other instances and writes the record back; a new entry lands in the
// current section and folder.
TEST_F(PhoneWindow, EditDuplicateAndNewGoThroughTheEditor)
{
    std::vector<std::string> seen;
    PHONEBOOKEDITORS editors;
    editors.EditEntry = [&](WINDOW const&, _PHONEBOOK_300& e, bool isNew) {
        seen.push_back(WSTRING(e.name).AsUtf8().Buf() + std::string(isNew ? " new" : " edit"));
        if (!isNew)
            strcpy(e.number, "edited.example");
        if (isNew && !e.name[0])
            wcscpy(e.name, L"Fresh");
        return 1;
    };
    Open(editors);
    Select({Handles[L"Host (3)"]});
    Press(Id("PUSH", 4));
    Select({Handles[L"Alpha"]});
    TakeNotices();
    Press(Id("PUSH", 2));
    EXPECT_THAT(TakeNotices(), ElementsAre(0x10008u, 0x10006u, 0x10009u));
    Window->SwitchToFolder(kFolderA);
    Window->OnCommand(PHONECMD_NEW);
    EXPECT_THAT(seen, ElementsAre("Host (4) new", "Alpha edit", " new"));
    EXPECT_THAT(Names(), ::testing::IsSupersetOf({"Host (3)", "Host (4)", "Fresh"}));
    _PHONEBOOK_300 e{};
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(Handles[L"Alpha"], &e));
    EXPECT_STREQ(e.number, "edited.example");
    int const fresh = Book->Table().FindHandleFromName("Fresh");
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(fresh, &e));
    EXPECT_EQ(e.folder, kFolderA);
    EXPECT_TRUE(Window->List().IsRecordSelected(fresh));
}

// The editor of several entries answers only whether it gave a section;
// what else it changed shows in the rows at once (they showed the old
// target until the window was opened again).
TEST_F(PhoneWindow, RowsShowWhatTheEditorOfSeveralEntriesChanged)
{
    std::vector<int> given;
    PHONEBOOKEDITORS editors;
    editors.EditEntries = [&](WINDOW const&, int const* handles, int count) {
        for (int i = 0; i < count; ++i) {
            given.push_back(handles[i]);
            if (_PHONEBOOK_300* e = Book->Table().LockItem(handles[i])) {
                strcpy(e->number, "changed.example");
                Book->Table().UnlockItem(e);
            }
        }
        return 0;
    };
    Open(editors);
    std::vector<int> const chosen = {Handles[L"Alpha"], Handles[L"beta"], kFolderC};
    Select(chosen);
    Press(Id("PUSH", 2));
    EXPECT_THAT(given, ::testing::UnorderedElementsAreArray(chosen));
    for (wchar_t const* name : {L"Alpha", L"beta"}) {
        SCOPED_TRACE(WSTRING(name).AsUtf8().Buf());
        EXPECT_STREQ(Window->List().GetRecordTextWide(Handles[name], 1).AsUtf8().Buf(), "changed.example");
    }
}

// Copy once, paste twice: two copies of each copied entry, in the folder
// shown. Copy from the popup, paste from the button and from the menu.
TEST_F(PhoneWindow, PasteTwiceGivesTwoCopies)
{
    Open();
    Select({Handles[L"Alpha"], Handles[L"beta"], kFolderC});
    std::vector<bool> pasteEnabled;
    Window->PopupMenu = [&](MENU& menu, POINT const*) {
        pasteEnabled.push_back(menu.IsMenuItemEnabled(PHONECMD_PASTE));
        return static_cast<int>(PHONECMD_COPY);
    };
    Window->ItemPopup();
    EXPECT_THAT(Window->CopyList(), ElementsAre(Handles[L"Alpha"], Handles[L"beta"])) << "folders are not copied";
    Window->SwitchToFolder(kFolderC);
    Press(Id("PUSH", 34));
    Window->OnCommand(PHONECMD_PASTE);
    EXPECT_THAT(Rows(), ElementsAre("..", "Alpha", "Alpha", "beta", "beta"));
    EXPECT_EQ(Names().size(), 10u);
    EXPECT_THAT(pasteEnabled, ElementsAre(false));
}

// Deleting a folder that still holds entries or folders refuses it with
// its name; the entries chosen with it go, each announced.
TEST_F(PhoneWindow, DeleteRefusesFoldersThatAreNotEmpty)
{
    Open();
    Select({Handles[L"beta"], kFolderA, kFolderC});
    TakeNotices();
    Window->OnCommand(PHONECMD_DELETE);
    auto errors = Host.Take("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("Servers"));
    EXPECT_THAT(TakeNotices(), ElementsAre(0x10007u));
    EXPECT_TRUE(Book->IsFolderHandle(kFolderA));
    EXPECT_FALSE(Book->IsFolderHandle(kFolderC));
    EXPECT_EQ(Book->Table().FindHandleFromName("beta"), -1);
    EXPECT_EQ(Window->List().GetRecordIndexFromHandle(kFolderC, 0), -1);
    EXPECT_GE(Window->List().GetRecordIndexFromHandle(kFolderA, 0), 0);
}

// The move targets: a folder into itself or into its own descendant is
// refused (a cycle of parents); into another folder and to another section
// it moves, and so do entries.
TEST_F(PhoneWindow, MovesKeepTheFoldersFreeOfCycles)
{
    Open();
    auto slot = [&](int handle) {
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        int const i = PHONEBOOK::FindFolderIndex(s, handle);
        Book->Table().UnLockStructure(s);
        return i + 1;
    };
    auto parent = [&](int handle) { return Book->GetParentFolder(handle); };
    int sel[] = {kFolderA, -1};
    int one = 1;
    Window->ProcessCommand(PHONECMD_MOVEFOLDER + slot(kFolderA), sel, &one);
    Window->ProcessCommand(PHONECMD_MOVEFOLDER + slot(kFolderB), sel, &one);
    EXPECT_EQ(parent(kFolderA), 0);
    EXPECT_EQ(parent(kFolderB), kFolderA);
    Window->ProcessCommand(PHONECMD_MOVEFOLDER + slot(kFolderC), sel, &one);
    EXPECT_EQ(parent(kFolderA), kFolderC);
    EXPECT_EQ(Window->List().GetRecordIndexFromHandle(kFolderA, 0), -1);

    // Entries: to the other section (top level), then by the move menu.
    int entries[] = {Handles[L"Alpha"], -1};
    Window->ProcessCommand(PHONECMD_MOVESECTION + 1, entries, &one);
    _PHONEBOOK_300 e{};
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(Handles[L"Alpha"], &e));
    EXPECT_EQ(e.section, 1);
    EXPECT_EQ(e.folder, 0);

    // The plain move command moves nothing.
    int beta[] = {Handles[L"beta"], -1};
    Window->ProcessCommand(PHONECMD_MOVE, beta, &one);
    EXPECT_GE(Window->List().GetRecordIndexFromHandle(Handles[L"beta"], 0), 0);

    // The move menu offers the other section and the folders of this one.
    MENU menu("IDM_POPUP_PHBK_ITEM");
    Window->MakeMoveMenu(menu, 1);
    int subAt = -1;
    for (int i = 0; i < menu.GetNumMenuItems() && subAt < 0; ++i)
        if (menu.GetSubmenuFromPos(i))
            subAt = i;
    ASSERT_GE(subAt, 0);
    MENU sub(menu.GetSubmenuFromPos(subAt));
    EXPECT_THAT(sub.GetMenuItemText(PHONECMD_MOVESECTION + 1, false).Buf(), HasSubstr("'Home'"));
    EXPECT_FALSE(sub.IsMenuItemEnabled(PHONECMD_MOVEFOLDER)) << "already at the top level";
    EXPECT_THAT(sub.GetMenuItemText(PHONECMD_MOVEFOLDER + slot(kFolderB), false).Buf(), HasSubstr("Lab'"));
}

// New folders and renames ask for the name (no lock held meanwhile: a
// script's save still gets the table); cancel adds nothing.
TEST_F(PhoneWindow, NewFolderAndRename)
{
    Open();
    std::vector<std::string> answers = {"Routers", "", "Core"};
    size_t step = 0;
    bool tableFree = true;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            std::thread probe([&] {
                int capacity = 0;
                _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
                tableFree = tableFree && slots;
                if (slots)
                    Book->Table().UnlockTable(slots);
            });
            probe.join();
            std::string const& text = answers[step++];
            ENTRYFIELD(p, Id("EDIT", 0)).SetText(text.c_str());
            PUSHBUTTON(p, text.empty() ? Id("BACK", 0) : Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        },
        3);
    Window->OnCommand(PHONECMD_NEWFOLDER);
    Window->OnCommand(PHONECMD_NEWFOLDER);
    EXPECT_THAT(Rows(), ElementsAre("Routers", "Servers", "Spare", "Alpha", "beta", "Bravo", "Host (3)"));
    Select({kFolderC});
    Press(Id("PUSH", 2));
    plat::RemoveModalResponder(responder);
    EXPECT_THAT(Rows(), ElementsAre("Core", "Routers", "Servers", "Alpha", "beta", "Bravo", "Host (3)"));
    EXPECT_TRUE(tableFree);
    EXPECT_EQ(step, 3u);
}

// Search: the found entries are selected; none (or no field ticked) warns.
TEST_F(PhoneWindow, SearchSelectsMatchesAndWarnsOnNone)
{
    Open();
    std::vector<std::pair<std::string, std::array<int, 3>>> steps = {{"RAV", {1, 1, 0}}, {"a", {0, 0, 0}}};
    size_t step = 0;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            auto const& [text, boxes] = steps[step++];
            ENTRYFIELD(p, Id("EDIT", 0)).SetText(text.c_str());
            for (int i = 0; i < 3; ++i)
                CONTROL(p, Id("CHEC", i)).SetControlValue(boxes[static_cast<size_t>(i)]);
            PUSHBUTTON(p, Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        },
        2);
    Window->OnCommand(PHONECMD_SEARCH);
    EXPECT_EQ(Window->List().CountSelectedRecords(), 1);
    EXPECT_TRUE(Window->List().IsRecordSelected(Handles[L"Bravo"]));
    EXPECT_TRUE(Host.Take("warning").empty());
    Window->OnCommand(PHONECMD_SEARCH);
    EXPECT_EQ(Window->List().CountSelectedRecords(), 0);
    EXPECT_EQ(Host.Take("warning").size(), 1u);
    plat::RemoveModalResponder(responder);
}

// An entry due for a call shows image 5 and is what "select due" picks;
// one never called keeps its image. Its row tells the last call.
TEST_F(PhoneWindow, DueEntriesAndTheLastCallColumn)
{
    for (wchar_t const* name : {L"Alpha", L"beta"}) {
        _PHONEBOOK_300* e = Book->Table().LockItem(Handles[name]);
        e->calldue = 7;
        Book->Table().UnlockItem(e);
    }
    uint32_t const now = Book->Clock;
    PHONESTATS stats{now - 7 * 86400, 3, 0};
    Book->WriteStats(Handles[L"Alpha"], &stats);
    PHONESTATS today{now - 60, 1, 0};
    Book->WriteStats(Handles[L"Bravo"], &today);
    Open();
    EXPECT_EQ(Window->List().GetRecordImage(Handles[L"Alpha"]), PHONEIMG_DUE);
    EXPECT_EQ(Window->List().GetRecordImage(Handles[L"beta"]), PHONEIMG_ENTRY);
    Window->OnCommand(PHONECMD_SELECTDUE);
    EXPECT_EQ(Window->List().CountSelectedRecords(), 1);
    EXPECT_TRUE(Window->List().IsRecordSelected(Handles[L"Alpha"]));
    EXPECT_STREQ(Window->List().GetRecordText(Handles[L"Bravo"], 2).Buf(), "Today");
    EXPECT_STREQ(Window->List().GetRecordText(Handles[L"beta"], 2).Buf(), "Never");
    EXPECT_THAT(std::string(Window->List().GetRecordText(Handles[L"Alpha"], 3).Buf()), HasSubstr("3 calls"));
}

TEST_F(PhoneWindow, PrintWritesOneBlockPerEntryWithoutThePassword)
{
    _PHONEBOOK_300* e = Book->Table().LockItem(Handles[L"Alpha"]);
    strcpy(e->number, "alpha.example");
    strcpy(e->username, "ann");
    strcpy(e->password, "secret");
    e->emu = 3;
    Book->Table().UnlockItem(e);
    Open();
    std::vector<std::string> jobs;
    Window->PrintSink = [&](std::string const& text) {
        jobs.push_back(text);
        return true;
    };
    Select({Handles[L"Alpha"], Handles[L"beta"]});
    Window->OnCommand(PHONECMD_PRINT);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_THAT(jobs[0], HasSubstr("Name     : Alpha\nTarget   : alpha.example\nUsername : ann\nPassword : *****\n"));
    EXPECT_THAT(jobs[0], HasSubstr("Emulation: VT220\n"));
    EXPECT_THAT(jobs[0], HasSubstr("Name     : beta\n"));
    EXPECT_EQ(jobs[0].find("secret"), std::string::npos);
    // Without a print job: the error, nothing printed.
    Window->PrintSink = [](std::string const&) { return false; };
    Window->OnCommand(PHONECMD_PRINT);
    EXPECT_EQ(Host.Take("file").size(), 1u);
}

// Notices of other instances: an entry being edited there shows image 6
// and is not part of a command's selection; its end restores the image;
// a deleted entry loses its row; a notice for a row not shown does
// nothing.
TEST_F(PhoneWindow, NoticesOfOtherInstances)
{
    Open();
    int const alpha = Handles[L"Alpha"];
    Window->HandleIpcEvent(PHONE_IPC_EDITSTART, alpha);
    EXPECT_EQ(Window->List().GetRecordImage(alpha), PHONEIMG_EDITING);
    Select({alpha, Handles[L"beta"]});
    std::vector<int> handles(8);
    int count = 0;
    Window->GetSelectedRecordHandles(handles.data(), &count, 8);
    EXPECT_EQ(count, 1);
    _PHONEBOOK_300* e = Book->Table().LockItem(alpha);
    wcscpy(e->name, L"Alpha renamed");
    Book->Table().UnlockItem(e);
    Window->HandleIpcEvent(PHONE_IPC_CHANGED, alpha);
    Window->HandleIpcEvent(PHONE_IPC_EDITEND, alpha);
    EXPECT_EQ(Window->List().GetRecordImage(alpha), PHONEIMG_ENTRY);
    EXPECT_STREQ(Window->List().GetRecordText(alpha, 0).Buf(), "Alpha renamed");
    Window->HandleIpcEvent(PHONE_IPC_EDITSTART, Handles[L"HomeBox"]);
    EXPECT_EQ(Window->List().GetRecordIndexFromHandle(Handles[L"HomeBox"], 0), -1);
    Window->HandleIpcEvent(PHONE_IPC_DELETED, Handles[L"beta"]);
    EXPECT_EQ(Window->List().GetRecordIndexFromHandle(Handles[L"beta"], 0), -1);

    // At most max - 1 handles, then -1.
    Window->List().SelectAllRecords();
    std::fill(handles.begin(), handles.end(), 0);
    Window->GetSelectedRecordHandles(handles.data(), &count, 3);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(handles[2], -1);
}

TEST_F(PhoneWindow, TypeAheadWalksEntriesByFirstLetter)
{
    Open();
    Select({Handles[L"Alpha"]});
    auto type = [&](uint32_t ch) {
        KEYBOARDEVENT key{};
        key.Valid = 1;
        key.Char = key.UniChar = ch;
        key.Flags = KEYFLAG_CHAR | (ch << 9);
        Window->OnKeyboardEvent(key);
        return Window->List().GetSelectedRecord(0);
    };
    EXPECT_EQ(type('b'), Handles[L"beta"]);
    EXPECT_EQ(type('b'), Handles[L"Bravo"]);
    EXPECT_EQ(type('b'), Handles[L"beta"]);
    EXPECT_EQ(type('B'), Handles[L"beta"]) << "upper case does not search";
    EXPECT_EQ(type('s'), Handles[L"beta"]) << "folders are skipped";
}

TEST_F(PhoneWindow, ReadOnlyWindowChangesNothing)
{
    Open({}, nullptr, true);
    EXPECT_THAT(std::string(Window->GetText().Buf()), HasSubstr("(read-only)"));
    EXPECT_FALSE(CONTROL(Window->GetClientParent(), Id("OKAY", 0)).IsEnabled());
    Select({Handles[L"Alpha"]});
    Window->OnCommand(PHONECMD_DELETE);
    Window->OnCommand(PHONECMD_NEWFOLDER);
    EXPECT_NE(Book->Table().FindHandleFromName("Alpha"), -1);
    EXPECT_FALSE(CONTROL(Window->GetClientParent(), Id("PUSH", 1)).IsEnabled());
}

// The whole run through the host directory: deletes, then Cancel: every entry is back and the other instances hear of it. Ending
// the window from outside ends its run at once.
class PhoneWindowRun : public PhoneWindow {
protected:
    void SetUp() override
    {
        PhoneWindow::SetUp();
        auto handler = std::make_unique<PHONEBOOKWINDOWHANDLER>(*Book, nullptr);
        Handler = handler.get();
        Book->SetDialogHandler(std::move(handler));
        ASSERT_EQ(Book->Save(), 0);
    }
    PHONEBOOKWINDOWHANDLER* Handler = nullptr;
};

TEST_F(PhoneWindowRun, CancelBringsEveryEntryBack)
{
    std::string const before = Dump(*Book);
    int windows = 0;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            ++windows;
            PHONEBOOKDIALOG& w = *Handler->Window();
            w.List().SelectAllRecords();
            w.OnCommand(PHONECMD_DELETE);
            EXPECT_EQ(Names().size(), 2u) << "the folder's entry and the other section's stay";
            PUSHBUTTON(p, Id("BACK", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        },
        -1);
    TakeNotices();
    Book->Dialog();
    plat::RemoveModalResponder(responder);
    EXPECT_EQ(windows, 1);
    EXPECT_FALSE(Handler->IsRunning());
    EXPECT_EQ(Difference(Dump(*Book), before), "");
    std::vector<uint32_t> notices = TakeNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), 0x10005u);
}

TEST_F(PhoneWindowRun, KillEndsTheRunWithoutWaiting)
{
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const&, plat::ModalAnswer&) {
            Handler->Window()->List().SelectAllRecords();
            Handler->Window()->OnCommand(PHONECMD_DELETE);
            Handler->Kill();
            return true;
        },
        1);
    Book->Dialog();
    plat::RemoveModalResponder(responder);
    EXPECT_FALSE(Handler->IsRunning());
    EXPECT_NE(Book->Table().FindHandleFromName("Alpha"), -1) << "ended like Cancel";
    EXPECT_FALSE(Book->HoldsFile());
}

// The four columns fill the list's rows, name and target the widest, and
// follow the window when it grows.
TEST_F(PhoneWindow, TheColumnsFillTheList)
{
    Open();
    plat::ProcessPendingEvents(256);
    LISTVIEW& list = Window->List();
    auto widths = [&] {
        std::vector<int> w;
        for (int i = 0; i < 4; ++i)
            w.push_back(list.GetColumnWidth(i));
        return w;
    };
    auto sum = [](std::vector<int> const& w) { return w[0] + w[1] + w[2] + w[3]; };
    // The rows' width leaves a vertical scroll bar out; while none shows,
    // the columns fill its room too.
    auto fills = [&](std::vector<int> const& w) {
        int const rows = list.GetRowsWidth();
        return sum(w) >= rows - 2 && sum(w) <= rows + 24;
    };
    int const rows = list.GetRowsWidth();
    ASSERT_GT(rows, 300);
    std::vector<int> w = widths();
    EXPECT_TRUE(fills(w)) << rows << " " << testing::PrintToString(w);
    EXPECT_GT(w[0], w[2]);
    EXPECT_GT(w[1], w[2]);
    SIZE const size = Window->GetSize();
    RECT const r = Window->GetRect();
    Window->Move(r.left, r.top, size.cx + 200, size.cy);
    plat::ProcessPendingEvents(256);
    EXPECT_GE(list.GetRowsWidth(), rows + 150);
    EXPECT_TRUE(fills(widths())) << list.GetRowsWidth() << " " << testing::PrintToString(widths());
}

// The window and its two small dialogs in English and German. With
// QOR_REVIEW_DIR set, the pictures are written there
// (docs/screens/hostdir-*.png).
TEST_F(PhoneWindow, PicturesInBothLanguages)
{
    for (wchar_t const* name : {L"Alpha", L"Bravo"}) {
        _PHONEBOOK_300* e = Book->Table().LockItem(Handles[name]);
        strcpy(e->number, name[0] == L'A' ? "alpha.example.org:2323" : "10.1.2.3");
        wcscpy(e->memo, L"Build server\nsecond line");
        Book->Table().UnlockItem(e);
    }
    PHONESTATS stats{Book->Clock - 86400, 12, 0};
    Book->WriteStats(Handles[L"Alpha"], &stats);
    char const* folder = getenv("QOR_REVIEW_DIR");
    for (char const* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        char const* old = getenv("LANGUAGE");
        std::string const saved = old ? old : "";
        setenv("LANGUAGE", lang, 1);
        Open();
        Window->List().SortRecords(0, 0, &PHONEBOOKDIALOG::ListviewSortCallback, Window.get());
        Select({Handles[L"Alpha"]});
        Window->OnControlEvent(CONTROLNOTIFY_SELECTION, Window->List(), nullptr);
        plat::ProcessPendingEvents(256);
        auto picture = plat::GrabView(plat::WindowRootView(Window->GetWindow()));
        ASSERT_TRUE(picture);
        if (folder)
            picture->SavePng(std::string(folder) + "/hostdir-" + lang + ".png");
        int shots = 0;
        uint64_t const responder = plat::AddModalResponder(
            plat::kModalWindow,
            [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
                ENTRYFIELD(p, Id("EDIT", 0)).SetText(shots == 0 ? "example" : "Routers");
                plat::ProcessPendingEvents(64);
                auto dialog = plat::GrabView(plat::WindowRootView(r.window));
                if (dialog && folder)
                    dialog->SavePng(std::string(folder) + (shots == 0 ? "/hostdir-search-" : "/hostdir-folder-") +
                                    lang + ".png");
                ++shots;
                PUSHBUTTON(p, Id("BACK", 0)).SimulateHit(plat::kControlPartButton);
                return true;
            },
            2);
        Window->OnCommand(PHONECMD_SEARCH);
        Window->OnCommand(PHONECMD_NEWFOLDER);
        plat::RemoveModalResponder(responder);
        EXPECT_EQ(shots, 2);
        Window.reset();
        if (old)
            setenv("LANGUAGE", saved.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }
}

} // namespace
