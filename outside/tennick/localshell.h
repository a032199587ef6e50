// Device 11, "Local Shell": the user's shell, or the command its parameter
// string names after the "[11]" tag, on a pseudo terminal.
#pragma once

#include "outside/tennick/tennickdevice.h"

#include <atomic>
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class LOCALSHELL final : public TENNICKDEVICE {
public:
    LOCALSHELL(SUBSYSINITDATA const& init, int id);
    ~LOCALSHELL() override;

    signed char Open(char const* parm) override;
    void Close() override;
    int QueryOnline() override;
    int QuerySpeed() override;
    void StatusText(char* buf) override;
    int Write(char const* data, long len) override;
    long WriteNow(char const* data, long len) override;
    signed char Read(char* buf, unsigned long* len) override;
    signed char Connect(char const* target) override;
    signed char Disconnect() override;
    int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) override;
    signed char TrackChanges() override;

    // The argument vector of a command line: words split at blanks, with
    // '...' and "..." quoting and backslash escapes (no other shell syntax).
    static std::vector<std::string> SplitCommand(char const* text);

private:
    // Starts the program on a new pseudo terminal: its process id and the
    // master side (non-blocking, close-on-exec), or -1.
    pid_t Spawn(int* master);
    // Hangs the program up (killed when it stays) and reaps it.
    void EndChild();
    bool Reap(bool wait);
    // "BUSY <name>", "IDLE" or "NONE": who has the terminal (FOREGROUND).
    std::string ForegroundState();

    // Watches the program's end (a pidfd) so that the reader reports it
    // like the end of the terminal's stream, also while a process the
    // program left behind keeps the terminal open. Descriptors of earlier
    // programs stay open until Close: the reader may still be watching.
    void WatchChild(pid_t pid);

    pid_t Child = -1;
    int ExitStatus = -1;
    std::atomic<int> ChildFd{-1};
    // The reader reported the end of the program watched (ChildFd).
    std::atomic<bool> ChildEndSeen{false};
    // The end is told once what came before it has been read.
    std::atomic<bool> EndOwed{false};
    std::vector<int> OldChildFds;
    // Disconnect hung the program up: the connection is over at once, the
    // next Connect starts a new program even while the old one is still
    // ending, and one that ignores the hang-up is killed once HangUpGrace
    // has passed.
    bool HungUp = false;
    std::chrono::steady_clock::time_point HungUpAt;
    static constexpr std::chrono::milliseconds HangUpGrace{2000};
};
