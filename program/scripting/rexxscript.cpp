// REXXSCRIPT: starting a user script, its thread, stopping it, the jobs it
// hands to the main thread, event scripts (rexxscript.h).
#include "program/scripting/rexxscript.h"

#include "program/scripting/scriptsession.h"

#include "platform/services/fileio.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windows.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Event scripts do not nest on one thread (an event script's command that
// opens a device would start the device's event script inside it).
thread_local int tEventDepth = 0;

// User-script threads that have not ended yet (counted from before they
// start to their last step).
std::atomic<int> gThreadsRunning{0};

bool Readable(std::string const& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Why a script file cannot be run (an errno value, kNotRegularFile for a
// folder or device); 0 when it can.
int UnreadableBecause(std::string const& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno ? errno : ENOENT;
    if (!S_ISREG(st.st_mode))
        return plat::fileio::kNotRegularFile;
    if (access(path.c_str(), R_OK) != 0)
        return errno ? errno : EACCES;
    return 0;
}

} // namespace

REXXSCRIPT::REXXSCRIPT(SCRIPTSESSION& session, char const* programFolder, bool eventScript)
    : SCRIPT(session), ProgramFolder(programFolder ? programFolder : ""), EventMode(eventScript),
      StartLock(0), ThreadLock(0)
{
    LOGIT("REXXSCRIPT::REXXSCRIPT\n");
    Rexx = std::make_unique<REXXINTERFACE>(session, programFolder, nullptr);
    ASSERTMSG(Rexx != nullptr, "pRexxDll");
    LOGIT("REXXSCRIPT::REXXSCRIPTdone\n");
}

REXXSCRIPT::~REXXSCRIPT()
{
    if (Thread.joinable()) {
        // Only when the owner did not wait for the thread. The thread holds
        // its session until its last step and a session is deleted only
        // once nothing holds it, so in the program the thread has ended by
        // now; an owner that deletes this object itself waits here. Nothing
        // the thread would hand to the main thread runs now, and the halt
        // goes again while the thread runs: one that went before the thread
        // entered the interpreter reached nothing.
        AbortingFlag.store(true);
        Stop(false);
        while (!ThreadEnded.Wait(250)) {
            SendHalt();
            DropPostedJob();
            JobDone.Post();
        }
        Thread.join();
    }
}

std::string REXXSCRIPT::GetDefaultExtension()
{
    return Rexx ? Rexx->DefaultExtension() : std::string(".qrx");
}

std::string REXXSCRIPT::NotInstalledText() const
{
    std::string why = Rexx ? Rexx->LoadError() : std::string();
    if (why.empty())
        why = "missing or misconfigured REXX library";
    return "No REXX scripting support installed.\n(" + why + ")";
}

std::string REXXSCRIPT::LastScriptResult()
{
    std::lock_guard<std::mutex> guard(ResultLock);
    return LastResult;
}

// ---------------------------------------------------------------------------
// Starting a user script (main thread)

int REXXSCRIPT::StartRexx(char const* file, char const* argument, char* result)
{
    LOGIT("REXXSCRIPT::StartRexx file '%s', arg= '%s', session= %p\n", file ? file : "<NULL>",
          argument ? argument : "<NULL>", static_cast<void*>(&Session));
    std::string const path = GetNameDialog(file);
    if (!Available()) {
        Session.ErrorMsg(NotInstalledText().c_str());
        return 0;
    }
    if (path.empty())
        return 0;
    // A script the user named (a button, a key, the recent list, the
    // command line) that is not there, or not a file, is named with the
    // reason: nothing else would tell why nothing runs.
    if (int const err = UnreadableBecause(path)) {
        LOGIT("REXXSCRIPT::StartRexx cannot run '%s': %d\n", path.c_str(), err);
        errno = err;
        Session.FileError(path.c_str());
        return 0;
    }
    ASSERTMSG(result == nullptr, "!result");
    MUTEXLOCK start(StartLock);
    if (Running.load()) {
        Session.EmuLayer.InfoOut("\r\nInternal error: There is already a REXX script running\r\n");
        return 0;
    }
    // The last script's end, when its message has not come yet.
    FinishEnding();
    if (RECENTFILES* recent = Session.ScriptRecentList()) {
        recent->Add(path.c_str());
        RecentChanged.store(true);
    }
    Session.PostMainWindowMessage(1059, 0, 0);
    // The interpreter's variables as the settings are now (the script
    // folder may have changed since the binding came up).
    Rexx->EnvironmentInit();
    RememberUnparsedCommand("");
    DelayEvent.Reset();
    JobDone.Reset();
    HaltState.store(HALT_NONE);
    Stopping.store(false);
    AbortingFlag.store(false);
    __atomic_store_n(&Cancel, 0, __ATOMIC_RELEASE);
    ScriptKind.store(KIND_REXX);
    {
        MUTEXLOCK lock(ThreadLock);
        if (Thread.joinable())
            Thread.join();
        ThreadData = nullptr;
        ThreadStarted.Reset();
        ThreadEnded.Reset();
        Running.store(true);
        Abandoned.store(false);
        START block{path, argument ? argument : ""};
        ++gThreadsRunning;
        try {
            Thread = std::thread(&REXXSCRIPT::RexxThreadMain, this, std::move(block),
                                 std::make_shared<SESSIONHOLD>(static_cast<SESSION*>(&Session)));
        } catch (...) {
            --gThreadsRunning;
            Running.store(false);
            throw;
        }
    }
    ThreadStarted.Wait(-1);
    Session.UpdateStatusbar(false);
    LOGIT("REXXSCRIPT::StartRexx %s done\n", path.c_str());
    return 0;
}

void REXXSCRIPT::RexxThreadMain(REXXSCRIPT* self, START start, std::shared_ptr<void> hold)
{
    self->RexxThread(start);
    // The session (and this object with it) may go once this is released.
    hold.reset();
    --gThreadsRunning;
}

int REXXSCRIPT::ThreadsRunning()
{
    return gThreadsRunning.load();
}

long long REXXSCRIPT::Now()
{
    return NowMs();
}

bool REXXSCRIPT::LoadProgram(std::string const& file, std::string* program)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kMaxProgram)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *program = all.str();
    if (static_cast<long long>(program->size()) != static_cast<long long>(st.st_size))
        return false;
    Unscramble(*program);
    return true;
}

