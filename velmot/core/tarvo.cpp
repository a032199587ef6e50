// Process entry and the application base.
#include "velmot/core/tarvo.h"

#include "velmot/core/cocoa.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/wstring.h"
#include "platform/services/folders.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Constructed in this order and destroyed in the reverse order.
STRING gApplicationName("Application");
STRING gApplicationVersion("0.00");
STRING gApplicationCompanyName("Tarvo");
STRING gWorkDir(".");
STRING gHomeDir(".");
// These globals are read and overwritten by InitArgsLoggingAndLocale, the setters and the logging
// below; gResourceDir alone takes its value from the platform during static initialization, before
// VelmotEntryPoint runs.
STRING gResourceDir(plat::ResourcesFolder().c_str());

namespace {

// Reported by LogVerifyFailed in the place where a file name would go.
constexpr char const* kTarvoSource = "tarvo";

// Filled by InitArgsLoggingAndLocale: the rebuilt argument vector first, then one entry per
// non-empty line of each argument file. Every lookup below scans it from the front, so for index 0
// a switch on the real command line wins over one from a file.
std::vector<STRING> gArgs;
int gLocale = LOCALE_ENGLISH;
// Zero until InitArgsLoggingAndLocale records the calling thread; IsMainThread compares against
// it.
DWORD gMainThreadId = 0;

TARVOAPP::HOOKFUNCTION gMainLoop = nullptr;
TARVOAPP::HOOKFUNCTION gPreferencesSync = nullptr;
// Each slot runs at most once, in slot order, from Cleanup.
TARVOAPP::HOOKFUNCTION gCleanup[TARVOAPP::CLEANUP_SLOTS] = {};

// The failed-call line of the library, with errno and its text.
void LogVerifyFailed(char const* expression, int line)
{
    // Read once, so the number and the text printed below come from the same value.
    int err = errno;
    LOGIT("%s WARNING! verify(%s) failed %s at %s %d with %d %s (Carbon) or %d %s (posix)\n", "DARWIN", expression,
          "", kTarvoSource, line, err, "", err, strerror(err));
}

bool IsSwitch(STRING const& arg)
{
    // An empty argument is never a switch; both "/" and "-" start one.
    return arg.Length() > 0 && (arg[0] == '/' || arg[0] == '-');
}

// A "/" switch names `name` when the name is followed by ":" or ends the
// argument; a "-" switch when it is the name alone. A longer switch that only
// begins with the name (/LOGIT for LOG) does not count.
bool NamesSwitch(STRING const& arg, char const* name, bool* hasvalue)
{
    // With name "LOG": "/LOG:3" matches with a value, "/LOG" matches without one, "/LOGIT" does
    // not match, "-LOG" matches (value in the next argument), and "-LOG:3" does not match.
    size_t n = strlen(name);
    if (!IsSwitch(arg) || strnicmp(arg.Buf() + 1, name, n) != 0)
        return false;
    // This is in range because strnicmp has just matched n bytes after the switch character, so
    // the terminator comes at 1 + n at the earliest.
    char next = arg.Buf()[1 + n];
    if (arg[0] == '-') {
        *hasvalue = true; // the value is the next argument
        return next == '\0';
    }
    *hasvalue = next == ':';
    return next == '\0' || next == ':';
}

std::string FolderOf(std::string const& path)
{
    // "/a/b/x" gives "/a/b", "/x" gives "/", and "x" gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string TarvoJoin(std::string const& folder, std::string const& name)
{
    // "res" and "a" give "res/a"; a folder that already ends in "/" gets no second slash.
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Trimmed(std::string const& line)
{
    // Trims spaces, tabs and carriage returns, so a line from a file with CRLF line ends loses its
    // "\r". A line made only of these characters gives "".
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
}

void AppendArg(char const* text)
{
    LOGITARG(text);
    // Every argument is logged before it is stored, whether it came from the command line or from
    // a file.
    gArgs.emplace_back(text, UNICODE_CPDEFAULT);
}

} // namespace

// ---------------------------------------------------------------------------
// Process entry

int VelmotEntryPoint(int argc, char** argv, APPMAINFUNCTION appmain)
{
    // 1. Start the process's millisecond clock.
    OSYS::RelTime(false);

    // 2. Bringing the process to the front has no meaning before a window
    //    exists here; the window manager activates the first window shown.

    // 3. A write to a closed pipe or socket must fail with EPIPE, not end the
    //    process.
    struct sigaction old;
    // Reads the current disposition first, so an ignore that is already set is left alone. Any
    // other disposition, an installed handler included, is replaced by SIG_IGN.
    if (sigaction(SIGPIPE, nullptr, &old) != 0) {
        LogVerifyFailed("err == 0 ", __LINE__);
    } else if (old.sa_handler != SIG_IGN) {
        // Zeroed, with an empty mask and no flags, so only sa_handler decides.
        struct sigaction ign;
        memset(&ign, 0, sizeof ign);
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        if (sigaction(SIGPIPE, &ign, nullptr) != 0)
            LogVerifyFailed("err == 0 ", __LINE__);
    }

    // 4. Closed standard descriptors get /dev/null, so that the first files
    //    the program opens never become its standard input or output.
    int opened[3];
    int nopened = 0;
    // open returns the lowest free descriptor. A result below 3 therefore fills a closed standard
    // slot and is kept. The first result of 3 or more shows all three slots are in use, so it is
    // closed and the loop stops. Example: with only stdin closed, the first open returns 0 (kept)
    // and the second returns 3 (closed).
    for (int i = 0; i < 3; ++i) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0)
            break;
        if (fd >= 3) {
            close(fd);
            break;
        }
        opened[nopened++] = fd;
    }

