// The import of foreign host lists through the converter stand-in: the
// format list, the format dialog's rules, the converter's results, the
// target section (a 65th refused), the chosen entries, a full directory,
// passwords while stored passwords are off, and the temporary file.
#include "tests/program/hostdir/hostdirtest.h"

#include "program/hostdir/phoneimport.h"
#include "program/session/sessionrunner.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace hostdirtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Takes only a four-letter kind literal, because the array of five counts the terminator, so a
// kind of the wrong length does not compile.
CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

// What the test does in each dialog the import shows, in order; a dialog
// beyond them is cancelled.
class DIALOGSTEPS {
public:
    using STEP = std::function<void(CONTROLPARENT p)>;
    // Registers one modal responder for the object's lifetime. Each window shown first records its
    // title, then runs the next queued step on its client area, or presses Cancel once the queue
    // is empty.
    DIALOGSTEPS()
    {
        Responder = plat::AddModalResponder(
            plat::kModalWindow,
            [this](plat::ModalRequest const& r, plat::ModalAnswer&) {
                CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
                // The title is recorded before any step runs, so a dialog that is cancelled for
                // lack of steps still counts in Titles.
                Titles.push_back(r.title);
                if (Steps.empty()) {
                    PUSHBUTTON(p, DIALOG_CANCELBUTTON).SimulateHit(plat::kControlPartButton);
                    return true;
                }
                // The step is taken off the queue before it runs, so a dialog the step itself
                // opens gets the following step rather than this one.
                STEP step = std::move(Steps.front());
                Steps.pop_front();
                step(p);
                return true;
            },
            -1);
    }
    // The responder's lambda captures this, so it is removed here; any dialog shown after the
    // object dies is no longer routed to it.
    ~DIALOGSTEPS() { plat::RemoveModalResponder(Responder); }
    void Then(STEP step) { Steps.push_back(std::move(step)); }

    // One title for each modal window shown, in the order they appeared.
    std::vector<std::string> Titles;

private:
    // Steps are consumed first in, first out, one for each dialog.
    std::deque<STEP> Steps;
    uint64_t Responder = 0;
};

void Press(CONTROLPARENT p, CONTROLID id)
{
    PUSHBUTTON(p, id).SimulateHit(plat::kControlPartButton);
}

void Type(CONTROLPARENT p, CONTROLID id, std::string const& text)
{
    ENTRYFIELD(p, id).SetText(text.c_str());
}

// The value is set before the hit, so the dialog sees the box as ticked or the radio as chosen
// when it handles the hit.
void Click(CONTROLPARENT p, CONTROLID id)
{
    CONTROL c(p, id);
    c.SetControlValue(1);
    c.SimulateHit(0);
}

// Lets the notices the controls posted arrive.
void Settle()
{
    // Five rounds of up to 256 events each, so notices posted while earlier notices are being
    // handled also arrive.
    for (int i = 0; i < 5; ++i)
        plat::ProcessPendingEvents(256);
}

// Chooses a format in the list (the list reports the change to the
// dialog).
void ChooseFormat(CONTROLPARENT p, int index)
{
    // The format list is 'LIST' 2. Selecting with notice 1 makes the dialog update the file field
    // and the buttons.
    LISTBOX list(p, Id("LIST", 2));
    list.SelectItem(index, 1);
    Settle();
}

