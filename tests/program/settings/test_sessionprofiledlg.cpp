// The session profile editor's work on the block: which pages a run shows
// and where it starts, the values shown in another form, closing with
// apply, save and save under a new name, and the text-pair tables.
#include "program/settings/programsettingsdlg.h"
#include "program/settings/sessionprofiledlg.h"
#include "settings_testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace settingstest;

namespace {

using DLG = SESSIONPROFILEDIALOG;
using PAIRS = SESSIONPROFILEPAIRS;

// Four-character code packed big-endian from its letters. Close is passed kPush + n; in these
// tests n = 1 writes the profile to its current file and n = 2 asks for a new file name.
constexpr uint32_t kPush = ('P' << 24) | ('U' << 16) | ('S' << 8) | 'H';
// The OK button's code. Close hands it back unchanged and, as the first close test shows, applies
// the edits without writing a file.
constexpr uint32_t kOkay = ('O' << 24) | ('K' << 16) | ('A' << 8) | 'Y';

// Builds one title per page, in the order of DLG::Pages. Each row's Extra goes through PageTitle,
// so a row with a nonzero Extra gets a numbered suffix, as the first test shows for "Transfer".
STRINGARRAY Titles()
{
    // Index i pairs items[i] with Pages[i].Extra, so these names must stay in the order of the
    // page table.
    char const* const items[DLG::NUMPAGES] = {"Terminal", "Fonts",   "Colors", "Device",  "Emulation", "Transfer",
                                              "Transfer", "Logging", "Window", "Userbar", "Keyboard",  "Autoaction"};
    STRINGARRAY titles;
    for (int i = 0; i < DLG::NUMPAGES; ++i)
        titles.AppendItem(DLG::PageTitle(items[i], DLG::Pages[i].Extra));
    return titles;
}

// Maps the page indices returned by ShownPages to their resource names, so expectations read as
// page names rather than bare indices.
std::vector<std::string> Resources(std::vector<int> const& shown)
{
    std::vector<std::string> out;
    for (int i : shown)
        out.emplace_back(DLG::Pages[i].Resource);
    return out;
}

} // namespace

TEST(ProfilePages, TitlesFlagsAndTheAdministratorsListChooseThePages)
{
    // PageTitle drops a trailing "..." and appends "-Extra" only when Extra is nonzero. For
    // example, "Transfer..." with 0 gives "Transfer", and with 2 gives "Transfer-2".
    EXPECT_STREQ(DLG::PageTitle("Transfer...", 0).Buf(), "Transfer");
    EXPECT_STREQ(DLG::PageTitle("Transfer...", 2).Buf(), "Transfer-2");
    STRINGARRAY const titles = Titles();
    STRINGARRAY const none;

    // With no flags and an empty left-out list, every page is shown in table order, so position i
    // holds index i.
    std::vector<int> all = DLG::ShownPages(0, titles, none);
    ASSERT_EQ(all.size(), size_t(DLG::NUMPAGES));
    for (int i = 0; i < DLG::NUMPAGES; ++i)
        EXPECT_EQ(all[size_t(i)], i);

    // The two flags each remove one page: the device page and the emulation page. Ten of the
    // twelve remain, and neither removed resource appears among them.
    std::vector<std::string> noLayers =
        Resources(DLG::ShownPages(DLG::NO_DEVICE_PAGE | DLG::NO_EMULATION_PAGE, titles, none));
    EXPECT_EQ(noLayers.size(), size_t(DLG::NUMPAGES - 2));
    for (auto const& r : noLayers)
        EXPECT_TRUE(r != "DLG_WIN_OPTS_DEVICE" && r != "DLG_WIN_OPTS_EMULATION") << r;

    // The administrator's text, split as the program settings split theirs.
    STRINGARRAY const leftOut = PROGRAMSETTINGSDIALOG::SplitPageList(" terminal ;\tColors\r\n");
    // SplitPageList trims the spaces, tab and CR/LF around the ';'-separated entries. The
    // lowercase "terminal" still removes the page titled "Terminal", so case is ignored along the
    // way. The other ten pages keep their table order.
    std::vector<std::string> const shown = Resources(DLG::ShownPages(0, titles, leftOut));
    std::vector<std::string> const expected = {
        "DLG_WIN_OPTS_FONTS",    "DLG_WIN_OPTS_DEVICE",  "DLG_WIN_OPTS_EMULATION", "DLG_WIN_OPTS_TRANSFER",
        "DLG_WIN_OPTS_TRANSFER2", "DLG_WIN_OPTS_LOGGING", "DLG_WIN_OPTS_WINDOW",    "DLG_WIN_OPTS_USERBAR",
        "DLG_WIN_OPTS_KEYBOARD", "DLG_WIN_OPTS_AUTOACTION"};
    EXPECT_EQ(shown, expected);
}

