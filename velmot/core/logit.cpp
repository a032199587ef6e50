// The diagnostic log: switches, line format, file naming, the writer.
#include "velmot/core/logit.h"

#include "velmot/core/encodings.h"
#include "velmot/core/osys.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/tarvo.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// True while either the file log or debug logging is on. UpdateDoLogit recomputes it after every
// switch change.
std::atomic<bool> gDoLogit{false};

namespace {

// One log line, with its time and thread prefix, is cut to this size minus one byte for the
// terminator.
constexpr int kLogBufSize = 8192;

// Switch state. The flags are read without the lock on every log call; they
// change only through LOGITARG.
std::atomic<bool> gLogitActive{false};
std::atomic<bool> gLogDebug{false};
// The low four bits are the highest level that passes LogifWrite, and the higher bits are a mask
// of categories. "/LOG:" and "/D:" only OR bits in.
std::atomic<uint32_t> gLogitFunc{0};
std::atomic<bool> gNoAssert{false};

// Guarded by the log lock.
FILE* ghLogit = nullptr;
bool gLogitKeep = false;
bool gLogitHard = false;
char gLogfileName[1024] = "";
// True when the last write ended a line, so the next write gets the time and thread prefix. A
// write that continues a line gets none.
bool gPrevLineFeed = true;
char gSkipPrefix[256] = "";
bool gSkipActive = false;
bool gSkipMultiple = false;

// The lock is made by the first log call and lives as long as the process,
// so a thread that logs while another closes the log, or a singleton that
// logs during clean-up, never meets a deleted lock.
MUTEXSEM* gpMux = nullptr;
std::once_flag gMuxOnce;
// Set once, when the lock is made. Every time stamp counts seconds from here.
double gClockStart = 0.0;

// Set while this thread creates the log lock (the lock's own constructor
// traces) and while it reports an assertion from inside the writer.
thread_local int tlsInLogSetup = 0;

std::atomic<ASSERTQUESTIONHOOK> gAssertHook{nullptr};

void UpdateDoLogit()
{
    gDoLogit = gLogitActive.load() || gLogDebug.load();
}

double NowSeconds()
{
    unsigned long long count = 0;
    unsigned long long freq = 1;
    OSYS::GetPerformanceCounter(&count, &freq);
    return static_cast<double>(count) / static_cast<double>(freq);
}

MUTEXSEM* LogLock()
{
    // Log calls made while the lock is being built return early because of tlsInLogSetup. Without
    // that, they would call call_once on the same flag again from inside its own callable.
    std::call_once(gMuxOnce, [] {
        ++tlsInLogSetup;
        gClockStart = NowSeconds();
        gpMux = new MUTEXSEM(0, nullptr);
        --tlsInLogSetup;
    });
    return gpMux;
}

bool ArgStartsWith(char const* text, char const* prefix)
{
    // A case-insensitive prefix test. "/LOGITKEEP:x" starts with "/LOGITKEEP".
    return strnicmp(text, prefix, strlen(prefix)) == 0;
}

bool EqualsNoCase(char const* a, char const* b)
{
    return stricmp(a, b) == 0;
}

bool IsDevelopmentTree()
{
    struct stat st;
    // Looks for these files in the current directory. If either exists, the log is "logit.log"
    // there.
    return stat("main.cpp", &st) == 0 || stat("qor.pdb", &st) == 0;
}

// The default log file: "Tarvo_" + the bundle's file name with ".app" and
// ".exe" replaced by "_", upper-cased, + "logit.log", in the Logs folder.
std::string DefaultLogFile()
{
    if (IsDevelopmentTree())
        return "logit.log";
    STRING name = OSYS::GetBundleFileName();
    std::string bundle;
    // Example: a bundle file name "Viewer.app" gives "VIEWER_", and so a log file named after it
    // in the logs folder.
    for (char const* p = name.Buf(); *p;) {
        if (strncmp(p, ".app", 4) == 0 || strncmp(p, ".exe", 4) == 0) {
            bundle += '_';
            p += 4;
        } else {
            bundle += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
        }
    }
    return std::string(OSYS::GetSystemPath(OSYSFOLDER_LOGS).Buf()) + "Tarvo_" + bundle + "logit.log";
}

// Makes the folders above a log file that are missing (private: a log may
// hold what was typed). The logs folder is made only when a log is
// written, not at every start.
void MakeFolderOf(std::string const& file)
{
    // Starting at index 1 skips the root "/". Each missing folder on the way is made with mode
    // 0700, and the first failure stops the loop. The last part of the path is never made, because
    // no slash follows it.
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        std::string const part = file.substr(0, slash);
        struct stat st;
        if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0700) != 0)
            return;
    }
}

