// Zmodem through the SSH device, each way, next to lrzsz and OpenSSH alone
// on the same sshd (started on 127.0.0.1 by this benchmark), with a pseudo
// terminal at the far end in both:
// - Upload: the session's Zmodem upload (hestrel, sz here) to "rz -b" at
//   the far end, next to "sz -b file" on a socket pair with
//   "ssh -tt host rz -b" (Ref), and next to sz with the same arguments as
//   the session's (RefSameSz: what is the device's and the session's own);
// - Download: "sz -b file" at the far end into the session's download,
//   next to "ssh -tt host sz -b file" on a socket pair with rz.
// 8 MB of random bytes (QOR_BENCH_XFER_MB other sizes). The clock runs
// from the start of the transfer (the far end's program waits already)
// to its end; the login is not timed.
//
// Goal: each way at least 0.8 of the rate of OpenSSH alone.
#include "bench/support/ratio.h"
#include "bench/support/scratch.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/welkam/sshpeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using CLOCK = std::chrono::steady_clock;

size_t Bytes()
{
    char const* env = getenv("QOR_BENCH_XFER_MB");
    int const mb = env ? atoi(env) : 8;
    return static_cast<size_t>(mb > 0 ? mb : 8) << 20;
}

struct PEER {
    sshpeer::SSHD Server;
    std::string Config;
    std::string Parm;
    std::string Far;  // the far end's folder: the file to send, rz's folder
    std::string Down; // sz's folder for the download
    benchsupport::SCRATCHFOLDER Scratch{"sshzmodem"};
    PEER()
    {
        Server.TrustHostKey();
        Config = Server.ClientConfig("bench.cfg", "id_plain");
        Parm = sshpeer::DeviceParm(Server.Port(), Config);
        Far = Server.File("far");
        Down = Server.File("down");
        mkdir(Far.c_str(), 0700);
        mkdir(Down.c_str(), 0700);
        testutil::WriteRandomFile(Down + "/data.bin", Bytes(), 77);
        testutil::WriteRandomFile(Scratch.Path + "/data.bin", Bytes(), 78);
        mkdir((Scratch.Path + "/in").c_str(), 0700);
    }
    std::string Local() const { return Scratch.Path + "/data.bin"; }
    std::string In() const { return Scratch.Path + "/in"; }
};

std::unique_ptr<PEER> gPeer;

PEER& Peer()
{
    if (!gPeer)
        gPeer = std::make_unique<PEER>();
    return *gPeer;
}

double Since(CLOCK::time_point start)
{
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// The process of program whose working folder is folder; -1 when none.
pid_t ProgramIn(std::string const& program, std::string const& folder)
{
    DIR* dir = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        pid_t const pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string const proc = "/proc/" + std::to_string(pid);
        char cwd[4096];
        ssize_t const n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == folder &&
            testutil::ReadFile(proc + "/comm") == program + "\n")
            found = pid;
    }
    if (dir)
        closedir(dir);
    return found;
}

pid_t Spawn(std::vector<std::string> args, int fd, std::string const& folder)
{
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        int const null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Reads fd until text came (ms at most).
bool ReadUntil(int fd, std::string const& text, int ms)
{
    std::string seen;
    auto const end = CLOCK::now() + std::chrono::milliseconds(ms);
    while (CLOCK::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t const n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(text) != std::string::npos)
            return true;
    }
    return false;
}

int WaitBounded(pid_t pid, int ms)
{
    int status = 0;
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// OpenSSH alone: ssh -tt running remote on a socket pair whose other end
// gets local once remote's first header (want) came; the time local runs.
double TimeOpenSsh(std::string const& remote, std::string const& want, std::vector<std::string> local,
                   std::string const& localFolder, bool* ok)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *ok = false;
        return 0;
    }
    pid_t const ssh = Spawn({"/usr/bin/ssh", "-F", Peer().Config, "-p", std::to_string(Peer().Server.Port()), "-tt",
                             "-e", "none", "127.0.0.1", remote},
                            sv[1], "");
    close(sv[1]);
    *ok = ReadUntil(sv[0], want, 30000);
    auto const start = CLOCK::now();
    pid_t const program = Spawn(local, sv[0], localFolder);
    int const rc = WaitBounded(program, 600000);
    double const seconds = Since(start);
    close(sv[0]);
    // rz may end on the line's close after the sender's "OO" (the file is
    // whole then): that it ended in time is what counts, and the file.
    *ok = *ok && rc >= 0 && WaitBounded(ssh, 20000) >= 0;
    return seconds;
}

