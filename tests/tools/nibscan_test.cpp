// The layout checker's reading of the sources and its verdicts.
#include "tools/nibscan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The layouts every case is checked against.
plat::NibModel Layouts()
{
    // The fixture gives each case something to hit or miss. DLG_ABOUT holds CBOX 3 only inside a
    // group box, so a lookup must search children, and it has a push button whose id has a zero
    // first part. DLG_OPTS uses EDIT with two kinds (an etxt at 1, a cbox at 3) and has three
    // autoToggle radio buttons, RADI 5 to 7. The only menu is ID_HELPMENU and the only menu bar is
    // IDM_MAIN.
    plat::NibModel model;
    plat::ParseNibText(R"({
      "windows": {"DLG_ABOUT": {"bounds": [0, 0, 100, 100], "controls": [
          {"kind": "push", "id": ["OKAY", 0], "frame": [0, 0, 10, 10]},
          {"kind": "eutx", "id": ["TEXT", 1], "frame": [0, 0, 10, 10]},
          {"kind": "grpb", "id": ["GRPB", 1], "frame": [0, 0, 50, 50], "children": [
              {"kind": "cbox", "id": ["CBOX", 3], "frame": [0, 0, 10, 10]}]},
          {"kind": "push", "id": [0, 7], "frame": [0, 0, 10, 10]}]},
        "DLG_OPTS": {"bounds": [0, 0, 100, 100], "controls": [
          {"kind": "etxt", "id": ["EDIT", 1], "frame": [0, 0, 10, 10]},
          {"kind": "cbox", "id": ["EDIT", 3], "frame": [0, 0, 10, 10]},
          {"kind": "cbox", "id": ["CHEC", 2], "frame": [0, 0, 10, 10]},
          {"kind": "rdio", "id": ["RADI", 5], "frame": [0, 0, 10, 10], "flags": ["autoToggle"]},
          {"kind": "rdio", "id": ["RADI", 6], "frame": [0, 0, 10, 10], "flags": ["autoToggle"]},
          {"kind": "rdio", "id": ["RADI", 7], "frame": [0, 0, 10, 10], "flags": ["autoToggle"]}]}},
      "menus": {"ID_HELPMENU": {"items": []}},
      "menubars": {"IDM_MAIN": {"menus": ["ID_HELPMENU"]}}})",
                       "layouts.json", model);
    return model;
}

// Scans one source under the name x.cpp and checks it against the fixture with no known gaps; that
// name is what messages such as "x.cpp:3:" carry.
std::vector<std::string> Problems(const std::string& source)
{
    return nibscan::Check(nibscan::ScanSource(source, "x.cpp"), Layouts());
}

TEST(NibScan, LayoutNamesMustNameALayoutOfTheRightSort)
{
    // A bare string literal that looks like a layout name is reported even outside a known call, a
    // name inside a comment is not, and a trailing "nibcheck: absent" comment silences a missing
    // layout.
    struct Case {
        const char* source;
        // An empty text means no problem is expected; the loop tells the two apart by the first
        // character.
        const char* problem; // empty: none
    } const cases[] = {
        {R"(DIALOG dlg("DLG_ABOUT", owner);)", ""},
        {R"(DIALOG dlg("DLG_MISSING", owner);)", "DIALOG asks for the window DLG_MISSING"},
        {R"(MENU help("ID_HELPMENU");)", ""},
        {R"(MENU help("IDM_MAIN");)", "MENU asks for the menu IDM_MAIN"}, // a menu bar is no menu
        {R"(w.CreateMenu("IDM_MAIN", nullptr);)", ""},
        {R"(w.CreateMenu("ID_HELPMENU", nullptr);)", "CreateMenu asks for the menu bar ID_HELPMENU"},
        {R"(InitFromResource("DLG_ABOUT", "IDM_MAIN", nullptr);)", ""},
        {R"(InitFromResource("DLG_ABOUT", "DLG_ABOUT", nullptr);)", "asks for the menu bar DLG_ABOUT"},
        {R"(WINDOW w(1, "Title", 0, 0, 0, 0, nullptr, "HLP", "IDM_MAIN");)", ""},
        {R"(CHILDWINDOW page(parent, "DLG_ABOUT", CONTROLID{}, nullptr);)", ""},
        {R"(char const* name = "ID_ANYTHING";)", "asks for the layout ID_ANYTHING"},
        {R"(// "DLG_MISSING" in a comment
            auto x = 1;)", ""},
        {R"(DIALOG dlg("DLG_GONE", owner); // nibcheck: absent)", ""},
    };
    // ElementsAre with one matcher needs exactly one report, so a case fails on two reports as
    // well as on none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<std::string> problems = Problems(c.source);
        if (*c.problem)
            EXPECT_THAT(problems, ElementsAre(HasSubstr(c.problem)));
        else
            EXPECT_THAT(problems, IsEmpty());
    }
}

