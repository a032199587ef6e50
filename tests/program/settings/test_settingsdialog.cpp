// The program settings editor, offscreen: every row of the settings table
// that names a control is bound to a fitting control of a page, values go
// from the block to the controls and back on OK, cancel puts back every
// byte; the administrator's page list, the editor's lock, a read-only file,
// the password confirmation, the printer choice, the margins dialog, and a
// font the font system does not list. With QOR_REVIEW_DIR set, pictures of
// every page in English and German are written there.
#include "program/settings/programsettingsdlg.h"
#include "settings_testutil.h"

#include "platform/draw/theme.h"
#include "platform/draw/viewsupport.h"
#include "platform/nibs/nib.h"
#include "platform/services/folders.h"
#include "platform/services/resources.h"
#include "platform/services/spawn.h"
#include "platform/services/text.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "tests/velmot/core/sys_testutil.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/datadialogbooks.h"
#include "velmot/gui/datadialogs.h"
#include "velmot/gui/winbase.h"
#include "velmot/gui/windows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cwchar>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace settingstest;

namespace {

CONTROLID Cid(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

struct HOST : FAKEHOST {
    std::vector<std::string> hints;
    int posted1057 = 0;
    WSTRINGARRAY fonts;
    int passwordAsked = 0;
    bool VerifyOptionsPassword() override { return ++passwordAsked > 0; }
    void SettingsInfoOnce(char const*, char const* text, char const* key) override
    {
        hints.emplace_back(std::string(key) + ": " + text);
    }
    void PostToAllSessions(int msg) override { posted1057 += msg == 1057; }
    void FixedFontDescriptions(WSTRINGARRAY& out, int) override { out = fonts; }
};

// The editor makes a page when it is first shown; the tests reach the
// controls of every page.
void MakeAllPages(plat::WindowRef window)
{
    if (auto* dialog = dynamic_cast<DATADIALOGMULTI*>(DARWINDOW::GetThisFromWindowRef(window)))
        for (int i = 0; i < dialog->GetPageCount(); ++i)
            dialog->GetPage(i);
}

// The views of the running dialog.
struct SHOWN {
    plat::WindowRef window;
    plat::ViewRef Find(CONTROLID id) const
    {
        MakeAllPages(window);
        return plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id});
    }
    CONTROL Control(CONTROLID id) const { return CONTROL(Find(id)); }
    void Press(char const (&button)[5]) const
    {
        CONTROL(WINDOW(window).GetClientParent(), Cid(button, 0)).SimulateHit(plat::kControlPartButton);
    }
};

class SettingsDialog : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        PROGRAMSETTINGSDIALOG::ForgetCachedLists();
        PROGRAMSETTINGS::AdminDefaults(host.admin);
        OPTSBASE::CopyText(host.admin.DefaultOptionsFolder, 260, "Options");
        host.fonts.AppendItem(WSTRING(L"12.Mono 7x14"));
        host.fonts.AppendItem(WSTRING(L"14.Mono 8x16"));
        settings = std::make_unique<PROGRAMSETTINGS>(host);
        settings->Init();
        MakeFolder(Work("Options"));
        settings->SetFilename("Standard.qfg");
        ASSERT_EQ(settings->Save(), 1);
    }
    void TearDown() override
    {
        plat::ClearModalResponders();
        settings.reset();
        SettingsTest::TearDown();
    }
    // Runs the editor with `act` on the shown dialog; its result.
    int Run(std::function<void(SHOWN const&)> act, char const* page = nullptr)
    {
        plat::ClearModalResponders();
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(50);
            act(SHOWN{r.window});
            return true;
        });
        int const result = settings->Dialog(nullptr, page);
        plat::ClearModalResponders();
        return result;
    }

    // Whether the editor showed at all (it is cancelled when it does).
    bool Opens()
    {
        bool shown = false;
        EXPECT_EQ(Run([&](SHOWN const& s) {
                      shown = true;
                      s.Press("BACK");
                  }),
                  0);
        return shown;
    }

    HOST host;
    std::unique_ptr<PROGRAMSETTINGS> settings;
};

