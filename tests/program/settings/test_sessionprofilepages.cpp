// The session profile editor, offscreen: every row of the profile table
// that names a control is bound to a fitting control of a page, values go
// from the block to the controls and back on OK, cancel changes nothing;
// the administrator's page list and the start page, a read-only file, the
// values shown in another form (fonts, modules, code pages, the user bar's
// row count, the capture status), the text-pair pages and the "!InDialog"
// guard.
#include "program/settings/sessionprofiledlg.h"
#include "program/settings/sessionprofilepages.h"
#include "settings_testutil.h"

#include "plugins/sdk/subsysapi.h"
#include "platform/draw/viewsupport.h"
#include "tests/support/stublayer.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/views.h"
#include "program/shell/helper.h"
#include "platform/nibs/nib.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/datadialogbooks.h"
#include "velmot/gui/datadialogs.h"
#include "velmot/gui/winbase.h"
#include "velmot/gui/windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace settingstest;

namespace {

using DLG = SESSIONPROFILEDIALOG;

// Builds a CONTROLID from a four-character literal (the array of 5 includes the terminator) and a
// control number.
CONTROLID Cid(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// The OK button's code, returned by Dialog when the editor closes with OK.
constexpr uint32_t kOkay = ('O' << 24) | ('K' << 16) | ('A' << 8) | 'Y';

// A plug-in layer of three modules with ids 3, 5 and 7.
class FAKELAYER : public STUBLAYER<SUBSYSAPI> {
public:
    // The prefix names the modules, such as "Dev3", "Emu5" or "Xfer7", so each layer's lists can
    // be told apart.
    explicit FAKELAYER(char const* prefix) : Prefix(prefix) {}
    // Any id other than 3, 5 or 7 reads "<unknown>".
    STRING QueryNameFromID(int id) override
    {
        return id == 3 || id == 5 || id == 7 ? STRING((Prefix + std::to_string(id)).c_str()) : STRING("<unknown>");
    }
    // Reverse of QueryNameFromID; a name not built from the prefix gives -1.
    int QueryIDFromName(char const* name) override
    {
        for (int id : {3, 5, 7})
            if (Prefix + std::to_string(id) == name)
                return id;
        return -1;
    }
    // Module 3 is the running one in every layer, which is why the running emulation differs from
    // the profile's 5.
    int QueryIDFromCurrent() override { return 3; }
    // Writes each name into its own 64-byte slot of buf, at most max of them, and points names[n]
    // at the slot. The two trailing arguments are ignored.
    int QueryList(char** names, char* buf, int* ids, int max, int, int) override
    {
        int n = 0;
        for (int id : {3, 5, 7}) {
            if (n >= max)
                break;
            snprintf(buf + n * 64, 64, "%s%d", Prefix.c_str(), id);
            names[n] = buf + n * 64;
            ids[n] = id;
            ++n;
        }
        return n;
    }
    // The live options always belong to module 3, so only a profile whose module 3 runs can take
    // them.
    char* QueryParm(char* buf, int max) override
    {
        snprintf(buf, static_cast<size_t>(max), "[3]live");
        return buf;
    }
    // Standard options take the form "[id]standard", bounded at 128 bytes.
    char* QueryStdParm(int id, char* buf) override
    {
        snprintf(buf, 128, "[%d]standard", id);
        return buf;
    }

private:
    std::string Prefix;
};

// Stands in for the editor's owner. Its fields choose switched-off editing, left-out pages and
// live options, and its vectors record the error boxes and one-time hints the editor asked for.
struct HOST : SESSIONPROFILEDIALOGHOST {
    bool disabled = false;
    std::string pages;
    bool live = false;
    std::vector<std::string> errors;
    std::vector<std::string> hints;
    // Layer(type) hands out these three fake layers by index, each with its own prefix.
    FAKELAYER layers[3] = {FAKELAYER("Dev"), FAKELAYER("Emu"), FAKELAYER("Xfer")};
    // The pair editor's answer: key and value, or cancel when empty.
    std::wstring pairKey, pairValue;
    // Counts every EditPair call, cancelled ones included.
    int pairEdits = 0;

    bool EditingDisabled() override { return disabled; }
    STRING DisabledPages() override { return STRING(pages.c_str()); }
    void ErrorMsg(char const* text) override { errors.emplace_back(text); }
    // Records each hint as "key: text"; the title is ignored.
    void InfoOnce(char const*, char const* text, char const* key) override
    {
        hints.emplace_back(std::string(key) + ": " + text);
    }
    // Names 32 palette entries "Colour 0" to "Colour 31", so a colour popup's entry text reveals
    // the palette index.
    void SystemColorNames(STRINGARRAY& names) override
    {
        for (int i = 0; i < 32; ++i)
            names.AppendItem(STRING(("Colour " + std::to_string(i)).c_str()));
    }
    SUBSYSAPI* Layer(int type) override { return &layers[type]; }
    bool HasLiveParms() override { return live; }
    // Font strings "name|W|H" in the tests.
    WSTRING FontName(wchar_t const* font) override { return WSTRING(font).Token(0, L"|"); }
    // Width and height are the second and third '|' tokens, read in base 10.
    void FontSize(wchar_t const* font, int* w, int* h) override
    {
        *w = wcstol(WSTRING(font).Token(1, L"|").Buf(), nullptr, 10);
        *h = wcstol(WSTRING(font).Token(2, L"|").Buf(), nullptr, 10);
    }
    // Inverse of FontName and FontSize: "name|W|H", bounded at 64 characters.
    WSTRING ComposeFont(wchar_t const* name, int w, int h) override
    {
        wchar_t text[64];
        swprintf(text, 64, L"%ls|%d|%d", name, w, h);
        return WSTRING(text);
    }
    // "Ansi Mono" only for the ANSI set; "DejaVu Sans Mono" for both, in two sizes.
    void FixedFonts(std::vector<FONT>& out, wchar_t const* only, int codePage, bool, int max) override
    {
        std::vector<FONT> all = {{WSTRING(L"DejaVu Sans Mono"), 7, 14}, {WSTRING(L"DejaVu Sans Mono"), 8, 16}};
        if (codePage == 1252)
            all.push_back({WSTRING(L"Ansi Mono"), 9, 18});
        for (FONT const& f : all)
            if ((!only || wcscmp(only, f.Name.Buf()) == 0) && static_cast<int>(out.size()) < max)
                out.push_back(f);
    }
    // Both answers empty means the user cancelled (false). Otherwise the test's key and value are
    // handed back.
    bool EditPair(CONTROLPARENT, WSTRING& key, bool, WSTRING& value, STRING*) override
    {
        ++pairEdits;
        if (pairKey.empty() && pairValue.empty())
            return false;
        key = WSTRING(pairKey.c_str());
        value = WSTRING(pairValue.c_str());
        return true;
    }
};

// The editor makes a page when it is first shown; the tests reach the
// controls of every page.
void MakeAllPages(plat::WindowRef window)
{
    // GetPage builds a page on first use, so building every page first makes any control findable
    // by id.
    if (auto* dialog = dynamic_cast<DATADIALOGMULTI*>(DARWINDOW::GetThisFromWindowRef(window)))
        for (int i = 0; i < dialog->GetPageCount(); ++i)
            dialog->GetPage(i);
}

// Wraps the editor window while it runs modally and gives tests the lookups and clicks they need.
struct SHOWN {
    plat::WindowRef window;
    // Searches the whole window tree after building all pages. An id missing from every page gives
    // an invalid CONTROL.
    CONTROL Control(CONTROLID id) const
    {
        MakeAllPages(window);
        return CONTROL(plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id}));
    }
    bool Has(CONTROLID id) const
    {
        MakeAllPages(window);
        return plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id});
    }
    // Hits a button of the window's client area, where OKAY, BACK and the save buttons sit.
    void Press(char const (&button)[5], int n = 0) const
    {
        CONTROL(WINDOW(window).GetClientParent(), Cid(button, n)).SimulateHit(plat::kControlPartButton);
    }
    // The control's superview, which is the page that POPUPBOX and LISTBOX must be constructed
    // with.
    CONTROLPARENT PageOf(CONTROLID id) const
    {
        MakeAllPages(window);
        plat::ViewRef view = plat::FindViewById(plat::WindowRootView(window), {id.signature, id.id});
        return CONTROLPARENT{plat::GetSuperview(view)};
    }
    void Click(CONTROLID id) const { Control(id).SimulateHit(plat::kControlPartButton); }
    // Pumps events after selecting, so the page's change handler runs before the test reads
    // anything.
    void Choose(CONTROLID id, int entry) const
    {
        POPUPBOX popup(PageOf(id), id);
        popup.SelectItem(entry, 1);
        plat::ProcessPendingEvents(20);
    }
};

