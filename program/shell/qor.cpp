#include "program/shell/qor.h"

#include "program/shell/app.h"
#include "program/shell/helper.h"
#include "program/scripting/rexxscript.h"

#include "platform/events/application.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/menus/menustate.h"
#include "velmot/core/logit.h"
#include "velmot/gui/helpfile.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/winicons.h"
#include "velmot/gui/winmenu.h"
#include "velmot/gui/wintarvo.h"
#include "velmot/gui/wintimer.h"

#include "platform/nibs/nib.h"
#include "platform/pasteboard/pasteboardwatch.h"
#include "platform/services/folders.h"
#include "platform/services/notify.h"
#include "platform/services/prefs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <strings.h>
#include <unistd.h>

// Help keys and the topics they show (dialogs of other parts among them).
QOR::HELPMAPPING const QOR::HelpMap[] = {
    {"DLG_WIN_OPTS_TRANSFER2", "DLG_WIN_OPTS_TRANSFER"}, // nibcheck: absent
    {"DLG_WIN_TRANSLATE2", "DLG_WIN_TRANSLATE"}, // nibcheck: absent
    {"DLG_WIN_PHONE_IMPORT2", "DLG_WIN_PHONE_IMPORT"}, // nibcheck: absent
    {"DLG_WIN_AUTODIALSMALL", "DLG_WIN_AUTODIAL"}, // nibcheck: absent
    {"DLG_WIN_OPTS_ALL_TABS", "HLP_OPTIONS1"}, // nibcheck: absent
    {"DLG_WIN_OPTS_ALL_TREE", "HLP_OPTIONS1"}, // nibcheck: absent
    {"DLG_WIN_ABOUT", "HLP_ORDER"},
    {"IDM_REXX", "HLP_REXX"}, // nibcheck: absent
    {"IDW_AVIOWIN", "HLP_SCREEN"}, // nibcheck: absent
    {"IDW_MAINWIN", "HLP_SCREEN"}, // nibcheck: absent
    {"DLG_WIN_SUBSYSTEM", "HLP_DEVICES"},
    {"DLG_WIN_GLOB_PRINTERRAWADV", "DLG_WIN_GLOB_PRINTER"}, // nibcheck: absent
    {nullptr, nullptr},
};

namespace {

// Case-blind comparison of the last characters of a text.
bool EndsWith(std::string const& text, char const* tail)
{
    size_t const n = strlen(tail);
    return text.size() >= n && stricmp(text.c_str() + text.size() - n, tail) == 0;
}

bool StartsWith(std::string const& text, char const* head)
{
    return strnicmp(text.c_str(), head, strlen(head)) == 0;
}

// One argument of at most 255 characters.
STRING Arg255(std::string const& text)
{
    return STRING(text.substr(0, 255).c_str(), 1252);
}

} // namespace

QOR::QOR(int* argc, char** argv) : APPLICATION(argc, argv), TableLock(0, nullptr)
{
    LOGIT("QOR::QOR\n");
    Hidden = std::make_unique<WINDOW>(WINDOWSTYLE_UTILITY, "QOR", -32000, -32000, 1, 1);
    // The program's icons by id (the tab bar's among them).
    ICONMAP::GetInstance();
    // The toolbar's pictures are decoded when the first paint draws them,
    // on this thread: decoded ahead on a worker, they took their memory
    // from a heap arena of the worker's own, on pages faulted in one by
    // one, where this thread's heap has them ready (main.cpp's
    // PrepareHeap); the first paint came no sooner for it.
    // The help book, its main topic and the layouts that share a topic.
    HELPFILE* help = HELPFILE::GetInstance();
    help->SetFilename(OSYS::GetStringFromResource("IDS_TARVOAPPHELPNAME").Buf(), true);
    help->SetMainTopic("HLP_MAIN");
    for (HELPMAPPING const* m = HelpMap; m->Key; ++m)
        help->AddMapping(m->Key, m->Topic);
    // Other programs' scripting: the subroutine calls come as the
    // application event 'psbr'.
    Scripting = std::make_unique<APPLESCRIPTABILITY>(*this, [this](uint32_t id, void* event, void* reply) {
        return OnApplicationEvent(static_cast<EVENTID>(id), nullptr, event, reply);
    });
    // A menu that opens, or a shortcut of an item shown disabled, first
    // brings its window's command states up to date: nothing refreshes them
    // at intervals.
    plat::SetMenuStateRefresher([this](plat::WindowRef window) {
        for (APP* app : Windows) {
            if (app && app->GetWindow() == window)
                app->UpdateToolbarAndMenu(false);
        }
    });
    // The clipboard's content decides what the paste commands can do.
    plat::SetPasteboardChangedHook([this] {
        for (APP* app : Windows) {
            if (app)
                app->ArmQueueTick(500);
        }
    });
    LOGIT("QOR::QOR done\n");
}

