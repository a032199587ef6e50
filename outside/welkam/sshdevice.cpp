#include "outside/welkam/sshdevice.h"

#include "outside/tessaro/frames.h"
#include "outside/devicegate/portpane.h"
#include "outside/welkam/sshlogin.h"

#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/subsysoptsdialog.h"
#include "program/settings/programsettings.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace welkam {

namespace {

using CLOCK = std::chrono::steady_clock;

// How long "EXECRAW Quiet" holds the terminal's output back at most.
constexpr auto kQuietHold = std::chrono::seconds(1);

void Nap(int ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A line of ssh (which may quote the server) or a reason as the terminal
// shows it: its control characters made visible.
std::string Shown(std::string const& text)
{
    return VisibleText(text);
}

// A line of ssh's standard error as it came, as the terminal shows it: the
// blanks and line ends around it cut, every control character in it seen
// (an escape sequence in it never acts on the terminal), at most 400 bytes.
std::string ShownRaw(std::string const& raw)
{
    size_t first = 0, end = raw.size();
    auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < end && edge(raw[first]))
        ++first;
    while (end > first && edge(raw[end - 1]))
        --end;
    return VisibleText(std::string_view(raw).substr(first, end - first), 400);
}

// The environment of a child: ours without the names given, plus extra.
std::vector<std::string> ChildEnvironment(std::vector<std::string> const& drop, std::vector<std::string> const& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool skip = false;
        for (std::string const& d : drop)
            skip = skip || strncmp(*e, d.c_str(), d.size()) == 0;
        if (!skip)
            env.push_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (std::string& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::string SshProgram()
{
    char const* ssh = getenv("TESSARO_SSH");
    return ssh && *ssh ? ssh : "/usr/bin/ssh";
}

// The start of a child, without copying our address space (glibc's
// posix_spawn shares it until the exec: no page fault afterwards for every
// page a large process writes). What every child gets: signals unblocked,
// pipe, hang-up, interrupt, quit, terminate and child at their default
// action (we may ignore some), optionally a session of its own; the file
// actions are the caller's.
class CHILDSTART {
public:
    explicit CHILDSTART(bool session)
    {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attr);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            sigaddset(&reset, s);
        short const flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (session ? POSIX_SPAWN_SETSID : 0);
        Check(posix_spawnattr_setsigmask(&Attr, &none));
        Check(posix_spawnattr_setsigdefault(&Attr, &reset));
        Check(posix_spawnattr_setflags(&Attr, flags));
    }
    ~CHILDSTART()
    {
        posix_spawnattr_destroy(&Attr);
        posix_spawn_file_actions_destroy(&Actions);
    }
    CHILDSTART(CHILDSTART const&) = delete;
    CHILDSTART& operator=(CHILDSTART const&) = delete;

    // The child's descriptor to from ours (the same number: kept open).
    void Dup(int from, int to) { Check(posix_spawn_file_actions_adddup2(&Actions, from, to)); }
    void Open(int to, char const* path) { Check(posix_spawn_file_actions_addopen(&Actions, to, path, O_RDWR, 0)); }
    void CloseFrom(int from) { Check(posix_spawn_file_actions_addclosefrom_np(&Actions, from)); }

    // The child's process id, or -1 with errno (a program that cannot run
    // is told here: glibc reports the failed exec, having reaped its child).
    pid_t Run(char const* program, char* const* argv, char* const* envp)
    {
        pid_t pid = -1;
        int const rc = Error ? Error : posix_spawn(&pid, program, &Actions, &Attr, argv, envp);
        errno = rc;
        return rc == 0 ? pid : -1;
    }

private:
    void Check(int rc)
    {
        if (Error == 0)
            Error = rc;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    int Error = 0;
};

// Runs a program with the given descriptors as its 0, 1, 2 (-1: /dev/null);
// the process id, or -1.
pid_t Spawn(std::vector<std::string> args, int in, int out, int err)
{
    std::vector<std::string> env = ChildEnvironment({"SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", "TESSARO_"}, {});
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    std::string program = args[0] == "ssh" ? SshProgram() : args[0];
    CHILDSTART child(false);
    int const fds[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
        if (fds[i] < 0)
            child.Open(i, "/dev/null");
        else
            child.Dup(fds[i], i);
    }
    child.CloseFrom(3);
    return child.Run(program.c_str(), argv.data(), envp.data());
}

// Waits for a child at most ms; its exit status, or -1 (then it is killed,
// with `group` its whole process group: the helper leads its own, and what
// it started, ssh and ssh's askpass, must not outlive it).
int WaitBounded(pid_t pid, int ms, bool group = false)
{
    int status = 0;
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms);;) {
        pid_t rc = waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (rc < 0 && errno != EINTR)
            return -1;
        if (CLOCK::now() >= end)
            break;
        Nap(5);
    }
    // Not reaped yet: the number is still the child's, and so is the group
    // it leads.
    kill(group ? -pid : pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

// Writes all of data to fd, waiting for room as long as the far end takes
// (a busy host, ssh held back by the channel's window): a write given up
// midway would lose the bytes after it, and a transfer would see its
// stream cut. False on an error (the far end gone, a channel's input shut
// down) or once stop (an eventfd, -1: none) is signalled.
bool WriteAllFd(int fd, char const* data, long len, bool socket, int stop)
{
    long done = 0;
    while (done < len) {
        size_t want = static_cast<size_t>(len - done);
        ssize_t n = socket ? send(fd, data + done, want, MSG_NOSIGNAL) : write(fd, data + done, want);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
            int const r = poll(p, stop >= 0 ? 2 : 1, -1);
            if ((r < 0 && errno != EINTR) || (stop >= 0 && p[1].revents))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Gives a pipe room for a burst of the command's output: with the usual
// 64 KiB ssh fills it at once and then writes in pieces of a page each
// time the reader has taken one, a wake-up on both sides per page. The
// system's limit for unprivileged users may refuse the larger sizes.
void WidenPipe(int fd)
{
    for (int size : {1 << 20, 256 << 10})
        if (fcntl(fd, F_SETPIPE_SZ, size) >= 0)
            return;
}

// Keeps this module's code loaded for good: a worker thread that could not
// be stopped in time still runs in it.
void PinModule()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&PinModule), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The helper: <stage>/bin/vindle, the stage being three folders above this
// module (<stage>/lib/qor/PlugIns).
std::string HelperPath()
{
    Dl_info info = {};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&HelperPath), &info) && info.dli_fname)
        path = info.dli_fname;
    for (int up = 0; up < 4; ++up) {
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    return path + "/bin/vindle";
}

// The user's runtime folder (0700), else /tmp.
std::string RuntimeFolder()
{
    char const* run = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (run && *run == '/' && strlen(run) < 60 && stat(run, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(run) + "/";
    return "/tmp/";
}

} // namespace

// What the device, its reader thread and the connection's worker share.
struct SHARED {
    std::mutex Lock;
    std::string Pending; // status text to deliver first
    int WakeFd = -1;
    // Odd while the reader waits for data in Read, with everything before
    // handed out; counted up on the way in and out of the wait, so that a
    // wait that ended between two looks is seen.
    std::atomic<unsigned> WaitTurn{0};
    // Until then the terminal's output is held back (see "EXECRAW Quiet").
    CLOCK::time_point HoldUntil{};
    bool Holding() const { return HoldUntil > CLOCK::now(); }

    // A worker left to end by itself may still wake: the descriptor lives
    // as long as the last holder.
    ~SHARED()
    {
        if (WakeFd >= 0)
            close(WakeFd);
    }
    void Wake()
    {
        uint64_t one = 1;
        ssize_t rc = write(WakeFd, &one, sizeof one);
        (void)rc;
    }
    void Announce(std::string const& text)
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Pending += text;
        }
        Wake();
    }
};

// One connection: the helper on its pseudo terminal and the worker that
// answers its questions, logs its errors and watches it. Whoever uses its
// descriptors holds the record (the device, the reader, the writer, the
// worker); the last one closes them. Pid, Pty and StopFd are set before
// the record is shared and never change.
struct CONNECTION {
    std::shared_ptr<SHARED> S;
    pid_t Pid = -1;
    int Pty = -1;
    int ErrFd = -1;   // the helper's standard error
    int AskFd = -1;   // our end of the question socket pair
    int StopFd = -1;  // eventfd: the connection ends (the worker, a write waiting for room)
    std::string Folder; // the private folder of the control socket
    std::string ControlPath;
    std::string Host;
    std::string ConfigFile;
    bool Local = false;
    std::unique_ptr<SSHLOGIN> Login;
    std::thread Worker;

