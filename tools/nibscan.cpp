/*
 * Scans C++ source text for the layout names and control ids it asks for, then checks them against
 * a parsed layout model. ScanSource first runs Prepare to blank comments, then turns each quoted
 * layout name, each CONTROLID literal or named CONTROLID constant, and each option-table row into
 * a Use, and uses FindCall to learn which call and argument each one sits in. Check then looks up
 * each layout by its sort. It looks up each control in the windows named by the same file, or by
 * the file given in a "nibcheck: layouts of" directive. It also reports known gaps that are no
 * longer missing and radio buttons that cannot be turned on.
 */
#include "tools/nibscan.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace nibscan {
namespace {

using plat::FourCC;
using plat::OSType;

bool IsWord(char c)
{
    // The cast to unsigned char keeps isalnum defined for chars with the high bit set.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text with comments blanked (line ends kept) and the lines holding
// the skip marker blanked whole.
std::string Prepare(std::string_view in)
{
    // The copy keeps every position and line end, so offsets and LineOf results taken on the
    // prepared text also hold for the source.
    std::string out(in);
    size_t i = 0;
    while (i < out.size()) {
        char const c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c && out[i] != '\n'; ++i)
                if (out[i] == '\\')
                    ++i;
            // Steps past the closing quote, or past the newline when the literal was never closed.
            ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            size_t const end = out.find('\n', i);
            size_t const stop = end == std::string::npos ? out.size() : end;
            // The marker counts only inside a // comment, since block comments are handled apart.
            bool const marker = std::string_view(out).substr(i, stop - i).find("nibcheck: absent") != std::string::npos;
            if (marker) {
                // Blanking from the line start also hides the code before the comment, so in
                // `Foo("DLG_X"); // nibcheck: absent` the layout name is never scanned.
                size_t const start = out.rfind('\n', i);
                for (size_t k = start == std::string::npos ? 0 : start + 1; k < stop; ++k)
                    out[k] = ' ';
            } else {
                for (size_t k = i; k < stop; ++k)
                    out[k] = ' ';
            }
            // Leaves i on the newline so the next pass treats it as plain text.
            i = stop;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            // An unclosed block comment is blanked to the end of the text.
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (size_t k = i; k < end; ++k)
                if (out[k] != '\n')
                    out[k] = ' ';
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

int LineOf(std::string const& text, size_t pos)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// argument is the zero-based count of top-level commas before pos; arguments is the total, 0 for
// an empty list.
struct Call {
    std::string name;  // the function, or the class of a declared object
    int argument = -1; // which argument pos stands in
    int arguments = 0;
};

// Skips a string or character literal that ends at `i` going backward.
size_t SkipBackLiteral(std::string const& t, size_t i)
{
    // Returns the index of the opening quote, which FindCall's loop then steps past, or 0 when
    // none is found.
    char const q = t[i];
    while (i > 0) {
        --i;
        if (t[i] == q && (i == 0 || t[i - 1] != '\\'))
            return i;
    }
    return 0;
}

// The call whose argument list holds `pos`; an empty name when none does
// in the same statement.
Call FindCall(std::string const& t, size_t pos)
{
    Call call;
    int depth = 0;
    int commas = 0;
    size_t open = std::string::npos;
    // Walks backward; closers raise depth so nested lists are passed over. In `Foo(a, Bar(b),
    // "DLG_X")` the walk from the string counts two commas and skips Bar(b), so argument is 2.
    for (size_t i = pos; i-- > 0;) {
        char const c = t[i];
        if (c == '"' || c == '\'') {
            i = SkipBackLiteral(t, i);
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            ++depth;
        } else if (c == '(' || c == '[' || c == '{') {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (c == '(')
                open = i;
            // The first unmatched opener ends the walk; a [ or { leaves open unset, so the name
            // stays empty.
            break;
        } else if (depth == 0 && c == ';') {
            // A top-level semicolon means pos lies in no argument list of this statement.
            break;
        } else if (depth == 0 && c == ',') {
            ++commas;
        }
    }
    if (open == std::string::npos)
        return call;
    // The name is the identifier just before the parenthesis, with spaces allowed between them.
    size_t end = open;
    while (end > 0 && std::isspace(static_cast<unsigned char>(t[end - 1])))
        --end;
    size_t start = end;
    while (start > 0 && IsWord(t[start - 1]))
        --start;
    call.name = t.substr(start, end - start);
    call.argument = commas;
    // A declared object ("PUSHBUTTON ok(...)") is looked at by its class.
    size_t before = start;
    while (before > 0 && std::isspace(static_cast<unsigned char>(t[before - 1])))
        --before;
    size_t typeStart = before;
    while (typeStart > 0 && IsWord(t[typeStart - 1]))
        --typeStart;
    std::string const type = t.substr(typeStart, before - typeStart);
    // A word of two or more capitals, digits or underscores before the name is taken as a class,
    // so `PUSHBUTTON ok(...)` yields PUSHBUTTON rather than ok.
    if (type.size() > 1 && type.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos)
        call.name = type;
    // All the arguments.
    depth = 0;
    int total = 0;
    bool any = false;
    // Counts the arguments forward from the parenthesis: `Foo()` gives 0 and `Foo(a, g(b, c))`
    // gives 2.
    for (size_t i = open + 1; i < t.size(); ++i) {
        char const c = t[i];
        if (c == '"' || c == '\'') {
            // Ends on the closing quote, which the loop's ++i then passes.
            for (++i; i < t.size() && t[i] != c; ++i)
                if (t[i] == '\\')
                    ++i;
            any = true;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0) {
            ++total;
        } else if (c == ';') {
            break;
        }
        if (!std::isspace(static_cast<unsigned char>(c)))
            any = true;
    }
    call.arguments = any ? total + 1 : 0;
    return call;
}

// Maps each control class to the layout kinds its id may name; an empty list matches any kind in
// HasControl.
std::map<std::string, std::vector<OSType>> const& ControlClasses()
{
    static std::map<std::string, std::vector<OSType>> const classes = {
        {"PUSHBUTTON", {FourCC("push"), FourCC("picn"), FourCC("rndb")}},
        {"CHECKBOX", {FourCC("cbox")}},
        {"RADIOBUTTON", {FourCC("rdio")}},
        {"BEVELBUTTON", {FourCC("bevl")}},
        {"DISCLOSUREBUTTON", {FourCC("disb")}},
        {"ENTRYFIELD", {FourCC("eutx"), FourCC("etxt")}},
        {"STATICTEXT", {FourCC("stxt")}},
        {"STATICICON", {FourCC("icon")}},
        {"SCROLLBAR", {FourCC("sbar")}},
        {"SLIDERBAR", {FourCC("sldr")}},
        {"PROGRESSBAR", {FourCC("prgb")}},
        {"CHILDWINDOW", {FourCC("upan"), FourCC("plac")}},
        {"POPUPBOX", {FourCC("popb"), FourCC("pgrp")}},
        {"COMBOBOX", {FourCC("cbbx")}},
        {"LISTVIEW", {FourCC("datb")}},
        {"LISTBOX", {FourCC("datb")}},
        {"CHECKLIST", {FourCC("datb")}},
        {"TREEVIEW", {FourCC("datb")}},
        {"TABCONTROL", {FourCC("tabs")}},
        {"CONTROL", {}},
        {"SPINBUTTON", {}},
    };
    return classes;
}

// Records the id as a lookup only when its call and argument position show it names an existing
// layout control; every other position returns without a Use.
void AddControlUse(std::vector<Use>& uses, Call const& call, plat::ViewId id, std::string const& file, int line)
{
    static std::set<std::string> const byId = {"EnableControl",  "ShowControl",        "GetControlText",
                                               "SetControlText", "GetControlTextWide", "SetControlTextWide"};
    static std::set<std::string> const checked = {"IsControlChecked", "SetControlChecked"};
    Use use;
    use.file = file;
    use.line = line;
    use.control = true;
    use.id = id;
    use.call = call.name;
    auto const& classes = ControlClasses();
    if (auto it = classes.find(call.name); it != classes.end()) {
        if (call.name == "SPINBUTTON") {
            // Only the third argument is looked up, and only as an entry field.
            if (call.argument != 2)
                return; // the arrows' own id is made here
            use.kinds = {FourCC("eutx"), FourCC("etxt")};
        } else if (call.argument == 1 && call.arguments == 2) {
            use.kinds = it->second;
        } else if (call.argument >= 2 && call.argument == call.arguments - 1 && call.arguments <= 4) {
            // The template of a template constructor.
        } else {
            return; // a control made under that id
        }
    } else if (byId.count(call.name)) {
        // These functions take the id as their first argument, and any kind matches.
        if (call.argument != 0)
            return;
    } else if (checked.count(call.name)) {
        if (call.argument != 0)
            return;
        // Checked state is asked of the button kinds that can hold it.
        use.kinds = {FourCC("cbox"), FourCC("rdio"), FourCC("bevl"), FourCC("disb")};
    } else if (call.name == "MoveToTemplateControl") {
        if (call.argument != 1)
            return;
    } else {
        return;
    }
    uses.push_back(std::move(use));
}

// Group 1 holds four signature letters when it matched; otherwise group 2 holds the signature as a
// decimal number.
bool ParseId(std::smatch const& m, plat::ViewId* id)
{
    std::string const sig = m[1].matched ? m[1].str() : std::string();
    if (sig.size() == 4)
        id->signature = FourCC({sig[0], sig[1], sig[2], sig[3], 0});
    else
        id->signature = static_cast<OSType>(std::stoul(m[2].str()));
    id->id = std::stoi(m[3].str());
    return true;
}

// The rows of an option table that bind a control, when the file names
// the file of its dialog.
void ScanTableRows(std::string_view source, std::string const& t, std::string const& file, std::vector<Use>& uses)
{
    // The directive is searched in the raw source because Prepare has blanked every comment.
    static std::regex const directive(R"re(//\s*nibcheck: layouts of (\S+))re");
    std::string const raw(source);
    std::smatch d;
    if (!std::regex_search(raw, d, directive))
        return;
    std::string const layoutsOf = d[1].str();
    // Group 2 is the text between the row's first comma and the control macro; it holds no
    // parentheses, so the match cannot run into a later row.
    static std::regex const row(
        R"re(\bROW_(FLAG|INT|TEXTS?|WIDES?|SECRET|BINARY)\s*\(\s*\w+\s*,([^()]*?)\b(EDIT|CHEC|RADI)\s*\(\s*(\d+)\s*\)\s*\))re");
    std::vector<OSType> const entry = {FourCC("eutx"), FourCC("etxt")};
    for (auto it = std::sregex_iterator(t.begin(), t.end(), row); it != std::sregex_iterator(); ++it) {
        std::smatch const& m = *it;
        std::string const type = m[1].str();
        std::string const macro = m[3].str();
        int const number = std::stoi(m[4].str());
        Use use;
        use.file = file;
        use.line = LineOf(t, static_cast<size_t>(m.position(0)));
        use.control = true;
        use.call = "ROW_" + type;
        use.layoutsOf = layoutsOf;
        // The macro's four letters are the signature, so EDIT(3) gives the id EDIT 3.
        use.id = plat::ViewId{FourCC({macro[0], macro[1], macro[2], macro[3], 0}), number};
        int buttons = 1;
        if (type == "FLAG") {
            use.kinds = {FourCC("cbox")};
        } else if (type == "INT" && macro == "RADI") {
            // "lo, hi," before the control: a radio group has lo buttons.
            static std::regex const lo(R"re(^\s*(-?\d+)\s*,)re");
            std::smatch l;
            std::string const limits = m[2].str();
            // In `ROW_INT(x, 3, 5, RADI(10))` the limits are " 3, 5,", lo is 3, and the uses name
            // RADI 10, 11 and 12; a missing or lower lo gives one button.
            buttons = std::regex_search(limits, l, lo) ? std::max(1, std::stoi(l[1].str())) : 1;
            use.kinds = {FourCC("rdio")};
        } else {
            use.kinds = entry;
        }
        // Each button gets its own Use with consecutive numbers.
        for (int k = 0; k < buttons; ++k) {
            uses.push_back(use);
            uses.back().id.id = number + k;
        }
    }
}

} // namespace

std::vector<Use> ScanSource(std::string_view source, std::string const& file)
{
    std::vector<Use> uses;
    // Every search below runs on the prepared text, so names in comments and on marked lines are
    // never seen.
    std::string const t = Prepare(source);

    // Only quoted names starting with DLG_, IDM_ or ID_ count as layout names.
    static std::regex const layout(R"re("((?:DLG|IDM|ID)_[A-Z0-9_]+)")re");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), layout); it != std::sregex_iterator(); ++it) {
        size_t const pos = static_cast<size_t>(it->position(0));
        Call const call = FindCall(t, pos);
        Use use;
        use.file = file;
        use.line = LineOf(t, pos);
        use.layout = (*it)[1].str();
        use.call = call.name;
        std::string const& c = call.name;
        // The sort comes from the call that takes the name; any other call leaves use.sort at its
        // default.
        if (c == "MENU" || c == "LoadMenu" || c == "CreateMenuFromNib")
            use.sort = LayoutSort::Menu;
        else if (c == "CreateMenu" || c == "CreateMenuBarFromNib")
            use.sort = LayoutSort::MenuBar;
        else if (c == "InitFromResource")
            use.sort = call.argument == 1 ? LayoutSort::MenuBar : LayoutSort::Window;
        else if (c == "WINDOW")
            use.sort = call.argument == 0 ? LayoutSort::Window : LayoutSort::MenuBar;
        else if (c == "DIALOG" || c == "CHILDWINDOW" || c == "CreateWindowFromNib")
            use.sort = LayoutSort::Window;
        uses.push_back(std::move(use));
    }

    // Control id literals and the constants they define.
    static std::regex const literal(
        R"re(\{\s*(?:(?:plat::)?FourCC\("(....)"\)|(\d+))\s*,\s*(-?\d+)\s*\})re");
    // Matches `CONTROLID name = {...}` with or without const and the =, so brace-initialised
    // constants are found too.
    static std::regex const constant(
        R"re(\bCONTROLID\s+(?:const\s+)?(\w+)\s*(?:=\s*)?\{\s*(?:(?:plat::)?FourCC\("(....)"\)|(\d+))\s*,\s*(-?\d+)\s*\})re");
    std::map<std::string, plat::ViewId> constants;
    std::vector<std::pair<size_t, size_t>> definitions; // where constants are defined
    for (auto it = std::sregex_iterator(t.begin(), t.end(), constant); it != std::sregex_iterator(); ++it) {
        std::smatch const& m = *it;
        plat::ViewId id;
        std::string const sig = m[2].matched ? m[2].str() : std::string();
        id.signature = sig.size() == 4 ? FourCC({sig[0], sig[1], sig[2], sig[3], 0})
                                       : static_cast<OSType>(std::stoul(m[3].str()));
        id.id = std::stoi(m[4].str());
        constants[m[1].str()] = id;
        // Definition spans are kept so that the literal and the name inside a definition are not
        // also counted as uses.
        definitions.emplace_back(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)));
    }
    auto inDefinition = [&definitions](size_t pos) {
        return std::any_of(definitions.begin(), definitions.end(),
                           [pos](auto const& d) { return pos >= d.first && pos < d.first + d.second; });
    };
    for (auto it = std::sregex_iterator(t.begin(), t.end(), literal); it != std::sregex_iterator(); ++it) {
        size_t const pos = static_cast<size_t>(it->position(0));
        // Only CONTROLID{...}: other braces with a code and a number are not ids.
        size_t before = pos;
        while (before > 0 && std::isspace(static_cast<unsigned char>(t[before - 1])))
            --before;
        // 9 is the length of "CONTROLID"; the braces must follow that word, with spaces allowed
        // between them.
        if (before < 9 || t.compare(before - 9, 9, "CONTROLID") != 0 || inDefinition(pos))
            continue;
        plat::ViewId id;
        ParseId(*it, &id);
        AddControlUse(uses, FindCall(t, before - 9), id, file, LineOf(t, pos));
    }
    // Table rows are scanned with the raw source for the directive and the prepared text for the
    // rows.
    ScanTableRows(source, t, file, uses);
    for (auto const& [name, id] : constants) {
        // Word boundaries keep OK_ID from matching inside OK_ID2; names are \w+, so they hold no
        // regex metacharacters.
        std::regex const useOf("\\b" + name + "\\b");
        for (auto it = std::sregex_iterator(t.begin(), t.end(), useOf); it != std::sregex_iterator(); ++it) {
            size_t const pos = static_cast<size_t>(it->position(0));
            if (!inDefinition(pos))
                AddControlUse(uses, FindCall(t, pos), id, file, LineOf(t, pos));
        }
    }
    return uses;
}

