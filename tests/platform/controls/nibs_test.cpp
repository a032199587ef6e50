// Layout files: what the reader takes and refuses, and the windows, menus
// and menu bars made from them.
#include "platform/controls/controls.h"
#include "platform/nibs/nib.h"
#include "platform/services/folders.h"
#include "platform/services/resources.h"
#include "tests/platform/events/qt_fixture.h"

#include <gmock/gmock.h>

#include <QGroupBox>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace plat;
using qtfix::QtTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Copies the view's control title out as UTF-8 so the tests can compare it with plain string
// literals.
std::string Title(ViewRef view)
{
    std::string s;
    GetControlTitle(view).ToUtf8(s);
    return s;
}

// Each bad entry is control 0 of a window whose control 1 is valid, so the test checks three
// things: the file still parses, exactly one error names the file, window and index, and only the
// valid control is kept.
TEST(NibReader, MalformedEntriesAreReportedAndLeftOut)
{
    // Each case pairs one control's JSON text with a substring that the single reported error must
    // contain.
    struct Case {
        const char* control;
        const char* error;
    } const cases[] = {
        {R"({"kind": "zzzz", "id": ["A   ", 1], "frame": [0, 0, 10, 10]})", "unknown control kind"},
        {R"({"kind": "push", "id": ["TOOLONG", 1], "frame": [0, 0, 10, 10]})", "the id must be"},
        {R"({"kind": "push", "id": ["OKAY"], "frame": [0, 0, 10, 10]})", "the id must be"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, 10]})", "the frame must be"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, -5, 10]})", "the frame must be"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, 99999, 10]})", "the frame must be"},
        {R"({"kind": "sbar", "id": ["SBAR", 1], "frame": [0, 0, 10, 10], "min": 5, "max": 1})", "max is below min"},
        {R"({"kind": "sbar", "id": ["SBAR", 1], "frame": [0, 0, 10, 10], "value": 1.5})", "value must be a whole"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, 10, 10], "flags": ["shiny"]})", "unknown flag"},
        {R"({"kind": "icon", "id": ["ICON", 1], "frame": [0, 0, 10, 10], "icon": 0})", "the icon must be"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, 10, 10], "title": 7})", "the title must be"},
        {R"({"kind": "popb", "id": ["POPB", 1], "frame": [0, 0, 10, 10], "items": "one"})", "the items must be"},
        {R"({"kind": "cbbx", "id": ["CMBO", 1], "frame": [0, 0, 10, 10], "items": ["a", 2]})", "the items must be"},
        {R"({"kind": "push", "id": ["OKAY", 1], "frame": [0, 0, 10, 10], "props": {"TOOLONG": 1}})",
         "a property is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        NibModel model;
        // The bad control is spliced in ahead of a valid static text "GOOD", so the error must say
        // "control 0" and the surviving list must hold GOOD alone.
        const std::string json = std::string(R"({"windows": {"DLG_A": {"bounds": [0, 0, 100, 100], "controls": [)") +
                                 c.control + R"(, {"kind": "stxt", "id": ["GOOD", 1], "frame": [0, 0, 10, 10]}]}}})";
        // A refused entry does not fail the parse: ParseNibText still returns true and records the
        // problem in model.errors.
        ASSERT_TRUE(ParseNibText(json, "a.json", model));
        ASSERT_EQ(model.errors.size(), 1u);
        EXPECT_THAT(model.errors[0], HasSubstr(c.error));
        EXPECT_THAT(model.errors[0], HasSubstr("a.json: DLG_A control 0"));
        // The entry goes; the rest of the window stays.
        ASSERT_EQ(model.windows.count("DLG_A"), 1u);
        ASSERT_EQ(model.windows.at("DLG_A").controls.size(), 1u);
        // The surviving control keeps its own id, signature "GOOD" and number 1, so the entries
        // are not renumbered or shifted.
        EXPECT_EQ(model.windows.at("DLG_A").controls[0].id, (ViewId{FourCC("GOOD"), 1}));
    }

    // One model collects the errors of all three calls below. The first two texts are refused
    // whole, so ParseNibText returns false, yet each still adds one error.
    NibModel model;
    EXPECT_FALSE(ParseNibText("{not json", "b.json", model));
    EXPECT_FALSE(ParseNibText("[1, 2]", "b.json", model));
    // This text parses but holds six faults: an unknown section, an unknown window class, a
    // two-character key, an item whose text is empty, an unknown modifier and a menu bar with an
    // empty list of menus.
    EXPECT_TRUE(ParseNibText(R"({"windows": {"DLG_B": {"class": "sheet", "bounds": [0, 0, 9, 9]}},
                                 "menus": {"ID_M": {"items": [{"text": "x", "key": "ab"}, {"text": ""},
                                                              {"text": "y", "modifiers": ["hyper"], "key": "Y"}]}},
                                 "menubars": {"IDM_X": {"menus": []}}, "extra": {}})",
                             "b.json", model));
    // ElementsAre checks the order too. The two refused texts come first, then the third text's
    // errors, with its unknown section reported before any entry's fault.
    EXPECT_THAT(model.errors, ElementsAre(HasSubstr("not JSON: "), HasSubstr("not a JSON object"),
                                          HasSubstr("extra: unknown section"), HasSubstr("unknown window class sheet"),
                                          HasSubstr("the key must be one character"), HasSubstr("needs a text"),
                                          HasSubstr("unknown modifier hyper"), HasSubstr("needs a list of menus")));
    // The menu itself is kept (at() finds it), but each of its three items is refused for its own
    // fault, so it is left with no items.
    EXPECT_EQ(model.menus.at("ID_M").items.size(), 0u);
}

