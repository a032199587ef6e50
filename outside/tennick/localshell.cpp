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
#include <sys/ioctl.h>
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

// Appends text to the buffer at *used, within size (the child after fork
// may only call what is safe there: no allocation, no stdio).
void Append(char* buffer, size_t size, size_t* used, char const* text)
{
    while (text && *text && *used + 1 < size)
        buffer[(*used)++] = *text++;
    buffer[*used] = 0;
}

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

    // Everything the child needs is made before the fork: after it, the
    // child only calls what is safe in a copy of a threaded process.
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
    // What the terminal shows when the program cannot be started: its path
    // and the system's reason, filled in by the child.
    char const* const what = shell ? "the shell " : "the program ";
    // A shell starts in the user's home folder, as on any desktop terminal
    // (the program itself works in its own folder).
    char const* home = getenv("HOME");
    std::string const homeFolder = home && *home == '/' ? home : "";

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // No descriptor above 2 reaches the program; signals as a fresh
        // process has them.
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            signal(s, SIG_DFL);
        if (!homeFolder.empty() && chdir(homeFolder.c_str()) != 0) {
            // Stays where the program is.
        }
        execvpe(argv[0], argv.data(), envp.data());
        // strerrordesc_np reads a constant table: safe after the fork.
        char const* const reason = strerrordesc_np(errno);
        char failed[1024];
        size_t used = 0;
        Append(failed, sizeof failed, &used, "tennick: cannot start ");
        Append(failed, sizeof failed, &used, what);
        Append(failed, sizeof failed, &used, argv[0]);
        Append(failed, sizeof failed, &used, ": ");
        Append(failed, sizeof failed, &used, reason ? reason : "unknown error");
        Append(failed, sizeof failed, &used, "\r\n");
        ssize_t rc = write(2, failed, used);
        (void)rc;
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    *masterOut = master;
    return pid;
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

int LOCALSHELL::HandleDeviceCommand(char const* cmd, char* result, int max, void*)
{
    if (EndReasonCommand(cmd, result, max))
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
