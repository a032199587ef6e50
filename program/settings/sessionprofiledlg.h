// The session profile editor's work on the data block, apart from its
// windows: the page table and which pages a run shows, the values the
// pages show in another form than the block keeps them, the text-pair
// tables of the user bar, the keyboard macros with the function keys and
// the automatic replies, and closing (apply, save, save under a new name).
//
// The tree dialog and its pages build on these; everything here works on a
// block and can run without a window. Main thread only, like the profile.
#pragma once

#include "program/settings/sessionprofile.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/vtypes.h"
#include "velmot/gui/wincontrols.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DATADIALOGPAGE;
class DATADIALOGTREE;
class SUBSYSAPI;
class WINDOW;

// What the profile editor asks of the program around it: the session's
// plug-in layers, the terminal fonts, the administrator's and the options
// password's say, and the dialogs of other parts. The defaults ask nobody:
// no layers, no fonts, editing allowed. Main thread only.
class SESSIONPROFILEDIALOGHOST {
public:
    virtual ~SESSIONPROFILEDIALOGHOST() = default;

    // Profile editing switched off (administrator file or command line).
    virtual bool EditingDisabled() { return false; }
    // The administrator's list of page titles to leave out.
    virtual STRING DisabledPages() { return STRING(""); }
    // The options password is set and was not given now.
    virtual bool PasswordRefused() { return false; }
    // An error box.
    virtual void ErrorMsg(char const* text) {}
    // An information box shown once for good under the key.
    virtual void InfoOnce(char const* title, char const* text, char const* key) {}
    // The profile file's path relative to the options folder.
    virtual STRING RelOptsPath(char const* file) { return STRING(file ? file : ""); }
    // The names of the 32 system colours.
    virtual void SystemColorNames(STRINGARRAY& names) {}
    // The screen palette's colour of an attribute's foreground and
    // background (for the colour preview).
    virtual void AttribToColors(int attrib, int fore, int back, COLORREF* foreRGB, COLORREF* backRGB);
    // The device (0), emulation (1) or transfer (2) layer of the session;
    // null when there is none.
    virtual SUBSYSAPI* Layer(int type) { return nullptr; }
    // Whether the live parameters of the running device and emulation are
    // the profile's (a profile that is not the running session's: no).
    virtual bool HasLiveParms() { return false; }

    // Font description texts: name and cell size taken apart and composed.
    virtual WSTRING FontName(wchar_t const* font);
    virtual void FontSize(wchar_t const* font, int* cellWidth, int* cellHeight);
    virtual WSTRING ComposeFont(wchar_t const* name, int cellWidth, int cellHeight);
    // The fixed-pitch fonts of a code page (names may repeat, one entry per
    // cell size), at most max of them.
    struct FONT {
        WSTRING Name;
        int CellWidth;
        int CellHeight;
    };
    virtual void FixedFonts(std::vector<FONT>& out, wchar_t const* onlyName, int codePage, bool bold, int max) {}
    // Whether two font names are the same font.
    virtual bool SameFont(wchar_t const* a, wchar_t const* b);

    // The system colour editor (the colour page's button) over `parent`.
    virtual void EditSystemColors(CONTROLPARENT parent) {}
    // The action assistant editing one text pair (key, value, on the user
    // bar the icon); false when it was cancelled or is not there.
    virtual bool EditPair(CONTROLPARENT parent, WSTRING& key, bool keyFixed, WSTRING& value, STRING* icon)
    {
        return false;
    }
    // The file-transfer options of the transfer page's button over
    // `parent`: the text of the protocol's options, changed in place.
    virtual void TransferOptions(CONTROLPARENT parent, STRING& options) {}
};

// One row of the page table: the page layout, the menu command (and session
// event) that opens it, and the extra number that tells apart two pages of
// one command.
struct SESSIONPROFILEPAGEROW {
    char const* Resource;
    int Command;
    int Extra;
};

class SESSIONPROFILEDIALOG {
public:
    // Flags of a run.
    static constexpr unsigned long HIDE_SAVEAS = 2;
    static constexpr unsigned long READONLY = 8;
    static constexpr unsigned long NO_LIVE_PARMS = 16;
    static constexpr unsigned long NO_DEVICE_PAGE = 0x100;
    static constexpr unsigned long NO_EMULATION_PAGE = 0x200;