TEST(NibReader, FoldersJoinUniqueNamesAndCheckWhatMenusReferTo)
{
    // The test needs HOME set, because a null getenv result cannot build a path. The folder is
    // wiped before the test and again after it.
    const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "nibfolder";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.json") << R"({"menus": {"ID_FILE": {"title": "File", "items": [
        {"text": "Open...", "command": "OPEN", "key": "O", "modifiers": ["command", "shift"]},
        {"text": "Recent", "submenu": "ID_RECENT"}, {"text": "Gone", "submenu": "ID_NOWHERE"}]}}})";
    // b.json defines ID_FILE again, which must be refused as a duplicate. Its ID_RECENT is the
    // menu that a.json's "Recent" item names.
    std::ofstream(dir / "b.json") << R"({"menus": {"ID_FILE": {"items": []}, "ID_RECENT": {"items": [
        {"text": "Help", "vkey": "F1", "modifiers": []}]}},
        "menubars": {"IDM_BAR": {"menus": ["ID_FILE", "ID_MISSING"]}}})";
    std::ofstream(dir / "c.txt") << "not a layout";
    NibModel model = LoadNibFolder(dir.string());
    // There are exactly three errors. ID_RECENT is not among them although it is defined only in
    // b.json, so submenu names are resolved after every file has been read. ID_NOWHERE is defined
    // nowhere and is reported.
    EXPECT_THAT(model.errors, ElementsAre(HasSubstr("b.json: ID_FILE: the name is used twice"),
                                          HasSubstr("IDM_BAR: no menu ID_MISSING"), HasSubstr("no menu ID_NOWHERE")));
    // Item 0 is a.json's "Open...", which shows that the first file's ID_FILE is the one kept when
    // b.json repeats the name.
    const NibMenuItem& open = model.menus.at("ID_FILE").items[0];
    EXPECT_EQ(open.command, FourCC("OPEN"));
    EXPECT_EQ(open.key, static_cast<uint32_t>('O'));
    // ["command", "shift"] gives kMenuShiftModifier alone, so the command key is implied and only
    // the shift bit shows.
    EXPECT_EQ(open.modifiers, kMenuShiftModifier);
    const NibMenuItem& help = model.menus.at("ID_RECENT").items[0];
    EXPECT_TRUE(help.virtualKey);
    EXPECT_EQ(help.key, kVkF1);
    // An explicit empty modifiers list gives kMenuNoCommandModifier: leaving out "command" is
    // itself recorded as a flag.
    EXPECT_EQ(help.modifiers, kMenuNoCommandModifier);
    std::filesystem::remove_all(dir);
}