bool IsOneOf(int n, std::initializer_list<int> list)
{
    for (int k : list)
        if (k == n)
            return true;
    return false;
}

char* Field(PROGRAMSETTINGSDATA& d, OPTLIST const& row, int element = 0)
{
    return reinterpret_cast<char*>(&d) + row.Offset + static_cast<size_t>(element) * row.Size;
}

// The rows that name a control, one per control (array elements apart).
struct BOUND {
    OPTLIST const* row;
    int element;
    CONTROLID id;
};

std::vector<BOUND> BoundRows()
{
    std::vector<BOUND> out;
    for (OPTLIST const* row = PROGRAMSETTINGS::Optlist; row->Type != OPTTYPE_END; ++row) {
        if ((row->CtrlKind == 0 && row->CtrlNo == 0) || row->NeverWritten() || row->Type == OPTTYPE_ALIAS)
            continue;
        int const n = row->IsArray() ? row->Max : 1;
        for (int k = 0; k < n; ++k)
            out.push_back(BOUND{row, k, CONTROLID{row->CtrlKind, row->CtrlNo + k}});
    }
    return out;
}

// A value for the row different from the defaults, as the control shows it.
std::string Marker(BOUND const& b, int round)
{
    switch (b.row->Type) {
    case OPTTYPE_FLAG:
        return round % 2 ? "1" : "0";
    case OPTTYPE_INT:
        return std::to_string(b.row->Min + 1 + round);
    default:
        return "v" + std::to_string(b.row->CtrlNo + b.element) + "r" + std::to_string(round);
    }
}

void Put(PROGRAMSETTINGSDATA& d, BOUND const& b, std::string const& v)
{
    char* f = Field(d, *b.row, b.element);
    switch (b.row->Type) {
    case OPTTYPE_FLAG:
        *reinterpret_cast<signed char*>(f) = static_cast<signed char>(std::stoi(v));
        break;
    case OPTTYPE_INT:
        *reinterpret_cast<int32_t*>(f) = std::stoi(v);
        break;
    case OPTTYPE_WSTR: {
        auto* w = reinterpret_cast<wchar_t*>(f);
        size_t const cap = b.row->Size / sizeof(wchar_t);
        swprintf(w, cap, L"%s", v.c_str());
        break;
    }
    default:
        OPTSBASE::CopyText(f, static_cast<int>(b.row->Size), v.c_str());
    }
}

std::string Got(PROGRAMSETTINGSDATA& d, BOUND const& b)
{
    char* f = Field(d, *b.row, b.element);
    switch (b.row->Type) {
    case OPTTYPE_FLAG:
        return std::to_string(*reinterpret_cast<signed char*>(f));
    case OPTTYPE_INT:
        return std::to_string(*reinterpret_cast<int32_t*>(f));
    case OPTTYPE_WSTR:
        return WSTRING(reinterpret_cast<wchar_t*>(f)).AsUtf8().Buf();
    default:
        return f;
    }
}

std::string Shows(CONTROL const& c, BOUND const& b)
{
    if (b.row->Type == OPTTYPE_FLAG)
        return std::to_string(c.GetControlValue());
    return c.GetText().Buf();
}

void Type(CONTROL c, BOUND const& b, std::string const& v)
{
    if (b.row->Type == OPTTYPE_FLAG)
        c.SetControlValue(std::stoi(v));
    else
        c.SetControlText(v.c_str());
}

} // namespace