void REXXSCRIPT::RexxThread(START const& start)
{
    RXSYSEXIT exits[2];
    exits[0].sysexit_name = const_cast<char*>("RXSIO");
    exits[0].sysexit_code = RXSIO;
    exits[1].sysexit_name = nullptr;
    exits[1].sysexit_code = RXENDLST;
    LOGIT("REXXSCRIPT::RexxThread %s, threadid= %04lx, session= %p\n", start.File.c_str(),
          static_cast<unsigned long>(OSYS::GetCurrentThreadId()), static_cast<void*>(&Session));
    Rexx->EnvironmentInit();
    if (Rexx->QorGetTSD) {
        void* handle = nullptr;
        if (Rexx->QorGetTSD(&handle) == 0) {
            MUTEXLOCK lock(ThreadLock);
            ThreadData = handle;
        }
    }
    ThreadStarted.Post();
    PreStart(KIND_REXX);
    SavedHost = Session.Prof.data.Host;
    SetScriptName(start.File);
    ClearResponses();

    std::string program;
    bool const inMemory = LoadProgram(start.File, &program);
    LOGIT("REXXSCRIPT::RexxThread prog loaded\n");
    if (inMemory && program.find("#Qor") != std::string::npos) {
        Preprocess(program, ScriptFolder(), start.File);
        LOGIT("REXXSCRIPT::RexxThread include handled\n");
    }
    // Regina reads an in-memory program up to its length; a NUL inside
    // ends it as the scrambled form's reader does.
    program.resize(strnlen(program.c_str(), program.size()));

    RXSTRING arg;
    arg.strptr = const_cast<char*>(start.Argument.c_str());
    arg.strlength = start.Argument.size();
    RXSTRING instore[2];
    instore[0].strptr = program.data();
    instore[0].strlength = program.size();
    instore[1].strptr = nullptr;
    instore[1].strlength = 0;
    SHORT rc = 0;
    RXSTRING result;
    result.strptr = nullptr;
    result.strlength = 0;

    RegisterRexxObject();
    RegisterStuff(true, true);
    TraceSeen.store(false);
    LOGIT("REXXSCRIPT::RexxThread pre start\n");
    long r = -1;
    if (!Stopping.load()) {
        r = static_cast<long>(Rexx->RexxStart(1, &arg, start.File.c_str(), inMemory ? instore : nullptr, "QOR",
                                              RXCOMMAND, exits, &rc, &result));
    }
    LOGIT("REXXSCRIPT::RexxThread post start, rc= %ld\n", r);
    ReportRefusedProgram(r, start.File);
    // What the script handed over last runs before its end.
    WaitHanded();
    RegisterStuff(true, false);
    DeregisterRexxObject();
    ClearResponses();
    LastReturn.store(r);
    {
        std::lock_guard<std::mutex> guard(ResultLock);
        LastResult = result.strptr ? std::string(result.strptr, result.strlength) : std::string();
    }
    if (result.strptr)
        Free(result.strptr);
    if (instore[1].strptr)
        Free(instore[1].strptr);

    WaitFoundEvent.Post();
    AckEvent.Post();
    DelayEvent.Post();
    bool const closeProgram = CloseProgramRequested();
    bool const closeTab = CloseTabRequested();
    Clear();
    // What the end changes in the session happens on the main thread (a
    // message the session drops once it is deleted, or the next start).
    {
        std::lock_guard<std::mutex> guard(ResultLock);
        Ending = ENDING{SavedHost, !Session.Settings.data.NoResetAfterRexx, closeProgram, closeTab};
        EndingPending = true;
    }
    Running.store(false);
    ThreadEnded.Post();
    Session.PostUserMessage(SESSION::MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(&REXXSCRIPT::AtEnd),
                            reinterpret_cast<MSGWORD>(this));
    LOGIT("REXXSCRIPT::RexxThread done\n");
}

