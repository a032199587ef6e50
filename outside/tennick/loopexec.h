// The loopback device's exec channel (parameter "[5]exec", tests only): the
// "EXECRAW" device commands of an SSH device, run on this machine. A
// command line runs with /bin/sh -c on pipes; its standard output is fed
// into the device's received data, the device's writes go to its standard
// input (a socket), its standard error is dropped. One channel at a time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

class LOOPEXEC {
public:
    LOOPEXEC() = default;
    ~LOOPEXEC() { Close(); }
    LOOPEXEC(LOOPEXEC const&) = delete;
    LOOPEXEC& operator=(LOOPEXEC const&) = delete;

    // Starts the command line; its output goes to the descriptor sink (the
    // far end of the device's socket pair, duplicated here). The channel's
    // number, or -1 (a channel is open already, or no program started).
    int Open(std::string const& line, int sink);
    // True while a channel is open: the device's writes belong to it.
    bool Active() const { return Pid_.load() > 0; }
    bool Write(char const* data, long len);
    // True until the program ended and all of its output was fed in.
    bool Running() const { return Active() && !Done.load(); }
    // Ends the channel: its input closed, the program given a moment to
    // end, then its process group killed.
    void Close();
    pid_t Pid() const { return Pid_.load(); }
    int Number() const { return Channel; }

private:
    void Pump(int from, int to);
    bool Feed(int to, char const* data, size_t len) const;

    // Open and Close one at a time (the transfer's thread opens and
    // closes its channels, the device's Close may come from the main
    // thread meanwhile).
    std::mutex ChannelLock;
    std::mutex Lock; // guards In
    int In = -1;
    std::atomic<pid_t> Pid_{0};
    std::atomic<bool> Done{false};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Closing{false};
    std::atomic<int> Channel{0};
    std::thread Pumper;
};