QOR::~QOR()
{
    LOGIT("QOR::~QOR\n");
    plat::SetMenuStateRefresher(nullptr);
    plat::SetPasteboardChangedHook(nullptr);
    TableLock.Obtain();
    for (APP*& app : Windows) {
        if (app) {
            Closing.push_back(app);
            app = nullptr;
        }
    }
    Count = 0;
    TableLock.Release();
    ReapClosed();
    for (APP* app : Closing) {
        app->CloseDown();
        // A window whose session a script's thread still holds is left to
        // that thread: deleting it would pull the session from under it.
        if (app->SessionsHeld()) {
            LOGIT("QOR::~QOR a window is left to the thread that holds its session\n");
            app->Hooks().End();
        } else {
            delete app;
        }
    }
    Closing.clear();
    // After the windows: their sessions answered the callers still waiting.
    Scripting.reset();
    FreeTempArgv();
    // The singletons that hold platform objects go while the platform runs
    // (the application base stops it right after this), after the last
    // window that uses them.
    Hidden.reset();
    ICONMAP::ReleaseInstance();
    WINTIMER::ReleaseInstance();
    plat::CloseMainNib();
    LOGIT("QOR::~QOR done\n");
}

void QOR::FreeTempArgv()
{
    delete[] TempArgv;
    TempArgv = nullptr;
}

int QOR::MakeTempArgcArgv(char*** out, STRINGARRAY* documents, int extra)
{
    TempArgs.DeleteAllItems();
    for (int i = 0; argc && argv && i < *argc && argv[i]; ++i)
        TempArgs.AppendItem(Arg255(argv[i]));
    for (int d = 0; documents && d < documents->NumItems(); ++d) {
        std::string const doc = (*documents)[d]->Buf();
        if (EndsWith(doc, ".qsh") || EndsWith(doc, ".qln")) {
            TempArgs.AppendItem(Arg255(doc));
        } else if (EndsWith(doc, ".qrx")) {
            TempArgs.AppendItem(Arg255("/RUN:" + doc));
        } else if (EndsWith(doc, ".qor")) {
            TempArgs.AppendItem(Arg255("/O:" + doc));
        } else if (StartsWith(doc, "telnet://")) {
            TempArgs.AppendItem(Arg255("/TELNET:" + doc.substr(9)));
        } else if (StartsWith(doc, "ssh://")) {
            std::string rest = doc.substr(6);
            if (rest.find('@') == std::string::npos)
                rest = "?@" + rest;
            TempArgs.AppendItem(Arg255("/SSH:" + rest));
        } else {
            // A document of another kind came from outside: it is left out.
            LOGIT("QOR::MakeTempArgcArgv skips the document %s\n", doc.c_str());
        }
    }
    int const count = TempArgs.NumItems();
    char** vector = new char*[static_cast<size_t>(count + std::max(extra, 0) + 1)]();
    for (int i = 0; i < count; ++i)
        vector[i] = const_cast<char*>(TempArgs[i]->Buf());
    vector[count] = nullptr;
    FreeTempArgv();
    TempArgv = vector;
    if (out)
        *out = vector;
    return count;
}