TEST(NibScan, LookedUpControlsMustExistWithAFittingKind)
{
    const std::string dialog = R"(DIALOG d("DLG_ABOUT", nullptr);
)";
    struct Case {
        const char* source;
        // In the expected texts, the parenthesised kinds after an id are the kinds that construct
        // accepts, and "any kind" means only that the id must exist.
        const char* problem;
    } const cases[] = {
        {"PUSHBUTTON ok(d.GetClientParent(), CONTROLID{plat::FourCC(\"OKAY\"), 0});", ""},
        {"PUSHBUTTON ok(parent, CONTROLID{FourCC(\"TEXT\"), 1});", "PUSHBUTTON looks up TEXT 1 (push/picn/rndb)"},
        {"CHECKBOX(parent, CONTROLID{FourCC(\"CBOX\"), 3}).SetTriState(1);", ""}, // inside a group box
        {"ENTRYFIELD f(parent, CONTROLID{FourCC(\"TEXT\"), 9});", "ENTRYFIELD looks up TEXT 9"},
        {"LISTBOX l(parent, CONTROLID{FourCC(\"TEXT\"), 1});", "LISTBOX looks up TEXT 1 (datb)"},
        {"CHECKLIST l(parent, CONTROLID{FourCC(\"NEWL\"), 1}, CONTROLID{FourCC(\"TEXT\"), 1});", ""},
        {"PUSHBUTTON b(parent, CONTROLID{0, 7});", ""},
        // Creating constructors make the id: nothing to find.
        {"PUSHBUTTON b(parent, CONTROLID{FourCC(\"NEWB\"), 1}, 0, 10, 10, 80, 24);", ""},
        // The template of a template constructor must be there.
        {"PUSHBUTTON b(parent, CONTROLID{FourCC(\"NEWB\"), 1}, 0, CONTROLID{FourCC(\"OKAY\"), 0});", ""},
        {"ENTRYFIELD f(parent, CONTROLID{FourCC(\"NEWF\"), 1}, CONTROLID{FourCC(\"TMPL\"), 1});",
         "ENTRYFIELD looks up TMPL 1 (any kind)"},
        {"SPINBUTTON s(parent, CONTROLID{FourCC(\"SPIN\"), 1}, CONTROLID{FourCC(\"TEXT\"), 1});", ""},
        {"SPINBUTTON s(parent, CONTROLID{FourCC(\"SPIN\"), 1}, CONTROLID{FourCC(\"OKAY\"), 0});",
         "SPINBUTTON looks up OKAY 0 (eutx/etxt)"},
        {"d.EnableControl(CONTROLID{FourCC(\"GONE\"), 2}, false);", "EnableControl looks up GONE 2"},
        {"d.IsControlChecked(CONTROLID{FourCC(\"CBOX\"), 3});", ""},
        {"d.IsControlChecked(CONTROLID{FourCC(\"TEXT\"), 1});", "IsControlChecked looks up TEXT 1"},
        // Named constants are followed to where they are used.
        {"constexpr CONTROLID kOk{plat::FourCC(\"OKAY\"), 1};\nvoid f() { PUSHBUTTON ok(parent, kOk); }",
         "x.cpp:3: PUSHBUTTON looks up OKAY 1"},
        // Ids compared, not looked up, are no concern.
        {"if (id == CONTROLID{FourCC(\"ZZZZ\"), 1}) return;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case is scanned on its own, so nothing one case declares reaches the next.
        std::vector<std::string> problems = Problems(dialog + c.source);
        if (*c.problem)
            EXPECT_THAT(problems, ElementsAre(HasSubstr(c.problem)));
        else
            EXPECT_THAT(problems, IsEmpty());
    }
    // Without a window named in the file there is nothing to look in.
    EXPECT_THAT(Problems("PUSHBUTTON ok(parent, CONTROLID{FourCC(\"GONE\"), 1});"), IsEmpty());
}

