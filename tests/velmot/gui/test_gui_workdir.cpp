// The work folder: found in the registry store, made under the standard
// folder, forced by the program argument, edited in its dialog for the
// next start and taken over then.
#include "tests/support/testutil.h"
#include "tests/velmot/gui/datadialog_fixture.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/winmenu.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace guifix;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

class WorkdirTest : public DataDialogTest {
protected:
    void SetUp() override
    {
        DataDialogTest::SetUp();
        // Nothing stored before.
        for (char const* value : {"ApplicationDataDir", "FilesDir", "ApplicationDataDir.New"})
            Key().DeleteValue(value);
    }
    REGISTRY Key() { return REGISTRY(REGISTRY::CURRENT_USER, ("Software\\" + company).c_str(), "QOR6", REGISTRY::READWRITE); }
    std::string Read(char const* name)
    {
        STRING value;
        return Key().Read(name, &value) ? value.Buf() : "<none>";
    }
    std::string Default() { return fs::path(OSYS::GetSystemPath(OSYSFOLDER_APPSUPPORT).Buf()) / company / "QOR6"; }

    std::string const company = "Tarvo";
};

TEST_F(WorkdirTest, ADefaultFolderIsMadeUnderTheStandardFolder)
{
    // Each WORKDIR here is built with no owner window and the company name only. With no third
    // argument, the application key reported is the fixed one checked on the next line.
    WORKDIR wd(NoOwner(), company.c_str());
    EXPECT_STREQ(wd.GetAppRegKey().Buf(), "QOR6");
    STRING pending;
    // With nothing stored and no pending value, WorkDirInit makes the folder under the
    // application-support path, stores it and returns it. The pending output stays empty because
    // no ".New" value exists.
    STRING const dir = wd.WorkDirInit(pending, OSYSFOLDER_APPSUPPORT);
    std::string const expected = Default();
    EXPECT_EQ(std::string(dir.Buf()), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // Under $XDG_DATA_HOME.
    EXPECT_EQ(expected.rfind(std::getenv("XDG_DATA_HOME"), 0), 0u);
    // Both this test and WORKDIR use the same company name, so the value read through Key() is the
    // one WorkDirInit stored.
    EXPECT_EQ(Read("ApplicationDataDir"), expected);
    EXPECT_TRUE(pending.IsEmpty());

    // The documents folder takes the application's name.
    WORKDIR named(NoOwner(), company.c_str(), "Qor Files");
    // The third argument names the subfolder used under the documents folder. Because
    // ApplicationDataDir was stored by the call above, the stored folder wins and the documents
    // path is not used.
    STRING const docs = named.WorkDirInit(pending, OSYSFOLDER_DOCUMENTS);
    // Stored now: the first folder is found again.
    EXPECT_EQ(std::string(docs.Buf()), expected);
    // Once the stored value is gone, the same object falls back to the documents folder joined
    // with its own name, not with the company and key.
    Key().DeleteValue("ApplicationDataDir");
    STRING const fresh = named.WorkDirInit(pending, OSYSFOLDER_DOCUMENTS);
    EXPECT_EQ(std::string(fresh.Buf()), fs::path(OSYS::GetSystemPath(OSYSFOLDER_DOCUMENTS).Buf()) / "Qor Files");
}

// Three cases: a current value kept as is, an older FilesDir value taken over into
// ApplicationDataDir, and a folder under /proc that cannot be made, which is replaced by
// Default().
TEST_F(WorkdirTest, StoredFoldersAreUsedMovedOnOrForgotten)
{
    testutil::TempDir dir;
    struct Case {
        char const* value;
        std::string stored;
        std::string expected;
    } const cases[] = {
        {"ApplicationDataDir", dir.file("current"), dir.file("current")},
        {"FilesDir", dir.file("older"), dir.file("older")}, // moved to ApplicationDataDir
        {"ApplicationDataDir", "/proc/no/such/folder", Default()},
    };
    // Only ApplicationDataDir is cleared between rounds. The FilesDir value from the second case
    // must be removed by WorkDirInit itself, as the FilesDir check expects.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored);
        Key().DeleteValue("ApplicationDataDir");
        Key().Write(c.value, c.stored.c_str());
        WORKDIR wd(NoOwner(), company.c_str());
        STRING pending;
        EXPECT_EQ(std::string(wd.WorkDirInit(pending, OSYSFOLDER_APPSUPPORT).Buf()), c.expected);
        // The temporary paths are never created by the test, so this also shows that a stored
        // folder that does not yet exist is made on init.
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_EQ(Read("ApplicationDataDir"), c.expected);
        EXPECT_EQ(Read("FilesDir"), "<none>");
    }
}

