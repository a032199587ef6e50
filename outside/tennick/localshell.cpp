#include "outside/tennick/localshell.h"

#include "plugins/sdk/emulationapi.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string UserShell()
{
    char const* shell = getenv("SHELL");
    if (shell && *shell)
        return shell;
    if (passwd const* pw = getpwuid(getuid())) {
        if (pw->pw_shell && *pw->pw_shell)
            return pw->pw_shell;
    }
    return "/bin/sh";
}

// Where execvp finds a program: the name itself when it has a slash, else
// the first executable file of that name on $PATH (an empty entry is the
// working folder, which is folder for the program when given).
std::string FoundOnPath(std::string const& name, std::string const& folder)
{
    auto runnable = [&](std::string const& file) {
        std::string const seen = file[0] == '/' || folder.empty() ? file : folder + "/" + file;
        struct stat st = {};
        return stat(seen.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(seen.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos)
        return name;
    char const* path = getenv("PATH");
    std::string const list = path ? path : "/bin:/usr/bin";
    for (size_t from = 0;;) {
        size_t const colon = list.find(':', from);
        std::string const dir = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string const file = dir.empty() ? name : dir + "/" + name;
        if (runnable(file))
            return file;
        if (colon == std::string::npos)
            return "";
        from = colon + 1;
    }
}

// How a program starts on a terminal: in a session of its own, with the
// terminal (by name) as its controlling one, standard input, output and
// error; in folder when given; no descriptor of ours above 2; signals
// unblocked, pipe, hang-up, interrupt, quit, terminate and child at their
// default action (we may ignore some). The
// child is made without copying our address space (glibc's posix_spawn
// shares it until the exec), which a large process would otherwise pay
// for with a page fault for every page it writes afterwards.
class TERMINALCHILD {
public:
    TERMINALCHILD(char const* terminal, std::string const& folder)
    {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attr);
        // glibc applies the attributes (setsid) before the file actions:
        // opening the terminal without O_NOCTTY makes it the controlling
        // terminal of the new session.
        int rc = posix_spawn_file_actions_addopen(&Actions, 0, terminal, O_RDWR, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&Actions, 0, 1);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&Actions, 0, 2);
        if (rc == 0 && !folder.empty())
            rc = posix_spawn_file_actions_addchdir_np(&Actions, folder.c_str());
        if (rc == 0)
            rc = posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            sigaddset(&reset, s);
        if (rc == 0)
            rc = posix_spawnattr_setsigmask(&Attr, &none);
        if (rc == 0)
            rc = posix_spawnattr_setsigdefault(&Attr, &reset);
        if (rc == 0)
            rc = posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        Error = rc;
    }
    ~TERMINALCHILD()
    {
        posix_spawnattr_destroy(&Attr);
        posix_spawn_file_actions_destroy(&Actions);
    }
    TERMINALCHILD(TERMINALCHILD const&) = delete;
    TERMINALCHILD& operator=(TERMINALCHILD const&) = delete;

    // 0 with Pid set, or why the program did not start (glibc reports a
    // failed exec as the result, having reaped its child).
    int Start(char const* program, char* const* argv, char* const* envp, bool searchPath)
    {
        if (Error != 0)
            return Error;
        return searchPath ? posix_spawnp(&Pid, program, &Actions, &Attr, argv, envp)
                          : posix_spawn(&Pid, program, &Actions, &Attr, argv, envp);
    }

    // Instead of a program that cannot run: a stand-in that writes text on
    // the terminal and ends as that program's failed start did (127).
    int StartTelling(std::string const& text, char* const* envp)
    {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("printf %s \"$1\" >&2; exit 127"), const_cast<char*>("sh"),
                        const_cast<char*>(text.c_str()), nullptr};
        return Start("/bin/sh", argv, envp, false);
    }

    pid_t Pid = -1;

private:
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    int Error = 0;
};

} // namespace

LOCALSHELL::LOCALSHELL(SUBSYSINITDATA const& init, int id) : TENNICKDEVICE(init, id, "Local Shell") {}

LOCALSHELL::~LOCALSHELL()
{
    Close();
}

std::vector<std::string> LOCALSHELL::SplitCommand(char const* text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char const* p = text ? text : ""; *p; ++p) {
        char c = *p;
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && p[1] == '\n') {
                ++p; // a line end escaped in double quotes joins the lines
            } else if (c == '\\' && quote == '"' &&
                       (p[1] == '"' || p[1] == '\\' || p[1] == '$' || p[1] == '`')) {
                // In double quotes a backslash escapes only these, as in
                // a POSIX shell; before anything else it stays.
                word += *++p;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && p[1]) {
            word += *++p;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

signed char LOCALSHELL::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        Parm = parm;
    OpenFailure.clear();
    int master = -1;
    pid_t const pid = Spawn(&master);
    if (pid < 0)
        return OpenFailed("no terminal for the program", errno);
    if (!Gate.Attach(master)) {
        int const err = errno;
        close(master);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return OpenFailed("cannot watch the program's terminal", err);
    }
    Child = pid;
    ExitStatus = -1;
    HungUp = false;
    WatchChild(pid);
    return 0;
}

