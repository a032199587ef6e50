// Multi-page data dialogs shown as a tree or as tabs: turning pages, what
// each ending stores, rules across pages, help, the title strip, and a
// dialog with every kind of item drawn for review.
#include "tests/support/pixels.h"
#include "tests/velmot/gui/datadialog_fixture.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "velmot/gui/datadialogbooks.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/listbox.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/keys.h"
#include "platform/events/testinput.h"

#include <gmock/gmock.h>

#include <cstdlib>

using namespace guifix;
using ::testing::ElementsAre;

namespace {

using DB = DATADIALOGBASE;

// Builds a fresh tree dialog with no owner from the DLG_DD_TREE layout; FRAM 1 is the frame the
// layout test measures the title strip and pages against.
std::unique_ptr<DATADIALOGTREE> MakeTree()
{
    return std::make_unique<DATADIALOGTREE>("DLG_DD_TREE", NoOwner(), Cid("TREE", 1), Cid("TPLC", 1),
                                            Cid("FRAM", 1));
}

// Fixture holding a tree dialog with three pages: index 0 General, 1 Lists, 2 Actions. Its tree
// records are numbered from 1, so record 1 is page 0.
class TreeTest : public DataDialogTest {
protected:
    void SetUp() override
    {
        DataDialogTest::SetUp();
        dialog = MakeTree();
        ASSERT_TRUE(dialog->IsValid());
        // pages.size() is read before each push_back, so it indexes labels by the page's own
        // position: the first nib gets labels[0] "General", the third gets labels[2] "Actions".
        for (char const* nib : {"DLG_DD_PAGE1", "DLG_DD_PAGE2", "DLG_DD_PAGE3"})
            pages.push_back(dialog->AddPage(nib, labels[pages.size()]));
        // Only the last pointer is checked: if any earlier AddPage had failed, the labels would
        // still line up but a later test indexing pages would meet a null.
        ASSERT_NE(pages.back(), nullptr);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the page pointers taken from the dialog are
        // dropped, then the dialog is destroyed, then the base fixture tears down.
        pages.clear();
        dialog.reset();
        DataDialogTest::TearDown();
    }
    // Gives the control parent that controls on page i are looked up under. i must be 0, 1 or 2,
    // because pages is indexed unchecked.
    CONTROLPARENT Page(int i) { return pages[static_cast<size_t>(i)]->GetControlParent(); }

