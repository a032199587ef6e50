/*
 * Builds the scaffolding the session-engine tests share. STAGE makes a private stage tree in a
 * fresh temporary folder, points QOR_STAGE_DIR at it and puts the previous value back when
 * destroyed. FAKESESSION records what the layers ask of a session and passes data notifications
 * between threads through a mutex and a condition variable. EMUSESSION pairs a real screen with an
 * EMULATION and turns each callback into a text line, which Take drains. The /proc helpers count
 * and list descriptors and threads so a test can spot what it left open, and WaitFor polls a
 * condition until a deadline.
 */
#include "tests/program/session/sessiontest.h"

#include "tests/support/testutil.h"
#include "velmot/core/registry.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace sessiontest {

namespace fs = std::filesystem;

STAGE::STAGE(std::vector<std::pair<std::string, std::string>> const& bundles)
{
    // The template sits under HOME, or under /tmp when HOME is unset; mkdtemp replaces the six X
    // with a unique name and creates the folder.
    char const* home = getenv("HOME");
    char templ[512];
    snprintf(templ, sizeof templ, "%s/stageXXXXXX", home ? home : "/tmp");
    Root = mkdtemp(templ);
    fs::create_directories(PlugIns());
    fs::create_directories(Root + "/share/qor");
    // The outer stage is kept for two things: the destructor restores it, and Resources and bin
    // are linked from it rather than copied. With no outer stage neither link is made.
    char const* stage = getenv("QOR_STAGE_DIR");
    Previous = stage ? stage : "";
    if (!Previous.empty())
        fs::create_directory_symlink(Previous + "/share/qor/Resources", Root + "/share/qor/Resources");
    // The helper programs of the modules (the SSH device's vindle).
    if (!Previous.empty() && fs::is_directory(Previous + "/bin"))
        fs::create_directory_symlink(Previous + "/bin", Root + "/bin");
    for (auto const& b : bundles)
        Add(b.first, b.second);
    // The variable is set only after the tree and its bundles are in place.
    setenv("QOR_STAGE_DIR", Root.c_str(), 1);
}

STAGE::~STAGE()
{
    // Restores the state from before construction: unset when the variable was unset or empty.
    if (Previous.empty())
        unsetenv("QOR_STAGE_DIR");
    else
        setenv("QOR_STAGE_DIR", Previous.c_str(), 1);
    // The error_code form of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(Root, ec);
}

void STAGE::Add(std::string const& built, std::string const& name)
{
    // Because of overwrite_existing, adding a second bundle under the same module name replaces
    // the first.
    fs::copy_file(built, PlugIns() + "/" + name, fs::copy_options::overwrite_existing);
    // The bundle's layouts lie beside it in "<module>/nibs".
    auto base = [](std::string const& file) { return fs::path(file).stem().string(); };
    // base takes the file's stem. For "out/foo.so" added as "bar.so", the layouts are looked for
    // in "out/foo/nibs" and copied to "PlugIns/bar/nibs".
    fs::path const nibs = fs::path(built).parent_path() / base(built) / "nibs";
    // With the error_code forms, a bundle without layouts, or a copy that fails, passes silently.
    std::error_code ec;
    if (fs::is_directory(nibs, ec)) {
        fs::path const to = fs::path(PlugIns()) / base(name) / "nibs";
        fs::create_directories(to, ec);
        fs::copy(nibs, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    }
}

void STAGE::AddFile(std::string const& name, std::string const& content)
{
    // The temporary stream truncates any existing file and closes at the end of the statement.
    std::ofstream(PlugIns() + "/" + name) << content;
}

std::string TennickBundle()
{
    return QOR_TENNICK_SO;
}

std::string TestPlugBundle()
{
    return QOR_TESTPLUG_SO;
}

std::string NoEntryBundle()
{
    return QOR_NOENTRY_SO;
}

std::string TestEmuBundle()
{
    return QOR_TESTEMU_SO;
}

std::string YelbrinBundle()
{
    return QOR_YELBRIN_SO;
}

void ForgetDictionary()
{
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6\\Subsystems", REGISTRY::READWRITE);
    // Deletes the three dictionary values under the current user's key.
    for (char const* name : {"Dictionary.DEV", "Dictionary.EMU", "Dictionary.XFR"})
        reg.DeleteValue(name);
}

FAKESESSION::FAKESESSION()
{
    // Only the active device, the code page and the load groups are set; every other field stays
    // zero from the value-initialisation.
    Prof.ActiveDevice = 11;
    Prof.CodePage = 1252;
    Settings.SubsysDevNetwork = Settings.SubsysHalbrin = Settings.SubsysDevMisc = 1;
    Settings.SubsysCorvane = Settings.SubsysEmuIBM = Settings.SubsysEmuMisc = 1;
}

void FAKESESSION::ComDataNotification(bool force)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Notifications coalesce. While one is pending, a call without force is dropped, so three
    // calls before a TakeNotification raise Posted by one.
    if (Pending && !force)
        return;
    Pending = true;
    Posted.fetch_add(1);
    Cond.notify_all();
}