// Gives each editor test a profile with default values, a font in the host's "name|W|H" form and
// modules 3, 5 and 7, saved as Options/Test.qor.
class ProfileEditor : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        MakeFolder(Work("Options"));
        profile = std::make_unique<SESSIONPROFILE>(session);
        SESSIONPROFILE::Init(&profile->data);
        swprintf(profile->data.WinFont, 64, L"DejaVu Sans Mono|7|14");
        profile->data.ActiveDevice = 3;
        profile->data.ActiveEmulation = 5;
        profile->data.ActiveTransfer = 7;
        ASSERT_EQ(profile->Save(Work("Options/Test.qor").c_str()), 1);
    }
    void TearDown() override
    {
        // Responders go before the profile, so none is left to fire during teardown.
        plat::ClearModalResponders();
        profile.reset();
        SettingsTest::TearDown();
    }
    // Registers a responder that runs act on the modal editor window after pumping pending events.
    // Dialog returns the result: kOkay for OK, 0 for cancel or when the editor never opens.
    int Run(std::function<void(SHOWN const&)> act, int page = 0, unsigned long flags = 0)
    {
        plat::ClearModalResponders();
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(50);
            act(SHOWN{r.window});
            return true;
        });
        int const result = profile->Dialog(page, WINDOW(nullptr), flags, nullptr, host);
        plat::ClearModalResponders();
        return result;
    }

    FAKESESSION session;
    HOST host;
    std::unique_ptr<SESSIONPROFILE> profile;
};

// The address of a row's value, Offset bytes into the block.
char* Field(SESSIONPROFILEDATA& d, OPTLIST const& row)
{
    return reinterpret_cast<char*>(&d) + row.Offset;
}

// Collects the table rows bound to a control, meaning a nonzero kind or number. Never-written and
// alias rows are skipped, and the walk stops at the OPTTYPE_END sentinel.
std::vector<OPTLIST const*> BoundRows()
{
    std::vector<OPTLIST const*> out;
    for (OPTLIST const* row = SESSIONPROFILE::Optlist; row->Type != OPTTYPE_END; ++row) {
        if ((row->CtrlKind == 0 && row->CtrlNo == 0) || row->NeverWritten() || row->Type == OPTTYPE_ALIAS)
            continue;
        out.push_back(row);
    }
    return out;
}