void CloseLog()
{
    MUTEXSEM* mux = LogLock();
    MUTEXLOCK guard(*mux);
    // stdout and stderr are only flushed, never closed.
    if (ghLogit && ghLogit != stdout && ghLogit != stderr)
        fclose(ghLogit);
    else if (ghLogit)
        fflush(ghLogit);
    ghLogit = nullptr;
    gLogfileName[0] = '\0';
    gLogitActive = false;
    UpdateDoLogit();
}

void OpenLog(char const* argument)
{
    char const* colon = strchr(argument, ':');
    // The part after the first colon chooses the target. With no colon, or nothing after it, the
    // default file is used.
    std::string value = colon ? std::string(colon + 1) : std::string();

    std::string file;
    FILE* standard = nullptr;
    if (value.empty()) {
        file = DefaultLogFile();
    } else if (EqualsNoCase(value.c_str(), "CONSOLE")) {
        standard = stdout;
    } else if (EqualsNoCase(value.c_str(), "STDERR")) {
        standard = stderr;
    } else if (EqualsNoCase(value.c_str(), "UNIQUE")) {
        // The name is made from the time, the millisecond part of the counter and the process id
        // in hex. It is opened relative to the current directory, not the logs folder.
        unsigned long long count = 0;
        unsigned long long freq = 1;
        OSYS::GetPerformanceCounter(&count, &freq);
        char name[96];
        snprintf(name, sizeof name, "LOGIT_%llu_%d_%X.log", OSYS::GetLTime(),
                 static_cast<int>((count / (freq / 1000)) % 1000), static_cast<unsigned>(getpid()));
        file = name;
    } else if (value[0] == '/') {
        file = value;
    } else {
        file = std::string(OSYS::GetSystemPath(OSYSFOLDER_LOGS).Buf()) + value;
    }

    if (gLogitActive || ghLogit)
        CloseLog();

    MUTEXSEM* mux = LogLock();
    {
        MUTEXLOCK guard(*mux);
        // The mode comes from the switch word, so "/LOGIT:x" sets neither flag.
        gLogitHard = ArgStartsWith(argument, "/LOGITHARD");
        gLogitKeep = ArgStartsWith(argument, "/LOGITKEEP");
        if (standard) {
            ghLogit = standard;
            snprintf(gLogfileName, sizeof gLogfileName, "%s", standard == stdout ? "CONSOLE" : "STDERR");
        } else {
            MakeFolderOf(file);
            // "/LOGITKEEP" appends to an existing file. Every other form starts the file empty.
            ghLogit = fopen(file.c_str(), gLogitKeep ? "ae" : "we");
            if (ghLogit) {
                if (gLogitHard)
                    setvbuf(ghLogit, nullptr, _IONBF, 0);
                snprintf(gLogfileName, sizeof gLogfileName, "%s", file.c_str());
            }
        }
        // The first line of a new log gets the prefix.
        gPrevLineFeed = true;
        if (!ghLogit) {
            UpdateDoLogit();
            return; // logging stays off, silently
        }
        gLogitActive = true;
        UpdateDoLogit();
    }

    // These LOGIT calls take the lock through LogitWriteV, so they come after the guard's scope
    // has closed.
    LOGIT("Logging starts at %s %s\n", OSYS::CurrentDate().Buf(), OSYS::CurrentTime().Buf());
    STRING self = OSYS::GetExePath();
    struct stat st;
    unsigned long size = 0;
    STRING when;
    if (stat(self.Buf(), &st) == 0) {
        size = static_cast<unsigned long>(st.st_size);
        when = OSYS::DateTimeFromLtime(static_cast<unsigned long long>(st.st_mtime));
    }
    LOGIT("Running as %s (%lu bytes, %s)\n", self.Buf(), size, when.Buf());
    LOGIT("SDK Mac OS X Versions: min required= %d, max_allowed= %d\n", 1040, 1060);
}