namespace {

// Searches depth-first through nested children; an empty kinds list accepts any kind.
bool HasControl(std::vector<plat::NibControl> const& controls, plat::ViewId id, std::vector<OSType> const& kinds)
{
    for (plat::NibControl const& c : controls) {
        if (c.id == id && (kinds.empty() || std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end()))
            return true;
        if (HasControl(c.children, id, kinds))
            return true;
    }
    return false;
}

std::string KindsText(std::vector<OSType> const& kinds)
{
    std::string s;
    for (OSType k : kinds)
        s += (s.empty() ? "" : "/") + plat::FourCCText(k);
    // Joins the kinds' texts with slashes, as in "eutx/etxt", and gives "any kind" for an empty
    // list.
    return s.empty() ? "any kind" : s;
}

} // namespace

namespace {

// A radio button turns itself on when clicked only with the "autoToggle"
// flag; the dialog items that bind radio buttons read the state and never
// set it on a click, so one without the flag cannot be chosen at all.
void DeadRadioButtons(std::string const& window, std::vector<plat::NibControl> const& controls,
                      std::vector<std::string>& problems)
{
    // Recurses into children, so buttons nested in groups are checked too.
    for (plat::NibControl const& c : controls) {
        if (c.kind == plat::kControlKindRadioButton && !(c.flags & plat::kControlFlagAutoToggle))
            problems.push_back(window + ": radio button " + plat::FourCCText(c.id.signature) + " " +
                               std::to_string(c.id.id) + " has no \"autoToggle\" flag: a click does not turn it on");
        DeadRadioButtons(window, c.children, problems);
    }
}

} // namespace

