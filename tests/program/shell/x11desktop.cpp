/*
 * Drives a private X desktop for tests by running command-line tools as child processes. Start
 * checks for Xvfb, xauth, xdotool and a stage folder, builds a private home, writes the recorder
 * script and then starts the server. Every later call goes through Tool, which runs a command with
 * Env's variables and gathers its output; window lookups, focus and key presses go through xdotool
 * and are polled with WaitFor. The recorder's phases and RecordKeys meet only through ready and
 * keys files in the private folder. ShowTips sets Tips, which StartQor reads to decide whether to
 * cancel the quick connect.
 */
#include "tests/program/shell/x11desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace x11desk {

namespace {

// A phase's ready file is written only after an answer ending in "c" or after 10 seconds. Reading
// keys stops at "!!", at end of input or after 60 seconds. Writing to a .part name and renaming it
// makes each keys file appear whole, so RecordKeys, which waits only for the file to exist, never
// reads half of it.
constexpr char kRecorder[] = R"(import os, select, sys, time, tty
folder, tag = sys.argv[1], sys.argv[2]
phases = [bytes.fromhex(h) for h in sys.argv[3:]]
tty.setraw(0)

def read_until(done, seconds):
    data = b""
    end = time.time() + seconds
    while not done(data) and time.time() < end:
        ready, _, _ = select.select([0], [], [], 0.2)
        if ready:
            chunk = os.read(0, 4096)
            if not chunk:
                break
            data += chunk
    return data

for n, modes in enumerate(phases):
    os.write(1, modes + b"\x1b[c")
    read_until(lambda d: d.endswith(b"c"), 10)
    open("%s/%s.ready%d" % (folder, tag, n), "w").close()
    data = read_until(lambda d: d.endswith(b"!!"), 60)
    part = "%s/%s.keys%d.part" % (folder, tag, n)
    with open(part, "wb") as f:
        f.write(data)
    os.rename(part, "%s/%s.keys%d" % (folder, tag, n))
)";