// The whole of a model as text, to compare two readings.
void DumpControls(const std::vector<NibControl>& controls, std::string& out)
{
    // Each control becomes one bracketed record of every field, then its props, its items and its
    // children. Two readings therefore dump alike only if every field matches.
    for (const NibControl& c : controls) {
        out += "[" + FourCCText(c.kind) + " " + FourCCText(c.id.signature) + std::to_string(c.id.id) + " " +
               std::to_string(c.frame.left) + "," + std::to_string(c.frame.top) + "," + std::to_string(c.frame.right) +
               "," + std::to_string(c.frame.bottom) + " '" + c.title + "' " + std::to_string(c.value) + " " +
               std::to_string(c.minimum) + " " + std::to_string(c.maximum) + " " + std::to_string(c.viewSize) + " " +
               std::to_string(c.increment) + " " + std::to_string(c.flags) + " " + std::to_string(c.icon) +
               (c.hasItems ? " items" : "");
        for (const auto& [tag, value] : c.props)
            out += " " + FourCCText(tag) + "=" + std::to_string(value);
        for (const std::string& item : c.items)
            out += " <" + item + ">";
        // Children recurse before the closing bracket, so a nesting difference shows up as
        // different text.
        DumpControls(c.children, out);
        out += "]";
    }
}

// Writes the title and every field of each item. An item whose submenu pointer is set has that
// menu dumped inline and recursively; otherwise only submenuName appears.
void DumpMenu(const NibMenu& m, std::string& out)
{
    out += "{'" + m.title + "'";
    for (const NibMenuItem& i : m.items) {
        out += " (" + std::to_string(i.separator) + " '" + i.text + "' " + std::to_string(i.command) + " " +
               std::to_string(i.key) + " " + std::to_string(i.virtualKey) + " " + std::to_string(i.modifiers) + " " +
               std::to_string(i.enabled) + std::to_string(i.checked) + " " + i.submenuName;
        if (i.submenu)
            DumpMenu(*i.submenu, out);
        out += ")";
    }
    out += "}";
}

// Writes the window class as an integer, then the resizable flag, the title and the four bounds
// values, then every control.
std::string DumpWindow(const NibWindow& w)
{
    std::string out = std::to_string(static_cast<int>(w.windowClass)) + " " + std::to_string(w.resizable) + " '" +
                      w.title + "' " + std::to_string(w.bounds.left) + "," + std::to_string(w.bounds.top) + "," +
                      std::to_string(w.bounds.right) + "," + std::to_string(w.bounds.bottom);
    DumpControls(w.controls, out);
    return out;
}

// names and menus are read as parallel lists, and names must be at least as long as menus. The
// name is always written, but the menu only when its pointer is set, so a bar naming a missing
// menu still differs from one that names nothing.
std::string DumpMenuBar(const NibMenuBar& b)
{
    std::string out;
    for (size_t i = 0; i < b.menus.size(); ++i) {
        out += "<" + b.names[i] + ">";
        if (b.menus[i])
            DumpMenu(*b.menus[i], out);
    }
    return out;
}

// Writes every window, menu and menu bar, one per line, under its section and name. Two models
// dump equal only if they hold the same names in each section with the same contents.
std::string Dump(const NibModel& m)
{
    std::string out;
    for (const auto& [name, w] : m.windows)
        out += "window " + name + ": " + DumpWindow(w) + "\n";
    for (const auto& [name, menu] : m.menus) {
        out += "menu " + name + ": ";
        DumpMenu(menu, out);
        out += "\n";
    }
    for (const auto& [name, bar] : m.menubars)
        out += "menubar " + name + ": " + DumpMenuBar(bar) + "\n";
    return out;
}

