// The file dialogs, offscreen: what they list, how an answer goes through
// their widgets, the approve step that keeps them open, the events they
// report, and the type identifiers of extensions.
#include "platform/dialogs/filedialogs.h"
#include "tests/platform/events/qt_fixture.h"
#include "tests/support/testutil.h"

#include <gmock/gmock.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class FileDialogTest : public qtfix::QtTest {
protected:
    void SetUp() override
    {
        // The names differ only in case and extension, so the listings can show that "txt" matches
        // a.txt, B.TXT and c.Txt alike, while d.log and e.txt.bak are kept out of a "txt" listing.
        for (char const* name : {"a.txt", "B.TXT", "c.Txt", "d.log", "e.txt.bak"})
            testutil::WriteFile(dir_.file(name), "x");
        // "sub" stays empty. It appears in listings as "sub/", and the save test enters it, after
        // which that listing is empty.
        std::filesystem::create_directory(dir_.file("sub"));
    }

    // A spec whose events and approvals are written to `events`.
    plat::FileDialogSpec Spec(plat::FileDialogKind kind)
    {
        plat::FileDialogSpec spec;
        spec.kind = kind;
        spec.title = "Pick";
        // Events are told apart by selector: start and popup get their own lines, and anything
        // else is written as an action with the reply's selection and save name.
        spec.event = [this](plat::FileDialogEvent& e) {
            if (e.selector == plat::kFileDialogStart) {
                events.push_back("start");
                // Setting the location at start is what makes the first request's text the
                // temporary folder in the tests below.
                e.location = dir_.path();
            } else if (e.selector == plat::kFileDialogPopup) {
                events.push_back("popup " + std::to_string(e.popupIndex));
            } else {
                // Action numbers as the tests expect them: 1 for cancel, 2 for open, 3 for save.
                std::string line = "action " + std::to_string(e.action);
                // The reply can be null, so it is checked before reading. Paths go through
                // Relative so the expected lines do not depend on the temporary folder's name.
                if (e.reply)
                    for (std::string const& p : e.reply->selection)
                        line += " " + Relative(p);
                if (e.reply && !e.reply->saveName.empty())
                    line += " name=" + e.reply->saveName;
                events.push_back(line);
            }
        };
        return spec;
    }

    // Answers the next `times` dialogs of `kind` with `fill`, recording
    // what each request showed.
    void Answer(plat::OSType kind, std::function<void(plat::ModalRequest const&, plat::ModalAnswer&)> fill,
                int times = 1)
    {
        // Each responder records the request and what the dialog listed before `fill` answers it.
        // So listings[i] is what the i-th dialog showed when it was asked.
        plat::AddModalResponder(
            kind,
            [this, fill](plat::ModalRequest const& r, plat::ModalAnswer& a) {
                requests.push_back(r);
                listings.push_back(plat::FileDialogListing(r));
                fill(r, a);
                return true;
            },
            times);
    }

    // A prefix test: rfind at position 0 matches only at the start. For example, the folder's path
    // plus "/B.TXT" becomes "<dir>/B.TXT", and other paths are returned unchanged.
    std::string Relative(std::string const& path) const
    {
        return path.rfind(dir_.path(), 0) == 0 ? "<dir>" + path.substr(dir_.path().size()) : path;
    }

    testutil::TempDir dir_;
    // Some tests clear events between runs. requests and listings keep growing across runs within
    // a test, so later runs are read by index or with back().
    std::vector<std::string> events;
    std::vector<plat::ModalRequest> requests;
    std::vector<std::vector<std::string>> listings;
};

TEST_F(FileDialogTest, ListsTheChosenTypeWithoutRegardToCaseAndOpensWhatWasTyped)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    spec.types = {{"Text files", "txt"}, {"Logs", "log"}};
    // The answer names the file relative to the shown folder, and choice 1 accepts it.
    Answer(plat::kModalFileOpen, [](plat::ModalRequest const&, plat::ModalAnswer& a) {
        a.text = "B.TXT";
        a.choice = 1;
    });
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionOpen);
    EXPECT_THAT(reply.selection, ElementsAre(dir_.file("B.TXT")));
    // "popup 0" is reported at start, before anything is chosen. Opening B.TXT then gives action 2
    // with its path.
    EXPECT_THAT(events, ElementsAre("start", "popup 0", "action 2 <dir>/B.TXT"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, plat::kModalFileOpen);
    EXPECT_EQ(requests[0].title, "Pick");
    EXPECT_EQ(requests[0].text, dir_.path());
    // Each type appears in the popup as its name followed by its extension pattern.
    EXPECT_THAT(requests[0].choices, ElementsAre("Text files (*.txt)", "Logs (*.log)"));
    // In this order B.TXT comes before a.txt, as in byte order, and the folder follows the files.
    // d.log and e.txt.bak are left out by the first type.
    EXPECT_THAT(listings[0], ElementsAre("B.TXT", "a.txt", "c.Txt", "sub/"));
}