bool FAKESESSION::TakeNotification(int timeout_ms)
{
    std::unique_lock<std::mutex> guard(Lock);
    // The predicate covers spurious wakeups and returns at once when a notification is already
    // pending; a timeout of 0 only checks.
    Cond.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return Pending; });
    bool was = Pending;
    // Clearing the flag consumes the notification, so the next call waits for a fresh one.
    Pending = false;
    return was;
}

void FAKESESSION::ErrorMsg(char const* text)
{
    Errors.emplace_back(text ? text : "");
}

int FAKESESSION::WarningMessage(char const* text)
{
    Warnings.emplace_back(text ? text : "");
    return 1;
}

void FAKESESSION::RunEventScript(char const* args)
{
    Scripts.emplace_back(args ? args : "");
}

int FAKESESSION::CallHook(int hook, void* a, void* b)
{
    Calls.push_back("hook " + std::to_string(hook));
    // For hook 4 with HookSet, the buffer at a is overwritten with HookReplace and the length at b
    // is set to its size. The buffer must have room for those bytes. Every hook answers 0.
    if (hook == 4 && HookSet) {
        char* data = static_cast<char*>(a);
        int* len = static_cast<int*>(b);
        memcpy(data, HookReplace.data(), HookReplace.size());
        *len = static_cast<int>(HookReplace.size());
    }
    return 0;
}

int FAKESESSION::MakeCtrl(char* text, int size)
{
    // "^M" -> CR, "^J" -> LF, "^%" -> "user", "^&" -> "secret", "^^" -> "^".
    std::string out;
    // Example: "a^Mb^^" becomes "a\rb^". A '^' as the last character has no p[1] and is kept as
    // is.
    for (char const* p = text; *p; ++p) {
        if (p[0] == '^' && p[1]) {
            char c = *++p;
            if (c == 'M')
                out += '\r';
            else if (c == 'J')
                out += '\n';
            else if (c == '%')
                out += "user";
            else if (c == '&')
                out += "secret";
            else
                out += c;
        } else {
            out += *p;
        }
    }
    // snprintf truncates to size-1 characters, so strlen gives the length actually stored, not the
    // length of out.
    snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
    return static_cast<int>(strlen(text));
}

int FAKESESSION::WatchLearn(char direction, wchar_t ch)
{
    Calls.push_back(std::string("learn ") + direction + static_cast<char>(ch));
    return 1;
}

int FAKESESSION::WatchAutoLogin(wchar_t ch)
{
    Calls.push_back(std::string("autologin ") + static_cast<char>(ch));
    return 0;
}

int FAKESESSION::ScriptWatchWait(int script, wchar_t ch)
{
    Calls.push_back("wait " + std::to_string(script) + " " + static_cast<char>(ch));
    // script indexes the two-element ScriptFind, so it must be 0 or 1.
    return ScriptFind[script];
}

int FAKESESSION::ScriptWaitFound(int script, int index)
{
    Calls.push_back("found " + std::to_string(script) + " " + std::to_string(index));
    return 0;
}