// Takes a copy and sorts it, so that two error lists compare equal whatever order the index and
// the reader produced them in.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The index of a folder against the whole reading of it: every name looked
// up one by one in a fresh index finds the same entry (or nothing) in each
// section, as does every name in an index where all were parsed ahead, and
// the index read through gives the same model and errors.
void ExpectIndexMatchesReader(const std::vector<std::string>& folders, const std::vector<std::string>& extraNames)
{
    // The whole reading of all the folders is the reference that every look-up in the index is
    // held against.
    const NibModel whole = LoadNibFolders(folders);
    // extraNames adds names that may be absent from every section, so a null result from all three
    // look-ups is checked as well.
    std::vector<std::string> names = extraNames;
    for (const auto& [name, w] : whole.windows)
        names.push_back(name);
    for (const auto& [name, m] : whole.menus)
        names.push_back(name);
    for (const auto& [name, b] : whole.menubars)
        names.push_back(name);
    // Each name looked up in a fresh index, and in one where every name
    // was parsed ahead (with the menus it names) before any look-up.
    NibIndex ahead = NibIndex::FromFolders(folders);
    for (const std::string& name : names)
        ahead.ParseAhead(name);
    // Each name is checked twice, once in a fresh index and once in the shared index that parsed
    // ahead.
    for (const std::string& name : names)
        for (bool parsedAhead : {false, true}) {
            SCOPED_TRACE(name + (parsedAhead ? " (parsed ahead)" : ""));
            // In the parsed-ahead pass, fresh is only default-built and left unused; the reference
            // below points at ahead instead.
            NibIndex fresh = parsedAhead ? NibIndex() : NibIndex::FromFolders(folders);
            NibIndex& index = parsedAhead ? ahead : fresh;
            // The same name is looked up in all three sections, since one name may stand in
            // several sections at once.
            const NibWindow* w = index.Window(name);
            const NibMenu* m = index.Menu(name);
            const NibMenuBar* b = index.MenuBar(name);
            auto ww = whole.windows.find(name);
            auto wm = whole.menus.find(name);
            auto wb = whole.menubars.find(name);
            // Presence must match in each section before any contents are compared; ASSERT stops
            // the check before a null pointer would be dereferenced.
            ASSERT_EQ(w != nullptr, ww != whole.windows.end());
            ASSERT_EQ(m != nullptr, wm != whole.menus.end());
            ASSERT_EQ(b != nullptr, wb != whole.menubars.end());
            if (w) {
                EXPECT_EQ(DumpWindow(*w), DumpWindow(ww->second));
            }
            if (m) {
                std::string a, e;
                DumpMenu(*m, a);
                DumpMenu(wm->second, e);
                EXPECT_EQ(a, e);
            }
            if (b) {
                EXPECT_EQ(DumpMenuBar(*b), DumpMenuBar(wb->second));
            }
        }
    // Parsed ahead, the index read through gives the same model and errors
    // too.
    std::vector<std::string> aheadErrors = ahead.TakeErrors();
    EXPECT_EQ(Dump(ahead.All()), Dump(whole));
    for (std::string& e : ahead.TakeErrors())
        aheadErrors.push_back(std::move(e));
    EXPECT_EQ(Sorted(aheadErrors), Sorted(whole.errors));
    // A fresh index checks Empty() before anything is parsed: it must be true exactly when the
    // reader found no window, menu or menu bar, as in the empty-file case.
    NibIndex index = NibIndex::FromFolders(folders);
    EXPECT_EQ(index.Empty(), whole.windows.empty() && whole.menus.empty() && whole.menubars.empty());
    std::vector<std::string> errors = index.TakeErrors();
    const NibModel& all = index.All();
    EXPECT_EQ(Dump(all), Dump(whole));
    for (std::string& e : index.TakeErrors())
        errors.push_back(std::move(e));
    EXPECT_EQ(Sorted(errors), Sorted(whole.errors));
}

// Runs the comparison on the program's own layouts folder, adding the look-up name IDW_NONE.
TEST(NibIndex, FindsWhatTheWholeReaderFindsInTheProgramsLayouts)
{
    ExpectIndexMatchesReader({ResourcesFolder() + "/nibs"}, {"IDW_NONE"});
}

