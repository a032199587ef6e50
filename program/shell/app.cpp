// The main window: construction and the start-up chain's frame, teardown,
// the global start-up checks, and what the sessions and the program
// settings ask of the window.
#include "program/shell/app.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phoneitemdialog.h"
#include "program/hostdir/phoneoptsdialog.h"
#include "program/hostdir/phonequick.h"
#include "program/session/sessiondialview.h"

#include "program/shell/helper.h"
#include "program/shell/qor.h"
#include "program/shell/syscolors.h"
#include "program/shell/tabs.h"

#include "program/settings/sessionprofiledlg.h"
#include "program/settings/workfolder.h"
#include "program/screen/termfonts.h"

#include "platform/services/folders.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// Phase1 builds gTermName from this as "%s/%s %s" with the product and edition, so with kProduct
// "QOR" and kEdition "Linux" the name reads "QOR/Linux 6.44".
char const* const gVersion = "6.44";
char const* const gSubVersion = "";
// The preprocessor's compile date and time joined by a space; the About box shows it as its second
// line.
char const* const gCompiled = __DATE__ " " __TIME__;
// Filled once by PREFLIGHT::Phase1; snprintf cuts a longer name at 63 characters and keeps the
// terminator.
char gTermName[64] = {};
STRING gHomePath;
STRING gResourcePath;
int gWindowFrameParameter = 255;
int gQorReturnCode = 0;
signed char gQuiet = 0;
signed char gNoEatModemEcho = 0;
signed char gUnattended = 0;
signed char gBoldFonts = 0;
int gRestricted = 0;
char gDefaultOptsFile[260] = {};
char gWorkPath[260] = {};
STRING gFontInclude;
STRING gFontExclude;

// Phase1 must run before the APP is constructed: the constructor hands gHomePath to the password
// cache and the hooks, and Phase2, called from there, asserts that both paths are set.
PREFLIGHT gPreFlight;

namespace {

// The product name in titles and boxes.
constexpr char const* kProduct = "QOR";
// The edition word of the program's name.
constexpr char const* kEdition = "Linux";
constexpr CONTROLID kScrollbarId{plat::FourCC("VSCR"), 1};

} // namespace

// ---------------------------------------------------------------------------
// PREFLIGHT

PREFLIGHT::PREFLIGHT()
{
    OsType = OSYS::GetOSType();
    // snprintf cuts the system's type name to the buffer, so a long name cannot overrun
    // OsTypeName.
    snprintf(OsTypeName, sizeof OsTypeName, "%s", OSYS::GetOSTypeAsString().Buf());
}

PREFLIGHT::~PREFLIGHT() = default;

void PREFLIGHT::Phase1()
{
    // The program's folder is the one of the running executable; the
    // resources are the stage's (where "qor.icns" would be).
    std::string exe = plat::ExecutablePath();
    // The folder is everything before the last slash: "/opt/qor/bin/qor" gives "/opt/qor/bin"; a
    // path with no slash gives the current folder ".".
    size_t slash = exe.rfind('/');
    HomePath = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    ResourcePath = plat::ResourcesFolder();
    // The globals take copies of the strings, so later code reads gHomePath and gResourcePath
    // without needing the PREFLIGHT object.
    gHomePath = HomePath.c_str();
    gResourcePath = ResourcePath.c_str();
    gWindowFrameParameter = 255;
    HELPER::CurDateTime(1);
    // Written after the paths so that the name is ready for the About box and the window titles
    // before any window exists.
    snprintf(gTermName, sizeof gTermName, "%s/%s %s", kProduct, kEdition, gVersion);
}

void PREFLIGHT::Phase2()
{
    // Both asserts fail when Phase1 never ran, since it is the only shown code that sets these two
    // strings.
    VASSERT(gHomePath.NotEmpty(), "gHomePath.NotEmpty()", nullptr);
    VASSERT(gResourcePath.NotEmpty(), "gResourcePath.NotEmpty()", nullptr);
}

