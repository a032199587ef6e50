// The program settings editor (see programsettingsdlg.h).
#include "program/settings/programsettingsdlg.h"

#include "program/settings/optsdialog.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/printer.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winlists.h"
#include "velmot/gui/windows.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The resource table that Text and MessageFor pass to OSYS::GetStringFromResource to look up the
// editor's texts.
void* const kSettingsDlgStrings = const_cast<char*>("Settings");

// The fixed fonts of the terminal, at most this many asked for and one less
// used.
constexpr int kMaxFonts = 1024;
// SplitPageList keeps at most this many non-empty page titles from the administrator's list and
// ignores any that follow.
constexpr int kMaxPageList = 64;

// The array reference takes exactly four letters plus the terminator, so Id("EDIT", 58) compiles
// and a kind of another length does not; the number tells controls of the same kind apart.
CONTROLID Id(char const (&kind)[5], int number)
{
    return CONTROLID{plat::FourCC(kind), number};
}

using DB = DATADIALOGBASE;

// Filled once per process: asking the font system and the print system is
// slow, and neither changes while the editor is open.
struct CACHEDLISTS {
    // Set once the list has been asked for, even when it came back empty, so an empty answer is
    // not asked for again until ForgetCachedLists clears the cache.
    bool FontsFilled = false;
    WSTRINGARRAY Fonts;
    bool PrintersFilled = false;
    STRINGARRAY Printers;
};

// A function-local static, made on first use and shared by every editor in the process. Open and
// BuildPrinterChoice copy from it rather than edit it, so changes such as the inserted setting
// fonts stay with one editor.
CACHEDLISTS& Cached()
{
    static CACHEDLISTS lists;
    return lists;
}

// The start folder of the pickers: the user's home (there are no drives).
STRING HomeFolder()
{
    // An unset or empty HOME gives "/", so a file picker always gets a start folder.
    char const* home = getenv("HOME");
    return STRING(home && *home ? home : "/");
}

// Returns an empty text when the field is empty, holds a two-character drive form such as "A:", or
// names an existing path. Otherwise it returns the IDS_PATH_NOT_FOUND text filled in with the full
// path it checked.
STRING MessageFor(CONTROL const& field)
{
    STRING const text = field.GetText();
    if (text.IsEmpty())
        return STRING("");
    // "A:" and the like: a drive, taken as there.
    if (text.Length() < 3 && text.Buf()[1] == ':')
        return STRING("");
    // The field's text is joined to the current work folder the same way the settings join their
    // folders, so a relative entry is checked where the program will use it.
    FILENAME const path(WORKDIR::GetCurrent().Buf(), text.Buf());
    if (path.Exists())
        return STRING("");
    STRING message;
    message.Format(OSYS::GetStringFromResource("IDS_PATH_NOT_FOUND", kSettingsDlgStrings).Buf(), path.Buf());
    return message;
}

// A linear search. ControlEventCallback uses it to sort edit-field numbers into path fields and
// sound fields.
bool IsOneOf(int n, std::initializer_list<int> list)
{
    for (int k : list)
        if (k == n)
            return true;
    return false;
}

} // namespace

// Layout names in page-index order. The index is what AddPageItems switches on, and a requested
// page is matched against these names (ignoring case), not against the titles shown.
char const* const PROGRAMSETTINGSDIALOG::PageNames[NUMPAGES] = {
    "DLG_WIN_GLOB_WINDOW",     "DLG_WIN_GLOB_TABS",       "DLG_WIN_GLOB_PRINTER",    "DLG_WIN_GLOB_FOLDERS",
    "DLG_WIN_GLOB_SPECIALFILES", "DLG_WIN_GLOB_SCROLLBACK", "DLG_WIN_GLOB_CLIPBOARD", "DLG_WIN_GLOB_MOUSE",
    "DLG_WIN_GLOB_SOUND",      "DLG_WIN_GLOB_DISCONNECT", "DLG_WIN_GLOB_PROMPTS",    "DLG_WIN_GLOB_PASSWORDS",
    "DLG_WIN_GLOB_AUTODIAL",   "DLG_WIN_GLOB_SUBSYSTEMS", "DLG_WIN_GLOB_MISC",
};