// Menus that name each other many times over test that resolving a name reaches a shared menu
// without expanding every path to it.
TEST(NibIndex, FindsWhatTheWholeReaderFindsInOddFolders)
{
    // Menus U and V, each with forty items that open the other.
    std::string crossed = R"({"menubars": {"B": {"menus": ["U"]}}, "menus": {)";
    // The pair "UV" writes menu U, whose forty items all name V. The pair "VU" then writes V,
    // whose items all name U.
    for (char const* pair : {"UV", "VU"}) {
        // A comma goes only before the second menu, so the result stays valid JSON.
        crossed += std::string(pair[0] == 'U' ? "" : ", ") + '"' + pair[0] + R"(": {"title": "x", "items": [)";
        for (int i = 0; i < 40; ++i)
            crossed += std::string(i ? ", " : "") + R"({"text": "other", "submenu": ")" + pair[1] + R"("})";
        crossed += "]}";
    }
    // The first brace closes the "menus" object and the second closes the top-level object.
    crossed += "}}";
    // Each case gives a description and the file names and contents to write into the first
    // folder.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
    } const cases[] = {
        {"a name in two files and two sections",
         {{"a.json", R"({"windows": {"X": {"bounds": [0, 0, 5, 5]}, "Z": {"bounds": [0, 0, 5, 5]}},
                         "menus": {"Z": {"title": "in a"}}})"},
          {"b.json", R"({"menus": {"X": {"title": "second"}}, "menubars": {"X": {"menus": ["Z"]}}})"}}},
        {"a refused entry leaves its name to a later one",
         {{"a.json", R"({"windows": {"Y": {"bounds": [0, 0, 0, 5]}}, "menus": {"Y": {"title": 7}}})"},
          {"b.json", R"({"menubars": {"Y": {"menus": [{"title": "bar", "items": [{"text": "t", "submenu": "M"}]}]}},
                         "menus": {"M": {"title": "m", "items": [{"text": "sub", "submenu": {"title": "in place",
                           "items": [{"separator": true}, {"text": "x", "vkey": "F3", "checked": true}]}}]}}})"}}},
        {"values of every kind",
         {{"a.json", "{ \"windows\" : { \"W\" : { \"class\" : \"utility\", \"title\" : \"t\\u00e9\\\"\\\\ \xc3\xa9 \xf0\x9f\x98\x80\",\n"
                     "\"bounds\" : [ -1, 2, 30, 40 ], \"resizable\" : false, \"controls\" : [ { \"kind\" : \"sldr\",\n"
                     "\"id\" : [ 1234, -5 ], \"frame\" : [0,0,1,1], \"min\": -2e0, \"max\": 1.0E+2, \"value\": 0,\n"
                     "\"props\": {\"ABCD\": 3.5, \"EFGH\": null}, \"items\": [], \"children\": [] } ] } },\r\n"
                     "\"menus\": {}, \"menubars\": {\"B\": {\"menus\": []}} }"}}},
        {"menus naming each other, and a menu bar naming one of them",
         {{"a.json", R"({"menus": {"P": {"title": "p", "items": [{"text": "to q", "submenu": "Q"}]},
                                   "Q": {"title": "q", "items": [{"text": "to p", "submenu": "P"}]}},
                         "menubars": {"R": {"menus": ["P", "NONE"]}}})"}}},
        {"two menus naming each other many times over", {{"a.json", crossed.c_str()}}},
        {"a name given twice in one object", {{"a.json", R"({"menus": {"M": {"title": "one"}, "M": {"title": "two"}}})"}}},
        {"escapes in a name", {{"a.json", R"({"menus": {"A\u0042": {"title": "ab"}, "C": {"title": "c"}}})"}}},
        {"a file that is no JSON", {{"a.json", R"({"menus": {"A": {"title": "a"}}})"}, {"b.json", R"({"menus": {)"}}},
        {"an unknown section", {{"a.json", R"({"menus": {"A": {"title": "a"}}, "extra": {}})"}}},
        {"a section that is no object", {{"a.json", R"({"menus": [], "windows": {"W": {"bounds": [0, 0, 1, 1]}}})"}}},
        {"no object at all", {{"a.json", "[1]"}, {"b.json", R"({"menus": {"A": {"title": "a"}}})"}}},
        {"a trailing comma", {{"a.json", R"({"menus": {"A": {"title": "a", "items": [{"separator": true},]}}})"}}},
        {"a number with a leading zero", {{"a.json", R"({"menus": {"A": {"title": "a"}, "B": {"x": 01}}})"}}},
        {"a control character in a text", {{"a.json", "{\"menus\": {\"A\": {\"title\": \"a\tb\"}}}"}}},
        {"bytes that are no UTF-8", {{"a.json", "{\"menus\": {\"A\": {\"title\": \"a\xff\"}, \"B\": {}}}"}}},
        {"an overlong UTF-8 form", {{"a.json", "{\"menus\": {\"A\": {\"title\": \"\xc0\xaf\"}}}"}}},
        {"text after the object", {{"a.json", R"({"menus": {"A": {"title": "a"}}} x)"}}},
        {"an empty file and an empty object", {{"a.json", ""}, {"b.json", "{}"}, {"c.json", R"({"menus": {}})"}}},
    };
    // For each case the folder and its "more" subfolder are rebuilt from nothing, so no file
    // carries over from one case to the next.
    const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "nibindex";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "more");
        for (const auto& [name, text] : c.files)
            std::ofstream(dir / name, std::ios::binary) << text;
        // A second folder holds a name of the first again: it comes later.
        std::ofstream(dir / "more" / "a.json") << R"({"menus": {"A": {"title": "later"}, "Q": {"title": "q"}}})";
        // Both the escaped spelling and the plain spelling of the name are looked up, so the index
        // and the reader must agree on how the escape is read. NONE is named only by a menu bar.
        ExpectIndexMatchesReader({dir.string(), (dir / "more").string()}, {"AB", "A\\u0042", "NONE"});
    }
    std::filesystem::remove_all(dir);
}

