// REXXSCRIPT: runs REXX programs for a session through the interpreter
// binding (REXXINTERFACE).
//
// A user script runs on a thread of its own, one per session at a time. Its
// host commands reach the program as commands of the environment "QOR"
// ('QorSend "x"') and as functions named "QOR" plus a table name
// (QorSend("x")). Rows marked for the script thread run there; every other
// command is handed to the session window as user message 1030 and the
// script thread waits for it (job done). Work that finishes later (a dial,
// a transfer) leaves an event the script thread waits on too; the main
// thread never waits for the script.
//
// Event scripts (the program setting RexxEvent at device open and close,
// connect, disconnect, program start and end; RexxTransfer around each
// transferred file; prestart.qrx) run at once on the caller's thread in the
// environment "CMD"; their waits, delays and key requests answer at once
// (640, "##TIMEOUT##").
//
// Stopping (Stop): every wait of the script ends (-1), a command handed to
// the main thread and not begun yet is dropped, and the interpreter is
// halted at its next clause even in a loop that never calls back
// (QorSetHaltTSD of the library). The thread holds its session
// (SESSIONHOLD) until it ends, and the destructor joins it: neither the
// session nor this object goes while the thread runs.
//
// A script can catch the halt ("call on halt") and run on: a stop waits
// for it at most 1.5 s, and then gives up. When its tab or window closes,
// a script that ran on past that is given up for good: it is not waited for
// again, and each host function, "say" or "pull" it reaches from then on
// fails (the interpreter's syntax error ends it). One that never reaches
// any (a loop of plain clauses) runs until the program ends: the program
// ends all the same (ThreadsRunning).
//
// Files: rexxscript.cpp (start, thread, stop, jobs, event scripts),
// rexxcallbacks.cpp (registration, the object map, the environment, the
// functions, the exits, the include step).
#pragma once

#include "program/scripting/rexxinterface.h"
#include "program/scripting/script.h"

#include "velmot/core/osyssync.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class REXXSCRIPT : public SCRIPT {
public:
    // The halt states.
    static constexpr int HALT_NONE = 0;
    static constexpr int HALT_REQUESTED = 1;
    static constexpr int HALT_PASSED = 2;
    // The include step's limits: nesting depth, and one file once on a path.
    static constexpr int kIncludeDepth = 16;
    // The largest program file read into memory.
    static constexpr long long kMaxProgram = 64ll << 20;
    // How long a stop waits for the script's thread.
    static constexpr long long kStopWaitMs = 1500;

    REXXSCRIPT(SCRIPTSESSION& session, char const* programFolder, bool eventScript = false);
    ~REXXSCRIPT() override;

    int FinishWait(int timeout) override;
    int GetWaitType() override { return 128; }
    // Halts the script and ends its waits; with wait, waits for its thread
    // at most 1.5 s (not again for one given up while its tab or window
    // closes).
    void Stop(bool wait) override;
    // Waits (the calling thread; the main thread runs what the thread hands
    // it and the window events) until the thread of a halted script ended
    // and was joined, at most until the steady-clock time untilMs; true
    // when it ended. A script that runs on while its tab or window closes
    // is given up for good (above).
    bool WaitForEnd(long long untilMs);
    // Whether the script ran on past the stop of its closing tab or window.
    bool GivenUp() const { return Abandoned.load(); }
    // User scripts whose threads run, in the whole process.
    static int ThreadsRunning();
    // The steady clock in milliseconds, as WaitForEnd takes it.
    static long long Now();
    std::string GetDefaultExtension() override;
    bool IsRunning() const override { return Running.load(); }
    bool EventScriptMode() const override { return EventMode; }
    bool StopRequested() const override { return Stopping.load(); }

    // Starts a user script (main thread): the file resolved against the
    // script folder, or asked for when null. 0.
    int StartRexx(char const* file, char const* argument, char* result);
    // Runs an event script on the calling thread: the file joined to the
    // user data folder and the script folder; the interpreter's answer, 0
    // when the file is missing. The script's result text goes into
    // result (resultSize bytes) when given.
    static int PlainRexx(SCRIPTSESSION& session, char const* file, char const* argument, char* result,
                         size_t resultSize = 260);
    int StartPlain(char const* file, char const* argument, char* result, size_t resultSize);
    // Opens a script in the editor (asked for when name is null).
    int Edit(char const* name);

    REXXINTERFACE& Binding() { return *Rexx; }
    // Whether the binding is up (the library is there): loads the library
    // the first time.
    bool Available() { return Rexx && Rexx->Load(); }
    // The same without loading it: once loaded the binding's answer,
    // before that whether the library's file is there (what a menu shows
    // before any script ran).
    bool Offered() const { return Rexx && (Rexx->Loaded() ? Rexx->IsUpAndRunning() : REXXINTERFACE::LibraryPresent()); }
    // The text shown when a script cannot start for want of the library.
    std::string NotInstalledText() const;
    // The interpreter's answer of the last user script (RexxStart), and
    // its result text.
    long LastStartReturn() const { return LastReturn.load(); }
    std::string LastScriptResult();
    // Whether the thread of the last user script has ended (and was
    // joined); true when none ran.
    bool ThreadJoined();
    // Waits (main thread, running the window events) until no user
    // script runs, at most ms; whether none runs.
    bool WaitEnded(int ms);

    // Runs the current row (argument block filled): the REXX return code;
    // *failed when the count was wrong.
    int QorCommand(int* failed, std::string& result);

    // The include step over a program text (in place): "#QorInclude name"
    // lines take the named files after them. Exposed for tests and fuzzing;
    // reads files through read (null: the file system).
    using READFILE = bool (*)(std::string const& path, std::string* text);
    // self: the program's own file, which no include may name again.
    static bool Preprocess(std::string& program, std::string const& scripts, std::string const& self = std::string(),
                           READFILE read = nullptr);
    // The scrambled form read back: "/+QOR+/ " becomes the comment
    // "/*QOR*/ " and each byte above 32 from offset 8 up to the first NUL
    // is lowered by its offset mod 5.
    static bool Unscramble(std::string& program);

    // ---- The interpreter's callbacks (rexxcallbacks.cpp) ----
    static APIRET APIENTRY SubCom(PRXSTRING command, PUSHORT flags, PRXSTRING returned);
    static APIRET APIENTRY SubFnct(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING returned);
    static LONG APIENTRY OutRedir(LONG function, LONG subfunction, PEXIT parameters);
    static REXXSCRIPT* FindRexxObject();