    // Under S->Lock.
    bool Released = false; // the terminal's output may be read
    bool PtyEof = false;
    bool EndTold = false; // the reader was told of the end (once)
    // Set by the worker.
    std::atomic<bool> Connected{false};
    std::atomic<bool> Ended{false};
    std::atomic<bool> Done{false};
    std::atomic<bool> Exited{false};
    // The caller broke the attempt off (AbortConnect before it stood): it
    // says why itself, so the attempt ends without a line of its own (a
    // late "FAIL" would be read as the next attempt's).
    std::atomic<bool> Aborted{false};
    std::string LastError;
    int ErrorLines = 0;   // lines of ssh's standard error so far
    int LinesAtConnect = 0; // ... when the connection stood
    int ExitStatus = -1;  // the helper's, once it ended
    std::string AbortText;
    // Why the connection failed or ended, set before Ended (then read
    // under S->Lock): ssh's last error line, the exit status.
    std::string EndText;
    std::mutex DoneLock;
    std::condition_variable DoneCv;

    ~CONNECTION();
    void Run();
    bool CheckMaster();
    void Reap(bool wait);
    void ReadErrors(bool eofExpected);
    // The answer to a question of ssh; a question that comes again after
    // an answer was refused, and ssh said why on its standard error: the
    // terminal shows it, and the user's request names it.
    void Ask();
    std::string ErrLine;
    int LinesAtAnswer = -1; // ErrorLines when the last answer went
    // ssh's error lines since the last question, while the login runs, as
    // the terminal shows them (ShownRaw) and as a reason (CleanLine):
    // a failure shows them above its line ("REMOTE HOST IDENTIFICATION HAS
    // CHANGED!" and the rest before "Host key verification failed.").
    struct ERRLINE {
        std::string Clean;
        std::string Visible;
    };
    std::vector<ERRLINE> Unshown;
    static constexpr size_t kUnshownMax = 40;
};

CONNECTION::~CONNECTION()
{
    CloseFd(Pty);
    CloseFd(StopFd);
    CloseFd(AskFd);
    CloseFd(ErrFd);
    if (Folder.empty())
        return;
    unlink(ControlPath.c_str());
    if (rmdir(Folder.c_str()) != 0) {
        // ssh may leave its temporary socket names behind.
        if (DIR* dir = opendir(Folder.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] != '.')
                    unlink((Folder + "/" + e->d_name).c_str());
            }
            closedir(dir);
        }
        rmdir(Folder.c_str());
    }
}