    static constexpr int NUMPAGES = 12;
    static SESSIONPROFILEPAGEROW const Pages[NUMPAGES];

    SESSIONPROFILEDIALOG(SESSIONPROFILE& profile, SESSIONPROFILEDIALOGHOST& host);
    ~SESSIONPROFILEDIALOG();
    SESSIONPROFILEDIALOG(SESSIONPROFILEDIALOG const&) = delete;
    SESSIONPROFILEDIALOG& operator=(SESSIONPROFILEDIALOG const&) = delete;

    // The editor from opening to closing (SESSIONPROFILE::Dialog): `page` a
    // command of the page table (0 the first page), flags as above. 0 when
    // nothing changed, else the code of the button that closed it.
    int Run(int page, WINDOW const& parent, unsigned long flags, STRING* result);

    // What the pages work on during a run.
    SESSIONPROFILEDIALOGHOST& Host;
    SESSIONPROFILEDATA& Scratch() { return *ScratchBlock; }
    // The font chosen on the font page.
    WSTRING FontNameChosen;
    int FontWidth = 0;
    int FontHeight = 0;
    // The chosen module of each layer, and the names to choose from.
    STRING ModuleChosen[3];
    STRINGARRAY Modules[3];
    // The system colour names: plain, and after "(Standard)".
    STRINGARRAY ColorNames;
    STRINGARRAY ColorNamesStd;
    // The value of the character-set drop-downs, entry indexes.
    int CharsetIndex = 0;
    int KbdCharsetIndex = 0;
    // The anti-aliasing check box (0 off, 1 on, 2 mixed for the system's
    // choice).
    signed char AntialiasBox = 2;
    signed char FixedPerRowUsed = 0;

    // A page's title from the text of its menu item, the "~" marks already
    // removed: trailing "." cut, "-2" after the title of a second page.
    static STRING PageTitle(char const* itemText, int extra);
    // The rows of Pages a run shows, in table order: the flags leave out the
    // device and emulation pages, `leftOut` (the administrator's list) the
    // pages whose titles it names, ignoring case. `titles` holds the title
    // of every row of Pages.
    static std::vector<int> ShownPages(unsigned long flags, STRINGARRAY const& titles, STRINGARRAY const& leftOut);
    // The position among `shown` of the first page opened by `command`
    // (0, and a command no shown page has, give the first page).
    static int StartPage(std::vector<int> const& shown, int command);

    // The user-bar row count as the window page shows it: 0 (the bar sizes
    // itself) shows as 12 with its check box off.
    static void ShowFixedPerRow(SESSIONPROFILEDATA& scratch, bool* used);
    // The values the pages leave in another form than the block keeps them,
    // put back after the dialog: the row count (0 unless its box is on) and
    // the capture status, which is 2 whenever it is set.
    static void StoreShownValues(SESSIONPROFILEDATA& scratch, bool fixedPerRowUsed);
    // The keyboard's code page: the block keeps 0 for 1252.
    static int ShownKbdCodePage(int stored);
    static int StoredKbdCodePage(int chosen);

    // Closing with the code of the button that ended the dialog (0 for
    // cancel, "PUSH" 1 save, "PUSH" 2 save under a new name, anything else
    // applies without saving). The scratch block, its values already stored,
    // is adopted by the profile only when the run changes something: a save
    // under a new name writes the edited block and adopts it only when the
    // file was written. `result` receives the name saved under. A file that
    // could not be written is told through `host` (when given). Returns the
    // code, or 0 when nothing changed.
    static int Close(SESSIONPROFILE& profile, SESSIONPROFILEDATA const& scratch, uint32_t code, STRING* result,
                     SESSIONPROFILEDIALOGHOST* host = nullptr);

    // The layer pages: a module's option string is its own when it starts
    // with "[", the module's id and "]"; any other string (empty, or one
    // left by another module) gets the module's standard parameters when
    // the module is chosen.
    static bool OptionStringIsFor(char const* options, int id);
    // The font page: the code page of a character-set entry (437 when its
    // text holds "OEM" or "DOS", else 1252), and the code pages that list
    // the fonts of the OEM set rather than of the ANSI set.
    static int CharsetOfEntry(char const* entryText);
    static bool IsOemCodePage(int codePage);
    // The anti-aliasing setting (-1 the system's choice, 0 off, 1 on) and
    // the tri-state box that shows it.
    static signed char AntialiasToBox(int setting);
    static int BoxToAntialias(signed char box);

private:
    bool Open(WINDOW const& parent, unsigned long flags, int page);
    void PrepareScratch(unsigned long flags);
    void AddPageItems(DATADIALOGPAGE& page, int row);
    void AddRules(DATADIALOGPAGE& page, int row);
    void StoreScratch();
    STRING Text(char const* id) const;
    static STRING Charsets();

