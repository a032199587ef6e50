// The far end of the transfer tests: a program (lrzsz, kermit) whose
// standard input and output are the loopback device's test end, directly
// or through a relay that spoils the line (seeded bit flips, dropped and
// doubled chunks).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace xfertest {

struct NOISE {
    double FlipRate = 0;    // per byte
    double DropRate = 0;    // per chunk: its tail lost
    double DoubleRate = 0;  // per chunk: one byte of it doubled
    uint32_t Seed = 1;
};

class FAREND {
public:
    // Runs argv in folder (stderr to folder/../farend.err when log is set)
    // on fd, which it takes over; with noise through the relay.
    FAREND(std::vector<std::string> const& argv, std::string const& folder, int fd, NOISE const* noise = nullptr,
           bool terminal = false);
    ~FAREND();
    FAREND(FAREND const&) = delete;
    FAREND& operator=(FAREND const&) = delete;
    bool Started() const { return Pid > 0; }
    // Its exit code (128 + signal), -1 while it runs after ms.
    int Wait(int ms);
    void Kill();

private:
    void Relay(int a, int b, NOISE noise);
    pid_t Pid = -1;
    int Status = -1;
    int RelayFds[2] = {-1, -1};
    std::atomic<bool> Stop{false};
    std::thread Relayer;
};

} // namespace xfertest
