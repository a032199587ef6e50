// Layout resources ("nibs"): windows, dialogs, menus and menu bars
// described in JSON files and made by name.
//
// A nib is a folder of *.json files (the program's own: Resources/nibs/);
// each file holds any of three maps, and names are unique across the
// folder:
//
//   {"windows":  {"DLG_EXAMPLE": WINDOW, ...},
//    "menus":    {"ID_FILEMENU": MENU, ...},
//    "menubars": {"IDM_MAINMENU": {"menus": [MENU or "menu name", ...]}}}
//
//   WINDOW:  {"class": "document" | "utility" | "dialog",
//             "title": TEXT, "bounds": [x, y, width, height],
//             "resizable": bool (default: true for documents),
//             "controls": [CONTROL, ...]}
//   CONTROL: {"kind": "push" (a four-character kind, controls.h, or
//                     "upan"/"plac" for panes),
//             "id": ["OKAY", 0], "frame": [x, y, width, height] (in the
//             parent), "title": TEXT, "value", "min", "max", "viewSize",
//             "increment": numbers, "flags": ["default", "cancel",
//             "autoToggle", "toggles", "password", "multiline",
//             "readOnly", "rounded", "disabled", "hidden"],
//             "icon": icon id (a number), "props": {"ENUM": 1, ...}
//             (properties of the toolkit, pointer-sized words),
//             "items": [TEXT, ...] (the items of a pop-up's menu, of a
//             combo box's list, the labels of a tab control's tabs),
//             "children": [CONTROL, ...] (group boxes and panes)}
//   MENU:    {"title": TEXT, "items": [ITEM, ...]}
//   ITEM:    {"separator": true} or {"text": TEXT, "command": "ID9A" or
//             a number, "key": "N" or "vkey": "F1" or a virtual-key
//             number, "modifiers": ["command", "shift", "option",
//             "control"] (default with a key: ["command"]),
//             "enabled": bool, "checked": bool, "submenu": MENU or name}
//   TEXT:    "@IDS_NAME" is the string IDS_NAME of the tables (the table
//             "Layouts" asked last, resources.h); "@@..." is a text that
//             starts with "@"; anything else is the text itself.
//
// Main thread for everything that makes windows and menus; the model and
// its parser need no window system.
#pragma once

#include "platform/controls/controls.h"
#include "platform/menus/menus.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The creator of the properties that "props" sets and of the icons that
// "icon" names (the toolkit's).
constexpr OSType kNibCreator = FourCC("VLMT");

// A pop-up without "items" gets the three placeholder items a new pop-up
// has in an interface editor ("Item 1" to "Item 3"), and this property
// (kNibCreator, a word 1), so that the program can tell them from real
// items. Pop-ups with items start with the first chosen; tab controls
// with the first tab current.
constexpr OSType kNibPlaceholderItems = FourCC("PLHD");

struct NibControl {
    OSType kind = 0;
    ViewId id;
    RectI frame;
    std::string title;
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t viewSize = 0;
    int32_t increment = 1;
    uint32_t flags = 0;
    uint32_t icon = 0;
    std::vector<std::pair<OSType, int64_t>> props;
    bool hasItems = false;
    std::vector<std::string> items;
    std::vector<NibControl> children;
};

struct NibWindow {
    WindowClass windowClass = WindowClass::Document;
    bool resizable = true;
    std::string title;
    RectI bounds; // content area
    std::vector<NibControl> controls;
};

struct NibMenu;

struct NibMenuItem {
    bool separator = false;
    std::string text;
    uint32_t command = 0;
    uint32_t key = 0;
    bool virtualKey = false;
    uint32_t modifiers = 0; // kMenu*Modifier
    bool enabled = true;
    bool checked = false;
    std::string submenuName;         // a menu of the nib, or
    std::shared_ptr<NibMenu> submenu; // one written in place
};

struct NibMenu {
    std::string title;
    std::vector<NibMenuItem> items;
};

struct NibMenuBar {
    // Each menu written in place, or by name in `names` at the same index
    // (then the pointer is null).
    std::vector<std::shared_ptr<NibMenu>> menus;
    std::vector<std::string> names;
};

struct NibModel {
    std::map<std::string, NibWindow, std::less<>> windows;
    std::map<std::string, NibMenu, std::less<>> menus;
    std::map<std::string, NibMenuBar, std::less<>> menubars;
    // "file: where: what" for every entry that was refused; such entries
    // are left out.
    std::vector<std::string> errors;
};