// The old folder holds a nested file and a file with no extension. The new folder's content is
// then compared file by file, so the copy must cover subfolders and names without a dot.
TEST_F(WorkdirTest, AChosenFolderIsTakenOverAtTheNextStartWithItsFiles)
{
    testutil::TempDir dir;
    std::string const old = dir.file("old");
    std::string const next = dir.file("new");
    fs::create_directories(old + "/Options");
    testutil::WriteFile(old + "/Options/Standard.qfg", "settings");
    testutil::WriteFile(old + "/README", "no extension");
    Key().Write("ApplicationDataDir", old.c_str());
    // A leading "*" on the pending value asks for the files to be copied; the dialog test stores
    // it only when the copy question is answered yes.
    Key().Write("ApplicationDataDir.New", ("*" + next).c_str());

    RECWINDOW owner(WINDOWSTYLE_DOCUMENT, "Main", 0, 0, 300, 200);
    WORKDIR wd(owner, company.c_str());
    STRING work;
    STRING before;
    // True means a pending folder was taken over. The new folder goes to work and the folder it
    // replaces goes to before.
    EXPECT_TRUE(wd.GetWorkDir(owner, 0, &work, &before, OSYSFOLDER_APPSUPPORT));
    EXPECT_EQ(std::string(work.Buf()), next);
    EXPECT_EQ(std::string(before.Buf()), old);
    EXPECT_EQ(testutil::ReadFile(next + "/Options/Standard.qfg"), "settings");
    EXPECT_EQ(testutil::ReadFile(next + "/README"), "no extension");
    // Taking a folder over also sets the process-wide current folder that GetCurrent returns.
    EXPECT_EQ(std::string(WORKDIR::GetCurrent().Buf()), next);
    // Taken over for good: the next start finds nothing pending.
    EXPECT_EQ(Read("ApplicationDataDir"), next);
    EXPECT_EQ(Read("ApplicationDataDir.New"), "<none>");
    // With the pending value deleted by the first call, a second GetWorkDir has nothing to take
    // over, returns false and still reports the stored folder.
    EXPECT_FALSE(wd.GetWorkDir(owner, 0, &work, &before, OSYSFOLDER_APPSUPPORT));
    EXPECT_EQ(std::string(work.Buf()), next);

    // The same folder in other letters is nothing new.
    std::string upper = next;
    // The pending value is the current path in upper case with no "*". WorkDirInit compares it
    // without regard to case, finds the same folder and reports nothing pending.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Key().Write("ApplicationDataDir.New", upper.c_str());
    STRING pending;
    wd.WorkDirInit(pending, OSYSFOLDER_APPSUPPORT);
    EXPECT_TRUE(pending.IsEmpty());
}

TEST_F(WorkdirTest, TheProgramArgumentForcesTheFolderAndLocksTheMenu)
{
    testutil::TempDir dir;
    std::string const forced = dir.file("forced");
    // Builds a conventional argv: the program name first and a null pointer last. The pointers
    // point into the strings of list, which live until the lambda returns. The working folder is
    // saved and restored around the call so later tests run in the same folder whatever the call
    // does with it.
    auto args = [](std::vector<std::string> list) {
        list.insert(list.begin(), "guitest");
        std::vector<char*> argv;
        for (auto& a : list)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        TARVOAPP::InitArgsLoggingAndLocale(static_cast<int>(list.size()), argv.data(), LOCALE_ENGLISH);
        ASSERT_EQ(chdir(cwd), 0);
    };
    // The "/WORKDIR:" argument forces the folder for the WORKDIR built after it.
    args({"/WORKDIR:" + forced});
    // The menu bar resource gives the window a menu, so the state of the item id passed to
    // GetWorkDir can be checked.
    RECWINDOW owner(WINDOWSTYLE_DOCUMENT, "Main", 0, 0, 300, 200, nullptr, nullptr, "IDM_TEST_MENUBAR");
    WORKDIR wd(owner, company.c_str());
    STRING work;
    // With the folder forced there is nothing to take over, so the result is false. The null
    // pointer skips the output for the previous folder.
    EXPECT_FALSE(wd.GetWorkDir(owner, 8420, &work, nullptr, OSYSFOLDER_APPSUPPORT));
    // Parsing an empty argument list clears the forced folder so it cannot reach later tests. The
    // results already gathered are checked afterwards.
    args({});
    EXPECT_EQ(std::string(work.Buf()), forced);
    EXPECT_TRUE(fs::is_directory(forced));
    // The menu item passed in is disabled, since the folder cannot be changed while the argument
    // forces it.
    EXPECT_FALSE(MENU(owner).IsMenuItemEnabled(8420));
    EXPECT_EQ(Read("ApplicationDataDir"), "<none>"); // the registry untouched
}