TEST(NibIndex, ListsTheFilesTheWholeReaderLists)
{
    // Only regular files (or links to them) named *.json in any case and
    // not hidden, in name order: a name given in two of them is the
    // earlier file's.
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(std::getenv("HOME")) / "niblist";
    fs::remove_all(dir);
    // A directory named folder.json must be passed over even though its name matches.
    fs::create_directories(dir / "folder.json");
    std::ofstream(dir / "B.JSON") << R"({"menus": {"A": {"title": "upper"}, "B": {"title": "b"}}})";
    std::ofstream(dir / "a.json") << R"({"menus": {"A": {"title": "a"}}})";
    std::ofstream(dir / "_c.Json") << R"({"menus": {"A": {"title": "underscore"}, "C": {"title": "c"}}})";
    std::ofstream(dir / ".hidden.json") << R"({"menus": {"H": {"title": "hidden"}}})";
    std::ofstream(dir / "text.txt") << R"({"menus": {"T": {"title": "not a layout"}}})";
    std::ofstream(dir / "jsonx") << R"({"menus": {"X": {"title": "no dot"}}})";
    // z-link.json points at a regular file and so counts as a layout; y-dangling.json points at
    // nothing and must not be read.
    fs::create_symlink(dir / "a.json", dir / "z-link.json");
    fs::create_symlink(dir / "missing", dir / "y-dangling.json");
    // H, T and X are defined only in a hidden file, a .txt file and a file with no dot, so each
    // must be found nowhere.
    ExpectIndexMatchesReader({dir.string()}, {"H", "T", "X"});
    fs::remove_all(dir);
}

// Round 0 begins the read with no names and round 1 with names parsed ahead. Round 2 begins no
// read, so OpenMainNib has to read on its own. Every round must dump the same as a direct reading
// of the folder.
TEST(NibIndex, TheMainNibReadAheadIsTheMainNib)
{
    // Read on a thread of its own while the caller goes on, then taken by
    // the first opening (also with the first window's menus, and a name no
    // entry has, parsed there ahead); an opening after closing reads afresh.
    const std::string expected = Dump(LoadNibFolders({ResourcesFolder() + "/nibs"}));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Closing first in every round throws away what the previous round opened, so each opening
        // reads anew.
        CloseMainNib();
        if (round == 0)
            BeginMainNibRead();
        if (round == 1)
            BeginMainNibRead({"IDW_MAINWIN", "IDM_HELPTOPICS", "IDW_NONE"});
        NibRef nib = OpenMainNib();
        ASSERT_NE(nib, nullptr);
        const NibModel* model = GetNibModel(nib);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(Dump(*model), expected);
    }
    CloseMainNib();
}