void CONNECTION::Reap(bool wait)
{
    if (Exited || Pid <= 0)
        return;
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(Pid, &status, wait ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == Pid || (rc < 0 && errno == ECHILD)) {
        if (rc == Pid && WIFEXITED(status))
            ExitStatus = WEXITSTATUS(status);
        Exited = true;
        LOGIT("WELKAM::Worker helper %d ended, status %d\n", static_cast<int>(Pid),
              rc == Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
}

void CONNECTION::ReadErrors(bool)
{
    char buf[4096];
    ssize_t n = read(ErrFd, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            CloseFd(ErrFd);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            if (ErrLine.size() < 4096)
                ErrLine += buf[i];
            continue;
        }
        std::string line = CleanLine(ErrLine);
        std::string const visible = ShownRaw(ErrLine);
        ErrLine.clear();
        if (line.empty())
            continue;
        LOGIT("WELKAM::ssh %s\n", line.c_str());
        if (line.compare(0, 7, "vindle ") == 0)
            continue;
        // ssh's closing line of every terminal session ("Connection to
        // <host> closed.") says less than a line before it since the
        // connection stood ("... closed by remote host.").
        bool const closing = line.compare(0, 14, "Connection to ") == 0 && line.size() > 22 &&
                             line.compare(line.size() - 8, 8, " closed.") == 0;
        // ssh's warnings refuse nothing: they are not counted, so they never
        // become the reason of a question asked again.
        if (IsWarningLine(line)) {
            // Shown as it comes while the login runs (once the session
            // stands, the terminal's data is the host's alone).
            if (!Connected)
                S->Announce("[SSH] " + visible + "\r\n");
            continue;
        }
        if (!(closing && Connected && ErrorLines > LinesAtConnect))
            LastError = line;
        ++ErrorLines;
        if (!Connected) {
            if (Unshown.size() >= kUnshownMax)
                Unshown.erase(Unshown.begin());
            Unshown.push_back(ERRLINE{line, visible});
        }
    }
}

bool CONNECTION::CheckMaster()
{
    struct stat st;
    if (stat(ControlPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    pid_t pid = Spawn(CheckArgs(ControlPath, ConfigFile, Host), -1, -1, -1);
    return pid > 0 && WaitBounded(pid, 5000) == 0;
}

void CONNECTION::Run()
{
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
    auto exitedAt = CLOCK::time_point();
    bool stop = false;
    while (!stop) {
        pollfd fds[4];
        int n = 0;
        fds[n++] = {StopFd, POLLIN, 0};
        int const askAt = AskFd >= 0 ? n : -1;
        if (AskFd >= 0)
            fds[n++] = {AskFd, POLLIN, 0};
        int const errAt = ErrFd >= 0 ? n : -1;
        if (ErrFd >= 0)
            fds[n++] = {ErrFd, POLLIN, 0};
        if (pidFd >= 0 && !Exited)
            fds[n++] = {pidFd, POLLIN, 0};
        int timeout = !Connected && !Exited ? 10 : Exited ? 50 : pidFd < 0 ? 50 : -1;
        if (poll(fds, static_cast<nfds_t>(n), timeout) < 0 && errno != EINTR)
            Nap(10);
        if (fds[0].revents) {
            stop = true;
            break;
        }
        if (askAt >= 0 && fds[askAt].revents)
            Ask();
        if (errAt >= 0 && fds[errAt].revents)
            ReadErrors(false);
        Reap(false);
        if (!Connected && !Exited && CheckMaster()) {
            LinesAtConnect = ErrorLines;
            Connected = true;
            Login->Commit();
            LOGIT("WELKAM::Worker connected to %s\n", Host.c_str());
            {
                std::lock_guard<std::mutex> guard(S->Lock);
                S->Pending += "[SSH] CONNECT " + Host + "\r\n";
                Released = true;
            }
            S->Wake();
        }
        if (Exited) {
            if (exitedAt == CLOCK::time_point())
                exitedAt = CLOCK::now();
            // The rest of ssh's errors, for a little while.
            if (ErrFd < 0 || CLOCK::now() - exitedAt > std::chrono::milliseconds(500))
                break;
        }
    }
    CloseFd(pidFd);
    if (!stop) {
        std::string line = !AbortText.empty() ? AbortText : LastError;
        // A program's own exit status (ssh's 255 is its own failure, which
        // its error line tells).
        std::string const status =
            ExitStatus > 0 && ExitStatus != 255 ? "exit status " + std::to_string(ExitStatus) : std::string();
        if (line.empty())
            line = status.empty() ? "the connection ended" : status;
        else if (!status.empty())
            line += " (" + status + ")";
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            if (Aborted && !Connected) {
                line = "the attempt was broken off";
            } else if (!Connected) {
                // What ssh said before its last line, above the failure
                // (its last line is the failure's own).
                for (size_t i = 0; i < Unshown.size(); ++i) {
                    if (i + 1 == Unshown.size() && AbortText.empty() && Unshown[i].Clean == LastError)
                        break;
                    S->Pending += "[SSH] " + Unshown[i].Visible + "\r\n";
                }
                S->Pending += "[SSH] FAIL: " + line + "\r\n";
            }
            EndText = line;
            Released = true;
            Ended = true;
        }
        S->Wake();
    } else {
        // Closed: the helper is hung up (a shell on the terminal ends on
        // that as ssh does), then made to end.
        if (!Exited) {
            kill(Pid, SIGHUP);
            WaitBounded(Pid, 2000, true);
            Exited = true;
        }
        Ended = true;
    }
    CloseFd(AskFd);
    CloseFd(ErrFd);
    {
        std::lock_guard<std::mutex> guard(DoneLock);
        Done = true;
    }
    DoneCv.notify_all();
}

void CONNECTION::Ask()
{
    std::string question, answer;
    if (!tessaro::ReadFrame(AskFd, question)) {
        CloseFd(AskFd);
        return;
    }
    // ssh wrote why it refused the answer before it asked again.
    for (int i = 0; i < 16 && ErrFd >= 0; ++i) {
        int const before = ErrorLines;
        size_t const partial = ErrLine.size();
        ReadErrors(false);
        if (ErrorLines == before && ErrLine.size() == partial)
            break;
    }
    if (LinesAtAnswer >= 0 && ErrorLines > LinesAtAnswer && !LastError.empty()) {
        S->Announce("[SSH] " + (Unshown.empty() ? Shown(LastError) : Unshown.back().Visible) + "\r\n");
        Login->Refused(LastError);
    }
    // What ssh said before a question belongs to the answer before it.
    Unshown.clear();
    // Once the user cancelled, ssh is on its way out: a question it still
    // asks (it may have read the refusal before the signal came) is
    // refused without asking the user again.
    if (!AbortText.empty()) {
        tessaro::WriteFrame(AskFd, "0");
        return;
    }
    bool abort = false;
    bool answered = Login->Answer(question, &answer, &abort);
    // The signal goes before the refusal, so that ssh does not ask again.
    if (abort && !Exited) {
        AbortText = "login cancelled";
        kill(Pid, SIGTERM);
    }
    tessaro::WriteFrame(AskFd, answered ? "1" + answer : std::string("0"));
    std::fill(answer.begin(), answer.end(), '\0');
    LinesAtAnswer = ErrorLines;
}

// An exec channel. Like a connection, the last holder closes its
// descriptors: EndChannel only shuts its input down.
struct SSHDEVICE::CHANNEL {
    int Number = 0;
    pid_t Pid = -1;
    int In = -1;  // socket: the command's standard input
    int Out = -1; // pipe: its standard output
    bool OutEof = false; // under S->Lock
    std::thread ErrReader; // joined by EndChannel

    ~CHANNEL()
    {
        if (ErrReader.joinable())
            ErrReader.detach(); // it closes its own descriptor
        CloseFd(In);
        CloseFd(Out);
    }
};

// ---------------------------------------------------------------------------

SSHDEVICE::SSHDEVICE(SUBSYSINITDATA const& init) : QORDEVICE(init), S(std::make_shared<SHARED>())
{
    S->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SSHDEVICE::~SSHDEVICE()
{
    Close();
    std::fill(Info.Password.begin(), Info.Password.end(), '\0');
}

int SSHDEVICE::SetParm(char const* parm)
{
    if (parm)
        Parm = parm;
    return 1;
}

char* SSHDEVICE::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "%s", Parm.c_str());
    return buf;
}

char* SSHDEVICE::QueryStdParm(char* buf)
{
    if (buf)
        snprintf(buf, 128, "[9]");
    return buf;
}

// The options pane: "EDIT" 1 the port (empty: the standard one), "EDIT" 2
// the ssh configuration file. What is typed is kept as typed.
char const* SSHDEVICE::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_WELKAM_SSH_GERMAN" : "DLG_WELKAM_SSH_ENGLISH";
}