    // 5. The argument vector: the program's own path first; a launch
    //    service argument "-psn_..." becomes "/APPLE-PSN:...".
    STRING self = OSYS::GetExeFilename();
    // The strings stay in items while newargv holds pointers into their buffers. The pointers are
    // taken only after every emplace_back, because the vector may move its elements as it grows.
    std::vector<STRING> items;
    items.emplace_back(self);
    for (int i = 1; i < argc; ++i) {
        // A null entry in argv becomes "", so no null reaches strncmp or the STRING constructor.
        if (argv[i] && strncmp(argv[i], "-psn_", 5) == 0)
            items.emplace_back(STRING("/APPLE-PSN:") || (argv[i] + 5));
        else
            items.emplace_back(argv[i] ? argv[i] : "");
    }
    std::vector<char*> newargv;
    for (auto& item : items)
        newargv.push_back(const_cast<char*>(item.Buf()));
    // Ends with a null entry, as a C argv does.
    newargv.push_back(nullptr);

    // 6. Arguments, logging, language.
    TARVOAPP::InitArgsLoggingAndLocale(static_cast<int>(items.size()), newargv.data(), TARVOAPP::GetDefaultLocale());

    // 7. The program's own main function.
    std::vector<STRING> finalargs = gArgs;
    std::vector<char*> vec;
    for (auto& arg : finalargs)
        vec.push_back(const_cast<char*>(arg.Buf()));
    vec.push_back(nullptr);
    int exitcode = appmain(static_cast<int>(finalargs.size()), vec.data(), nullptr);

    // 8. Close the descriptors opened in step 4.
    for (int i = 0; i < nopened; ++i)
        close(opened[i]);

    // 9. Write the preferences.
    if (gPreferencesSync)
        gPreferencesSync();

    // 10.
    TARVOAPP::Cleanup(exitcode);
    // The exit code from appmain is returned unchanged, after the cleanup functions have run.
    return exitcode;
}

// ---------------------------------------------------------------------------
// Start and end

