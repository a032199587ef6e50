// The session profile editor's work on the data block (see
// sessionprofiledlg.h).
#include "program/settings/sessionprofiledlg.h"

#include "plugins/sdk/subsysapi.h"
#include "program/settings/optsdialog.h"
#include "program/settings/programsettingsdlg.h"
#include "program/settings/sessionprofilepages.h"
#include "program/shell/helper.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/datadialogbooks.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winmenu.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <strings.h>

namespace {

// The four characters "PUSH" packed into one number: the base of the close codes that Close tells
// apart, where kPush + 1 writes the profile under its current file name and kPush + 2 asks for a
// new name first.
constexpr uint32_t kPush = ('P' << 24) | ('U' << 16) | ('S' << 8) | 'H';
// One row per user-bar button, matching the 50 slots of UserIcon, UserDesc and UserValue.
constexpr int kUserBarRows = 50;
// The row count of the keyboard and automatic-action tables, matching the 32 slots of
// AutoMacShort, AutoMacLong, AutoReplyIn and AutoReplyOut.
constexpr int kTableRows = 32;
// What the buttons-per-row spin box shows when the profile stores 0; StoreShownValues turns it
// back into 0 unless the box was checked.
constexpr int kFixedPerRowShown = 12;
// The most modules read from a layer's list; Open also clamps the count the layer reports to this.
constexpr int kMaxModules = 32;
constexpr int kNumColors = 32;

void* const kProfileDlgStrings = const_cast<char*>("Settings");

// A control id from a four-character kind and a number, e.g. ("CHEC", 46) for the window page's
// fixed-per-row box.
CONTROLID ProfileId(char const (&kind)[5], int number)
{
    return CONTROLID{plat::FourCC(kind), number};
}

using DB = DATADIALOGBASE;

// The option strings of a layer, by module id.
char (*LayerOptions(SESSIONPROFILEDATA& d, int type))[128]
{
    switch (type) {
    case 0:
        return d.DeviceOpts;
    case 1:
        return d.EmulationOpts;
    default:
        return d.TransferOpts;
    }
}

// Uses the same type numbering as LayerOptions and returns the field that holds the layer's active
// module id.
int32_t* ActiveId(SESSIONPROFILEDATA& d, int type)
{
    return type == 0 ? &d.ActiveDevice : type == 1 ? &d.ActiveEmulation : &d.ActiveTransfer;
}

// A menu item's text without its mnemonic marks.
STRING WithoutMarks(STRING const& text)
{
    // Drops every '~' and '&' wherever it stands, so "~Save" and "&Save" both give "Save".
    std::string out;
    for (char const* p = text.Buf(); *p; ++p)
        if (*p != '~' && *p != '&')
            out += *p;
    return STRING(out.c_str());
}

// The entries of a list as one text, "|" between them.
STRING Joined(STRINGARRAY const& items)
{
    // Starts from an empty text, so an empty list gives "" and {"a","b"} gives "a|b".
    STRING out("");
    for (int i = 0; i < items.NumItems(); ++i) {
        if (i)
            out.Append("|");
        out.Append(items[i]->Buf());
    }
    return out;
}

} // namespace

// Each row holds a dialog resource, the menu command whose title it borrows and an extra number.
// The two transfer pages share command 8250 and differ only in the extra (0 and 2), so code that
// picks a page uses Command * 10 + Extra, e.g. 82502 for the second transfer page.
SESSIONPROFILEPAGEROW const SESSIONPROFILEDIALOG::Pages[NUMPAGES] = {
    {"DLG_WIN_OPTS_TERMINAL", 8240, 0},  {"DLG_WIN_OPTS_FONTS", 8281, 0},     {"DLG_WIN_OPTS_COLORS", 8270, 0},
    {"DLG_WIN_OPTS_DEVICE", 8235, 0},    {"DLG_WIN_OPTS_EMULATION", 8255, 0}, {"DLG_WIN_OPTS_TRANSFER", 8250, 0},
    {"DLG_WIN_OPTS_TRANSFER2", 8250, 2}, {"DLG_WIN_OPTS_LOGGING", 8285, 0},   {"DLG_WIN_OPTS_WINDOW", 8280, 0},
    {"DLG_WIN_OPTS_USERBAR", 8287, 0},   {"DLG_WIN_OPTS_KEYBOARD", 8288, 0},  {"DLG_WIN_OPTS_AUTOACTION", 8286, 0},
};

// ---------------------------------------------------------------------------
// Pages

STRING SESSIONPROFILEDIALOG::PageTitle(char const* itemText, int extra)
{
    // A null item text gives an empty title; trailing dots of a menu item are cut, so
    // "Terminal..." becomes "Terminal".
    std::string title = itemText ? itemText : "";
    while (!title.empty() && title.back() == '.')
        title.pop_back();
    // Gives the second transfer page a title of its own, as it shares its menu item with the
    // first.
    if (extra == 2)
        title += "-2";
    return STRING(title.c_str());
}