int SSHDEVICE::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    PARMS const p = ParseParms(portpane::Body(parm));
    portpane::Fill(pane, p.Port, p.ConfigFile);
    return 1;
}

int SSHDEVICE::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    return portpane::Read(pane, 9, buf, max);
}

char* SSHDEVICE::QueryStatus(char* buf)
{
    if (buf)
        snprintf(buf, 256, "%s", QueryOnline() == 1 ? "Secure Shell" : "Secure Shell (not connected)");
    return buf;
}

std::string SSHDEVICE::Options() const
{
    if (!Parm.empty() && Parm[0] == '[') {
        size_t close = Parm.find(']');
        if (close != std::string::npos)
            return Parm.substr(close + 1);
    }
    return Parm;
}

void SSHDEVICE::Wake()
{
    S->Wake();
}

std::shared_ptr<CONNECTION> SSHDEVICE::CurrentConn()
{
    std::lock_guard<std::mutex> guard(S->Lock);
    return Conn;
}

signed char SSHDEVICE::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        Parm = parm;
    char const* local = getenv("QOR_WELKAM_LOCALEXEC");
    LocalExec = local && strcmp(local, "1") == 0;
    std::lock_guard<std::mutex> guard(S->Lock);
    Closing = false;
    // Made at construction; made again here when the process had no
    // descriptor to spare then (no reader has waited on it yet).
    if (S->WakeFd < 0)
        S->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    OpenFailure = S->WakeFd >= 0 ? std::string() : std::string("no eventfd for the connection: ") + strerror(errno);
    return S->WakeFd >= 0 ? 0 : 1;
}