// ---------------------------------------------------------------------------
// Construction

APP::APP(int argc, char** argv, signed char flag)
    : WINDOW(WINDOWSTYLE_DOCUMENT, kProduct, 100, 100, 640, 400, nullptr, "IDW_MAINWIN", "IDW_MAINWIN",
             "QorMainWindow"),
      MainMenu(static_cast<DARWINDOW const&>(*this)), Scrollbar(GetClientParent(), kScrollbarId, 1, 0, 0, SCROLLWIDTH, 64),
      LastKeyTime(0), LastActivityNotice(0),
      ProgSettings(*this), Passwords(*this, &ProgSettings.data, gHomePath.Buf()), SessionLock(0, nullptr)
{
    LOGIT("APP::APP (flag %d)\n", flag);
    long long const now = static_cast<long long>(OSYS::GetLTime());
    // Both times start 30 back from the present, so the window begins as if the last key and the
    // last activity notice were already that old.
    LastKeyTime = now - 30;
    LastActivityNotice = now - 30;
    // The scroll bar is made with the window but stays hidden at start.
    Scrollbar.Show(false);
    // The administrator record gets its defaults before anything reads it through Admin().
    PROGRAMSETTINGS::AdminDefaults(AdminRecord);
    Phonebook = std::make_unique<PHONEBOOK>(*this);
    // The handler receives the editors of PhonebookEditors, whose lambdas capture this; the window
    // owns the phonebook, so the window outlives them.
    Phonebook->SetDialogHandler(std::make_unique<PHONEBOOKWINDOWHANDLER>(*Phonebook, GetWindow(), PhonebookEditors()));

    // The hook library is looked for under the home folder, which is why Phase1 must have set
    // gHomePath.
    pHooks = std::make_unique<HOOKS>(gHomePath.Buf());

    gPreFlight.Phase2();
    // The network needs no start-up here.

    {
        // The session table and its count change only under SessionLock, so no thread sees a count
        // that does not match the table.
        MUTEXLOCK lock(SessionLock);
        SIZE const client = GetClientSize();
        // The first session fills the whole client area; MakeSession hands over a new object that
        // slot 0 then retains.
        SESSION* first = MakeSession(RECT{0, 0, client.cx, client.cy});
        SessionTable[0].Retain(first);
        NumSessions = 1;
        CurrentSession.store(first);
        // The only session is made the foreground tab.
        first->SetBackgroundTab(false);
    }

    // The IPC object is made after the first session exists, so a message from another instance
    // finds a session to act on.
    pIpc = std::make_unique<IPC>(*this);
    VASSERT(pIpc != nullptr, "this->pIpc", nullptr);

    STRING key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    // The resource key is compared with "QOR6" case-insensitively; CleanupAll uses the same key to
    // name the registry branch where the window position is kept.
    VASSERT(stricmp(key.Buf(), "QOR6") == 0, "STRING(TERM_REGKEY)==STRING(TXT(IDS_TARVOAPPREGKEY))", nullptr);

    // The start-up chain runs last, so its steps find the session, the phonebook, the hooks and
    // the IPC already in place.
    RunChain(argc, argv);
    LOGIT("Norun= %d\n", Norun);
    LOGIT("WorkPath= %s\n", WORKDIR::GetCurrent().Buf());
    LOGIT("HomePath= %s\n", gHomePath.Buf());
    LOGIT("APP::APP done\n");
}

// Each step runs only while all before it returned 0: if InitOptsAndIo returns 3, InitWindow and
// InitFinal are skipped and Norun becomes 3. StartupFinished is set whether the chain succeeded or
// not.
void APP::RunChain(int argc, char** argv)
{
    STRING error;
    int code = InitGlobs();
    if (code == 0)
        code = InitCommandlineArgs(argc, argv);
    if (code == 0)
        code = InitOptsAndIo();
    // argv[0] is passed only when there is one; with argc 0 or a null argv the step gets an empty
    // string.
    if (code == 0)
        code = InitWindow(argc > 0 && argv ? argv[0] : "", error);
    if (code == 0)
        code = InitFinal();
    StartupFinished = true;
    if (code != 0) {
        // Only InitWindow can fill the error text here; a failure in another step shows no box and
        // just sets Norun.
        if (error.NotEmpty())
            ErrorMsg(error.Buf());
        Norun = code;
        // A failed start-up is not ended here: the TIMER_NORUN timer is started after 1000 and
        // handles it later, from the event loop.
        StartTimer(TIMER_NORUN, 1000);
    }
}