class PhoneImport : public HostdirPlatformTest {
protected:
    void SetUp() override
    {
        HostdirTest::SetUp();
        // Temporary files go to a folder of this test's own: other test
        // programs running beside it use the shared one, and the counts of
        // leftover files below must see only the converter's.
        std::string const temp = Dir.path() + "/temp";
        // The mkdir result is ignored, so an existing folder from an earlier run is reused.
        mkdir(temp.c_str(), 0700);
        char const* was = getenv("TEMP");
        // The optional tells an unset TEMP apart from an empty one, so TearDown can restore
        // exactly what was there.
        OldTemp = was ? std::optional<std::string>(was) : std::nullopt;
        setenv("TEMP", temp.c_str(), 1);
        // Init(20) sets the directory size that FullDirectoryAndPasswords relies on: there, 25
        // converted hosts leave only 19 entries.
        Init(20);
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        // Two sections, "Work" (0) and "Home" (1). Together with SetCurrentSection(1), imports
        // land in section 1 unless a test chooses otherwise.
        s->numsections = 2;
        strcpy(s->sections[0], "Work");
        strcpy(s->sections[1], "Home");
        Book->Table().UnLockStructure(s);
        Import = std::make_unique<PHONEIMPORT>(*Book, nullptr);
        // The ASSERT stops each test here if the converter cannot be loaded, since every import
        // below needs it.
        ASSERT_TRUE(Import->Load());
        Import->SetCurrentSection(1);
        testutil::WriteFile(Path("hosts.csv"), "name,host,port,device,user\nMail,mail.example.org,,telnet,joe\n"
                                               "Box,10.0.0.2,2323,3,\nShell,shell.example.org,,ssh,ann\n");
    }
    void TearDown() override
    {
        // The importer is built over *Book, so it is released before the base teardown.
        Import.reset();
        if (OldTemp)
            setenv("TEMP", OldTemp->c_str(), 1);
        else
            unsetenv("TEMP");
        HostdirTest::TearDown();
    }
    std::optional<std::string> OldTemp;
    // The names and sections of the entries, in slot order.
    std::vector<std::string> Entries()
    {
        std::vector<std::string> out;
        int capacity = 0;
        // LockTable reports the slot count through capacity. Empty slots are null and skipped, and
        // the table must be unlocked before returning.
        _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
        for (int i = 0; i < capacity; ++i) {
            if (!slots[i])
                continue;
            std::string n;
            // The name is read up to 65 units or its first zero, and each unit is cast to char, so
            // only ASCII names come out as written.
            for (size_t k = 0; k < 65 && slots[i]->name[k]; ++k)
                n += static_cast<char>(slots[i]->name[k]);
            // For example, "Box" in section 1 gives "Box@1".
            out.push_back(n + "@" + std::to_string(slots[i]->section));
        }
        Book->Table().UnlockTable(slots);
        return out;
    }
    static int TempFiles()
    {
        // The "<temp>" name resolves into the temporary folder, which is the test's own folder set
        // through TEMP in SetUp. The probe name is unlinked in case resolving it created a file.
        FILENAME probe("<temp>");
        std::string const folder = probe.JustPath().Buf();
        unlink(probe.Buf());
        int n = 0;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    std::unique_ptr<PHONEIMPORT> Import;
    // A null window reference, so the dialogs are shown without an owner.
    WINDOW NoOwner{static_cast<plat::WindowRef>(nullptr)};
};

} // namespace

TEST(PhoneImportFormats, FormatList)
{
    struct CASE {
        char const* Text;
        std::vector<std::string> Names, Masks;
    } const cases[] = {
        {"CSV;*.csv|Plain|None;N/A|Own;<~/.x", {"CSV", "Plain", "None", "Own"}, {"*.csv", "*.*", "N/A", "<~/.x"}},
        {"||A;|", {"A"}, {""}},
        {"", {}, {}},
    };
    for (CASE const& c : cases) {
        std::vector<std::string> names, masks;
        PHONEIMPORT::ParseFormats(c.Text, names, masks);
        EXPECT_EQ(names, c.Names) << c.Text;
        EXPECT_EQ(masks, c.Masks) << c.Text;
    }
    // A 3000-character name comes back cut to 1023 characters.
    std::string const longest(3000, 'x');
    std::vector<std::string> names, masks;
    PHONEIMPORT::ParseFormats(longest.c_str(), names, masks);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 1023u);
    // Per these checks, "n/a" (case ignored) and a mask starting with '<' need no file, while an
    // ordinary mask does.
    EXPECT_FALSE(PHONEIMPORT::NeedsFile("n/a"));
    EXPECT_FALSE(PHONEIMPORT::NeedsFile("<~/.ssh/config"));
    EXPECT_TRUE(PHONEIMPORT::NeedsFile("*.*"));
}