pid_t LOCALSHELL::Spawn(int* masterOut)
{
    std::vector<std::string> args = SplitCommand(Options().c_str());
    bool const shell = args.empty();
    if (shell)
        args.push_back(UserShell());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string term = "TERM=" + TerminalName("xterm-256color");
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, "TERM=", 5) != 0)
            envp.push_back(*e);
    }
    envp.push_back(term.data());
    envp.push_back(nullptr);
    winsize ws = {};
    int cols, rows;
    WindowSize(&cols, &rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // A shell starts in the user's home folder, as on any desktop terminal
    // (the program itself works in its own folder); one that cannot be
    // entered leaves the program where we are.
    char const* home = getenv("HOME");
    std::string folder = home && *home == '/' ? home : "";
    struct stat st = {};
    if (!folder.empty() &&
        (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(folder.c_str(), X_OK) != 0))
        folder.clear();

    // The terminal has its size before the program starts.
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return -1;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    char terminal[128] = {};
    int rc = ptsname_r(master, terminal, sizeof terminal);
    TERMINALCHILD child(terminal, folder);
    if (rc == 0)
        rc = child.Start(argv[0], argv.data(), envp.data(), true);
    if (rc == ENOEXEC) {
        // A file without "#!" is a script for the shell, as execvp has it.
        std::string const script = FoundOnPath(argv[0], folder);
        std::vector<char*> viaShell = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str())};
        viaShell.insert(viaShell.end(), argv.begin() + 1, argv.end());
        if (!script.empty())
            rc = child.Start("/bin/sh", viaShell.data(), envp.data(), false);
    }
    if (rc != 0 && terminal[0]) {
        // The program cannot run: the terminal tells which and why.
        char const* const reason = strerrordesc_np(rc);
        std::string const text = std::string("tennick: cannot start ") + (shell ? "the shell " : "the program ") +
                                 argv[0] + ": " + (reason ? reason : "unknown error") + "\r\n";
        if (child.StartTelling(text, envp.data()) == 0)
            rc = 0;
    }
    close(slave);
    if (rc != 0) {
        close(master);
        errno = rc;
        return -1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    *masterOut = master;
    return child.Pid;
}

bool LOCALSHELL::Reap(bool wait)
{
    if (Child <= 0)
        return true;
    int status = 0;
    pid_t rc = waitpid(Child, &status, wait ? 0 : WNOHANG);
    if (rc == Child || (rc < 0 && errno == ECHILD)) {
        ExitStatus = rc == Child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Child = -1;
        return true;
    }
    return false;
}

void LOCALSHELL::Close()
{
    Gate.Detach();
    EndChild();
    // The reader has left the gate: the program watches go.
    if (int const fd = ChildFd.exchange(-1); fd >= 0)
        close(fd);
    for (int fd : OldChildFds)
        close(fd);
    OldChildFds.clear();
}

void LOCALSHELL::WatchChild(pid_t pid)
{
    int const fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    ChildEndSeen.store(false);
    EndOwed.store(false);
    if (int const old = ChildFd.exchange(fd); old >= 0)
        OldChildFds.push_back(old);
}

void LOCALSHELL::EndChild()
{
    if (Child > 0) {
        kill(Child, SIGHUP);
        // A program that ignores the hang-up is ended after a moment.
        for (int i = 0; i < 50 && !Reap(false); ++i) {
            timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (Child > 0) {
            kill(Child, SIGKILL);
            Reap(true);
        }
    }
}

int LOCALSHELL::QueryOnline()
{
    if (Child <= 0)
        return 0;
    // The program is reaped once something tells of its end: the reader
    // saw its process end (the pidfd) or its terminal's far side close,
    // or it was hung up. Without a pidfd nothing tells: every time.
    bool const mayHaveEnded = ChildFd.load() < 0 || ChildEndSeen.load() || Gate.AtEnd() || HungUp;
    if (mayHaveEnded && Reap(false))
        return 0;
    // Hung up: over for the session whatever the program does; one that
    // ignores the hang-up is ended after a grace period.
    if (HungUp) {
        if (std::chrono::steady_clock::now() - HungUpAt > HangUpGrace)
            kill(Child, SIGKILL);
        return 0;
    }
    // The terminal's far side is closed (the program ended, or left its
    // terminal behind): the connection is over, even before the process
    // has been reaped.
    return Gate.AtEnd() ? 0 : 1;
}

int LOCALSHELL::QuerySpeed()
{
    return 115200;
}

void LOCALSHELL::StatusText(char* buf)
{
    if (!buf)
        return;
    snprintf(buf, 4096, "LOCAL SHELL: %s\r\nPROCESS: %d\r\nLAST EXIT: %d\r\n", Parm.c_str(),
             static_cast<int>(Child), ExitStatus);
}

int LOCALSHELL::Write(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    return Gate.Write(data, len, 5000) ? 1 : 0;
}

long LOCALSHELL::WriteNow(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    return Gate.WriteNow(data, len);
}

signed char LOCALSHELL::Read(char* buf, unsigned long* len)
{
    // The end of the stream is reported, and once the end of the program
    // (which a process it left behind may outlive the terminal's); the
    // child is reaped on the main thread (QueryOnline, Close), never here.
    unsigned long const want = *len;
    if (EndOwed.exchange(false)) {
        // The program's end comes after everything it wrote.
        if (Gate.NumAvail() <= 0)
            return 1;
        EndOwed.store(true);
        return static_cast<signed char>(Gate.Read(buf, len));
    }
    int const watch = ChildEndSeen.load() ? -1 : ChildFd.load();
    int const rc = Gate.Read(buf, len, false, watch);
    if (rc != 3)
        return static_cast<signed char>(rc);
    ChildEndSeen.store(true);
    // What the program wrote just before its end may still be on its way
    // through the terminal: a moment for it, then it comes first.
    Gate.Use([](int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 50) > 0;
    });
    if (Gate.NumAvail() <= 0)
        return 1;
    EndOwed.store(true);
    *len = want;
    return static_cast<signed char>(Gate.Read(buf, len));
}