SESSION* APP::MakeSession(RECT const& bounds)
{
    // The caller owns the new session; the constructor retains it in the session table.
    return new APPSESSION(*this, ProgSettings, GetClientParent(), bounds);
}

// ---------------------------------------------------------------------------
// Teardown

APP::~APP()
{
    LOGIT("APP::~APP\n");
    // CloseDown does nothing when it already ran, so a window closed earlier is not shut down
    // twice.
    CloseDown();
    // The application deletes a window only once none of its sessions is
    // held (SessionsHeld): none is left here.
    for (SESSION* s : DeadList)
        delete s;
    DeadList.clear();
    ArgList.clear();
    LOGIT("QorMain::os_Init(-1) done, gQorReturnCode=%d\n", gQorReturnCode);
    LOGIT("APP::~APP done\n");
}

void APP::CloseDown()
{
    // ClosedDown is set first thing, so a second call returns at once.
    if (ClosedDown)
        return;
    ClosedDown = true;
    Show(false);
    // A window that goes within its intro's time takes the intro along.
    StopTimer(TIMER_INTRO);
    DestroyIntroWin();
    Active = false;
    for (int i = 0; i < TemporaryFiles.NumItems(); ++i) {
        char const* name = TemporaryFiles[i]->Buf();
        // Only files that still exist are unlinked; a temporary file already removed elsewhere is
        // skipped.
        if (access(name, F_OK) == 0) {
            LOGIT("APP::~APP delete tmp file %s\n", name);
            unlink(name);
        }
    }
    StopTimer(TIMER_SECOND);
    StopTimer(TIMER_PRINTQUEUE);
    StopTimer(6);
    StopTimer(TIMER_NORUN);
    // CleanupAll has its own Closing guard, so it also runs at most once whoever calls it first.
    CleanupAll();
}

bool APP::SessionsHeld()
{
    // Dead sessions that can go are deleted first; true means some are still held and the window
    // must wait.
    DeleteDeadSessions();
    MUTEXLOCK lock(SessionLock);
    return !DeadList.empty();
}

void APP::CleanupAll()
{
    if (Closing)
        return;
    StopTimer(TIMER_SECOND);
    StopTimer(TIMER_PRINTQUEUE);
    // Closing is set before the scripts are stopped and the sessions shut down, and it stops a
    // second CleanupAll.
    Closing = true;
    // Every script of the window is halted at once and waited for together:
    // the window goes in the time one stop takes, however many run.
    StopAllScripts();
    {
        MUTEXLOCK lock(SessionLock);
        // Two passes from the last session to the first: every session is shut down before any is
        // deleted, and CurrentSession is cleared in between so that nothing reaches the current
        // session through it while the sessions are deleted.
        for (int i = NumSessions - 1; i >= 0; --i)
            ShutdownSession(SessionTable[static_cast<size_t>(i)].Get());
        CurrentSession.store(nullptr);
        for (int i = NumSessions - 1; i >= 0; --i)
            DeleteSession(SessionTable[static_cast<size_t>(i)].Get());
    }
    // delta stays 0 unless the tab bar is hidden here; ShowTabs writes its change into it, and
    // that change is added to the saved height.
    int delta = 0;
    if (pTabsbar && !ProgSettings.data.ShowTabsAlways)
        pTabsbar->ShowTabs(false, &delta);
    // The position is saved only after a good start-up and in the normal state: a rect of 10,20 to
    // 650,420 with delta 0 is saved as "10,20,640,400;0".
    if (Norun == 0 && !IsMinimized() && !IsMaximized() && IsValid()) {
        RECT const r = GetRect();
        STRING value;
        value.Format("%d,%d,%d,%d;%d", r.left, r.top, r.right - r.left, r.bottom - r.top + delta, 0);
        STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
        REGISTRY key(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(), REGISTRY::READWRITE);
        key.Write("WindowPositionMain", value.Buf());
    }
    DestroyWindowParts();
    Show(false);
    Phonebook->Cleanup();
    // A session a thread still holds (a script that ran on past its stop)
    // cannot go now: the window, its parent, waits for it (SessionsHeld).
    DeleteDeadSessions();
}