TEST_F(SettingsDialog, EveryBoundRowShowsItsValueTakesTheEditAndCancelPutsBackEveryByte)
{
    std::vector<BOUND> const rows = BoundRows();
    ASSERT_GT(rows.size(), 80u);
    for (BOUND const& b : rows)
        Put(settings->data, b, Marker(b, 1));
    // The password is edited with its confirmation.
    settings->data.Password[0] = 0;

    // The modem answers and the raw-printing texts are in the two
    // dialogs that PUSH 8 and PUSH 12 open over the pages.
    auto inSubdialog = [](BOUND const& b) {
        return b.id.signature == plat::FourCC("EDIT") && IsOneOf(b.id.id, {28, 29, 30, 31, 56, 57});
    };
    std::vector<std::string> problems;
    int subFound = 0;
    auto check = [&](SHOWN const& s, bool sub) {
        for (BOUND const& b : rows) {
            if (inSubdialog(b) != sub)
                continue;
            CONTROL const c = s.Control(b.id);
            std::string const name = std::string(b.row->Name) + " " + b.id.AsString().Buf();
            // Each advanced dialog holds only its own rows.
            if (!c.IsValid() && sub)
                continue;
            if (!c.IsValid()) {
                problems.push_back(name + ": no control");
                continue;
            }
            subFound += sub;
            FOURCHARCODE const kind = c.GetKind();
            bool const fits = b.row->Type == OPTTYPE_FLAG ? kind == CONTROLKIND_CHECKBOX
                                                          : kind == CONTROLKIND_EDITTEXT ||
                                                                kind == CONTROLKIND_EDITUNICODE;
            if (!fits)
                problems.push_back(name + ": kind " + plat::FourCCText(kind));
            if (std::string(b.row->Name) == "Password")
                continue;
            if (Shows(c, b) != Marker(b, 1))
                problems.push_back(name + ": shows " + Shows(c, b) + ", not " + Marker(b, 1));
            Type(c, b, Marker(b, 2));
        }
    };
    int subdialogs = 0;
    for (int k = 0; k < 2; ++k)
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            ++subdialogs;
            check(SHOWN{r.window}, true);
            SHOWN{r.window}.Press("OKAY");
            return true;
        });
    {
        PROGRAMSETTINGSDIALOG editor(*settings, host);
        PROGRAMSETTINGSDIALOG::PushFnctAdvAutoDialOpts(&editor, CONTROLID{}, CONTROLPARENT{}, nullptr);
        PROGRAMSETTINGSDIALOG::PushFnctAdvPrinterRawOpts(&editor, CONTROLID{}, CONTROLPARENT{}, nullptr);
    }
    plat::ClearModalResponders();
    int const ok = Run([&](SHOWN const& s) {
        check(s, false);
        s.Control(Cid("EDIT", 32)).SetControlText("pw2");
        s.Control(Cid("EDIT", 38)).SetControlText("pw2");
        s.Press("OKAY");
    });
    EXPECT_EQ(subdialogs, 2);
    EXPECT_EQ(subFound, 6);
    EXPECT_NE(ok, 0);
    for (std::string const& p : problems)
        ADD_FAILURE() << p;
    for (BOUND const& b : rows) {
        if (std::string(b.row->Name) != "Password") {
            EXPECT_EQ(Got(settings->data, b), Marker(b, 2)) << b.row->Name;
        }
    }
    EXPECT_STREQ(settings->data.Password, "pw2");
    EXPECT_EQ(host.posted1057, 1);
    EXPECT_EQ(host.hints.size(), 1u);
    EXPECT_EQ(host.passwordAsked, 1) << "the password locks the editor (ProtectOpts is on)";

    // Cancel after editing every field: the block as it was, byte for byte.
    PROGRAMSETTINGSDATA before;
    memcpy(&before, &settings->data, sizeof before);
    EXPECT_EQ(Run([&](SHOWN const& s) {
                  for (BOUND const& b : rows)
                      if (!inSubdialog(b))
                          Type(s.Control(b.id), b, Marker(b, 3));
                  s.Control(Cid("EDIT", 32)).SetControlText("other");
                  s.Press("BACK");
              }),
              0);
    EXPECT_EQ(memcmp(&before, &settings->data, sizeof before), 0);
    EXPECT_EQ(host.posted1057, 1);
}