// Keeps references only, so the settings and the host must outlive the dialog object.
PROGRAMSETTINGSDIALOG::PROGRAMSETTINGSDIALOG(PROGRAMSETTINGS& settings, SETTINGSHOST& host)
    : Settings(settings), Host(host)
{
}

PROGRAMSETTINGSDIALOG::~PROGRAMSETTINGSDIALOG() = default;

// Replaces the shared lists with empty ones, so the next Open asks the font and print systems
// again.
void PROGRAMSETTINGSDIALOG::ForgetCachedLists()
{
    Cached() = CACHEDLISTS();
}

STRING PROGRAMSETTINGSDIALOG::Text(char const* id) const
{
    return OSYS::GetStringFromResource(id, kSettingsDlgStrings);
}

// The push items bind to the returned string, which is stored in Parms and lives as long as the
// dialog object.
STRING& PROGRAMSETTINGSDIALOG::Parm(char const* text)
{
    Parms.emplace_back(text);
    return Parms.back();
}

// ---------------------------------------------------------------------------
// Small pieces

STRING PROGRAMSETTINGSDIALOG::CheckPath(CONTROL const& field)
{
    return MessageFor(field);
}

STRING PROGRAMSETTINGSDIALOG::CheckWav(CONTROL const& field)
{
    return MessageFor(field);
}

// Strips trailing slashes and backslashes but never the first character, so "/" stays "/" and
// "/home/u//" becomes "/home/u".
void PROGRAMSETTINGSDIALOG::TrimEnd(char* path)
{
    if (!path)
        return;
    size_t n = strlen(path);
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        path[--n] = 0;
}