unsigned long APP::Time(unsigned long* out)
{
    // Seconds since the epoch from time(), also written through out when out is given.
    unsigned long const now = static_cast<unsigned long>(time(nullptr));
    if (out)
        *out = now;
    return now;
}

void APP::LogWinMsg(char const* text, int message, MSGWORD w1, MSGWORD w2)
{
    // The message number is logged as hexadecimal with at least four digits, the two parameters as
    // pointers.
    LOGIT("%s %04lx %p %p\n", text ? text : "", static_cast<unsigned long>(message), reinterpret_cast<void*>(w1),
          reinterpret_cast<void*>(w2));
}

void APP::DestroyIntroWin()
{
    // Nothing happens when there is no intro window; clearing the pointer afterwards makes a
    // second call do nothing.
    if (!IntroWin)
        return;
    // A dialog that never ran modally leaves its window to its owner.
    IntroWin->Show(false);
    IntroWin->Destroy();
    delete IntroWin;
    IntroWin = nullptr;
}

void APP::EndEventLoop()
{
    plat::QuitMainLoop(0);
}

// ---------------------------------------------------------------------------
// What the sessions ask of the window

int APP::PostEvent(int event, int arg, char const* text)
{
    // arg is narrowed to short, so only -32768 to 32767 pass on unchanged; the answer is always 1.
    PostEvent(event, static_cast<short>(arg), text);
    return 1;
}

void APP::PostMessage(int message, uintptr_t p1, uintptr_t p2)
{
    PostUserMessage(message, p1, p2);
}

uintptr_t APP::SendMessage(int message, uintptr_t p1, uintptr_t p2)
{
    return SendUserMessage(message, p1, p2);
}

bool APP::MainWindowRect(RECT* rect)
{
    // False with a null rect or off the main thread; the window's rect is read only on the main
    // thread.
    if (!rect || !TARVOAPP::IsMainThread())
        return false;
    *rect = GetRect();
    return true;
}

