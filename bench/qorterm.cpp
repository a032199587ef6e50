// Runs a command in a qor window of a given size, as the terminal benchmarks
// start their terminals:
//
//     qorterm QOR COLS ROWS SCROLLBACK TITLE -- COMMAND [ARG...]
//
// Makes a private data folder under $QORTERM_TMP (default /tmp): program
// settings and a session profile for a terminal of COLS x ROWS in a window
// that fits it, SCROLLBACK lines of scroll-back (64,000 at most), the window
// titled TITLE and closing without a question when the command ends, the
// terminal reading UTF-8 (code page 1000) with a steady cursor, as the other
// terminals do. Then qor takes the process's place, running COMMAND in its
// tab's local shell device instead of the user's shell (itself where its
// words fit in the device's options, else by a script in the data folder).
// The folders stay for the caller to remove.
//
// The other terminals take all of this as arguments; qor reads it from its
// data folder. The start-up benchmark counts the time to write the folder as
// qor's, so it is written here, in a few system calls, not by a shell and the
// programs a shell would start. $QORTERM_EXTRA adds words (split at blanks)
// to qor's command line, before its own; $QORTERM_PROFILE adds lines (";"
// between them) to the session profile ("ShowStatusline=0": the window
// without its status line and the online clock in it).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Usage()
{
    std::fputs("usage: qorterm QOR COLS ROWS SCROLLBACK TITLE -- COMMAND [ARG...]\n", stderr);
    std::exit(2);
}

[[noreturn]] void Fail(char const* what, std::string const& path)
{
    std::fprintf(stderr, "qorterm: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

void WriteFile(std::string const& path, std::string const& text)
{
    int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot create", path);
    char const* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t const n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("cannot write", path);
        p += n;
        left -= size_t(n);
    }
    if (close(fd) != 0)
        Fail("cannot write", path);
}

// A word for /bin/sh: in single quotes, a single quote written as '\''.
std::string Quoted(char const* word)
{
    std::string out = "'";
    for (; *word; ++word) {
        if (*word == '\'')
            out += "'\\''";
        else
            out += *word;
    }
    return out + "'";
}

// $QORTERM_PROFILE as profile lines.
std::string ProfileExtra()
{
    std::string out;
    if (char const* extra = std::getenv("QORTERM_PROFILE")) {
        for (char const* p = extra; *p; ++p)
            out += *p == ';' ? '\n' : *p;
        out += '\n';
    }
    return out;
}

bool Number(char const* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

std::string MakeFolder()
{
    char const* tmp = std::getenv("QORTERM_TMP");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string work = base + "/qorterm-" + std::to_string(getpid());
    if (mkdir(work.c_str(), 0700) != 0) {
        std::string pattern = base + "/qorterm-XXXXXX";
        if (!mkdtemp(pattern.data()))
            Fail("cannot make a folder in", base);
        work = pattern;
    }
    if (mkdir((work + "/Options").c_str(), 0700) != 0)
        Fail("cannot make", work + "/Options");
    return work;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 8 || std::strcmp(argv[6], "--") != 0 || !Number(argv[2]) || !Number(argv[3]) || !Number(argv[4]))
        Usage();
    char const* qor = argv[1];
    std::string const cols = argv[2], rows = argv[3], title = argv[5];
    errno = 0;
    long sl = std::strtol(argv[4], nullptr, 10);
    if (sl > 64000 || errno == ERANGE)
        sl = 64000;

    std::string const work = MakeFolder();
    WriteFile(work + "/.QorFiles", "QOR 6.44\n\nDO NOT DELETE THIS FILE!");
    WriteFile(work + "/Options/Standard.qfg",
              "QOR6.44 // PROGRAMSETTINGS\nSafAskHangup=no\nSafAskQuit=no\nDisconCloseWin=yes\n"
              "ShowTabsAlways=no\nAutoShow=0\nNoInitialHelp=yes\nScrollbackLines="
                  + std::to_string(sl) + "\nWindowTitle=\"%CUSTOMTITLE%\"\n");
    WriteFile(work + "/Options/Bench.qor",
              "QOR6.44\nActiveDevice=11\nActiveEmulation=18\nCodePage=1000\nDynamic=0\nCursorBlink=0\nWinWidth="
                  + cols + "\nWinHeight=" + rows + "\nWinFont=\"DejaVu Sans Mono  8 X 15 (10 pt)\"\n" + ProfileExtra());
    // The local shell device runs a command given in its options itself, as
    // the other terminals run theirs (`-e`): no shell in between, whose
    // start would be counted as the terminal's. The options hold 127
    // characters at most, too few for some benchmarks' commands: a longer
    // command goes to a script that the shell runs.
    std::string command;
    for (int i = 7; i < argc; ++i)
        command += (command.empty() ? "" : " ") + Quoted(argv[i]);
    constexpr size_t kOptionsRoom = 127;
    std::string device = "/DEV:Local Shell@";
    if (command.size() <= kOptionsRoom) {
        device += command;
    } else {
        WriteFile(work + "/command", "exec " + command + "\n");
        device += "\"/bin/sh\" \"" + work + "/command\"";
    }

    std::vector<std::string> words;
    if (char const* extra = std::getenv("QORTERM_EXTRA")) {
        std::string w;
        for (char const* p = extra;; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\n' || !*p) {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
                if (!*p)
                    break;
            } else {
                w += *p;
            }
        }
    }
    words.insert(words.end(), {"/Q", "/WD:" + work, "/O:Bench.qor", "/TITLE:" + title,
                               device});
    std::vector<char*> args;
    args.push_back(const_cast<char*>(qor));
    for (auto& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    execvp(qor, args.data());
    Fail("cannot run", qor);
}