void Report(benchmark::State& state, bool ok)
{
    if (!ok)
        state.SkipWithError("the transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

void UploadReference(benchmark::State& state, std::vector<std::string> sz)
{
    bool ok = true;
    sz.insert(sz.end(), {"--", Peer().Local()});
    for (auto _ : state) {
        unlink((Peer().Far + "/data.bin").c_str());
        bool fine = false;
        state.SetIterationTime(
            TimeOpenSsh("cd " + Peer().Far + " && exec rz -b -q", "**\x18" "B01", sz, "", &fine));
        ok = ok && fine && testutil::ReadFile(Peer().Far + "/data.bin") == testutil::ReadFile(Peer().Local());
    }
    Report(state, ok);
}

void BM_SshZmodemUploadRef(benchmark::State& state)
{
    UploadReference(state, {"sz", "-b", "-q"});
}

void BM_SshZmodemUploadRefSameSz(benchmark::State& state)
{
    UploadReference(state, {"sz", "-b", "-q", "-w", "262144"});
}

void BM_SshZmodemDownloadRef(benchmark::State& state)
{
    bool ok = true;
    for (auto _ : state) {
        unlink((Peer().In() + "/data.bin").c_str());
        bool fine = false;
        state.SetIterationTime(TimeOpenSsh("cd " + Peer().Down + " && exec sz -b -q data.bin", "**\x18" "B00",
                                           {"rz", "-b", "-q"}, Peer().In(), &fine));
        ok = ok && fine && testutil::ReadFile(Peer().In() + "/data.bin") == testutil::ReadFile(Peer().Down + "/data.bin");
    }
    Report(state, ok);
}

// A session logged in to the server, the far end's program started in
// folder and waiting; the transfer is then timed until it ended.
double TimeSession(std::string const& folder, std::string const& program, bool upload, bool* ok)
{
    HEADLESSSESSION run({.Device = 9, .DeviceParm = Peer().Parm.c_str(), .Emulation = 0});
    SESSION& s = run.Session();
    s.Prof.data.ZAutoDownload = 0;
    *ok = s.CommLayer.Connect("127.0.0.1") && run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 20000);
    std::string const cmd = "cd " + folder + " && exec " + program + "\r";
    s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
    std::string const name = program.substr(0, 2);
    *ok = *ok && run.RunUntil([&] { return ProgramIn(name, folder) > 0; }, 20000);
    // Its first header has come once the line is quiet.
    run.RunUntil([] { return false; }, 300);
    run.WaitIdle(2000);
    auto const start = CLOCK::now();
    int const rc = upload ? s.TransferLayer.Upload(Peer().Local().c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr)
                          : s.TransferLayer.Download(Peer().In().c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr);
    *ok = *ok && rc == XFRSTART_STARTED &&
          run.RunUntil([&] { return s.TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 600000) &&
          s.TransferLayer.LastTransferError() == 0;
    return Since(start);
}

void BM_WelkamZmodemUpload(benchmark::State& state)
{
    HEADLESSSESSION::StartPlatform();
    bool ok = true;
    for (auto _ : state) {
        unlink((Peer().Far + "/data.bin").c_str());
        bool fine = false;
        state.SetIterationTime(TimeSession(Peer().Far, "rz -b -q", true, &fine));
        ok = ok && fine && testutil::ReadFile(Peer().Far + "/data.bin") == testutil::ReadFile(Peer().Local());
    }
    Report(state, ok);
}

void BM_WelkamZmodemDownload(benchmark::State& state)
{
    HEADLESSSESSION::StartPlatform();
    bool ok = true;
    for (auto _ : state) {
        unlink((Peer().In() + "/data.bin").c_str());
        bool fine = false;
        state.SetIterationTime(TimeSession(Peer().Down, "sz -b -q data.bin", false, &fine));
        ok = ok && fine && testutil::ReadFile(Peer().In() + "/data.bin") == testutil::ReadFile(Peer().Down + "/data.bin");
    }
    Report(state, ok);
}

BENCHMARK(BM_SshZmodemUploadRef)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SshZmodemUploadRefSameSz)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WelkamZmodemUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SshZmodemDownloadRef)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WelkamZmodemDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    signal(SIGPIPE, SIG_IGN);
    benchsupport::RatioReporter reporter;
    char const* three = "/iterations:3/manual_time";
    reporter.AddPair(std::string("BM_WelkamZmodemUpload") + three, std::string("BM_SshZmodemUploadRef") + three);
    reporter.AddPair(std::string("BM_WelkamZmodemUpload") + three,
                     std::string("BM_SshZmodemUploadRefSameSz") + three);
    reporter.AddPair(std::string("BM_WelkamZmodemDownload") + three, std::string("BM_SshZmodemDownloadRef") + three);
    int rc = benchsupport::RunWithRatios(argc, argv, reporter);
    gPeer.reset(); // the server ends with the benchmark
    return rc;
}