TEST(ProfilePages, TheCommandChoosesTheStartPage)
{
    STRINGARRAY const titles = Titles();
    std::vector<int> const all = DLG::ShownPages(0, titles, STRINGARRAY());
    std::vector<int> const noTerminal =
        DLG::ShownPages(0, titles, PROGRAMSETTINGSDIALOG::SplitPageList("Terminal"));
    // Each case pairs a shown-page list with a command and the resource of the page expected to
    // open. A command of 0 gives the first page.
    struct {
        std::vector<int> const& shown;
        int command;
        char const* page;
    } const cases[] = {
        {all, 0, "DLG_WIN_OPTS_TERMINAL"},
        {all, 8250, "DLG_WIN_OPTS_TRANSFER"}, // the first of the two transfer pages
        {all, 8288, "DLG_WIN_OPTS_KEYBOARD"},
        {all, 8286, "DLG_WIN_OPTS_AUTOACTION"},
        {noTerminal, 8240, "DLG_WIN_OPTS_FONTS"}, // a page left out: the first shown
        {noTerminal, 8270, "DLG_WIN_OPTS_COLORS"},
    };
    for (auto const& c : cases) {
        // StartPage returns a position in the shown list, not a page index. The test maps it back
        // through shown[start] to the page table.
        int const start = DLG::StartPage(c.shown, c.command);
        // The position must stay inside the list even when the command's page is left out. With
        // Terminal gone, command 8240 falls back to the first shown page, Fonts.
        ASSERT_LT(size_t(start), c.shown.size());
        EXPECT_STREQ(DLG::Pages[c.shown[size_t(start)]].Resource, c.page) << c.command;
    }
}

TEST(ProfileShownValues, RowCountCaptureStatusAndKeyboardCodePage)
{
    // Fields per case: the stored count, the check box state after editing, the expected "used"
    // flag, the value shown, and the value stored back.
    struct {
        int stored;
        bool boxOnAfter; // what the user leaves the box at
        bool shownUsed;
        int shown;
        int storedAgain;
    } const rows[] = {
        {0, false, false, 12, 0}, // the bar sizes itself: shows 12, stays 0
        {0, true, false, 12, 12}, // the box switched on keeps the 12 shown
        {7, true, true, 7, 7},
        {7, false, true, 7, 0},
    };
    for (auto const& r : rows) {
        auto block = std::make_unique<SESSIONPROFILEDATA>();
        SESSIONPROFILE::Init(block.get());
        block->UserButtonFixedPerRow = r.stored;
        // Starts at the opposite of the expected value, so the test only passes if ShowFixedPerRow
        // actually writes the flag.
        bool used = !r.shownUsed;
        // Rewrites the block in place for display. A stored 0 shows as 12 with the box off. A
        // nonzero count shows as itself with the box on.
        DLG::ShowFixedPerRow(*block, &used);
        EXPECT_EQ(used, r.shownUsed) << r.stored;
        EXPECT_EQ(block->UserButtonFixedPerRow, r.shown) << r.stored;
        // Reverses the conversion. With the box off, 0 is stored; with it on, the shown value is
        // kept. Example: row 2 goes 0, then 12 shown, then box on, then 12 stored.
        DLG::StoreShownValues(*block, r.boxOnAfter);
        EXPECT_EQ(block->UserButtonFixedPerRow, r.storedAgain) << r.stored << " " << r.boxOnAfter;
    }

    auto block = std::make_unique<SESSIONPROFILEDATA>();
    SESSIONPROFILE::Init(block.get());
    // Capture status stored back from the dialog: 1 becomes 2, 2 stays 2, and 0 stays 0, so any
    // set state is stored as 2.
    for (auto [set, stored] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{0, 0}}) {
        block->CaptStatus = static_cast<signed char>(set);
        DLG::StoreShownValues(*block, true);
        EXPECT_EQ(block->CaptStatus, stored) << set;
    }

    // A keyboard code page of 0 shows as 1252, and 1252 is stored back as 0. Another page such as
    // 437 passes through unchanged both ways.
    EXPECT_EQ(DLG::ShownKbdCodePage(0), 1252);
    EXPECT_EQ(DLG::StoredKbdCodePage(1252), 0);
    EXPECT_EQ(DLG::ShownKbdCodePage(437), 437);
    EXPECT_EQ(DLG::StoredKbdCodePage(437), 437);
}