// An option table's rows are looked for in the windows its dialog's file
// names, with the kind each row binds to.
TEST(NibScan, TableRowsMustFindTheirControlsInTheDialogsLayouts)
{
    // The dialog is scanned under a full path, while the table's directive names only its tail,
    // opts/optsdlg.cpp, and is still matched to it.
    std::vector<nibscan::Use> const dialog =
        nibscan::ScanSource(R"(DIALOG d("DLG_OPTS", nullptr);)", "/src/opts/optsdlg.cpp");
    auto problems = [&](std::string const& rows, char const* directive = "// nibcheck: layouts of opts/optsdlg.cpp") {
        std::vector<nibscan::Use> uses = dialog;
        std::vector<nibscan::Use> const table =
            nibscan::ScanSource(std::string(directive) + "\nOPTLIST const Optlist[] = {\n" + rows + "\n};",
                                "/src/opts/optstable.cpp");
        uses.insert(uses.end(), table.begin(), table.end());
        return nibscan::Check(uses, Layouts());
    };
    // For a radio row, Min is a button count from the given id: ROW_INT(Mode, 4, 0, RADI(5))
    // covers RADI 5, 6, 7 and 8, and only 8 is missing from DLG_OPTS, so that id is the one
    // reported.
    struct Case {
        const char* rows;
        const char* problem;
    } const cases[] = {
        {"ROW_TEXT(Path, EDIT(1)), ROW_WIDES(Names, EDIT(1)), ROW_INT(Count, 1, 99, EDIT(1)),\n"
         "ROW_FLAG(On, CHEC(2)), ROW_INT(Mode, 3, 0, RADI(5)), ROW_FLAG(Off, NOCTRL), ROW_LITERAL(\"\"),",
         ""},
        {"ROW_TEXT(Path, EDIT(2)),", "optstable.cpp:3: ROW_TEXT looks up EDIT 2 (eutx/etxt), which is not in DLG_OPTS"},
        {"ROW_TEXT(Path, EDIT(3)),", "ROW_TEXT looks up EDIT 3 (eutx/etxt)"}, // a check box, not a field
        {"ROW_FLAG(On, CHEC(1)),", "ROW_FLAG looks up CHEC 1 (cbox)"},
        {"ROW_FLAG(On, EDIT(1)),", "ROW_FLAG looks up EDIT 1 (cbox)"},
        // Min is the number of buttons of a radio group.
        {"ROW_INT(Mode, 4, 0, RADI(5)),", "ROW_INT looks up RADI 8 (rdio)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        if (*c.problem)
            EXPECT_THAT(problems(c.rows), ElementsAre(HasSubstr(c.problem)));
        else
            EXPECT_THAT(problems(c.rows), IsEmpty());
    }
    // A renamed dialog file is noticed; a table that names none is not checked.
    EXPECT_THAT(problems("ROW_TEXT(Path, EDIT(1)),", "// nibcheck: layouts of opts/gone.cpp"),
                ElementsAre(HasSubstr("in the layouts of opts/gone.cpp, which is not a scanned file")));
    // The first line is no directive here, so the table goes unchecked even though EDIT 2 is
    // absent from DLG_OPTS.
    EXPECT_THAT(problems("ROW_TEXT(Path, EDIT(2)),", "// rows"), IsEmpty());
}

TEST(NibScan, RadioButtonsMustTurnOnWhenClicked)
{
    // Without "autoToggle" a click leaves a radio button as it was, and the
    // dialog items never set it: such a choice cannot be made at all.
    plat::NibModel model;
    // RADI 1 has autoToggle and the nested RADI 12 lacks it. Only the nested one is reported, with
    // no uses at all, so this check reads the layouts alone and searches group boxes too.
    plat::ParseNibText(R"({"windows": {"DLG_ENTRY": {"bounds": [0, 0, 100, 100], "controls": [
          {"kind": "rdio", "id": ["RADI", 1], "frame": [0, 0, 10, 10], "flags": ["autoToggle"]},
          {"kind": "grpb", "id": ["GRPB", 1], "frame": [0, 0, 50, 50], "children": [
              {"kind": "rdio", "id": ["RADI", 12], "frame": [0, 0, 10, 10]}]},
          {"kind": "cbox", "id": ["CHEC", 2], "frame": [0, 0, 10, 10]}]}}})",
                       "entry.json", model);
    EXPECT_THAT(nibscan::Check({}, model), ElementsAre(HasSubstr("DLG_ENTRY: radio button RADI 12 has no")));
    // Each radio button in the shared fixture carries autoToggle, so it gives no report.
    EXPECT_THAT(nibscan::Check({}, Layouts()), IsEmpty());
}

TEST(NibScan, KnownGapsOnlyShrink)
{
    // DLG_LATER has no layout in the fixture, and DLG_ABOUT has one.
    const std::vector<nibscan::Use> uses = nibscan::ScanSource(R"(DIALOG a("DLG_LATER", nullptr);
        DIALOG b("DLG_ABOUT", nullptr);)", "x.cpp");
    // Listing the missing name as a known gap silences its report. The next call shows that
    // reports for stale list entries come in list order.
    EXPECT_THAT(nibscan::Check(uses, Layouts(), {"DLG_LATER"}), IsEmpty());
    // A listed name that is there, or no longer asked for, is reported.
    EXPECT_THAT(nibscan::Check(uses, Layouts(), {"DLG_LATER", "DLG_ABOUT", "DLG_GONE"}),
                ElementsAre(HasSubstr("known gap DLG_ABOUT is no gap"), HasSubstr("known gap DLG_GONE is no gap")));
}

} // namespace