MSGWORD REXXSCRIPT::AtEnd(MSGWORD p)
{
    reinterpret_cast<REXXSCRIPT*>(p)->FinishEnding();
    return 0;
}

void REXXSCRIPT::FinishEnding()
{
    ENDING e;
    {
        std::lock_guard<std::mutex> guard(ResultLock);
        if (!EndingPending)
            return;
        EndingPending = false;
        e = Ending;
    }
    SCRIPTSESSION& s = Session;
    if (e.Reset)
        s.EmuLayer.SuppressOutput(0);
    s.Prof.data.Host = static_cast<decltype(s.Prof.data.Host)>(e.Host);
    s.SetKeyboardLocked(false);
    s.UpdateStatusbar(false);
    s.UpdateToolbarAndMenu(true);
    HandleEndQorEndTab(e.Program, e.Tab);
}

bool REXXSCRIPT::ThreadJoined()
{
    MUTEXLOCK lock(ThreadLock);
    return !Thread.joinable();
}

bool REXXSCRIPT::WaitEnded(int ms)
{
    long long const until = NowMs() + ms;
    while (Running.load() && NowMs() < until) {
        WINDOW::WinProcessMessages(42);
        ThreadEnded.Wait(5);
    }
    return !Running.load();
}

// ---------------------------------------------------------------------------
// Stopping

void REXXSCRIPT::SendHalt()
{
    MUTEXLOCK lock(ThreadLock);
    if (Rexx->QorSetHaltTSD && ThreadData)
        Rexx->QorSetHaltTSD(ThreadData);
    else if (Rexx->RexxSetHalt)
        Rexx->RexxSetHalt(static_cast<LONG>(getpid()), 0);
}

void REXXSCRIPT::DropPostedJob()
{
    std::lock_guard<std::mutex> lock(JobLock);
    if (JobState == JOB_POSTED)
        JobState = JOB_DROPPED;
    Handed.clear();
    HandedBytes = 0;
}

void REXXSCRIPT::Stop(bool wait)
{
    {
        MUTEXLOCK lock(ThreadLock);
        if (!Thread.joinable() && !Running.load())
            return;
    }
    LOGIT("REXXSCRIPT::Stop wait= %d\n", wait ? 1 : 0);
    FoundValue.store(FOUND_STOPPED);
    if (Session.MainWindowClosing() || Session.IsShuttingDown())
        AbortingFlag.store(true);
    Stopping.store(true);
    __atomic_store_n(&Cancel, 1, __ATOMIC_RELEASE);
    // The halt is asked for before any wait wakes: a script woken from its
    // wait meets the halt at its next clause and never runs on past it. A
    // command handed to the main thread before the halt and not begun yet
    // never runs; one handed over after it (the interpreter's report of the
    // halt) does.
    HaltState.store(HALT_REQUESTED);
    DropPostedJob();
    SendHalt();
    WaitFoundEvent.Post();
    AckEvent.Post();
    DelayEvent.Post();
    KeyEvent.Post();
    JobDone.Post();
    if (wait) {
        if (Abandoned.load() && Aborting())
            LOGIT("REXXSCRIPT::Stop the script was given up already: not waited for again\n");
        else
            WaitForEnd(NowMs() + kStopWaitMs);
    }
    SetScriptName("");
}