// Every page, turned to as the user does in the tree, shows on its own
// controls the value the settings hold for each row bound there, and each
// row is on exactly one page, whichever page the editor opened with.
TEST_F(SettingsDialog, EveryPageShowsTheSettingsValuesOnItsOwnControls)
{
    std::vector<BOUND> const rows = BoundRows();
    for (BOUND const& b : rows)
        Put(settings->data, b, Marker(b, 1));
    settings->data.Password[0] = 0;
    settings->data.ProtectOpts = 0;
    std::map<std::string, std::string> held;
    for (BOUND const& b : rows)
        held[std::string(b.row->Name) + " " + b.id.AsString().Buf()] = Got(settings->data, b);
    // Transparent windows are not offered on this desktop: the field is
    // hidden for good.
    std::string const hidden = "Transparency EDIT 39";
    auto inSubdialog = [](BOUND const& b) {
        return b.id.signature == plat::FourCC("EDIT") && IsOneOf(b.id.id, {28, 29, 30, 31, 56, 57});
    };
    for (char const* start : PROGRAMSETTINGSDIALOG::PageNames) {
        SCOPED_TRACE(std::string("opened on ") + start);
        std::map<std::string, int> found;
        std::vector<std::string> problems;
        Run(
            [&](SHOWN const& s) {
                auto* tree = dynamic_cast<DATADIALOGTREE*>(DARWINDOW::GetThisFromWindowRef(s.window));
                ASSERT_NE(tree, nullptr);
                int const first = tree->GetCurrentPageIdx();
                std::vector<int> order{first};
                for (int i = 0; i < tree->GetPageCount(); ++i)
                    if (i != first)
                        order.push_back(i);
                for (int i : order) {
                    tree->GetTree().SelectRecord(i + 1);
                    plat::ProcessPendingEvents(20);
                    if (tree->GetCurrentPageIdx() != i) {
                        problems.push_back("page " + std::to_string(i) + " not turned to");
                        continue;
                    }
                    plat::ViewRef const page = tree->GetPage(i)->GetControlParent().view;
                    for (BOUND const& b : rows) {
                        plat::ViewRef const v = plat::FindViewById(page, {b.id.signature, b.id.id});
                        if (!v)
                            continue;
                        std::string const name = std::string(b.row->Name) + " " + b.id.AsString().Buf();
                        ++found[name];
                        std::string const shown = Shows(CONTROL(v), b);
                        if (shown != held[name])
                            problems.push_back(name + " shows \"" + shown + "\"");
                        if (!plat::IsViewVisible(v) && name != hidden)
                            problems.push_back(name + " is not visible on its page");
                    }
                }
                s.Press("BACK");
            },
            start);
        for (std::string const& p : problems)
            ADD_FAILURE() << p;
        for (BOUND const& b : rows) {
            std::string const name = std::string(b.row->Name) + " " + b.id.AsString().Buf();
            EXPECT_EQ(found[name], inSubdialog(b) ? 0 : 1) << name << " is on that many pages";
        }
    }
}