// Adds the layouts of one JSON text to `model`; `source` names it in the
// errors. False when the text is no JSON object at all.
bool ParseNibText(std::string_view json, const std::string& source, NibModel& model);
// Every *.json file of the folders, folder by folder in name order; a
// name used twice is refused, and names that menu bars and items refer to
// must exist.
NibModel LoadNibFolders(const std::vector<std::string>& folders);
NibModel LoadNibFolder(const std::string& folder);
// A nib read lazily, for the program's start: the files are read and
// checked and their entries located at once; an entry is parsed the first
// time it is asked for. What a lookup finds, and the errors of the entries
// parsed, are those of LoadNibFolders: the first entry of a name that the
// reader takes wins (in folder, file and section order: windows, menus,
// menu bars), a later one is refused. Files that are no plain layout file
// (bad JSON, an unknown section) make it read every file whole at once.
// One thread.
class NibIndex {
public:
    enum class Section { Window, Menu, MenuBar };

    static NibIndex FromFolders(const std::vector<std::string>& folders);

    // Whether the folders held any entry.
    bool Empty() const;
    // Null when there is no such entry (or none the reader takes).
    const NibWindow* Window(std::string_view name);
    const NibMenu* Menu(std::string_view name);
    const NibMenuBar* MenuBar(std::string_view name);
    // Parses the entry of that name ahead of its first use, and for a menu
    // bar or a menu the menus it names, so that later look-ups find them
    // parsed. Errors are kept for TakeErrors, as a look-up keeps them.
    void ParseAhead(std::string_view name);
    // Every entry parsed, with the errors of references to missing menus:
    // what LoadNibFolders gives.
    const NibModel& All();
    // The errors met since the last call.
    std::vector<std::string> TakeErrors();

private:
    struct File {
        std::string source;
        std::string text;
        std::string unreadable;
    };
    struct Candidate {
        size_t file;
        Section section;
        std::string name;
        size_t begin, end; // the value's text in the file
        bool tried;
    };

    void Read(const std::vector<std::string>& folders);
    void ReadWhole();
    bool Resolve(std::string_view name);
    void CheckReferences();

    std::vector<File> files_;
    std::map<std::string, std::vector<Candidate>, std::less<>> names_;
    NibModel model_;
    bool whole_ = false;
};

// Whether the text is "@..." naming a string, and which.
std::string NibTextValue(const std::string& text);

struct OpaqueNib;
using NibRef = OpaqueNib*;

// Opens the nib of a folder; null when the folder holds no nib file. The
// main nib (Resources/nibs) is opened once and kept until CloseMainNib.
NibRef OpenNib(const std::string& folder);
NibRef OpenMainNib();
// Reads the main nib's index (the files and where their entries stand) on
// a thread of its own while the program goes on starting; the first
// OpenMainNib of the thread that began it takes it, waiting for it if need
// be, and reads afresh when its folders have changed since. Nothing while
// the main nib is open; a process that never opens it waits for the read
// at its end. The same thread then reads the string tables of the current
// language and English, so that their first lookups find them parsed, and
// parses the entries named in `ahead` (ParseAhead: those the first window
// builds, its menu bar and menus), which the main thread would otherwise
// parse while it builds that window.
void BeginMainNibRead(std::vector<std::string> ahead = {});
// Layouts of another folder that the main nib holds too (tests, tools);
// takes effect at the next OpenMainNib after CloseMainNib.
void AddMainNibFolder(const std::string& folder);
void CloseNib(NibRef nib);
void CloseMainNib();
// Every entry of the nib (all of them parsed now). Main thread.
const NibModel* GetNibModel(NibRef nib);
// One entry of the nib, parsed the first time it is asked for; null when
// there is none. Main thread.
const NibWindow* FindNibWindow(NibRef nib, std::string_view name);
const NibMenuBar* FindNibMenuBar(NibRef nib, std::string_view name);

// Makes the window `name` (hidden) with its controls; kErrParamNotFound
// when the nib has no such window.
Status CreateWindowFromNib(NibRef nib, std::string_view name, WindowRef* out);
// Makes the controls into a parent view, in their order (so the first is
// rearmost); false when one could not be made (the rest are made).
bool CreateNibControls(const std::vector<NibControl>& controls, ViewRef parent);
// Makes the menu `name` (the caller releases it); kErrParamNotFound when
// there is none.
Status CreateMenuFromNib(NibRef nib, std::string_view name, MenuRef* out);
// Makes the root menu of the menu bar `name`: one item per menu, the menu
// hung under it.
Status CreateMenuBarFromNib(NibRef nib, std::string_view name, MenuRef* out);

} // namespace plat