bool IsRadio(OPTLIST const& row)
{
    return row.CtrlKind == plat::FourCC("RADI");
}

// A value unique to the row and round, so a shown or stored value can be traced. Flags alternate
// 0/1 and radio groups cycle 0 to 2. Other integers are min(Min, Max) + 1 + round. Text reads
// "v<CtrlNo>r<round>", so control 21 in round 2 gets "v21r2".
std::string Marker(OPTLIST const& row, int round)
{
    switch (row.Type) {
    case OPTTYPE_FLAG:
        return round % 2 ? "1" : "0";
    case OPTTYPE_INT:
        return std::to_string(IsRadio(row) ? round % 3 : std::min(row.Min, row.Max) + 1 + round);
    default:
        return "v" + std::to_string(row.CtrlNo) + "r" + std::to_string(round);
    }
}

// Stores the marker in the row's own form: a flag as a signed char, an integer as int32, text
// through CopyText bounded by row.Size.
void Put(SESSIONPROFILEDATA& d, OPTLIST const& row, std::string const& v)
{
    char* f = Field(d, row);
    if (row.Type == OPTTYPE_FLAG)
        *reinterpret_cast<signed char*>(f) = static_cast<signed char>(std::stoi(v));
    else if (row.Type == OPTTYPE_INT)
        *reinterpret_cast<int32_t*>(f) = std::stoi(v);
    else
        OPTSBASE::CopyText(f, static_cast<int>(row.Size), v.c_str());
}

// Reads a row back in the same forms as Put; text runs to its terminator.
std::string Got(SESSIONPROFILEDATA& d, OPTLIST const& row)
{
    char* f = Field(d, row);
    if (row.Type == OPTTYPE_FLAG)
        return std::to_string(*reinterpret_cast<signed char*>(f));
    if (row.Type == OPTTYPE_INT)
        return std::to_string(*reinterpret_cast<int32_t*>(f));
    return f;
}

// What the controls of a row show, and typing a value into them. A radio
// group shows the number of the button that is on, from its first button.
std::string Shows(SHOWN const& s, OPTLIST const& row)
{
    // Radio rows are read across three buttons starting at CtrlNo; "none" means none of them is
    // on.
    CONTROLID const id{row.CtrlKind, row.CtrlNo};
    if (IsRadio(row)) {
        for (int k = 0; k < 3; ++k)
            if (s.Control(CONTROLID{row.CtrlKind, row.CtrlNo + k}).GetControlValue() == 1)
                return std::to_string(k);
        return "none";
    }
    if (row.Type == OPTTYPE_FLAG)
        return std::to_string(s.Control(id).GetControlValue());
    return s.Control(id).GetText().Buf();
}

// Writes a value the way a user would. For a radio group, exactly button v is switched on and the
// other two off.
void Type(SHOWN const& s, OPTLIST const& row, std::string const& v)
{
    CONTROLID const id{row.CtrlKind, row.CtrlNo};
    if (IsRadio(row)) {
        for (int k = 0; k < 3; ++k)
            s.Control(CONTROLID{row.CtrlKind, row.CtrlNo + k}).SetControlValue(k == std::stoi(v));
    }
    else if (row.Type == OPTTYPE_FLAG)
        s.Control(id).SetControlValue(std::stoi(v));
    else
        s.Control(id).SetControlText(v.c_str());
}

} // namespace

TEST_F(ProfileEditor, EveryBoundRowShowsItsValueTakesTheEditAndCancelChangesNothing)
{
    std::vector<OPTLIST const*> const rows = BoundRows();
    // More than 50 bound rows proves the table was walked and not cut short.
    ASSERT_GT(rows.size(), 50u);
    for (OPTLIST const* row : rows)
        Put(profile->data, *row, Marker(*row, 1));
    std::vector<std::string> problems;
    int const ok = Run([&](SHOWN const& s) {
        for (OPTLIST const* row : rows) {
            std::string const name = std::string(row->Name) + " " + CONTROLID{row->CtrlKind, row->CtrlNo}.AsString().Buf();
            CONTROL const c = s.Control(CONTROLID{row->CtrlKind, row->CtrlNo});
            if (!c.IsValid()) {
                problems.push_back(name + ": no control");
                continue;
            }
            FOURCHARCODE const kind = c.GetKind();
            // Radio rows need radio buttons, flags need check boxes, and every other row a plain
            // or Unicode text field.
            bool const fits = IsRadio(*row)                 ? kind == CONTROLKIND_RADIO
                              : row->Type == OPTTYPE_FLAG ? kind == CONTROLKIND_CHECKBOX
                                                          : kind == CONTROLKIND_EDITTEXT ||
                                                                kind == CONTROLKIND_EDITUNICODE;
            if (!fits)
                problems.push_back(name + ": kind " + plat::FourCCText(kind));
            if (Shows(s, *row) != Marker(*row, 1))
                problems.push_back(name + ": shows " + Shows(s, *row) + ", not " + Marker(*row, 1));
            Type(s, *row, Marker(*row, 2));
        }
        // OK has to carry the round-2 value of every row back into the block.
        s.Press("OKAY");
    });
    EXPECT_EQ(static_cast<uint32_t>(ok), kOkay);
    for (std::string const& p : problems)
        ADD_FAILURE() << p;
    for (OPTLIST const* row : rows)
        EXPECT_EQ(Got(profile->data, *row), Marker(*row, 2)) << row->Name;
    // Exactly one one-time hint comes up during the run, and the editor clears its open mark on
    // closing.
    EXPECT_EQ(host.hints.size(), 1u);
    EXPECT_EQ(profile->InDialog, 0);

    // Cancel after editing every field: the block as it was, byte for byte.
    auto before = std::make_unique<SESSIONPROFILEDATA>();
    memcpy(before.get(), &profile->data, sizeof profile->data);
    EXPECT_EQ(Run([&](SHOWN const& s) {
                  for (OPTLIST const* row : rows)
                      Type(s, *row, Marker(*row, 3));
                  // A popup change on top of every field. After BACK the block must still match
                  // the snapshot byte for byte.
                  s.Choose(Cid("DROP", 2), 9);
                  s.Press("BACK");
              }),
              0);
    EXPECT_EQ(memcmp(before.get(), &profile->data, sizeof profile->data), 0);
}