    char const* const labels[3] = {"General", "Lists", "Actions"};
    std::unique_ptr<DATADIALOGTREE> dialog;
    std::vector<DATADIALOGPAGE*> pages;
};

TEST_F(TreeTest, TheFirstPageShowsAtOnceUnderItsTitle)
{
    // The first page is current as soon as pages are added, without a run. The tree's selected
    // record is 1 while the page index is 0, because records count from 1.
    EXPECT_EQ(dialog->GetCurrentPageIdx(), 0);
    EXPECT_TRUE(pages[0]->IsVisible());
    EXPECT_FALSE(pages[1]->IsVisible());
    EXPECT_FALSE(pages[2]->IsVisible());
    EXPECT_STREQ(dialog->GetHeader().GetText().Buf(), "General");
    EXPECT_EQ(dialog->GetTree().GetSelectedRecord(), 1);
    EXPECT_EQ(dialog->GetTree().GetNumRecords(), 3);

    // The strip over the frame's top, the page inside the frame below it.
    RECT const frame = CONTROL(dialog->GetControlParent(), Cid("FRAM", 1)).GetRect();
    RECT const strip = dialog->GetHeader().GetRect();
    RECT const page = pages[0]->GetRect();
    // Worked example: with frame.top at 100, the strip spans 79 to 101 (21 above the frame plus 22
    // high), so the page starts at 101, one pixel inside the frame, as on its left, right and
    // bottom.
    EXPECT_EQ(strip.top + 21, frame.top);
    EXPECT_EQ(strip.bottom - strip.top, 22);
    EXPECT_EQ(page.top, strip.bottom);
    EXPECT_EQ(page.left, frame.left + 1);
    EXPECT_EQ(page.right, frame.right - 1);
    EXPECT_EQ(page.bottom, frame.bottom - 1);
}

TEST_F(TreeTest, ChoosingARecordTurnsToItsPage)
{
    // Record 3 is page index 2. The turn happens when the selection event is handled, so events
    // are pumped before the page is checked.
    dialog->GetTree().SelectRecord(3);
    plat::ProcessPendingEvents(1000);
    EXPECT_EQ(dialog->GetCurrentPageIdx(), 2);
    EXPECT_TRUE(pages[2]->IsVisible());
    EXPECT_FALSE(pages[0]->IsVisible());
    EXPECT_STREQ(dialog->GetHeader().GetText().Buf(), "Actions");
    // The page shown sits at the top of the content rect, the same place the first page took under
    // the strip.
    EXPECT_EQ(pages[2]->GetRect().top, dialog->GetContentRect().top);

    // The record of the page shown: handled, nothing changes.
    CONTROL const tree(dialog->GetTree().GetControlRef());
    // A selection notice for the record already shown still returns true (handled) and leaves page
    // 2 current.
    EXPECT_TRUE(dialog->OnControlEvent(CONTROLNOTIFY_SELECTION, tree, nullptr));
    EXPECT_EQ(dialog->GetCurrentPageIdx(), 2);
}

TEST_F(TreeTest, WhatIsStoredFollowsHowTheDialogEnds)
{
    STRING host("before");
    STRING own("before");
    // Entry on page 0 bound to host; its edit reaches host only when the dialog stores.
    pages[0]->AddItem(new ENTRYDATADIALOGITEM(Cid("HOST", 1), host, 0));
    // The dialog's own item, on the strip's neighbour: the frame placard
    // has no text of its own, so a static text of page 1 stands in.
    dialog->AddItem(new PUSHDATADIALOGITEM(
        Cid("OKAY", 9), own, [](void*, CONTROLID, CONTROLPARENT, STRING* v) { *v = "after"; }, nullptr,
        CONTROLID{})); // nibcheck: absent
    // Expected code per ending: the OKAY code for OK and for the close box with saving on; 0 for
    // Cancel and for a plain close box. The last OK after a cancel shows a cancel leaves nothing
    // that blocks later stores.
    enum How { Ok, Cancel, CloseBox, CloseBoxSaving };
    struct Case {
        How how;
        int code;
        bool stored;
    } const cases[] = {
        {Ok, static_cast<int>(plat::FourCC("OKAY")), true},
        {Cancel, 0, false},
        {CloseBox, 0, false},
        {CloseBoxSaving, static_cast<int>(plat::FourCC("OKAY")), true},
        {Ok, static_cast<int>(plat::FourCC("OKAY")), true}, // after a cancel: stores again
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        host = "before";
        own = "before";
        // Saving on close is set on every pass, so a pass only saves on the close box when its own
        // case asks for it.
        dialog->SaveWhenClosing(c.how == CloseBoxSaving);
        // Runs inside the modal loop: edits the page-0 entry, runs the dialog's own push item,
        // which writes "after" into own, then ends the dialog the case's way.
        WhileRunning([&](plat::ModalRequest const& r) {
            Type(Page(0), Cid("HOST", 1), "after");
            // Running the push item directly calls its function, which changes the item's value.
            // own shows that value only if the ending stores.
            dialog->HandlePushbutton(CONTROLID{plat::FourCC("OKAY"), 9}); // nibcheck: absent
            if (c.how == Ok)
                Press(dialog->GetControlParent(), Cid("OKAY", 0));
            else if (c.how == Cancel)
                Press(dialog->GetControlParent(), DIALOG_CANCELBUTTON);
            else
                Close(r.window);
        });
        // Process(1) opens on page index 1. Nothing in the run turns the page, so it is still
        // current afterwards for every ending.
        EXPECT_EQ(dialog->Process(1), c.code);
        EXPECT_EQ(dialog->GetCurrentPageIdx(), 1);
        // Both strings are reset to "before" at the top of each pass, so these checks reflect only
        // the ending just run.
        EXPECT_STREQ(host.Buf(), c.stored ? "after" : "before");
        EXPECT_STREQ(own.Buf(), c.stored ? "after" : "before");
    }
}

TEST_F(TreeTest, PagesShareTheirRules)
{
    // The emulation list of page 2 follows the echo box of page 1.
    pages[1]->AutoDisable(CONTROLPARENT{}, Cid("EMUL", 1), Page(0), Cid("ECHO", 1), DB::DISABLE_IFNOTSET, nullptr);
    Set(Page(0), Cid("ECHO", 1), 0);
    EXPECT_FALSE(Enabled(Page(1), Cid("EMUL", 1)));
    Set(Page(0), Cid("ECHO", 1), 1);
    EXPECT_TRUE(Enabled(Page(1), Cid("EMUL", 1)));
    // Page 3 never had a rule added, yet counts the one added through page 2. All pages of the
    // tree see one table of rules.
    EXPECT_EQ(pages[2]->GetRuleCount(), 1);
}

TEST_F(TreeTest, HelpShowsTheCurrentPagesTopic)
{
    // English resources and an opener recorder: help addresses are captured in order instead of
    // being opened.
    RESOURCELANGUAGE english("en");
    OPENERRECORDER opener;
    // The help singleton is released before use and again at the end, so no file name or main
    // topic leaks between tests.
    HELPFILE::ReleaseInstance();
    HELPFILE* help = HELPFILE::GetInstance();
    help->SetFilename("qor.hlp", true);
    char const topic[] = "HLP_OPTIONS1";
    // The topic is stored with sizeof, which includes its terminating null.
    pages[2]->SetControlProperty(CPROP_HELPID, topic, sizeof topic);
    dialog->TurnToPage(2);
    // The Help button on page 2 opens the page's own topic. OnHelp on page 0, which has no help
    // id, falls back to the main topic set just before.
    PUSHBUTTON(dialog->GetControlParent(), CONTROLID{plat::FourCC("HELP"), 0}).SimulateHit(plat::kControlPartButton);
    // A page whose topic the book lacks: the program's main topic.
    dialog->TurnToPage(0);
    help->SetMainTopic("HLP_SCREEN");
    dialog->OnHelp();
    // Take(2) returns the two recorded addresses in the order they were opened.
    EXPECT_THAT(opener.Take(2), ElementsAre(::testing::EndsWith("#HLP_OPTIONS1"), ::testing::EndsWith("#HLP_SCREEN")));
    HELPFILE::ReleaseInstance();
}

TEST_F(TreeTest, TheKeyboardStartsInTheListOfPagesAndTabGoesOnIntoThePage)
{
    // The list stands first in the layout (a placard made into the list
    // when the dialog is built): it has the keyboard when the dialog
    // opens, not the Help button laid out after it, and Tab leads from it
    // into the page shown, then to the buttons.
    ASSERT_TRUE(Activate(dialog->GetWindow()));
    CONTROL const tree(dialog->GetTree().GetControlRef());
    EXPECT_TRUE(tree.IsFocused());
    EXPECT_FALSE(CONTROL(dialog->GetControlParent(), Cid("HELP", 0)).IsFocused());

    // One Tab goes from the list straight to the first field of the page shown. Focus moves on
    // event handling, so the check pumps until it holds or gives up.
    ASSERT_EQ(plat::testinput::PressKey(dialog->GetWindow(), plat::kVkTab), plat::kNoErr);
    EXPECT_TRUE(PumpUntil([&] { return CONTROL(Page(0), Cid("HOST", 1)).IsFocused(); }));
}

TEST_F(TreeTest, ThirtyTwoPagesAtMost)
{
    // Thirty more pages on top of three make 33 attempts. The 33rd is refused with one report, so
    // the count stops at 32 and index 32 yields null.
    for (int i = 3; i < 33; ++i)
        dialog->AddPage(new DATADIALOGPAGE("DLG_DD_PAGE1", dialog->GetControlParent(), nullptr), "more");
    EXPECT_EQ(dialog->GetPageCount(), 32);
    EXPECT_THAT(Reported(), ElementsAre("this->Howmany < this->Max"));
    EXPECT_EQ(dialog->GetPage(32), nullptr);
}

TEST_F(DataDialogTest, ABookPutsItsPagesOnTabs)
{
    DATADIALOGBOOK book("DLG_DD_BOOK", NoOwner(), Cid("TABS", 5), nullptr);
    ASSERT_TRUE(book.IsValid());
    // The tab control's maximum is set to 0 before any page is added. The pages added below still
    // turn, so the book does not rely on a preset maximum.
    book.GetTabControl().SetControlMaximum(0);
    std::vector<DATADIALOGPAGE*> pages;
    for (char const* nib : {"DLG_DD_PAGE1", "DLG_DD_PAGE2", "DLG_DD_PAGE3"})
        pages.push_back(book.AddPage(nib, nib + 7));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pages[static_cast<size_t>(i)]->GetId(), Cid("PAGE", i + 1));
    EXPECT_EQ(book.GetCurrentPageIdx(), 0);
    EXPECT_TRUE(pages[0]->IsVisible());