void QOR::CompactTable()
{
    MUTEXLOCK lock(TableLock);
    int kept = 0;
    for (int i = 0; i < Count; ++i) {
        if (Windows[static_cast<size_t>(i)])
            Windows[static_cast<size_t>(kept++)] = Windows[static_cast<size_t>(i)];
    }
    for (int i = kept; i < MAXWINDOWS; ++i)
        Windows[static_cast<size_t>(i)] = nullptr;
    Count = kept;
}

APP* QOR::NewWindow(int argc, char** argv, signed char flag)
{
    return Factory ? Factory(argc, argv, flag) : new APP(argc, argv, flag);
}

bool QOR::OpenWindow(int argc, char** argv, signed char flag, char const* timer)
{
    if (Count >= MAXWINDOWS) {
        // The table is full: the request is refused, never written past it.
        LOGIT("QOR::OpenWindow refused: %d windows are open\n", Count);
        STRING text = OSYS::GetStringFromResource("IDS_TOOMANYWINDOWS");
        WINTARVO::WarningMsgBox(nullptr, "QOR", text.Buf());
        return false;
    }
    std::unique_ptr<PERFORMANCETIMER> perf;
    if (timer)
        perf = std::make_unique<PERFORMANCETIMER>(timer, true);
    {
        // The instance number the window takes at its start stays its own
        // while it is built: a window made meanwhile (a later start handed
        // over while this one waits in a dialog of its start) takes another.
        MUTEXLOCK lock(TableLock);
        Reserved.push_back(0);
    }
    APP* app = NewWindow(argc, argv, flag);
    {
        // Counted already when its start said it was ready (WindowReady).
        MUTEXLOCK lock(TableLock);
        Reserved.pop_back();
        auto const early = std::find(Readied.begin(), Readied.end(), app);
        if (early != Readied.end())
            Readied.erase(early);
        else if (app && Count < MAXWINDOWS)
            Windows[static_cast<size_t>(Count++)] = app;
        // (CloseAllWindows leaves a window alone while it is built: it
        // cannot have closed since WindowReady.)
    }
    // The end began while the window was built (a signal taken while it
    // waited for its first paint): it closes as the others did.
    if (TerminateStarted)
        CloseAllWindowsSoon();
    // A preferences file that is there but cannot be read (a FIFO, a
    // device) is said, as the settings files that cannot be read are; the
    // program goes on without it and leaves it as it is.
    if (std::string const problem = plat::TakePrefsReadProblem(); !problem.empty()) {
        LOGIT("QOR::OpenWindow the preferences cannot be read: %s\n", problem.c_str());
        if (!gUnattended) {
            STRING text;
            text.Format(OSYS::GetStringFromResource("IDS_PREFS_UNREADABLE").Buf(), problem.c_str());
            WINTARVO::ErrorMsgBox(app->GetWindow(), "QOR", text.Buf());
        }
    }
    return true;
}

void QOR::WindowReady(APP* app)
{
    MUTEXLOCK lock(TableLock);
    for (int i = 0; i < Count; ++i) {
        if (Windows[static_cast<size_t>(i)] == app)
            return;
    }
    // (OpenWindow refused a full table before building the window.)
    if (!app || Count >= MAXWINDOWS)
        return;
    Windows[static_cast<size_t>(Count)] = app;
    ++Count;
    Readied.push_back(app);
}

int QOR::LowestFreeInstance() const
{
    for (int n = 1; n <= MAXINSTANCE; ++n) {
        bool used = std::find(Reserved.begin(), Reserved.end(), n) != Reserved.end();
        for (int i = 0; i < Count && !used; ++i) {
            APP* app = Windows[static_cast<size_t>(i)];
            used = app && app->Instance() == n;
        }
        if (!used)
            return n;
    }
    return -1;
}