bool REXXSCRIPT::WaitForEnd(long long untilMs)
{
    {
        MUTEXLOCK lock(ThreadLock);
        if (!Thread.joinable())
            return true;
    }
    bool const mainThread = TARVOAPP::IsMainThread();
    long long const start = NowMs();
    long long halted = start;
    for (;;) {
        if (ThreadEnded.Wait(10))
            break;
        // What the thread hands to this thread on its way out (the
        // interpreter's report of the halt, shown in the terminal) runs
        // here: the thread waits for it before it can end.
        if (mainThread)
            DoJob(reinterpret_cast<MSGWORD>(this));
        long long const now = NowMs();
        if (now - halted >= 250) {
            // The thread may not have entered the interpreter when the halt
            // went out, or it caught the halt: it goes again.
            SendHalt();
            halted = now;
        }
        if (now - start >= 500)
            WINDOW::WinProcessMessages(42);
        if (now >= untilMs)
            break;
    }
    if (ThreadEnded.IsSet()) {
        MUTEXLOCK lock(ThreadLock);
        if (Thread.joinable())
            Thread.join();
        ThreadData = nullptr;
        return true;
    }
    if (Aborting()) {
        // Its tab or window closes: nothing waits for it any more, and it
        // is not let on (its next host function fails).
        Abandoned.store(true);
        LOGIT("REXXSCRIPT::WaitForEnd the script runs on past its stop while closing: given up\n");
    } else {
        LOGIT("REXXSCRIPT::WaitForEnd the thread runs on after the stop; it ends by itself\n");
    }
    return false;
}

bool REXXSCRIPT::Aborting()
{
    return AbortingFlag.load() || (Stopping.load() && (Session.MainWindowClosing() || Session.IsShuttingDown()));
}

// ---------------------------------------------------------------------------
// Running a row

int REXXSCRIPT::QorCommand(int* failed, std::string& result)
{
    result.clear();
    SCRIPTCMD const* row = CurrentRow();
    SCRIPTARGS const& args = Args();
    if (failed)
        *failed = 0;
    if (!row)
        return 5;
    if (args.Count < row->minimum || args.Count > row->maximum) {
        std::string const line = "QOR: " + UnparsedCommand() + "\r\n";
        Session.EmuLayer.conputs(line.c_str(), static_cast<long>(line.size()));
        char text[160];
        snprintf(text, sizeof text, "QOR: Illegal number of arguments (got %d - expected min. %d, max. %d args)\r\n",
                 args.Count, row->minimum, row->maximum);
        Session.EmuLayer.conputs(text, static_cast<long>(strlen(text)));
        if (failed)
            *failed = 1;
        return 6;
    }
    JobDone.Reset();
    if (Aborting()) {
        result = "Aborting\n";
        return 999;
    }
    if (!EventMode && scriptcmd::AnswersNothing(row)) {
        Hand(row->id, args.Arg(0));
        return 0;
    }
    // Whatever else the script does comes after what it handed over.
    WaitHanded();
    if ((row->flags & SCRIPTCMD::SCRIPTTHREAD) || EventMode) {
        HandleJob(false);
    } else {
        if (!DoJobFromMainThread()) {
            JobRc = 0;
            JobResult.clear();
        } else {
            // The state changes under JobLock and JobDone is posted after
            // it: a change after the look below wakes the wait.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(JobLock);
                    if (JobState == JOB_DONE)
                        break;
                    if (JobState == JOB_DROPPED) {
                        // Stopped before the main thread took it: it never
                        // runs.
                        JobRc = 0;
                        JobResult.clear();
                        break;
                    }
                    // Not taken yet, or the main thread runs it now.
                    JobDone.Reset();
                }
                JobDone.Wait(-1);
            }
            std::lock_guard<std::mutex> lock(JobLock);
            JobState = JOB_NONE;
        }
        COMPLETION done = TakeCompletion();
        if (done.Event) {
            WaitOrStop(*done.Event);
            if (done.Finish && !Stopping.load())
                JobRc = done.Finish(*this, JobResult);
        }
    }
    result = JobResult;
    return JobRc;
}