// Splits on comma, semicolon or bar, trims blanks and line ends from each item, and drops empty
// items; for example " Mouse ;;Sound|" gives "Mouse" and "Sound".
STRINGARRAY PROGRAMSETTINGSDIALOG::SplitPageList(char const* text)
{
    STRINGARRAY out;
    STRING const all(text ? text : "");
    int const n = all.NumTokens(",;|");
    for (int i = 0; i < n && out.NumItems() < kMaxPageList; ++i) {
        STRING item = all.Token(i, ",;|", STRING::TOKEN_EMPTYNOTUNSET);
        item.Trim('B', " \t\r\n");
        if (item.NotEmpty())
            out.AppendItem(item);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Running

int PROGRAMSETTINGSDIALOG::Run(plat::WindowRef owner, char const* page)
{
    // The order is: busy check, options password, administrator switch, lock or view-only mode,
    // run, Close, and only then release. Every early return happens before the lock is taken.
    LOGIT("PROGRAMSETTINGS::Dialog %s\n", page ? page : "");
    // The editor is modal, but the menu command or a script can still ask
    // for it while it runs in this instance: it is busy, as for another
    // instance, before any password question.
    if (Settings.EditorOpen()) {
        // EditorOpen is also true while only viewing, so a second request in this instance is
        // refused before the password is asked.
        Host.ErrorMsg(Text("IDS_FUNCTION_IN_USE").Buf());
        return 0;
    }
    // A wrong or cancelled password returns 0 with nothing locked and nothing changed.
    if (Settings.data.ProtectOpts && !Host.VerifyOptionsPassword())
        return 0;
    if (Host.Admin().DisableProgramSettings)
        return 0;
    // A file this user cannot write is only shown (OK disabled): where its
    // lock cannot be made either, as for a shared file of the installation,
    // it is shown without the lock, not refused as if someone edited it.
    bool const locked = Settings.LockFile(true);
    // A writable file whose lock fails is held by another editor and is refused as busy; only an
    // unwritable file opens without the lock, and then only for viewing.
    bool const viewing = !locked && !Settings.GetCurrentFilename().IsWriteable();
    if (!locked && !viewing) {
        Host.ErrorMsg(Text("IDS_FUNCTION_IN_USE").Buf());
        return 0;
    }
    if (viewing) {
        LOGIT("PROGRAMSETTINGS::Dialog shows %s without its lock\n", Settings.GetCurrentFilename().Buf());
        // This makes EditorOpen true, so a reload noticed from another instance waits until
        // ViewingEditor(false) at the end runs it.
        Settings.ViewingEditor(true);
    }
    RequestedPage = page ? page : "";
    int result = 0;
    // Process returns the code of the button that ended the tree; any code other than OKAY counts
    // as cancel. When Open fails, result stays 0 and Close restores Copy.
    if (Open(owner)) {
        result = Tree->Process(FirstPage);
        // OK ends with the OKAY button's code; anything else was a cancel.
        result = static_cast<uint32_t>(result) == plat::FourCC("OKAY") ? result : 0;
    }
    // Close saves while the lock is still held, so LockFile(false) afterwards runs a pending
    // reload only after this save.
    Close(result);
    Tree.reset();
    if (locked)
        Settings.LockFile(false);
    else
        Settings.ViewingEditor(false);
    LOGIT("PROGRAMSETTINGS::Dialog done, result= %d\n", result);
    return result;
}

bool PROGRAMSETTINGSDIALOG::Open(plat::WindowRef owner)
{
    Host.SettingsInfoOnce(Text("IDS_TITLEHINT").Buf(), Text("IDS_PROGRAMSETTINGSHINT").Buf(), "ProgramSettingsIntro");
    // A byte copy of the whole block taken before any page binds its fields; on cancel, Close
    // copies it back over everything the pages and subdialogs changed.
    memcpy(&Copy, &Settings.data, sizeof Copy);

    // Pages the administrator left out are matched by their shown title, ignoring case.
    STRINGARRAY const leftOut = SplitPageList(Host.Admin().DisableProgramSettingsPages);
    BuildPrinterChoice();
    // Titles come from one bar-separated resource text; a page with no title there is shown under
    // its layout name.
    STRINGARRAY const titles(Text("IDS_PAGES_DIRECTORIES"), "|");

    CACHEDLISTS& cache = Cached();
    if (!cache.FontsFilled) {
        // Asks for one fewer than kMaxFonts fonts, which leaves room for the setting fonts that
        // the next lines insert at the front when they are missing.
        Host.FixedFontDescriptions(cache.Fonts, kMaxFonts - 1);
        cache.FontsFilled = true;
    }
    Fonts = cache.Fonts;
    MacFont = WSTRING(Settings.data.MacDefaultFont);
    BrowserFont = WSTRING(Settings.data.BrWinFont);
    // The font a setting names stays choosable when the font system does
    // not list it: an unlisted choice would store an empty name on OK.
    for (WSTRING const* font : {&MacFont, &BrowserFont})
        if (font->NotEmpty() && Fonts.FindItem(font->Buf()) < 0)
            Fonts.InsertItem(0, *font);

    // Copied with a forced terminator. Confirm starts equal to it, so Close accepts an unchanged
    // password without a second entry.
    memcpy(StartPassword, Settings.data.Password, sizeof StartPassword);
    StartPassword[sizeof StartPassword - 1] = 0;
    Confirm = STRING(StartPassword);

    // The tree window, with its page control and the two rectangles the pages are laid into.
    Tree = std::make_unique<DATADIALOGTREE>("DLG_WIN_GLOB_ALL_TREE", WINDOW(owner), Id("IDC_", 1), Id("RECT", 1),
                                            Id("RECT", 2));
    if (!Tree->IsValid())
        return false;
    // A file this user cannot write gets a read-only title suffix and a disabled OK; BACK becomes
    // the default button so that Enter does not try to save.
    if (!Settings.GetCurrentFilename().IsWriteable()) {
        STRING title = Tree->GetText();
        title.FormatAppend(" (%s)", Text("IDS_READONLY").Buf());
        Tree->SetText(title.Buf());
        Tree->EnableControl(Id("OKAY", 0), false);
        PUSHBUTTON(Tree->GetControlParent(), Id("BACK", 0)).MakeDefaultButton(1);
    }
    // Must precede the AssocAll calls in the page factories and subdialogs.
    Settings.Opts().SetMultiPaged();
    FirstPage = 0;
    for (int i = 0; i < NUMPAGES; ++i) {
        STRING const title = i < titles.NumItems() ? *titles[i] : STRING(PageNames[i]);
        bool skip = false;
        for (int k = 0; k < leftOut.NumItems() && !skip; ++k)
            skip = stricmp(leftOut[k]->Buf(), title.Buf()) == 0;
        if (skip)
            continue;
        // A page is made when the user first turns to it: the editor opens
        // with the one page it shows.
        bool const added = Tree->AddPageLater(title.Buf(), [this, i]() -> DATADIALOGPAGE* {
            // Runs when the page is first turned to. It binds every Optlist entry to the page's
            // controls, sends their events to ControlEventCallback, then adds the page-specific
            // items.
            auto* p = new DATADIALOGPAGE(PageNames[i], Tree->GetControlParent(), Tree->GetSharedRules(),
                                         Tree->GetSharedRuleCount());
            DATAOPTSDIALOG binder(*p);
            Settings.Opts().AssocAll(&binder, p->GetControlParent());
            p->SetControlEventCallback(ControlEventCallback, this);
            AddPageItems(*p, i);
            return p;
        });
        // FirstPage counts added pages, not indexes: with page 1 left out and page 3 requested,
        // FirstPage becomes 2. An unknown name keeps 0.
        if (added && stricmp(RequestedPage.Buf(), PageNames[i]) == 0)
            FirstPage = Tree->GetPageCount() - 1;
    }
    // False when the administrator left out every page; Run then passes result 0 to Close.
    return Tree->GetPageCount() > 0;
}

// The entries are the cached printers plus the standard printer and print-to-file, and the names
// are each entry's first bar field. For example, the setting "LPTFILE|/tmp/p.log|*" selects
// print-to-file with the file "/tmp/p.log".
void PROGRAMSETTINGSDIALOG::BuildPrinterChoice()
{
    CACHEDLISTS& cache = Cached();
    if (!cache.PrintersFilled) {
        PRINTER::ListPrinters(&cache.Printers);
        cache.PrintersFilled = true;
    }
    PrinterEntries = cache.Printers;
    STRING standard;
    standard.Format("%s|STD|*", Text("IDS_STDPRINTER").Buf());
    PrinterEntries.AppendItem(standard);
    PrintToFileText = Text("IDS_PRINTTOFILE");
    PrinterEntries.AppendItem(PrintToFileText);
    PrinterNames = STRINGARRAY();
    for (int i = 0; i < PrinterEntries.NumItems(); ++i)
        PrinterNames.AppendItem(PrinterEntries[i]->Token(0, "|", STRING::TOKEN_EMPTYNOTUNSET));

    STRING const printer(Settings.data.Printer);
    PrinterChoice = printer.Token(0, "|", STRING::TOKEN_EMPTYNOTUNSET);
    // Shown as the print file whenever the setting is not a print-to-file one.
    PrintFile = "%USERDESKTOP%/QorSpool.log";
    if (stricmp(PrinterChoice.Buf(), "LPTFILE") == 0) {
        PrinterChoice = PrintToFileText;
        PrintFile = printer.Token(1, "|", STRING::TOKEN_EMPTYNOTUNSET);
    } else if (strnicmp(PrinterChoice.Buf(), "lpt", 3) == 0) {
        // Setting names that start with "lpt" in any case are upper-cased before they are matched
        // against the list names.
        PrinterChoice.ToUpper();
    }
    PrinterFont = STRING(Settings.data.PrinterFont);
    PrinterMargins = STRING(Settings.data.PrinterMargins);
}

// The lambdas used below do the following: rule adds an AutoDisable rule with no parents; push
// binds a numbered button to a value, a function and a linked field; filePicker passes the start
// folder, then a newline and the title when one is given.
void PROGRAMSETTINGSDIALOG::AddPageItems(DATADIALOGPAGE& page, int index)
{
    PROGRAMSETTINGSDATA& d = Settings.data;
    CONTROLPARENT const none{};
    CONTROLPARENT const parent = page.GetControlParent();
    auto rule = [&](CONTROLID controlled, CONTROLID depending, DB::DISABLETYPE type, char const* text) {
        page.AutoDisable(none, controlled, none, depending, type, text);
    };
    auto push = [&](int button, STRING& value, DATADIALOGPUSHFUNCTION fn, void* context, CONTROLID linked) {
        page.AddItem(new PUSHDATADIALOGITEM(Id("PUSH", button), value, fn, context, linked));
    };
    auto selectFile = [](void* host, CONTROLID id, CONTROLPARENT p, STRING* parm) {
        static_cast<SETTINGSHOST*>(host)->SelectFile(id, p, parm);
    };
    auto selectFolder = [](void* host, CONTROLID id, CONTROLPARENT p, STRING* parm) {
        static_cast<SETTINGSHOST*>(host)->SelectFolder(id, p, parm);
    };
    auto filePicker = [&](int button, int field, char const* start, char const* title) {
        STRING parm(start);
        if (title) {
            parm.Append("\n");
            parm.Append(Text(title).Buf());
        }
        push(button, Parm(parm.Buf()), selectFile, &Host, Id("EDIT", field));
    };

    switch (index) {
    case 0: // window
        // The font the user chooses goes into MacFont, and Close copies it to MacDefaultFont.
        page.AddItem(new LISTWSTRINGDATADIALOGITEM(Id("DROP", 8), MacFont, Fonts));
        // Transparent windows are not offered on this desktop.
        for (CONTROLID const c : {Id("EDIT", 39), Id("TEXT", 8), Id("TEXT", 9)})
            rule(c, Id("EDIT", 39), DB::DISABLE_HIDE | DB::DISABLE_ALWAYS, "");
        break;
    case 1: { // tabs
        // The label's "$(KEY)" placeholder is shown as "Super".
        CONTROL const check(parent, Id("CHEC", 50));
        STRING label = check.GetText();
        label.Replace("$(KEY)", "Super");
        check.SetControlText(label.Buf());
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 9), &d.TabsOnNewTabAction, Text("IDS_NEWTABACTIONS").Buf()));
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 10), &d.TabsCloseButtonMode, Text("IDS_TABCLOSEMODES").Buf()));
        break;
    }
    case 2: // printer
        // Rules: the file field and its picker are shown only for print-to-file, and the raw check
        // box and its button only otherwise. The raw button works only when raw is checked, and
        // font, margins and the other controls only when it is not.
        page.AddItem(new LISTSTRINGDATADIALOGITEM(Id("DROP", 3), PrinterChoice, PrinterNames));
        page.AddItem(new ENTRYDATADIALOGITEM(Id("EDIT", 58), PrintFile, 128));
        filePicker(14, 58, HomeFolder().Buf(), "IDS_PRINTTOFILE");
        push(12, Parm(""), PushFnctAdvPrinterRawOpts, this, CONTROLID{});
        push(9, PrinterFont, DATADIALOG::PushFnctSetFontnamesize, nullptr, CONTROLID{});
        push(13, PrinterMargins, PushFnctAdvPrinterMargins, this, CONTROLID{});
        for (CONTROLID const c : {Id("EDIT", 58), Id("PUSH", 14), Id("TEXT", 158)})
            rule(c, Id("DROP", 3), DB::DISABLE_HIDE | DB::DISABLE_IFNOTTEXT, PrintToFileText.Buf());
        for (CONTROLID const c : {Id("CHEC", 28), Id("PUSH", 12)})
            rule(c, Id("DROP", 3), DB::DISABLE_HIDE | DB::DISABLE_IFTEXT, PrintToFileText.Buf());
        rule(Id("PUSH", 12), Id("CHEC", 28), DB::DISABLE_IFNOTSET, "");
        for (CONTROLID const c : {Id("EDIT", 8), Id("PUSH", 9), Id("PUSH", 13), Id("CHEC", 38)})
            rule(c, Id("CHEC", 28), DB::DISABLE_IFSET, "");
        break;
    case 3: { // folders
        // PUSH 35 to 42 open folder pickers for these edit fields, in this order.
        int const fields[] = {10, 20, 11, 18, 14, 13, 12, 19};
        for (int k = 0; k < 8; ++k)
            push(35 + k, Parm(""), selectFolder, &Host, Id("EDIT", fields[k]));
        break;
    }
    case 4: // special files
        filePicker(24, 15, HomeFolder().Buf(), "IDS_SELECTEDITOR");
        filePicker(25, 17, HomeFolder().Buf(), "IDS_SELECTSHELL");
        // Both capture pickers start in the capture folder as the settings held it when the page
        // was made.
        filePicker(26, 16, d.CapturePath, "IDS_SELECTCAPTLOAD");
        filePicker(27, 25, d.CapturePath, "IDS_SELECTCAPTLOAD");
        filePicker(28, 26, "", nullptr);
        filePicker(29, 27, "", nullptr);
        break;
    case 5: // scroll-back
        page.AddItem(new LISTWSTRINGDATADIALOGITEM(Id("DROP", 1), BrowserFont, Fonts));
        break;
    case 7: // mouse
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 4), &d.MouseModeLeft, Text("IDS_MOUSEMODES").Buf()));
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 5), &d.MouseModeRight, Text("IDS_MOUSEMODES2").Buf()));
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 6), &d.MouseModeMiddle, Text("IDS_MOUSEMODES2").Buf()));
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 7), &d.MouseWheelSpeed, Text("IDS_MOUSEWHEELMODES").Buf()));
        break;
    case 8: // sound
        for (int k = 0; k < 4; ++k)
            filePicker(20 + k, 21 + k, "%QOR%", "IDS_SELECTSOUNDFILE");
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 11), &d.BeepMode, Text("IDS_BEEPMODES").Buf()));
        // The field is enabled only when the beep mode at index 3 is chosen.
        rule(Id("EDIT", 22), Id("DROP", 11), DB::DISABLE_IFNOTINDEX, "3");
        break;
    case 11: // passwords
        // At most 31 characters, which leaves room for the terminator of the 32-byte Password.
        page.AddItem(new ENTRYDATADIALOGITEM(Id("EDIT", 38), Confirm, 31));
        push(11, Parm(""), PushFnctManagePasswords, this, CONTROLID{});
        for (CONTROLID const c : {Id("EDIT", 54), Id("EDIT", 1054)})
            rule(c, Id("CHEC", 21), DB::DISABLE_IFNOTSET, "");
        // No stored logins to show when the administrator keeps none.
        if (Host.Admin().DisableStoredPasswords)
            rule(Id("PUSH", 11), CONTROLID{}, DB::DISABLE_ALWAYS, "");
        break;
    case 12: // auto dial
        // The view resets to the first one each time the page is made. Each of EDIT 34 to 36 is
        // shown only for its own index.
        DialView = "0";
        DialViews = STRINGARRAY(STRING("$1|$2|$3|$4"), "|");
        page.AddItem(new LISTDATADIALOGITEM(Id("DROP", 2), DialView, DialViews));
        push(8, Parm(""), PushFnctAdvAutoDialOpts, this, CONTROLID{});
        rule(Id("EDIT", 34), Id("DROP", 2), DB::DISABLE_IFNOTINDEX, "0");
        rule(Id("EDIT", 35), Id("DROP", 2), DB::DISABLE_IFNOTINDEX, "1");
        rule(Id("EDIT", 36), Id("DROP", 2), DB::DISABLE_IFNOTINDEX, "2");
        break;
    case 13: // modules
        // Tri-state because the Subsys fields hold digits taken from SetupSubsystems, not only 0
        // and 1.
        for (int k = 41; k <= 46; ++k)
            CHECKBOX(parent, Id("CHEC", k)).SetTriState(true);
        break;
    default:
        break;
    }
}