    book.TurnToPage(2);
    EXPECT_EQ(book.GetCurrentPageIdx(), 2);
    EXPECT_TRUE(pages[2]->IsVisible());
    EXPECT_FALSE(pages[0]->IsVisible());

    // The pop-up that stands in for the tabs turns them too.
    POPUPBOX popup(book.GetTabControl().GetBuddy());
    popup.SelectItem(1, 1);
    EXPECT_EQ(book.GetCurrentPageIdx(), 1);
    EXPECT_TRUE(pages[1]->IsVisible());
    EXPECT_FALSE(pages[2]->IsVisible());
}

// ---------------------------------------------------------------------------
// The title strip

class HeaderTest : public DataDialogTest {};

// The white text pixels in the strip.
int WhitePixels(plat::Bitmap const& picture)
{
    // Counts pixels whose low 24 bits are all set, ignoring the top byte. 0xFFFFFFFF and
    // 0x00FFFFFF both count; 0xFFFFFFFE does not.
    int white = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            white += (picture.Pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return white;
}

TEST_F(HeaderTest, AGradientBandWithTheLabelInWhite)
{
    auto dialog = MakeTree();
    ASSERT_TRUE(Activate(dialog->GetWindow()));
    DATADIALOGTREEHEADER& header = dialog->GetHeader();
    // Before any SetText the strip shows the text the layout gives it.
    EXPECT_STREQ(header.GetText().Buf(), "Hello World!");
    header.SetText("Terminal");
    auto const picture = plat::GrabView(header.GetControlRef());
    ASSERT_TRUE(picture);
    // The grabbed strip is 22 high, matching the height the tree layout test measures.
    EXPECT_EQ(picture->Height(), 22);
    EXPECT_GT(WhitePixels(*picture), 10);
    // A blue band, lighter above than below, framed in the darker blue.
    uint32_t const above = picture->Pixel(picture->Width() / 2, 3);
    uint32_t const below = picture->Pixel(picture->Width() - 3, 18);
    EXPECT_GT(pixeltest::Blue(above), pixeltest::Red(above));
    EXPECT_GT(pixeltest::Blue(below), pixeltest::Red(below));
    EXPECT_GT(pixeltest::Blue(above) + pixeltest::Green(above), pixeltest::Blue(below) + pixeltest::Green(below));

    // A null text leaves the band with no label, so not one pixel is pure white.
    header.SetText(nullptr);
    auto const blank = plat::GrabView(header.GetControlRef());
    EXPECT_EQ(WhitePixels(*blank), 0);
}

// ---------------------------------------------------------------------------
// Every kind of item on three pages, drawn for review

TEST_F(DataDialogTest, ATreeDialogWithEveryKindOfItem)
{
    // Puts each item kind on the three pages, runs the dialog, grabs every page and saves the
    // pictures. Only the logging box is changed during the run, so every other value must come
    // back as bound.
    auto dialog = MakeTree();
    DATADIALOGPAGE* general = dialog->AddPage("DLG_DD_PAGE1", "General");
    DATADIALOGPAGE* lists = dialog->AddPage("DLG_DD_PAGE2", "Lists");
    DATADIALOGPAGE* actions = dialog->AddPage("DLG_DD_PAGE3", "Actions");

    STRING host("mainframe.example.org");
    WSTRING title(L"B\u00FCro \u2013 Zentrale \u20AC");
    STRING note("Welcome\r\nto the host");
    int port = 23;
    signed char echo = 1;
    int flags = 0x2;
    STRING cursor("1");
    general->AddItem(new ENTRYDATADIALOGITEM(Cid("HOST", 1), host, 255));
    general->AddItem(new ENTRYDATADIALOGITEM(Cid("WIDE", 1), title, 80));
    general->AddItem(new ENTRYDATADIALOGITEM(Cid("NOTE", 1), note, 0));
    general->AddItem(new SPINDATADIALOGITEM(Cid("PORT", 1), &port, 1, 65535));
    general->AddItem(new CHECKDATADIALOGITEM(Cid("ECHO", 1), &echo));
    general->AddItem(new CHECKDATADIALOGITEM(Cid("WRAP", 1), &flags, 1));
    general->AddItem(new CHECKDATADIALOGITEM(Cid("BELL", 1), &flags, 2));
    for (int k = 0; k < 3; ++k)
        general->AddItem(new RADIODATADIALOGITEM(Cid("CURS", k + 1), cursor, k));

    int emulation = 1;
    STRINGARRAY codepages;
    for (char const* c : {"1252", "437", "850", "UTF-8"})
        codepages.AppendItem(STRING(c));
    // Bound as "utf-8" while the list holds "UTF-8". The item matches the entry and stores the
    // list's spelling, as the check after the run expects.
    STRING codepage("utf-8");
    WSTRINGARRAY devices;
    for (wchar_t const* d : {L"Local shell", L"Telnet", L"SSH", L"Serial line"})
        devices.AppendItem(WSTRING(d));
    WSTRING device(L"SSH");
    HASHLIST hosts;
    // Each record shows its Name and stores its Id. "2|4" selects build host and mainframe, and
    // the same string comes back after OK.
    for (auto const& [name, id] : {std::pair{"archive", "1"}, std::pair{"build host", "2"},
                                   std::pair{"router", "3"}, std::pair{"mainframe", "4"}}) {
        HASH record;
        record["Name"] = name;
        record["Id"] = id;
        hosts.AppendItem(record);
    }
    STRING chosenHosts("2|4");
    lists->AddItem(new LISTDATADIALOGITEM(Cid("EMUL", 1), &emulation, "VT100|VT220|ANSI|TTY"));
    lists->AddItem(new LISTSTRINGDATADIALOGITEM(Cid("CPAG", 1), codepage, codepages));
    lists->AddItem(new LISTWSTRINGDATADIALOGITEM(Cid("DEVI", 1), device, devices));
    lists->AddItem(new LISTSTRINGHASHDATADIALOGITEM(Cid("HOSL", 1), chosenHosts, hosts, "Name", "Id"));

    STRING logFolder("logs");
    STRING browse("Choose the log folder|/var/tmp");
    STRING capture("");
    STRING edit("Capture to|capture.txt\nText files (*.txt)|*.txt");
    STRING sound("");
    STRING unused;
    STRING colour("255");
    STRING font("12B.Monaco");
    STRING url("https://example.org/");
    signed char logging = 1;
    STRING detail("details");
    actions->AddItem(new ENTRYDATADIALOGITEM(Cid("LOGD", 1), logFolder, 0));
    actions->AddItem(new PUSHDATADIALOGITEM(Cid("BRWS", 1), browse, &DATADIALOG::PushFnctBrowseForFolder, nullptr,
                                            Cid("LOGD", 1)));
    actions->AddItem(new ENTRYDATADIALOGITEM(Cid("CAPF", 1), capture, 0));
    actions->AddItem(new PUSHDATADIALOGITEM(Cid("EDFN", 1), edit, &DATADIALOG::PushFnctEditFilename, nullptr,
                                            Cid("CAPF", 1)));
    actions->AddItem(new ENTRYDATADIALOGITEM(Cid("SNDF", 1), sound, 0));
    actions->AddItem(
        new PUSHDATADIALOGITEM(Cid("PLAY", 1), unused, &DATADIALOG::PushFnctTrySound, nullptr, Cid("SNDF", 1)));
    actions->AddItem(new PUSHDATADIALOGITEM(Cid("COLR", 1), colour, &DATADIALOG::PushFnctSetColor, nullptr, {}));
    actions->AddItem(new PUSHDATADIALOGITEM(Cid("FONT", 1), font, &DATADIALOG::PushFnctSetFontnamesize, nullptr, {}));
    static char topic[] = "HLP_LOGGING";
    actions->AddItem(
        new PUSHDATADIALOGITEM(Cid("HLPT", 1), unused, &DATADIALOG::PushFnctShowHelpTopic, topic, {}));
    actions->AddItem(new PUSHDATADIALOGITEM(Cid("WEBP", 1), url, &DATADIALOG::PushFnctShowUrl, nullptr, {}));
    auto* more = new PUSHBUTTONSUBDIALOG(Cid("MORE", 2), "DLG_DD_SUB", NoOwner());
    more->AddItem(new ENTRYDATADIALOGITEM(Cid("SUBT", 1), detail, 0));
    actions->AddItem(more);
    actions->AddItem(new CHECKDATADIALOGITEM(Cid("LOGO", 1), &logging));
    // Both the log folder entry and its browse button grey out when the LOGO box is clear.
    actions->AutoDisable(CONTROLPARENT{}, Cid("LOGD", 1), CONTROLPARENT{}, Cid("LOGO", 1), DB::DISABLE_IFNOTSET,
                         nullptr);
    actions->AutoDisable(CONTROLPARENT{}, Cid("BRWS", 1), CONTROLPARENT{}, Cid("LOGO", 1), DB::DISABLE_IFNOTSET,
                         nullptr);

    char const* const review = std::getenv("QOR_REVIEW_DIR");
    // Pictures go to QOR_REVIEW_DIR when set, otherwise to HOME.
    std::string const folder = review ? review : std::getenv("HOME");
    std::vector<std::unique_ptr<plat::Bitmap>> pictures;
    WhileRunning([&](plat::ModalRequest const& r) {
        CONTROLPARENT const p3 = actions->GetControlParent();
        // Clearing LOGO in the run is the one edit. It fires both rules and is stored on OK, so
        // logging ends at 0.
        Set(p3, Cid("LOGO", 1), 0); // the folder and its button go grey
        for (int page = 0; page < 3; ++page) {
            // Each page is turned to and events are pumped before the whole window is grabbed, so
            // the grab shows that page laid out and drawn.
            dialog->TurnToPage(page);
            plat::ProcessPendingEvents(1000);
            pictures.push_back(plat::GrabView(plat::WindowRootView(r.window)));
        }
        Press(dialog->GetControlParent(), Cid("OKAY", 0));
    });
    // Process(0) opens on the first page. The OK press makes it return the OKAY code.
    EXPECT_EQ(dialog->Process(0), static_cast<int>(plat::FourCC("OKAY")));
    ASSERT_EQ(pictures.size(), 3u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_TRUE(pictures[i]);
        std::string const path = folder + "/datadialog_tree_page" + std::to_string(i + 1) + ".png";
        EXPECT_TRUE(pictures[i]->SavePng(path)) << path;
        // The page's area is drawn on: labels and controls.
        RECT const content = dialog->GetContentRect();
        EXPECT_FALSE(pixeltest::InkBounds(*pictures[i], content.left + 10, content.top + 10, content.right - 10,
                                          content.top + 60)
                         .empty);
    }

    // Stored as shown: every value came back as it went in.
    EXPECT_STREQ(host.Buf(), "mainframe.example.org");
    EXPECT_EQ(WSTRING::WSTRCMP(title.Buf(), L"B\u00FCro \u2013 Zentrale \u20AC"), 0);
    EXPECT_STREQ(note.Buf(), "Welcome\r\nto the host");
    EXPECT_EQ(port, 23);
    EXPECT_EQ(echo, 1);
    EXPECT_EQ(flags, 0x2);
    EXPECT_STREQ(cursor.Buf(), "1");
    EXPECT_EQ(emulation, 1);
    EXPECT_STREQ(codepage.Buf(), "UTF-8");
    EXPECT_EQ(WSTRING::WSTRCMP(device.Buf(), L"SSH"), 0);
    EXPECT_STREQ(chosenHosts.Buf(), "2|4");
    // The one value changed: the run cleared LOGO and OK stored it.
    EXPECT_EQ(logging, 0);
    EXPECT_STREQ(font.Buf(), "12B.Monaco");
}

} // namespace