uint32_t NumberBehind(char const* argument, size_t prefixlen)
{
    // Base 10. Text with no digits gives 0, which adds no bits.
    return static_cast<uint32_t>(strtoul(argument + prefixlen, nullptr, 10));
}

} // namespace

// ---------------------------------------------------------------------------
// Writing

int LogitWriteV(int level, bool filtered, char const* format, va_list args)
{
    // This cheap test skips all work while logging is off.
    if (!gLogitActive && !gLogDebug)
        return 0;
    if (tlsInLogSetup)
        return 0;
    if (filtered) {
        uint32_t func = gLogitFunc.load();
        uint32_t lvl = static_cast<uint32_t>(level);
        // Example: mask 0x23 lets level 0x21 through (level 1 is at most 3, and category 0x20 is
        // set), but stops 0x14 (level 4 is above 3). A level with no category bits passes the
        // category test.
        if ((lvl & 0x0F) > (func & 0x0F))
            return 0;
        if ((lvl & ~0x0Fu) && !(lvl & ~0x0Fu & func))
            return 0;
        // A filtered call with no format asks only whether the level would be logged, and answers
        // 1.
        if (!format)
            return 1;
    }
    if (!format)
        return 0;

    // The time is read before waiting for the lock, so the wait does not add to the stamp.
    double now = NowSeconds();
    MUTEXSEM* mux = LogLock();
    // Checked again, since a close may have happened while the lock was being made.
    if (!gLogitActive && !gLogDebug)
        return 0;
    if (!mux->Obtain(-1)) {
        // The raised count makes the assertion's own LOGIT return at once instead of trying this
        // lock again.
        ++tlsInLogSetup;
        AssertMsg(0, "ok", "logit", __LINE__, nullptr, true);
        --tlsInLogSetup;
        return 0;
    }

    // The skip prefix is compared with the format string, not the formatted text. An empty prefix
    // matches any format. A single skip disarms itself after one match.
    if (gSkipActive && strncmp(format, gSkipPrefix, strlen(gSkipPrefix)) == 0) {
        if (!gSkipMultiple)
            gSkipActive = false;
        mux->Release();
        return 0;
    }

    char buf[kLogBufSize];
    int len = 0;
    if (gPrevLineFeed) {
        len = snprintf(buf, sizeof buf, "[%07.3lf:%04x] ", now - gClockStart,
                       static_cast<unsigned>(OSYS::GetCurrentThreadId() & 0xFFFFF));
        if (len < 0)
            len = 0;
    }
    // One byte stays free for the terminator.
    int const room = kLogBufSize - 1 - len;
    // A format without "%" is copied as it stands, with no argument handling and no filtering of
    // characters.
    if (!strchr(format, '%')) {
        size_t n = strnlen(format, static_cast<size_t>(room));
        memcpy(buf + len, format, n);
        len += static_cast<int>(n);
    } else {
        // What the arguments bring (a name, a host's answer) must not
        // steer the terminal of whoever reads the log: control characters
        // show as "^[" and "\x9b"; line ends and tabs keep the layout.
        char text[kLogBufSize];
        // vsnprintf reports the length it wanted, so `n` is clamped to what actually fits in
        // `text`.
        int n = vsnprintf(text, static_cast<size_t>(room) + 1, format, args);
        n = n < 0 ? 0 : n < room ? n : room;
        len += static_cast<int>(VisibleTextInto(std::string_view(text, static_cast<size_t>(n)), buf + len,
                                                static_cast<size_t>(room), true, true));
    }
    buf[len] = '\0';
    if (len > 0)
        gPrevLineFeed = buf[len - 1] == '\n';
    // With logging on only through debug, ghLogit may be null. The line is then formatted but not
    // written.
    if (ghLogit)
        fwrite(buf, 1, static_cast<size_t>(len), ghLogit);
    mux->Release();
    return 1;
}