// The file field follows the chosen format; OK waits for a file that
// exists unless the format reads its own.
TEST_F(PhoneImport, FormatDialogRules)
{
    DIALOGSTEPS steps;
    std::vector<std::string> seen;
    // One dialog, sampled four times: at start on the CSV format; on format 1, which reads
    // "<~/.ssh/config" itself; with a typed file that does not exist; and after Browse picked
    // hosts.csv.
    steps.Then([&](CONTROLPARENT p) {
        auto state = [&] {
            seen.push_back(CONTROL(p, Id("EDIT", 23)).GetText().Buf() + std::string(" edit=") +
                           std::to_string(CONTROL(p, Id("EDIT", 23)).IsEnabled()) +
                           " browse=" + std::to_string(CONTROL(p, Id("PUSH", 9)).IsEnabled()) +
                           " ok=" + std::to_string(CONTROL(p, Id("OKAY", 0)).IsEnabled()));
        };
        state();
        ChooseFormat(p, 1);
        state();
        ChooseFormat(p, 0);
        Type(p, Id("EDIT", 23), Path("missing.csv"));
        state();
        // The queued pick answers the file picker. Host.Take("pick ") then shows that the picker
        // was asked with "Import" and the field's current path.
        Host.Picks.push_back(Path("hosts.csv"));
        Press(p, Id("PUSH", 9));
        state();
        Press(p, DIALOG_CANCELBUTTON);
    });
    // Cancel in the format dialog makes ImportMain return 0.
    EXPECT_EQ(Import->ImportMain(NoOwner), 0);
    EXPECT_THAT(seen, ElementsAre("*.csv edit=1 browse=1 ok=0", "<~/.ssh/config edit=0 browse=0 ok=1",
                                  Path("missing.csv") + " edit=1 browse=1 ok=0",
                                  Path("hosts.csv") + " edit=1 browse=1 ok=1"));
    EXPECT_THAT(Host.Take("pick "), ElementsAre("pick Import|" + Path("missing.csv")));
    EXPECT_THAT(steps.Titles, ElementsAre("Import Host List"));
}

// A CSV list into the window's section: every entry, new handles, and no
// converted file left behind.
TEST_F(PhoneImport, AllEntriesIntoTheCurrentSection)
{
    // Counting first lets files already in the folder pass; only what the import leaves behind
    // changes the count.
    int const before = TempFiles();
    DIALOGSTEPS steps;
    steps.Then([&](CONTROLPARENT p) {
        Type(p, Id("EDIT", 23), Path("hosts.csv"));
        Press(p, Id("OKAY", 0));
    });
    steps.Then([&](CONTROLPARENT p) {
        // The new-section name ('EDIT' 0) and the entry list ('LIST' 4) stay grey until their box
        // or radio is chosen.
        EXPECT_FALSE(CONTROL(p, Id("EDIT", 0)).IsEnabled());
        EXPECT_FALSE(CONTROL(p, Id("LIST", 4)).IsEnabled());
        EXPECT_EQ(LISTBOX(p, Id("LIST", 4)).GetItemCount(), 3);
        // The section list starts on the window's current section, 1.
        EXPECT_EQ(LISTBOX(p, Id("LIST", 3)).GetSelectedItem(0), 1);
        // The sections, and no row beside them.
        LISTBOX sections(p, Id("LIST", 3));
        std::vector<std::string> rows;
        for (int i = 0; i < sections.GetItemCount(); ++i)
            rows.push_back(sections.GetItemText(i).Buf());
        EXPECT_THAT(rows, ElementsAre("Work", "Home"));
        // Only with QOR_REVIEW_DIR set is a picture of the entry dialog saved; otherwise the step
        // just confirms.
        if (char const* folder = getenv("QOR_REVIEW_DIR")) {
            if (auto picture = plat::GrabView(plat::WindowRootView(WINDOW(p).GetWindow())))
                picture->SavePng(std::string(folder) + "/hostdir-import-en.png");
        }
        Press(p, Id("OKAY", 0));
    });
    EXPECT_EQ(Import->ImportMain(NoOwner), 1);
    EXPECT_THAT(Entries(), ElementsAre("Mail@1", "Box@1", "Shell@1"));
    _PHONEBOOK_300 e;
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(Book->Table().FindHandleFromNameWide(L"Box"), &e));
    EXPECT_STREQ(e.number, "10.0.0.2:2323");
    EXPECT_EQ(e.deviceid, 3);
    EXPECT_GE(e.handle, 5555);
    EXPECT_STREQ(e.optfile, "Standard.qor");
    EXPECT_EQ(TempFiles(), before) << "the converted file is removed";
    EXPECT_THAT(steps.Titles, ElementsAre("Import Host List", "Import Entries"));
}