void TARVOAPP::InitArgsLoggingAndLocale(int argc, char** argv, int defaultlocale)
{
    gMainThreadId = OSYS::GetCurrentThreadId();
    // Taken before the chdir below, so gWorkDir keeps the directory the process was started from.
    gWorkDir = OSYS::GetCurrentDirectory();

    std::string bundle = OSYS::GetExeFilename().Buf(); // "<root>/."
    // From here on, relative paths resolve against the executable's folder. A failed chdir is only
    // logged.
    gHomeDir = FolderOf(bundle).c_str();
    if (!OSYS::SetCurrentDirectory(gHomeDir))
        LogVerifyFailed("chdir(gHomeDir) == 0 ", __LINE__);

    std::string bundlename = OSYS::GetBundleFileName().Buf(); // "qor.app"
    // "qor.app" gives "qor". A name with no dot is kept whole, because find returns npos and
    // substr then takes everything.
    gApplicationName = bundlename.substr(0, bundlename.find('.')).c_str();

    setlocale(LC_CTYPE, "C.UTF-8");

    // Argument files, each read once, in this order.
    std::string appfile;
    if (bundlename.size() > 4) {
        std::string ext = bundlename.substr(bundlename.size() - 4);
        // Compared without regard to case, so ".APP" counts too. "qor.app" gives
        // "qor_commandline.ini"; the length check of more than 4 leaves at least one byte before
        // the extension.
        if (stricmp(ext.c_str(), ".app") == 0 || stricmp(ext.c_str(), ".exe") == 0)
            appfile = bundlename.substr(0, bundlename.size() - 4) + "_" + "commandline.ini";
    }
    std::string home = gHomeDir.Buf();
    std::string res = gResourceDir.Buf();
    std::string resparent = TarvoJoin(res, "..");
    // The order of the candidates is home, the resource folder's parent, the resource folder, and
    // then the user's home. AddCommandlineFile drops missing files and paths already listed, so a
    // folder that appears twice is read once.
    STRINGARRAY files;
    AddCommandlineFile(files, FILENAME(home.c_str(), "commandline.ini"));
    if (!appfile.empty())
        AddCommandlineFile(files, FILENAME(home.c_str(), appfile.c_str()));
    if (!res.empty()) {
        AddCommandlineFile(files, FILENAME(resparent.c_str(), "commandline.ini"));
        if (!appfile.empty())
            AddCommandlineFile(files, FILENAME(resparent.c_str(), appfile.c_str()));
        AddCommandlineFile(files, FILENAME(res.c_str(), "commandline.ini"));
        if (!appfile.empty())
            AddCommandlineFile(files, FILENAME(res.c_str(), appfile.c_str()));
    }
    if (!appfile.empty()) {
        FILENAME userhome(OSYS::GetSystemPath(OSYSFOLDER_HOME));
        if (userhome.IsDirectory()) {
            // Drops ".ini" and prefixes a dot: "qor_commandline.ini" gives ".qor_commandline" in
            // the user's home folder.
            std::string dotfile = std::string(".").append(appfile, 0, appfile.size() - 4);
            AddCommandlineFile(files, FILENAME(userhome.Buf(), dotfile.c_str()));
        }
    }

    // Cleared so that a second call rebuilds the list instead of adding to it.
    gArgs.clear();
    for (int i = 0; i < argc; ++i)
        AppendArg(argv[i] ? argv[i] : "");
    for (int f = 0; f < files.NumItems(); ++f) {
        STRING const& file = *files[f];
        STRINGARRAY lines;
        lines.Load(file.Buf(), false);
        for (int i = 0; i < lines.NumItems(); ++i) {
            STRING const& line = *lines[i];
            // Only lines that are truly empty are skipped. A line of blanks trims to "" and is
            // still added.
            if (line.IsEmpty())
                continue;
            AppendArg(Trimmed(line.Buf()).c_str());
        }
        LOGIT("TARVOAPP processing of %s done\n", file.Buf());
    }

    LOGIT("TARVOAPP arguments acquired\n");
    for (size_t i = 0; i < gArgs.size(); ++i)
        LOGIT("TARVOAPP program argument %d= '%s'\n", static_cast<int>(i), gArgs[i].Buf());

    if (TestArgValue("STARTUPDELAY", 0)) {
        LOGIT("TARVOAPP sleeping for startupdelay\n");
        // Given in seconds: "/STARTUPDELAY:5" sleeps 5000 ms. A value that is not a number gives 0
        // from atoi, and so does no sleep.
        int seconds = atoi(GetArgValue("STARTUPDELAY", 0).Buf());
        if (seconds > 0)
            OSYS::Sleep(seconds * 1000);
    }

    STRING lang = GetArgValue("LANG", 0);
    // Matched without regard to case. When LANG is absent, GetArgValue returns "", so the chain
    // falls through to defaultlocale.
    if (stricmp(lang.Buf(), "GER") == 0)
        gLocale = LOCALE_GERMAN;
    else if (stricmp(lang.Buf(), "ENGL") == 0)
        gLocale = LOCALE_ENGLISH;
    else if (stricmp(lang.Buf(), "FRENCH") == 0)
        gLocale = LOCALE_FRENCH;
    else if (stricmp(lang.Buf(), "HUNGARIAN") == 0)
        gLocale = LOCALE_HUNGARIAN;
    else
        gLocale = defaultlocale;
}