TEST_F(FileDialogTest, TheFilterHidesFilesThePopupLetThroughAndAPopupChoiceChangesTheList)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    spec.types = {{"Text files", "txt"}, {"Logs", "log"}};
    // The filter returns false only for c.Txt, so it is hidden although the "Text files" type
    // matches it.
    spec.filter = [](std::string const& path) { return path.find("c.Txt") == std::string::npos; };
    // choice 2 cancels, which is why RunFileDialog returns the cancel action.
    Answer(plat::kModalFileOpen, [](plat::ModalRequest const&, plat::ModalAnswer& a) { a.choice = 2; });
    EXPECT_EQ(plat::RunFileDialog(spec), plat::kFileActionCancel);
    EXPECT_THAT(listings[0], ElementsAre("B.TXT", "a.txt", "sub/"));

    // "Logs" chosen, the dialog left open, then cancelled.
    events.clear();
    int round = 0;
    Answer(
        plat::kModalFileOpen,
        [&round](plat::ModalRequest const&, plat::ModalAnswer& a) {
            // The first answer sets value 2, which picks the second type ("Logs") and leaves the
            // dialog open; it is reported as "popup 1". The second answer cancels.
            if (++round == 1)
                a.value = 2;
            else
                a.choice = 2;
        },
        2);
    EXPECT_EQ(plat::RunFileDialog(spec), plat::kFileActionCancel);
    // The listing made for the second answer already reflects the Logs choice.
    EXPECT_THAT(listings.back(), ElementsAre("d.log", "sub/"));
    EXPECT_THAT(events, ElementsAre("start", "popup 0", "popup 1", "action 1"));

    // Every file when there are no types.
    spec.types.clear();
    spec.filter = nullptr;
    Answer(plat::kModalFileOpen, [](plat::ModalRequest const&, plat::ModalAnswer& a) { a.choice = 2; });
    plat::RunFileDialog(spec);
    // With no types and no filter, every file is listed, e.tx.bak included, with the folder last.
    EXPECT_THAT(listings.back(), ElementsAre("B.TXT", "a.txt", "c.Txt", "d.log", "e.txt.bak", "sub/"));
}

TEST_F(FileDialogTest, AResponderCanTypeIntoTheDialogsOwnWidgets)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    spec.types = {{"Text files", "txt"}};
    plat::AddModalResponder(plat::kModalFileOpen, [](plat::ModalRequest const& r, plat::ModalAnswer&) {
        // r.native carries the QFileDialog as a QWidget. Its own name field, found by object name,
        // is typed into, and Return accepts what it holds.
        auto* dialog = static_cast<QFileDialog*>(static_cast<QWidget*>(r.native));
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        EXPECT_NE(edit, nullptr);
        if (edit) {
            QTest::keyClicks(edit, "c.Txt");
            QTest::keyClick(edit, Qt::Key_Return);
        }
        return true;
    });
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionOpen);
    EXPECT_THAT(reply.selection, ElementsAre(dir_.file("c.Txt")));
}

TEST_F(FileDialogTest, SeveralFilesOpenTogether)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    spec.multiple = true;
    Answer(plat::kModalFileOpen, [](plat::ModalRequest const&, plat::ModalAnswer& a) {
        // items picks several entries at once, and the reply keeps them in the given order.
        a.items = {"a.txt", "d.log"};
        a.choice = 1;
    });
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionOpen);
    EXPECT_THAT(reply.selection, ElementsAre(dir_.file("a.txt"), dir_.file("d.log")));
}