void QOR::CloseWindow(APP* app)
{
    bool found = false;
    for (int i = 0; i < MAXWINDOWS; ++i) {
        if (Windows[static_cast<size_t>(i)] == app) {
            Exit = app->GetExitCode();
            Windows[static_cast<size_t>(i)] = nullptr;
            found = true;
        }
    }
    CompactTable();
    if (!found)
        return;
    // The window may be the one whose handler sent this event: it is
    // deleted once its handlers have returned.
    Closing.push_back(app);
    app->Show(false);
    plat::PostTask([] {
        if (QOR* qor = GetInstance())
            qor->ReapClosed();
    });
    if (Count == 0 && (QuitWithLast || TerminateStarted))
        ScheduleQuit();
}

bool QOR::ReapClosed()
{
    // Closing a window down runs the window events while its scripts are
    // waited for: a reap that comes meanwhile leaves it to this one.
    if (Reaping)
        return false;
    Reaping = true;
    for (size_t i = 0; i < Closing.size();) {
        APP* app = Closing[i];
        if (app->IsHeld()) {
            ++i;
            continue;
        }
        app->CloseDown();
        if (app->SessionsHeld()) {
            ++i;
            continue;
        }
        // Windows may have closed meanwhile (they are added at the end).
        auto const at = std::find(Closing.begin(), Closing.end(), app);
        if (at != Closing.end())
            Closing.erase(at);
        delete app;
    }
    Reaping = false;
    if (!Closing.empty())
        RetryReap();
    return Closing.empty();
}

void QOR::RetryReap()
{
    if (RetryArmed)
        return;
    RetryArmed = true;
    plat::InstallLoopTimer(250, 250, [](plat::LoopTimerRef timer) {
        QOR* qor = GetInstance();
        if (qor && !qor->Closing.empty() && !qor->ReapClosed())
            return;
        if (qor)
            qor->RetryArmed = false;
        plat::RemoveLoopTimer(timer);
    });
}

void QOR::EndLeftWindows()
{
    TableLock.Obtain();
    std::vector<APP*> left(Closing);
    for (APP* app : Windows)
        if (app)
            left.push_back(app);
    TableLock.Release();
    for (APP* app : left)
        app->Hooks().End();
}

bool QOR::DoneClosing()
{
    if (ReapClosed()) {
        HeldSince = 0;
        return true;
    }
    if (HeldCount() < ClosingCount()) {
        HeldSince = 0;
        return false;
    }
    long long const now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (HeldSince == 0)
        HeldSince = now;
    return now - HeldSince >= 250;
}

int QOR::HeldCount()
{
    // While a window is being closed down, none counts as only waiting.
    if (Reaping)
        return 0;
    int held = 0;
    for (APP* app : Closing)
        if (!app->IsHeld() && app->IsClosedDown() && app->SessionsHeld())
            ++held;
    return held;
}

void QOR::ScheduleQuit()
{
    if (QuitScheduled)
        return;
    QuitScheduled = true;
    HeldSince = 0;
    // The program has begun to end: a later start runs on its own.
    RefuseHandOvers();
    // The loop ends once every closed window is gone (their sessions end
    // their programs), and only when no window was opened meanwhile. A
    // window that only waits for the thread of a script that ran on past
    // its stop is not waited for beyond a moment (the thread may be just
    // ending).
    plat::InstallLoopTimer(0, 10, [](plat::LoopTimerRef timer) {
        QOR* qor = GetInstance();
        if (!qor) {
            plat::RemoveLoopTimer(timer);
            return;
        }
        if (qor->Count > 0) {
            // A window that joined the table after the end began closes
            // too (OpenWindow): the end is not called off for it.
            if (qor->TerminateStarted)
                return;
            qor->QuitScheduled = false;
            plat::RemoveLoopTimer(timer);
            qor->TakeHandOvers();
            return;
        }
        if (!qor->DoneClosing())
            return;
        if (qor->ClosingCount() > 0)
            LOGIT("QOR: %d windows wait for script threads that run on; the program ends without them\n",
                  qor->ClosingCount());
        else
            LOGIT("QOR: the last window closed, the program ends\n");
        qor->QuitScheduled = false;
        plat::RemoveLoopTimer(timer);
        plat::QuitMainLoop(0);
    });
}