namespace {

// Gives each close test a profile saved as "mine.qor" and a scratch copy of its block with
// TimeoutTime raised by 17. The scratch block stands for the editor's edits handed to Close.
class ProfileClose : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // A bare name given to Save lands in the Options folder; later checks find
        // "Options/mine.qor" as the current file name.
        MakeFolder(Work("Options"));
        profile = std::make_unique<SESSIONPROFILE>(session);
        ASSERT_EQ(profile->Save("mine.qor"), 1);
        scratch = std::make_unique<SESSIONPROFILEDATA>();
        // The block is copied and compared as plain bytes throughout these tests, so a
        // whole-struct memcpy gives a faithful starting copy.
        memcpy(scratch.get(), &profile->data, sizeof *scratch);
        before = profile->data.TimeoutTime;
        // The offset of 17 tells an applied edit (before + 17) apart from an untouched profile
        // (before).
        scratch->TimeoutTime = before + 17;
    }
    // Loads the named file into a separate profile with its own fake session. The value returned
    // is what the file holds, not what the profile under test holds in memory.
    int TimeoutInFile(std::string const& name)
    {
        FAKESESSION other;
        SESSIONPROFILE reader(other);
        EXPECT_EQ(reader.Load(name.c_str()), 1) << name;
        return reader.data.TimeoutTime;
    }

    // The editor's owner, keeping the error boxes it was asked to show.
    struct ERRORHOST : SESSIONPROFILEDIALOGHOST {
        // Every text passed to ErrorMsg, in order, so tests can count the error boxes and read
        // their wording.
        std::vector<std::string> errors;
        void ErrorMsg(char const* text) override { errors.emplace_back(text); }
    };

    FAKESESSION session;
    ERRORHOST host;
    std::unique_ptr<SESSIONPROFILE> profile;
    std::unique_ptr<SESSIONPROFILEDATA> scratch;
    int before = 0;
};

} // namespace

