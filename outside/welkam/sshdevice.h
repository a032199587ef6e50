// Device 9, "Secure Shell": a remote shell through the system's OpenSSH
// client, run by the helper vindle on a pseudo terminal.
//
// Connect starts vindle (by argument vector, never blocking the main
// thread) with ssh's arguments: -tt, no escape character (the line is
// binary), a master connection (ControlMaster) whose socket lies in a
// private 0700 folder, port, keys, user, config file, then "--" and the
// host. ssh's questions come back over a socket
// pair (see outside/tessaro) and are answered on the device's worker
// thread (SSHLOGIN); ssh's standard error goes to the diagnostic log. Once
// the master answers "ssh -O check", "[SSH] CONNECT <host>\r\n" enters the
// received data and the session counts as online; when ssh ends before,
// "[SSH] FAIL: <ssh's last error line>\r\n" does. Until one of them the
// terminal's output is held back.
//
// Exec channels ("EXECRAW ..." device commands, for SCP): a command runs
// on the master connection ("ssh -S <ctl> -T -- host <cmd>") on pipes; while
// it is open its standard output is what the device reads (the terminal's
// output waits), writes go to its standard input, its standard error to
// the log. One at a time; "EXECRAW Close n" routes the stream back.
//
// Local-exec mode, for tests without an SSH server: with the environment
// variable QOR_WELKAM_LOCALEXEC=1 at Open, Connect runs /bin/sh on the
// pseudo terminal and exec channels run "/bin/sh -c <cmd>" on this machine.
//
// Device commands:
//   "CALLINFO|user|pass|[*]keyfile"  -> "OK" (the login of the next Connect)
//   "ENDREASON"                      -> why the last connection failed or
//                                       ended (empty while it runs)
//   "QUERYAUTHFILES"                 -> the number of private keys in the
//                                       SSH folder (SshPath, else ~/.ssh)
//   "WRITENOW"                       -> "OK" (WriteNow takes what the
//                                       terminal or channel takes at once)
//   "EXECRAW TEST"                   -> "##OK##" while connected
//   "EXECRAW Open <cmd>"             -> a channel number, or "##ERROR##"
//   "EXECRAW IsConnected <n>"        -> 1 until the command ended and its
//                                       output was read, then 0
//   "EXECRAW Close <n>"              -> "##OK##"
//   "EXECRAW Quiet"                  -> "1" when all that was received so
//                                       far has been handed to the reader
//                                       and it waits for more, else "0".
//                                       After "1" the terminal's output is
//                                       held back until a channel opens or
//                                       closes, a write, or a second: what
//                                       the reader gets next is the
//                                       channel's.
// Threads: the main thread opens, connects and closes; the host's reader
// thread reads; the host's writer thread writes (SetWindowSize with it); a
// transfer's thread sends the EXECRAW commands. The connection and the
// channel are shared records: each thread that uses their descriptors
// holds the record, an end shuts them down or signals (so that a write
// waiting for room returns), and the last holder closes them.
#pragma once

#include "outside/welkam/sshtext.h"

#include "plugins/sdk/qorsubsystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welkam {

struct CONNECTION;
struct SHARED;

class SSHDEVICE final : public QORDEVICE {
public:
    explicit SSHDEVICE(SUBSYSINITDATA const& init);
    ~SSHDEVICE() override;

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    // The options pane: the port and the ssh configuration file.
    char const* GetOptsDialogId(int language) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    signed char Open(char const* parm) override;
    void Close() override;
    int NumAvail() override;
    int QueryOnline() override;
    int QuerySpeed() override;
    void StatusText(char* buf) override;
    int Write(char const* data, long len) override;
    // What the terminal (or the open channel) takes without waiting; -1
    // without a connection or when its descriptor failed (Write tells).
    long WriteNow(char const* data, long len) override;
    signed char Read(char* buf, unsigned long* len) override;
    signed char Connect(char const* target) override;
    signed char Disconnect() override;
    int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) override;
    signed char AbortConnect() override;
    signed char TrackChanges() override;

private:
    struct CHANNEL;
    std::string Options() const;
    // Ends the connection and its channel; the reader is released.
    void EndConnection();
    void EndChannel();
    // Wakes a reader waiting in Read.
    void Wake();
    std::shared_ptr<CONNECTION> CurrentConn();
    // Gives the terminal the window's size when it changed.
    void SetWindowSize(CONNECTION const& conn);
    int ExecCommand(std::string const& cmd, char* result, int max);
    // Where a write goes: the open channel, else the terminal (which ends
    // a hold of its output and learns a new size first); false when
    // neither can take it. The records are the caller's while it writes.
    bool WriteTarget(std::shared_ptr<CHANNEL>* chan, std::shared_ptr<CONNECTION>* conn);
    // Under S->Lock: up to want bytes of Ahead into buf; how many.
    unsigned long TakeAhead(char* buf, unsigned long want);
    std::string SshFolder();

    std::string Parm = "[9]";
    CALLINFO Info;
    bool LocalExec = false;
    // The size the terminal was given last (writer and main thread).
    std::mutex SizeLock;
    int LastCols = 0, LastRows = 0;

    // Shared with the reader thread and the connection's worker. Conn,
    // Chan and Closing are read and changed under S->Lock only (Chan also
    // by the transfer's thread); a thread that uses a record's descriptors
    // takes its own reference first.
    std::shared_ptr<SHARED> S;
    std::shared_ptr<CONNECTION> Conn;
    std::shared_ptr<CHANNEL> Chan;
    int NextChannel = 1;

    // What the reader took from a channel beyond the piece asked for. The
    // bytes are the reader's alone; which channel and how far, under
    // S->Lock.
    static constexpr size_t kAheadSize = 256 * 1024;
    std::vector<char> Ahead;
    int AheadChannel = 0;
    size_t AheadAt = 0, AheadEnd = 0;
    bool Closing = false;
    // Why the last Open failed (main thread; "ENDREASON").
    std::string OpenFailure;
};

} // namespace welkam