std::vector<std::string> Check(std::vector<Use> const& uses, plat::NibModel const& model,
                               std::set<std::string> const& known)
{
    std::vector<std::string> problems;
    std::set<std::string> stillMissing;
    std::map<std::string, std::vector<std::string>> windowsOfFile;
    // The first pass maps each file to the window layouts it names, in order and without
    // duplicates, counting only names the model has as windows.
    for (Use const& u : uses) {
        if (u.control || !model.windows.count(u.layout))
            continue;
        std::vector<std::string>& windows = windowsOfFile[u.file];
        if (std::find(windows.begin(), windows.end(), u.layout) == windows.end())
            windows.push_back(u.layout);
    }
    for (Use const& u : uses) {
        std::string const where = u.file + ":" + std::to_string(u.line) + ": ";
        if (!u.control) {
            bool const window = model.windows.count(u.layout) > 0;
            bool const menu = model.menus.count(u.layout) > 0;
            bool const bar = model.menubars.count(u.layout) > 0;
            bool ok = false;
            switch (u.sort) {
            case LayoutSort::Any:
                ok = window || menu || bar;
                break;
            case LayoutSort::Window:
                ok = window;
                break;
            case LayoutSort::Menu:
                ok = menu;
                break;
            case LayoutSort::MenuBar:
                ok = bar;
                break;
            }
            // A listed known gap is not reported while it is still missing, and is noted so the
            // end check can tell it was.
            if (!ok && known.count(u.layout)) {
                stillMissing.insert(u.layout);
                continue;
            }
            if (!ok) {
                // Indexed by the LayoutSort value, so this order must follow Any, Window, Menu,
                // MenuBar.
                static char const* const sorts[] = {"layout", "window", "menu", "menu bar"};
                problems.push_back(where + u.call + " asks for the " + sorts[static_cast<int>(u.sort)] + " " +
                                   u.layout + ", which the layouts do not have");
            }
            continue;
        }
        std::vector<std::string> windows;
        // Without a directive the control is looked up in its own file's windows; a file that
        // names none is passed over without a report.
        if (u.layoutsOf.empty()) {
            auto it = windowsOfFile.find(u.file);
            if (it == windowsOfFile.end())
                continue; // no window named here to look in
            windows = it->second;
        } else {
            // The directive matches a file equal to it or ending in it after a slash:
            // "ui/prefs.cpp" matches "src/ui/prefs.cpp" but not "src/xui/prefs.cpp".
            for (auto const& [file, named] : windowsOfFile)
                if (file == u.layoutsOf ||
                    (file.size() > u.layoutsOf.size() && file.ends_with(u.layoutsOf) &&
                     file[file.size() - u.layoutsOf.size() - 1] == '/'))
                    windows.insert(windows.end(), named.begin(), named.end());
            if (windows.empty()) {
                problems.push_back(where + u.call + " binds " + plat::FourCCText(u.id.signature) + " " +
                                   std::to_string(u.id.id) + " in the layouts of " + u.layoutsOf +
                                   ", which is not a scanned file that names layouts");
                continue;
            }
        }
        bool found = false;
        for (std::string const& w : windows)
            found = found || HasControl(model.windows.at(w).controls, u.id, u.kinds);
        if (!found) {
            std::string names;
            for (std::string const& w : windows)
                names += (names.empty() ? "" : ", ") + w;
            problems.push_back(where + u.call + " looks up " + plat::FourCCText(u.id.signature) + " " +
                               std::to_string(u.id.id) + " (" + KindsText(u.kinds) + "), which is not in " + names);
        }
    }
    // A known gap that was never found missing, whether it now exists or is never asked for, is
    // reported so the list gets trimmed.
    for (std::string const& name : known)
        if (!stillMissing.count(name))
            problems.push_back("known gap " + name + " is no gap: take it off the list");
    // Every window in the model is checked, whether or not any scanned source names it.
    for (auto const& [name, window] : model.windows)
        DeadRadioButtons(name, window.controls, problems);
    return problems;
}

} // namespace nibscan