void TARVOAPP::Cleanup(int exitcode)
{
    LOGIT("\n");
    LOGIT("Welcome back %s, you have safely returned to TARVOAPP with exit code %d\n", gApplicationName.Buf(), exitcode);
    LOGIT("Taxi to your hangar and have a pleasant stay.\n");
    LOGIT("Over and out.\n");
    LOGITARG("/LOGITCLOSE");
    BINARY::FlushCache();
    // Each slot is cleared before its function is called, so a second call to Cleanup, even one
    // made from inside a cleanup function, never runs it again.
    for (auto& fn : gCleanup) {
        if (fn) {
            HOOKFUNCTION f = fn;
            fn = nullptr;
            f();
        }
    }
}

int TARVOAPP::GetDefaultLocale()
{
    return COCOA::GetInstance()->GetDefaultLocale();
}

// ---------------------------------------------------------------------------
// Arguments

bool TARVOAPP::TestArg(char const* name)
{
    bool rc = false;
    for (auto const& arg : gArgs) {
        // The whole text after the switch character must equal the name, ignoring case, so
        // "/LOG:3" does not satisfy TestArg("LOG").
        if (IsSwitch(arg) && stricmp(arg.Buf() + 1, name) == 0) {
            rc = true;
            break;
        }
    }
    LOGIT("TestArg(\"%s\") returned %d\n", name, rc);
    return rc;
}

bool TARVOAPP::TestArgValue(char const* name, int index)
{
    int found = 0;
    size_t n = strlen(name);
    for (auto const& arg : gArgs) {
        char const* a = arg.Buf();
        // Only "-NAME" exactly and "/NAME:..." count; a bare "/NAME" does not. The result is true
        // when at least index + 1 of them are present.
        if (a[0] == '-' && stricmp(a + 1, name) == 0)
            ++found;
        else if (a[0] == '/' && strnicmp(a + 1, name, n) == 0 && a[1 + n] == ':')
            ++found;
    }
    bool rc = found >= index + 1;
    LOGIT("TestArgValue(\"%s\", %d) returned %d\n", name, index, rc);
    return rc;
}

STRING TARVOAPP::GetArgValue(char const* name, int index)
{
    STRING rc("");
    size_t n = strlen(name);
    int seen = 0;
    for (size_t i = 0; i < gArgs.size(); ++i) {
        bool hasvalue = false;
        // Here a bare "/NAME" does count, and it yields "".
        if (!NamesSwitch(gArgs[i], name, &hasvalue))
            continue;
        // The index counts matches from 0. With {"/LANG:GER", "-LANG", "FRENCH"}, index 0 gives
        // "GER" and index 1 gives "FRENCH".
        if (seen++ < index)
            continue;
        if (gArgs[i][0] == '/')
            rc = hasvalue ? STRING(gArgs[i].Buf() + 1 + n + 1) : STRING("");
        else
            rc = i + 1 < gArgs.size() ? gArgs[i + 1] : STRING("");
        break;
    }
    LOGIT("GetArgValue(\"%s\", %d) returned %s\n", name, index, rc.IsEmpty() ? "<NULL>" : rc.Buf());
    return rc;
}