bool REXXSCRIPT::WaitOrStop(EVENTSEM& event)
{
    while (!event.Wait(100)) {
        if (Stopping.load())
            return false;
    }
    return true;
}

bool REXXSCRIPT::DoJobFromMainThread()
{
    SCRIPTCMD const* row = CurrentRow();
    if (row && (row->flags & SCRIPTCMD::DIALOG)) {
        if (!Session.WaitForSessionForeground(&Cancel))
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(JobLock);
        JobState = JOB_POSTED;
    }
    Session.PostUserMessage(SESSION::MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(&REXXSCRIPT::DoJob),
                            reinterpret_cast<MSGWORD>(this));
    PostAck();
    return true;
}

void REXXSCRIPT::Hand(int id, std::string text)
{
    bool post = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(JobLock);
            if (Handed.size() < kHandMost && HandedBytes < kHandBytes) {
                HandedBytes += text.size();
                Handed.push_back(HANDED{id, std::move(text)});
                // One job takes all that come before the main thread gets
                // to it: no post (and no wake-up) while one is pending.
                post = !HandedPosted;
                HandedPosted = true;
                break;
            }
        }
        // As much as the main thread should take at once waits already.
        WaitHanded();
    }
    if (post)
        Session.PostUserMessage(SESSION::MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(&REXXSCRIPT::DoJob),
                                reinterpret_cast<MSGWORD>(this));
    PostAck();
}

void REXXSCRIPT::RunHanded()
{
    std::vector<HANDED> batch;
    {
        std::lock_guard<std::mutex> lock(JobLock);
        HandedPosted = false;
        if (Handed.empty())
            return;
        batch.swap(Handed);
        HandedBytes = 0;
        HandedRunning = true;
    }
    for (HANDED const& h : batch) {
        LOGIT("REXXSCRIPT::RunHanded cmdid= %d\n", h.Id);
        RunAnswerless(h.Id, h.Text);
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(JobLock);
        HandedRunning = false;
        // Received data waits for the script's next step, as after any
        // job; unless it went on already (it handed more: its hand-over
        // acknowledged this one before the hold was set).
        if (Handed.empty())
            HoldForAck();
        wake = HandedAwaited;
    }
    if (wake)
        JobDone.Post();
}

void REXXSCRIPT::WaitHanded()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(JobLock);
            if (Handed.empty() && !HandedRunning) {
                HandedAwaited = false;
                return;
            }
            HandedAwaited = true;
            JobDone.Reset();
        }
        JobDone.Wait(-1);
    }
}

MSGWORD REXXSCRIPT::DoJob(MSGWORD p)
{
    auto* self = reinterpret_cast<REXXSCRIPT*>(p);
    // What the script handed over before the job comes first.
    self->RunHanded();
    {
        std::lock_guard<std::mutex> lock(self->JobLock);
        if (self->JobState != JOB_POSTED)
            return 0;
        self->JobState = JOB_RUNNING;
    }
    self->HandleJob(true);
    return 0;
}

void REXXSCRIPT::HandleJob(bool fromMain)
{
    SCRIPTCMD const* row = CurrentRow();
    LOGIT("REXXSCRIPT::HandleJob frommain= %d, cmdid= %d\n", fromMain ? 1 : 0, row ? row->id : -1);
    std::string out;
    int const rc = ProcessHybrid(out);
    LOGIT("REXXSCRIPT::HandleJob(%d) done with result %s\n", fromMain ? 1 : 0, out.c_str());
    if (fromMain) {
        HoldForAck();
        {
            std::lock_guard<std::mutex> lock(JobLock);
            JobResult = std::move(out);
            JobRc = rc;
            JobState = JOB_DONE;
        }
        JobDone.Post();
    } else {
        JobResult = std::move(out);
        JobRc = rc;
    }
}