TEST_F(ProfileClose, CancelChangesNothingOkayAppliesSaveWrites)
{
    STRING name("x");
    // Cancel (0) returns 0 and leaves the profile's data alone. It also empties the name, even
    // though the name held "x" beforehand.
    EXPECT_EQ(DLG::Close(*profile, *scratch, 0, &name, &host), 0);
    EXPECT_EQ(profile->data.TimeoutTime, before);
    EXPECT_STREQ(name.Buf(), "");

    // OK returns its own code and copies the scratch block into the profile, but the file on disk
    // keeps the old timeout.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kOkay, &name, &host), int(kOkay));
    EXPECT_EQ(profile->data.TimeoutTime, before + 17);
    EXPECT_EQ(TimeoutInFile("mine.qor"), before) << "OK alone writes no file";

    // A newer edit is made before saving, so the test can show that the save path applies and
    // writes the latest values.
    scratch->TimeoutTime = before + 30;
    // Saving to the current file returns kPush + 1, applies and writes the edits, and fills name
    // with a non-empty file name.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kPush + 1, &name, &host), int(kPush + 1));
    EXPECT_EQ(profile->data.TimeoutTime, before + 30);
    EXPECT_EQ(TimeoutInFile("mine.qor"), before + 30);
    EXPECT_STRNE(name.Buf(), "");
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ProfileClose, SaveUnderANewNameWritesTheEditsAndAdoptsThemOnlyWhenWritten)
{
    STRING name;
    // Cancelled at the file question: nothing applied, nothing written,
    // nothing said.
    session.saveAnswer = "";
    // An empty saveAnswer acts as the user cancelling the file question: Close returns 0 and
    // changes nothing.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kPush + 2, &name, &host), 0);
    EXPECT_EQ(profile->data.TimeoutTime, before);
    EXPECT_STREQ(name.Buf(), "");
    EXPECT_TRUE(host.errors.empty());

    // A file that cannot be written: the same, and the user is told.
    session.saveAnswer = "no/such/folder/new.qor";
    // A path into a missing folder makes the write fail. Close returns 0, the current file stays
    // mine.qor, the profile keeps its data, and exactly one error box is shown.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kPush + 2, &name, &host), 0);
    EXPECT_EQ(profile->data.TimeoutTime, before);
    EXPECT_TRUE(strstr(profile->GetCurrentFilename().Buf(), "Options/mine.qor"));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "The session profile could not be saved.");

    // Written: the new file holds the edits (not the profile as it was),
    // the profile adopts them and its new name; the old file is untouched.
    session.saveAnswer = "new.qor";
    // On success Close returns kPush + 2, sets name to the answer as typed, and moves the profile
    // to the new file. The error count stays at the one from the earlier failure.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kPush + 2, &name, &host), int(kPush + 2));
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_STREQ(name.Buf(), "new.qor");
    EXPECT_EQ(profile->data.TimeoutTime, before + 17);
    EXPECT_EQ(TimeoutInFile("new.qor"), before + 17);
    // The old file keeps the pre-edit timeout, so saving under a new name never touches it.
    EXPECT_EQ(TimeoutInFile("mine.qor"), before);
    EXPECT_TRUE(strstr(profile->GetCurrentFilename().Buf(), "Options/new.qor"));
}

TEST_F(ProfileClose, AFailedSaveStillAppliesTheEditsToTheSession)
{
    // The profile's folder is gone when it is saved (root writes into
    // read-only folders, not into missing ones).
    MakeFolder(Work("Options/gone"));
    // After this save, gone/p.qor is the profile's current file, so the later kPush + 1 aims its
    // write there.
    ASSERT_EQ(profile->Save("gone/p.qor"), 1);
    // Removing the file and then its folder makes the next write fail without depending on file
    // permissions.
    ASSERT_EQ(unlink(Work("Options/gone/p.qor").c_str()), 0);
    ASSERT_EQ(rmdir(Work("Options/gone").c_str()), 0);
    STRING name;
    // Unlike a failed save under a new name, a failed save to the current file still returns kPush
    // + 1 and applies the edits. Only name stays empty.
    EXPECT_EQ(DLG::Close(*profile, *scratch, kPush + 1, &name, &host), int(kPush + 1));
    EXPECT_EQ(profile->data.TimeoutTime, before + 17);
    EXPECT_STREQ(name.Buf(), "");
    // The write failed: said, not taken for done.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "The session profile could not be saved.");
    struct stat st;
    // A failing stat confirms the failed write left no file behind.
    EXPECT_NE(stat(Work("Options/gone/p.qor").c_str(), &st), 0);
}

namespace {

// Gives each pair test a fresh block with the user-bar, user-value, icon and function-key tables
// zeroed, so only rows a test fills count as used.
class Pairs : public ::testing::Test {
protected:
    void SetUp() override
    {
        block = std::make_unique<SESSIONPROFILEDATA>();
        SESSIONPROFILE::Init(block.get());
        memset(block->UserDesc, 0, sizeof block->UserDesc);
        memset(block->UserValue, 0, sizeof block->UserValue);
        memset(block->UserIcon, 0, sizeof block->UserIcon);
        memset(block->FKey, 0, sizeof block->FKey);
    }
    // Writes "k<i>", "v<i>" and, where the table has icons, "i<i % 100>" into rows 0 to n-1. Each
    // write is bounded by the PAIRS field sizes.
    void Fill(PAIRS& t, int n)
    {
        for (int i = 0; i < n; ++i) {
            swprintf(t.Key(i), PAIRS::KEYCHARS, L"k%d", i);
            swprintf(t.Value(i), PAIRS::VALUECHARS, L"v%d", i);
            if (t.Icon(i))
                snprintf(t.Icon(i), PAIRS::ICONCHARS, "i%d", i % 100);
        }
    }
    // Renders a row as "key=value", plus "/icon" when Icon is not null. An empty user-bar row
    // therefore reads "=/".
    std::wstring Row(PAIRS& t, int i)
    {
        std::wstring s = std::wstring(t.Key(i)) + L"=" + t.Value(i);
        if (t.Icon(i)) {
            std::string const icon = t.Icon(i);
            // Widens the icon byte by byte, which is enough for the ASCII text Fill writes.
            s += L"/" + std::wstring(icon.begin(), icon.end());
        }
        return s;
    }
    std::unique_ptr<SESSIONPROFILEDATA> block;
};

} // namespace