void QOR::Terminate(char const* why)
{
    if (TerminateStarted)
        return;
    TerminateStarted = true;
    LOGIT("QOR::Terminate %s: every window closes without questions\n", why ? why : "");
    RefuseHandOvers();
    plat::DeclineModals();
    CloseAllWindowsSoon();
}

void QOR::CloseAllWindowsSoon()
{
    // The windows close from the main loop itself, once the loops of the
    // dialogs that were up have returned (their callers hold windows and
    // sessions); a loop that does not return within a few seconds is not
    // waited for.
    auto const start = std::chrono::steady_clock::now();
    plat::InstallLoopTimer(0, 10, [start](plat::LoopTimerRef timer) {
        QOR* qor = GetInstance();
        if (qor && plat::InNestedLoop() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
            return;
        plat::RemoveLoopTimer(timer);
        if (qor)
            qor->CloseAllWindows();
    });
}

int QOR::ScriptSessionCount(int window)
{
    APP* app = Window(window);
    return app ? app->GetNumSessions() : 0;
}

SCRIPTSESSION* QOR::ScriptSession(int window, int session)
{
    APP* app = Window(window);
    if (!app)
        return nullptr;
    SESSION* s = session < 0 ? app->GetCurrentSession() : app->GetSessionPtr(session);
    return dynamic_cast<SCRIPTSESSION*>(s);
}

std::vector<SCRIPTSESSION*> QOR::ScriptAllSessions()
{
    std::vector<SCRIPTSESSION*> out;
    for (int w = 0; w < Count; ++w) {
        APP* app = Window(w);
        for (int i = 0; app && i < app->GetNumSessions(); ++i)
            if (auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetSessionPtr(i)))
                out.push_back(s);
    }
    return out;
}

void QOR::CloseAllWindows()
{
    for (;;) {
        // A window still being built is left to OpenWindow, which closes
        // it once built when the end has begun.
        APP* app = nullptr;
        for (int i = 0; i < Count && !app; ++i) {
            APP* candidate = Windows[static_cast<size_t>(i)];
            if (std::find(Readied.begin(), Readied.end(), candidate) == Readied.end())
                app = candidate;
        }
        if (!app)
            break;
        int const before = Count;
        app->CloseWithoutQuestions();
        if (Count == before)
            break; // the window was closing already
    }
    ScheduleQuit();
}