int NULLEMULATION::QueryUnixName(int, char* dst)
{
    // dst must have room for UnixName and its terminator.
    strcpy(dst, UnixName.c_str());
    return 1;
}

int NULLEMULATION::QueryWinSize(int* c, int* r)
{
    *c = Cols;
    *r = Rows;
    return 1;
}

// Scrollback is declared before Screen, so it is already constructed when the screen receives its
// address.
EMUSESSION::EMUSESSION() : Screen(nullptr, &Scrollback)
{
    SESSIONPROFILE::Init(&Prof);
    Prof.CodePage = 1252;
    Prof.WinWidth = 80;
    Prof.WinHeight = 24;
    Scrollback.MakeScrollback(100, nullptr);
    // The layer is made only after the profile and the scroll-back are set up.
    Layer = new EMULATION(*this);
    Layer->Initialize();
}

EMUSESSION::~EMUSESSION()
{
    // Runs before the members are destroyed, so the layer goes while the screen and the
    // scroll-back still exist.
    delete Layer;
    Layer = nullptr;
}

namespace {

// Characters outside printable ASCII appear as hex in angle brackets: L"a\tb" gives "a<9>b".
std::string Narrow(wchar_t const* text, long len)
{
    std::string out;
    for (long i = 0; i < len; ++i) {
        wchar_t c = text[i];
        if (c < 32 || c >= 127) {
            char hex[16];
            snprintf(hex, sizeof hex, "<%x>", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

int EMUSESSION::AddScrollLine(VIOCELL const* cells, int count, signed char notify)
{
    Scrollback.AddLine(cells, count, notify);
    std::wstring text;
    // Empty cells count as spaces, and trailing spaces are trimmed so the recorded lines compare
    // without padding.
    for (int i = 0; i < count; ++i)
        text += cells[i].c ? static_cast<wchar_t>(cells[i].c) : L' ';
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    Log.push_back("scrollline " + Narrow(text.c_str(), static_cast<long>(text.size())));
    return 1;
}

int EMUSESSION::LogWide(wchar_t const* text, int len)
{
    Log.push_back("log " + Narrow(text, len));
    return 1;
}

int EMUSESSION::Bell()
{
    Log.push_back("bell");
    return 1;
}

int EMUSESSION::FeedKeys(wchar_t const* keys, int count, signed char raw)
{
    // A negative count means the keys are null-terminated.
    if (count < 0)
        count = static_cast<int>(wcslen(keys));
    Log.push_back(std::string(raw ? "rawkeys " : "feedkeys ") + Narrow(keys, count));
    return 1;
}

int EMUSESSION::ProcessEvent(int event, int arg, char const* text)
{
    // A zero arg and a null text are left out: (8215, 0, "x") gives "event 8215 x".
    Log.push_back("event " + std::to_string(event) + (arg ? " " + std::to_string(arg) : "") +
                  (text ? std::string(" ") + text : ""));
    return 1;
}

void EMUSESSION::TrackChanges(bool)
{
    Log.push_back("trackchanges");
    int cols = Prof.WinWidth, rows = Prof.WinHeight;
    // TrackSize works on copies of the profile's size, so any size it writes back is dropped.
    Layer->TrackSize(&cols, &rows, 0);
}

void EMUSESSION::HexDump(char const* data, int len)
{
    Log.push_back("hexdump " + std::string(data, static_cast<size_t>(len)));
}

uintptr_t EMUSESSION::SendMainWindowMessage(int message, uintptr_t p1, uintptr_t p2)
{
    Log.push_back("mainmsg " + std::to_string(message) + " " + std::to_string(p1) + " " + std::to_string(p2));
    return 0;
}

bool EMUSESSION::MainWindowRect(RECT* rect)
{
    *rect = Frame;
    return true;
}

void EMUSESSION::MoveMainWindow(RECT const& rect)
{
    Frame = rect;
    Log.push_back("movemain " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
                  std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top));
}

void* EMUSESSION::PrinterOpen(signed char flag)
{
    ++JobsOpened;
    Log.push_back("printeropen " + std::to_string(JobsOpened) + " raw=" + std::to_string(flag));
    // The job handle is the running count as a pointer: the first job is 1, and PrinterClose logs
    // that same number.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(JobsOpened));
}

int EMUSESSION::PrinterClose(void* job)
{
    Log.push_back("printerclose " + std::to_string(reinterpret_cast<uintptr_t>(job)));
    return 1;
}

int EMUSESSION::SetLedMode(int mode)
{
    Log.push_back("ledmode " + std::to_string(mode));
    return 0;
}

int EMUSESSION::MakeCtrlWide(wchar_t* text, int size)
{
    // "^!" becomes the break marker; every other text stays.
    LastMakeCtrlSize = size;
    std::wstring out;
    for (wchar_t const* p = text; *p; ++p) {
        if (p[0] == L'^' && p[1] == L'!') {
            // "^!" becomes the single character 0xFFF8, and the '!' is skipped.
            out += wchar_t(0xFFF8);
            ++p;
        } else {
            out += *p;
        }
    }
    // Copies at most size-1 characters and always terminates, so size must be at least 1.
    wcsncpy(text, out.c_str(), static_cast<size_t>(size - 1));
    text[size - 1] = 0;
    return static_cast<int>(wcslen(text));
}

std::vector<std::string> EMUSESSION::Take()
{
    std::vector<std::string> out;
    // The swap leaves Log empty for the next round.
    out.swap(Log);
    return out;
}

std::string EMUSESSION::Row(int y)
{
    wchar_t text[512] = {};
    int width = 0, height = 0;
    Screen.GetWinSize(&width, &height);
    // The length is capped at 511 so the zeroed buffer keeps a terminator; GetString updates len
    // to what it filled.
    int len = std::min(width, 511);
    signed char wrapped = 0;
    Screen.GetString(text, &len, 0, y, &wrapped);
    std::wstring w(text, static_cast<size_t>(std::max(len, 0)));
    // Trailing spaces and NULs are dropped, and characters outside printable ASCII become '?'.
    while (!w.empty() && (w.back() == L' ' || w.back() == 0))
        w.pop_back();
    std::string out;
    for (wchar_t c : w)
        out += c < 128 && c >= 32 ? static_cast<char>(c) : '?';
    return out;
}

std::string EMUSESSION::Custom(char const* text)
{
    // The zeroed answer means an event the plug-in leaves unanswered gives "".
    char answer[4096] = {};
    Layer->HandleCustomEvent(text, answer, sizeof answer, nullptr);
    return answer;
}

namespace {

int CountEntries(char const* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(d);
    // Hidden entries are skipped. In /proc/self/fd the open listing holds a descriptor of its own,
    // so one is subtracted there. A folder that cannot be opened gives -1.
    return n - (strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0); // the listing's own
}

} // namespace

int OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

int Threads()
{
    return CountEntries("/proc/self/task");
}

std::vector<std::string> DescriptorTargets()
{
    std::vector<std::string> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return out;
    // The listing's own descriptor is left out of the result.
    int const own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        char target[512] = {};
        std::string const path = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate, so n gives the length; a failed read shows "?".
        ssize_t const n = readlink(path.c_str(), target, sizeof target - 1);
        out.push_back(std::string(e->d_name) + " -> " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
    }
    closedir(d);
    // Sorting lets NewDescriptors binary-search the earlier listing, which must come from this
    // function too.
    std::sort(out.begin(), out.end());
    return out;
}

std::string NewDescriptors(std::vector<std::string> const& before, std::vector<std::string> const& now)
{
    std::string text;
    for (std::string const& line : now) {
        // A whole line must match. A number reused for a different target therefore counts as new.
        if (!std::binary_search(before.begin(), before.end(), line))
            text += line + "\n";
    }
    return text;
}

bool WaitFor(std::function<bool()> const& cond, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is checked before the clock, so a condition that already holds succeeds even
    // with a zero timeout. Between checks the loop sleeps 2 ms.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace sessiontest