TEST_F(SettingsDialog, TheAdministratorsPageListAndTheFirstPage)
{
    OPTSBASE::CopyText(host.admin.DisableProgramSettingsPages, 520, " Tabs; Printer |Nonesuch");
    int pages = -1;
    STRING header;
    Run(
        [&](SHOWN const& s) {
            EXPECT_FALSE(s.Find(Cid("DROP", 3))) << "the printer page is left out";
            EXPECT_FALSE(s.Find(Cid("CHEC", 50))) << "the tabs page is left out";
            EXPECT_TRUE(s.Find(Cid("PUSH", 35)));
            pages = 0;
            s.Press("BACK");
        },
        "DLG_WIN_GLOB_PRINTER");
    EXPECT_EQ(pages, 0);

    // The page asked for shows first.
    host.admin.DisableProgramSettingsPages[0] = 0;
    Run(
        [&](SHOWN const& s) {
            EXPECT_TRUE(s.Control(Cid("DROP", 3)).IsVisible());
            EXPECT_FALSE(s.Control(Cid("CHEC", 18)).IsVisible());
            s.Press("BACK");
        },
        "DLG_WIN_GLOB_PRINTER");

    STRINGARRAY const split = PROGRAMSETTINGSDIALOG::SplitPageList("Terminal; Colors,\tMouse\r\n|");
    ASSERT_EQ(split.NumItems(), 3);
    EXPECT_STREQ(split[1]->Buf(), "Colors");
    EXPECT_STREQ(split[2]->Buf(), "Mouse");

    // Stored logins the administrator does not keep: their button is off.
    for (signed char disabled : {0, 1}) {
        host.admin.DisableStoredPasswords = disabled;
        bool enabled = !disabled;
        Run(
            [&](SHOWN const& s) {
                enabled = s.Control(Cid("PUSH", 11)).IsEnabled();
                s.Press("BACK");
            },
            "DLG_WIN_GLOB_PASSWORDS");
        EXPECT_EQ(enabled, !disabled);
    }
    host.admin.DisableStoredPasswords = 0;

    // Switched off by the administrator: no dialog, no message.
    host.admin.DisableProgramSettings = 1;
    EXPECT_FALSE(Opens());
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(SettingsDialog, ASecondEditorIsRefusedAndAReadOnlyFileCannotBeSaved)
{
    PROGRAMSETTINGS other(host);
    other.Init();
    other.SetFilename("Standard.qfg");
    ASSERT_TRUE(other.LockFile(true));
    EXPECT_FALSE(Opens());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("edited already"), std::string::npos);
    other.LockFile(false);

    // Read-only: the title says so, OK cannot be used. Root writes any
    // file, so for root a folder stands in the file's place (nobody opens a
    // folder for writing).
    ASSERT_EQ(chmod(Work("Options/Standard.qfg").c_str(), 0444), 0);
    if (access(Work("Options/Standard.qfg").c_str(), W_OK) == 0) {
        MakeFolder(Work("Options/Locked.qfg"));
        settings->SetFilename("Locked.qfg");
        ASSERT_FALSE(settings->GetCurrentFilename().IsWriteable());
    }
    STRING title;
    bool okEnabled = true;
    Run([&](SHOWN const& s) {
        title = WINDOW(s.window).GetText();
        okEnabled = CONTROL(WINDOW(s.window).GetClientParent(), Cid("OKAY", 0)).IsEnabled();
        s.Press("BACK");
    });
    EXPECT_NE(std::string(title.Buf()).find("(read-only)"), std::string::npos) << title.Buf();
    EXPECT_FALSE(okEnabled);
}

// A settings file the user may not write, in a folder where the editor's
// lock cannot be made either (a shared file of the installation): the
// editor opens for viewing, OK disabled, instead of saying that someone
// edits it. While it shows, it is busy in this instance. Root may write
// anywhere: folders stand in the file's and the lock's places.
TEST_F(SettingsDialog, AFileThatCannotBeWrittenNorLockedIsShownForViewing)
{
    MakeFolder(Work("Options/Shared.qfg"));
    MakeFolder(Work("Options/Shared.qfg.flock"));
    settings->SetFilename("Shared.qfg");
    ASSERT_FALSE(settings->GetCurrentFilename().IsWriteable());
    ASSERT_FALSE(settings->LockFile(true));

    STRING title;
    bool okEnabled = true;
    int nested = -1;
    bool shown = false;
    Run([&](SHOWN const& s) {
        shown = true;
        title = WINDOW(s.window).GetText();
        okEnabled = CONTROL(WINDOW(s.window).GetClientParent(), Cid("OKAY", 0)).IsEnabled();
        nested = settings->Dialog(nullptr);
        s.Press("BACK");
    });
    EXPECT_TRUE(shown);
    EXPECT_NE(std::string(title.Buf()).find("(read-only)"), std::string::npos) << title.Buf();
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(nested, 0) << "a second editor while it shows";
    ASSERT_EQ(host.errors.size(), 1u) << "only the second editor is refused";
    EXPECT_NE(host.errors[0].find("edited already"), std::string::npos);
    EXPECT_FALSE(settings->EditorOpen());
}