namespace {

// The label a user reads for a text field: the static text left of it on
// its line, else the one right above it.
std::string LabelOf(plat::ViewRef field)
{
    // Frame of the field, used to place the static texts around it.
    plat::RectI const f = plat::GetViewFrame(field);
    std::string left, above;
    int leftX = -1, aboveY = -1;
    // Checks each static text on the same parent. "Left" needs its vertical middle inside the
    // field and its right edge no more than 8 px past the field's left edge; the one farthest
    // right wins. "Above" needs its bottom from 12 px above to 4 px below the field's top and a
    // horizontal overlap; the lowest wins.
    for (plat::ViewRef v : plat::GetSubviews(plat::GetSuperview(field))) {
        CONTROL const c(v);
        if (c.GetKind() != CONTROLKIND_STATICTEXT)
            continue;
        plat::RectI const r = plat::GetViewFrame(v);
        int const middle = (r.top + r.bottom) / 2;
        if (middle > f.top && middle < f.bottom && r.right <= f.left + 8 && r.left > leftX) {
            leftX = r.left;
            left = c.GetText().Buf();
        } else if (r.bottom <= f.top + 4 && r.bottom >= f.top - 12 && r.left < f.right && r.right > f.left &&
                   r.top > aboveY) {
            aboveY = r.top;
            above = c.GetText().Buf();
        }
    }
    // A label on the same line wins over one above.
    return left.empty() ? above : left;
}

} // namespace

// Every page, turned to as the user does in the tree, shows on its own
// controls the value the profile holds for each row bound there, and each
// row is on exactly one page, whichever page the editor opened with. The
// text fields carry a label that says what the value is: the extension
// lists of the second transfer page were once labelled "Download folder"
// and "Remove from names".
TEST_F(ProfileEditor, EveryPageShowsTheProfilesValuesUnderTheirLabels)
{
    std::vector<OPTLIST const*> const rows = BoundRows();
    for (OPTLIST const* row : rows)
        Put(profile->data, *row, Marker(*row, 1));
    // Expected labels of every text field. The two empty entries stand for fields led by a check
    // box, which LabelOf does not count.
    std::map<std::string, std::string> const labels = {
        {"TimeoutTime", "Inactivity time-out (s):"},
        {"TimeoutString", "Text sent on time-out:"},
        {"WinWidth", "Columns:"},
        {"WinHeight", "Rows:"},
        {"Transparency", "Transparency (%):"},
        {"AsciiDelay", "Delay per char/line (ms):"},
        {"AsciiDelay2", "Delay per char/line (ms):"},
        {"TransAltDir", "Files with these extensions go to the folder for other downloads:"},
        {"TransAutoRemove", "Files with these extensions are removed after sending:"},
        {"CaptDefaultName", "Capture file:"},
        // Answered with the text of the check box before it.
        {"EnqString", ""},
        {"UnixName", ""},
    };
    // One run per distinct start command, each opening the editor on another page.
    std::set<int> starts;
    for (SESSIONPROFILEPAGEROW const& page : DLG::Pages)
        starts.insert(page.Command);
    for (int start : starts) {
        SCOPED_TRACE("opened on " + std::to_string(start));
        std::map<std::string, std::vector<int>> pagesOf;
        std::vector<std::string> problems;
        Run(
            [&](SHOWN const& s) {
                auto* tree = dynamic_cast<DATADIALOGTREE*>(DARWINDOW::GetThisFromWindowRef(s.window));
                ASSERT_NE(tree, nullptr);
                int const first = tree->GetCurrentPageIdx();
                // Visits the page the editor opened on first, then the rest in index order.
                std::vector<int> order{first};
                for (int i = 0; i < tree->GetPageCount(); ++i)
                    if (i != first)
                        order.push_back(i);
                for (int i : order) {
                    // The test expects tree record i + 1 to turn to page i.
                    tree->GetTree().SelectRecord(i + 1);
                    plat::ProcessPendingEvents(20);
                    if (tree->GetCurrentPageIdx() != i) {
                        problems.push_back("page " + std::to_string(i) + " not turned to");
                        continue;
                    }
                    plat::ViewRef const page = tree->GetPage(i)->GetControlParent().view;
                    for (OPTLIST const* row : rows) {
                        // Searching only this page's view credits each row to the page that holds
                        // it.
                        plat::ViewRef const v = plat::FindViewById(page, {row->CtrlKind, row->CtrlNo});
                        if (!v)
                            continue;
                        pagesOf[row->Name].push_back(i);
                        CONTROL const c(v);
                        std::string shown;
                        if (IsRadio(*row)) {
                            shown = "none";
                            // Here row->Min buttons are checked, and the last one that is on
                            // decides.
                            for (int k = 0; k < row->Min; ++k) {
                                plat::ViewRef const button = plat::FindViewById(page, {row->CtrlKind, row->CtrlNo + k});
                                if (CONTROL(button).GetControlValue())
                                    shown = std::to_string(k);
                            }
                        } else {
                            shown = row->Type == OPTTYPE_FLAG ? std::to_string(c.GetControlValue()) : c.GetText().Buf();
                        }
                        if (shown != Marker(*row, 1))
                            problems.push_back(std::string(row->Name) + " shows \"" + shown + "\"");
                        if (!plat::IsViewVisible(v))
                            problems.push_back(std::string(row->Name) + " is not visible on its page");
                        auto const label = labels.find(row->Name);
                        // A text field with no expected label fails, so a new field must be added
                        // to the list above.
                        if (row->CtrlKind == plat::FourCC("EDIT") && label == labels.end())
                            problems.push_back(std::string(row->Name) + ": a text field the test does not know");
                        else if (label != labels.end() && LabelOf(v) != label->second)
                            problems.push_back(std::string(row->Name) + " is labelled \"" + LabelOf(v) + "\"");
                    }
                }
                s.Press("BACK");
            },
            start);
        for (std::string const& p : problems)
            ADD_FAILURE() << p;
        // Every bound row must sit on exactly one page, whatever page the editor opened on.
        for (OPTLIST const* row : rows)
            EXPECT_EQ(pagesOf[row->Name].size(), 1u) << row->Name << " is on that many pages";
    }
}