// Unfiltered: every call passes while logging is on.
int LogitWrite(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = LogitWriteV(0, false, format, args);
    va_end(args);
    return rc;
}

int LogifWrite(int level, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = LogitWriteV(level, true, format, args);
    va_end(args);
    return rc;
}

// A null prefix turns skipping off. The setting is held under the log lock, like the writer's
// reads of it.
void LOGITSKIPNEXT(char const* prefix, bool multiple)
{
    MUTEXSEM* mux = LogLock();
    MUTEXLOCK guard(*mux);
    if (prefix) {
        snprintf(gSkipPrefix, sizeof gSkipPrefix, "%s", prefix);
        gSkipActive = true;
    } else {
        gSkipPrefix[0] = '\0';
        gSkipActive = false;
    }
    gSkipMultiple = multiple;
}

uint32_t LogitLevelMask()
{
    return gLogitFunc.load();
}

char const* LogitFileName()
{
    return gLogfileName;
}

void LogitFlush()
{
    // Returns without making the lock if no log call has made it yet.
    if (!gpMux)
        return;
    MUTEXLOCK guard(*gpMux);
    if (ghLogit)
        fflush(ghLogit);
}

// ---------------------------------------------------------------------------
// Switches

int LOGITARG(char const* argument)
{
    if (!argument || (argument[0] != '/' && argument[0] != '-'))
        return 0;
    // A leading "-" reads as "/".
    std::string arg = argument;
    // A "-" is turned into "/", so every comparison below needs only the "/" spelling.
    arg[0] = '/';
    char const* a = arg.c_str();

    int matched = 1;
    if (EqualsNoCase(a, "/LOGIT") || ArgStartsWith(a, "/LOGIT:") || EqualsNoCase(a, "/LOGITKEEP") ||
        ArgStartsWith(a, "/LOGITKEEP:") || EqualsNoCase(a, "/LOGITHARD") || ArgStartsWith(a, "/LOGITHARD:")) {
        OpenLog(a);
    } else if (EqualsNoCase(a, "/LOGDEBUG") || EqualsNoCase(a, "/LOGDBG")) {
        gLogDebug = true;
    } else if (ArgStartsWith(a, "/LOG:")) {
        // "/LOG:" adds mask bits and opens the default log if none is open. "/D:" only adds bits.
        gLogitFunc |= NumberBehind(a, 5);
        if (!gLogitActive)
            OpenLog("/LOGIT");
        UpdateDoLogit();
        LOGIT("LogitLevel %08x\n", gLogitFunc.load());
    } else if (ArgStartsWith(a, "/D:")) {
        gLogitFunc |= NumberBehind(a, 3);
        UpdateDoLogit();
        LOGIT("LogitLevel %08x\n", gLogitFunc.load());
    } else if (EqualsNoCase(a, "/LOGITCLOSE")) {
        CloseLog();
    } else if (EqualsNoCase(a, "/NOASSERT")) {
        // This toggles, so giving "/NOASSERT" twice turns questions back on.
        gNoAssert = !gNoAssert;
    } else if (ArgStartsWith(a, "/CRASHDUMP")) {
        // accepted; nothing to do here
    } else {
        matched = 0;
    }
    // Called for every argument, because "/LOGDEBUG" changes only gLogDebug. Returns 1 when the
    // switch was recognised and 0 otherwise.
    UpdateDoLogit();
    return matched;
}

// ---------------------------------------------------------------------------
// Assertions

ASSERTQUESTIONHOOK SetAssertQuestionHook(ASSERTQUESTIONHOOK hook)
{
    // Returns the hook that was set before, so a caller can restore it.
    return gAssertHook.exchange(hook);
}

bool AssertQuestionsOff()
{
    return gNoAssert;
}