void SSHDEVICE::Close()
{
    EndConnection();
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        Closing = true;
        S->Pending.clear();
    }
    // The reader leaves at once; the records it or the writer may still
    // hold close their descriptors when they let go.
    Wake();
}

void SSHDEVICE::EndChannel()
{
    std::shared_ptr<CHANNEL> chan;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        chan = std::move(Chan);
        S->HoldUntil = {};
    }
    if (!chan)
        return;
    // A write waiting for room fails at once; the descriptors stay open
    // until the last holder lets go.
    shutdown(chan->In, SHUT_RDWR);
    kill(chan->Pid, SIGTERM);
    WaitBounded(chan->Pid, 2000);
    if (chan->ErrReader.joinable())
        chan->ErrReader.join();
    Wake();
    LOGIT("WELKAM::EndChannel %d\n", chan->Number);
}

void SSHDEVICE::EndConnection()
{
    EndChannel();
    std::shared_ptr<CONNECTION> conn;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        conn = std::move(Conn);
    }
    if (!conn)
        return;
    LOGIT("WELKAM::EndConnection %s\n", conn->Host.c_str());
    if (!conn->Exited)
        kill(conn->Pid, SIGHUP);
    // Stops the worker and a write to the terminal waiting for room.
    uint64_t one = 1;
    ssize_t rc = write(conn->StopFd, &one, sizeof one);
    (void)rc;
    {
        std::unique_lock<std::mutex> guard(conn->DoneLock);
        conn->DoneCv.wait_for(guard, std::chrono::seconds(4), [&] { return conn->Done.load(); });
    }
    if (conn->Done) {
        conn->Worker.join();
    } else {
        // The worker waits for the user's answer on the main thread: it
        // ends by itself once that returns, with its own share of the state.
        LOGIT("WELKAM::EndConnection the worker is busy; left to end by itself\n");
        if (!conn->Exited)
            kill(-conn->Pid, SIGKILL);
        PinModule();
        conn->Worker.detach();
    }
    // The terminal closes with the last holder of the record.
    Wake();
}

int SSHDEVICE::NumAvail()
{
    std::lock_guard<std::mutex> guard(S->Lock);
    if (!S->Pending.empty())
        return static_cast<int>(S->Pending.size());
    if (Chan && AheadChannel == Chan->Number && AheadAt < AheadEnd)
        return static_cast<int>(AheadEnd - AheadAt);
    int fd = Chan ? (Chan->OutEof ? -1 : Chan->Out)
                  : Conn && Conn->Released && !Conn->PtyEof && !S->Holding() ? Conn->Pty : -1;
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

signed char SSHDEVICE::Read(char* buf, unsigned long* len)
{
    unsigned long const want = *len;
    *len = 0;
    for (;;) {
        int fd = -1;
        int number = 0; // the channel read, 0: the terminal
        bool drain = false;
        int waitMs = -1;
        // Held while their descriptors are read or waited on.
        std::shared_ptr<CONNECTION> conn;
        std::shared_ptr<CHANNEL> chan;
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            if (Closing)
                return 2;
            if (!S->Pending.empty()) {
                size_t n = std::min<size_t>(want, S->Pending.size());
                memcpy(buf, S->Pending.data(), n);
                S->Pending.erase(0, n);
                *len = n;
                return 0;
            }
            conn = Conn;
            chan = Chan;
            if (chan) {
                number = chan->Number;
                if (AheadChannel == number && AheadAt < AheadEnd) {
                    *len = TakeAhead(buf, want);
                    return 0;
                }
                fd = chan->OutEof ? -1 : chan->Out;
            } else if (conn && conn->Released && S->Holding()) {
                waitMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(S->HoldUntil - CLOCK::now()).count() + 1);
            } else if (conn && conn->Released) {
                fd = conn->PtyEof ? -1 : conn->Pty;
                // The end is told once; then the reader waits for the
                // next connection or the close.
                if (conn->Ended && fd < 0 && !conn->EndTold) {
                    conn->EndTold = true;
                    return 1;
                }
                drain = conn->Ended;
            }
        }
        // A busy stream has data at hand: the read comes first, the wait
        // only when there was nothing (the descriptors are non-blocking).
        // A channel is read in large pieces handed out from Ahead: a
        // system call per piece the caller asks for costs more than the
        // copy.
        char* into = buf;
        size_t room = want;
        if (number > 0) {
            if (Ahead.empty())
                Ahead.resize(kAheadSize);
            into = Ahead.data();
            room = Ahead.size();
        }
        ssize_t n = -1;
        bool eof = false;
        if (fd >= 0) {
            n = read(fd, into, room);
            int const err = n < 0 ? errno : 0;
            eof = n == 0 || (n < 0 && err != EAGAIN && err != EINTR) || (n < 0 && err == EAGAIN && drain);
        }
        if (n < 0 && !eof) {
            pollfd fds[2] = {{S->WakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
            S->WaitTurn.fetch_add(1);
            int rc = poll(fds, fd >= 0 ? 2 : 1, waitMs);
            S->WaitTurn.fetch_add(1);
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                uint64_t count;
                ssize_t r = read(S->WakeFd, &count, sizeof count);
                (void)r;
            }
        }
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            bool const same = chan ? Chan == chan : !Chan && conn && Conn == conn;
            if (eof && same) {
                if (chan)
                    chan->OutEof = true;
                else
                    conn->PtyEof = true;
            }
            if (n > 0 && number > 0) {
                // What a channel closed meanwhile sent is dropped with it.
                if (same) {
                    AheadChannel = number;
                    AheadAt = 0;
                    AheadEnd = static_cast<size_t>(n);
                    *len = TakeAhead(buf, want);
                }
                n = static_cast<ssize_t>(*len);
            } else if (n > 0) {
                *len = static_cast<unsigned long>(n);
            }
        }
        if (n > 0)
            return 0;
    }
}