TEST_F(ProfileEditor, TheDialogsOwnItemsShowAndStoreTheirConvertedValues)
{
    SESSIONPROFILEDATA& d = profile->data;
    // Each value feeds a conversion the editor makes for display. The row count 0 shows as 12, the
    // keyboard code page 0 as the first charset entry, the code page 437 keeps the ANSI-only font
    // out, and anti-aliasing -1 shows as the mixed state.
    d.UserButtonFixedPerRow = 0;
    d.CaptStatus = 2;
    d.CaptAppend = 0;
    d.KbdCodePage = 0;
    d.CodePage = 437;
    d.AntiAliasing = -1;
    d.ColorBack = 4;
    d.ColorMark = 0;
    d.JumpScroll = 2;
    d.ExistActionNoDate = 3;
    // Emulation slot 7 holds an option string for module 3, while slot 5 holds its own.
    OPTSBASE::CopyText(d.EmulationOpts[7], 128, "[3]left by another module");
    OPTSBASE::CopyText(d.EmulationOpts[5], 128, "[5]own");
    // The running device is the profile's (id 3), the running emulation
    // (also id 3 in the fake layer) is not.
    host.live = true;
    Run([&](SHOWN const& s) {
        // Shown: the row count 12 with its box off, the keyboard's 0 as the
        // first charset entry, the system's anti-aliasing as the mixed state.
        EXPECT_STREQ(s.Control(Cid("EDIT", 21)).GetText().Buf(), "12");
        EXPECT_EQ(s.Control(Cid("CHEC", 46)).GetControlValue(), 0);
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 11)), Cid("DROP", 11)).GetSelectedItem(0), 0);
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 10)), Cid("DROP", 10)).GetSelectedItem(0), 1);
        // A check box value of 2 is the mixed state standing for -1.
        EXPECT_EQ(s.Control(Cid("CHEC", 49)).GetControlValue(), 2);
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 2)), Cid("DROP", 2)).GetSelectedItemText(0), STRING("Colour 4"));
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 20)), Cid("DROP", 20)).GetSelectedItemText(0),
                  STRING("(Standard)"));
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 9)), Cid("DROP", 9)).GetSelectedItem(0), 2);
        EXPECT_EQ(POPUPBOX(s.PageOf(Cid("DROP", 8)), Cid("DROP", 8)).GetSelectedItem(0), 3);
        // The modules: the profile's own, the group box named after it.
        EXPECT_STREQ(LISTBOX(s.PageOf(Cid("LIST", 2)), Cid("LIST", 2)).GetSelectedItemText(0).Buf(), "Emu5");
        // The device's group box carries the name of the profile's device, id 3.
        EXPECT_STREQ(CONTROL(s.PageOf(Cid("LIST", 1)), Cid("GRPB", 2)).GetText().Buf(), "Dev3");
        // The font of the profile, in the OEM set: the ANSI-only font is not
        // offered.
        POPUPBOX names(s.PageOf(Cid("DROP", 1)), Cid("DROP", 1));
        // Only DejaVu is offered for OEM code page 437. Its two sizes are listed, and the stored 7
        // x 14 is selected.
        EXPECT_EQ(names.GetItemCount(), 1);
        EXPECT_STREQ(names.GetSelectedItemText(0).Buf(), "DejaVu Sans Mono");
        POPUPBOX sizes(s.PageOf(Cid("DROP", 19)), Cid("DROP", 19));
        EXPECT_EQ(sizes.GetItemCount(), 2);
        EXPECT_STREQ(sizes.GetSelectedItemText(0).Buf(), "7 x 14");

        // The stored capture status 2 shows as a set box.
        EXPECT_EQ(s.Control(Cid("CHEC", 5)).GetControlValue(), 1);
        // Edited: the other size, the UTF-8 set (stored as 1000, and named
        // for what it is), the anti-aliasing on, the second emulation.
        s.Choose(Cid("DROP", 19), 1);
        // Entry 2 of the keyboard charset popup is UTF-8, stored below as 1000.
        s.Choose(Cid("DROP", 11), 2);
        EXPECT_STREQ(POPUPBOX(s.PageOf(Cid("DROP", 11)), Cid("DROP", 11)).GetSelectedItemText(0).Buf(),
                     "Unicode (UTF-8)");
        s.Control(Cid("CHEC", 49)).SetControlValue(1);
        LISTBOX emulations(s.PageOf(Cid("LIST", 2)), Cid("LIST", 2));
        emulations.SelectItem(emulations.FindString("Emu7"), 1);
        plat::ProcessPendingEvents(20);
        s.Press("OKAY");
    });
    // After OK the row count stays 0 because the box stayed off. The font is recomposed from the
    // second size, and the selected emulation 7 is stored.
    EXPECT_EQ(d.UserButtonFixedPerRow, 0) << "the box stayed off";
    EXPECT_EQ(d.CaptStatus, 2);
    EXPECT_STREQ(WSTRING(d.WinFont).AsUtf8().Buf(), "DejaVu Sans Mono|8|16");
    EXPECT_EQ(d.KbdCodePage, 1000);
    EXPECT_EQ(d.CodePage, 437);
    EXPECT_EQ(d.AntiAliasing, 1);
    EXPECT_EQ(d.ActiveEmulation, 7);
    EXPECT_EQ(d.ActiveDevice, 3);
    EXPECT_EQ(d.JumpScroll, 2);
    // A module whose string another module left gets its standard one.
    EXPECT_STREQ(d.EmulationOpts[7], "[7]standard");
    // Device 3 runs and live options are on, so its slot takes "[3]live". Emulation slot 7 held
    // another module's string and gets module 7's standard one, while slot 5 keeps its own.
    EXPECT_STREQ(d.DeviceOpts[3], "[3]live");
    EXPECT_STREQ(d.EmulationOpts[5], "[5]own");
}

