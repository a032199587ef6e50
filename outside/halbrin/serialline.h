// Devices 1 "Serial/Modem" (a modem on a serial line, dialled with the AT
// commands of its ".qat" file) and 12 "Serial Line" (a direct line, online
// as soon as it is open). The line is a character device set raw through
// termios, held exclusively (TIOCEXCL and flock).
#pragma once

#include "outside/halbrin/lineparm.h"
#include "outside/devicegate/devicegate.h"
#include "plugins/sdk/qorsubsystem.h"
#include "program/settings/sessionprofile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The modem-control calls of the line. Tests replace them (HALBRIN_LineHook
// in halbrin.cpp) to record what the device does with DTR and breaks and to
// give a carrier that a pseudo terminal cannot.
namespace modemlines {
// The TIOCM bits of the line; -1 when the line has no modem control.
int Get(int fd);
bool SetDtr(int fd, bool on);
bool Break(int fd);
// call is "GET", "DTR" or "BREAK"; arg the DTR state. Answers as the calls
// above (for "GET" the bits or -1; else 0 for success).
using HOOK = int (*)(char const* call, int arg);
void SetHook(HOOK hook);
} // namespace modemlines

class SERIALLINE final : public QORDEVICE {
public:
    SERIALLINE(SUBSYSINITDATA const& init, int id);
    ~SERIALLINE() override;

    signed char Open(char const* parm) override;
    void Close() override;
    int NumAvail() override { return Gate.NumAvail(); }
    int QueryOnline() override;
    int QuerySpeed() override { return Line.Speed; }
    void StatusText(char* buf) override;
    int SendBreak() override;
    int Write(char const* data, long len) override;
    signed char Read(char* buf, unsigned long* len) override;
    signed char Connect(char const* target) override;
    signed char Disconnect() override;
    signed char AcceptCalls(signed char on) override;
    int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) override;
    signed char AbortConnect() override;
    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    // The options pane: the line's path, speed and format, the line bits,
    // and for the modem the pause of '~' and the AT-command file.
    char const* GetOptsDialogId(int language) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

private:
    // One step of the worker: text to write, a pause, or DTR set.
    struct STEP {
        enum KIND { TEXT, PAUSE, DTR, HUNGUP } Kind;
        std::string Text;
        int Value = 0;
    };
    bool Modem() const { return Id == 1; }
    // The line's TIOCM bits, -1 without modem control or line.
    int ModemBits();
    bool HasModemControl();
    std::string Options() const;
    bool LoadAtCommands(std::string* why);
    // Queues a modem text (expanded) for the worker; replaces what is
    // still queued when replace is set.
    void Queue(std::vector<STEP> steps, bool replace, bool hangup = false);
    std::vector<STEP> TextSteps(std::string const& text, std::string const& number) const;
    void WorkerMain();
    void StopWorker();
    bool Sleep(int ms);

    int Id;
    // What the pane keeps for the parts it does not show.
    int PaneOtherBits = 0;
    std::string PanePause, PaneAtFile;
    std::string Parm;
    LINEPARM Line;
    std::string LastError;
    // What the line did not take of its settings at Open (empty: all).
    std::string NotApplied;
    // The line: every thread reaches its descriptor through the gate,
    // which closes it only once none of them uses it.
    DEVICEGATE Gate;
    ATCOMMANDDATA At{};
    int DialType = 0;
    std::atomic<int> SoftCarrier{0};
    // "NO CARRIER" ended a call: the next Read reports the end.
    std::atomic<bool> CarrierLost{false};
    MODEMMATCH Match;

    std::mutex WorkLock;
    std::condition_variable WorkWake;
    std::deque<STEP> Work;
    bool WorkStop = false;
    bool WorkCancel = false;
    // A hang-up: queued, and when its last step went (0: not yet); the
    // last bytes read (the modem's answers to it). Milliseconds of the
    // steady clock.
    bool HangingUp = false;
    long long HungUpAt = 0;
    std::atomic<long long> LastReadAt{0};
    std::thread Worker;
};