// On cancel the whole block is restored from Copy. On OK the editor-held values are written back,
// the block is saved, and the sessions are told.
void PROGRAMSETTINGSDIALOG::Close(int result)
{
    PROGRAMSETTINGSDATA& d = Settings.data;
    if (!result) {
        memcpy(&d, &Copy, sizeof d);
        return;
    }
    // The printer: the print-to-file entry with its file, else the whole
    // list entry of the choice; an unknown choice leaves it as it was.
    if (stricmp(PrinterChoice.Buf(), PrintToFileText.Buf()) == 0) {
        // snprintf cuts the whole "LPTFILE|file|*" text to fit d.Printer.
        STRING file = PrintFile.Left(259);
        snprintf(d.Printer, sizeof d.Printer, "LPTFILE|%s|*", file.Buf());
    } else {
        for (int i = 0; i < PrinterEntries.NumItems(); ++i) {
            // Names are matched ignoring case; a choice with no match leaves d.Printer as it was.
            if (stricmp(PrinterNames[i]->Buf(), PrinterChoice.Buf()) == 0) {
                OPTSBASE::CopyText(d.Printer, sizeof d.Printer, PrinterEntries[i]->Buf());
                break;
            }
        }
    }
    // The new password is kept when it is unchanged or equals Confirm. For example, start "abc"
    // and typed "xyz" is kept only if Confirm is "xyz"; otherwise the user is told and "abc" is
    // restored.
    if (strcmp(d.Password, StartPassword) != 0 && strcmp(d.Password, Confirm.Buf()) != 0) {
        Host.ErrorMsg(Text("IDS_PASSWORDCONFIRMERROR").Buf());
        memcpy(d.Password, StartPassword, sizeof d.Password);
    }
    OPTSBASE::CopyText(d.PrinterFont, sizeof d.PrinterFont, PrinterFont.Buf());
    OPTSBASE::CopyText(d.PrinterMargins, sizeof d.PrinterMargins, PrinterMargins.Buf());
    for (WSTRING const* font : {&MacFont, &BrowserFont}) {
        wchar_t* into = font == &MacFont ? d.MacDefaultFont : d.BrWinFont;
        // At most 127 characters plus a forced terminator, to fit the 128-character fields.
        wcsncpy(into, font->Buf(), 127);
        into[127] = 0;
    }
    for (char* path : {d.DownloadPath, d.DownloadAltPath, d.UploadPath, d.UploadAscPath, d.CapturePath,
                       d.ScriptPath, d.OptsPath})
        TrimEnd(path);
    // Save reports its own failure through FileError and notifies the other instances only when it
    // succeeds.
    Settings.Save();
    Host.PostToAllSessions(1057);
    Host.PostApplySettings();
}