// A directory without sections yet (a new user's): the section list is
// empty, not one blank row, and the entries go into a first section.
TEST_F(PhoneImport, NoSectionsYetShowsAnEmptySectionList)
{
    // Zero sections and zeroed names stand for a directory that never had any.
    PHONESTRUCTURE* s = Book->Table().LockStructure();
    s->numsections = 0;
    memset(s->sections, 0, sizeof s->sections);
    Book->Table().UnLockStructure(s);
    Import->SetCurrentSection(0);
    DIALOGSTEPS steps;
    steps.Then([&](CONTROLPARENT p) {
        Type(p, Id("EDIT", 23), Path("hosts.csv"));
        Press(p, Id("OKAY", 0));
    });
    int rows = -1;
    steps.Then([&](CONTROLPARENT p) {
        rows = LISTBOX(p, Id("LIST", 3)).GetItemCount();
        Press(p, Id("OKAY", 0));
    });
    EXPECT_EQ(Import->ImportMain(NoOwner), 1);
    // The section list was empty (0 rows), the entries went into section 0, and one section now
    // exists.
    EXPECT_EQ(rows, 0);
    EXPECT_THAT(Entries(), ElementsAre("Mail@0", "Box@0", "Shell@0"));
    s = Book->Table().LockStructure();
    EXPECT_EQ(s->numsections, 1);
    Book->Table().UnLockStructure(s);
}

// The converter's answers: -1 ends quietly; 2 (the source cannot be read)
// and any other value (not of the format) are told, and the format dialog
// comes again.
TEST_F(PhoneImport, ConverterResults)
{
    // An empty file gives -1 (one dialog, no message). The test folder itself cannot be read (2).
    // A one-field line is not CSV (any other value).
    testutil::WriteFile(Path("empty.csv"), "");
    testutil::WriteFile(Path("wrong.csv"), "one field only\n");
    struct CASE {
        std::string File;
        std::vector<std::string> Errors;
        size_t Dialogs;
    } const cases[] = {
        {Path("empty.csv"), {}, 1},
        {Dir.path(), {"error The file could not be read by the converter."}, 2},
        {Path("wrong.csv"), {"error The file could not be converted from this format."}, 2},
    };
    int const before = TempFiles();
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.File);
        DIALOGSTEPS steps;
        steps.Then([&](CONTROLPARENT p) {
            Type(p, Id("EDIT", 23), c.File);
            Press(p, Id("OKAY", 0));
        });
        std::string again;
        steps.Then([&](CONTROLPARENT p) {
            // The repeated dialog still holds the path the user typed.
            again = CONTROL(p, Id("EDIT", 23)).GetText().Buf();
            Press(p, DIALOG_CANCELBUTTON);
        });
        EXPECT_EQ(Import->ImportMain(NoOwner), 0);
        EXPECT_EQ(Host.Take("error "), c.Errors);
        EXPECT_EQ(steps.Titles.size(), c.Dialogs);
        if (c.Dialogs == 2) {
            EXPECT_EQ(again, c.File) << "the dialog comes again with the user's values";
        }
        EXPECT_TRUE(Entries().empty());
    }
    // A failed conversion leaves no file in the temporary folder either.
    EXPECT_EQ(TempFiles(), before);
}

// A new section named by the user, or "Import"; the chosen entries only
// (none chosen still makes the section); never a 65th section.
TEST_F(PhoneImport, TargetSectionAndChosenEntries)
{
    int changed = 0;
    // Counts how often the importer reports new sections. Only the first run below adds one with
    // entries, so the check after it expects 1.
    Import->OnSectionsChanged = [&] { ++changed; };
    // Each run picks hosts.csv in the format dialog, hands the entry dialog to the caller's step,
    // and returns ImportMain's result.
    auto run = [&](std::function<void(CONTROLPARENT)> second) {
        DIALOGSTEPS steps;
        steps.Then([&](CONTROLPARENT p) {
            Type(p, Id("EDIT", 23), Path("hosts.csv"));
            Press(p, Id("OKAY", 0));
        });
        steps.Then(std::move(second));
        return Import->ImportMain(NoOwner);
    };

    EXPECT_EQ(run([&](CONTROLPARENT p) {
                  // The new-section box enables the name field and greys the section list. The
                  // chosen-entries radio enables the entry list, where rows 0 and 2 are Mail and
                  // Shell; they go to the new section, index 2.
                  Click(p, Id("CHEC", 0));
                  EXPECT_TRUE(CONTROL(p, Id("EDIT", 0)).IsEnabled());
                  EXPECT_FALSE(CONTROL(p, Id("LIST", 3)).IsEnabled());
                  Type(p, Id("EDIT", 0), "Imported hosts");
                  Click(p, Id("RADI", 1));
                  EXPECT_TRUE(CONTROL(p, Id("LIST", 4)).IsEnabled());
                  LISTBOX(p, Id("LIST", 4)).SelectItem(0, 1);
                  LISTBOX(p, Id("LIST", 4)).SelectItem(2, 1);
                  Press(p, Id("OKAY", 0));
              }),
              1);
    EXPECT_THAT(Entries(), ElementsAre("Mail@2", "Shell@2"));
    EXPECT_EQ(changed, 1);
    char sections[256];
    Book->GetSectionString(sections, sizeof sections);
    EXPECT_STREQ(sections, "Work|Home|Imported hosts");

    // An unnamed new section is called "Import". With every row deselected, the section is still
    // made, but no entry is added.
    EXPECT_EQ(run([&](CONTROLPARENT p) {
                  Click(p, Id("CHEC", 0));
                  Click(p, Id("RADI", 1));
                  LISTBOX list(p, Id("LIST", 4));
                  for (int i = 0; i < list.GetItemCount(); ++i)
                      list.SelectItem(i, 0);
                  Press(p, Id("OKAY", 0));
              }),
              1);
    Book->GetSectionString(sections, sizeof sections);
    EXPECT_STREQ(sections, "Work|Home|Imported hosts|Import");
    EXPECT_EQ(Entries().size(), 2u) << "none chosen, none added";

    PHONESTRUCTURE* s = Book->Table().LockStructure();
    // Sections 4 to 63 get names, making 64 in all. A new section is then refused with an error
    // naming "64 sections", ImportMain returns 0, and no entry is added.
    s->numsections = 64;
    for (int i = 4; i < 64; ++i)
        snprintf(s->sections[i], 32, "S%d", i);
    Book->Table().UnLockStructure(s);
    EXPECT_EQ(run([&](CONTROLPARENT p) {
                  Click(p, Id("CHEC", 0));
                  Press(p, Id("OKAY", 0));
              }),
              0);
    EXPECT_THAT(Host.Take("error "), ElementsAre(HasSubstr("64 sections")));
    EXPECT_EQ(Entries().size(), 2u);
    s = Book->Table().LockStructure();
    EXPECT_EQ(s->numsections, 64);
    Book->Table().UnLockStructure(s);
}