bool QOR::OnApplicationEvent(EVENTID id, STRINGARRAY* documents, void* parameter, void* reply)
{
    MUTEXLOCK lock(TableLock);
    char** vector = nullptr;
    bool result = false;
    switch (id) {
    case plat::FourCC("log0"):
    case plat::FourCC("log1"):
    case plat::FourCC("cmnt"):
    case plat::FourCC("psbr"):
        // Scripting events: the scripting handles the subroutine call.
        result = Scripting && Scripting->HandleAEScriptEvent(id, parameter, reply) != 0;
        if (!result)
            LOGIT("QOR::OnApplicationEvent scripting event %s not handled\n", plat::FourCCText(id).c_str());
        break;
    case APPLICATION_OPEN:
        if (Count > 0) {
            result = false;
        } else {
            int count = MakeTempArgcArgv(&vector, documents, 0);
            result = OpenWindow(count, vector, 1, "APPLICATION_OPEN");
        }
        break;
    case APPLICATION_REOPEN: {
        // On this desktop a reopen comes only from starting the program
        // again without documents: that means a new main window, also
        // beside the ones already open.
        int count = MakeTempArgcArgv(&vector, documents, 0);
        result = OpenWindow(count, vector, 0, "APPLICATION_REOPEN");
        break;
    }
    case APPLICATION_OPENDOC:
    case APPLICATION_OPENURL:
        if (documents && documents->NumItems() > 0) {
            int count = MakeTempArgcArgv(&vector, documents, 0);
            OpenWindow(count, vector, 0, nullptr);
        }
        result = true;
        break;
    case APPLICATION_ARGUMENTS: {
        // A later start with switches: "/TABBED" opens a tab in the front
        // window, anything else a window of its own with those switches.
        std::vector<std::string> args;
        std::string const folder = documents && documents->NumItems() > 0 ? (*documents)[0]->Buf() : "";
        std::string curdir = folder;
        while (curdir.size() > 1 && curdir.back() == '/')
            curdir.pop_back();
        auto there = [&folder](std::string const& name) {
            return !name.empty() && name[0] != '/' && !folder.empty() &&
                   access((folder + "/" + name).c_str(), F_OK) == 0;
        };
        for (int i = 1; documents && i < documents->NumItems() && i <= 126; ++i) {
            std::string arg = (*documents)[i]->Buf();
            // "%CURDIR%" is the folder that start was made in, for a tab
            // as for a window.
            if (!curdir.empty())
                arg = HELPER::Replace(arg, "%CURDIR%", curdir.c_str());
            bool const profile = arg.size() > 3 && (arg[0] == '/' || arg[0] == '-') &&
                                 (arg[1] == 'O' || arg[1] == 'o') && (arg[2] == ':' || arg[2] == '=');
            // A file named relative to where that start was, and so a
            // profile ("/O:my.qor" typed there) found there.
            if (!arg.empty() && arg[0] != '/' && arg[0] != '-' && there(arg))
                arg = folder + "/" + arg;
            else if (profile && there(arg.substr(3)))
                arg = arg.substr(0, 3) + folder + "/" + arg.substr(3);
            args.push_back(arg);
        }
        bool tabbed = false;
        for (std::string const& a : args)
            tabbed = tabbed || ((a[0] == '/' || a[0] == '-') && stricmp(a.c_str() + 1, "TABBED") == 0);
        LOGIT("QOR::OnApplicationEvent a start with %d arguments handed over (tabbed %d)\n",
              static_cast<int>(args.size()), tabbed ? 1 : 0);
        // The window is built with the later start's folder as the folder
        // the program was started in: "%CURDIR%" and relative names in its
        // switches ("/RUN:login.qrx" typed there) mean that folder.
        struct STARTFOLDER {
            STRING& Global = TARVOAPP::GetGlobalWorkDir();
            STRING const Own = Global;
            explicit STARTFOLDER(std::string const& f)
            {
                if (!f.empty())
                    Global = f.c_str();
            }
            ~STARTFOLDER() { Global = Own; }
        } const startFolder(folder);
        APP* front = nullptr;
        for (int i = 0; i < Count && tabbed; ++i)
            if (Windows[static_cast<size_t>(i)] && (!front || Windows[static_cast<size_t>(i)]->IsActiveWindow()))
                front = Windows[static_cast<size_t>(i)];
        if (front) {
            result = front->TakeTabbedStart(args);
            break;
        }
        std::vector<std::string> all;
        all.emplace_back(argc && argv && *argc > 0 && argv[0] ? argv[0] : "qor");
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> items;
        for (std::string& s : all)
            items.push_back(s.data());
        items.push_back(nullptr);
        result = OpenWindow(static_cast<int>(all.size()), items.data(), 0, "APPLICATION_ARGUMENTS");
        break;
    }
    case QOREVENT_NEWWINDOW: {
        char* text = static_cast<char*>(parameter);
        std::vector<char*> args(129, nullptr);
        int n = text ? TARVOAPP::MakeArgcArgv(text, nullptr, args.data(), 128) : 0;
        // The program's own path leads, as in every argument vector.
        std::vector<std::string> all;
        all.emplace_back(argc && argv && *argc > 0 && argv[0] ? argv[0] : "qor");
        for (int i = 0; i < n; ++i)
            all.emplace_back(args[static_cast<size_t>(i)]);
        std::vector<char*> items;
        for (std::string& s : all)
            items.push_back(s.data());
        items.push_back(nullptr);
        OpenWindow(static_cast<int>(all.size()), items.data(), 0, nullptr);
        free(text);
        result = true;
        break;
    }
    case QOREVENT_QUERYWINDOWS: {
        auto* value = static_cast<int32_t*>(parameter);
        if (value) {
            if (*value == 0)
                *value = Count;
            else if (*value == -1) {
                *value = LowestFreeInstance();
                // Asked by the window being built: the number is its own.
                if (!Reserved.empty() && Reserved.back() == 0)
                    Reserved.back() = *value;
            }
        }
        result = true;
        break;
    }
    case QOREVENT_CLOSEWINDOW:
        CloseWindow(static_cast<APP*>(parameter));
        result = true;
        break;
    case APPLICATION_TERMINATE:
        Terminate(documents && documents->NumItems() > 0 ? (*documents)[0]->Buf() : "");
        result = true;
        break;
    case APPLICATION_QUIT: {
        if (Count == 0) {
            result = false;
            break;
        }
        // Each window is asked in turn; one that agrees leaves the table at
        // once, so the next one moves into its slot. The first refusal ends
        // the walk.
        result = false;
        int i = 0;
        while (i < Count) {
            APP* app = Windows[static_cast<size_t>(i)];
            int const before = Count;
            signed char agreed = 0;
            // A window still being built (its start shows the tips) is
            // not asked: the quit waits for it as for a refusal.
            if (std::find(Readied.begin(), Readied.end(), app) != Readied.end()) {
                result = true;
                break;
            }
            if (app)
                app->ProcessEvent(8899, 0, reinterpret_cast<char const*>(&agreed));
            if (!agreed) {
                result = true;
                break;
            }
            if (Count == before)
                ++i; // agreed without leaving: ask the next
        }
        break;
    }
    default:
        LOGIT("QOR::OnApplicationEvent received unexpected event %s\n", plat::FourCCText(id).c_str());
        result = false;
        break;
    }
    (void)reply;
    if (vector)
        FreeTempArgv();
    return result;
}

