// What the transfer stand-ins (hestrel over lrzsz, jorvane over C-Kermit)
// share: a program run for one transfer and the pump that moves its bytes
// to and from the session's connection.
//
// XFRCHILD runs a program by argument vector (never a shell) in a folder,
// its standard input and output on our end of a socket pair, or on a
// private raw pseudo-terminal that is its controlling terminal (programs
// that insist on a terminal), its standard error on a pipe. It is killed
// and reaped when the object goes.
//
// XFRPUMP moves bytes both ways until the program's output ends: from the
// connection (COMMAPI::ReadData) to the program on a thread of its
// own, from the program to the connection (COMMAPI::WriteData) on the
// calling thread, and hands every line the program writes to standard
// error (ended by CR or LF) to a callback. A stop request (polled every
// 100 ms at most) kills the program and ends the pump. A lost connection
// (when the caller asks to be told) is not a stop: what came before it
// still reaches the program, then its input ends (COMM_MARKER_LINELOST,
// where a socket pair is shut for writing), and the program may finish on
// its own for a few seconds before it is killed.
//
// An XFRFILTER stands in one direction of the pump for a protocol that
// must see or mend the bytes on their way (a program's known faults).
//
// XFRFOLDER is a private folder (0700, under $XDG_RUNTIME_DIR or /tmp) that
// is removed with everything in it when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class COMMAPI;
class FILETRANSFERFILEIO;
struct stat;

class XFRFOLDER {
public:
    XFRFOLDER();
    ~XFRFOLDER();
    XFRFOLDER(XFRFOLDER const&) = delete;
    XFRFOLDER& operator=(XFRFOLDER const&) = delete;
    bool Valid() const { return !Path.empty(); }
    std::string const& Name() const { return Path; }

private:
    std::string Path;
};

class XFRCHILD {
public:
    struct OPTIONS {
        std::vector<std::string> Argv; // Argv[0] is looked up in PATH
        std::string Folder;            // the program's working folder
        bool Terminal = false;         // a raw pseudo-terminal instead of a socket pair
    };

    XFRCHILD() = default;
    ~XFRCHILD();
    XFRCHILD(XFRCHILD const&) = delete;
    XFRCHILD& operator=(XFRCHILD const&) = delete;

    // False (with the reason in Error) when it could not be started.
    bool Start(OPTIONS const& options);
    int Fd() const { return Data; }
    int ErrorFd() const { return Err; }
    pid_t Pid() const { return Child; }
    // SIGTERM, then SIGKILL when it has not ended after 200 ms.
    void Kill();
    // Reaps it: its exit code (128 + n after signal n), -1 when it still
    // runs after ms.
    int Wait(int ms);
    std::string Error;

private:
    pid_t Child = -1;
    int Data = -1;
    int Err = -1;
    int Status = -1;
};

// What a protocol does to the bytes one way through the pump: it may hold
// some back, mend them or add its own. Each direction has its own filter,
// called on that direction's thread only.
class XFRFILTER {
public:
    virtual ~XFRFILTER() = default;
    // The bytes that came; what is to go on now is appended to out.
    virtual void Take(char const* data, size_t n, std::string& out) = 0;
    // Nothing came for a slice (last: the pump ends); what is to go now
    // is appended to out.
    virtual void Quiet(std::string& out, bool last)
    {
        (void)out;
        (void)last;
    }
    // The pump ends: bytes the filter took from the connection that belong
    // to what follows the program (a shell's output after the protocol's
    // end) are appended to back; they go back to the connection's input.
    virtual void Rest(std::string& back) { (void)back; }
};

class XFRPUMP {
public:
    using LINEFN = std::function<void(std::string const& line)>;
    using STOPFN = std::function<bool()>;

    XFRPUMP(COMMAPI& comm, XFRCHILD& child) : Comm(comm), Child(child) {}
    // Runs until the program's output ends or stop answers true (the
    // program is then killed). lost (may be empty) answers true once the
    // connection is gone. True when the program ended by itself.
    bool Run(STOPFN const& stop, LINEFN const& line, STOPFN const& lost = nullptr);
    // Whether the program's input was ended because the connection was
    // lost.
    bool InputEnded() const { return Closed.load(); }
    // How long a program may take to end after the connection was lost.
    static constexpr int DRAINMS = 10000;
    // Bytes moved each way so far (as they were on the connection).
    uint64_t ToProgram() const { return In.load(); }
    uint64_t FromProgram() const { return Out.load(); }
    // When set, the bytes moved both ways are added to it as they go (a
    // progress counter for programs that report none).
    std::atomic<int64_t>* Moved = nullptr;
    // When set, the bytes from the connection to the program, and from the
    // program to the connection, pass through them (set before Run).
    XFRFILTER* ToProgramFilter = nullptr;
    XFRFILTER* FromProgramFilter = nullptr;

private:
    void Feed(STOPFN const& stop, STOPFN const& lost);
    COMMAPI& Comm;
    XFRCHILD& Child;
    std::atomic<bool> Done{false};
    std::atomic<bool> Closed{false};
    std::atomic<uint64_t> In{0};
    std::atomic<uint64_t> Out{0};
};

// Splits the text after a prefix such as "Bytes received:" into its
// numbers "n/ m"; false when it is not that form.
bool XfrProgress(std::string const& line, char const* prefix, long long* done, long long* total);

// A file a transfer program wrote, opened without following a link: its
// descriptor, or -1 when it is no regular file.
int XfrOpenReceived(std::string const& path, struct stat* st);
// The first max bytes of a small file (a program's log), never through a
// link; "" when it cannot be read.
std::string XfrReadSmallFile(std::string const& path, size_t max);
// Writes what is left of the descriptor in to path through the host's file
// access (resume: appends what path lacks) and closes in; false on any
// error (the host then drops what was written).
bool XfrStore(FILETRANSFERFILEIO* io, int in, long long size, char const* path, bool resume);