TEST_F(FileDialogTest, SeveralNamesTypedKeyByKeyOpenEveryOne)
{
    // The toolkit selects in the list what the name field names while it
    // is typed and toggles rows off again on the way; the field, which the
    // user sees, is what opens. A "$" is a character of its name.
    testutil::WriteFile(dir_.file("price$list.txt"), "x");
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    spec.multiple = true;
    // Each typed string uses the toolkit's form for several names: each one in quotes, separated
    // by spaces. The expected order is the typed order.
    struct CASE {
        char const* typed;
        std::vector<std::string> opened;
    } const cases[] = {
        {R"("a.txt" "price$list.txt" "d.log")", {"a.txt", "price$list.txt", "d.log"}},
        {R"("d.log" "a.txt")", {"d.log", "a.txt"}},
        {"e.txt.bak", {"e.txt.bak"}},
    };
    for (CASE const& c : cases) {
        // c is captured by reference. That holds because RunFileDialog runs the responder before
        // this loop iteration ends.
        plat::AddModalResponder(plat::kModalFileOpen, [&c](plat::ModalRequest const& r, plat::ModalAnswer&) {
            auto* dialog = static_cast<QFileDialog*>(static_cast<QWidget*>(r.native));
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            EXPECT_NE(edit, nullptr);
            if (edit) {
                // Character by character, as keys put them in.
                dialog->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, 5000));
                edit->setFocus();
                // One character per insert, so the toolkit updates its list selection after every
                // keystroke, as it does for real typing.
                for (char const* p = c.typed; *p; ++p)
                    edit->insert(QString(QChar::fromLatin1(*p)));
                QTest::keyClick(edit, Qt::Key_Return);
            }
            return true;
        });
        plat::FileDialogReply reply;
        EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionOpen) << c.typed;
        std::vector<std::string> expected;
        for (std::string const& name : c.opened)
            expected.push_back(dir_.file(name));
        EXPECT_EQ(reply.selection, expected) << c.typed;
    }
}

TEST_F(FileDialogTest, ARefusedSaveStaysOpenAndAFolderTypedIsEntered)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Save);
    spec.saveName = "untitled.txt";
    std::vector<std::string> asked;
    // approve sees each reply before the dialog closes. Returning false for a.txt keeps the dialog
    // open for the next answer.
    spec.approve = [&](plat::FileDialogReply const& r) {
        asked.push_back(r.saveName);
        return r.saveName != "a.txt"; // "no" to replacing it
    };
    // The three answers are used in order, one per round the dialog stays open.
    std::vector<std::string> typed = {"a.txt", "sub", "new.txt"};
    Answer(
        plat::kModalFileSave,
        [&typed](plat::ModalRequest const&, plat::ModalAnswer& a) {
            a.text = typed.front();
            typed.erase(typed.begin());
            a.choice = 1;
        },
        3);
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionSaveAs);
    // Typing "sub" entered the folder instead of saving, so approve was asked only about the two
    // file names.
    EXPECT_THAT(asked, ElementsAre("a.txt", "new.txt")); // the folder was entered, not approved
    // The selection holds the folder the file goes into, and saveName holds the name separately.
    EXPECT_THAT(reply.selection, ElementsAre(dir_.file("sub")));
    EXPECT_EQ(reply.saveName, "new.txt");
    ASSERT_EQ(requests.size(), 3u);
    // The first request shows the start location joined with spec.saveName.
    EXPECT_EQ(requests[0].text, dir_.file("untitled.txt"));
    EXPECT_EQ(listings[2], std::vector<std::string>{}); // inside the empty folder now
    EXPECT_EQ(events.back(), "action 3 <dir>/sub name=new.txt");
}

TEST_F(FileDialogTest, ChoosingAFolderAndCancelling)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::ChooseFolder);
    Answer(plat::kModalFolder, [this](plat::ModalRequest const&, plat::ModalAnswer& a) {
        a.text = dir_.file("sub");
        a.choice = 1;
    });
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionChoose);
    EXPECT_THAT(reply.selection, ElementsAre(dir_.file("sub")));
    // A folder chooser lists only folders, so none of the files appear.
    EXPECT_THAT(listings[0], ElementsAre("sub/")); // folders only

    events.clear();
    Answer(plat::kModalFolder, [](plat::ModalRequest const&, plat::ModalAnswer& a) { a.choice = 2; });
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionCancel);
    // The reply had held "sub" from the first run. Being empty now shows that a cancelled run
    // clears it.
    EXPECT_TRUE(reply.selection.empty());
    EXPECT_THAT(events, ElementsAre("start", "action 1"));

    // No responder at all: cancelled in test mode.
    EXPECT_EQ(plat::RunFileDialog(spec), plat::kFileActionCancel);
}