// ---------------------------------------------------------------------------
// Push functions and control events

void PROGRAMSETTINGSDIALOG::RunBoundSubdialog(char const* nib, CONTROLPARENT parent)
{
    // Binds every option to the box's controls, so its fields edit Settings.data directly;
    // cancelling the whole editor still restores Copy.
    DATADIALOGBOX box(nib, WINDOW(parent), nullptr);
    if (!box.IsValid())
        return;
    Settings.Opts().SetMultiPaged();
    DATAOPTSDIALOG binder(box);
    Settings.Opts().AssocAll(&binder, box.GetControlParent());
    box.Process();
}

void PROGRAMSETTINGSDIALOG::PushFnctManagePasswords(void* context, CONTROLID, CONTROLPARENT parent, STRING*)
{
    auto* self = static_cast<PROGRAMSETTINGSDIALOG*>(context);
    // Opens the stored-logins list over the editor's window.
    self->Host.ManagePasswords(WINDOW(parent).GetWindow());
}

void PROGRAMSETTINGSDIALOG::PushFnctAdvAutoDialOpts(void* context, CONTROLID, CONTROLPARENT parent, STRING*)
{
    static_cast<PROGRAMSETTINGSDIALOG*>(context)->RunBoundSubdialog("DLG_WIN_GLOB_AUTODIALADV", parent);
}