void APP::MoveMainWindow(RECT const& rect)
{
    Move(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void APP::MinimizeMainWindow(bool minimize)
{
    if (minimize)
        Minimize();
    else
        Restore();
}

SESSIONHOLD APP::PhonebookSession()
{
    // The current session is held for as long as the returned SESSIONHOLD lives; it may hold null
    // when there is no current session.
    CURRENTSESSIONPTR session(*this);
    return SESSIONHOLD(session.Get());
}

bool APP::MainWindowFrame(RECT& frame)
{
    frame = GetRect();
    return true;
}

PHONEBOOKEDITORS APP::PhonebookEditors()
{
    PHONEBOOKEDITORS editors;
    editors.EditEntry = [this](WINDOW const& owner, _PHONEBOOK_300& entry, bool) {
        SESSIONHOLD session = PhonebookSession();
        // Without a current session the editor gets an empty module list.
        PHONEMODULES const modules = session.Get() ? PHONEMODULES::OfSession(*session.Get()) : PHONEMODULES{};
        auto shortcut = [this](WINDOW const& editor, _PHONEBOOK_300 const& record) {
            // The record is const, so the save-as dialog gets a copy; whatever it does to it stays
            // out of the caller's record.
            _PHONEBOOK_300 copy = record;
            Phonebook->DialSaveAsDialog(&copy, 1, editor);
        };
        return PHONEITEMDIALOG::EditEntry(&entry, owner, *Phonebook, session.Get(), modules, shortcut);
    };
    editors.EditEntries = [this](WINDOW const& owner, int const* handles, int count) {
        SESSIONHOLD session = PhonebookSession();
        PHONEMODULES const modules = session.Get() ? PHONEMODULES::OfSession(*session.Get()) : PHONEMODULES{};
        return PHONEMULTIDIALOG::EditMultiple(count, handles, owner, *Phonebook, modules);
    };
    editors.EditOptions = [this](WINDOW const& owner) {
        // The editor's true or false becomes 1 or 0 for the phonebook.
        return PHONEBOOKOPTSDIALOG::EditOptions(owner, *Phonebook) ? 1 : 0;
    };
    editors.SaveAs = [this](WINDOW const& owner, _PHONEBOOK_300 const& entry) {
        _PHONEBOOK_300 copy = entry;
        Phonebook->DialSaveAsDialog(&copy, 1, owner);
    };
    return editors;
}

// The text is taken as UTF-8 and printed wide in one job on the current session; false when there
// is no session or the printer cannot be opened. The first parameter is not used.
bool APP::PrintText(wchar_t const*, std::string const& text)
{
    SESSIONHOLD session = PhonebookSession();
    if (!session.Get())
        return false;
    void* job = session->PrinterOpen(0);
    if (!job)
        return false;
    WSTRING wide;
    wide.FromUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    session->PrinterWriteWide(job, wide.Buf(), wide.Length());
    session->PrinterClose(job);
    return true;
}

// ---------------------------------------------------------------------------
// What the print queue asks of the window

std::string APP::AskPrintFile(char const* proposal)
{
    return AskSaveAsFilename(OSYS::GetStringFromResource("IDS_SELECTPRINTFILE").Buf(), proposal, nullptr).Buf();
}

std::string APP::OfferPdfFile()
{
    if (!YesNoRequest(OSYS::GetStringFromResource("IDS_NOPRINTER_TITLE").Buf(),
                      OSYS::GetStringFromResource("IDS_NOPRINTER_PDF").Buf()))
        return std::string();
    // The user's documents (the home folder where there are none).
    std::string const proposal = std::string(OSYS::GetSystemPath(OSYSFOLDER_DOCUMENTS).Buf()) + "qor-print.pdf";
    std::string file = AskSaveAsFilename(OSYS::GetStringFromResource("IDS_SELECTPDFFILE").Buf(), proposal.c_str(),
                                         nullptr)
                           .Buf();
    // ".pdf" is added unless the name already ends in it in any case: "report" becomes
    // "report.pdf", "x.PDF" stays; an empty answer (cancelled) stays empty.
    if (!file.empty() && (file.size() < 4 || stricmp(file.c_str() + file.size() - 4, ".pdf") != 0))
        file += ".pdf";
    return file;
}

void APP::KeepPrinter(char const* setting)
{
    // The setting is copied into the fixed printer field and the settings are saved at once.
    OPTSBASE::CopyText(ProgSettings.data.Printer, sizeof ProgSettings.data.Printer, setting);
    ProgSettings.Save();
}

std::string APP::PrintWorkFolder()
{
    return WORKDIR::GetCurrent().Buf();
}

std::string APP::PrintCaptureFolder()
{
    // The capture folder is built from the current work folder and the CapturePath setting.
    FILENAME folder(WORKDIR::GetCurrent().Buf(), ProgSettings.data.CapturePath);
    return folder.Buf();
}

// ---------------------------------------------------------------------------
// What the program settings ask of the window

void APP::PostApplySettings()
{
    // The settings are applied later, when the window's loop handles the posted message, not
    // within this call.
    PostUserMessage(MSG_TRACKCHANGES, 0, 0);
}

void APP::SendIpcMessage(uint32_t msg, uint32_t mp1, uint32_t mp2)
{
    // Without an IPC object the notice is dropped.
    if (pIpc)
        pIpc->SendMessage(msg, mp1, mp2);
}

// ---------------------------------------------------------------------------
// The session of a tab

namespace {

// What the session profile editor asks of the main window and the
// session it edits.
class PROFILEEDITORHOST : public SESSIONPROFILEDIALOGHOST {
public:
    PROFILEEDITORHOST(APP& app, APPSESSION& session) : App(app), Session(session) {}

    // Editing is off by the administrator's switch or by bit 0 of the restriction level.
    bool EditingDisabled() override { return App.Admin().DisableSessionProfile || (gRestricted & 1); }
    STRING DisabledPages() override { return STRING(App.Admin().DisableSessionProfilePages); }
    bool PasswordRefused() override
    {
        // Refused only when the options are protected and the password check returns 0.
        return App.Settings().data.ProtectOpts && App.VerifyPassword(1) == 0;
    }
    void ErrorMsg(char const* text) override { App.ErrorMsg(text); }
    void InfoOnce(char const* title, char const* text, char const* key) override
    {
        App.InfoMsgOnce(App, title, text, key);
    }
    STRING RelOptsPath(char const* file) override { return HELPER::RelOptsPath(App, file); }
    void SystemColorNames(STRINGARRAY& names) override
    {
        for (TERM_SYSCOLORS const& c : gSysColors)
            names.AppendItem(STRING(c.Name));
    }
    void AttribToColors(int attrib, int fore, int back, COLORREF* foreRGB, COLORREF* backRGB) override
    {
        Session.Screen.AttribToColors(attrib, fore, back, foreRGB, backRGB);
    }
    SUBSYSAPI* Layer(int type) override
    {
        // 0 is the communication layer, 1 the emulation layer, any other type the transfer layer.
        switch (type) {
        case 0:
            return &Session.CommLayer;
        case 1:
            return &Session.EmuLayer;
        default:
            return &Session.TransferLayer;
        }
    }
    bool HasLiveParms() override { return true; }
    WSTRING FontName(wchar_t const* font) override
    {
        // The name is read into a zeroed 64-character buffer before it becomes a WSTRING.
        wchar_t name[64] = {};
        TERMFONTS::GetNameFromFontstr(font, name, 64);
        return WSTRING(name);
    }
    void FontSize(wchar_t const* font, int* cellWidth, int* cellHeight) override
    {
        TERMFONTS::GetSizeFromFontstr(font, cellWidth, cellHeight);
    }
    WSTRING ComposeFont(wchar_t const* name, int cellWidth, int cellHeight) override
    {
        wchar_t font[64] = {};
        TERMFONTS::ComposeFontstr(font, 64, name, cellWidth, cellHeight, 0);
        return WSTRING(font);
    }
    void FixedFonts(std::vector<FONT>& out, wchar_t const* onlyName, int codePage, bool bold, int max) override
    {
        // The vector has at least one entry, so data() is valid even when max is 0; only the n
        // fonts found are copied out.
        std::vector<TERMFONT> fonts(static_cast<size_t>(std::max(max, 1)));
        int const n = TERMFONTS::QueryFixedFonts(fonts.data(), max, onlyName, codePage, bold ? 1 : 0);
        for (int i = 0; i < n; ++i)
            out.push_back(FONT{WSTRING(fonts[static_cast<size_t>(i)].Name), fonts[static_cast<size_t>(i)].CellWidth,
                               fonts[static_cast<size_t>(i)].CellHeight});
    }
    bool SameFont(wchar_t const* a, wchar_t const* b) override { return TERMFONTS::CompareFonts(a, b) == 0; }
    void EditSystemColors(CONTROLPARENT parent) override
    {
        WINDOW owner(parent);
        App.EditSysColors(owner);
    }
    // The action assistant on a text pair: the value is the action; the
    // key is shown as the name and edited as the label (a function key's
    // name is only shown).
    bool EditPair(CONTROLPARENT parent, WSTRING& key, bool keyFixed, WSTRING& value, STRING* icon) override
    {
        // Every buffer starts zeroed and wcsncpy copies at most one less than its size, so each
        // text stays terminated; the name and the label both start from the key.
        wchar_t action[SESSIONPROFILEPAIRS::VALUECHARS] = {};
        wcsncpy(action, value.Buf(), SESSIONPROFILEPAIRS::VALUECHARS - 1);
        wchar_t name[SESSIONPROFILEPAIRS::KEYCHARS] = {};
        wcsncpy(name, key.Buf(), SESSIONPROFILEPAIRS::KEYCHARS - 1);
        wchar_t label[SESSIONPROFILEPAIRS::KEYCHARS] = {};
        wcsncpy(label, key.Buf(), SESSIONPROFILEPAIRS::KEYCHARS - 1);
        char iconText[SESSIONPROFILEPAIRS::ICONCHARS] = {};
        if (icon)
            OPTSBASE::CopyText(iconText, sizeof iconText, icon->Buf());
        WINDOW owner(parent);
        // With a fixed key the label is passed as null with size 0, so the assistant only shows
        // the name.
        if (!App.AssistDialog(owner, action, SESSIONPROFILEPAIRS::VALUECHARS, name, keyFixed ? nullptr : label,
                              keyFixed ? 0 : SESSIONPROFILEPAIRS::KEYCHARS, icon ? iconText : nullptr))
            return false;
        // The results are written back only after the assistant succeeded; a fixed key is never
        // changed.
        if (!keyFixed)
            key = WSTRING(label);
        value = WSTRING(action);
        if (icon)
            *icon = STRING(iconText);
        return true;
    }

private:
    APP& App;
    APPSESSION& Session;
};

} // namespace

APPSESSION::APPSESSION(APP& app, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds, int options)
    : SCRIPTSESSION(app, settings, parent, bounds, options), Owner(app)
{
    // Events in the routed range open the profile editor: 8230 opens it on page 0, every other
    // event uses its own number as the page.
    SetEventRoute(8230, 8288, [](SESSION& session, int event, int, char const*) {
        return static_cast<APPSESSION&>(session).ProfileDialog(event == 8230 ? 0 : event, 0, nullptr);
    });
}

RECENTFILES* APPSESSION::ScriptRecentList()
{
    return &Owner.RecentScriptList();
}

bool APPSESSION::MainWindowClosing()
{
    return Owner.IsClosing();
}

void APPSESSION::ScriptCloseProgram()
{
    Owner.OnClose();
    // The exit code -99999 ends the process at once, whatever is left.
    if (gQorReturnCode == -99999) {
        LogitFlush();
        _exit(255);
    }
}

void APPSESSION::ScriptSetExitCode(int code)
{
    gQorReturnCode = code;
}

int APPSESSION::ProfileDialog(int page, unsigned long flags, STRING* result)
{
    // The main window is the parent of the editor.
    return ProfileDialog(Owner, page, flags, result);
}

int APPSESSION::ProfileDialog(WINDOW const& parent, int page, unsigned long flags, STRING* result)
{
    PROFILEEDITORHOST host(Owner, *this);
    int const code = Prof.Dialog(page, parent, flags, result, host);
    // A nonzero answer means the profile changed, so the session is remade from it.
    if (code)
        RemakeAll();
    return code;
}

namespace {

// A profile read from a file for editing alone: its folder and file
// dialogs are the session's; the session's window and screen are not its.
class FILEPROFILEHOST : public SESSIONPROFILEHOST {
public:
    explicit FILEPROFILEHOST(SESSION& session) : Session(session) {}
    STRING OptsPath() override { return Session.OptsPath(); }
    STRING AskFilename(char const* title, char const* folder) override
    {
        return Session.AskFilename(title, folder);
    }
    STRING AskSaveAsFilename(char const* title, char const* proposal) override
    {
        return Session.AskSaveAsFilename(title, proposal);
    }

private:
    SESSION& Session;
};

} // namespace

int APPSESSION::ProfileFileDialog(WINDOW const& parent, char const* path, STRING* result)
{
    // The result is cleared first, so every failure leaves it empty.
    if (result)
        *result = "";
    FILEPROFILEHOST files(*this);
    SESSIONPROFILE profile(files);
    if (profile.Load(path) != 1) {
        // errno is taken straight after the failed load, before the message calls can change it.
        int const err = errno;
        STRING text;
        text.Format(OSYS::GetStringFromResource("IDS_PROFILE_UNREADABLE", const_cast<char*>("Settings")).Buf(),
                    path, OSYS::GetLastErrorString(err).Buf());
        Owner.ErrorMsg(text.Buf(), parent);
        return 0;
    }
    PROFILEEDITORHOST host(Owner, *this);
    STRING saved;
    // NO_LIVE_PARMS because the profile is not the running session's.
    int const code = profile.Dialog(0, parent, SESSIONPROFILEDIALOG::NO_LIVE_PARMS, &saved, host);
    uint32_t const button = static_cast<uint32_t>(code);
    // Push buttons 1 and 2 count as written by the dialog; any other nonzero code saves the
    // profile back to its file here, and an unwritable file or a failed save shows the file error
    // and returns 0.
    bool const written = button == plat::FourCC("PUSH") + 1 || button == plat::FourCC("PUSH") + 2;
    if (code && !written) {
        // OK changed the block of a profile that only its file keeps.
        if (!profile.GetCurrentFilename().IsWriteable() || profile.Save(profile.GetCurrentFilename().Buf()) != 1) {
            Owner.FileError(profile.GetCurrentFilename().Buf());
            return 0;
        }
    }
    if (code && result)
        *result = saved.NotEmpty() ? saved : STRING(profile.GetCurrentFilename().Buf());
    return code;
}

STRING APPSESSION::EditProfileOfList(CONTROLID list, CONTROLPARENT parent)
{
    STRING answer("");
    // The helper fills answer; it stays empty when nothing is chosen.
    HELPER::PushFnctSessionProfile(this, list, parent, &answer);
    return answer;
}

int APP::CallHook(int hook, void* a, void* b)
{
    uintptr_t answer = 0;
    pHooks->Call(hook, &answer, a, b);
    // The hook's answer is narrowed to int; it stays 0 when the call does not set it.
    return static_cast<int>(answer);
}

bool APP::HookLibraryLoaded()
{
    return pHooks && pHooks->Loaded();
}

int APPSESSION::MakeCtrl(char* text, int size)
{
    return HELPER::MakeCtrl(*this, text, size);
}

int APPSESSION::MakeCtrlWide(wchar_t* text, int size)
{
    return HELPER::MakeCtrl(*this, text, size);
}

signed char* APPSESSION::UnattendedFlag()
{
    // The global itself is handed out, so a session can read and change the unattended setting for
    // the whole program.
    return &gUnattended;
}

COLORREF* APPSESSION::SysColors()
{
    return gSysColorValues;
}

int APPSESSION::EditSysColors(WINDOW& owner)
{
    return Owner.EditSysColors(owner);
}

int APPSESSION::QuickConnectDialog(QUICKCONNECTFORM& form, QUICKCONNECTHISTORY& history)
{
    PHONEQUICKCONNECTDIALOG dialog(Owner, "DLG_WIN_PHONE_QUICKCONNECT", *this, form, history);
    // The device counts as given when the command line has a DEV argument.
    dialog.SetDeviceGiven(Owner.GetArgValue("DEV") != nullptr);
    return dialog.Process();
}

DIALVIEW* APPSESSION::MakeDialView(char const* name)
{
    // The caller owns the new view and must give it back through DeleteDialView.
    return new SESSIONAUTOCONNECTDIALOG(name, Owner, *this);
}

void APPSESSION::DeleteDialView(DIALVIEW* view)
{
    delete view;
}