// Checks cond, then sleeps 25 ms between checks until it holds or ms have passed; cond is checked
// at least once even when ms is 0.
bool WaitFor(std::function<bool()> const& cond, int ms)
{
    auto const end = xtest::Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (xtest::Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// Single-quotes a word for sh; each quote inside becomes '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string Quoted(std::string const& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Splits on newlines and drops empty lines: "a\n\nb" gives {"a", "b"}.
std::vector<std::string> Lines(std::string const& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace

bool DESKTOP::Start()
{
    std::string const xvfb = xtest::FindTool("Xvfb"), xauth = xtest::FindTool("xauth");
    char const* stage = getenv("QOR_STAGE_DIR");
    // Returns before creating anything when a tool or QOR_STAGE_DIR is missing.
    if (xvfb.empty() || xauth.empty() || xtest::FindTool("xdotool").empty() || !stage)
        return false;
    Stage = stage;
    std::string const home = Dir.file("home");
    // These are the folders Env points HOME and the XDG variables at; mkdir results go unchecked,
    // so folders left from before are fine.
    for (std::string const& d : {home, home + "/.config", home + "/.local", home + "/.local/share",
                                 home + "/.local/state", home + "/.cache", home + "/run"})
        mkdir(d.c_str(), 0700);
    testutil::WriteFile(Dir.file("recorder.py"), kRecorder);
    // Written before any program starts, so the first start already finds the preferences of a
    // user who wants no tips.
    ShowTips(false);
    // Room for a window of 45 rows.
    return Server.Start(xvfb, xauth, Dir.path(), "1600x1200x24");
}

void DESKTOP::ShowTips(bool show) const
{
    // The preferences of a user who started the program before (the quick
    // start was shown) and asked for no tips; a new user's otherwise (the
    // tip of the day is modal).
    std::string const folder = Dir.file("home/.config/qor");
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/preferences").c_str(), 0700);
    std::string const prefs = folder + "/preferences/com.tarvo.qor6.prefs";
    // Remembered for StartQor, which cancels the quick connect only when no tip of the day stands
    // before it.
    Tips = show;
    // With no preferences file the program starts as a new user would.
    if (show)
        unlink(prefs.c_str());
    else
        testutil::WriteFile(prefs, "QORPREFS 1\nn ShowOnce:InitialHelpWindow=1\ns TipOfDayStyle=0\n");
}

std::vector<std::string> DESKTOP::Env(std::vector<std::pair<std::string, std::string>> const& extra) const
{
    std::string const home = Dir.file("home");
    // Everything the program reads or writes under home or XDG folders lands in the private home,
    // not the real user's.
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
    };
    for (auto const& e : extra)
        set.push_back(e);
    return xtest::EnvWith(set);
}

std::string DESKTOP::Tool(std::vector<std::string> const& argv, int ms) const
{
    std::vector<std::string> args = argv;
    // A bare name is looked up with FindTool and a name with a slash is used as given; a failed
    // lookup leaves args[0] empty.
    if (!args.empty() && args[0].find('/') == std::string::npos)
        args[0] = xtest::FindTool(args[0].c_str());
    xtest::Child tool;
    // An empty result looks the same for a missing tool, a failed start and a tool that printed
    // nothing.
    if (args[0].empty() || !tool.Start(args, Env(), true))
        return {};
    std::string out;
    for (std::string const& line : tool.ReadLines(ms, [](std::string const&) { return false; }))
        out += line + "\n";
    tool.WaitExit(ms);
    return out;
}

bool DESKTOP::BindKeysyms(std::vector<std::string> const& keysyms) const
{
    // The touchpad keys of the standard map are the spare keys: nothing in
    // the tests presses them.
    static char const* const kSpare[] = {"XF86TouchpadToggle", "XF86TouchpadOn", "XF86TouchpadOff"};
    // Only three spare keys exist, so more than three keysyms fail before the server is touched.
    if (keysyms.size() > std::size(kSpare))
        return false;
    std::string const file = Dir.file("keymap.xkb");
    // Dumps the server's current keyboard map into keymap.xkb for editing.
    Tool({"xkbcomp", "-xkb", Server.Display(), file});
    std::string map = testutil::ReadFile(file);
    for (size_t i = 0; i < keysyms.size(); ++i) {
        std::string const was = std::string("[ ") + kSpare[i] + " ]";
        // For keysyms {"dead_acute"}, "[ XF86TouchpadToggle ]" becomes "[ dead_acute ]": the name
        // starts two characters after the bracket.
        size_t at = map.find(was);
        if (at == std::string::npos) {
            // The file pads the keysym: "[  XF86TouchpadOn ]".
            at = map.find(std::string(" ") + kSpare[i] + " ]");
            if (at == std::string::npos)
                return false;
            // In the padded form the match starts at the blank before the name, so the name starts
            // one character in.
            map.replace(at + 1, std::strlen(kSpare[i]), keysyms[i]);
        } else {
            map.replace(at + 2, std::strlen(kSpare[i]), keysyms[i]);
        }
    }
    testutil::WriteFile(file, map);
    // Loads the edited map into the server; the dump that follows shows whether it took.
    Tool({"xkbcomp", file, Server.Display()});
    // Bound when xkbcomp reads them back.
    Tool({"xkbcomp", "-xkb", Server.Display(), file});
    std::string const now = testutil::ReadFile(file);
    for (std::string const& k : keysyms)
        if (now.find(k) == std::string::npos)
            return false;
    return true;
}

void DESKTOP::Keys(std::vector<std::string> const& keys, int delayMs) const
{
    // Each key waits delayMs after the one before, so a long list needs the 60-second limit.
    std::vector<std::string> argv = {"xdotool", "key", "--delay", std::to_string(delayMs)};
    argv.insert(argv.end(), keys.begin(), keys.end());
    Tool(argv, 60000);
}

std::vector<std::string> DESKTOP::Windows(std::string const& windowClass) const
{
    // No matching windows gives an empty vector, since Lines drops blank output.
    return Lines(Tool({"xdotool", "search", "--onlyvisible", "--class", windowClass}));
}

std::string DESKTOP::WindowName(std::string const& id) const
{
    std::vector<std::string> const lines = Lines(Tool({"xdotool", "getwindowname", id}));
    return lines.empty() ? std::string() : lines[0];
}

std::string DESKTOP::MainWindow(int ms) const
{
    std::string found;
    WaitFor(
        [&] {
            for (std::string const& id : Windows("qor")) {
                // The first visible "qor" window not named as the tip of the day; WaitFor's result
                // is ignored, so found stays "" on timeout.
                if (WindowName(id).find("Tip of the Day") == std::string::npos) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        ms);
    return found;
}

void DESKTOP::Focus(std::string const& id) const
{
    Tool({"xdotool", "windowfocus", "--sync", id});
}

bool DESKTOP::Shot(std::string const& id, std::string const& png) const
{
    std::vector<std::string> argv = {"python3", testutil::SourceDir() + "/support/xshot.py", png};
    // With an empty id no window argument is passed to xshot.py.
    if (!id.empty())
        argv.push_back(id);
    Tool(argv);
    struct stat st;
    return stat(png.c_str(), &st) == 0 && st.st_size > 0;
}

std::unique_ptr<xtest::Child> DESKTOP::StartQor(std::string const& shell, std::vector<std::string> const& args,
                                                std::vector<std::pair<std::string, std::string>> const& env) const
{
    auto child = std::make_unique<xtest::Child>();
    std::vector<std::string> argv = {Stage + "/bin/qor"};
    argv.insert(argv.end(), args.begin(), args.end());
    // SHELL comes first and the caller's env follows it.
    std::vector<std::pair<std::string, std::string>> extra = {{"SHELL", shell}};
    extra.insert(extra.end(), env.begin(), env.end());
    // With the tip of the day up the quick connect waits behind it.
    if (!child->Start(argv, Env(extra), false) || (!Tips && !CancelQuickConnect()))
        return nullptr;
    return child;
}

bool DESKTOP::CancelQuickConnect(int ms) const
{
    auto dialog = [this] {
        std::string const ids = Tool({"xdotool", "search", "--onlyvisible", "--name", "^Quick Connect$"});
        // The title is anchored at both ends; only the first id, up to the first newline, is kept,
        // and "" means none.
        return ids.substr(0, ids.find('\n'));
    };
    std::string id;
    // The assignment inside the condition keeps the id that was found, for Focus.
    if (!WaitFor([&] { return !(id = dialog()).empty(); }, ms))
        return false;
    Focus(id);
    Keys({"Escape"});
    // Succeeds only when the dialog is gone within 5 seconds of the Escape.
    return WaitFor([&] { return dialog().empty(); }, 5000);
}

std::unique_ptr<xtest::Child> DESKTOP::StartXterm(std::vector<std::string> const& options,
                                                  std::vector<std::string> const& command) const
{
    auto child = std::make_unique<xtest::Child>();
    std::vector<std::string> argv = {xtest::FindTool("xterm")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-e");
    argv.insert(argv.end(), command.begin(), command.end());
    // A missing xterm leaves argv[0] empty and gives null.
    if (argv[0].empty() || !child->Start(argv, Env(), false))
        return nullptr;
    return child;
}

std::string DESKTOP::Script(std::string const& name, std::vector<std::string> const& argv) const
{
    // exec replaces sh with the command; Script("s", {"python3", "a b"}) writes "#!/bin/sh\nexec
    // 'python3' 'a b'\n".
    std::string text = "#!/bin/sh\nexec";
    for (std::string const& a : argv)
        text += " " + Quoted(a);
    std::string const path = Dir.file(name);
    testutil::WriteFile(path, text + "\n");
    chmod(path.c_str(), 0700);
    return path;
}

std::vector<std::string> DESKTOP::Recorder(std::string const& tag, std::vector<std::string> const& phases) const
{
    // Arguments follow the script's order: folder, tag, then one hex argument per phase, which it
    // decodes with bytes.fromhex.
    std::vector<std::string> argv = {xtest::FindTool("python3"), Dir.file("recorder.py"), Dir.path(), tag};
    for (std::string const& p : phases) {
        std::string hex;
        for (unsigned char c : p) {
            char h[3];
            // Two lowercase hex digits per byte: "\x1b[" becomes "1b5b".
            snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        argv.push_back(hex);
    }
    return argv;
}

bool DESKTOP::RecorderReady(std::string const& tag, int phase, int ms) const
{
    // Matches the script's name "<tag>.ready<n>" in the private folder.
    return WaitFor([&] { return xtest::Exists(Dir.file(tag + ".ready" + std::to_string(phase))); }, ms);
}

std::vector<std::string> DESKTOP::RecordKeys(std::string const& tag, int phase, std::vector<std::string> const& keys,
                                             int ms) const
{
    std::vector<std::string> typed;
    for (std::string const& k : keys) {
        // A key may be several pressed one after the other ("dead_acute a").
        for (size_t at = 0; at < k.size();) {
            // Splits a key on blanks and skips runs of blanks: "dead_acute a" types dead_acute,
            // then a.
            size_t const blank = std::min(k.find(' ', at), k.size());
            if (blank > at)
                typed.push_back(k.substr(at, blank - at));
            at = blank + 1;
        }
        // A comma after each key, and two exclamation marks after all of them, give the recorder
        // its separators and its end mark "!!".
        typed.push_back("comma");
    }
    typed.push_back("exclam");
    typed.push_back("exclam");
    Keys(typed);
    std::string const file = Dir.file(tag + ".keys" + std::to_string(phase));
    if (!WaitFor([&] { return xtest::Exists(file); }, ms))
        return {};
    std::string data = testutil::ReadFile(file);
    // Drops the end mark so only the keys' bytes and their commas remain.
    if (data.size() >= 2 && data.compare(data.size() - 2, 2, "!!") == 0)
        data.resize(data.size() - 2);
    std::vector<std::string> out;
    size_t at = 0;
    // Each comma closes one key's bytes, with at most keys.size() entries: for two keys
    // "\x1bOA,b," gives {"\x1bOA", "b"}.
    for (size_t comma; out.size() < keys.size() && (comma = data.find(',', at)) != std::string::npos; at = comma + 1)
        out.push_back(data.substr(at, comma - at));
    return out;
}

std::string Escaped(std::string const& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Printable ASCII other than backslash stays as it is; every other byte, backslash
        // included, becomes \xNN, so ESC [ A reads "\x1b[A".
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char h[5];
            snprintf(h, sizeof h, "\\x%02x", c);
            out += h;
        }
    }
    return out;
}

} // namespace x11desk