unsigned long SSHDEVICE::TakeAhead(char* buf, unsigned long want)
{
    size_t const n = std::min<size_t>(want, AheadEnd - AheadAt);
    memcpy(buf, Ahead.data() + AheadAt, n);
    AheadAt += n;
    return static_cast<unsigned long>(n);
}

bool SSHDEVICE::WriteTarget(std::shared_ptr<CHANNEL>* chan, std::shared_ptr<CONNECTION>* conn)
{
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        if (Closing)
            return false;
        *chan = Chan;
        *conn = Conn;
        if (!Chan && Conn) {
            held = S->HoldUntil != CLOCK::time_point{};
            S->HoldUntil = {};
        }
    }
    if (*chan)
        return true;
    if (!*conn || (*conn)->Pty < 0)
        return false;
    if (held)
        Wake();
    SetWindowSize(**conn);
    return true;
}

int SSHDEVICE::Write(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    // The records are held while their descriptors are written: an end
    // that comes meanwhile shuts them down (the channel's input) or
    // signals the stop (the terminal), and the last holder closes them.
    std::shared_ptr<CHANNEL> chan;
    std::shared_ptr<CONNECTION> conn;
    if (!WriteTarget(&chan, &conn))
        return 0;
    if (chan)
        return WriteAllFd(chan->In, data, len, true, -1) ? 1 : 0;
    return WriteAllFd(conn->Pty, data, len, false, conn->StopFd) ? 1 : 0;
}

long SSHDEVICE::WriteNow(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    // The session's writer gives what comes while nothing waits here, on
    // the caller's thread: a typed key, or a transfer's piece, goes out
    // without the writer thread's wake-up; what does not fit goes to Write.
    std::shared_ptr<CHANNEL> chan;
    std::shared_ptr<CONNECTION> conn;
    if (!WriteTarget(&chan, &conn))
        return -1;
    int const fd = chan ? chan->In : conn->Pty;
    long done = 0;
    while (done < len) {
        size_t const want = static_cast<size_t>(len - done);
        ssize_t const n = chan ? send(fd, data + done, want, MSG_NOSIGNAL | MSG_DONTWAIT) : write(fd, data + done, want);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return done > 0 ? done : -1;
        }
    }
    return done;
}

int SSHDEVICE::QueryOnline()
{
    std::shared_ptr<CONNECTION> conn = CurrentConn();
    return conn && conn->Connected && !conn->Ended ? 1 : 0;
}

int SSHDEVICE::QuerySpeed()
{
    return 0;
}

void SSHDEVICE::StatusText(char* buf)
{
    if (!buf)
        return;
    std::shared_ptr<CONNECTION> conn;
    bool channel;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        conn = Conn;
        channel = Chan != nullptr;
    }
    snprintf(buf, 4096, "SECURE SHELL: %s\r\nHOST: %s\r\nSTATE: %s\r\nEXEC CHANNEL: %s\r\n", Parm.c_str(),
             conn ? conn->Host.c_str() : "-",
             !conn ? "closed" : conn->Ended ? "ended" : conn->Connected ? "connected" : "connecting",
             channel ? "open" : "none");
}

void SSHDEVICE::SetWindowSize(CONNECTION const& conn)
{
    if (conn.Pty < 0)
        return;
    int cols, rows;
    WindowSize(&cols, &rows);
    std::lock_guard<std::mutex> guard(SizeLock);
    if (cols == LastCols && rows == LastRows)
        return;
    winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (ioctl(conn.Pty, TIOCSWINSZ, &ws) == 0) {
        LastCols = cols;
        LastRows = rows;
    }
}

signed char SSHDEVICE::TrackChanges()
{
    std::shared_ptr<CONNECTION> conn = CurrentConn();
    if (!conn || conn->Pty < 0)
        return 0;
    {
        std::lock_guard<std::mutex> guard(SizeLock);
        LastCols = LastRows = 0;
    }
    SetWindowSize(*conn);
    return 1;
}

std::string SSHDEVICE::SshFolder()
{
    PROGRAMSETTINGSDATA const* settings = Public ? Public->ProgramSettings : nullptr;
    if (settings && settings->SshPath[0]) {
        FILENAME folder(settings->SshPath);
        struct stat st;
        if (stat(folder.Buf(), &st) == 0 && S_ISDIR(st.st_mode))
            return folder.Buf();
    }
    char const* home = getenv("HOME");
    return std::string(home && *home ? home : "") + "/.ssh";
}