int TARVOAPP::MakeArgcArgv(char* cmdline, char* argv0buffer, char** argv, int maxargs)
{
    int argc = 0;
    if (argv0buffer) {
        STRING self = OSYS::GetExeFilename();
        // argv0buffer must be large enough for the full executable path.
        strcpy(argv0buffer, self.Buf());
        argv[argc++] = argv0buffer;
    }
    if (!cmdline) {
        argv[argc] = nullptr;
        return argc;
    }
    char* p = cmdline;
    while (*p == ' ')
        ++p;
    // Trailing spaces are overwritten with zeros, so the last token has no space after it for
    // strchr to find; the tail step below picks it up instead.
    size_t len = strlen(p);
    while (len > 0 && p[len - 1] == ' ')
        p[--len] = '\0';

    // Splits cmdline in place by writing zero bytes into it. The limit maxargs - 2 leaves room for
    // the tail token and the null entry, so argv needs maxargs slots. Example: ` a "b c" d ` gives
    // "a" and "b c" here, and "d" from the tail step.
    while (*p && argc < maxargs - 2) {
        char* start = p;
        char endchar = ' ';
        if (*p == '"') {
            endchar = '"';
            start = p + 1;
        }
        char* end = strchr(start, endchar);
        if (!end)
            break;
        argv[argc++] = start;
        *end++ = '\0';
        // A run of spaces is zeroed, so the next token starts at a non-space byte.
        while (*end == ' ')
            *end++ = '\0';
        p = end;
    }
    if (*p) {
        if (*p == '"')
            ++p; // an opening quote without its closing one
        if (*p)
            argv[argc++] = p;
    }
    argv[argc] = nullptr;
    return argc;
}

int TARVOAPP::ArgsFromString(char const* text, STRINGARRAY& out, char quote)
{
    out.DeleteAllItems();
    char buf[2048];
    // Text longer than the 2047 bytes that fit in the buffer is cut off there; a null text counts
    // as "".
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    size_t len = strlen(buf);

    // The name: letters, digits and "_" (a "!" may lead); the character
    // behind it ends it.
    size_t pos = 0;
    // A leading "!" is kept as part of the name.
    if (buf[pos] == '!')
        ++pos;
    while (pos < len && (isalnum(static_cast<unsigned char>(buf[pos])) || buf[pos] == '_'))
        ++pos;
    out.AppendItem(STRING(std::string(buf, pos).c_str()));
    // The byte after the name is consumed, whatever it is, before spaces and "(" are skipped.
    if (pos < len)
        ++pos;
    while (pos < len && (buf[pos] == ' ' || buf[pos] == '('))
        ++pos;

    // The ")" test is made only where a token starts. "Foo(1, \"a b\")" gives "Foo", "1" and "a
    // b", and the return value of 3 includes the name.
    while (pos < len && buf[pos] != ')') {
        char c = buf[pos];
        size_t end;
        // Double and single quotes always quote; the quote parameter adds one more quote byte. A
        // quote that is never closed takes the rest of the text.
        if (c == '"' || c == '\'' || (quote && c == quote)) {
            ++pos;
            end = pos;
            while (end < len && buf[end] != c)
                ++end;
            out.AppendItem(STRING(std::string(buf + pos, end - pos).c_str()));
            pos = end < len ? end + 1 : end;
        } else {
            end = pos;
            while (end < len && !isspace(static_cast<unsigned char>(buf[end])) && buf[end] != ',')
                ++end;
            out.AppendItem(STRING(std::string(buf + pos, end - pos).c_str()));
            pos = end;
        }
        while (pos < len && (isspace(static_cast<unsigned char>(buf[pos])) || buf[pos] == ','))
            ++pos;
    }
    return out.NumItems();
}

void TARVOAPP::AddCommandlineFile(STRINGARRAY& list, FILENAME const& file)
{
    // Paths that are not existing files are dropped. So is a path when an entry already in the
    // list compares equal to it.
    if (!file.IsFile())
        return;
    for (int i = 0; i < list.NumItems(); ++i) {
        if (*list[i] == file)
            return;
    }
    list.AppendItem(STRING(file.Buf()));
}