void PROGRAMSETTINGSDIALOG::PushFnctAdvPrinterRawOpts(void* context, CONTROLID, CONTROLPARENT parent, STRING*)
{
    static_cast<PROGRAMSETTINGSDIALOG*>(context)->RunBoundSubdialog("DLG_WIN_GLOB_PRINTERRAWADV", parent);
}

void PROGRAMSETTINGSDIALOG::PushFnctAdvPrinterMargins(void*, CONTROLID, CONTROLPARENT parent, STRING* value)
{
    if (value)
        EditMargins(WINDOW(parent).GetWindow(), *value);
}

namespace {
char const* const kUnits = "mm|cm|in|pt";
}

bool PROGRAMSETTINGSDIALOG::EditMargins(plat::WindowRef owner, STRING& margins)
{
    // Reads the unit and four numbers from a bar-separated text such as "cm|1|2|0|2"; an empty
    // unit becomes "mm". On OK each number goes through atoi, so "12.5" becomes 12 and "x" becomes
    // 0.
    STRING unit = margins.Token(0, "|", STRING::TOKEN_EMPTYNOTUNSET);
    if (unit.IsEmpty())
        unit = "mm";
    STRING numbers[4];
    for (int k = 0; k < 4; ++k)
        numbers[k] = margins.Token(k + 1, "|", STRING::TOKEN_EMPTYNOTUNSET);
    DATADIALOGBOX box("DLG_WIN_GLOB_PRINTERMARGINS", WINDOW(owner), nullptr);
    if (!box.IsValid())
        return false;
    for (int k = 0; k < 4; ++k)
        box.AddItem(new ENTRYDATADIALOGITEM(Id("EDIT", k + 1), numbers[k], 16));
    STRINGARRAY const units(STRING(kUnits), "|");
    box.AddItem(new LISTSTRINGDATADIALOGITEM(Id("DROP", 1), unit, units));
    box.SetControlEventCallback(PushFnctAdvPrinterMarginsEventCallback, nullptr);
    // The four unit labels start with the current unit; the event callback changes them when
    // another unit is chosen.
    for (int k = 1; k <= 4; ++k)
        CONTROL(box.GetControlParent(), Id("TEXT", k)).SetControlText(unit.Buf());
    if (static_cast<uint32_t>(box.Process()) != plat::FourCC("OKAY"))
        return false;
    margins.Format("%s|%d|%d|%d|%d", unit.Buf(), atoi(numbers[0].Buf()), atoi(numbers[1].Buf()),
                   atoi(numbers[2].Buf()), atoi(numbers[3].Buf()));
    return true;
}