signed char SSHDEVICE::Connect(char const* target)
{
    EndConnection();
    TARGET t;
    std::string reason;
    if (!ParseTarget(target, &t, &reason)) {
        LOGIT("WELKAM::Connect refused: %s\n", reason.c_str());
        S->Announce("[SSH] FAIL: " + Shown(reason) + "\r\n");
        return 0;
    }
    PARMS parms = ParseParms(Options());
    auto conn = std::make_shared<CONNECTION>();
    conn->S = S;
    conn->Host = t.Host;
    conn->ConfigFile = parms.ConfigFile;
    conn->Local = LocalExec;
    int const port = t.Port > 0 ? t.Port : parms.Port;
    conn->Login = std::make_unique<SSHLOGIN>(Public, Info, t, port);

    // The private folder of the control socket (a socket's path is short).
    std::string templ = RuntimeFolder() + "welkam-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) {
        S->Announce("[SSH] FAIL: cannot make a private folder\r\n");
        return 0;
    }
    conn->Folder = folder.data();
    conn->ControlPath = conn->Folder + "/ctl";

    std::vector<std::string> args;
    std::vector<std::string> env;
    if (LocalExec) {
        args = {"/bin/sh"};
        env = ChildEnvironment({"TERM="}, {"TERM=" + TerminalName("xterm-256color")});
    } else {
        SESSIONARGS a;
        a.Helper = HelperPath();
        a.ControlPath = conn->ControlPath;
        a.Parms = parms;
        a.Target = t;
        a.User = Info.User;
        if (Info.GlobalKey) {
            a.KeyFiles = PrivateKeys(SshFolder());
        }
        if (!Info.KeyFile.empty())
            a.KeyFiles.push_back(Info.KeyFile[0] == '/' ? Info.KeyFile : SshFolder() + "/" + Info.KeyFile);
        args = SessionArgs(a);
        env = ChildEnvironment({"TERM=", "SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", "TESSARO_ASKPASS_"},
                               {"TERM=" + TerminalName("xterm-256color"), "TESSARO_ASKPASS_FD=3",
                                "TESSARO_ASKPASS_DIR=" + conn->Folder});
    }
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    int cols, rows;
    WindowSize(&cols, &rows);
    winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    int master = -1, slave = -1;
    int err[2] = {-1, -1};
    int ask[2] = {-1, -1};
    char terminal[128] = {};
    bool made = openpty(&master, &slave, nullptr, nullptr, &ws) == 0;
    if (made) {
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        made = ptsname_r(master, terminal, sizeof terminal) == 0;
    }
    made = made && (LocalExec || (pipe2(err, O_CLOEXEC) == 0 &&
                                  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ask) == 0));
    conn->StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pid_t pid = -1;
    int why = 0;
    if (made && conn->StopFd >= 0) {
        // The helper's own session, the terminal as its controlling one
        // (opened by name after the setsid, which comes first), standard
        // input and output on it; its errors on the pipe, the question
        // socket as 3.
        CHILDSTART child(true);
        child.Open(0, terminal);
        child.Dup(0, 1);
        child.Dup(err[1] >= 0 ? err[1] : 0, 2);
        if (ask[1] >= 0)
            child.Dup(ask[1], 3);
        child.CloseFrom(ask[1] >= 0 ? 4 : 3);
        pid = child.Run(argv[0], argv.data(), envp.data());
        why = errno;
    }
    CloseFd(slave);
    CloseFd(err[1]);
    CloseFd(ask[1]);
    if (pid <= 0) {
        CloseFd(master);
        CloseFd(err[0]);
        CloseFd(ask[0]);
        char const* const reason = why ? strerrordesc_np(why) : nullptr;
        S->Announce("[SSH] FAIL: cannot start the SSH helper" + (reason ? ": " + std::string(reason) : "") + "\r\n");
        return 0;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (err[0] >= 0)
        fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
    conn->Pid = pid;
    conn->Pty = master;
    conn->ErrFd = err[0];
    conn->AskFd = ask[0];
    {
        std::lock_guard<std::mutex> guard(SizeLock);
        LastCols = cols;
        LastRows = rows;
    }
    if (LocalExec) {
        conn->Connected = true;
        conn->Released = true;
        S->Announce("[SSH] CONNECT " + t.Host + "\r\n");
    }
    LOGIT("WELKAM::Connect %s (port %d), helper %d\n", t.Host.c_str(), port, static_cast<int>(pid));
    CONNECTION* raw = conn.get();
    // The worker keeps its connection (and the shared state) alive.
    conn->Worker = std::thread([keep = conn, raw] { raw->Run(); });
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        Conn = conn;
    }
    Wake();
    return 1;
}

signed char SSHDEVICE::Disconnect()
{
    std::shared_ptr<CONNECTION> conn = CurrentConn();
    if (conn && !conn->Exited)
        kill(conn->Pid, SIGTERM);
    return 1;
}

signed char SSHDEVICE::AbortConnect()
{
    std::shared_ptr<CONNECTION> conn = CurrentConn();
    if (conn && !conn->Connected)
        conn->Aborted = true;
    return Disconnect();
}