TEST_F(FileDialogTest, TheWindowItCameFromHasTheKeyboardAgainWhenItEnds)
{
    // Without a window manager that hands the focus back, the keyboard
    // went nowhere after a file dialog (typing into the terminal was lost
    // until the window was clicked).
    struct CASE {
        plat::FileDialogKind kind;
        plat::OSType modal;
        int choice; // 1 accepts what is typed, 2 cancels
        std::string typed;
    } const cases[] = {
        {plat::FileDialogKind::Open, plat::kModalFileOpen, 2, ""},
        {plat::FileDialogKind::Open, plat::kModalFileOpen, 1, "a.txt"},
        {plat::FileDialogKind::Save, plat::kModalFileSave, 2, ""},
        {plat::FileDialogKind::ChooseFolder, plat::kModalFolder, 1, "sub"},
    };
    plat::WindowRef const window = MakeWindow();
    for (CASE const& c : cases) {
        // Each round first waits until the window is active, so the check after the dialog shows
        // that the dialog gave the focus back.
        ASSERT_TRUE(qtfix::Eventually([&] { return plat::IsWindowActive(window); }));
        plat::FileDialogSpec spec = Spec(c.kind);
        spec.parent = window;
        // An empty `typed` stays empty instead of becoming the folder's path, so the cancel cases
        // type nothing.
        std::string const typed = c.typed.empty() ? std::string() : dir_.file(c.typed);
        // Copied so the responder can capture plain values.
        int const choice = c.choice;
        Answer(c.modal, [typed, choice](plat::ModalRequest const&, plat::ModalAnswer& a) {
            a.text = typed;
            a.choice = choice;
        });
        plat::RunFileDialog(spec);
        EXPECT_TRUE(qtfix::Eventually([&] { return plat::IsWindowActive(window); }, 2000))
            << "kind " << static_cast<int>(c.kind) << " choice " << c.choice;
    }
}

TEST_F(FileDialogTest, LongPathsAreNotCut)
{
    std::string deep = dir_.path();
    // Four components of 90 letters each, 'k' through 'n', add 364 characters to the path. That
    // makes the total longer than the 300 asserted below.
    for (int i = 0; i < 4; ++i)
        deep += "/" + std::string(90, static_cast<char>('k' + i));
    std::filesystem::create_directories(deep);
    testutil::WriteFile(deep + "/long name.txt", "x");
    ASSERT_GT(deep.size(), 300u);
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    // This replaces the recording callback: only the start location is set, now to the deep
    // folder, and no events are kept.
    spec.event = [&](plat::FileDialogEvent& e) {
        if (e.selector == plat::kFileDialogStart)
            e.location = deep;
    };
    Answer(plat::kModalFileOpen, [](plat::ModalRequest const&, plat::ModalAnswer& a) {
        a.text = "long name.txt";
        a.choice = 1;
    });
    plat::FileDialogReply reply;
    EXPECT_EQ(plat::RunFileDialog(spec, &reply), plat::kFileActionOpen);
    EXPECT_THAT(reply.selection, ElementsAre(deep + "/long name.txt"));
}

TEST_F(FileDialogTest, TheDetailsShowEveryColumnWholeAndTheNextDialogHasTheSizeTheUserGave)
{
    // A long name and a 123456-byte size give the name and size columns wide contents.
    testutil::WriteFile(dir_.file("a file whose name is rather longer than most.txt"), std::string(123456, 'x'));
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    std::vector<std::string> cut;
    QSize given, next;
    int round = 0;
    Answer(
        plat::kModalFileOpen,
        [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
            auto* dialog = static_cast<QFileDialog*>(static_cast<QWidget*>(r.native));
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            QHeaderView* header = tree->header();
            for (int column = 0; column < header->count(); ++column)
                if (header->sectionSize(column) < static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column))
                    cut.push_back(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
            // The first dialog is shrunk by 40 by 30 and that size is remembered. The second
            // dialog's size as it opens is recorded to compare.
            if (++round == 1) {
                given = dialog->size() - QSize(40, 30);
                dialog->resize(given);
            } else {
                next = dialog->size();
            }
            a.choice = 2;
        },
        2);
    plat::RunFileDialog(spec);
    plat::RunFileDialog(spec);
    ASSERT_EQ(round, 2);
    EXPECT_THAT(cut, IsEmpty());
    EXPECT_EQ(next, given);
}