    SESSIONPROFILE& Profile;
    std::unique_ptr<SESSIONPROFILEDATA> ScratchBlock;
    std::unique_ptr<OPTSBASE> Opts;
    std::unique_ptr<DATADIALOGTREE> Tree;
    int FirstPage = 0;
    bool TerminalShown = false;
    bool FontsShown = false;
    DATADIALOGPAGE* TerminalPage = nullptr;
};

// A colour of the colour preview: when its target changes it fades from the
// colour shown to the new one in STEPS steps, one per timer tick.
class COLORFADE {
public:
    static constexpr int STEPS = 8;
    // The timer runs fast while a fade is under way.
    static constexpr int FADE_MS = 25;
    static constexpr int IDLE_MS = 125;

    // The first target is shown at once.
    void SetTarget(COLORREF target);
    // One timer tick: the next step of a fade.
    void Step();
    COLORREF Shown() const { return ShownColor; }
    bool Fading() const { return StepsDone < STEPS; }

private:
    bool Known = false;
    COLORREF From = 0;
    COLORREF Target = 0;
    COLORREF ShownColor = 0;
    int StepsDone = STEPS;
};

// The blink phase of the colour preview: flips on a timer tick when at
// least FLIP_MS have passed since the last flip.
class BLINKPHASE {
public:
    static constexpr uint64_t FLIP_MS = 501;
    explicit BLINKPHASE(uint64_t nowMs) : LastFlip(nowMs) {}
    // True when the phase flipped.
    bool Tick(uint64_t nowMs);
    bool On() const { return Phase; }

private:
    uint64_t LastFlip;
    bool Phase = true;
};

// A table of text pairs of one text-pair page. Used rows stand at the front
// (profiles are packed on loading), so a list position is a table index.
class SESSIONPROFILEPAIRS {
public:
    enum TABLE { USERBAR, KEYBOARD, AUTOACTION };
    static constexpr int KEYCHARS = 32;
    static constexpr int VALUECHARS = 196;
    static constexpr int ICONCHARS = 5;
    static constexpr int NUMFKEYS = 24;

    // The table of a page layout; false for any other page.
    static bool TableOf(char const* pageResource, TABLE* table);

    SESSIONPROFILEPAIRS(SESSIONPROFILEDATA& block, TABLE table);

    int Rows() const;
    // Rows with a key, counted from the front.
    int Used() const;
    wchar_t* Key(int row);
    wchar_t* Value(int row);
    // The icon that moves with a user-bar row; null on the other tables.
    char* Icon(int row);

    // Moves the rows from `row` (the first when negative) down by one and
    // empties `row`; false, changing nothing, when the last row is in use
    // (the list is full).
    bool Insert(int row);
    // Moves the rows after `row` up by one and empties the last.
    void Delete(int row);
    // Swaps two rows (key, value, icon); false when one is outside.
    bool Swap(int row, int other);

    // The label line of a pair, "name: (kind) text": a value that starts
    // with "^" is a command word up to the first "=" (lower case, without
    // the "^"); anything else is sent. Empty for an empty value.
    static std::wstring Label(wchar_t const* key, wchar_t const* value);

    // The function keys (keyboard table): "F1".."F12", then the shift text
    // with "F1".."F12".
    static std::wstring FKeyName(int index, wchar_t const* shiftText);
    // The list entry: the name, with " *" when the key has a value.
    std::wstring FKeyEntry(int index, wchar_t const* shiftText) const;
    wchar_t* FKeyValue(int index);
    // Deleting on the list of function keys clears that key alone: the keys
    // are fixed, their values do not move to other keys.
    void ClearFKey(int index);

    // The buttons of a list of `count` entries in a table of `rows` with
    // `selection` (-1: none).
    struct BUTTONS {
        bool Insert, Edit, Delete, Up, Down;
    };
    static BUTTONS Buttons(int count, int rows, int selection);

private:
    void Copy(int to, int from);
    void Empty(int row);

    SESSIONPROFILEDATA& Block;
    TABLE Table;
};