TEST_F(Pairs, PageLayoutsNameTheirTables)
{
    // Starts from KEYBOARD, so a USERBAR result proves TableOf actually wrote the output.
    PAIRS::TABLE table = PAIRS::KEYBOARD;
    EXPECT_TRUE(PAIRS::TableOf("DLG_WIN_OPTS_USERBAR", &table));
    EXPECT_EQ(table, PAIRS::USERBAR);
    // The user bar holds 50 rows and the auto-action table 32. These are the limits that Swap and
    // the full-list test run into.
    EXPECT_EQ(PAIRS(*block, table).Rows(), 50);
    EXPECT_TRUE(PAIRS::TableOf("DLG_WIN_OPTS_AUTOACTION", &table));
    EXPECT_EQ(table, PAIRS::AUTOACTION);
    EXPECT_EQ(PAIRS(*block, table).Rows(), 32);
    EXPECT_TRUE(PAIRS::TableOf("DLG_WIN_OPTS_KEYBOARD", &table));
    EXPECT_EQ(table, PAIRS::KEYBOARD);
    // A page without a pair table, and a null name, both return false.
    EXPECT_FALSE(PAIRS::TableOf("DLG_WIN_OPTS_COLORS", &table));
    EXPECT_FALSE(PAIRS::TableOf(nullptr, &table));
}

TEST_F(Pairs, InsertDeleteAndMoveCarryTheIconWithTheRow)
{
    PAIRS t(*block, PAIRS::USERBAR);
    Fill(t, 4);
    ASSERT_EQ(t.Used(), 4);

    // Insert(1) shifts rows 1 to 3 down by one and leaves a blank row at 1, icon included. Used
    // reaches 5 once that row has a key.
    ASSERT_TRUE(t.Insert(1));
    EXPECT_EQ(Row(t, 0), L"k0=v0/i0");
    EXPECT_EQ(Row(t, 1), L"=/");
    EXPECT_EQ(Row(t, 2), L"k1=v1/i1");
    EXPECT_EQ(Row(t, 4), L"k3=v3/i3");
    wcscpy(t.Key(1), L"new");
    EXPECT_EQ(t.Used(), 5);

    // Swap exchanges whole rows, icons included. Index 50 equals Rows(), so that swap is refused.
    ASSERT_TRUE(t.Swap(1, 2));
    EXPECT_EQ(Row(t, 1), L"k1=v1/i1");
    EXPECT_EQ(Row(t, 2), L"new=/");
    EXPECT_FALSE(t.Swap(0, 50));

    // Delete(0) moves every later row up and blanks the freed last row, 49.
    t.Delete(0);
    EXPECT_EQ(Row(t, 0), L"k1=v1/i1");
    EXPECT_EQ(Row(t, 3), L"k3=v3/i3");
    EXPECT_EQ(Row(t, 4), L"=/");
    EXPECT_EQ(Row(t, 49), L"=/");
    EXPECT_EQ(t.Used(), 4);

    // With nothing selected the row goes in front.
    ASSERT_TRUE(t.Insert(-1));
    EXPECT_EQ(Row(t, 0), L"=/");
    EXPECT_EQ(Row(t, 1), L"k1=v1/i1");
}