// The list's icons and type names never wait on a file: one such as
// /proc/kmsg (readable by root) blocks whoever reads it until the kernel
// logs something, and the dialog froze when its folder was shown. A file
// with contents is still told by them.
TEST_F(FileDialogTest, TypesComeWithoutReadingFilesThatMayNeverAnswer)
{
    // The file has text but no extension, so its type can only come from its contents.
    testutil::WriteFile(dir_.file("notes"), "plain words, no extension\n");
    bool const kmsg = access("/proc/kmsg", R_OK) == 0; // root only
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Open);
    bool asked = false;
    std::string notes, kmsgType;
    // deferred is never returned by wait_for, so it marks a run in which /proc/kmsg was never
    // asked about.
    std::future_status kmsgStatus = std::future_status::deferred;
    Answer(
        plat::kModalFileOpen,
        [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
            a.choice = 2;
            auto* dialog = static_cast<QFileDialog*>(static_cast<QWidget*>(r.native));
            // Without an icon provider the responder returns early, `asked` stays false, and the
            // assertion after the run fails.
            QAbstractFileIconProvider const* provider = dialog->iconProvider();
            if (!provider)
                return;
            asked = true;
            notes = provider->type(QFileInfo(QString::fromStdString(dir_.file("notes")))).toStdString();
            if (!kmsg)
                return;
            // Asked on a thread of its own, so that a provider that reads
            // the file fails the test by the wait below, not by hanging it
            // (the thread is left behind then; where it holds the type
            // database's lock, the test's time-out ends it).
            auto answered = std::make_shared<std::promise<std::string>>();
            std::future<std::string> type = answered->get_future();
            std::thread([provider, answered] {
                QFileInfo const file(QStringLiteral("/proc/kmsg"));
                provider->icon(file);
                answered->set_value(provider->type(file).toStdString());
            }).detach();
            // The wait is capped at 20 seconds, so a read that blocks leaves kmsgStatus at timeout
            // and the test fails instead of hanging.
            kmsgStatus = type.wait_for(std::chrono::seconds(20));
            if (kmsgStatus == std::future_status::ready)
                kmsgType = type.get();
        },
        1);
    plat::RunFileDialog(spec);
    ASSERT_TRUE(asked);
    // The file's type must be the description the MIME database gives text/plain, which shows its
    // contents were read.
    EXPECT_EQ(notes, QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment().toStdString());
    if (!kmsg)
        GTEST_SKIP() << "/proc/kmsg is not readable here (root only)";
    ASSERT_EQ(kmsgStatus, std::future_status::ready) << "the type of /proc/kmsg was read from it";
    EXPECT_FALSE(kmsgType.empty());
}

TEST_F(FileDialogTest, LabelsAndButtonTextsCanBeGiven)
{
    plat::FileDialogSpec spec = Spec(plat::FileDialogKind::Save);
    // The five labels are given in this order; the test checks the file-name label and the two
    // button texts.
    spec.labels = {"Suchen in:", "Dateiname:", "Dateityp:", "Sichern", "Abbrechen"};
    std::vector<std::string> texts;
    plat::AddModalResponder(plat::kModalFileSave, [&](plat::ModalRequest const& r, plat::ModalAnswer& a) {
        auto* dialog = static_cast<QFileDialog*>(static_cast<QWidget*>(r.native));
        // The name label and button box are found by their object names, and the buttons are read
        // in the order buttons() returns them.
        texts.push_back(dialog->findChild<QLabel*>("fileNameLabel")->text().toStdString());
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>("buttonBox")->buttons())
            texts.push_back(b->text().toStdString());
        a.choice = 2;
        return true;
    });
    plat::RunFileDialog(spec);
    // Both buttons show the given texts: "Sichern" in place of the save button's own text, and
    // "Abbrechen" for cancel.
    EXPECT_THAT(texts, ElementsAre("Dateiname:", "Sichern", "Abbrechen"));
}

TEST(FileTypes, ExtensionsOfTextTypesHaveIdentifiersOthersAreDynamic)
{
    struct Case {
        char const* extension;
        char const* type;
    } const cases[] = {
        {"txt", "text/plain"},
        {"TXT", "text/plain"},
        {"log", "text/x-log"},
        {"qor", "application/x-qor-session"}, // the program's own, from its information values
        {"*", "application/octet-stream"},
        {"pdf", "dyn.pdf"},       // not text
        {"zzqq", "dyn.zzqq"},     // unknown
    };
    for (Case const& c : cases) {
        // SCOPED_TRACE adds the extension to any failure message, naming the case that failed.
        SCOPED_TRACE(c.extension);
        // Extensions that are not of a text type, whether known or not, get "dyn." followed by the
        // extension. "*" gives application/octet-stream.
        EXPECT_EQ(plat::TextTypeIdentifierForExtension(c.extension), c.type);
    }
}

} // namespace