// Writes one layouts.json into $HOME/nibbuild and opens it before each test. TearDown undoes the
// opening, the language setting, the cached strings and the folder.
class NibBuildTest : public QtTest {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::path(std::getenv("HOME")) / "nibbuild";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "layouts.json") << R"({
          "windows": {"DLG_SAMPLE": {"class": "dialog", "title": "@IDS_CANCEL", "bounds": [40, 50, 300, 200],
            "controls": [
              {"kind": "push", "id": ["OKAY", 0], "frame": [200, 160, 80, 28], "title": "@IDS_OK", "flags": ["default"]},
              {"kind": "eutx", "id": ["TEXT", 1], "frame": [10, 10, 200, 24], "title": "@@literal",
               "props": {"ENUM": 1}},
              {"kind": "grpb", "id": ["GRPB", 1], "frame": [10, 40, 150, 100], "title": "Group", "children": [
                {"kind": "cbox", "id": ["CBOX", 1], "frame": [10, 20, 100, 20], "title": "Inner", "value": 1}]},
              {"kind": "sldr", "id": ["SLDR", 1], "frame": [170, 40, 24, 100], "min": 10, "max": 90, "value": 30,
               "flags": ["disabled"]},
              {"kind": "upan", "id": ["UPAN", 1], "frame": [200, 40, 80, 80], "flags": ["hidden", "disabled"]}]}},
          "menubars": {"IDM_SAMPLE": {"menus": [{"title": "File", "items": [
              {"text": "Open", "command": "OPEN", "key": "O"}, {"separator": true},
              {"text": "Toolbar", "command": 1234, "checked": true, "enabled": false}]}]}}})";
        // OpenNib is given the folder, not a single file.
        nib_ = OpenNib(dir_.string());
        ASSERT_NE(nib_, nullptr);
    }
    void TearDown() override
    {
        CloseNib(nib_);
        // LANGUAGE is unset and the resource cache cleared together, so strings translated for one
        // test do not show up in the next.
        unsetenv("LANGUAGE");
        ClearResourceCache();
        std::filesystem::remove_all(dir_);
        QtTest::TearDown();
    }

    std::filesystem::path dir_;
    NibRef nib_ = nullptr;
};