void PROGRAMSETTINGSDIALOG::PushFnctAdvPrinterMarginsEventCallback(void*, CONTROLPARENT parent, int event,
                                                                   CONTROL const& control)
{
    if (event != CONTROLNOTIFY_SELECTION && event != 769)
        return;
    if (!(control.GetId() == Id("DROP", 1)))
        return;
    int const chosen = POPUPBOX(parent, Id("DROP", 1)).GetSelectedItem(0);
    // A negative selection falls back to the first unit, "mm".
    STRING const unit = STRING(kUnits).Token(chosen < 0 ? 0 : chosen, "|", STRING::TOKEN_EMPTYNOTUNSET);
    for (int k = 1; k <= 4; ++k)
        CONTROL(parent, Id("TEXT", k)).SetControlText(unit.Buf());
}

void PROGRAMSETTINGSDIALOG::ControlEventCallback(void*, CONTROLPARENT parent, int event, CONTROL const& control)
{
    // Only edit fields are checked: paths for the folder and capture fields, sounds for 21 to 24.
    // The message, or an empty text that clears it, goes to STAT 1.
    if (event != CONTROLNOTIFY_TEXTCHANGED && event != CONTROLNOTIFY_TEXTACCEPTED)
        return;
    if (control.GetId().signature != plat::FourCC("EDIT"))
        return;
    int const n = control.GetId().id;
    STRING message;
    if (IsOneOf(n, {10, 20, 11, 18, 19, 14, 13, 12, 26, 27}))
        message = CheckPath(control);
    else if (IsOneOf(n, {21, 22, 23, 24}))
        message = CheckWav(control);
    else
        return;
    CONTROL(parent, Id("STAT", 1)).SetControlText(message.Buf());
}

// ---------------------------------------------------------------------------

int PROGRAMSETTINGS::Dialog(plat::WindowRef owner, char const* page)
{
    // A new editor object on each call, so its copies and Parms never outlive one run.
    PROGRAMSETTINGSDIALOG dialog(*this, app);
    return dialog.Run(owner, page);
}