signed char LOCALSHELL::Connect(char const*)
{
    // The running program is the connection. Once it has ended (or was
    // hung up), connecting starts it anew on a fresh terminal; the reader
    // goes on with the new one.
    if (!HungUp && QueryOnline() == 1)
        return 1;
    EndChild();
    int master = -1;
    pid_t const pid = Spawn(&master);
    if (pid < 0)
        return 0;
    if (Gate.IsOpen()) {
        Gate.Adopt(master);
    } else if (!Gate.Attach(master)) {
        close(master);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    Child = pid;
    ExitStatus = -1;
    HungUp = false;
    WatchChild(pid);
    return 1;
}

signed char LOCALSHELL::Disconnect()
{
    if (!HungUp)
        HungUpAt = std::chrono::steady_clock::now();
    HungUp = true;
    if (Child > 0)
        kill(Child, SIGHUP);
    return 1;
}

int LOCALSHELL::HandleDeviceCommand(char const* cmd, char* result, int max, void* data)
{
    if (EndReasonCommand(cmd, result, max) || WaitHookCommand(cmd, result, max, data) ||
        LendCommand(cmd, result, max, data))
        return 1;
    if (cmd && strncmp(cmd, "CALLINFO", 8) == 0) {
        CopyCut(result, max, "OK");
        return 1;
    }
    // "FOREGROUND": whether a program other than the one started (the
    // shell) has the terminal now, as the close questions want to know:
    // "BUSY <name>" with the name of that program, "IDLE", or "NONE" when
    // nothing runs.
    if (cmd && strcmp(cmd, "FOREGROUND") == 0) {
        CopyCut(result, max, ForegroundState());
        return 1;
    }
    // "CARRIERNOTICE": the connection ends only by the session's own
    // calls or with the end of the stream (the program's end is one), so
    // the session need not look for it; while a program that was hung up
    // is still ending, it looks (QueryOnline ends it after its grace).
    if (cmd && strcmp(cmd, "CARRIERNOTICE") == 0) {
        CopyCut(result, max, HungUp && Child > 0 ? "POLL" : "OK");
        return 1;
    }
    // The terminal's descriptor never blocks: WriteNow. Its Read gives
    // what is there and waits only while nothing is: READSOME.
    if (cmd && (strcmp(cmd, "WRITENOW") == 0 || strcmp(cmd, "READSOME") == 0)) {
        CopyCut(result, max, "OK");
        return 1;
    }
    return 0;
}

std::string LOCALSHELL::ForegroundState()
{
    if (Child <= 0 || HungUp || !Gate.Attached())
        return "NONE";
    // The program started leads its own process group (setsid); a job it
    // runs in the foreground has a group of its own.
    pid_t const group = tcgetpgrp(Gate.Fd());
    if (group <= 0 || group == Child)
        return "IDLE";
    std::string name;
    if (FILE* f = fopen(("/proc/" + std::to_string(group) + "/comm").c_str(), "re")) {
        char text[64] = {};
        if (fgets(text, sizeof text, f))
            name = text;
        fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    // Only printable characters of the name (it is the program's own).
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return "BUSY " + name;
}

signed char LOCALSHELL::TrackChanges()
{
    if (!Gate.Attached())
        return 0;
    winsize ws = {};
    int cols, rows;
    WindowSize(&cols, &rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    return Gate.Use([&](int fd) { return ioctl(fd, TIOCSWINSZ, &ws) == 0; }) ? 1 : 0;
}