bool QOR::OnCommand(uint32_t id)
{
    if (Count > 0)
        return false;
    if (id == 8420) {
        char* text = strdup("");
        DARWINDOW::DeliverMessage(false, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                                  reinterpret_cast<MSGWORD>(text), 0);
        return true;
    }
    return false;
}

bool QOR::SavePreferences()
{
    if (REGISTRY::FlushAll())
        return true;
    std::string const failure = plat::TakePrefsFailure();
    LOGIT("QOR::SavePreferences failed: %s\n", failure.c_str());
    if (!PrefsFailureShown && !failure.empty()) {
        PrefsFailureShown = true;
        STRING text;
        text.Format(OSYS::GetStringFromResource("IDS_PREFS_NOT_WRITTEN").Buf(), failure.c_str());
        WINTARVO::ErrorMsgBox(nullptr, "QOR", text.Buf());
    }
    return false;
}

// ---------------------------------------------------------------------------
// The program's main function

namespace {

// "--help", "-h" and "--version", as every program on the desktop answers
// them: the text on the standard output, and no window.
enum class INFOSWITCH { NONE, HELP, VERSION };

INFOSWITCH InfoSwitch(int argc, char** argv)
{
    INFOSWITCH found = INFOSWITCH::NONE;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return INFOSWITCH::HELP;
        if (strcmp(argv[i], "--version") == 0)
            found = INFOSWITCH::VERSION;
    }
    return found;
}

// The name the executable has (argv[0] is its folder here).
std::string ProgramName()
{
    std::string name = plat::ExecutablePath();
    name = name.substr(name.rfind('/') + 1);
    return name.empty() ? std::string("qor") : name;
}

// Prints the usage or the version; the exit code.
int AnswerInfoSwitch(INFOSWITCH which, STRING const& version)
{
    std::string const name = ProgramName();
    STRING text;
    if (which == INFOSWITCH::HELP)
        text.Format(OSYS::GetStringFromResource("IDS_USAGE").Buf(), name.c_str());
    else
        text.Format(OSYS::GetStringFromResource("IDS_VERSION").Buf(), name.c_str(), version.Buf());
    std::string const out = WSTRING(text).AsUtf8().Buf();
    bool const written = fwrite(out.data(), 1, out.size(), stdout) == out.size();
    return fflush(stdout) == 0 && written ? 0 : 1;
}