// A current folder is stored. Each case types a path into the dialog and checks both the pending
// value written and the alert texts shown.
TEST_F(WorkdirTest, TheDialogKeepsANewFolderForTheNextStart)
{
    testutil::TempDir dir;
    std::string const current = dir.file("current");
    Key().Write("ApplicationDataDir", current.c_str());
    std::vector<std::string> const questions = {
        "Qor\nCopy the files of the current folder into the new one?",
        "Qor\nThe new folder is used from the next start of the program."};
    enum How { Ok, Cancel };
    struct Case {
        How how;
        std::string typed;
        int button; // of the copy question: 1 yes, 2 no
        std::string pending;
        std::vector<std::string> asked;
    } const cases[] = {
        {Ok, dir.file("next"), 1, "*" + dir.file("next"), questions},
        {Ok, dir.file("plain"), 2, dir.file("plain"), questions},
        {Cancel, dir.file("other"), 1, "<none>", {}},
        {Ok, dir.file("CURRENT"), 1, "<none>", {}}, // the same folder in other letters
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.typed);
        // Only the pending value is cleared per round; the stored current folder stays the same
        // for every case.
        Key().DeleteValue("ApplicationDataDir.New");
        // answers records the alert texts it sees; they are compared at the end with the questions
        // each case expects.
        AlertAnswers answers(c.button, 2);
        WORKDIR wd(NoOwner(), company.c_str());
        std::string shown;
        // The dialog is modal and WorkdirEdit returns only after it closes, so the steps are
        // handed over first and run from inside the modal loop. Text field 17 is read before
        // typing, to see the folder the dialog opens with.
        WhileRunning([&](plat::ModalRequest const& r) {
            CONTROLPARENT const p{plat::WindowContentView(r.window)};
            shown = Text(p, Cid("TEXT", 17));
            Type(p, Cid("TEXT", 17), c.typed.c_str());
            Press(p, c.how == Ok ? Cid("OKAY", 0) : DIALOG_CANCELBUTTON);
        });
        int const rc = wd.WorkdirEdit(NoOwner());
        // OK ends the dialog with the FourCC of "OKAY" as its result; Cancel gives 0.
        EXPECT_EQ(rc, c.how == Ok ? static_cast<int>(plat::FourCC("OKAY")) : 0);
        EXPECT_EQ(shown, current);
        EXPECT_EQ(Read("ApplicationDataDir.New"), c.pending);
        EXPECT_EQ(answers.texts, c.asked);
    }
}

TEST_F(WorkdirTest, TheDialogsButtonsChooseAndShowTheFolder)
{
    testutil::TempDir dir;
    fs::create_directory(dir.file("files"));
    Key().Write("ApplicationDataDir", dir.path().c_str());
    OPENERRECORDER opener;
    std::vector<std::string> asked;
    // The folder chooser is answered with the "files" subfolder. Each request's prompt and start
    // folder are recorded into asked, joined by "|".
    AnswerFileDialog(plat::kModalFolder, dir.file("files"), &asked);
    WORKDIR wd(NoOwner(), company.c_str());
    std::string after;
    WhileRunning([&](plat::ModalRequest const& r) {
        CONTROLPARENT const p{plat::WindowContentView(r.window)};
        // Push button 47 opens the folder chooser and puts its answer into text field 17. Push
        // button 46 then opens the folder shown there, which the opener recorder catches.
        Press(p, Cid("PUSH", 47));
        after = Text(p, Cid("TEXT", 17));
        Press(p, Cid("PUSH", 46));
        Press(p, DIALOG_CANCELBUTTON);
    });
    wd.WorkdirEdit(NoOwner());
    // The chooser starts at the stored current folder, not at the subfolder it returns.
    EXPECT_THAT(asked, ElementsAre("Choose the folder for your files|" + dir.path()));
    EXPECT_EQ(after, dir.file("files"));
    EXPECT_THAT(opener.Take(1), ElementsAre(dir.file("files")));
}

TEST_F(WorkdirTest, SettingsUnderAnOldFolderMoveToTheNewOne)
{
    struct Case {
        char const* path;
        char const* expected;
    } const cases[] = {
        {"C:\\Old Files\\Options\\a.qfg", "%QORFILES%\\Options\\a.qfg"},
        {"c:\\OLD FILES\\x.log", "%QORFILES%\\x.log"},
        {"D:\\Elsewhere\\x.log", "D:\\Elsewhere\\x.log"},
        {"C:\\Old Files", "C:\\Old Files"}, // the folder part is "C:"
    };
    for (Case const& c : cases) {
        STRING path(c.path);
        // UpgradeSetting edits path in place. A path that starts with the old folder, compared
        // without regard to case, gets the placeholder in its place, and the rest of the path is
        // kept. A path on another drive is unchanged. The old folder itself is also unchanged,
        // since its own folder part is only "C:".
        WORKDIR::UpgradeSetting("C:\\Old Files", "%QORFILES%", path);
        EXPECT_STREQ(path.Buf(), c.expected) << c.path;
    }
}

TEST_F(WorkdirTest, TheProcessWideFolderIsSharedByThreads)
{
    WORKDIR::SetCurrent("/data/one");
    std::string seen;
    // The value set on this thread is read on another one. join() runs before the check, so seen
    // is complete when it is compared.
    std::thread reader([&] { seen = WORKDIR::GetCurrent().Buf(); });
    reader.join();
    EXPECT_EQ(seen, "/data/one");
    // Passing null clears the process-wide folder to empty, so the value does not reach later
    // tests.
    WORKDIR::SetCurrent(nullptr);
    EXPECT_TRUE(WORKDIR::GetCurrent().IsEmpty());
}

} // namespace
