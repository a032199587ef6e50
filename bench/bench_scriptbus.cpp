// Calls of qor's scripting service on a session bus: `Perform getinfo
// PROCESSID` from a python3-dbus client, next to the same calls of a
// python3-dbus echo service on the same private bus (bench/scriptbus_peer.py).
// Both answer over the same daemon and client library; the difference is
// the program's dispatch, the conversion of the texts and the command.
//
// Goal: qor answers at least 0.5 of the echo service's calls a second (the
// ratio "BM_EchoService / BM_PerformGetinfo" of the times, 0.5 or more).
#include "bench/support/ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here so each child started by posix_spawnp gets this process's environment, including
// the temporary home, XDG folders and bus address that WORLD sets with setenv.
extern char** environ;

namespace {

// Calls per timed iteration: each iteration's time is the client's reported seconds for 200 calls,
// and the items processed are iterations times 200.
constexpr int kBatch = 200;

// Runs argv[0] found on PATH. A descriptor of 0 or more becomes stdin or stdout, and a negative
// one means /dev/null. Stderr is appended to errFile. Returns -1 if the start fails. The
// descriptors passed in stay open in the parent, so the caller closes its copies.
pid_t Spawn(std::vector<std::string> const& argv, int in, int out, std::string const& errFile)
{
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Every child appends to the same log, so one tail of it shows the daemon, qor and both python
    // processes together.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // posix_spawnp reports failure by its return value, so pid is set back to -1 here; ~WORLD then
    // skips that entry because it ignores any pid of 0 or less.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads one byte at a time so that nothing past the newline is taken from the pipe. It stops at a
// newline, at end of file or on an error, and gives an empty string if the writer closed before
// sending anything.
std::string ReadLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The bus, qor on it, the echo service and the client, started once.
struct WORLD {
    // Each step needs the one before it: folders and environment, then the bus daemon, then the
    // bus address, then qor, then the echo service, then the client, then polling qorctl. Any
    // early return leaves Ok false, so both benchmarks skip.
    WORLD()
    {
        char folder[] = "/tmp/qorbench.XXXXXX";
        if (!mkdtemp(folder))
            return;
        Dir = folder;
        // Each child inherits these, so qor and the python processes keep their settings and state
        // inside the temporary folder.
        for (auto const& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                        {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                        {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}}) {
            std::string const path = Dir + "/" + sub;
            mkdir(path.c_str(), 0700);
            setenv(name, path.c_str(), 1);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SHELL", "/bin/sh", 1);
        // A user who has seen the quick start (a first start opens it in
        // the browser).
        std::string const prefs = Dir + "/config/qor";
        mkdir(prefs.c_str(), 0700);
        mkdir((prefs + "/preferences").c_str(), 0700);
        if (FILE* f = std::fopen((prefs + "/preferences/com.tarvo.qor6.prefs").c_str(), "w")) {
            std::fputs("QORPREFS 1\nn ShowOnce:InitialHelpWindow=1\n", f);
            std::fclose(f);
        }
        std::string const log = Dir + "/log";
        std::string const socket = Dir + "/bus";
        Pids.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket}, -1, -1, log));
        struct stat st {};
        // Waits up to 200 × 25 ms = 5 s for the daemon's socket. If the socket never appears, the
        // later steps fail instead of this one.
        for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Set after the daemon starts but before qor and python start, so they connect to this
        // private bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        Pids.push_back(Spawn({std::string(QOR_STAGE) + "/bin/qor", "/U"}, -1, -1, log));
        int ready[2];
        if (pipe(ready) != 0)
            return;
        Pids.push_back(Spawn({"/usr/bin/python3", Peer(), "serve"}, -1, ready[1], log));
        // Without closing the parent's write end, ReadLine would never see end of file if the
        // serve process died without writing "ready", and it would block for ever.
        close(ready[1]);
        std::string const first = ReadLine(ready[0]);
        bool const served = first == "ready";
        if (!served) {
            std::string const show = "tail -20 '" + log + "' >&2";
            if (system(show.c_str()) != 0)
                std::fprintf(stderr, "no log\n");
        }
        close(ready[0]);
        int in[2], out[2];
        if (!served || pipe(in) != 0 || pipe(out) != 0)
            return;
        Pids.push_back(Spawn({"/usr/bin/python3", Peer(), "client"}, in[0], out[1], log));
        // Closing the child's ends here lets the parent see end of file once the client exits;
        // Calls then reads an empty answer and returns -1.
        close(in[0]);
        close(out[1]);
        ToClient = in[1];
        FromClient = out[0];
        // qor answers once its window's tab is there.
        std::string const ctl = std::string(QOR_STAGE) + "/bin/qorctl";
        // Up to 300 tries 100 ms apart, so about 30 s of sleeping plus each qorctl run.
        for (int i = 0; i < 300; ++i) {
            pid_t const p = Spawn({ctl, "start"}, -1, -1, log);
            int status = 0;
            waitpid(p, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                Ok = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!Ok) {
            std::string const show = "tail -20 '" + log + "' >&2";
            if (system(show.c_str()) != 0)
                std::fprintf(stderr, "no log\n");
        }
    }
    ~WORLD()
    {
        if (ToClient >= 0)
            close(ToClient);
        // Stops the processes in reverse order of start, so the bus daemon ends last while the
        // others may still be using it.
        for (auto it = Pids.rbegin(); it != Pids.rend(); ++it) {
            if (*it <= 0)
                continue;
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
        std::string const rm = "rm -rf '" + Dir + "'";
        // Dir is empty when mkdtemp failed, and then nothing is removed.
        if (!Dir.empty() && system(rm.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", Dir.c_str());
    }
    static std::string Peer()
    {
        return std::string(QOR_BENCH_DIR) + "/scriptbus_peer.py";
    }
    // Seconds for n calls to name; negative when the client is gone.
    double Calls(char const* name, int n)
    {
        // One request line "name n" goes to the client, which answers with one line of seconds. A
        // non-numeric answer gives 0 from atof.
        std::string const line = std::string(name) + " " + std::to_string(n) + "\n";
        if (write(ToClient, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return -1;
        std::string const answer = ReadLine(FromClient);
        return answer.empty() ? -1 : std::atof(answer.c_str());
    }

    std::string Dir;
    std::vector<pid_t> Pids;
    int ToClient = -1, FromClient = -1;
    bool Ok = false;
};

WORLD& World()
{
    // Built on the first call and torn down at exit; both benchmarks share the same bus and
    // processes.
    static WORLD world;
    return world;
}

void Batches(benchmark::State& state, char const* name)
{
    WORLD& w = World();
    if (!w.Ok) {
        state.SkipWithError("no bus, qor or python3-dbus (see the log in /tmp/qorbench.*)");
        return;
    }
    // 20 untimed calls, and their result is ignored.
    w.Calls(name, 20); // warm
    for (auto _ : state) {
        double const seconds = w.Calls(name, kBatch);
        if (seconds < 0) {
            state.SkipWithError("the client ended");
            return;
        }
        // With UseManualTime, the client's own seconds replace the harness's clock, so writing the
        // request and reading the answer are not timed.
        state.SetIterationTime(seconds);
    }
    // With 200 items per iteration, items per second is calls per second.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PerformGetinfo(benchmark::State& state)
{
    Batches(state, "com.tarvo.Qor");
}
BENCHMARK(BM_PerformGetinfo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EchoService(benchmark::State& state)
{
    Batches(state, "com.tarvo.Echo");
}
BENCHMARK(BM_EchoService)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::RatioReporter reporter;
    // These names must match the run names the library builds from MinTime(2.0) and
    // UseManualTime(). Changing those registration options changes the names, and the pair then no
    // longer matches.
    reporter.AddPair("BM_EchoService/min_time:2.000/manual_time", "BM_PerformGetinfo/min_time:2.000/manual_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
