/*
 * Drives the staged program end to end under a private X server and reads back what it shows.
 * SetUp starts the server and builds a home folder, then StartQor launches the program with a
 * preloaded probe library that writes a tab-separated listing of its windows, views and items to
 * ViewsFile. Screen parses that file into a SCREEN, and the Wait helpers poll it with WaitUntil
 * until a window, control, item or text appears, recording a non-fatal failure and a screenshot
 * when it does not. Input goes through xdotool, and terminal text is read by dragging a selection
 * and fetching it with xclip. Peer programs and the program are ended with their whole process
 * trees at TearDown, and artifacts are kept on failure.
 */
#include "tests/e2e/journey.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

// Splits at every separator and keeps empty fields, so "a\t\tb" gives {"a", "", "b"} and an empty
// line gives one empty field; ParseScreen relies on that to read f[0] without a size check.
std::vector<std::string> Split(std::string const& line, char sep)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t const end = line.find(sep, at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + 1;
    }
}

std::string Unescaped(std::string const& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char const c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads leading decimal digits; text that is not a number gives 0.
int Int(std::string const& s)
{
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

// A program in the folders of PATH (the tests' own python3 first).
std::string Which(std::string const& name)
{
    // A name with a slash is taken as a path as it stands, unchecked.
    if (name.find('/') != std::string::npos)
        return name;
    char const* path = std::getenv("PATH");
    // Without PATH, /usr/bin and /bin are searched; an empty PATH entry means the current folder,
    // as the shell treats it.
    for (std::string const& dir : Split(path ? path : "/usr/bin:/bin", ':')) {
        std::string const candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Reached only when no folder of PATH holds an executable of that name.
    return xtest::FindTool(name.c_str());
}

// The process ids whose parent is pid, and theirs, depth first.
void Descendants(pid_t pid, std::vector<pid_t>& out)
{
    // Scans every /proc entry; names that are not numbers give 0 from atoi and are skipped.
    DIR* proc = opendir("/proc");
    std::vector<pid_t> children;
    for (dirent* e = proc ? readdir(proc) : nullptr; e; e = readdir(proc)) {
        pid_t const p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name in the stat line is in parentheses and may itself hold spaces or ')',
        // so parsing starts after the last ')', where the state letter and the parent id follow.
        size_t const close = line.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == pid)
            children.push_back(p);
    }
    if (proc)
        closedir(proc);
    // Children are collected before recursing, so the /proc handle is closed first; the result
    // lists each child followed by all of its own descendants.
    for (pid_t c : children) {
        out.push_back(c);
        Descendants(c, out);
    }
}

// Empty when the process has already gone.
std::string Comm(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// Ends a child and everything it started (sshd's sessions, the program's
// shells and helpers).
void EndTree(xtest::Child& child)
{
    // The tree is collected before Stop: once the child is gone, its children are reparented and
    // can no longer be found by parent id.
    std::vector<pid_t> tree;
    if (child.Running())
        Descendants(child.Pid(), tree);
    child.Stop();
    for (pid_t p : tree)
        kill(p, SIGKILL);
}

// Reads only the first 16 characters of the template profile; the version runs from after "QOR" to
// the first space, CR or LF, e.g. a head "QOR7.1 // x" gives "7.1". Without the marker, a fixed
// fallback version is used.
std::string Version(std::string const& stage)
{
    // The new-user profile starts with "QOR<version>".
    std::string const head = testutil::ReadFile(stage + "/share/qor/Resources/newuserprofile_english/Options/Standard.qor")
                                 .substr(0, 16);
    if (head.rfind("QOR", 0) != 0)
        return "6.44";
    size_t const end = head.find_first_of(" \r\n", 3);
    return head.substr(3, end == std::string::npos ? std::string::npos : end - 3);
}

} // namespace

// Compiles the pattern on each call and searches anywhere in the text, so callers anchor with ^
// and $ for a whole match; an invalid pattern throws std::regex_error.
bool Matches(std::string const& text, std::string const& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

// Escapes every regex metacharacter so the text matches itself, e.g. "a.b(1)" gives "a\.b\(1\)".
std::string Literal(std::string const& text)
{
    std::string out;
    for (char c : text) {
        // strchr would also find a NUL byte as the set's terminator, hence the check for 0.
        if (c != 0 && std::strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// The condition is tested before the deadline check, so it runs at least once and once more after
// the last sleep; a wait may overrun ms by one poll plus one test.
bool WaitUntil(std::function<bool()> const& cond, int ms, int pollMs)
{
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cond())
            return true;
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

SCREEN ParseScreen(std::string const& listing)
{
    SCREEN s;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> const f = Split(line, '\t');
        if (f[0] == "W" && f.size() >= 10) {
            s.windows.push_back({f[1], Int(f[2]), Int(f[3]), Int(f[4]), Int(f[5]), f[6] == "1", f[7] == "1", f[8],
                                 Unescaped(f[9])});
        } else if (f[0] == "V" && f.size() >= 13) {
            // The fourteenth field of a view is optional and is left empty when absent.
            s.views.push_back({f[1], f[2], Int(f[3]), f[4], Int(f[5]), Int(f[6]), Int(f[7]), Int(f[8]), f[9] == "1",
                               f[10] == "1", Int(f[11]), Unescaped(f[12]), f.size() >= 14 ? Unescaped(f[13]) : ""});
        } else if (f[0] == "I" && f.size() >= 12) {
            s.items.push_back({f[1], f[2], Int(f[3]), f[4], Int(f[5]), Int(f[6]), Int(f[7]), Int(f[8]), f[9] == "1",
                               f[10] == "1", Unescaped(f[11])});
        }
    }
    return s;
}

// First window in listing order whose title the pattern finds, unanchored.
std::optional<WIN> SCREEN::Window(std::string const& titlePattern) const
{
    for (WIN const& w : windows)
        if (Matches(w.title, titlePattern))
            return w;
    return std::nullopt;
}

// Exact class name, unlike Window's regex match on the title.
std::optional<WIN> SCREEN::WindowOfClass(std::string const& qtClass) const
{
    for (WIN const& w : windows)
        if (w.qtClass == qtClass)
            return w;
    return std::nullopt;
}

// All three keys must match exactly; the first such view is returned.
std::optional<VIEW> SCREEN::View(std::string const& xid, std::string const& sig, int num) const
{
    for (VIEW const& v : views)
        if (v.xid == xid && v.sig == sig && v.num == num)
            return v;
    return std::nullopt;
}

std::optional<VIEW> SCREEN::Named(std::string const& xid, std::string const& name) const
{
    for (VIEW const& v : views)
        if (v.xid == xid && v.name == name)
            return v;
    return std::nullopt;
}

// Every item of the window with that kind, in listing order.
std::vector<ITEM> SCREEN::Items(std::string const& xid, std::string const& what) const
{
    std::vector<ITEM> out;
    for (ITEM const& i : items)
        if (i.xid == xid && i.what == what)
            out.push_back(i);
    return out;
}

// An empty xid or kind matches any window or kind, so AnswerQuestion can search all windows; the
// text is still matched by regex.
std::optional<ITEM> SCREEN::Item(std::string const& xid, std::string const& what,
                                 std::string const& textPattern) const
{
    for (ITEM const& i : items)
        if ((xid.empty() || i.xid == xid) && (what.empty() || i.what == what) && Matches(i.text, textPattern))
            return i;
    return std::nullopt;
}

// Views' texts come first, then items', each non-empty one followed by a newline; WaitText
// searches this joined text.
std::string SCREEN::Texts(std::string const& xid) const
{
    std::string out;
    for (VIEW const& v : views)
        if (v.xid == xid && !v.text.empty())
            out += v.text + "\n";
    for (ITEM const& i : items)
        if (i.xid == xid && !i.text.empty())
            out += i.text + "\n";
    return out;
}

// ---------------------------------------------------------------------------

void JOURNEY::SetUp()
{
    char const* stage = std::getenv("QOR_STAGE_DIR");
    char const* bin = std::getenv("QOR_TEST_BIN_DIR");
    // A fatal assertion in SetUp makes gtest skip the test body, so later steps can rely on these
    // paths.
    ASSERT_TRUE(stage && bin) << "QOR_STAGE_DIR and QOR_TEST_BIN_DIR are set (ctest sets them)";
    Stage = stage;
    ProbeLib = std::string(bin) + "/libqor_viewlist.so";
    ASSERT_TRUE(xtest::Exists(ProbeLib)) << ProbeLib;
    ASSERT_TRUE(xtest::Exists(Stage + "/bin/qor"));

    testing::TestInfo const* info = testing::UnitTest::GetInstance()->current_test_info();
    char const* artifacts = std::getenv("QOR_E2E_ARTIFACTS");
    // QOR_E2E_ARTIFACTS, when set and non-empty, replaces the temporary artifacts folder; each
    // test gets a subfolder named after its suite and test.
    ArtifactDir = std::string(artifacts && *artifacts ? artifacts : Dir.file("artifacts")) + "/" +
                  info->test_suite_name() + "." + info->name();
    std::error_code ec;
    // A failure's artifacts survive the next run of the same journey (the
    // test script runs a journey that failed beside the others once more,
    // alone): they go to a folder of their own, one failure deep.
    if (xtest::Exists(ArtifactDir + "/screen.txt")) {
        std::string const kept = ArtifactDir + ".failed-before";
        std::filesystem::remove_all(kept, ec);
        std::filesystem::rename(ArtifactDir, kept, ec);
    }
    // ec is overwritten by each call, so the assertion below checks only that the folder was
    // created.
    std::filesystem::remove_all(ArtifactDir, ec);
    std::filesystem::create_directories(ArtifactDir, ec);
    ASSERT_FALSE(ec) << ArtifactDir;

    // Every one of these tools must be found, or the test stops here.
    for (char const* tool : {"Xvfb", "xauth", "xdotool", "xclip"})
        ASSERT_FALSE(xtest::FindTool(tool).empty()) << tool << " is installed (scripts/setup)";
    // A 1280x1024 screen at 24 bits, with its auth file kept in the temporary folder.
    ASSERT_TRUE(Server.Start(xtest::FindTool("Xvfb"), xtest::FindTool("xauth"), Dir.path(), "1280x1024x24"))
        << "the X server came up";
    // Set before MakeHome and StartQor: StartQor hands this path to the probe, and Screen reads
    // it.
    ViewsFile = Dir.file("views");
    MakeHome();
}

void JOURNEY::TearDown()
{
    if (HasFailure() && !ArtifactDir.empty()) {
        // The shot is taken before the processes are ended, so it shows the screen as the failure
        // left it.
        std::string const shot = Shot("at-failure");
        // screen.txt is the mark SetUp looks for to keep this failure's artifacts on a rerun.
        testutil::WriteFile(ArtifactDir + "/screen.txt", testutil::ReadFile(ViewsFile));
        std::cout << "[ e2e      ] the screen at the failure: " << shot << "\n"
                  << "[ e2e      ] the program's logs and the peers' logs: " << ArtifactDir << "\n";
    }
    // The program's tree is ended first, then each peer's, in start order.
    if (Qor)
        EndTree(*Qor);
    for (auto& peer : Peers)
        EndTree(*peer);
}

void JOURNEY::MakeHome()
{
    std::string const home = Home();
    // mkdir is not recursive, so parents come before their children; errors, such as a folder
    // already existing, are ignored.
    for (std::string const& d : {home, home + "/.config", home + "/.config/qor", home + "/.config/qor/preferences",
                                 home + "/.local", home + "/.local/share", home + "/.local/state", home + "/.cache",
                                 home + "/run", DataFolder(), DataFolder() + "/Options"})
        mkdir(d.c_str(), 0700);
    // A user who has started the program before (the quick start was
    // shown) and asked for no tips.
    testutil::WriteFile(home + "/.config/qor/preferences/com.tarvo.qor6.prefs",
                        "QORPREFS 1\nn ShowOnce:InitialHelpWindow=1\ns TipOfDayStyle=0\n");
    std::string const templ = Stage + "/share/qor/Resources/newuserprofile_english/Options";
    // Every file of the template Options folder is copied into the data folder's Options.
    for (std::string const& name : testutil::Listing(templ))
        testutil::WriteFile(DataFolder() + "/Options/" + name, testutil::ReadFile(templ + "/" + name));
    // A marker file naming the version read from the staged profile.
    testutil::WriteFile(DataFolder() + "/.QorFiles", "QOR " + Version(Stage) + "\n\nDO NOT DELETE THIS FILE!");
    // The local shell: bash with a prompt of its own and no history.
    std::string const rc = "PS1='local$ '\nunset HISTFILE\n";
    testutil::WriteFile(home + "/.bashrc", rc);
    testutil::WriteFile(home + "/.bash_profile", rc);
    // Its line editor (the system's settings kept) asks for no bracketed
    // paste: a paste meant for a program just started from it (cat) that
    // the terminal takes before the shell's "paste mode off" would reach
    // the program in paste marks.
    testutil::WriteFile(home + "/.inputrc", "$include /etc/inputrc\nset enable-bracketed-paste off\n");
}

// Replaces the last line that starts with "key=" or appends one. E.g. text "A=1\nB=2\n" with key B
// and value 5: "\nB=" is found at 3, so the line starts at 4 and ends at 7, and "B=2" becomes
// "B=5".
void JOURNEY::EditOptionFile(std::string const& path, std::string const& key, std::string const& value)
{
    std::string text = testutil::ReadFile(path);
    std::string const line = key + "=" + value;
    size_t at = text.rfind("\n" + key + "=");
    // A key on the very first line has no newline before it, so a prefix match at 0 is checked; it
    // is used only when no later line has the key.
    if (at == std::string::npos && text.rfind(key + "=", 0) == 0)
        at = 0;
    else if (at != std::string::npos)
        ++at;
    if (at == std::string::npos) {
        // Appending to a file without a final newline first ends its last line.
        if (!text.empty() && text.back() != '\n')
            text += "\n";
        text += line + "\n";
    } else {
        size_t const end = text.find('\n', at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, line);
    }
    testutil::WriteFile(path, text);
}

void JOURNEY::SetProfile(std::string const& key, std::string const& value)
{
    EditOptionFile(DataFolder() + "/Options/Standard.qor", key, value);
}

void JOURNEY::SetProgramSetting(std::string const& key, std::string const& value)
{
    std::string const path = DataFolder() + "/Options/Standard.qfg";
    // The program-settings file is created with a header line naming the staged version when it
    // does not exist yet.
    if (!xtest::Exists(path))
        testutil::WriteFile(path, "QOR" + Version(Stage) + " // PROGRAMSETTINGS\n\n");
    EditOptionFile(path, key, value);
}

std::vector<std::string> JOURNEY::Env(std::vector<std::pair<std::string, std::string>> const& extra) const
{
    std::string const home = Home();
    // The display, auth file and every XDG folder point into the test's home, so the program reads
    // and writes nothing of the real user's; callers' extra pairs are appended after these.
    std::vector<std::pair<std::string, std::string>> set = {
        {"DISPLAY", Server.Display()},
        {"XAUTHORITY", Server.AuthFile()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", home + "/run"},
        {"SHELL", "/bin/bash"},
    };
    for (auto const& e : extra)
        set.push_back(e);
    return xtest::EnvWith(set);
}

bool JOURNEY::StartQor(std::vector<std::string> const& args,
                       std::vector<std::pair<std::string, std::string>> const& env)
{
    ++Starts;
    // The first start logs to qor.log, later ones to qor-2.log, qor-3.log and so on; stderr goes
    // to qor.stderr on each start.
    std::string const log = Starts == 1 ? "qor.log" : "qor-" + std::to_string(Starts) + ".log";
    std::vector<std::string> argv = {Stage + "/bin/qor", "/LOGIT:" + ArtifactDir + "/" + log};
    argv.insert(argv.end(), args.begin(), args.end());
    // The preloaded probe writes the screen listing to QOR_TEST_VIEWS; caller-given variables
    // follow these two.
    std::vector<std::pair<std::string, std::string>> extra = {{"LD_PRELOAD", ProbeLib}, {"QOR_TEST_VIEWS", ViewsFile}};
    extra.insert(extra.end(), env.begin(), env.end());
    // Qor is replaced on each start, so TearDown ends only the latest program's tree.
    Qor = std::make_unique<xtest::Child>();
    return Qor->Start(argv, Env(extra), false, ArtifactDir + "/qor.stderr");
}

std::vector<std::string> JOURNEY::QorChildren() const
{
    std::vector<std::string> out;
    // Empty when no program has been started.
    if (!Qor || Qor->Pid() <= 0)
        return out;
    std::vector<pid_t> tree;
    // Entries read "pid name", e.g. "1234 bash", in the depth-first order Descendants gives.
    Descendants(Qor->Pid(), tree);
    for (pid_t p : tree)
        out.push_back(std::to_string(p) + " " + Comm(p));
    return out;
}

size_t JOURNEY::LocalShells() const
{
    size_t n = 0;
    for (std::string const& child : QorChildren())
        n += Matches(child, " (bash|sh|dash)$") ? 1 : 0;
    return n;
}

SCREEN JOURNEY::Screen() const
{
    return ParseScreen(testutil::ReadFile(ViewsFile));
}

std::string JOURNEY::Shot(std::string const& name) const
{
    // The path is returned whether or not the screenshot script succeeded.
    std::string const png = ArtifactDir + "/" + name + ".png";
    Tool({"python3", testutil::SourceDir() + "/support/xshot.py", png});
    return png;
}

namespace {

std::string WindowTitles(SCREEN const& s)
{
    std::string out;
    for (WIN const& w : s.windows)
        out += " [" + w.qtClass + " \"" + w.title + "\"]";
    // " none" keeps failure messages readable when no window is listed.
    return out.empty() ? " none" : out;
}

} // namespace

std::optional<WIN> JOURNEY::WaitWindow(std::string const& titlePattern, int ms)
{
    std::optional<WIN> found;
    // Each poll rereads and parses the whole listing; found keeps the last match.
    if (WaitUntil([&] { return (found = Screen().Window(titlePattern)).has_value(); }, ms))
        return found;
    // A non-fatal failure with the current window list and a shot; callers get nullopt and return
    // early.
    ADD_FAILURE() << "no window titled /" << titlePattern << "/ within " << ms << " ms; windows:"
                  << WindowTitles(Screen()) << "; screen: " << Shot("no-window");
    return std::nullopt;
}

std::optional<WIN> JOURNEY::WaitWindowOfClass(std::string const& qtClass, int ms)
{
    std::optional<WIN> found;
    if (WaitUntil([&] { return (found = Screen().WindowOfClass(qtClass)).has_value(); }, ms))
        return found;
    ADD_FAILURE() << "no " << qtClass << " within " << ms << " ms; windows:" << WindowTitles(Screen())
                  << "; screen: " << Shot("no-window");
    return std::nullopt;
}

bool JOURNEY::WaitWindowGone(std::string const& titlePattern, int ms)
{
    // Succeeds as soon as no window title matches, including when the pattern never matched.
    if (WaitUntil([&] { return !Screen().Window(titlePattern); }, ms))
        return true;
    ADD_FAILURE() << "the window titled /" << titlePattern << "/ stayed for " << ms << " ms; screen: "
                  << Shot("window-stayed");
    return false;
}

bool JOURNEY::OpenNewHostEntry(WIN const& main, std::optional<WIN>& book, std::optional<WIN>& entry)
{
    // book and entry are set as each window appears, so a caller sees how far the steps got even
    // when this returns false.
    if (!Menu(main, "File", "^Host Directory") || !(book = WaitWindow("^Host Directory$")))
        return false;
    return ClickView(*book, "PUSH", 3) /* New... */ && (entry = WaitWindow("^Host Entry$")).has_value();
}

std::optional<VIEW> JOURNEY::WaitView(WIN const& win, std::string const& sig, int num, int ms)
{
    std::optional<VIEW> found;
    if (WaitUntil([&] { return (found = Screen().View(win.xid, sig, num)).has_value(); }, ms))
        return found;
    ADD_FAILURE() << "no control " << sig << " " << num << " in \"" << win.title << "\" within " << ms
                  << " ms; screen: " << Shot("no-control");
    return std::nullopt;
}

std::optional<VIEW> JOURNEY::WaitNamed(WIN const& win, std::string const& name, std::string const& textPattern,
                                      int ms)
{
    std::optional<VIEW> found;
    auto match = [&] {
        found = Screen().Named(win.xid, name);
        // found keeps the view from the last poll, so the failure message can show what the view
        // held then.
        return found && Matches(found->text, textPattern);
    };
    if (WaitUntil(match, ms))
        return found;
    ADD_FAILURE() << "no view named " << name << " /" << textPattern << "/ in \"" << win.title << "\" within " << ms
                  << " ms (" << (found ? "it shows \"" + found->text + "\"" : std::string("none")) << "); screen: "
                  << Shot("no-named-view");
    return std::nullopt;
}

std::optional<ITEM> JOURNEY::WaitItem(WIN const& win, std::string const& what, std::string const& textPattern,
                                      int ms)
{
    std::optional<ITEM> found;
    if (WaitUntil([&] { return (found = Screen().Item(win.xid, what, textPattern)).has_value(); }, ms))
        return found;
    ADD_FAILURE() << "no " << what << " /" << textPattern << "/ in \"" << win.title << "\" within " << ms
                  << " ms; screen: " << Shot("no-item");
    return std::nullopt;
}

bool JOURNEY::WaitText(WIN const& win, std::string const& pattern, int ms)
{
    // Records no failure; the caller decides what a timeout means.
    return WaitUntil([&] { return Matches(Screen().Texts(win.xid), pattern); }, ms);
}

std::optional<VIEW> JOURNEY::TerminalView(WIN const& main) const
{
    SCREEN const s = Screen();
    // The QTRM view is tried first, then IDC_ 18.
    std::optional<VIEW> term = s.View(main.xid, "QTRM", 1);
    return term ? term : s.View(main.xid, "IDC_", 18);
}

std::string JOURNEY::TerminalText(WIN const& main)
{
    std::optional<VIEW> const term = TerminalView(main);
    if (!term)
        return {};
    // xclip holds the primary selection (empty) until the program takes
    // it: a selection from the first cell to the last. Then the selection
    // is read as another program reads it. On a busy machine xclip may
    // take the selection only after the drag (which then gives nothing):
    // the read is made again, xclip given longer each time. A selection of
    // a whole terminal is never empty (its line ends at least).
    for (int const settle : {200, 600, 1500}) {
        xtest::Child holder;
        if (!holder.Start({Which("xclip"), "-quiet", "-selection", "primary", "-i", "/dev/null"}, Env(), false))
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(settle));
        // The drag runs from 3 pixels inside the top-left corner to 4 pixels inside the
        // bottom-right one, covering every cell.
        Drag(term->x + 3, term->y + 3, term->x + term->w - 4, term->y + term->h - 4);
        bool const taken = holder.WaitExit(3000);
        holder.Stop();
        // Only when the holder exited, that is once another program took the selection, is the
        // selection read back.
        std::string const text = taken ? Tool({"xclip", "-selection", "primary", "-o"}, 5000) : std::string();
        Click(term->x + term->w - 4, term->y + term->h - 4);
        if (!text.empty())
            return text;
    }
    return {};
}

std::optional<WIN> JOURNEY::StartInShell(std::vector<std::string> const& args,
                                          std::vector<std::pair<std::string, std::string>> const& env)
{
    if (!StartQor(args, env)) {
        ADD_FAILURE() << "the program starts";
        return std::nullopt;
    }
    // The Quick Connect window opens on start and is dismissed with Escape before the main window
    // is used.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    if (!quick)
        return std::nullopt;
    Activate(*quick);
    Key("Escape");
    if (!WaitWindowGone("^Quick Connect$"))
        return std::nullopt;
    std::optional<WIN> main = MainWindow();
    if (!main)
        return std::nullopt;
    Activate(*main);
    // "local$" is the prompt MakeHome's .bashrc sets, so its appearance means the shell inside the
    // terminal has started.
    if (!WaitTerminal(*main, "local\\$")) {
        ADD_FAILURE() << "the shell's prompt shows; screen: " << Shot("no-prompt");
        return std::nullopt;
    }
    return main;
}

bool JOURNEY::WaitTerminal(WIN const& main, std::string const& pattern, int ms)
{
    // Polls once a second, as each read does a drag and runs xclip.
    return WaitUntil([&] { return Matches(TerminalText(main), pattern); }, ms, 1000);
}

bool JOURNEY::BarePromptSettles(WIN const& main, std::string const& prompt, int ms)
{
    std::string last;
    int same = 0;
    bool const settled = WaitUntil(
        [&] {
            std::string const now = TerminalText(main);
            // The prompt is a regex; it must end the text with nothing but whitespace after it.
            // The count grows only while two reads in a row are identical, so three equal reads
            // are needed: reads A, A, A give 0, 1, 2.
            same = now == last && Matches(now, "(^|\n)" + prompt + " *\\s*$") ? same + 1 : 0;
            last = now;
            return same >= 2;
        },
        ms, 1000);
    EXPECT_TRUE(settled) << "the bare prompt:\n" << last << "\nscreen: " << Shot("no-prompt");
    return settled;
}

void JOURNEY::Activate(WIN const& win) const
{
    // --sync waits until the window has the focus, for at most 5 s.
    Tool({"xdotool", "windowfocus", "--sync", win.xid}, 5000);
}

void JOURNEY::Click(int x, int y, int button) const
{
    // Button 1 is the left button by default and 3 the right one; the short sleep lets the pointer
    // arrive before the click.
    Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05", "click",
          std::to_string(button)});
}

void JOURNEY::Click(VIEW const& v) const
{
    // Only the mark and the title of a box take a click, not the rest of
    // its frame.
    if (v.kind == "cbox" || v.kind == "rdio")
        Click(v.x + 8, v.y + v.h / 2);
    else
        Click(v.x + v.w / 2, v.y + v.h / 2);
}

void JOURNEY::DoubleClick(ITEM const& i) const
{
    // Two clicks 80 ms apart at the item's centre.
    Tool({"xdotool", "mousemove", std::to_string(i.x + i.w / 2), std::to_string(i.y + i.h / 2), "click",
          "--repeat", "2", "--delay", "80", "1"});
}

void JOURNEY::ClickWith(std::string const& keys, ITEM const& i) const
{
    // The keys, e.g. "ctrl", are held across the click and released after it.
    Tool({"xdotool", "mousemove", std::to_string(i.x + i.w / 2), std::to_string(i.y + i.h / 2), "sleep", "0.05",
          "keydown", keys, "click", "1", "keyup", keys});
}

void JOURNEY::Drag(int x0, int y0, int x1, int y1) const
{
    // The pointer passes a midpoint with pauses, so the program sees motion while the button is
    // down.
    Tool({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "sleep", "0.05", "mousedown", "1", "sleep", "0.1",
          "mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "sleep", "0.1",
          "mousemove", std::to_string(x1), std::to_string(y1), "sleep", "0.1", "mouseup", "1"});
}

void JOURNEY::Wheel(int x, int y, int notches) const
{
    if (notches == 0)
        return;
    // Per X11, button 4 scrolls up and 5 down: notches 3 gives three clicks of button 4, -3 three
    // of button 5.
    Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
          std::to_string(notches > 0 ? notches : -notches), "--delay", "60", notches > 0 ? "4" : "5"});
}

void JOURNEY::Type(std::string const& text) const
{
    // "--" keeps text that starts with '-' from being read as an option; 15 ms per character, with
    // up to 60 s for long text.
    Tool({"xdotool", "type", "--delay", "15", "--", text}, 60000);
}

void JOURNEY::Key(std::string const& keys) const
{
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
    // Keys are space-separated names such as "End BackSpace"; empty pieces from doubled spaces are
    // dropped.
    for (std::string const& k : Split(keys, ' '))
        if (!k.empty())
            argv.push_back(k);
    Tool(argv);
}

bool JOURNEY::ClickView(WIN const& win, std::string const& sig, int num)
{
    // WaitView records the failure when the control never appears.
    std::optional<VIEW> v = WaitView(win, sig, num);
    if (!v)
        return false;
    // Controls enabled by what was typed just before follow it.
    WaitUntil([&] { return (v = Screen().View(win.xid, sig, num)) && v->enabled; }, 10000);
    if (!v || !v->enabled) {
        ADD_FAILURE() << "the control " << sig << " " << num << " (\"" << (v ? v->text : "") << "\") in \"" << win.title
                      << "\" is disabled; screen: " << Shot("disabled-control");
        return false;
    }
    Click(*v);
    return true;
}

bool JOURNEY::FillField(WIN const& win, std::string const& sig, int num, std::string const& text)
{
    if (!ClickView(win, sig, num))
        return false;
    // Keys go where the keyboard focus is: typed before a busy program let
    // the click give it to the field (its window made active), the first of
    // them land elsewhere.
    auto focused = [&] {
        std::optional<VIEW> const v = Screen().View(win.xid, sig, num);
        return v && v->focus;
    };
    if (!WaitUntil(focused, 10000)) {
        ADD_FAILURE() << "the field " << sig << " " << num << " in \"" << win.title
                      << "\" did not get the keyboard focus from a click; screen: " << Shot("field-not-focused");
        return false;
    }
    // Emptied as a user does it: to the end, then back over every
    // character (a password field shows only its length).
    auto shown = [&] {
        std::optional<VIEW> const v = Screen().View(win.xid, sig, num);
        return v ? v->text : std::string("?");
    };
    // A field that already shows the text is left untouched.
    if (shown() == text)
        return true;
    // A field with a history may open its list of earlier entries while
    // it is emptied; what it has left is deleted again.
    for (int round = 0; round < 4; ++round) {
        std::string const before = shown();
        // A hidden field reports "<hidden N>", where N is its length; "<hidden 0>" means it is
        // empty.
        if (before.empty() || before == "<hidden 0>")
            break;
        size_t length = before.size();
        if (Matches(before, "^<hidden [0-9]+>$"))
            length = std::strtoul(before.c_str() + 8, nullptr, 10);
        std::string keys = "End";
        // At most 300 backspaces per round and 4 rounds, so longer text may stay and fail the
        // check below.
        for (size_t i = 0; i < std::min<size_t>(length, 300); ++i)
            keys += " BackSpace";
        Key(keys);
        WaitUntil([&] { return shown().empty() || shown() == "<hidden 0>"; }, 1000);
    }
    if (!WaitUntil([&] { return shown().empty() || shown() == "<hidden 0>"; }, 10000)) {
        ADD_FAILURE() << "the field " << sig << " " << num << " in \"" << win.title << "\" was not emptied: \""
                      << shown() << "\"; screen: " << Shot("field-not-emptied");
        return false;
    }
    // A hidden field must then show "<hidden n>" with n the byte count of the text typed.
    bool const hidden = shown() == "<hidden 0>";
    Type(text);
    std::string const want = hidden ? "<hidden " + std::to_string(text.size()) + ">" : text;
    if (!WaitUntil([&] { return shown() == want; }, 10000)) {
        ADD_FAILURE() << "the field " << sig << " " << num << " in \"" << win.title << "\" shows \"" << shown()
                      << "\" after \"" << text << "\" was typed; screen: " << Shot("field-refused");
        return false;
    }
    return true;
}

bool JOURNEY::Choose(WIN const& win, std::string const& sig, int num, std::string const& itemPattern)
{
    // The pop-up is opened, an entry picked from its menu, then its shown text must match within 5
    // s.
    if (!ClickView(win, sig, num) || !PickFromMenu(itemPattern))
        return false;
    if (WaitUntil(
            [&] {
                std::optional<VIEW> const v = Screen().View(win.xid, sig, num);
                return v && Matches(v->text, itemPattern);
            },
            5000))
        return true;
    ADD_FAILURE() << "the pop-up " << sig << " " << num << " did not take /" << itemPattern
                  << "/; screen: " << Shot("popup-refused");
    return false;
}

bool JOURNEY::Menu(WIN const& main, std::string const& title, std::string const& itemPattern)
{
    // The menu bar title is anchored at both ends, so "File" does not match "File Transfer".
    std::optional<ITEM> const bar = WaitItem(main, "bar", "^" + title + "$", 5000);
    if (!bar)
        return false;
    Click(*bar);
    std::optional<WIN> const menu = WaitWindowOfClass("QMenu", 5000);
    if (!menu)
        return false;
    std::optional<ITEM> const item = WaitItem(*menu, "menu", itemPattern, 5000);
    if (!item)
        return false;
    if (!item->enabled) {
        ADD_FAILURE() << "the menu item \"" << item->text << "\" is disabled; screen: " << Shot("disabled-menu-item");
        // Escape closes the open menu so it does not catch later input.
        Key("Escape");
        return false;
    }
    Click(*item);
    return true;
}

bool JOURNEY::ContextMenu(int x, int y, int w, int h, std::string const& itemPattern)
{
    // Button 3 opens the context menu at the centre of the given box.
    Click(x + w / 2, y + h / 2, 3);
    return PickFromMenu(itemPattern);
}

bool JOURNEY::PickFromMenu(std::string const& itemPattern)
{
    std::optional<WIN> const menu = WaitWindowOfClass("QMenu", 5000);
    if (!menu)
        return false;
    // Unlike Menu, no check that the item is enabled.
    std::optional<ITEM> const item = WaitItem(*menu, "menu", itemPattern, 5000);
    if (!item)
        return false;
    Click(*item);
    return true;
}

bool JOURNEY::AnswerFileDialog(std::string const& titlePattern, std::string const& path, int ms)
{
    std::optional<WIN> const dialog = WaitWindow(titlePattern, ms);
    if (!dialog)
        return false;
    // Any field proves the dialog has laid out its fields before the lowest one is picked.
    std::optional<ITEM> const field = WaitItem(*dialog, "field", ".*", 5000);
    if (!field)
        return false;
    // The name field is the one below the list (the last one).
    ITEM name = *field;
    for (ITEM const& i : Screen().items)
        if (i.xid == dialog->xid && i.what == "field" && i.y > name.y)
            name = i;
    Activate(*dialog);
    Click(name);
    // Select all and delete clears what the dialog filled in before the path is typed; Return
    // submits it.
    Key("ctrl+a BackSpace");
    Type(path);
    Key("Return");
    return true;
}

bool JOURNEY::PickFiles(std::string const& titlePattern, std::string const& folder,
                        std::vector<std::string> const& names, int ms)
{
    // The folder is entered first, with a trailing slash so the dialog changes folder instead of
    // accepting a file.
    if (names.empty() || !AnswerFileDialog(titlePattern, folder + "/", ms))
        return false;
    std::optional<WIN> const dialog = WaitWindow(titlePattern, ms);
    if (!dialog)
        return false;
    // The list shows the folder's files (a row: name | size | type | date);
    // the toolkit fills the name field from what is picked there.
    for (size_t n = 0; n < names.size(); ++n) {
        // Literal makes names with dots or brackets match as they are; a row's name is followed by
        // " |" or ends the row.
        std::optional<ITEM> const row = WaitItem(*dialog, "row", "^" + Literal(names[n]) + "( \\||$)", ms);
        if (!row)
            return false;
        // A plain click on the first name resets the selection; ctrl-clicks add the rest.
        if (n == 0)
            Click(*row);
        else
            ClickWith("ctrl", *row);
    }
    auto picked = [&] {
        std::optional<ITEM> field;
        for (ITEM const& i : Screen().items)
            if (i.xid == dialog->xid && i.what == "field" && (!field || i.y > field->y))
                field = i;
        if (!field)
            return false;
        for (std::string const& name : names)
            if (field->text.find("\"" + name + "\"") == std::string::npos && field->text != name)
                return false;
        return true;
    };
    if (!WaitUntil(picked, 5000)) {
        ADD_FAILURE() << "the file dialog /" << titlePattern << "/ did not take every file picked; screen: "
                      << Shot("files-not-picked");
        return false;
    }
    std::optional<ITEM> const open = WaitItem(*dialog, "button", "^Open$", 5000);
    if (!open)
        return false;
    Click(*open);
    return true;
}

bool JOURNEY::AnswerQuestion(std::string const& boxPattern, std::string const& buttonPattern, int ms)
{
    std::optional<ITEM> label;
    // Labels are searched in every window, as the question's window is not known beforehand.
    if (!WaitUntil([&] { return (label = Screen().Item("", "label", boxPattern)).has_value(); }, ms)) {
        ADD_FAILURE() << "no question /" << boxPattern << "/ within " << ms << " ms; screen: " << Shot("no-question");
        return false;
    }
    // The button is looked up once, in the label's window, without waiting.
    std::optional<ITEM> const button = Screen().Item(label->xid, "button", buttonPattern);
    if (!button) {
        ADD_FAILURE() << "the question /" << boxPattern << "/ has no button /" << buttonPattern
                      << "/; screen: " << Shot("no-button");
        return false;
    }
    Click(*button);
    return true;
}

bool JOURNEY::TransferEnds(WIN const& main, std::string const& title, int ms, std::function<bool()> const& online)
{
    // Gives the window up to 10 s to appear; the result is not checked, so a window that never
    // appears counts as already closed below.
    WaitUntil([&] { return Screen().Window(title).has_value(); }, 10000);
    std::optional<WIN> win;
    bool ended = false, lost = false;
    WaitUntil(
        [&] {
            SCREEN const s = Screen();
            win = s.Window(title);
            if (!win)
                return true;
            std::optional<VIEW> const ok = s.View(win->xid, "OKAY", 0);
            std::optional<VIEW> const cancel = s.View(win->xid, "BACK", 0);
            // Ended means OK is enabled while Cancel is absent or disabled; an empty online
            // function counts as still connected.
            ended = ok && ok->enabled && !(cancel && cancel->enabled);
            lost = online && !online();
            return ended || lost;
        },
        ms, 250);
    // A transfer that went well counts its window down before it closes.
    if (win && ended)
        WaitUntil([&] { return !(win = Screen().Window(title)).has_value(); }, 8000, 250);
    // The main window is made active again on both the success and the failure path.
    Activate(main);
    if (!win)
        return true;
    std::string messages;
    // The transfer window's rows are its messages, reported with the failure.
    for (ITEM const& i : Screen().items)
        if (i.xid == win->xid && i.what == "row")
            messages += "\n  " + i.text;
    ADD_FAILURE() << "the transfer \"" << title << "\" "
                  << (ended ? "ended with its window open" : lost ? "lost its connection" : "did not end")
                  << "; its messages:" << messages << "\nscreen: " << Shot("transfer-failed");
    // Clicking OK closes a window that ended but stayed open.
    if (ended)
        ClickView(*win, "OKAY", 0);
    Activate(main);
    return false;
}

xtest::Child* JOURNEY::StartPeer(std::string const& name, std::vector<std::string> const& argv,
                                 std::vector<std::pair<std::string, std::string>> const& env)
{
    std::vector<std::string> args = argv;
    // Only argv[0] is resolved through PATH; the rest is passed as it stands.
    args[0] = Which(args[0]);
    auto child = std::make_unique<xtest::Child>();
    if (!child->Start(args, xtest::EnvWith(env), false, ArtifactDir + "/" + name + ".log"))
        return nullptr;
    // Peers owns the child; the returned pointer stays valid while the fixture lives, and nullptr
    // means the start failed.
    Peers.push_back(std::move(child));
    return Peers.back().get();
}

void JOURNEY::EndPeer(xtest::Child* peer)
{
    if (!peer)
        return;
    std::vector<pid_t> tree;
    if (peer->Running())
        Descendants(peer->Pid(), tree);
    // Descendants are killed before the peer itself; the peer stays in Peers, and TearDown's pass
    // over it then finds nothing running.
    for (pid_t p : tree)
        kill(p, SIGKILL);
    if (peer->Running())
        kill(peer->Pid(), SIGKILL);
    peer->Stop();
}

std::string JOURNEY::PeerLog(std::string const& name) const
{
    return testutil::ReadFile(ArtifactDir + "/" + name + ".log");
}

std::vector<std::string> JOURNEY::Python(std::string const& script) const
{
    // The interpreter found on PATH first, running a script from the peers folder of the source
    // tree.
    return {Which("python3"), testutil::SourceDir() + "/e2e/peers/" + script};
}

int JOURNEY::FreePort()
{
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back; 0
    // is returned when any step fails.
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool JOURNEY::WaitForPort(int port, int ms)
{
    // Polls every 50 ms until something listens on the port.
    return WaitUntil([&] { return testutil::Listening(port); }, ms, 50);
}

std::string JOURNEY::Tool(std::vector<std::string> const& argv, int ms) const
{
    std::vector<std::string> args = argv;
    args[0] = Which(args[0]);
    xtest::Child tool;
    // Empty output when the program is not found or does not start.
    if (args[0].empty() || !tool.Start(args, Env(), true))
        return {};
    auto const t0 = Clock::now();
    // Output is read for up to ms, then the tool gets 2 s more to exit.
    std::string out = tool.ReadAll(ms);
    tool.WaitExit(2000);
    // QOR_E2E_TRACE prints each tool's run time and first argument.
    if (std::getenv("QOR_E2E_TRACE"))
        std::cout << "[ tool " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
                  << " ms ] " << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n";
    return out;
}

} // namespace e2e