// Ends the process now, while a thread of it may still run: the
// preferences written once more (what the last windows' going wrote), the
// log closed, the standard streams flushed, and nothing torn down that the
// thread may use (no destructor runs).
[[noreturn]] void EndProcess(QOR& app, int code)
{
    app.SavePreferences();
    LOGIT("AppMain returns %d (the process ends here)\n", code);
    LOGITARG("/LOGITCLOSE");
    fflush(nullptr);
    _exit(code);
}

// A mistyped switch is named on the standard error, as other programs of
// the desktop name theirs; the start goes on without it.
void SayUnknownSwitches(int argc, char** argv)
{
    std::string const name = ProgramName();
    // The text in UTF-8 first: the switch stays as the user typed it.
    std::string const format = WSTRING(OSYS::GetStringFromResource("IDS_UNKNOWNSWITCH")).AsUtf8().Buf();
    for (std::string const& sw : APP::UnknownSwitches(argc, argv)) {
        std::vector<char> line(format.size() + 2 * name.size() + sw.size() + 1);
        snprintf(line.data(), line.size(), format.c_str(), name.c_str(), sw.c_str(), name.c_str());
        LOGIT("AppMain %s", line.data());
        fputs(line.data(), stderr);
    }
    fflush(stderr);
}

} // namespace

int AppMain(int argc, char** argv, char**)
{
    STRING version(gVersion);
    version.Append(gSubVersion);
    char const* const program = argc > 0 && argv[0] ? argv[0] : "qor";
    INFOSWITCH const info = InfoSwitch(argc, argv);
    if (info != INFOSWITCH::NONE) {
        TARVOAPP::LoadLanguageDll(STRING(program), STRING("qor"), version);
        return AnswerInfoSwitch(info, version);
    }
    if (!TARVOAPP::TestArg("U"))
        LOGITARG("/CRASHDUMP:3");
    gPreFlight.Phase1();
    TARVOAPP::LoadLanguageDll(STRING(program), STRING("qor"), version);
    TARVOAPP::InitialLogit(OSYS::GetStringFromResource("IDS_TARVOAPPNAME").Buf(), version.Buf(), gCompiled);
    SayUnknownSwitches(argc, argv);
    // The preferences are written once, when the program ends, and only
    // what changed: not at every value the start stores.
    REGISTRY::DeferWrites(true);
    int code = 0;
    {
        QOR app(&argc, argv);
        app.Run();
        code = app.ExitCode();
        app.SavePreferences();
        // Windows closed in the last turns are deleted before the object
        // that owned them goes; their handlers have all returned by now.
        // One that only waits for the thread of a script that ran on past
        // its stop is not waited for.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!app.DoneClosing() && std::chrono::steady_clock::now() < until) {
            plat::ProcessPendingEvents(64);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (app.ClosingCount() > 0 || REXXSCRIPT::ThreadsRunning() > 0) {
            // A script's thread runs on (it caught every halt and never
            // reached a host function): tearing down what it uses would
            // race it. Everything the program keeps is written by now (the
            // preferences once more below); the process ends here.
            LOGIT("AppMain ends the process beside %d script threads that run on\n", REXXSCRIPT::ThreadsRunning());
            app.EndLeftWindows();
            PROGRAMSETTINGS::RemoveOwnSnapshots();
            plat::RemoveOwnNotificationSockets();
            EndProcess(app, code);
        }
    }
    // A window whose dialog never returned was not torn down: what it left
    // in the runtime folder goes all the same, on every way out.
    int const snapshots = PROGRAMSETTINGS::RemoveOwnSnapshots();
    int const sockets = plat::RemoveOwnNotificationSockets();
    if (snapshots || sockets)
        LOGIT("AppMain removed %d snapshots and %d sockets left behind\n", snapshots, sockets);
    LOGIT("AppMain returns %d\n", code);
    return code;
}