STRING TARVOAPP::GetLogitArgsString()
{
    STRING rc("");
    for (auto const& arg : gArgs) {
        char const* a = arg.Buf();
        // Picks every switch that begins with LOG, whether it uses "/" or "-", including longer
        // names such as /LOGIT, and joins them with spaces.
        if ((a[0] == '/' || a[0] == '-') && strnicmp(a + 1, "LOG", 3) == 0) {
            rc.Append(a);
            rc.Append(" ");
        }
    }
    rc.Chop(' ');
    return rc;
}

int TARVOAPP::ArgCount()
{
    return static_cast<int>(gArgs.size());
}

STRING TARVOAPP::Arg(int index)
{
    // Out-of-range indexes give a default-constructed STRING instead of failing.
    if (index < 0 || index >= static_cast<int>(gArgs.size()))
        return STRING();
    return gArgs[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Application facts

bool TARVOAPP::LoadLanguageDll(STRING const&, STRING const& appname, STRING const& version, char const* nameoverride)
{
    // The first parameter is not used. "qor" becomes "Qor", and the call always reports success.
    STRING name(nameoverride ? nameoverride : appname.Buf());
    if (name.NotEmpty())
        name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
    gApplicationName = name;
    gApplicationVersion = version;
    return true;
}

void TARVOAPP::SetApplicationName(char const* name, char const* version)
{
    // Null arguments become "". The text is read as code page 1252 and stored as STRING in the
    // system code page.
    gApplicationName = STRING(WSTRING(name ? name : "", 1252).Buf(), UNICODE_CPSYSTEM);
    gApplicationVersion = STRING(WSTRING(version ? version : "", 1252).Buf(), UNICODE_CPSYSTEM);
}

void TARVOAPP::SetCompanyName(char const* name)
{
    gApplicationCompanyName = name;
}

int TARVOAPP::GetLocale()
{
    return gLocale;
}

bool TARVOAPP::IsLocaleGerman()
{
    return gLocale == LOCALE_GERMAN;
}

STRING& TARVOAPP::GetGlobalWorkDir()
{
    return gWorkDir;
}

DWORD TARVOAPP::GetMainThreadId()
{
    return gMainThreadId;
}

bool TARVOAPP::IsMainThread()
{
    // Only meaningful after InitArgsLoggingAndLocale; before that the comparison is against 0.
    return OSYS::GetCurrentThreadId() == gMainThreadId;
}

void TARVOAPP::CheckCallerThread(char const* where)
{
    if (!IsMainThread())
        fprintf(stderr, "*** WARNING: THREADCHECK failed: %s ****\n", where ? where : "");
}

void TARVOAPP::InitialLogit(char const* appname, char const* version, char const* builddate)
{
    LOGIT("\n");
    LOGIT("TARVOAPP --- %s, you have clearance to enter your runway.\n", gApplicationName.Buf());
    LOGIT("Roger TARVOAPP, %s Version %s (compiled %s) is at\n", appname, version, builddate);
    LOGIT("current directory %s (exe directory) coming from\n", OSYS::GetCurrentDirectory().Buf());
    LOGIT("working directory %s (gWorkDir).\n", gWorkDir.Buf());
    LOGIT("Engines are running and we ready to fly over the beautiful %s (OS-ID %d %s) \n",
          OSYS::GetOSTypeAsString().Buf(), OSYS::GetOSType(), "Intel");
    LOGIT("TARVOAPP --- Roger %s, you have clearance to take off.  Good luck and have a safe flight...\n",
          gApplicationName.Buf());
    LOGIT("\n");
}

void TARVOAPP::MainDispatchLoop(void*, char const*)
{
    // Both arguments are ignored, and nothing happens until SetMainLoop has set a loop.
    if (gMainLoop)
        gMainLoop();
}

void TARVOAPP::SetMainLoop(HOOKFUNCTION loop)
{
    gMainLoop = loop;
}

void TARVOAPP::SetPreferencesSync(HOOKFUNCTION sync)
{
    gPreferencesSync = sync;
}

void TARVOAPP::SetCleanupFunction(CLEANUPSLOT slot, HOOKFUNCTION fn)
{
    // Slots out of range are ignored. A new function replaces the one already in the slot.
    if (slot >= 0 && slot < CLEANUP_SLOTS)
        gCleanup[slot] = fn;
}