TEST_F(ProfileEditor, PagesLeftOutTheStartPageAndAReadOnlyFile)
{
    // The owner's list leaves out the terminal and colour pages, so their controls must be
    // missing.
    host.pages = "Terminal; Colours";
    bool ran = false;
    Run(
        [&](SHOWN const& s) {
            EXPECT_FALSE(s.Has(Cid("DROP", 9))) << "the terminal page is left out";
            EXPECT_FALSE(s.Has(Cid("DROP", 2))) << "the colour page is left out";
            EXPECT_TRUE(s.Has(Cid("DROP", 1)));
            // 8250 opens the first transfer page, not the second.
            EXPECT_TRUE(plat::IsViewVisible(s.Control(Cid("LIST", 3)).GetControlRef()));
            EXPECT_FALSE(plat::IsViewVisible(s.Control(Cid("DROP", 5)).GetControlRef()));
            ran = true;
            // Leaving by BACK keeps the profile untouched for the read-only run that follows.
            s.Press("BACK");
        },
        8250);
    EXPECT_TRUE(ran);

    // A profile treated as read-only (flag 8; a file without write
    // permission takes the same way, which root cannot show).
    host.pages.clear();
    STRING title;
    bool saveEnabled = true;
    bool const echo = profile->data.Echo;
    // With READONLY the title shows "(read-only)" and the file name, and the save button is
    // disabled. OK still returns kOkay and applies the edit to the session.
    int const code = Run(
        [&](SHOWN const& s) {
            title = WINDOW(s.window).GetText();
            saveEnabled = s.Control(Cid("PUSH", 1)).IsEnabled();
            s.Control(Cid("CHEC", 11)).SetControlValue(!echo);
            s.Press("OKAY");
        },
        0, DLG::READONLY);
    EXPECT_NE(strstr(title.Buf(), "(read-only)"), nullptr) << title.Buf();
    EXPECT_NE(strstr(title.Buf(), "Test.qor"), nullptr) << title.Buf();
    EXPECT_FALSE(saveEnabled);
    EXPECT_EQ(static_cast<uint32_t>(code), kOkay);
    EXPECT_EQ(profile->data.Echo, !echo) << "OK still applies to the session";
}

TEST_F(ProfileEditor, SwitchedOffOrAlreadyOpenTheEditorDoesNotShow)
{
    bool shown = false;
    // With editing switched off, Dialog returns 0 and the responder never runs.
    host.disabled = true;
    EXPECT_EQ(Run([&](SHOWN const& s) {
                  shown = true;
                  s.Press("BACK");
              }),
              0);
    host.disabled = false;
    // With the open mark already set, Dialog raises one assertion question naming
    // "!this->InDialog" and returns 0. The hook answers true so the run goes on.
    profile->InDialog = 1;
    static std::vector<std::string> asserted;
    asserted.clear();
    // The hook takes no captures, so its record lives in a function-local static.
    ASSERTQUESTIONHOOK const before = SetAssertQuestionHook([](char const*, char const* text) {
        asserted.emplace_back(text);
        return true;
    });
    EXPECT_EQ(Run([&](SHOWN const& s) {
                  shown = true;
                  s.Press("BACK");
              }),
              0);
    // Puts back the previous hook before the checks, so a failing expectation leaves no hook
    // behind.
    SetAssertQuestionHook(before);
    EXPECT_FALSE(shown);
    ASSERT_EQ(asserted.size(), 1u);
    EXPECT_NE(asserted[0].find("!this->InDialog"), std::string::npos);
    EXPECT_EQ(profile->InDialog, 1) << "the open editor keeps its mark";
}