// Pages added for later are made when first turned to: the start page
// when the dialog runs, another when the user turns to it (hidden until
// then, showing its value at once); a page never made is never built and
// stores nothing, whatever the ending.
TEST_F(DataDialogTest, PagesAddedForLaterAreMadeWhenFirstShown)
{
    char const* const nibs[3] = {"DLG_DD_PAGE1", "DLG_DD_PAGE2", "DLG_DD_PAGE3"};
    for (bool const ok : {true, false}) {
        SCOPED_TRACE(ok);
        auto dialog = MakeTree();
        ASSERT_TRUE(dialog->IsValid());
        STRING host("first");
        // made counts how often each page's factory is called. A page built twice or never shows
        // in these counters.
        int made[3] = {};
        for (int i = 0; i < 3; ++i) {
            // i is captured by value so each factory builds its own page. It passes the dialog's
            // shared rules, so a page made late joins the same rule table.
            ASSERT_TRUE(dialog->AddPageLater(nibs[i], [&, i]() -> DATADIALOGPAGE* {
                ++made[i];
                auto* page = new DATADIALOGPAGE(nibs[i], dialog->GetControlParent(), dialog->GetSharedRules(),
                                                dialog->GetSharedRuleCount());
                if (i == 0)
                    page->AddItem(new ENTRYDATADIALOGITEM(Cid("HOST", 1), host, 0));
                return page;
            }));
        }
        EXPECT_EQ(dialog->GetTree().GetNumRecords(), 3);
        EXPECT_FALSE(dialog->IsPageMade(1));
        bool startMadeAlone = false;
        bool startHidden = false;
        std::string shownOnTurn;
        WhileRunning([&](plat::ModalRequest const&) {
            // Read on entry to the run, before any turn: only the start page (index 1, from
            // Process(1)) may exist by then.
            startMadeAlone = dialog->IsPageMade(1) && !dialog->IsPageMade(0) && !dialog->IsPageMade(2);
            dialog->TurnToPage(0);
            CONTROLPARENT const page = dialog->GetPage(0)->GetControlParent();
            // The entry's text is read right after the turn, before any typing, to show the bound
            // value reached a page made late.
            shownOnTurn = CONTROL(page, Cid("HOST", 1)).GetText().Buf();
            startHidden = !dialog->GetPage(1)->IsVisible() && dialog->GetPage(0)->IsVisible();
            Type(page, Cid("HOST", 1), "edited");
            Press(dialog->GetControlParent(), ok ? Cid("OKAY", 0) : DIALOG_CANCELBUTTON);
        });
        // Both endings run from page index 1. Page 0 is made only by the turn inside the run.
        dialog->Process(1);
        EXPECT_TRUE(startMadeAlone);
        EXPECT_EQ(shownOnTurn, "first") << "a page made late shows its value";
        EXPECT_TRUE(startHidden);
        // OK stores the edit from the late page, Cancel keeps "first". Page 2 is never made, so it
        // stores nothing either way.
        EXPECT_STREQ(host.Buf(), ok ? "edited" : "first");
        EXPECT_EQ(made[0], 1);
        EXPECT_EQ(made[1], 1);
        EXPECT_EQ(made[2], 0) << "never shown, never made";
    }
}