int AssertMsg(int condition, char const* expression, char const* file, int line, char const* info, bool quiet)
{
    // A true condition returns 1 at once. After a failure, errno is saved first, because the file
    // and format calls below may change it, and it is restored before returning.
    if (condition)
        return 1;
    int lasterr = errno;

    // An assertion raised while reporting one (a folder that cannot be made,
    // say) is only logged.
    static thread_local int depth = 0;
    // `depth` counts per thread, so an assertion raised while one is being reported on the same
    // thread is only logged.
    if (depth > 0) {
        LOGIT("*** ASSERTION FAILED (while reporting): %s at %s %d\n", expression ? expression : "<null>",
              file ? file : "<null>", line);
        return 1;
    }
    ++depth;

    std::string title = std::string(gApplicationCompanyName.Buf()) + " " + gApplicationName.Buf() + " (" +
                        gApplicationVersion.Buf() + ")";

    char errtext[512] = "";
    if (lasterr != 0)
        snprintf(errtext, sizeof errtext, "%s", OSYS::GetLastErrorString(lasterr).Buf());

    char const* shortfile = file ? file : "<null>";
    // Keeps what follows the last ':', '/' or '\\'. For example, "C:\src\a.cpp" gives "a.cpp".
    for (char const* p = shortfile; *p; ++p) {
        if (*p == ':' || *p == '/' || *p == '\\')
            shortfile = p + 1;
    }
    if (!info)
        info = "<null>";
    if (!expression)
        expression = "<null>";

    // The report and question are in German when the locale is German, and in English otherwise.
    bool german = TARVOAPP::IsLocaleGerman();
    char report[4096];
    snprintf(report, sizeof report,
             german ? "    Bedingung: %s\n    Datei: %s Zeile %d\n    Code : %dL (%s)\n    Info : %s\n"
                    : "    Condition: %s\n    Location : %s line %d\n    Last Err.: %dL (%s)\n    Add. Info: %s\n",
             expression, shortfile, line, lasterr, errtext, info);

    char question[5120];
    snprintf(question, sizeof question,
             german ? "Es ist eine unerwartete Situation aufgetreten.\n\nBitte melden Sie die Umstaende des Fehlers "
                      "und die folgenden\nInformationen an uns (siehe auch Datei assert.log):\n\n%s\nWollen Sie "
                      "jetzt versuchen mit dem Programm fortzufahren?"
                    : "An unexpected condition has been encountered.\n\nPlease contact us via our web site and "
                      "provide the following information (logged in the assert.log file):\n\n%s\nDo you want to "
                      "try to continue with the program?",
             report);

    LOGIT("*** ASSERTION FAILED: \n%s\n", report);

    std::string appupper = gApplicationName.Buf();
    for (char& c : appupper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The assert log sits in the logs folder and is named from the company name and the
    // upper-cased application name. Each report is appended to it.
    std::string assertfile = std::string(OSYS::GetSystemPath(OSYSFOLDER_LOGS).Buf()) +
                             gApplicationCompanyName.Buf() + "_" + appupper + "_Assert.log";
    MakeFolderOf(assertfile);
    if (FILE* f = fopen(assertfile.c_str(), "ae")) {
        fprintf(f, "--- %s --- %s %s ---\n\n", title.c_str(), OSYS::CurrentDate().Buf(), OSYS::CurrentTime().Buf());
        fprintf(f, "%s\n\n", report);
        fclose(f);
    }

    // With "/NOASSERT" or `quiet`, the report is still logged and written to the file, but no one
    // is asked.
    if (!gNoAssert && !quiet) {
        bool goon = true;
        if (ASSERTQUESTIONHOOK hook = gAssertHook.load())
            goon = hook(title.c_str(), question);
        else
            fprintf(stderr, "%s\n%s\n", title.c_str(), question);
        if (!goon) {
            LOGIT("AssertMsg: the user chose to stop the program\n");
            // _exit does not flush stdio, so the log and all streams are flushed first.
            LogitFlush();
            fflush(nullptr);
            _exit(3);
        }
    }
    --depth;
    errno = lasterr;
    // Every path that gets here returns 1.
    return 1;
}