// A directory that fills up says so; a converted file's passwords stay out
// while stored passwords are off.
TEST_F(PhoneImport, FullDirectoryAndPasswords)
{
    // The text is written in the converter's output form, so ImportAfterConvert reads it without
    // running a converter. It holds 25 hosts, each with password "pw".
    std::string converted = "QOR6.44\n\n[DATA]\n";
    for (int i = 0; i < 25; ++i)
        converted += "[HOST]\nname=\"h" + std::to_string(i) + "\"\npassword=\"pw\"\n[/HOST]\n";
    testutil::WriteFile(Path("converted.txt"), converted);
    auto run = [&] {
        DIALOGSTEPS steps;
        // Only the entry dialog is shown here, and it is confirmed as it opens.
        steps.Then([&](CONTROLPARENT p) { Press(p, Id("OKAY", 0)); });
        return Import->ImportAfterConvert(Path("converted.txt").c_str(), NoOwner);
    };
    EXPECT_EQ(run(), 1);
    // Only 19 of the 25 hosts fit, and the import still returns 1 after telling the user that the
    // directory is full.
    EXPECT_EQ(Entries().size(), 19u);
    EXPECT_THAT(Host.Take("error "), ElementsAre(HasSubstr("full")));
    _PHONEBOOK_300 e;
    Book->Table().ItemCopyFromHandle(Book->Table().FindHandleFromNameWide(L"h0"), &e);
    EXPECT_STREQ(e.password, "pw");

    // A larger directory holds all 25 hosts, and a new importer is built over the re-initialised
    // book.
    Init(40);
    Import = std::make_unique<PHONEIMPORT>(*Book, nullptr);
    Host.AdminRecord.DisableStoredPasswords = 1;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(Entries().size(), 25u);
    Book->Table().ItemCopyFromHandle(Book->Table().FindHandleFromNameWide(L"h0"), &e);
    EXPECT_STREQ(e.password, "");

    // A data section with no HOST block gives a warning and a result of 0.
    testutil::WriteFile(Path("none.txt"), "QOR6.44\n\n[DATA]\n[/DATA]\n");
    EXPECT_EQ(Import->ImportAfterConvert(Path("none.txt").c_str(), NoOwner), 0);
    EXPECT_THAT(Host.Take("warning "), ElementsAre(HasSubstr("no host entries")));

    // Loading a converter that does not exist fails, and ImportMain then returns 0.
    PHONEIMPORT missing(*Book, nullptr);
    EXPECT_FALSE(missing.Load("NOSUCHCONVERTER.DLL"));
    EXPECT_EQ(missing.ImportMain(NoOwner), 0);
}