int SSHDEVICE::ExecCommand(std::string const& cmd, char* result, int max)
{
    auto answer = [&](std::string const& text) {
        snprintf(result, static_cast<size_t>(max), "%s", text.c_str());
        return 1;
    };
    std::shared_ptr<CONNECTION> conn;
    bool channel;
    {
        std::lock_guard<std::mutex> guard(S->Lock);
        conn = Conn;
        channel = Chan != nullptr;
    }
    bool const online = conn && conn->Connected && !conn->Ended;
    if (cmd == "TEST")
        return answer(online ? "##OK##" : "##ERROR##");
    if (cmd.compare(0, 5, "Open ") == 0) {
        std::string command = cmd.substr(5);
        if (!online || channel || command.empty())
            return answer("##ERROR##");
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
            pipe2(err, O_CLOEXEC) != 0) {
            for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
                CloseFd(*fd);
            return answer("##ERROR##");
        }
        WidenPipe(out[0]);
        std::vector<std::string> args = conn->Local ? std::vector<std::string>{"/bin/sh", "-c", command}
                                                    : ExecArgs(conn->ControlPath, conn->ConfigFile, conn->Host, command);
        pid_t pid = Spawn(args, in[1], out[1], err[1]);
        CloseFd(in[1]);
        CloseFd(out[1]);
        CloseFd(err[1]);
        if (pid <= 0) {
            CloseFd(in[0]);
            CloseFd(out[0]);
            CloseFd(err[0]);
            return answer("##ERROR##");
        }
        auto chan = std::make_shared<CHANNEL>();
        chan->Number = NextChannel++;
        chan->Pid = pid;
        chan->In = in[0];
        chan->Out = out[0];
        int const errFd = err[0];
        int const number = chan->Number;
        chan->ErrReader = std::thread([errFd, number] {
            std::string line;
            char c;
            while (read(errFd, &c, 1) == 1) {
                if (c != '\n' && line.size() < 4096) {
                    line += c;
                    continue;
                }
                LOGIT("WELKAM::Channel %d: %s\n", number, CleanLine(line).c_str());
                line.clear();
            }
            if (!line.empty())
                LOGIT("WELKAM::Channel %d: %s\n", number, CleanLine(line).c_str());
            close(errFd);
        });
        fcntl(chan->Out, F_SETFL, fcntl(chan->Out, F_GETFL) | O_NONBLOCK);
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            Chan = std::move(chan);
            S->HoldUntil = {};
        }
        Wake();
        LOGIT("WELKAM::Channel %d opened\n", number);
        return answer(std::to_string(number));
    }
    if (cmd.compare(0, 12, "IsConnected ") == 0) {
        int n = atoi(cmd.c_str() + 12);
        std::lock_guard<std::mutex> guard(S->Lock);
        // The end is seen once what was read ahead is handed out.
        return answer(Chan && Chan->Number == n && !Chan->OutEof ? "1" : "0");
    }
    if (cmd == "Quiet") {
        // Nothing received waits in the device, and the session's reader
        // waits for more: all that arrived so far has been handed out. So
        // that nothing slips in between this answer and the channel that
        // follows it, the terminal's output is held back from now until a
        // channel opens or closes, a write to the terminal, or a second.
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            // A reader that woke and read meanwhile holds what it read.
            unsigned const turn = S->WaitTurn.load();
            if (turn % 2 == 0 || !S->Pending.empty() ||
                (Chan && AheadChannel == Chan->Number && AheadAt < AheadEnd))
                return answer("0");
            int const fd = Chan ? (Chan->OutEof ? -1 : Chan->Out)
                                : Conn && Conn->Released && !Conn->PtyEof && !S->Holding() ? Conn->Pty : -1;
            int n = 0;
            if (fd >= 0 && (ioctl(fd, FIONREAD, &n) != 0 || n > 0))
                return answer("0");
            if (S->WaitTurn.load() != turn)
                return answer("0");
            S->HoldUntil = CLOCK::now() + kQuietHold;
        }
        Wake();
        return answer("1");
    }
    if (cmd.compare(0, 6, "Close ") == 0) {
        int n = atoi(cmd.c_str() + 6);
        bool mine;
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            mine = Chan && Chan->Number == n;
        }
        if (mine)
            EndChannel();
        return answer("##OK##");
    }
    return answer("##ERROR##");
}

int SSHDEVICE::HandleDeviceCommand(char const* cmd, char* result, int max, void*)
{
    if (!cmd || !result || max < 1)
        return 0;
    std::string text(cmd, strnlen(cmd, 8192));
    if (text.compare(0, 8, "CALLINFO") == 0) {
        CALLINFO info;
        if (!ParseCallinfo(text.c_str(), &info))
            return 0;
        std::fill(Info.Password.begin(), Info.Password.end(), '\0');
        Info = std::move(info);
        std::fill(text.begin(), text.end(), '\0');
        LOGIT("WELKAM::HandleDeviceCommand CALLINFO (user %s)\n", Info.User.c_str());
        snprintf(result, static_cast<size_t>(max), "OK");
        return 1;
    }
    if (text == "ENDREASON") {
        // Why the last connection failed or ended; empty while it runs.
        std::string reason = OpenFailure;
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            if (Conn && Conn->Ended)
                reason = Conn->EndText;
        }
        snprintf(result, static_cast<size_t>(max), "%s", reason.c_str());
        return 1;
    }
    if (text == "CARRIERNOTICE") {
        // A connection that stood ends with the helper (the reader says so
        // at once) or by the session's own calls; only while one is being
        // made does the session look for the carrier.
        bool connecting = false;
        {
            std::lock_guard<std::mutex> guard(S->Lock);
            connecting = Conn && !Conn->Connected && !Conn->Ended;
        }
        snprintf(result, static_cast<size_t>(max), "%s", connecting ? "POLL" : "OK");
        return 1;
    }
    if (text == "WRITENOW") {
        snprintf(result, static_cast<size_t>(max), "OK");
        return 1;
    }
    if (text == "QUERYAUTHFILES") {
        snprintf(result, static_cast<size_t>(max), "%d", static_cast<int>(PrivateKeys(SshFolder()).size()));
        return 1;
    }
    if (text.compare(0, 8, "EXECRAW ") == 0)
        return ExecCommand(text.substr(8), result, max);
    return 0;
}

} // namespace welkam