int REXXSCRIPT::FinishWait(int timeout)
{
    LOGIT("REXXSCRIPT::FinishWait WAIT SEM\n");
    int value;
    if (EventMode) {
        LOGIT("REXXSCRIPT::FinishWait an event script does not wait: time-out at once\n");
        value = FOUND_TIMEOUT;
    } else if (Stopping.load()) {
        value = FOUND_STOPPED;
    } else {
        bool const got = WaitFoundEvent.Wait(timeout);
        value = got ? FoundValue.load() : FOUND_TIMEOUT;
        if (Stopping.load())
            value = FOUND_STOPPED;
    }
    ClearWait();
    LOGIT("REXXSCRIPT::FinishWait WAIT DONE\n");
    return value;
}

// ---------------------------------------------------------------------------
// Event scripts

int REXXSCRIPT::PlainRexx(SCRIPTSESSION& session, char const* file, char const* argument, char* result,
                          size_t resultSize)
{
    if (!file || !*file)
        return 0;
    std::string const path = FILENAME(session.Rexx().ScriptFolder().c_str(), file).Buf();
    if (!Readable(path))
        return 0;
    if (tEventDepth > 0) {
        LOGIT("REXXSCRIPT::PlainRexx %s not started inside another event script\n", path.c_str());
        return 0;
    }
    LOGIT("REXXSCRIPT::PlainRexx %s %s\n", path.c_str(), argument ? argument : "");
    ++tEventDepth;
    int rc;
    {
        REXXSCRIPT script(session, session.HomeFolder(), true);
        rc = script.StartPlain(path.c_str(), argument, result, resultSize);
    }
    --tEventDepth;
    LOGIT("REXXSCRIPT::PlainRexx %s done, rc= %d\n", path.c_str(), rc);
    return rc;
}

int REXXSCRIPT::StartPlain(char const* file, char const* argument, char* result, size_t resultSize)
{
    LOGIT("REXXSCRIPT::StartPlain %s %s\n", file ? file : "<NULL>", argument ? argument : "");
    if (!Available() || !file)
        return 0;
    std::string path = file;
    if (!Readable(path) && path.find(':') == std::string::npos && path.find('\\') == std::string::npos &&
        path.find('/') == std::string::npos) {
        path = FILENAME(ScriptFolder().c_str(), file).Buf();
    }
    if (!Readable(path))
        return 1;
    std::string const arg = argument ? argument : "";
    RXSTRING rxarg;
    rxarg.strptr = const_cast<char*>(arg.c_str());
    rxarg.strlength = arg.size();
    RXSYSEXIT exits[2];
    exits[0].sysexit_name = const_cast<char*>("RXSIO");
    exits[0].sysexit_code = RXSIO;
    exits[1].sysexit_name = nullptr;
    exits[1].sysexit_code = RXENDLST;
    SHORT rc = 0;
    RXSTRING res;
    res.strptr = nullptr;
    res.strlength = 0;
    ScriptKind.store(KIND_REXX);
    SetScriptName(path);
    RegisterRexxObject();
    RegisterStuff(false, true);
    TraceSeen.store(false);
    Rexx->EnvironmentInit();
    long const r = static_cast<long>(
        Rexx->RexxStart(argument ? 1 : 0, argument ? &rxarg : nullptr, path.c_str(), nullptr, "CMD", RXCOMMAND,
                        exits, &rc, &res));
    ReportRefusedProgram(r, path);
    RegisterStuff(false, false);
    DeregisterRexxObject();
    if (res.strptr) {
        if (result && resultSize > 0) {
            size_t const n = std::min(static_cast<size_t>(res.strlength), resultSize - 1);
            memcpy(result, res.strptr, n);
            result[n] = '\0';
        }
        Free(res.strptr);
    }
    ScriptKind.store(KIND_NONE);
    LOGIT("REXXSCRIPT::StartPlain %s %s done error= %ld\n", path.c_str(), arg.c_str(), r);
    return static_cast<int>(r);
}

// ---------------------------------------------------------------------------
// Editing

int REXXSCRIPT::Edit(char const* name)
{
    std::string const path = GetNameDialog(name);
    if (path.empty())
        return 0;
    if (RECENTFILES* recent = Session.ScriptRecentList()) {
        recent->Add(path.c_str());
        RecentChanged.store(true);
    }
    Session.PostMainWindowMessage(1059, 0, 0);
    Session.EditFile(path.c_str());
    return 1;
}
