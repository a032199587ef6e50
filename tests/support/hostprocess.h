// A test's host simulator written in Python (the fake 5250 host, the TN3270
// host) as a child process: started with pipes on its standard input and
// output, stepped by its line protocol ("PORT n" first, then one answer line
// per command) while the session's main loop runs, ended with the test.
#pragma once

#include "program/session/sessionrunner.h"
#include "tests/support/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testutil {

class HOSTPROCESS {
public:
    // script: the simulator, relative to the test sources.
    explicit HOSTPROCESS(std::string const& script, std::vector<std::string> const& args = {})
    {
        std::vector<std::string> argv = {"python3", testutil::SourceDir() + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        if (posix_spawnp(&Pid, "python3", &fa, nullptr, raw.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        To = in[1];
        From = out[0];
        fcntl(From, F_SETFL, O_NONBLOCK);
        // The first line names the port (the interpreter's start counts
        // here, before any session waits on the host).
        std::string const first = Line(PUMP(), 60000);
        if (first.rfind("PORT ", 0) == 0)
            Port = std::stoi(first.substr(5));
    }
    ~HOSTPROCESS()
    {
        if (To >= 0) {
            (void)!write(To, "QUIT\n", 5);
            close(To);
        }
        if (Pid > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
                usleep(20000);
            if (waitpid(Pid, &status, WNOHANG) == 0) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &status, 0);
            }
        }
        if (From >= 0)
            close(From);
    }
    HOSTPROCESS(HOSTPROCESS const&) = delete;
    HOSTPROCESS& operator=(HOSTPROCESS const&) = delete;

    int Port = -1;

    // One command and its answer; the session's main loop runs meanwhile
    // (when a session is given). "" when no answer came within ms.
    std::string Command(std::string const& line, HEADLESSSESSION* run, int ms = 60000)
    {
        if (!run)
            return Command(line, PUMP(), ms);
        return Command(
            line, [run](std::function<bool()> const& cond, int wait) { return run->RunUntil(cond, wait); }, ms);
    }
    // The same with a main loop of the test's own: pump(cond, ms) runs it
    // until cond holds or ms passed.
    using PUMP = std::function<bool(std::function<bool()> const&, int)>;
    std::string Command(std::string const& line, PUMP const& pump, int ms = 60000)
    {
        std::string const text = line + "\n";
        if (write(To, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return std::string();
        return Line(pump, ms);
    }

private:
    std::string Line(PUMP const& run, int ms)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto ready = [&] {
            char buf[65536];
            for (;;) {
                ssize_t const n = read(From, buf, sizeof buf);
                if (n <= 0)
                    break;
                Buffer.append(buf, static_cast<size_t>(n));
            }
            return Buffer.find('\n') != std::string::npos;
        };
        bool got = false;
        if (run) {
            got = run(ready, ms);
        } else {
            while (!(got = ready()) && std::chrono::steady_clock::now() < end) {
                pollfd p{From, POLLIN, 0};
                poll(&p, 1, 50);
            }
        }
        if (!got)
            return std::string();
        size_t const nl = Buffer.find('\n');
        std::string line = Buffer.substr(0, nl);
        Buffer.erase(0, nl + 1);
        return line;
    }

    pid_t Pid = -1;
    int To = -1, From = -1;
    std::string Buffer;
};

} // namespace testutil