TEST_F(ProfileEditor, TextPairPagesInsertEditDeleteAndFunctionKeys)
{
    SESSIONPROFILEDATA& d = profile->data;
    wcscpy(d.AutoMacShort[0], L"one");
    wcscpy(d.AutoMacLong[0], L"^RUN=x");
    wcscpy(d.FKey[0], L"first");
    wcscpy(d.FKey[1], L"second");
    for (int i = 0; i < 32; ++i) {
        swprintf(d.AutoReplyIn[i], 32, L"in%d", i);
        swprintf(d.AutoReplyOut[i], 196, L"out%d", i);
    }
    host.pairKey = L"two";
    host.pairValue = L"hello";
    Run([&](SHOWN const& s) {
        // The page holding function-key list 5 is the keyboard page; its list 4 holds the short
        // macros.
        CONTROLPARENT const keyboard = s.PageOf(Cid("LIST", 5));
        LISTBOX keys(keyboard, Cid("LIST", 4));
        EXPECT_EQ(keys.GetItemCount(), 1);
        // The label shows the selected pair split at its '=': "^RUN=x" reads "(run) x".
        EXPECT_STREQ(CONTROL(keyboard, Cid("TEXT", 5)).GetText().Buf(), "one: (run) x");
        // Insert before the first row, filled in by the editor.
        CONTROL(keyboard, Cid("PUSH", 3)).SimulateHit(plat::kControlPartButton);
        // Insert asked EditPair, which answered "two"/"hello", and the new row went to the front.
        EXPECT_EQ(keys.GetItemCount(), 2);
        EXPECT_STREQ(keys.GetItemText(0).Buf(), "two");
        // The first function key is deleted: the second keeps its value.
        LISTBOX fkeys(keyboard, Cid("LIST", 5));
        EXPECT_STREQ(fkeys.GetItemText(0).Buf(), "F1 *");
        fkeys.SelectItem(0, 1);
        // The delete button for function keys empties F1 alone, so its entry loses the " *".
        CONTROL(keyboard, Cid("PUSH", 10)).SimulateHit(plat::kControlPartButton);
        EXPECT_STREQ(fkeys.GetItemText(0).Buf(), "F1");
        EXPECT_STREQ(fkeys.GetItemText(1).Buf(), "F2 *");
        s.Press("OKAY");
    });
    // After OK the new pair is row 0, the old pair moved to row 1, F1 is empty and F2 is kept.
    EXPECT_EQ(host.errors.size(), 0u);
    EXPECT_STREQ(WSTRING(d.AutoMacShort[0]).AsUtf8().Buf(), "two");
    EXPECT_STREQ(WSTRING(d.AutoMacLong[0]).AsUtf8().Buf(), "hello");
    EXPECT_STREQ(WSTRING(d.AutoMacShort[1]).AsUtf8().Buf(), "one");
    EXPECT_EQ(d.FKey[0][0], 0);
    EXPECT_STREQ(WSTRING(d.FKey[1]).AsUtf8().Buf(), "second");
}

TEST_F(ProfileEditor, AFullTableRefusesAnInsertAndACancelledInsertLeavesNoRow)
{
    SESSIONPROFILEDATA& d = profile->data;
    for (int i = 0; i < 32; ++i) {
        swprintf(d.AutoReplyIn[i], 32, L"in%d", i);
        swprintf(d.AutoReplyOut[i], 196, L"out%d", i);
    }
    wcscpy(d.UserDesc[0], L"only");
    auto before = std::make_unique<SESSIONPROFILEDATA>();
    memcpy(before.get(), &d, sizeof d);
    // The user bar and keyboard pages are left out: the one list 4 left is
    // the replies'.
    host.pages = DLG::PageTitle(OSYS::GetStringFromResource("IDS_CMD_PAGEUSERBAR").Buf(), 0).Buf();
    host.pages += ";";
    host.pages += DLG::PageTitle(OSYS::GetStringFromResource("IDS_CMD_PAGEKEYBOARD").Buf(), 0).Buf();
    Run(
        [&](SHOWN const& s) {
            CONTROLPARENT const page = s.PageOf(Cid("LIST", 4));
            LISTBOX replies(page, Cid("LIST", 4));
            // All 32 reply rows are used, so the insert button is disabled.
            EXPECT_EQ(replies.GetItemCount(), 32);
            EXPECT_FALSE(CONTROL(page, Cid("PUSH", 3)).IsEnabled()) << "no room for a row";
            s.Press("OKAY");
        },
        8286);
    auto sameTables = [&] {
        return memcmp(before->AutoReplyIn, d.AutoReplyIn, sizeof d.AutoReplyIn) == 0 &&
               memcmp(before->AutoReplyOut, d.AutoReplyOut, sizeof d.AutoReplyOut) == 0 &&
               memcmp(before->UserDesc, d.UserDesc, sizeof d.UserDesc) == 0 &&
               memcmp(before->UserValue, d.UserValue, sizeof d.UserValue) == 0;
    };
    EXPECT_TRUE(sameTables());
    // A fresh row whose edit is cancelled goes again (the user bar alone
    // has a list 4 now).
    host.pages = DLG::PageTitle(OSYS::GetStringFromResource("IDS_CMD_PAGEKEYBOARD").Buf(), 0).Buf();
    host.pages += ";";
    host.pages += DLG::PageTitle(OSYS::GetStringFromResource("IDS_CMD_PAGEAUTOREPLY", const_cast<char*>("Settings")).Buf(), 0).Buf();
    // Empty answers make EditPair cancel. The fresh row is then removed, the list still shows
    // "only", and EditPair was called once.
    host.pairKey.clear();
    host.pairValue.clear();
    Run([&](SHOWN const& s) {
        CONTROLPARENT const page = s.PageOf(Cid("LIST", 4));
        LISTBOX bar(page, Cid("LIST", 4));
        CONTROL(page, Cid("PUSH", 3)).SimulateHit(plat::kControlPartButton);
        EXPECT_EQ(bar.GetItemCount(), 1);
        EXPECT_STREQ(bar.GetItemText(0).Buf(), "only");
        s.Press("OKAY");
    });
    EXPECT_EQ(host.pairEdits, 1);
    EXPECT_TRUE(sameTables());
}