TEST_F(Pairs, AFullListAndACancelledNewRowLeaveTheTableAsItWas)
{
    PAIRS t(*block, PAIRS::AUTOACTION);
    Fill(t, 5);
    // Byte copy of the block, compared after the insert-then-delete.
    auto const copy = std::make_unique<SESSIONPROFILEDATA>(*block);
    // The new row's edit is cancelled: it is deleted again.
    ASSERT_TRUE(t.Insert(2));
    t.Delete(2);
    EXPECT_EQ(memcmp(copy.get(), block.get(), sizeof *block), 0);

    // Fills all 32 rows. Insert must then refuse and leave the block byte for byte as it was.
    Fill(t, t.Rows());
    auto const full = std::make_unique<SESSIONPROFILEDATA>(*block);
    EXPECT_FALSE(t.Insert(0)) << "List Full";
    EXPECT_EQ(memcmp(full.get(), block.get(), sizeof *block), 0);
}

TEST_F(Pairs, DeletingAFunctionKeyClearsThatKeyAlone)
{
    PAIRS t(*block, PAIRS::KEYBOARD);
    // Indices 0 to 11 are F1 to F12 and 12 onward carry the modifier prefix, so 13 is Shift+F2.
    // ClearFKey(24) below is past that range and does nothing.
    wcscpy(t.FKeyValue(0), L"one");
    wcscpy(t.FKeyValue(1), L"two");
    wcscpy(t.FKeyValue(13), L"shift two");
    t.ClearFKey(0);
    EXPECT_STREQ(t.FKeyValue(0), L"");
    EXPECT_STREQ(t.FKeyValue(1), L"two");
    EXPECT_STREQ(t.FKeyValue(13), L"shift two");
    t.ClearFKey(24); // outside: nothing

    // FKeyName gives "F<i+1>" below 12 and the prefix plus "F<i-11>" from 12. FKeyEntry appends "
    // *" when the key holds a value.
    EXPECT_EQ(PAIRS::FKeyName(0, L"Shift+"), L"F1");
    EXPECT_EQ(PAIRS::FKeyName(11, L"Shift+"), L"F12");
    EXPECT_EQ(PAIRS::FKeyName(12, L"Shift+"), L"Shift+F1");
    EXPECT_EQ(t.FKeyEntry(0, L"Shift+"), L"F1");
    EXPECT_EQ(t.FKeyEntry(1, L"Shift+"), L"F2 *");
    EXPECT_EQ(t.FKeyEntry(13, L"Shift+"), L"Shift+F2 *");
}