TEST_F(SettingsDialog, TheEditorIsBusyWhileOpenHereOrInAnotherInstance)
{
    // Asked for again while it runs (a menu command, a script): refused
    // without a password question, and the open editor still saves and
    // lets its lock go.
    settings->data.ProtectOpts = 1;
    int nested = -1;
    size_t errorsInside = 0;
    int const asked = host.passwordAsked;
    EXPECT_NE(Run([&](SHOWN const& s) {
                  nested = settings->Dialog(nullptr);
                  errorsInside = host.errors.size();
                  s.Control(Cid("EDIT", 3)).SetControlText("after the refusal");
                  s.Press("OKAY");
              }),
              0);
    EXPECT_EQ(nested, 0);
    ASSERT_EQ(errorsInside, 1u);
    EXPECT_NE(host.errors[0].find("edited already"), std::string::npos);
    EXPECT_EQ(host.passwordAsked, asked + 1) << "one question, for the editor that opened";
    EXPECT_STREQ(WSTRING(settings->data.WindowTitle).AsUtf8().Buf(), "after the refusal");
    EXPECT_FALSE(settings->EditorOpen());
    settings->data.ProtectOpts = 0;

    // Another instance holds the editor's lock.
    std::string const status = dir_.file("probe.txt");
    char const* bin = getenv("QOR_TEST_BIN_DIR");
    pid_t const probe = plat::SpawnProgram({std::string(bin ? bin : ".") + "/settings_probe", "lock", Work(), status});
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(systest::WaitForText(status, "locked"));
    host.errors.clear();
    EXPECT_FALSE(Opens());
    EXPECT_EQ(host.errors.size(), 1u);
    kill(probe, SIGKILL);
    plat::WaitChild(probe, true);
    EXPECT_TRUE(Opens()) << "the lock dies with its holder";
}

TEST_F(SettingsDialog, PasswordConfirmationPrinterAndAnUnlistedFont)
{
    OPTSBASE::CopyText(settings->data.Password, 32, "old");
    OPTSBASE::CopyText(settings->data.Printer, 260, "LPTFILE|/tmp/out.prn|*");
    wcscpy(settings->data.MacDefaultFont, L"13.Gone 7x15");
    std::string fileShown;
    std::string choiceShown;
    Run([&](SHOWN const& s) {
        fileShown = s.Control(Cid("EDIT", 58)).GetText().Buf();
        POPUPBOX printers(s.Find(Cid("DROP", 3)));
        choiceShown = printers.GetItemText(printers.GetSelectedItem(0)).Buf();
        s.Control(Cid("EDIT", 32)).SetControlText("new");
        s.Control(Cid("EDIT", 38)).SetControlText("neu");
        s.Control(Cid("EDIT", 3)).SetControlText("still saved");
        // The standard printer: its whole list entry is stored.
        printers.SelectItem(printers.GetItemCount() - 2, 1);
        s.Press("OKAY");
    });
    EXPECT_EQ(fileShown, "/tmp/out.prn");
    EXPECT_EQ(choiceShown, "Print to file");
    EXPECT_STREQ(settings->data.Password, "old") << "a mismatch keeps the old password";
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("confirmation"), std::string::npos);
    EXPECT_STREQ(WSTRING(settings->data.WindowTitle).AsUtf8().Buf(), "still saved");
    EXPECT_STREQ(settings->data.Printer, "Standard printer|STD|*");
    EXPECT_STREQ(WSTRING(settings->data.MacDefaultFont).AsUtf8().Buf(), "13.Gone 7x15")
        << "a font the list lacks is kept, not emptied";
}

