// File names and files.
#include "velmot/core/osysfile.h"

#include "velmot/core/logit.h"
#include "velmot/core/osysfile_internal.h"
#include "velmot/core/tarvo.h"

#include "platform/services/fileio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char const* kOsysfileSource = "osysfile";

// ---------------------------------------------------------------------------
// Text helpers. Placeholders and special names are matched without regard to
// case (ASCII folding, independent of the locale); paths are matched exactly.

char Fold(char c)
{
    // Only ASCII capitals are folded, so the result does not depend on the locale and the bytes of
    // multi-byte UTF-8 characters pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns the first position at or after `from` where `what` matches, ignoring ASCII case. An
// empty `what` never matches, and a `from` too close to the end returns npos. For example,
// FindICase("a/<TMP>/b", "<tmp>") gives 2.
size_t FindICase(std::string const& s, char const* what, size_t from = 0)
{
    size_t n = strlen(what);
    if (n == 0 || s.size() < n)
        return std::string::npos;
    for (size_t i = from; i + n <= s.size(); ++i) {
        size_t k = 0;
        while (k < n && Fold(s[i + k]) == Fold(what[k]))
            ++k;
        if (k == n)
            return i;
    }
    return std::string::npos;
}

bool StartsWithICase(std::string const& s, char const* prefix)
{
    size_t n = strlen(prefix);
    if (n == 0 || s.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k) {
        if (Fold(s[k]) != Fold(prefix[k]))
            return false;
    }
    return true;
}

void ReplaceAllICase(std::string& s, char const* from, std::string const& to)
{
    size_t n = strlen(from);
    // The next search starts after the inserted text, so a replacement that contains `from` again
    // is not expanded once more. For example, replacing "%x%" with "%x%y" in "%X%" gives "%x%y"
    // and then stops.
    for (size_t at = FindICase(s, from); at != std::string::npos; at = FindICase(s, from, at + to.size()))
        s.replace(at, n, to);
}

void ReplaceAll(std::string& s, std::string const& from, std::string const& to)
{
    if (from.empty())
        return;
    // As in ReplaceAllICase, the search resumes after the inserted text, so the loop always ends.
    // The empty-`from` check above stops an empty pattern from matching at every position.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

void ReplaceChar(std::string& s, char from, char to)
{
    for (char& c : s) {
        if (c == from)
            c = to;
    }
}

// Trims trailing separators; a path made only of separators keeps one, so
// the root stays the root.
void TrimTrailing(std::string& s, char sep)
{
    // "/tmp///" becomes "/tmp", and "///" becomes "/".
    while (s.size() > 1 && s.back() == sep)
        s.pop_back();
}

void TrimTrailingBoth(std::string& s)
{
    // Unlike TrimTrailing, this removes every trailing separator of either kind, so "/" becomes
    // empty. Callers skip empty values after it.
    while (!s.empty() && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
}

std::string FileToStd(STRING const& s)
{
    // Copies by length rather than up to the first NUL, so the text stays whole.
    return std::string(s.Buf(), static_cast<size_t>(s.Length()));
}

// The home folder: "~" alone or followed by a separator. A name that only
// begins with "~" ("~notes.txt", the lock files of office programs) is an
// ordinary file name.
bool IsHomeText(std::string const& s)
{
    return !s.empty() && s[0] == '~' && (s.size() == 1 || s[1] == '/' || s[1] == '\\');
}

bool IsAbsText(std::string const& s)
{
    // Absolute means one of four forms: a leading separator of either kind, the home folder, or a
    // drive form with ':' second, such as "C:x".
    return !s.empty() && (s[0] == '\\' || s[0] == '/' || IsHomeText(s) || (s.size() > 1 && s[1] == ':'));
}

// Where the folder part of a path ends: the last separator, or a ':' in the
// second position or the home folder's '~' (both kept with the folder part).
// Returns the length of the folder part and the start of the file part;
// folder length -1 when there is no separator at all.
void SplitPath(std::string const& s, long* folderLen, size_t* fileStart)
{
    // For example, "/a/b.txt" gives 2 and 3, "b.txt" gives -1 and 0, "/b.txt" gives 0 and 1, and
    // "C:x" gives 2 and 2. A separator found later in the text wins over ':' or '~', because the
    // scan runs from the end.
    for (size_t i = s.size(); i-- > 0;) {
        char c = s[i];
        if (c == '\\' || c == '/') {
            *folderLen = static_cast<long>(i);
            *fileStart = i + 1;
            return;
        }
        if ((i == 1 && c == ':') || (i == 0 && IsHomeText(s))) {
            *folderLen = static_cast<long>(i + 1);
            *fileStart = i + 1;
            return;
        }
    }
    *folderLen = -1;
    *fileStart = 0;
}

// The process-wide lock of the placeholder table. The table is meant to be
// filled on the main thread at start-up, but the first expansion may come
// from any thread, and a lock keeps a late ShellStringSet from changing an
// entry while another thread reads it. Never destroyed, so paths can still
// be built while static objects go away at exit.
std::recursive_mutex& ShellLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// A private folder for temporary files: "<base>/<app>-<uid>", mode 0700,
// owned by this user and not a link, where base is $TEMP, else $TMPDIR, else
// /tmp. When that name is taken by something else, a fresh folder made with
// mkdtemp serves this process instead.
std::string TempFolder()
{
    // `fallback` persists across calls, so one mkdtemp folder serves the whole process. The mutex
    // serialises both it and the mkdir and lstat checks.
    static std::mutex lock;
    static std::string fallback;
    std::lock_guard<std::mutex> guard(lock);

    std::string base;
    // TEMP wins over TMPDIR, and a variable that is set but empty counts as unset.
    for (char const* var : {"TEMP", "TMPDIR"}) {
        char const* v = getenv(var);
        if (v && *v) {
            base = v;
            break;
        }
    }
    if (base.empty())
        base = "/tmp";
    TrimTrailing(base, '/');

    std::string app;
    // Only letters, digits, '.', '_' and '-' are kept, so the name cannot add separators. For
    // example, an application "My App!" run by user 501, with TMPDIR "/var/tmp/", gives
    // "/var/tmp/MyApp-501".
    for (char c : std::string(gApplicationName.Buf())) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
            app += c;
    }
    if (app.empty())
        app = "velmot";
    std::string folder = base + "/" + app + "-" + std::to_string(geteuid());

    auto isPrivate = [](std::string const& path) {
        struct stat st;
        // lstat does not follow a link, so a link named like the folder fails the S_ISDIR test.
        // The mode test requires that neither group nor others have any permission bit.
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
               (st.st_mode & 077) == 0;
    };
    // EEXIST is expected after the first call. For any other error the log entry is written and
    // isPrivate below then decides.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        LOGIT("FILENAME temp folder %s cannot be made: %s\n", folder.c_str(), strerror(errno));
    if (isPrivate(folder))
        return folder;
    if (!fallback.empty() && isPrivate(fallback))
        return fallback;
    std::string templ = folder + ".XXXXXX";
    // mkdtemp creates the folder with mode 0700 under a random suffix. An empty result tells
    // MakeTempName, and so InitFromString, that no folder is available.
    if (!mkdtemp(templ.data()))
        return std::string();
    LOGIT("FILENAME temp folder %s is not private, using %s\n", folder.c_str(), templ.c_str());
    fallback = templ;
    return fallback;
}

// A fresh temporary file: created empty (mode 0600) in the private folder so
// that the name is reserved and nobody else can put a link in its place.
std::string MakeTempName()
{
    std::string folder = TempFolder();
    if (folder.empty())
        return std::string();
    std::string templ = folder + "/XXXXXX";
    // mkostemp creates the file exclusively with mode 0600. O_CLOEXEC keeps the descriptor out of
    // started programs for the short time it is open.
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return std::string();
    // Only the descriptor is closed; the empty file stays, so the name remains reserved until the
    // caller uses it.
    close(fd);
    return templ;
}

bool WriteAll(int fd, char const* p, size_t n)
{
    // write may accept fewer bytes than asked, so the rest is written again. A signal interruption
    // (EINTR) retries, and any other error returns false with errno set.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

struct BuiltinPlaceholder {
    char const* Name;
    int Folder;
};

// Two names, %USERHOME% and %USERPROFILE%, map to the home folder, so both get the same value in
// the table.
constexpr BuiltinPlaceholder kBuiltins[] = {
    {"%USERHOME%", OSYSFOLDER_HOME},
    {"%USERPROFILE%", OSYSFOLDER_HOME},
    {"%USERDOCUMENTS%", OSYSFOLDER_DOCUMENTS},
    {"%USERDESKTOP%", OSYSFOLDER_DESKTOP},
    {"%APPDATA%", OSYSFOLDER_APPSUPPORT},
    {"%ALLUSERAPPDATA%", OSYSFOLDER_APPSUPPORT_LOCAL},
    {"%USERLIBRARY%", OSYSFOLDER_LIBRARY},
    {"%USERLOGS%", OSYSFOLDER_LOGS},
    {"%ALLUSERLIBRARY%", OSYSFOLDER_LIBRARY_LOCAL},
    {"%USERDOWNLOAD%", OSYSFOLDER_DOWNLOADS},
    {"%USERPICTURES%", OSYSFOLDER_PICTURES},
};

// The modification time broken down in UTC. Done here rather than with
// OSYS::SystemtimeFromLtime, where 0 stands for "now": a file stamped with
// the epoch keeps its date.
void BrokenDown(time_t t, _SYSTEMTIME* st)
{
    // Zero-initialising `parts` keeps every field defined even if gmtime_r fails. wMilliseconds is
    // 0 because the input has whole seconds only.
    tm parts{};
    gmtime_r(&t, &parts);
    st->wYear = static_cast<WORD>(parts.tm_year + 1900);
    st->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st->wDay = static_cast<WORD>(parts.tm_mday);
    st->wHour = static_cast<WORD>(parts.tm_hour);
    st->wMinute = static_cast<WORD>(parts.tm_min);
    st->wSecond = static_cast<WORD>(parts.tm_sec);
    st->wMilliseconds = 0;
}

} // namespace

std::string velmot_detail::SiblingName(std::string const& name)
{
    // A single generator, seeded once from random_device, serves all threads. The mutex is needed
    // because drawing a number changes its state.
    static std::mt19937_64 rng{std::random_device{}()};
    static std::mutex rngLock;
    unsigned long long r;
    {
        std::lock_guard<std::mutex> guard(rngLock);
        r = rng();
    }
    char suffix[32];
    // Only the low 24 bits are used, as six hex digits, so "out.txt" becomes a name like
    // "out.txt.0a3f9c~".
    snprintf(suffix, sizeof suffix, ".%06llx~", r & 0xFFFFFF);
    return name + suffix;
}

int velmot_detail::CreateSiblingAt(int dirfd, std::string const& name, std::string* sibling)
{
    // O_EXCL never opens an existing name, so a collision draws a new suffix, up to 100 times. Any
    // error other than EEXIST returns -1 at once with errno kept. The new file's mode is 0666
    // minus the creation mask.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *sibling = SiblingName(name);
        int fd = openat(dirfd, sibling->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool velmot_detail::CopyData(int in, int out)
{
    static constexpr size_t kBlock = 65536;
    // A 64 KiB buffer, allocated once per call. A read of 0 means end of input and is the only way
    // the copy succeeds.
    std::string buf(kBlock, '\0');
    for (;;) {
        ssize_t r = read(in, buf.data(), kBlock);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return true;
        if (!WriteAll(out, buf.data(), static_cast<size_t>(r)))
            return false;
    }
}

// ---------------------------------------------------------------------------
// Construction and assignment

FILENAME::SHELLSTRINGS FILENAME::ShellStrings[FILENAME::SHELLSTRINGS_MAX];
// Set only while ShellStringsInit fills the table. ShellStringSet calls ShellStringsInit again,
// and this flag stops that call from restarting the fill.
bool FILENAME::InShellStringInInit = false;

void FILENAME::ClearStatus()
{
    // FileStatus is a struct stat. A zeroed one has modification time 0, which HasModTimeChanged
    // also uses for a missing file.
    memset(&FileStatus, 0, sizeof FileStatus);
}

FILENAME::FILENAME()
{
    ClearStatus();
}

FILENAME::FILENAME(char const* text)
{
    ClearStatus();
    InitFromString(text);
}

FILENAME::FILENAME(STRING const& text)
{
    ClearStatus();
    InitFromString(text.Buf());
}

FILENAME::FILENAME(char const* dir, char const* file)
{
    ClearStatus();
    // The file part is expanded on its own first, so a file given as "%APPDATA%/x" becomes
    // absolute and `dir` is ignored.
    FILENAME filepart(file);
    filepart.ExpandShellStrings();
    std::string f = FileToStd(filepart);
    ReplaceChar(f, '/', '\\');
    std::string result;
    if (IsAbsText(f)) {
        result = f;
    } else {
        // For example, dir "/a/" and file "b/c" give "\a\b\c" and then "/a/b/c". A null or empty
        // dir gives "./c".
        std::string d = dir && *dir ? dir : ".";
        ReplaceChar(d, '/', '\\');
        while (!d.empty() && d.back() == '\\')
            d.pop_back();
        result = d + "\\" + f;
    }
    STRING::operator=(result.c_str());
    CodePage = UNICODE_CPDEFAULT;
    ExpandShellStrings();
    ToPlatform(*this);
    LOGIT("FILENAME::FILENAME returns %s\n", Buf());
}

FILENAME::FILENAME(char const* dir, char const* sub, char const* file)
{
    ClearStatus();
    // Null or empty parts become ".". The "/./" that this produces is removed below.
    FILENAME folder(dir && *dir ? dir : ".", sub && *sub ? sub : ".");
    FILENAME joined(folder.Buf(), file);
    std::string p = FileToStd(joined);
    // The search restarts from the front each time, so "/a/././f" shrinks to "/a/f". Erasing two
    // characters at `at` removes "/." and keeps the following "/".
    for (size_t at; (at = p.find("/./")) != std::string::npos;)
        p.erase(at, 2); // "/./" becomes "/"
    TrimTrailing(p, '/');
    STRING::operator=(p.c_str());
    CodePage = UNICODE_CPDEFAULT;
    LOGIT("FILENAME::FILENAME returns %s\n", Buf());
}

FILENAME::FILENAME(FILENAME const& other) : STRING(other), FileStatus(other.FileStatus)
{
    LOGIT("FILENAME::FILENAME returns %s\n", Buf());
}

FILENAME& FILENAME::operator=(FILENAME const& other)
{
    if (this != &other) {
        STRING::operator=(other);
        FileStatus = other.FileStatus;
    }
    return *this;
}

FILENAME& FILENAME::operator=(STRING const& text)
{
    return operator=(text.Buf());
}

FILENAME& FILENAME::operator=(char const* text)
{
    // Unlike the constructors, assignment does no placeholder expansion. It only turns '\' into
    // '/' and trims trailing '/' (except a lone root), so "C:\dir\" becomes "C:/dir". A null
    // pointer gives an empty name, and the saved status is cleared.
    std::string p = text ? text : "";
    ReplaceChar(p, '\\', '/');
    TrimTrailing(p, '/');
    STRING::operator=(p.c_str());
    CodePage = UNICODE_CPDEFAULT;
    ClearStatus();
    return *this;
}

void FILENAME::InitFromString(char const* text)
{
    if (!text)
        return;
    ClearStatus();
    std::string t = text;
    // "<self>" becomes the running executable's file name, wherever it appears and in any case.
    if (FindICase(t, "<self>") != std::string::npos)
        ReplaceAllICase(t, "<self>", FileToStd(OSYS::GetExeFilename()));
    for (char const* token : {"<tmp>", "<temp>"}) {
        // Each occurrence gets its own new temporary file, so "<tmp>;<temp>" names two different
        // files.
        for (size_t at; (at = FindICase(t, token)) != std::string::npos;) {
            std::string name = MakeTempName();
            // When no temporary folder or file could be made, the assertion is reported and the
            // token is replaced with an empty string.
            if (name.empty())
                AssertMsg(0, "fname", kOsysfileSource, __LINE__, nullptr, false);
            t.replace(at, strlen(token), name);
        }
    }
    STRING::operator=(t.c_str());
    CodePage = UNICODE_CPDEFAULT;
    // Expansion runs after the token replacement, so a temporary path is never treated as a
    // placeholder. ToPlatform then turns the '\' that ExpandShellStrings leaves into '/'.
    ExpandShellStrings();
    ToPlatform(*this);
}

void FILENAME::ToPlatform(STRING& text)
{
    // Converts in place over the stored length, keeping the string's length.
    for (int32_t i = 0; i < text.Length(); ++i) {
        if (text.Buffer[i] == '\\')
            text.Buffer[i] = '/';
    }
}

void FILENAME::ToWindows(STRING& text)
{
    for (int32_t i = 0; i < text.Length(); ++i) {
        if (text.Buffer[i] == '/')
            text.Buffer[i] = '\\';
    }
}

// ---------------------------------------------------------------------------
// Placeholders

int FILENAME::ShellStringSet(char const* name, char const* value, bool flag)
{
    if (!name || !*name)
        return 0;
    // The lock is recursive because ShellStringsInit takes it again and calls back into this
    // function.
    std::lock_guard<std::recursive_mutex> guard(ShellLock());
    ShellStringsInit();
    LOGIT("FILENAME::ShellStringSet %s %s\n", name, value ? value : "");

    int slot = -1;
    // Named entries always come before empty ones: new names go into the first free slot, and the
    // sort never moves an empty entry ahead of a named one. So the first empty slot ends the
    // search. Names are compared with exact case here, although expansion ignores case.
    for (int i = 0; i < SHELLSTRINGS_MAX; ++i) {
        if (ShellStrings[i].Name.IsEmpty()) {
            if (slot < 0)
                slot = i;
            break;
        }
        if (strcmp(ShellStrings[i].Name.Buf(), name) == 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        return 1; // the table is full: a new name is silently refused

    // The alternative spelling drops the surrounding '%', so "%APPDATA%" also matches as
    // "$(APPDATA)".
    std::string bare = name;
    while (!bare.empty() && bare.front() == '%')
        bare.erase(0, 1);
    while (!bare.empty() && bare.back() == '%')
        bare.pop_back();
    SHELLSTRINGS& e = ShellStrings[slot];
    e.Name = STRING(name);
    e.AltName = STRING(("$(" + bare + ")").c_str());
    e.Value = STRING(value ? value : "");
    e.Flag = flag;

    // Longest value first; neighbours are swapped only when the first is
    // strictly shorter, so entries of equal length keep their order.
    for (int pass = 0; pass < SHELLSTRINGS_MAX - 1; ++pass) {
        // With a home of "/home/u" and a library of "/home/u/Library", the library entry comes
        // first. AsShellStrings then writes "/home/u/Library/x" as "$(USERLIBRARY)/x" rather than
        // "$(USERHOME)/Library/x".
        for (int j = 0; j + 1 < SHELLSTRINGS_MAX; ++j) {
            if (ShellStrings[j].Value.Length() < ShellStrings[j + 1].Value.Length()) {
                std::swap(ShellStrings[j].Name, ShellStrings[j + 1].Name);
                std::swap(ShellStrings[j].AltName, ShellStrings[j + 1].AltName);
                std::swap(ShellStrings[j].Value, ShellStrings[j + 1].Value);
                std::swap(ShellStrings[j].Flag, ShellStrings[j + 1].Flag);
            }
        }
    }
    return 1;
}

int FILENAME::ShellStringsInit()
{
    std::lock_guard<std::recursive_mutex> guard(ShellLock());
    // A filled first slot means the table was already built. The flag covers the nested
    // ShellStringInit calls made by ShellStringSet during the fill.
    if (ShellStrings[0].Name.NotEmpty() || InShellStringInInit)
        return 0;
    LOGIT("FILENAME::ShellStringsInit\n");
    InShellStringInInit = true;
    // Each built-in placeholder takes the current folder from GetSystemPath. Flag false lets
    // AsShellStrings turn these folders back into placeholders.
    for (BuiltinPlaceholder const& b : kBuiltins)
        ShellStringSet(b.Name, OSYS::GetSystemPath(b.Folder).Buf(), false);
    InShellStringInInit = false;
    LOGIT("FILENAME::ShellStringsInit done\n");
    return 1;
}

void FILENAME::ExpandShellStrings()
{
    std::string path = FileToStd(*this);
    bool user = FindICase(path, "%USERNAME%") != std::string::npos;
    bool computer = FindICase(path, "%COMPUTERNAME%") != std::string::npos;
    // The lock and table are only used when a placeholder can occur: a leading '%', '~' or '$', or
    // the user or computer name anywhere.
    if ((!path.empty() && (path[0] == '%' || path[0] == '~' || path[0] == '$')) || user || computer) {
        std::string before = path;
        std::lock_guard<std::recursive_mutex> guard(ShellLock());
        ShellStringsInit();
        ReplaceChar(path, '/', '\\');
        // Only "~" followed by a separator is rewritten, to "%USERHOME%\...". A lone "~" is not
        // rewritten here.
        if (path.compare(0, 2, "~\\") == 0)
            path = "%USERHOME%" + path.substr(1);
        if (user)
            ReplaceAllICase(path, "%USERNAME%", FileToStd(OSYS::GetCurrentUserName()));
        if (computer)
            ReplaceAllICase(path, "%COMPUTERNAME%", FileToStd(OSYS::ComputerName()));
        // Entries are tried in table order (longest value first), and only at the start of the
        // path, in both the "%NAME%" and "$(NAME)" forms. A value that itself starts with a later
        // entry's name is expanded again by that entry.
        for (SHELLSTRINGS const& e : ShellStrings) {
            if (e.Name.IsEmpty() || e.Value.IsEmpty())
                continue;
            std::string value = FileToStd(e.Value);
            TrimTrailingBoth(value);
            if (StartsWithICase(path, e.Name.Buf()))
                path = value + path.substr(static_cast<size_t>(e.Name.Length()));
            if (StartsWithICase(path, e.AltName.Buf()))
                path = value + path.substr(static_cast<size_t>(e.AltName.Length()));
        }
        LOGIT("FILENAME::ExpandShellString %s -> %s\n", before.c_str(), path.c_str());
    }
    // The result is always in '\' form with trailing '\' removed. Callers such as InitFromString
    // turn it into platform form afterwards.
    ReplaceChar(path, '/', '\\');
    TrimTrailing(path, '\\');
    // CodePage is saved and set back around the assignment, so expansion keeps the name's code
    // page.
    UNICODE_CODEPAGE cp = CodePage;
    STRING::operator=(path.c_str());
    CodePage = cp;
}

STRING FILENAME::AsShellStrings(bool home) const
{
    LOGIT("FILENAME::AsShellStrings %s\n", Buf());
    std::string p = FileToStd(*this);
    ReplaceChar(p, '/', '\\');
    {
        std::lock_guard<std::recursive_mutex> guard(ShellLock());
        ShellStringsInit();
        for (SHELLSTRINGS const& e : ShellStrings) {
            // Entries with Flag set, and entries with empty values, are never used to shorten a
            // path.
            if (e.Name.IsEmpty() || e.Value.IsEmpty() || e.Flag)
                continue;
            std::string v = FileToStd(e.Value);
            ReplaceChar(v, '/', '\\');
            TrimTrailingBoth(v);
            // Only whole folder names count: /home/al is not a prefix of
            // /home/alice.
            if (!v.empty() && p.compare(0, v.size(), v) == 0 && (p.size() == v.size() || p[v.size()] == '\\'))
                p = FileToStd(e.AltName) + p.substr(v.size());
        }
    }
    std::string login = FileToStd(OSYS::GetCurrentUserName());
    if (!login.empty())
        ReplaceAll(p, "\\" + login + "\\", "\\%USERNAME%\\");
    if (home) {
        // With `home`, a leading home placeholder in either spelling becomes "~", for example
        // "$(USERHOME)\notes" becomes "~/notes".
        for (char const* prefix : {"%USERPROFILE%", "%USERHOME%", "$(USERPROFILE)", "$(USERHOME)"}) {
            if (StartsWithICase(p, prefix)) {
                p.erase(0, strlen(prefix));
                p.insert(p.begin(), '~');
                break;
            }
        }
    }
    ReplaceChar(p, '\\', '/');
    // A bare "~" gets a slash, so it still reads as the home folder to IsHomeText and SplitPath.
    if (home && p == "~")
        p = "~/";
    LOGIT("FILENAME::AsShellStrings done %s\n", p.c_str());
    return STRING(p.c_str(), CodePage);
}

// ---------------------------------------------------------------------------
// Path parts

FILENAME FILENAME::JustPath() const
{
    // For example, "/a/b.txt" gives "/a", "b.txt" gives ".", "/b.txt" gives "/", "~/x" gives "~"
    // and "C:x" gives "C:". The result passes through assignment, so it is in '/' form.
    std::string s = FileToStd(*this);
    long folderLen;
    size_t fileStart;
    SplitPath(s, &folderLen, &fileStart);
    FILENAME rc;
    if (folderLen < 0)
        rc = ".";
    else if (folderLen == 0)
        rc = "/"; // a file in the root folder
    else
        rc = s.substr(0, static_cast<size_t>(folderLen)).c_str();
    return rc;
}

FILENAME FILENAME::JustFile() const
{
    std::string s = FileToStd(*this);
    long folderLen;
    size_t fileStart;
    SplitPath(s, &folderLen, &fileStart);
    // The file part is everything after the folder part. For "/a/" it is empty, and for "~" it is
    // empty too.
    std::string f = s.substr(fileStart);
    while (!f.empty() && f.front() == '/')
        f.erase(0, 1);
    FILENAME rc;
    rc = f.c_str();
    return rc;
}

FILENAME FILENAME::RelPath(char const* base) const
{
    if (!base)
        return *this;
    // The base is normalised to end in one '/' and compared with exact case. For example, base
    // "/a/b" turns "/a/b/c/d" into "c/d", but leaves "/a/bc" and "/a/b" unchanged.
    std::string b = base;
    ReplaceChar(b, '\\', '/');
    while (!b.empty() && b.back() == '/')
        b.pop_back();
    b += '/';
    std::string p = FileToStd(*this);
    if (p.compare(0, b.size(), b) != 0)
        return *this;
    std::string rest = p.substr(b.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    FILENAME rc;
    rc = rest.c_str();
    return rc;
}

FILENAME FILENAME::FullPathAndFile() const
{
    // realpath needs the file to exist. Otherwise the name comes back unchanged, not made
    // absolute.
    char* resolved = realpath(Buf(), nullptr);
    if (!resolved)
        return *this;
    FILENAME rc;
    rc = resolved;
    free(resolved);
    return rc;
}

bool FILENAME::IsAbsPath() const
{
    return IsAbsText(FileToStd(*this));
}

// ---------------------------------------------------------------------------
// Queries

bool FILENAME::Exists() const
{
    struct stat st;
    // stat follows links, so a link whose target is gone reports false and logs the error.
    if (stat(Buf(), &st) == 0)
        return true;
    LOGIT("FILENAME::Exists '%s' returns %s\n", Buf(), OSYS::GetLastErrorString().Buf());
    return false;
}

bool FILENAME::IsFile() const
{
    struct stat st;
    return stat(Buf(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FILENAME::IsDirectory() const
{
    struct stat st;
    return stat(Buf(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FILENAME::IsReadable() const
{
    return access(Buf(), R_OK) == 0;
}

bool FILENAME::IsWriteable() const
{
    struct stat st;
    // An existing file counts only if it really opens for reading and writing. O_NONBLOCK keeps a
    // FIFO from holding up the test, and the descriptor is closed at once.
    if (stat(Buf(), &st) == 0) {
        if (access(Buf(), W_OK) != 0)
            return false;
        int fd = open(Buf(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    // A new file needs a folder it may write into and pass through.
    return access(JustPath().Buf(), W_OK | X_OK) == 0;
}

bool FILENAME::IsReadOnly() const
{
    struct stat st;
    // Only the owner's write bit counts. A name that cannot be stat'ed is not read-only.
    return stat(Buf(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

uint32_t FILENAME::GetAttributes() const
{
    struct stat st;
    if (stat(Buf(), &st) != 0)
        return FILENAME_ATTR_INVALID;
    // Only READONLY and DIRECTORY are ever set here. FILENAME_ATTR_INVALID marks a name that
    // cannot be stat'ed.
    uint32_t attributes = 0;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILENAME_ATTR_READONLY;
    if (S_ISDIR(st.st_mode))
        attributes |= FILENAME_ATTR_DIRECTORY;
    return attributes;
}

int64_t FILENAME::GetFileSize() const
{
    struct stat st;
    if (stat(Buf(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FILENAME::GetFileTime(unsigned long long* ltime) const
{
    struct stat st;
    if (!ltime || stat(Buf(), &st) != 0)
        return false;
    *ltime = static_cast<unsigned long long>(st.st_mtime);
    return true;
}

bool FILENAME::GetFileTime(_SYSTEMTIME* systime) const
{
    unsigned long long ltime;
    if (!systime || !GetFileTime(&ltime))
        return false;
    BrokenDown(static_cast<time_t>(ltime), systime);
    return true;
}

bool FILENAME::GetFileTime(STRING* text) const
{
    _SYSTEMTIME st;
    if (!text || !GetFileTime(&st))
        return false;
    text->Format("%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return true;
}

void FILENAME::UpdateModTime()
{
    // Records the current state for HasModTimeChanged. A missing file leaves a zeroed status.
    if (stat(Buf(), &FileStatus) != 0)
        ClearStatus();
}

bool FILENAME::HasModTimeChanged() const
{
    struct stat st;
    if (stat(Buf(), &st) != 0)
        memset(&st, 0, sizeof st);
    // Compares to the nanosecond. A file that is missing now and was missing at UpdateModTime
    // (both zero) counts as unchanged.
    return st.st_mtim.tv_sec != FileStatus.st_mtim.tv_sec || st.st_mtim.tv_nsec != FileStatus.st_mtim.tv_nsec;
}

// ---------------------------------------------------------------------------
// Actions

bool FILENAME::MkDir() const
{
    // Creates only the last folder level, with 0755 minus the creation mask.
    return mkdir(Buf(), 0755) == 0;
}

bool FILENAME::RmDir() const
{
    return rmdir(Buf()) == 0;
}

bool FILENAME::DeleteFile() const
{
    return unlink(Buf()) == 0;
}

bool FILENAME::ChDir() const
{
    return OSYS::SetCurrentDirectory(Buf());
}

bool FILENAME::SetAttributes(uint32_t attributes) const
{
    struct stat st;
    if (stat(Buf(), &st) != 0)
        return false;
    // Special bits such as setuid are kept. Read-only clears every write bit; writable adds only
    // the owner's. So a 0664 file made read-only (0444) and then writable again ends up 0644.
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILENAME_ATTR_READONLY)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR; // writable again for the owner only
    return chmod(Buf(), mode) == 0;
}

bool FILENAME::SetReadOnly(bool readonly) const
{
    uint32_t attributes = GetAttributes();
    if (attributes == FILENAME_ATTR_INVALID)
        return false;
    // Keeps the directory bit and sets or clears only READONLY, dropping any other bit.
    attributes = (attributes & FILENAME_ATTR_DIRECTORY) | (readonly ? FILENAME_ATTR_READONLY : 0);
    return SetAttributes(attributes);
}

bool FILENAME::SetHidden(bool hidden) const
{
    uint32_t attributes = GetAttributes();
    if (attributes == FILENAME_ATTR_INVALID)
        return false;
    // Keeps the directory and read-only bits and drops every other bit before adding HIDDEN.
    attributes &= FILENAME_ATTR_DIRECTORY | FILENAME_ATTR_READONLY;
    if (hidden)
        attributes |= FILENAME_ATTR_HIDDEN;
    return SetAttributes(attributes);
}

bool FILENAME::SetFileTime(unsigned long long ltime) const
{
    timespec times[2];
    // Access and modification times are both set to the same whole second, through any link (flag
    // 0).
    times[0].tv_sec = static_cast<time_t>(ltime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, Buf(), times, 0) == 0;
}

bool FILENAME::SetFileTime(_SYSTEMTIME const& st) const
{
    return SetFileTime(OSYS::LtimeFromSystemtime(st));
}

bool FILENAME::CopyTo(char const* dest, bool overwrite) const
{
    LOGIT("FILENAME::CopyTo %s -> %s (overwrite %d)\n", Buf(), dest ? dest : "<null>", overwrite);
    if (!dest || !*dest)
        return false;
    struct stat dst;
    // lstat counts a link at the destination as existing, even one whose target is gone.
    bool destExists = lstat(dest, &dst) == 0;
    if (destExists && !overwrite)
        return false;

    // Only plain files are copied: a pipe or a device would block the copy
    // or never end it. Opening without blocking lets a pipe be refused.
    int in = open(Buf(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat src;
    if (fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        close(in);
        return false;
    }

    // The destination as it will be written: through a link to the file it
    // names, like a plain open would.
    std::string target = dest;
    if (destExists && S_ISLNK(dst.st_mode)) {
        // If the link cannot be resolved (its target is missing), `target` stays the link itself,
        // and the rename below replaces the link.
        if (char* resolved = realpath(dest, nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    struct stat tst;
    bool targetExists = stat(target.c_str(), &tst) == 0;
    // Same device and inode means both names reach one file. Copying would first empty the file
    // through the direct path, or leave the data the same.
    if (targetExists && tst.st_dev == src.st_dev && tst.st_ino == src.st_ino) {
        LOGIT("FILENAME::CopyTo refuses to copy %s onto itself\n", Buf());
        close(in);
        return false;
    }

    std::string sibling;
    // The data goes to a new name such as "out.txt.1b2c3d~" in the same folder and is renamed over
    // the target. Readers of the target then see either the old file or the complete new one.
    int out = velmot_detail::CreateSiblingAt(AT_FDCWD, target, &sibling);
    bool direct = out < 0;
    if (direct) {
        // No room for a new file beside the destination (a folder we may
        // not write into, say): write the destination itself.
        sibling.clear();
        out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (out < 0) {
            close(in);
            return false;
        }
    } else if (targetExists) {
        // A new sibling has 0666 minus the mask. Copying the old target's permission bits keeps a
        // replaced file's mode.
        fchmod(out, tst.st_mode & 07777);
    }

    bool ok = velmot_detail::CopyData(in, out);
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!direct) {
        // The sibling is renamed only after a successful copy and close, and it is removed on any
        // failure, so no partial file is left behind.
        if (ok && rename(sibling.c_str(), target.c_str()) != 0)
            ok = false;
        if (!ok)
            unlink(sibling.c_str());
    }
    LOGIT("FILENAME::CopyTo returns %d\n", ok);
    return ok;
}

bool FILENAME::RenameTo(char const* newname, bool overwrite) const
{
    if (!newname)
        return false;
    FILENAME given;
    given = newname;
    // Only the file part of `newname` is used, and the file stays in its own folder. For example,
    // "/a/x.txt" renamed to "dir/y.txt" becomes "/a/y.txt", and a bare "x" gives "./y".
    std::string file = FileToStd(given.JustFile());
    if (file.empty())
        return false;
    std::string folder = FileToStd(JustPath());
    // The root folder is "/", so it is not doubled: "/x" renamed to "y" gives "/y".
    std::string target = (folder == "/" ? std::string() : folder) + "/" + file;
    LOGIT("FILENAME::RenameTo %s -> %s (overwrite %d)\n", Buf(), target.c_str(), overwrite);
    if (overwrite)
        return rename(Buf(), target.c_str()) == 0; // replaces the target in one step
    // RENAME_NOREPLACE fails with EEXIST if the target exists, in one step with no gap. EINVAL or
    // ENOSYS mean the file system or kernel lacks the flag.
    if (renameat2(AT_FDCWD, Buf(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot refuse a replacement by itself.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0)
        return false;
    return rename(Buf(), target.c_str()) == 0;
}

bool FILENAME::RemoveIllegalCharacters(bool keepSeparators, int replacement)
{
    static constexpr char kIllegal[] = "/\\:*?\"<>|";
    bool replaced = false;
    for (int32_t i = 0; i < Length(); ++i) {
        char c = Buffer[i];
        // strchr also finds the string's terminating NUL, so the explicit '\0' test keeps NUL
        // bytes in the buffer from being replaced.
        if (!strchr(kIllegal, c) || c == '\0')
            continue;
        if (keepSeparators && (c == '/' || c == '\\'))
            continue;
        Buffer[i] = static_cast<char>(replacement);
        replaced = true;
    }
    return replaced;
}

STRING FILENAME::Load() const
{
    STRING rc;
    rc.Load(Buf(), "r");
    return rc;
}

unsigned FILENAME::CreationMask()
{
    // The kernel tells it ("Umask:\t0022"); only where it does not is the
    // mask set and set back, under a lock of this library's own.
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            if (strncmp(line, "Umask:", 6) == 0) {
                fclose(status);
                // strtoul skips the tab and reads octal, so "Umask:\t0022" gives 022, that is 18.
                return static_cast<unsigned>(strtoul(line + 6, nullptr, 8)) & 0777;
            }
        }
        fclose(status);
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // umask can only be read by setting it. The lock serialises callers of this function only, so
    // the mask is 022 for a moment and then set back.
    mode_t const mask = umask(022);
    umask(mask);
    return static_cast<unsigned>(mask) & 0777;
}

FILE* FILENAME::fsopen(char const* path, char const* mode, int share)
{
    LOGIT("FILENAME::fsopen(%s, %s, %d)\n", path ? path : "<null>", mode ? mode : "<null>", share);
    if (!path || !mode)
        return nullptr;

    std::string m;
    // The 'c' flag is removed before the mode reaches fdopen. The mode letters then choose both
    // the open flags and the sharing.
    for (char const* p = mode; *p; ++p) {
        if (*p != 'c')
            m += *p;
    }
    bool plus = m.find('+') != std::string::npos;
    // Writing and appending lock exclusively, and so does reading with '+'. Plain reading shares.
    // For example, "rb" gives shared, "r+b" exclusive and "ab" exclusive.
    if (share == FSOPEN_SHARE_FROM_MODE) {
        if (m.find('w') != std::string::npos || m.find('a') != std::string::npos)
            share = FSOPEN_SHARE_EXCLUSIVE;
        else if (m.find('r') != std::string::npos)
            share = plus ? FSOPEN_SHARE_EXCLUSIVE : FSOPEN_SHARE_SHARED;
        else
            share = FSOPEN_SHARE_NONE;
    }
    // Any other share value is refused without opening anything.
    if (share != FSOPEN_SHARE_NONE && share != FSOPEN_SHARE_EXCLUSIVE && share != FSOPEN_SHARE_SHARED) {
        LOGIT("FILENAME::fsopen(%s, %s, %d) returns f= %p, fd= %d\n", path, mode, share, nullptr, -1);
        return nullptr;
    }

    // Open without truncating, take the lock, and only then truncate: a file
    // that another stream holds is never emptied by a refused open.
    int flags;
    bool truncate = false;
    // An empty mode, or one starting with any letter other than 'w' or 'a', opens like "r". "w"
    // does not use O_TRUNC here; truncation comes later, after the lock.
    switch (m.empty() ? 'r' : m[0]) {
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
        truncate = true;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    }
    // A stream opened only for reading never waits in the open (a FIFO put
    // where a file was expected would hold the program up) and reads files
    // only: a FIFO, a device or a socket is refused, so that a link to
    // /dev/zero cannot feed a reader without end.
    bool const readOnly = flags == O_RDONLY;
    int fd = open(path, flags | O_CLOEXEC | (readOnly ? O_NONBLOCK | O_NOCTTY : 0), 0666);
    if (fd >= 0 && readOnly) {
        struct stat st;
        int const err = fstat(fd, &st) != 0                                   ? errno
                        : S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)          ? 0
                                                                              : plat::fileio::kNotRegularFile;
        // For a regular file or folder, O_NONBLOCK is cleared again so later reads block normally.
        // Any failure closes the descriptor and reports the reason in errno.
        int const fl = err ? -1 : fcntl(fd, F_GETFL);
        if (err || fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            close(fd);
            fd = -1;
            errno = err ? err : EIO;
        }
    }
    FILE* f = nullptr;
    if (fd >= 0) {
        int op = share == FSOPEN_SHARE_EXCLUSIVE ? LOCK_EX : share == FSOPEN_SHARE_SHARED ? LOCK_SH : 0;
        // flock with LOCK_NB fails at once instead of waiting, so a file already locked by another
        // stream gives nullptr. The lock is advisory: it binds only others who also use flock.
        bool locked = op == 0 || flock(fd, op | LOCK_NB) == 0;
        // Only regular files can be truncated; devices and pipes are written as they are.
        struct stat st;
        if (locked && truncate && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
            locked = false;
        if (locked)
            f = fdopen(fd, m.c_str());
        if (!f) {
            // errno is saved around close, so the caller sees why the lock, truncation or fdopen
            // failed.
            int err = errno;
            close(fd);
            errno = err;
            fd = -1;
        }
    }
    // With O_APPEND writes already go to the end. The seek also puts the reported position at the
    // end from the start.
    if (f && m.find('a') != std::string::npos)
        fseek(f, 0, SEEK_END);
    LOGIT("FILENAME::fsopen(%s, %s, %d) returns f= %p, fd= %d\n", path, mode, share, static_cast<void*>(f), fd);
    return f;
}