TEST_F(ProfileEditor, TheColourPreviewFadesToANewColour)
{
    profile->data.ColorBack = 0;
    profile->data.ColorBlink = 0;
    profile->data.ColorMark = 5;
    Run(
        [&](SHOWN const& s) {
            CONTROLPARENT const page = s.PageOf(Cid("DROP", 2));
            // The colour page's preview, found by its "PREV" id and reached through the control's
            // own object.
            auto* sample = dynamic_cast<COLORPREVIEW*>(
                CONTROL::GetThisFromControlRef(plat::FindViewById(page.view, {plat::FourCC("PREV"), 1}), false));
            if (!sample) {
                ADD_FAILURE() << "no preview";
                s.Press("BACK");
                return;
            }
            COLORREF const from = sample->Shown(COLORPREVIEW::BACK);
            COLORREF expected = 0, to = 0, ignored = 0;
            // The host's colour conversion gives the background expected for the stored colours.
            // The preview must start there.
            host.AttribToColors(0, 7, 0, &ignored, &expected);
            EXPECT_EQ(from, expected);
            // Mark entry 5 is palette colour 4.
            COLORREF mark = 0;
            host.AttribToColors(0, 4, 0, &mark, &ignored);
            EXPECT_EQ(sample->Shown(COLORPREVIEW::MARK), mark);
            // Choosing background entry 9 starts a fade toward the colour the host gives for it.
            s.Choose(Cid("DROP", 2), 9);
            host.AttribToColors(0, 7, 9, &ignored, &to);
            EXPECT_NE(from, to);
            // Eight ticks of the timer, the shown colour between the two
            // until the last.
            for (int k = 1; k <= COLORFADE::STEPS; ++k) {
                // Each timer tick advances the fade by one step. Only the last of the STEPS ticks
                // reaches the target.
                sample->OnTimer(1);
                if (k < COLORFADE::STEPS) {
                    EXPECT_NE(sample->Shown(COLORPREVIEW::BACK), to) << k;
                }
            }
            EXPECT_EQ(sample->Shown(COLORPREVIEW::BACK), to);
            s.Press("BACK");
        },
        8270);
}

TEST_F(ProfileEditor, PicturesOfEveryPage)
{
    // Runs only when QOR_REVIEW_DIR is set, writing one picture per page and language into that
    // folder.
    char const* folder = getenv("QOR_REVIEW_DIR");
    if (!folder)
        return;
    SESSIONPROFILEDATA& d = profile->data;
    wcscpy(d.UserDesc[0], L"Login");
    wcscpy(d.UserValue[0], L"^RUN=login.rexx");
    wcscpy(d.UserDesc[1], L"Date");
    wcscpy(d.UserValue[1], L"date^M");
    wcscpy(d.AutoMacShort[0], L"ll");
    wcscpy(d.AutoMacLong[0], L"ls -l^M");
    wcscpy(d.FKey[0], L"help^M");
    wcscpy(d.AutoReplyIn[0], L"login:");
    wcscpy(d.AutoReplyOut[0], L"guest^M");
    d.ColorMark = 5;
    for (char const* lang : {"en", "de"}) {
        // Switches the resource language for this loop and clears the cache, so each page loads
        // its text in that language.
        guifix::RESOURCELANGUAGE language(lang);
        plat::ClearResourceCache();
        for (SESSIONPROFILEPAGEROW const& page : DLG::Pages) {
            // The second transfer page opens first when the first is left out.
            host.pages = page.Extra == 2
                             ? DLG::PageTitle(OSYS::GetStringFromResource("IDS_CMD_PAGETRANSFER").Buf(), 0).Buf()
                             : "";
            Run(
                [&](SHOWN const& s) {
                    // Lets the window lay out and draw before it is grabbed.
                    plat::ProcessPendingEvents(300);
                    auto picture = plat::GrabView(plat::WindowRootView(s.window));
                    // Skips the "DLG_WIN_OPTS_" prefix, then lowercases the rest to form the file
                    // name, such as "profile-fonts-en.png".
                    std::string name = page.Resource + strlen("DLG_WIN_OPTS_");
                    for (char& c : name)
                        c = static_cast<char>(tolower(c));
                    if (picture)
                        picture->SavePng(std::string(folder) + "/profile-" + name + "-" + lang + ".png");
                    s.Press("BACK");
                },
                page.Command);
        }
    }
}