TEST_F(NibBuildTest, WindowsAreMadeWithTheirControlsInOrder)
{
    WindowRef w = nullptr;
    // A name with no window entry gives kErrParamNotFound.
    EXPECT_EQ(CreateWindowFromNib(nib_, "DLG_NONE", &w), kErrParamNotFound);
    ASSERT_EQ(CreateWindowFromNib(nib_, "DLG_SAMPLE", &w), kNoErr);
    // Windows come from the layout hidden.
    EXPECT_FALSE(IsWindowVisible(w));
    // Bounds are read as left, top, width and height: [40, 50, 300, 200] gives right 40+300=340
    // and bottom 50+200=250.
    EXPECT_EQ(GetWindowBounds(w), (RectI{40, 50, 340, 250}));
    // A title starting with "@" is looked up as a string resource, so "@IDS_CANCEL" shows as
    // "Cancel".
    EXPECT_EQ(GetWindowTitle(w), "Cancel");

    ViewRef content = WindowContentView(w);
    std::vector<ViewRef> views = GetSubviews(content);
    // Only the five top-level controls are subviews of the content view; the check box lives
    // inside the group box.
    ASSERT_EQ(views.size(), 5u);
    // The first control is the rearmost.
    EXPECT_EQ(GetViewId(views.back()), (ViewId{FourCC("OKAY"), 0}));
    ViewRef ok = FindViewById(content, {FourCC("OKAY"), 0});
    EXPECT_EQ(Title(ok), "OK");
    // The "default" flag makes this button the window's default button.
    EXPECT_EQ(GetWindowDefaultButton(w), ok);
    ViewRef text = FindViewById(content, {FourCC("TEXT"), 1});
    EXPECT_EQ(GetViewKind(text), kControlKindEditUnicodeText);
    // A doubled "@@" escapes the lookup, leaving one literal "@" in the title.
    EXPECT_EQ(Title(text), "@literal");
    uintptr_t word = 0;
    // Each props entry becomes a view property under kNibCreator with its four-character tag. It
    // is read back as one pointer-sized word.
    ASSERT_EQ(GetViewProperty(text, kNibCreator, FourCC("ENUM"), &word, sizeof word), kNoErr);
    EXPECT_EQ(word, 1u);
    ViewRef inner = FindViewById(content, {FourCC("CBOX"), 1});
    EXPECT_EQ(GetSuperview(inner), FindViewById(content, {FourCC("GRPB"), 1}));
    EXPECT_EQ(GetViewValue(inner), 1);
    // A child's frame is relative to its group box: [10, 20, 100, 20] gives right 10+100=110 and
    // bottom 20+20=40.
    EXPECT_EQ(GetViewFrame(inner), (RectI{10, 20, 110, 40}));
    ViewRef slider = FindViewById(content, {FourCC("SLDR"), 1});
    EXPECT_EQ(GetViewMinimum(slider), 10);
    EXPECT_EQ(GetViewValue(slider), 30);
    EXPECT_FALSE(IsViewEnabled(slider));
    // Panes take the flags any view has.
    ViewRef pane = FindViewById(content, {FourCC("UPAN"), 1});
    EXPECT_EQ(GetViewKind(pane), kViewKindUserPane);
    // "hidden" leaves the pane not latently visible, so it stays hidden even once the window is
    // shown.
    EXPECT_FALSE(IsViewLatentlyVisible(pane));
    EXPECT_FALSE(IsViewEnabled(pane));
}

TEST_F(NibBuildTest, TextsFollowTheLanguage)
{
    // The cache must be cleared after LANGUAGE changes, or the English string read earlier would
    // still be served.
    setenv("LANGUAGE", "de", 1);
    ClearResourceCache();
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib_, "DLG_SAMPLE", &w), kNoErr);
    EXPECT_EQ(GetWindowTitle(w), "Abbrechen");
}

// A menu bar becomes a root menu holding one item per bar menu, and each bar menu hangs off its
// item as a submenu.
TEST_F(NibBuildTest, MenuBarsAreMadeAsARootMenu)
{
    MenuRef root = nullptr;
    EXPECT_EQ(CreateMenuBarFromNib(nib_, "IDM_NONE", &root), kErrParamNotFound);
    ASSERT_EQ(CreateMenuBarFromNib(nib_, "IDM_SAMPLE", &root), kNoErr);
    ASSERT_EQ(CountMenuItems(root), 1);
    // Menu items are numbered from 1.
    MenuRef file = GetMenuItemSubmenu(root, 1);
    EXPECT_EQ(GetMenuTitle(file).Units(), u"File");
    ASSERT_EQ(CountMenuItems(file), 3);
    EXPECT_EQ(GetMenuItemCommand(file, 1), FourCC("OPEN"));
    EXPECT_EQ(GetMenuItemKey(file, 1), static_cast<uint32_t>('O'));
    // With no "modifiers" field, only the implied command key is left and the mask is 0. The
    // explicit empty list in the folder test gave kMenuNoCommandModifier instead.
    EXPECT_EQ(GetMenuItemModifiers(file, 1), 0u);
    EXPECT_TRUE(GetMenuItemAttributes(file, 2) & kMenuItemAttrSeparator);
    EXPECT_EQ(GetMenuItemCommand(file, 3), 1234u);
    // "checked" gives a check mark, and "enabled": false turns the item off.
    EXPECT_EQ(GetMenuItemMark(file, 3), kMenuCheckMark);
    EXPECT_FALSE(IsMenuItemEnabled(file, 3));
    ReleaseMenu(root);
    // Releasing the root menu disposes of its submenus too.
    EXPECT_FALSE(IsValidMenu(file));
}

} // namespace