private:
    struct START {
        std::string File;
        std::string Argument;
    };
    static void RexxThreadMain(REXXSCRIPT* self, START start, std::shared_ptr<void> hold);
    void RexxThread(START const& start);
    bool LoadProgram(std::string const& file, std::string* program);
    void RegisterStuff(bool environment, bool reg);
    void RegisterRexxObject();
    void DeregisterRexxObject();
    APIRET SubCommand(std::string const& command, PUSHORT flags, PRXSTRING returned);
    APIRET SubFunction(char const* name, ULONG argc, PRXSTRING argv, PRXSTRING returned);
    LONG OutRedirect(LONG function, LONG subfunction, PEXIT parameters);
    void RexxHaltTest();
    bool String2REXX(std::string const& text, PRXSTRING target);
    void* Alloc(size_t size);
    void Free(void* block);
    // Runs the current row here (fromMain: as the job of the main thread).
    void HandleJob(bool fromMain);
    // Commands that answer nothing go to the main thread without the
    // script waiting (Hand); it runs those handed so far in one go
    // (RunHanded, part of every job); any other command waits until they
    // ran (WaitHanded).
    void Hand(int id, std::string text);
    void RunHanded();
    void WaitHanded();
    static MSGWORD DoJob(MSGWORD self);
    bool DoJobFromMainThread();
    // Halts the thread's interpreter at its next clause (QorSetHaltTSD).
    void SendHalt();
    // A command handed to the main thread and not begun yet never runs
    // (the thread waiting for it goes on once JobDone is posted).
    void DropPostedJob();
    // Waits for an event that a stop ends too.
    bool WaitOrStop(EVENTSEM& event);
    bool Aborting();
    void RunCommandWord(char const* row, std::string const& text);
    // A program the interpreter refused before it ran (a syntax error found
    // while it read the program, a file it could not open): Regina 3.6
    // writes that report to the process's standard error, past the exits,
    // so the user would see nothing. Told where "say" goes: "Error <n>
    // running "<file>": <the interpreter's text of n>".
    void ReportRefusedProgram(long answer, std::string const& file);
    std::string ErrorText(long number);

    std::unique_ptr<REXXINTERFACE> Rexx;
    std::string ProgramFolder;
    bool EventMode = false;

    EVENTSEM JobDone;
    EVENTSEM ThreadStarted;
    EVENTSEM ThreadEnded;
    MUTEXSEM StartLock;
    MUTEXSEM ThreadLock;
    std::thread Thread;
    std::atomic<bool> Running{false};
    std::atomic<bool> Stopping{false};
    std::atomic<int> HaltState{HALT_NONE};
    std::atomic<bool> AbortingFlag{false};
    // Given up for good (its tab or window closes): its host functions fail.
    std::atomic<bool> Abandoned{false};
    // The interpreter wrote trace output (its error reports among it) in
    // the current run.
    std::atomic<bool> TraceSeen{false};
    // Ends a wait for the session to come to the front (a dialog command).
    signed char Cancel = 0;
    int SavedHost = 0;
    void* ThreadData = nullptr; // QorGetTSD's handle
    std::atomic<long> LastReturn{0};
    std::mutex ResultLock;
    std::string LastResult;
    // What the end of the last user script leaves to the main thread.
    struct ENDING {
        int Host = 0;
        bool Reset = true;
        bool Program = false;
        bool Tab = false;
    } Ending;
    // Set (under ResultLock) before the thread says it no longer runs;
    // taken once, by the end's message or by the next start, whichever
    // comes first on the main thread: a script started at once after
    // another never gets the other's end undone on it.
    bool EndingPending = false;
    static MSGWORD AtEnd(MSGWORD self);
    void FinishEnding();

    // The job handed to the main thread.
    static constexpr int JOB_NONE = 0;
    static constexpr int JOB_POSTED = 1;
    static constexpr int JOB_RUNNING = 2;
    static constexpr int JOB_DONE = 3;
    // Stopped before the main thread took it: it never runs.
    static constexpr int JOB_DROPPED = 4;
    std::mutex JobLock;
    int JobState = JOB_NONE;
    std::string JobResult;
    int JobRc = 0;
    // The commands handed over and not run yet, in order (under JobLock);
    // whether a job that runs them is posted and not taken, whether the
    // main thread runs some now, and whether the script waits for them.
    struct HANDED {
        int Id;
        std::string Text;
    };
    std::vector<HANDED> Handed;
    size_t HandedBytes = 0;
    bool HandedPosted = false;
    bool HandedRunning = false;
    bool HandedAwaited = false;
    // The most commands (or bytes of their texts) handed over before the
    // script waits for them.
    static constexpr size_t kHandMost = 1024;
    static constexpr size_t kHandBytes = 1 << 20;

    friend class REXXTESTACCESS;
};