// Returns row indices into Pages. A row is left out by the two page flags or when its title
// matches an entry of leftOut without regard to case; rows without a title are never left out by
// name.
std::vector<int> SESSIONPROFILEDIALOG::ShownPages(unsigned long flags, STRINGARRAY const& titles,
                                                  STRINGARRAY const& leftOut)
{
    std::vector<int> shown;
    for (int i = 0; i < NUMPAGES; ++i) {
        if ((flags & NO_DEVICE_PAGE) && Pages[i].Command == 8235)
            continue;
        if ((flags & NO_EMULATION_PAGE) && Pages[i].Command == 8255)
            continue;
        bool skip = false;
        if (i < titles.NumItems()) {
            for (int k = 0; k < leftOut.NumItems() && !skip; ++k)
                skip = stricmp(leftOut[k]->Buf(), titles[i]->Buf()) == 0;
        }
        if (!skip)
            shown.push_back(i);
    }
    return shown;
}

// Returns a position within shown, not a Pages row. When no shown page has the command, for
// instance the 0 that asks for the first page, the result is 0.
int SESSIONPROFILEDIALOG::StartPage(std::vector<int> const& shown, int command)
{
    for (size_t k = 0; k < shown.size(); ++k) {
        if (Pages[shown[k]].Command == command)
            return static_cast<int>(k);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Values shown in another form

void SESSIONPROFILEDIALOG::ShowFixedPerRow(SESSIONPROFILEDATA& scratch, bool* used)
{
    *used = scratch.UserButtonFixedPerRow != 0;
    // A stored 0 means no fixed count, so the spin box shows kFixedPerRowShown with its check box
    // cleared.
    if (!*used)
        scratch.UserButtonFixedPerRow = kFixedPerRowShown;
}

// Undoes the changes PrepareScratch and ShowFixedPerRow made for display. A cleared box stores 0
// whatever the spin box holds, and a set capture status goes back to the 2 that the file keeps, so
// 1 becomes 2.
void SESSIONPROFILEDIALOG::StoreShownValues(SESSIONPROFILEDATA& scratch, bool fixedPerRowUsed)
{
    if (!fixedPerRowUsed)
        scratch.UserButtonFixedPerRow = 0;
    scratch.CaptStatus = scratch.CaptStatus ? 2 : 0;
}

int SESSIONPROFILEDIALOG::ShownKbdCodePage(int stored)
{
    // Without this a stored 0 would match no entry of the list and come
    // back from the dialog as an unknown code page.
    return stored == 0 ? 1252 : stored;
}

// The inverse of ShownKbdCodePage: choosing 1252 stores 0, so a profile that held 1252 comes back
// with 0.
int SESSIONPROFILEDIALOG::StoredKbdCodePage(int chosen)
{
    return chosen == 1252 ? 0 : chosen;
}

// ---------------------------------------------------------------------------
// Closing

int SESSIONPROFILEDIALOG::Close(SESSIONPROFILE& profile, SESSIONPROFILEDATA const& scratch, uint32_t code,
                                STRING* result, SESSIONPROFILEDIALOGHOST* host)
{
    // The name is cleared first, so every path that saves nothing returns an empty name.
    if (result)
        *result = "";
    if (code == 0)
        return 0;
    // A save that wrote nothing says so: the dialog is gone by now, and
    // without a word the user would take the file for written.
    auto cannotSave = [host] {
        if (host)
            host->ErrorMsg(OSYS::GetStringFromResource("IDS_CANT_SAVE_OPTS").Buf());
    };
    // Save-as: profile.Save writes the profile's own block, so the scratch block is swapped in for
    // the call and the old block is put back when nothing was written.
    if (code == kPush + 2) {
        // The file is written from the edited block; the profile keeps its
        // block (and its name) when no file was written.
        auto kept = std::make_unique<SESSIONPROFILEDATA>();
        // The backup lives on the heap, as the block holds many wide-text tables.
        memcpy(kept.get(), &profile.data, sizeof profile.data);
        memcpy(&profile.data, &scratch, sizeof profile.data);
        int const saved = profile.Save(nullptr, result);
        // Save returns 0 for a failed write and -1 when the user cancelled the file question; both
        // keep the old block and report 0 to the caller.
        if (saved <= 0) {
            memcpy(&profile.data, kept.get(), sizeof profile.data);
            if (result)
                *result = "";
            // A cancelled file question (-1) is the user's own choice.
            if (saved == 0)
                cannotSave();
            return 0;
        }
        return static_cast<int>(code);
    }
    // Any other nonzero code takes the edits over into the profile, whether or not a file is
    // written afterwards.
    memcpy(&profile.data, &scratch, sizeof profile.data);
    if (code == kPush + 1) {
        // A failed write leaves the edits in the block for the session;
        // the file keeps what it had.
        FILENAME const path = profile.GetCurrentFilename();
        // Saves under the current file name, so the user is asked nothing; any result other than 1
        // is reported as an error.
        if (profile.Save(path.Buf(), result) != 1)
            cannotSave();
    }
    return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// The host's defaults

void SESSIONPROFILEDIALOGHOST::AttribToColors(int, int fore, int back, COLORREF* foreRGB, COLORREF* backRGB)
{
    // Without a screen: the sixteen colours of a plain terminal.
    static COLORREF const kPalette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                          0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                          0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    *foreRGB = kPalette[fore & 15];
    *backRGB = kPalette[back & 15];
}

// Without a screen the font text stands for its own name, and FontSize reports 0 by 0 cells.
WSTRING SESSIONPROFILEDIALOGHOST::FontName(wchar_t const* font)
{
    return WSTRING(font ? font : L"");
}

void SESSIONPROFILEDIALOGHOST::FontSize(wchar_t const*, int* cellWidth, int* cellHeight)
{
    *cellWidth = *cellHeight = 0;
}

// Leaves out the width and height and returns only the name.
WSTRING SESSIONPROFILEDIALOGHOST::ComposeFont(wchar_t const* name, int, int)
{
    return WSTRING(name ? name : L"");
}

// A null font counts as the empty text, so two nulls are the same font.
bool SESSIONPROFILEDIALOGHOST::SameFont(wchar_t const* a, wchar_t const* b)
{
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

// ---------------------------------------------------------------------------
// The tree dialog

SESSIONPROFILEDIALOG::SESSIONPROFILEDIALOG(SESSIONPROFILE& profile, SESSIONPROFILEDIALOGHOST& host)
    : Host(host), Profile(profile)
{
}

SESSIONPROFILEDIALOG::~SESSIONPROFILEDIALOG() = default;

// The character-set list is read from the "HostDirectory" strings, not from the profile dialog's
// own ones.
STRING SESSIONPROFILEDIALOG::Charsets()
{
    return OSYS::GetStringFromResource("IDS_CHARSETS", const_cast<char*>("HostDirectory"));
}

// Every text the editor looks up comes from the "Settings" strings.
STRING SESSIONPROFILEDIALOG::Text(char const* id) const
{
    return OSYS::GetStringFromResource(id, kProfileDlgStrings);
}

// Maps the three-valued AntiAliasing onto a tri-state box: 1 to 1, 0 to 0, and -1 or any other
// value to 2, the third state.
signed char SESSIONPROFILEDIALOG::AntialiasToBox(int setting)
{
    return setting == 1 ? 1 : setting == 0 ? 0 : 2;
}

// The inverse mapping: 1 and 0 pass through, and any other box state, including 2, stores -1.
int SESSIONPROFILEDIALOG::BoxToAntialias(signed char box)
{
    return box == 1 ? 1 : box == 0 ? 0 : -1;
}

int SESSIONPROFILEDIALOG::Run(int page, WINDOW const& parent, unsigned long flags, STRING* result)
{
    LOGIT("SESSIONPROFILE::Dialog page= %d, flags= 0x%lx\n", page, flags);
    if (result)
        *result = "";
    // When the host forbids editing or refuses the password, the editor returns 0, meaning nothing
    // changed, before any state is touched.
    if (Host.EditingDisabled() || Host.PasswordRefused())
        return 0;
    // Only one editor may run on a profile; a second call is reported through the assertion and
    // returns 0.
    if (Profile.InDialog) {
        AssertMsg(0, "!this->InDialog", "sessionprofiledlg", __LINE__);
        return 0;
    }
    // Cleared again at the end of this method on every path past this point, including a failed
    // Open.
    Profile.InDialog = 1;
    int code = 0;
    if (Open(parent, flags, page)) {
        code = Tree->Process(FirstPage);
        // The pages are gone before the block is stored: their items have
        // left their values in the scratch block when the dialog ended.
        Tree.reset();
        if (code)
            StoreScratch();
        // Process returns 0 when the dialog was cancelled; Close then changes nothing and returns
        // 0.
        code = Close(Profile, *ScratchBlock, static_cast<uint32_t>(code), result, &Host);
    }
    // Open can fail after making the tree and scratch block, so everything is released here
    // whatever happened.
    Tree.reset();
    Opts.reset();
    ScratchBlock.reset();
    Profile.InDialog = 0;
    LOGIT("SESSIONPROFILE::Dialog done, result= %d\n", code);
    return code;
}

// Fills the scratch block the pages edit and the members that show some of its values in another
// form. Open calls it after making the block and before binding the options list to it.
void SESSIONPROFILEDIALOG::PrepareScratch(unsigned long flags)
{
    SESSIONPROFILEDATA& d = *ScratchBlock;
    // The editor works on a copy of the profile's block; the profile itself changes only in Close.
    memcpy(&d, &Profile.data, sizeof d);
    FontNameChosen = Host.FontName(d.WinFont);
    Host.FontSize(d.WinFont, &FontWidth, &FontHeight);
    for (int type = 0; type < 3; ++type) {
        SUBSYSAPI* layer = Host.Layer(type);
        if (!layer)
            continue;
        int const id = *ActiveId(d, type);
        // The slot counts of DeviceOpts, EmulationOpts and TransferOpts, so id can index the
        // option strings.
        int const count = type == 2 ? 24 : type == 0 ? 24 : 32;
        // The live string is the profile's only while the running module is
        // the one the profile names.
        if (!(flags & NO_LIVE_PARMS) && type < 2 && Host.HasLiveParms() && id >= 0 && id < count &&
            layer->QueryIDFromCurrent() == id) {
            // One byte more than the query may fill, so the string stays terminated even when the
            // layer writes all 128 bytes.
            char live[129] = {};
            layer->QueryParm(live, 128);
            live[128] = 0;
            OPTSBASE::CopyText(LayerOptions(d, type)[id], 128, live);
        }
        // The module's name selects its entry in the layer's list box; an id the layer does not
        // know leaves the entry empty.
        STRING const name = layer->QueryNameFromID(id);
        ModuleChosen[type] = name.Buf() ? name : STRING("");
    }
    // The file keeps 2 for a set capture status; the box shows it as set
    // (2 would be its third state).
    d.CaptStatus = d.CaptStatus ? 1 : 0;
    // FixedPerRowUsed keeps whether a count was stored, as ShowFixedPerRow puts a visible count
    // into the block.
    bool used = false;
    ShowFixedPerRow(d, &used);
    FixedPerRowUsed = used ? 1 : 0;
    AntialiasBox = AntialiasToBox(d.AntiAliasing);
    CharsetIndex = HELPER::CharsetToIndex(d.CodePage);
    // A keyboard code page of 0 is shown as 1252 before it is looked up in the character-set list.
    KbdCharsetIndex = HELPER::CharsetToIndex(ShownKbdCodePage(d.KbdCodePage));
}

// Makes the tree dialog and everything its pages need, in order: names of pages, colours and
// modules, then the scratch block and its options list, then the tree and its lazy pages. It
// returns false when the tree could not be made or no page is left to show.
bool SESSIONPROFILEDIALOG::Open(WINDOW const& parent, unsigned long flags, int page)
{
    // The pages the host disabled, matched against page titles by ShownPages.
    STRINGARRAY const leftOut = PROGRAMSETTINGSDIALOG::SplitPageList(Host.DisabledPages().Buf());
    // The introduction is shown only once; the last argument is the key under which that is
    // remembered.
    Host.InfoOnce(Text("IDS_TITLEHINT").Buf(), Text("IDS_SESSIONPROFILEHINT").Buf(), "SessionProfileIntro");

    STRINGARRAY titles;
    MENU const menu("IDM_POPUP_OPT");
    for (SESSIONPROFILEPAGEROW const& row : Pages) {
        // A page's title is the text of its menu item; with no menu, or no item for the command, a
        // text from the strings is used instead.
        STRING item = menu.GetMenuRef() ? menu.GetMenuItemText(static_cast<uint32_t>(row.Command), false) : STRING("");
        // The automatic replies have no item of their own in the menu.
        if (item.IsEmpty())
            item = Text(row.Command == 8286 ? "IDS_CMD_PAGEAUTOREPLY" : "IDS_CMD_PROFILE");
        titles.AppendItem(PageTitle(WithoutMarks(item).Buf(), row.Extra));
    }
    STRINGARRAY system;
    Host.SystemColorNames(system);
    // ColorNames holds the 32 colour names, and a colour without a system name is shown by its
    // number.
    ColorNames = STRINGARRAY();
    ColorNamesStd = STRINGARRAY();
    // ColorNamesStd holds the same 32 names behind one extra first entry for the standard colour;
    // the blink, italic, bold, cursor and mark colours use this list.
    ColorNamesStd.AppendItem(Text("IDS_STANDARDCOLOR"));
    for (int i = 0; i < kNumColors; ++i) {
        STRING name = i < system.NumItems() ? *system[i] : STRING("");
        if (name.IsEmpty())
            name.Format("%d", i);
        ColorNames.AppendItem(name);
        ColorNamesStd.AppendItem(name);
    }
    for (int type = 0; type < 3; ++type) {
        Modules[type] = STRINGARRAY();
        SUBSYSAPI* layer = Host.Layer(type);
        if (!layer)
            continue;
        // QueryList fills names with pointers into buffer, one 64-byte slot for each of up to
        // kMaxModules modules.
        char* names[kMaxModules + 1] = {};
        auto buffer = std::make_unique<char[]>(kMaxModules * 64);
        int ids[kMaxModules + 1] = {};
        int const n = std::min(layer->QueryList(names, buffer.get(), ids, kMaxModules, 0, 0), kMaxModules);
        for (int i = 0; i < n; ++i)
            if (names[i])
                Modules[type].AppendItem(STRING(names[i]));
    }

    // The block must exist and be filled before the options list is bound to it, as the pages take
    // their values from it.
    ScratchBlock = std::make_unique<SESSIONPROFILEDATA>();
    PrepareScratch(flags);
    // The profile's options list is bound to the scratch block, so the pages edit the copy and
    // never the profile.
    Opts = std::make_unique<OPTSBASE>(ScratchBlock.get(), SESSIONPROFILE::Optlist, -1);
    Opts->SetMultiPaged();

    Tree = std::make_unique<DATADIALOGTREE>("DLG_WIN_OPTS_ALL_TREE", parent, ProfileId("IDC_", 1), ProfileId("RECT", 1),
                                            ProfileId("RECT", 2));
    if (!Tree->IsValid())
        return false;
    STRING title = Tree->GetText();
    title.FormatAppend(" (%s)", Host.RelOptsPath(Profile.GetCurrentFilename().Buf()).Buf());
    // A file that cannot be written, or the READONLY flag, marks the title, disables the PUSH 1
    // button and makes OK the default button.
    if (!Profile.GetCurrentFilename().IsWriteable() || (flags & READONLY)) {
        title.FormatAppend(" (%s)", Text("IDS_READONLY").Buf());
        Tree->EnableControl(ProfileId("PUSH", 1), false);
        PUSHBUTTON(Tree->GetControlParent(), ProfileId("OKAY", 0)).MakeDefaultButton(1);
    }
    Tree->SetText(title.Buf());
    // Hides the save-as button; Close still handles its code if it comes.
    if (flags & HIDE_SAVEAS)
        CONTROL(Tree->GetControlParent(), ProfileId("PUSH", 2)).Show(false);

    std::vector<int> const shown = ShownPages(flags, titles, leftOut);
    // page is a menu command, and StartPage turns it into the position of that page among those
    // shown.
    FirstPage = StartPage(shown, page);
    TerminalShown = FontsShown = false;
    TerminalPage = nullptr;
    // A page is made when the user first turns to it: the editor opens
    // with the one page it shows.
    for (int row : shown) {
        // Each page is made by this function the first time it is shown; a null result means the
        // page could not be made.
        Tree->AddPageLater(titles[row]->Buf(), [this, row]() -> DATADIALOGPAGE* {
            DATADIALOGPAGE* p = SESSIONPROFILEPAGES::Make(*this, row, Tree->GetControlParent(),
                                                          Tree->GetSharedRules(), Tree->GetSharedRuleCount());
            if (!p)
                return nullptr;
            // Binds the controls of the options list on this page to the scratch block; the items
            // below add the values the list does not cover.
            DATAOPTSDIALOG binder(*p);
            Opts->AssocAll(&binder, p->GetControlParent());
            AddPageItems(*p, row);
            AddRules(*p, row);
            return p;
        });
    }
    // False when every page was left out, and Run then skips the dialog.
    return Tree->GetPageCount() > 0;
}

// Adds the controls whose values need a list text, a tri-state box or a member of this dialog. The
// terminal and fonts pages also note that they were shown.
void SESSIONPROFILEDIALOG::AddPageItems(DATADIALOGPAGE& page, int row)
{
    SESSIONPROFILEDATA& d = *ScratchBlock;
    CONTROLPARENT const parent = page.GetControlParent();
    auto list = [&](int number, int32_t* value, char const* resource) {
        page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", number), value, Text(resource).Buf()));
    };
    // The same Command * 10 + Extra key as in AddRules, so the two transfer pages get different
    // items.
    switch (Pages[row].Command * 10 + Pages[row].Extra) {
    case 82400: // terminal
        TerminalShown = true;
        TerminalPage = &page;
        list(9, &d.JumpScroll, "IDS_SCROLLJUMPMODES");
        list(18, &d.TimeoutControl, "IDS_TIMEOUTMODES");
        list(21, &d.CursorBlink, "IDS_CURSORHIGHLIGHTS");
        break;
    case 82810: // fonts
        FontsShown = true;
        page.AddItem(new CHECKDATADIALOGITEM(ProfileId("CHEC", 49), &AntialiasBox));
        CHECKBOX(parent, ProfileId("CHEC", 49)).SetTriState(true);
        page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", 10), &CharsetIndex,
                                            Charsets().Buf()));
        break;
    case 82700: { // colours
        page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", 2), &d.ColorBack, Joined(ColorNames).Buf()));
        page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", 3), &d.ColorFore, Joined(ColorNames).Buf()));
        struct {
            int Number;
            int32_t* Value;
        } const others[] = {{12, &d.ColorBlink}, {13, &d.ColorItalic}, {14, &d.ColorBold},
                            {15, &d.ColorCursor}, {20, &d.ColorMark}};
        for (auto const& o : others)
            page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", o.Number), o.Value, Joined(ColorNamesStd).Buf()));
        break;
    }
    case 82350: // device
    case 82550: // emulation
    case 82500: { // transfer
        // Rows 3, 4 and 5 of Pages are the device, emulation and transfer pages, giving layer
        // types 0, 1 and 2.
        int const type = row == 3 ? 0 : row == 4 ? 1 : 2;
        page.AddItem(new LISTSTRINGDATADIALOGITEM(ProfileId("LIST", type + 1), ModuleChosen[type], Modules[type]));
        if (type == 2)
            list(4, &d.AsciiCRLF, "IDS_XFERASC_OPTIONS");
        break;
    }
    case 82502: // transfer, second page
        list(5, &d.ExistActionOldDate, "IDS_XFEREXIST_OPTIONS");
        list(6, &d.ExistActionSameDate, "IDS_XFEREXIST_OPTIONS");
        list(7, &d.ExistActionNewerDate, "IDS_XFEREXIST_OPTIONS");
        list(8, &d.ExistActionNoDate, "IDS_XFEREXIST_OPTIONS");
        break;
    case 82800: // window
        page.AddItem(new CHECKDATADIALOGITEM(ProfileId("CHEC", 46), &FixedPerRowUsed));
        // The count is bound to the block, while the check box beside it decides in
        // StoreShownValues whether it is kept.
        page.AddItem(new SPINDATADIALOGITEM(ProfileId("EDIT", 21), &d.UserButtonFixedPerRow, 1, 50));
        // These two boxes get a third state in the control only; their values come from the
        // options list.
        for (int number : {35, 48})
            CHECKBOX(parent, ProfileId("CHEC", number)).SetTriState(true);
        break;
    case 82880: // keyboard
        list(17, &d.ScrlLock, "IDS_SCROLLLOCKMODES");
        page.AddItem(new LISTDATADIALOGITEM(ProfileId("DROP", 11), &KbdCharsetIndex,
                                            Charsets().Buf()));
        break;
    default:
        break;
    }
}

// Adds the rules that grey one control by the state of another on the same page; the last argument
// is the text or index the rule compares with.
void SESSIONPROFILEDIALOG::AddRules(DATADIALOGPAGE& page, int row)
{
    CONTROLPARENT const none{};
    auto rule = [&](CONTROLID controlled, CONTROLID depending, DB::DISABLETYPE type, char const* text) {
        page.AutoDisable(none, controlled, none, depending, type, text);
    };
    switch (Pages[row].Command * 10 + Pages[row].Extra) {
    case 82400: // terminal
        rule(ProfileId("CHEC", 45), ProfileId("CHEC", 11), DB::DISABLE_IFNOTSET, "");
        rule(ProfileId("EDIT", 9), ProfileId("CHEC", 28), DB::DISABLE_IFNOTSET, "");
        // Both controls are greyed when EDIT 20 holds "0" or is left empty.
        for (CONTROLID const c : {ProfileId("DROP", 18), ProfileId("EDIT", 23)}) {
            rule(c, ProfileId("EDIT", 20), DB::DISABLE_IFTEXT, "0");
            rule(c, ProfileId("EDIT", 20), DB::DISABLE_IFNOTSET, "");
        }
        // EDIT 23 is greyed as well when the second entry of DROP 18 is chosen.
        rule(ProfileId("EDIT", 23), ProfileId("DROP", 18), DB::DISABLE_IFINDEX, "1");
        break;
    case 82550: // emulation
        rule(ProfileId("EDIT", 10), ProfileId("CHEC", 44), DB::DISABLE_IFNOTSET, "");
        break;
    case 82810: // fonts
        rule(ProfileId("DROP", 19), ProfileId("RADI", 11), DB::DISABLE_IFSET, "");
        // The four controls of the custom cell size are greyed while RADI 12 is set.
        for (CONTROLID const c : {ProfileId("TEXT", 1), ProfileId("TEXT", 2), ProfileId("EDIT", 16), ProfileId("EDIT", 17)})
            rule(c, ProfileId("RADI", 12), DB::DISABLE_IFSET, "");
        break;
    case 82800: // window
        // The count spin box works only while its fixed-per-row box is checked.
        rule(ProfileId("EDIT", 21), ProfileId("CHEC", 46), DB::DISABLE_IFNOTSET, "");
        rule(ProfileId("CHEC", 24), ProfileId("CHEC", 22), DB::DISABLE_IFNOTSET, "");
        rule(ProfileId("CHEC", 37), ProfileId("CHEC", 24), DB::DISABLE_IFSET, "");
        break;
    default:
        break;
    }
}

// Turns the dialog's members back into block values after the pages are gone and before Close
// copies the block into the profile.
void SESSIONPROFILEDIALOG::StoreScratch()
{
    SESSIONPROFILEDATA& d = *ScratchBlock;
    WSTRING const font = Host.ComposeFont(FontNameChosen.Buf(), FontWidth, FontHeight);
    // At most 63 characters are copied and the last slot is set to 0, so a longer composed font is
    // cut short but stays terminated.
    wcsncpy(d.WinFont, font.Buf(), 63);
    d.WinFont[63] = 0;
    for (int type = 0; type < 3; ++type) {
        SUBSYSAPI* layer = Host.Layer(type);
        // A module name the layer cannot resolve keeps the block's old active id.
        if (layer && ModuleChosen[type].NotEmpty()) {
            int const id = layer->QueryIDFromName(ModuleChosen[type].Buf());
            if (id >= 0)
                *ActiveId(d, type) = id;
        }
    }
    d.AntiAliasing = static_cast<signed char>(BoxToAntialias(AntialiasBox));
    StoreShownValues(d, FixedPerRowUsed != 0);
    int const codePage = HELPER::CharsetFromIndex(CharsetIndex);
    // A character-set index that gives no code page keeps the stored one, and the same holds for
    // the keyboard's below.
    if (codePage > 0)
        d.CodePage = codePage;
    int const kbd = HELPER::CharsetFromIndex(KbdCharsetIndex);
    if (kbd > 0)
        d.KbdCodePage = StoredKbdCodePage(kbd);
}

// A new dialog object is made for each call and lives only while it runs.
int SESSIONPROFILE::Dialog(int page, WINDOW const& parent, unsigned long flags, STRING* result,
                           SESSIONPROFILEDIALOGHOST& host)
{
    SESSIONPROFILEDIALOG dialog(*this, host);
    return dialog.Run(page, parent, flags, result);
}

// ---------------------------------------------------------------------------
// Layer and font pages

bool SESSIONPROFILEDIALOG::OptionStringIsFor(char const* options, int id)
{
    // Checks for a leading "[id]" on an option string: "[5]..." is for id 5, while "[]", "[5x" or
    // a string without '[' is not.
    if (!options || options[0] != '[')
        return false;
    char* end = nullptr;
    long const read = strtol(options + 1, &end, 10);
    return end != options + 1 && *end == ']' && read == id;
}

// Any entry whose text holds "OEM" or "DOS" counts as code page 437, and every other entry,
// including a null one, counts as 1252.
int SESSIONPROFILEDIALOG::CharsetOfEntry(char const* entryText)
{
    if (entryText && (strstr(entryText, "OEM") || strstr(entryText, "DOS")))
        return 437;
    return 1252;
}

// True only for the four code pages listed.
bool SESSIONPROFILEDIALOG::IsOemCodePage(int codePage)
{
    return codePage == 437 || codePage == 737 || codePage == 852 || codePage == 866;
}

// ---------------------------------------------------------------------------
// The colour preview's timing

void COLORFADE::SetTarget(COLORREF target)
{
    // The first target is shown at once with all steps marked done, so the first colour does not
    // fade in.
    if (!Known) {
        Known = true;
        Target = ShownColor = target;
        StepsDone = STEPS;
        return;
    }
    // Asking again for the current target does not restart a fade that is running.
    if (target == Target)
        return;
    // A new fade starts from the colour shown now, even in the middle of an earlier fade.
    From = ShownColor;
    Target = target;
    StepsDone = 0;
}

void COLORFADE::Step()
{
    if (!Fading())
        return;
    ++StepsDone;
    // The blend share is StepsDone * 100 / STEPS percent; the last step sets Target itself, so
    // integer division cannot leave the colour short of it.
    ShownColor = StepsDone == STEPS ? Target : OSYS::CalcColorBlend(From, Target, StepsDone * 100 / STEPS);
}

bool BLINKPHASE::Tick(uint64_t nowMs)
{
    // Flips only when at least FLIP_MS have passed since the last flip. LastFlip takes the tick's
    // time, not the planned one, so a late tick delays all later flips.
    if (nowMs < LastFlip + FLIP_MS)
        return false;
    LastFlip = nowMs;
    Phase = !Phase;
    return true;
}

// ---------------------------------------------------------------------------
// Text pairs

bool SESSIONPROFILEPAIRS::TableOf(char const* pageResource, TABLE* table)
{
    // Maps a page's dialog resource to its table; a null or unknown resource returns false and
    // leaves table unchanged.
    static struct {
        char const* Resource;
        TABLE Table;
    } const kTables[] = {
        {"DLG_WIN_OPTS_USERBAR", USERBAR},
        {"DLG_WIN_OPTS_KEYBOARD", KEYBOARD},
        {"DLG_WIN_OPTS_AUTOACTION", AUTOACTION},
    };
    for (auto const& t : kTables) {
        if (pageResource && strcmp(pageResource, t.Resource) == 0) {
            *table = t.Table;
            return true;
        }
    }
    return false;
}

SESSIONPROFILEPAIRS::SESSIONPROFILEPAIRS(SESSIONPROFILEDATA& block, TABLE table) : Block(block), Table(table) {}

int SESSIONPROFILEPAIRS::Rows() const
{
    // The table's row count, equal to the size of its arrays in the block.
    return Table == USERBAR ? kUserBarRows : kTableRows;
}

// Counts the rows before the first one with an empty key; rows after a gap are not counted.
int SESSIONPROFILEPAIRS::Used() const
{
    int n = 0;
    while (n < Rows() && const_cast<SESSIONPROFILEPAIRS*>(this)->Key(n)[0] != 0)
        ++n;
    return n;
}

wchar_t* SESSIONPROFILEPAIRS::Key(int row)
{
    switch (Table) {
    case USERBAR:
        return Block.UserDesc[row];
    case KEYBOARD:
        return Block.AutoMacShort[row];
    default:
        return Block.AutoReplyIn[row];
    }
}

wchar_t* SESSIONPROFILEPAIRS::Value(int row)
{
    switch (Table) {
    case USERBAR:
        return Block.UserValue[row];
    case KEYBOARD:
        return Block.AutoMacLong[row];
    default:
        return Block.AutoReplyOut[row];
    }
}

char* SESSIONPROFILEPAIRS::Icon(int row)
{
    return Table == USERBAR ? Block.UserIcon[row] : nullptr;
}

// Copies whole cells, so the copy also carries the bytes behind a text's terminator; only the user
// bar has icons.
void SESSIONPROFILEPAIRS::Copy(int to, int from)
{
    wmemcpy(Key(to), Key(from), KEYCHARS);
    wmemcpy(Value(to), Value(from), VALUECHARS);
    if (Table == USERBAR)
        memcpy(Icon(to), Icon(from), ICONCHARS);
}

void SESSIONPROFILEPAIRS::Empty(int row)
{
    wmemset(Key(row), 0, KEYCHARS);
    wmemset(Value(row), 0, VALUECHARS);
    if (Table == USERBAR)
        memset(Icon(row), 0, ICONCHARS);
}

// Moves the rows from row down by one and empties row. It refuses when the last row holds a key or
// a value, as the shift would drop that row.
bool SESSIONPROFILEPAIRS::Insert(int row)
{
    int const last = Rows() - 1;
    if (Key(last)[0] != 0 || Value(last)[0] != 0)
        return false;
    // An index out of range is clamped, so -3 inserts at the top and a large index at the last
    // row.
    if (row < 0 || row > last)
        row = row < 0 ? 0 : last;
    for (int i = last; i > row; --i)
        Copy(i, i - 1);
    Empty(row);
    return true;
}

void SESSIONPROFILEPAIRS::Delete(int row)
{
    // An index out of range deletes nothing.
    if (row < 0 || row >= Rows())
        return;
    // Moves every later row up by one, then empties the last row so it is free again.
    for (int i = row; i + 1 < Rows(); ++i)
        Copy(i, i + 1);
    Empty(Rows() - 1);
}

bool SESSIONPROFILEPAIRS::Swap(int row, int other)
{
    if (row < 0 || other < 0 || row >= Rows() || other >= Rows())
        return false;
    if (row == other)
        return true;
    // Keeps row's cells in locals, copies other into row, then writes the locals into other.
    wchar_t key[KEYCHARS];
    wchar_t value[VALUECHARS];
    char icon[ICONCHARS];
    wmemcpy(key, Key(row), KEYCHARS);
    wmemcpy(value, Value(row), VALUECHARS);
    if (Table == USERBAR)
        memcpy(icon, Icon(row), ICONCHARS);
    Copy(row, other);
    wmemcpy(Key(other), key, KEYCHARS);
    wmemcpy(Value(other), value, VALUECHARS);
    if (Table == USERBAR)
        memcpy(Icon(other), icon, ICONCHARS);
    return true;
}

// A value starting with '^' is read as "^kind=text": "^Macro=abc" under key "K" gives "K: (macro)
// abc", while a plain "hi" gives "K: (send) hi". An empty value gives an empty label.
std::wstring SESSIONPROFILEPAIRS::Label(wchar_t const* key, wchar_t const* value)
{
    if (!value || !*value)
        return std::wstring();
    std::wstring kind = L"send";
    std::wstring text = value;
    if (value[0] == L'^') {
        std::wstring const all = value;
        size_t const eq = all.find(L'=');
        kind = all.substr(0, eq);
        text = eq == std::wstring::npos ? std::wstring() : all.substr(eq + 1);
        // Strips all leading carets from the kind; without a '=' the whole value is the kind and
        // the text is empty.
        kind.erase(0, kind.find_first_not_of(L'^'));
        wcslwr(kind.data());
    }
    return std::wstring(key ? key : L"") + L": (" + kind + L") " + text;
}

// Indices 0 to 11 are F1 to F12, and 12 to 23 are the same keys with shiftText in front, so index
// 13 gives shiftText followed by "F2".
std::wstring SESSIONPROFILEPAIRS::FKeyName(int index, wchar_t const* shiftText)
{
    std::wstring name = index >= 12 ? std::wstring(shiftText ? shiftText : L"") : std::wstring();
    return name + L"F" + std::to_wstring(index % 12 + 1);
}

std::wstring SESSIONPROFILEPAIRS::FKeyEntry(int index, wchar_t const* shiftText) const
{
    std::wstring entry = FKeyName(index, shiftText);
    // The star marks a key that has a value.
    if (Block.FKey[index][0] != 0)
        entry += L" *";
    return entry;
}

wchar_t* SESSIONPROFILEPAIRS::FKeyValue(int index)
{
    return Block.FKey[index];
}

void SESSIONPROFILEPAIRS::ClearFKey(int index)
{
    // Out-of-range indices are ignored.
    if (index >= 0 && index < NUMFKEYS)
        wmemset(Block.FKey[index], 0, VALUECHARS);
}

// Which row buttons are usable: the first flag while a row is free, the next two while a row is
// selected, the fourth when the selected row has one above it and the fifth when it has one below.
SESSIONPROFILEPAIRS::BUTTONS SESSIONPROFILEPAIRS::Buttons(int count, int rows, int selection)
{
    bool const selected = selection >= 0 && selection < count;
    // For example, with count 3 and selection 2 the selected row can move up but not down, and
    // with selection -1 only the first flag can be true.
    return BUTTONS{count < rows, selected, selected, selected && selection > 0, selected && selection + 1 < count};
}