// Label builds "name: (kind) rest". A plain value is "send". A leading '^' or "^^" word is
// lowercased as the kind, and the first '=' splits off the rest, so "a=b" stays whole. "^MENU"
// with no '=' gives an empty rest, and an empty value gives an empty label.
TEST(PairLabels, CommandsAreSplitAtTheirEqualsSign)
{
    struct {
        wchar_t const* value;
        wchar_t const* label;
    } const cases[] = {
        {L"dir\\r", L"name: (send) dir\\r"},
        {L"^RUN=script.qsc", L"name: (run) script.qsc"},
        {L"^^Paste=a=b", L"name: (paste) a=b"},
        {L"^MENU", L"name: (menu) "},
        {L"", L""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(PAIRS::Label(L"name", c.value), c.label) << c.value;
}

TEST(PairButtons, EnabledByTheSelectionAndRoomLeft)
{
    // Each case: used rows, table capacity, selected index (-1 for none), then the expected state
    // of each button.
    struct {
        int count, rows, selection;
        bool insert, edit, remove, up, down;
    } const cases[] = {
        {0, 32, -1, true, false, false, false, false},
        {3, 32, 0, true, true, true, false, true},
        {3, 32, 1, true, true, true, true, true},
        {3, 32, 2, true, true, true, true, false},
        {32, 32, 31, false, true, true, true, false},
        {1, 32, 0, true, true, true, false, false},
    };
    for (auto const& c : cases) {
        // The cases follow these rules: Insert while count < rows, Edit and Delete with any
        // selection, Up when the selection is above 0, Down when it is below count - 1. For
        // example, count 3 with selection 2 gives no Down.
        PAIRS::BUTTONS const b = PAIRS::Buttons(c.count, c.rows, c.selection);
        EXPECT_EQ(b.Insert, c.insert) << c.count << "/" << c.selection;
        EXPECT_EQ(b.Edit, c.edit) << c.count << "/" << c.selection;
        EXPECT_EQ(b.Delete, c.remove) << c.count << "/" << c.selection;
        EXPECT_EQ(b.Up, c.up) << c.count << "/" << c.selection;
        EXPECT_EQ(b.Down, c.down) << c.count << "/" << c.selection;
    }
}

TEST(ProfileLayerAndFontPages, OptionStringsAndCharacterSets)
{
    struct {
        char const* options;
        int id;
        bool own;
    } const strings[] = {
        {"[3]baud=9600", 3, true},
        {"[3]", 3, true},
        {"[13]baud=9600", 3, false}, // another module's
        {"[3]baud=9600", 13, false},
        {"[x]", 3, false},
        {"[3", 3, false},
        {"3]", 3, false},
        {"", 0, false},
        {nullptr, 0, false},
    };
    // True only when the text starts with "[id]" for exactly that id. "[13]" is not 3 and "[3]" is
    // not 13. A missing bracket, a non-number, an empty string and null are all false.
    for (auto const& s : strings)
        EXPECT_EQ(DLG::OptionStringIsFor(s.options, s.id), s.own) << (s.options ? s.options : "null") << " " << s.id;

    // The number in parentheses gives the character set. "DOS Latin", which has no number, still
    // maps to 437, and null falls back to 1252.
    EXPECT_EQ(DLG::CharsetOfEntry("OEM (DOS, 437)"), 437);
    EXPECT_EQ(DLG::CharsetOfEntry("DOS Latin"), 437);
    EXPECT_EQ(DLG::CharsetOfEntry("Western (1252)"), 1252);
    EXPECT_EQ(DLG::CharsetOfEntry(nullptr), 1252);
    // The listed OEM pages are 437, 737, 852 and 866. 850 is deliberately among the ones reported
    // as not OEM.
    for (int cp : {437, 737, 852, 866})
        EXPECT_TRUE(DLG::IsOemCodePage(cp)) << cp;
    for (int cp : {1252, 1250, 1000, 850, 0})
        EXPECT_FALSE(DLG::IsOemCodePage(cp)) << cp;
}

TEST(ColorPreviewTiming, AChangedColourFadesInEightStepsAndBlinkFlipsAfter501ms)
{
    COLORFADE fade;
    // The first target shows at once, and setting the same colour again starts no fade.
    fade.SetTarget(0x000000);
    EXPECT_FALSE(fade.Fading()) << "the first colour shows at once";
    fade.SetTarget(0x000000);
    EXPECT_FALSE(fade.Fading());

    // Fading to red 200 takes STEPS steps. The first step shows 24 (12 % of 200), the fourth shows
    // 100, the last lands exactly on 200, and each step is strictly above the one before.
    fade.SetTarget(0x0000C8); // red 200
    std::vector<COLORREF> seen;
    for (int i = 0; i < 20 && fade.Fading(); ++i) {
        fade.Step();
        seen.push_back(fade.Shown());
    }
    ASSERT_EQ(seen.size(), size_t(COLORFADE::STEPS));
    EXPECT_EQ(seen.front(), COLORREF(24)); // 200 x 12 %
    EXPECT_EQ(seen[3], COLORREF(100));
    EXPECT_EQ(seen.back(), COLORREF(0x0000C8));
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]);

    // A new target in the middle of a fade starts from what is shown.
    fade.SetTarget(0x000000);
    fade.Step();
    fade.Step();
    COLORREF const middle = fade.Shown();
    fade.SetTarget(0x0000C8);
    fade.Step();
    EXPECT_GT(fade.Shown(), middle);
    EXPECT_LT(fade.Shown(), COLORREF(0xC8));

    // Started at 1000 ms. Tick returns true when the phase flips: not at 1125 or 1500, but at
    // 1501. The next flip comes at 2100 and not at 1626, so it needs more than 500 ms after the
    // last flip.
    BLINKPHASE blink(1000);
    bool const on = blink.On();
    EXPECT_FALSE(blink.Tick(1125));
    EXPECT_FALSE(blink.Tick(1500));
    EXPECT_TRUE(blink.Tick(1501));
    EXPECT_NE(blink.On(), on);
    EXPECT_FALSE(blink.Tick(1626));
    EXPECT_TRUE(blink.Tick(2100));
    EXPECT_EQ(blink.On(), on);
}
