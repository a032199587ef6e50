/*
 * Reads one screen three ways into the common SNAPSHOT form: the headless session's VIO cells,
 * libvterm fed a byte stream, and tmux's `capture-pane` text with its escape sequences parsed back
 * into cells by Parse through ApplyCsi, ApplySgr and DecodeUtf8. Compare then reports differences
 * per aspect. TMUX runs its own server on a private socket, and every tmux call goes through
 * RunProcess as a spawned command. RunAll starts panes in batches (Start), then waits for each on
 * a wait-for channel that the pane signals after its cursor report is answered (Finish), captures
 * it and parses it. When the constructor did not start the server, RunAll gives only blank
 * screens.
 */
#include "tests/outside/corvane/vtsnapshot.h"

#include "outside/corvane/vtpalette.h"
#include "plugins/sdk/vioapi.h"
#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include "velmot/core/unicode.h"

#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vttest {

namespace {

// Utf8Encode fills buf and returns how many bytes it wrote, and exactly that many are appended.
void AppendUtf8(std::string& out, uint32_t c)
{
    char buf[4];
    out.append(buf, size_t(UNICODE::Utf8Encode(wchar_t(c), buf)));
}

// Every cell is a space, 7 on 0, with no attributes, and the cursor is at 0,0; this is also the
// fallback screen for a tmux run that failed.
SNAPSHOT Blank(int width, int height)
{
    SNAPSHOT s;
    s.Width = width;
    s.Height = height;
    s.Cells.assign(size_t(width) * size_t(height), CELL{});
    return s;
}

// Runs argv with stdout captured; kills it after timeoutMs. The exit
// status, or -1.
int RunProcess(std::vector<std::string> const& argv, std::string* out, int timeoutMs)
{
    // The pipe is close-on-exec, so the child keeps only the dup2'd copy as stdout. Stdin is
    // /dev/null, so the child never waits on the test's terminal.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed so that read can see end of file once the child's copies
    // are gone.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string data;
    bool open = true;
    while (open) {
        // Each poll waits at most 100 ms, so the deadline is checked at least that often; at the
        // deadline the child is killed and reading stops.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(std::min<long long>(left.count(), 100))) > 0) {
            char buf[4096];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                data.append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                open = false;
        }
    }
    close(fds[0]);
    // The child is reaped by polling every millisecond. If it is still alive 2 s past the
    // deadline, it is killed and waited for in a blocking call. A child killed or ended by a
    // signal yields -1.
    int status = 0;
    for (;;) {
        pid_t const r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(2)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whatever output arrived is handed back even when the run failed or timed out.
    if (out)
        *out = data;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// DEC Special Graphics, 0x60 to 0x7E, as xterm shows them.
constexpr uint32_t kDecGraphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// Characters below U+1100 count as narrow without a lookup. Parse uses this to decide whether a
// character also fills the next cell with kRightHalf.
int Width(uint32_t c)
{
    return c >= 0x1100 && UNICODE::GetInstance()->IsDoubleWidthCJK_Full(wchar_t(c)) ? 2 : 1;
}

} // namespace

// Continuation cells are skipped, so a double-width character appears once. Spaces are trimmed
// only after encoding, so an all-blank row gives "" and trailing colours never show in the text.
std::string SNAPSHOT::Row(int y) const
{
    std::string out;
    for (int x = 0; x < Width; ++x) {
        uint32_t const c = At(x, y).Ch;
        if (c != kRightHalf)
            AppendUtf8(out, c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Every row ends in "\n", even an empty one, so a 24-row screen always yields 24 newlines.
std::string SNAPSHOT::Text() const
{
    std::string out;
    for (int y = 0; y < Height; ++y)
        out += Row(y) + "\n";
    return out;
}

// Every difference is counted but only the first `limit` are kept: with limit 12 and 15
// differences, the result is 12 lines plus "... 3 more". A size mismatch returns at once, whatever
// the aspects.
std::string Compare(SNAPSHOT const& ours, SNAPSHOT const& theirs, unsigned aspects, REPORTS reports, int limit)
{
    std::string out;
    int reported = 0;
    auto note = [&](std::string const& line) {
        if (reported++ < limit)
            out += line + "\n";
    };
    if (ours.Width != theirs.Width || ours.Height != theirs.Height)
        return "sizes differ\n";
    if ((aspects & CURSOR) && (ours.CursorX != theirs.CursorX || ours.CursorY != theirs.CursorY))
        note("cursor ours " + std::to_string(ours.CursorX) + "," + std::to_string(ours.CursorY) + " theirs " +
             std::to_string(theirs.CursorX) + "," + std::to_string(theirs.CursorY));
    for (int y = 0; y < ours.Height; ++y) {
        if ((aspects & TEXT) && ours.Row(y) != theirs.Row(y))
            note("row " + std::to_string(y) + " ours \"" + ours.Row(y) + "\" theirs \"" + theirs.Row(y) + "\"");
        // When the reference does not report trailing blanks, columns past theirs' last non-space
        // character are checked for text only. For example, if tmux's row is "ab" at width 80,
        // `styled` is 2 and columns 2 to 79 skip colours and attributes. The cut is taken from
        // `theirs` alone.
        int styled = ours.Width;
        if (!reports.TrailingBlanks) {
            while (styled > 0 && theirs.At(styled - 1, y).Ch == ' ')
                --styled;
        }
        for (int x = 0; x < ours.Width; ++x) {
            CELL const& a = ours.At(x, y);
            CELL const& b = theirs.At(x, y);
            unsigned const look = x < styled ? aspects : aspects & TEXT;
            char where[48];
            snprintf(where, sizeof where, "cell %d,%d ", x, y);
            // Row hides kRightHalf, so "A" plus a continuation cell and "A" plus a blank give
            // equal rows; only this per-cell check catches that mismatch.
            if ((look & TEXT) && a.Ch != b.Ch && (a.Ch == kRightHalf || b.Ch == kRightHalf))
                note(std::string(where) + "double-width halves differ");
            if ((look & COLOURS) && (a.Fore != b.Fore || a.Back != b.Back))
                note(std::string(where) + "colours ours " + std::to_string(a.Fore) + "/" + std::to_string(a.Back) +
                     " theirs " + std::to_string(b.Fore) + "/" + std::to_string(b.Back));
            // Attributes outside reports.Attributes are masked on both sides, so libvterm's
            // missing dim and invisible are not counted.
            if ((look & ATTRIBUTES) && (a.Attr & reports.Attributes) != (b.Attr & reports.Attributes))
                note(std::string(where) + "attributes ours " + std::to_string(a.Attr) + " theirs " +
                     std::to_string(b.Attr));
        }
    }
    if (reported > limit)
        out += "... " + std::to_string(reported - limit) + " more\n";
    return out;
}

SNAPSHOT FromSession(HEADLESSSESSION& run)
{
    VIO& screen = run.Session().Screen;
    int w = 0, h = 0;
    screen.GetWinSize(&w, &h);
    SNAPSHOT s = Blank(w, h);
    screen.GetCursorPos(&s.CursorX, &s.CursorY);
    // GetCells may lower `count` below w; cells past it keep Blank's defaults.
    std::vector<VIOCELL> row(static_cast<size_t>(w));
    // Indexes 0 to 15 are kept, 256 to 511 are shifted down by 256 (263 gives 7), and anything
    // else becomes -1.
    auto colour = [](int n) {
        if (n < 16)
            return n;
        if (n >= 256 && n < 512)
            return n - 256;
        return -1;
    };
    for (int y = 0; y < h; ++y) {
        int count = w;
        screen.GetCells(row.data(), &count, 0, y);
        for (int x = 0; x < count; ++x) {
            VIOCELL const& c = row[size_t(x)];
            CELL& cell = s.At(x, y);
            // A zero character reads as a blank, and the VIO continuation marker becomes
            // kRightHalf.
            cell.Ch = c.c == 0 ? ' ' : c.c == VIOCHAR_RIGHTHALF ? kRightHalf : screen.CellChar(c);
            cell.Fore = colour(int(c.fore));
            cell.Back = colour(int(c.back));
            // Each VIO attribute flag maps to one ATTR_* bit, with BRIGHT read as bold.
            uint16_t a = 0;
            if (c.attrib & VIOATTR_BRIGHT)
                a |= ATTR_BOLD;
            if (c.attrib & VIOATTR_HALFTONE)
                a |= ATTR_DIM;
            if (c.attrib & VIOATTR_UNDERLINE)
                a |= ATTR_UNDERLINE;
            if (c.attrib & VIOATTR_BLINK)
                a |= ATTR_BLINK;
            if (c.attrib & VIOATTR_INVERSE)
                a |= ATTR_INVERSE;
            if (c.attrib & VIOATTR_INVISIBLE)
                a |= ATTR_INVISIBLE;
            cell.Attr = a;
        }
    }
    return s;
}

SNAPSHOT FromLibvterm(std::string const& bytes, int width, int height)
{
    // vterm_new takes rows before columns. The screen is reset before the bytes are written, so
    // they start on a cleared screen.
    VTerm* vt = vterm_new(height, width);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    SNAPSHOT s = Blank(width, height);
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    // The column is clamped to the last column, as Parse does for tmux, so both sides compare
    // equally after a full row.
    s.CursorX = std::min(cursor.col, width - 1);
    s.CursorY = cursor.row;
    // If either default flag is set, the slot's default is used (7 for fore, 0 for back). Indexed
    // colours pass through, and RGB is mapped by NearestIndex.
    auto colour = [](VTermColor const& c, int def) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
            return def;
        if (VTERM_COLOR_IS_INDEXED(&c))
            return int(c.indexed.idx);
        return NearestIndex(c.rgb.red, c.rgb.green, c.rgb.blue);
    };
    for (int y = 0; y < height; ++y) {
        // libvterm marks the left cell of a wide character with width 2. The next cell becomes
        // kRightHalf and resets the tracker to 1, so with widths 2, x, 1 the cells read character,
        // kRightHalf, character.
        int previousWidth = 1;
        for (int x = 0; x < width; ++x) {
            VTermScreenCell c{};
            vterm_screen_get_cell(screen, VTermPos{y, x}, &c);
            CELL& cell = s.At(x, y);
            bool const rightHalf = previousWidth == 2;
            previousWidth = rightHalf ? 1 : c.width;
            if (rightHalf)
                cell.Ch = kRightHalf;
            else
                cell.Ch = c.chars[0] == 0 || c.chars[0] == uint32_t(-1) ? ' ' : c.chars[0];
            cell.Fore = colour(c.fg, 7);
            cell.Back = colour(c.bg, 0);
            // No dim or invisible bits are set here; kLibvtermReports masks them in Compare.
            uint16_t a = 0;
            if (c.attrs.bold)
                a |= ATTR_BOLD;
            if (c.attrs.underline)
                a |= ATTR_UNDERLINE;
            if (c.attrs.blink)
                a |= ATTR_BLINK;
            if (c.attrs.reverse)
                a |= ATTR_INVERSE;
            cell.Attr = a;
        }
    }
    vterm_free(vt);
    return s;
}

int NearestIndex(int r, int g, int b)
{
    return vt::NearestPaletteIndex(r, g, b);
}

// Digits, ';' and ':' are collected until the first other byte, the final one, and the return
// points past it. For "1;31m", params are {1,31} and the return is at+5. "38:2::255:0:0" gives
// {38,2,255,0,0}. A bare "m" gives no params, which ApplySgr treats as a reset. "1;" gives {1,0}.
size_t ApplyCsi(std::string const& text, size_t at, CELL& pen)
{
    std::vector<int> params;
    int value = 0;
    bool any = false;
    size_t j = at;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == ':')) {
        // A direct colour's empty colour space ("38:2::r:g:b") is left out.
        if (text[j] == ':' && j + 1 < text.size() && text[j + 1] == ':') {
            ++j;
            continue;
        }
        if (text[j] == ';' || text[j] == ':') {
            params.push_back(value);
            value = 0;
            any = false;
        } else {
            value = value * 10 + (text[j] - '0');
            any = true;
        }
        ++j;
    }
    // A value is pushed at the end only if digits or a separator were seen, so "ESC[m" stays empty
    // instead of becoming {0}.
    if (any || !params.empty())
        params.push_back(value);
    if (j < text.size() && text[j] == 'm')
        ApplySgr(params, pen);
    return j + 1;
}

// The lead byte sets how many continuation bytes follow, and `0x3F >> more` keeps its payload
// bits. For C3 A9, more is 1, u starts as 0x03 and becomes 0x03<<6 | 0x29 = 0xE9. A sequence cut
// short by the end of the text stops early.
uint32_t DecodeUtf8(std::string const& text, size_t& at)
{
    unsigned char const c = static_cast<unsigned char>(text[at++]);
    int const more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t u = more ? c & (0x3F >> more) : c;
    for (int k = 0; k < more && at < text.size(); ++k, ++at)
        u = u << 6 | (static_cast<unsigned char>(text[at]) & 0x3F);
    return u;
}

// Parameters are applied left to right. 0 or an empty list resets colours as well as attributes.
// Codes not handled, such as 3 (italic) and 9 (strike-out), are ignored, matching the attributes
// SNAPSHOT keeps.
void ApplySgr(std::vector<int> const& p, CELL& pen)
{
    if (p.empty()) {
        pen = CELL{};
        return;
    }
    for (size_t i = 0; i < p.size(); ++i) {
        int const v = p[i];
        switch (v) {
        case 0:
            pen = CELL{};
            break;
        case 1:
            pen.Attr |= ATTR_BOLD;
            break;
        case 2:
            pen.Attr |= ATTR_DIM;
            break;
        case 4:
            pen.Attr |= ATTR_UNDERLINE;
            break;
        case 5:
            pen.Attr |= ATTR_BLINK;
            break;
        case 7:
            pen.Attr |= ATTR_INVERSE;
            break;
        case 8:
            pen.Attr |= ATTR_INVISIBLE;
            break;
        case 38:
        case 48: {
            int colour = -1;
            // {38,5,196} sets Fore to 196 and consumes two extra parameters. {48,2,0,0,255} sets
            // Back to NearestIndex(0,0,255) and consumes four.
            if (i + 2 < p.size() && p[i + 1] == 5) {
                colour = p[i + 2];
                i += 2;
            } else if (i + 4 < p.size() && p[i + 1] == 2) {
                colour = NearestIndex(p[i + 2], p[i + 3], p[i + 4]);
                i += 4;
            }
            if (colour >= 0)
                (v == 38 ? pen.Fore : pen.Back) = colour;
            break;
        }
        case 39:
            pen.Fore = 7;
            break;
        case 49:
            pen.Back = 0;
            break;
        default:
            // 30 to 37 and 40 to 47 set palette 0 to 7; 90 to 97 and 100 to 107 set 8 to 15 (91
            // gives 9).
            if (v >= 30 && v <= 37)
                pen.Fore = v - 30;
            else if (v >= 40 && v <= 47)
                pen.Back = v - 40;
            else if (v >= 90 && v <= 97)
                pen.Fore = v - 90 + 8;
            else if (v >= 100 && v <= 107)
                pen.Back = v - 100 + 8;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// tmux

TMUX::TMUX()
{
    // The pid plus a per-process counter gives every TMUX object its own socket, so servers of
    // concurrent objects and test processes stay apart.
    static int counter = 0;
    SocketName = "corvane-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // mkdtemp fills in the XXXXXX. If it fails, Folder stays empty and Started stays false.
    char folder[] = "/tmp/corvane-tmux-XXXXXX";
    if (mkdtemp(folder))
        Folder = folder;
    std::string out;
    // A session that only keeps the server up; panes of the cases come and
    // go beside it.
    Started = !Folder.empty() &&
              RunProcess({"tmux", "-L", SocketName, "-f", "/dev/null", "new-session", "-d", "-s", "keep", "-x", "80", "-y",
                   "24", "sleep", "3600", ";", "set", "-g", "status", "off"},
                  &out, 10000) == 0;
}

// The server is killed before the folder of case files is removed.
TMUX::~TMUX()
{
    std::string out;
    RunProcess({"tmux", "-L", SocketName, "kill-server"}, &out, 5000);
    if (!Folder.empty())
        testutil::RunProgram({"rm", "-rf", Folder});
}

// A failed command and a successful one with no output both return "".
std::string TMUX::Command(std::vector<std::string> const& args, int timeoutMs)
{
    std::vector<std::string> argv = {"tmux", "-L", SocketName};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (RunProcess(argv, &out, timeoutMs) != 0)
        return std::string();
    return out;
}

// -p prints to stdout, -e keeps the SGR sequences, and -N keeps trailing spaces. The chained
// display-message puts the cursor line last, which Parse expects.
SNAPSHOT TMUX::Capture(std::string const& target, int width, int height)
{
    return Parse(Command({"capture-pane", "-p", "-e", "-N", "-t", target, ";", "display-message", "-p", "-t", target,
                          "#{cursor_x} #{cursor_y}"}),
                 width, height);
}

// With no newline at all, the whole capture is taken as the cursor line and the screen stays
// blank. If sscanf fails, the cursor stays at 0,0.
SNAPSHOT TMUX::Parse(std::string capture, int width, int height)
{
    SNAPSHOT s = Blank(width, height);
    // The capture, then a line with the cursor.
    while (!capture.empty() && capture.back() == '\n')
        capture.pop_back();
    size_t const last = capture.rfind('\n');
    std::string const cursor = last == std::string::npos ? capture : capture.substr(last + 1);
    std::string const text = last == std::string::npos ? std::string() : capture.substr(0, last + 1);
    sscanf(cursor.c_str(), "%d %d", &s.CursorX, &s.CursorY);
    // tmux can report the column one past the last while a wrap is pending, so it is clamped like
    // libvterm's.
    s.CursorX = std::min(s.CursorX, width - 1);
    CELL pen;
    int x = 0, y = 0;
    size_t i = 0;
    bool graphics = false; // a capture shows DEC graphics between SO and SI
    while (i < text.size() && y < height) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c == 0x0E || c == 0x0F) {
            graphics = c == 0x0E;
            ++i;
            continue;
        }
        if (c == '\n') {
            ++y;
            x = 0;
            ++i;
            continue;
        }
        // "ESC [" goes to ApplyCsi. A designation such as "ESC ( 0" skips two bytes after ESC; any
        // other escape skips one.
        if (c == 0x1B) {
            // An SGR (or another sequence, skipped).
            size_t j = i + 1;
            if (j < text.size() && text[j] == '[') {
                i = ApplyCsi(text, j + 1, pen);
            } else if (j < text.size() && (text[j] == '(' || text[j] == ')')) {
                i = j + 2;
            } else {
                i = j + 1;
            }
            continue;
        }
        // Characters past the width are dropped but still advance x. A wide character in the last
        // column gets no continuation cell. Rows past height end the loop.
        uint32_t u = DecodeUtf8(text, i);
        if (graphics && u >= 0x60 && u <= 0x7E)
            u = kDecGraphics[u - 0x60];
        if (x < width) {
            CELL cell = pen;
            cell.Ch = u;
            s.At(x, y) = cell;
            if (Width(u) == 2 && x + 1 < width) {
                cell.Ch = kRightHalf;
                s.At(x + 1, y) = cell;
                ++x;
            }
        }
        ++x;
    }
    return s;
}

std::string TMUX::Start(INPUT const& input)
{
    // Each case gets its own session name and bytes file in Folder.
    std::string const name = "case" + std::to_string(Cases++);
    std::string const file = Folder + "/" + name + ".bin";
    testutil::WriteFile(file, input.Bytes);
    // The cursor reports the bytes themselves ask for come back first; the
    // last one answers the report asked for after them.
    int reports = 1;
    for (size_t at = input.Bytes.find("\x1b[6n"); at != std::string::npos; at = input.Bytes.find("\x1b[6n", at + 1))
        ++reports;
    std::string const script =
        "stty raw -echo; cat \"$1\"; printf '\\033[6n'; n=0; "
        "while [ $n -lt \"$2\" ]; do IFS= read -r -d R x || break; n=$((n+1)); done; "
        "tmux -L \"$3\" wait-for -S \"$4\"; exec sleep 3600";
    // After the script, "bash" becomes $0, then the file, the count, the socket and the name
    // become $1 to $4.
    Command({"new-session", "-d", "-s", name, "-x", std::to_string(input.Width), "-y", std::to_string(input.Height),
             "bash", "-c", script, "bash", file, std::to_string(reports), SocketName, name},
            30000);
    return name;
}

std::optional<SNAPSHOT> TMUX::Finish(std::string const& name, int width, int height)
{
    std::string out;
    // The capture and kill-session run even when the wait failed, so no pane is left behind.
    bool const answered =
        RunProcess({"tmux", "-L", SocketName, "wait-for", name}, &out, 60000) == 0;
    // A capture always ends with the cursor's line; empty is a failure.
    std::string const capture = Command({"capture-pane", "-p", "-e", "-N", "-t", name, ";", "display-message", "-p",
                                         "-t", name, "#{cursor_x} #{cursor_y}"},
                                        30000);
    Command({"kill-session", "-t", name});
    if (!answered || capture.empty())
        return std::nullopt;
    return Parse(capture, width, height);
}

// A single input goes through RunAll, so it gets the same retries.
SNAPSHOT TMUX::Run(std::string const& bytes, int width, int height)
{
    return RunAll({INPUT{bytes, width, height}})[0];
}

// Without a server, every screen is blank; Compare then reports the differences.
std::vector<SNAPSHOT> TMUX::RunAll(std::vector<INPUT> const& inputs)
{
    std::vector<SNAPSHOT> out(inputs.size());
    if (!Started) {
        for (size_t i = 0; i < inputs.size(); ++i)
            out[i] = Blank(inputs[i].Width, inputs[i].Height);
        return out;
    }
    // All panes of a batch of 16 are started before any is awaited, so they run side by side.
    // Results keep the input order.
    constexpr size_t kAtOnce = 16;
    for (size_t first = 0; first < inputs.size(); first += kAtOnce) {
        size_t const end = std::min(inputs.size(), first + kAtOnce);
        std::vector<std::string> names;
        for (size_t i = first; i < end; ++i)
            names.push_back(Start(inputs[i]));
        for (size_t i = first; i < end; ++i) {
            std::optional<SNAPSHOT> shot = Finish(names[i - first], inputs[i].Width, inputs[i].Height);
            // A pane that a busy machine left unfinished runs again alone.
            for (int again = 0; !shot && again < 2; ++again)
                shot = Finish(Start(inputs[i]), inputs[i].Width, inputs[i].Height);
            out[i] = shot ? *shot : Blank(inputs[i].Width, inputs[i].Height);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

std::string TestName(std::string name)
{
    // "cursor movements" becomes "cursor_movements".
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// A backslash at the very end is kept as is. Unknown escapes drop the backslash, so "\\" gives "\"
// and "\q" gives "q".
std::string Unescape(std::string const& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char const n = text[++i];
        switch (n) {
        case 'e':
            out += '\x1b';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'a':
            out += '\a';
            break;
        // \x takes at most two hex digits: "\x1b" gives 0x1B, "\x7" gives 7, and "\xg" gives a
        // zero byte followed by "g".
        case 'x': {
            int v = 0, k = 0;
            while (k < 2 && i + 1 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                char const h = text[++i];
                v = v * 16 + (isdigit(static_cast<unsigned char>(h)) ? h - '0' : (tolower(h) - 'a' + 10));
                ++k;
            }
            out += char(v);
            break;
        }
        default:
            out += n;
            break;
        }
    }
    return out;
}

// ESC becomes \e, other controls and DEL become lowercase \xNN, and bytes from 0x80 up pass
// through unchanged.
std::string Escape(std::string const& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) {
            out += "\\e";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace vttest