TEST_F(SettingsDialog, MarginsKeepTheirNumbersWhenTheUnitChanges)
{
    plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        SHOWN const s{r.window};
        EXPECT_STREQ(s.Control(Cid("TEXT", 2)).GetText().Buf(), "cm");
        EXPECT_STREQ(s.Control(Cid("EDIT", 3)).GetText().Buf(), "3");
        POPUPBOX units(s.Find(Cid("DROP", 1)));
        units.SelectItem(2, 1);
        PROGRAMSETTINGSDIALOG::PushFnctAdvPrinterMarginsEventCallback(
            nullptr, WINDOW(r.window).GetClientParent(), 769, s.Control(Cid("DROP", 1)));
        EXPECT_STREQ(s.Control(Cid("TEXT", 2)).GetText().Buf(), "in");
        s.Press("OKAY");
        return true;
    });
    STRING margins("cm|1|2|3|4");
    EXPECT_TRUE(PROGRAMSETTINGSDIALOG::EditMargins(nullptr, margins));
    EXPECT_STREQ(margins.Buf(), "in|1|2|3|4");
}

TEST(SettingsDialogPieces, TrimEndCutsTrailingSlashes)
{
    struct {
        char const* in;
        char const* out;
    } const cases[] = {{"/home/u/dl/", "/home/u/dl"}, {"/a//", "/a"}, {"/", "/"}, {"dl\\", "dl"}, {"", ""}};
    for (auto const& c : cases) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        PROGRAMSETTINGSDIALOG::TrimEnd(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(SettingsDialog, PicturesOfEveryPage)
{
    char const* folder = getenv("QOR_REVIEW_DIR");
    if (!folder)
        return;
    for (char const* lang : {"en", "de"}) {
        guifix::RESOURCELANGUAGE language(lang);
        plat::ClearResourceCache();
        PROGRAMSETTINGSDIALOG::ForgetCachedLists();
        for (char const* page : PROGRAMSETTINGSDIALOG::PageNames) {
            Run(
                [&](SHOWN const& s) {
                    auto picture = plat::GrabView(plat::WindowRootView(s.window));
                    std::string name = page + strlen("DLG_WIN_GLOB_");
                    for (char& c : name)
                        c = static_cast<char>(tolower(c));
                    if (picture)
                        picture->SavePng(std::string(folder) + "/program-" + name + "-" + lang + ".png");
                    s.Press("BACK");
                },
                page);
        }
    }
}

// No label of the layouts of the two editors (program settings, session
// profile) is cut or wrapped in either language:
// each title fits its frame in the controls' font (a check box's title
// beside its box).
TEST_F(SettingsDialog, EveryLabelFitsItsFrameInBothLanguages)
{
    plat::NibModel const model = plat::LoadNibFolder(plat::ResourcesFolder() + "/nibs");
    int measured = 0;
    for (char const* lang : {"en", "de"}) {
        guifix::RESOURCELANGUAGE language(lang);
        plat::ClearResourceCache();
        for (auto const& entry : model.windows) {
            // Named, not bound: the lambda below uses the name (clang 14
            // cannot capture a structured binding).
            std::string const& name = entry.first;
            auto const& window = entry.second;
            if (name.rfind("DLG_WIN_GLOB_", 0) != 0 && name.rfind("DLG_WIN_OPTS_", 0) != 0)
                continue;
            std::function<void(std::vector<plat::NibControl> const&)> walk =
                [&](std::vector<plat::NibControl> const& controls) {
                    for (plat::NibControl const& c : controls) {
                        walk(c.children);
                        bool const box = c.kind == plat::FourCC("cbox");
                        if ((c.kind != plat::FourCC("stxt") && !box) || c.title.empty())
                            continue;
                        std::string const id = plat::NibTextValue(c.title);
                        std::string const text =
                            id.empty() ? c.title : plat::StringFromResource(id, "Layouts").value_or(id);
                        int const width =
                            plat::GetThemeTextDimensions(plat::Text::FromUtf8(text), plat::kThemeSystemFont).width;
                        ++measured;
                        EXPECT_LE(width + (box ? 24 : 0), c.frame.right - c.frame.left)
                            << lang << " " << name << " " << text;
                    }
                };
            walk(window.controls);
        }
    }
    EXPECT_GT(measured, 350);
}
