// Device 6 "ISDN": a connection over an ISDN B channel through the ISDN
// channel of the shared library (ISDNIO) and the CAPI library it loads.
//
// Open constructs the channel ("[6]<controller>[F];<own numbers>;<call
// type>;<answer delay>", isdnparm.h). Connect dials on the device's worker
// thread, never on the caller's; AcceptCalls(1) makes the worker take
// calls (answer mode) until AcceptCalls(0), each call after the answer
// delay. Status lines arrive in the received data before any byte of the
// far end: "[ISDN] CONNECT <number>", "[ISDN] FAIL: <reason>",
// "[ISDN] RING FROM <caller> TO <called> (<type>)".
//
// Received bytes come from the channel's data callback (its message
// thread) through a pipe into the DEVICEGATE the host's reader waits in; a
// full pipe holds the channel back, and with it the far end (the blocks it
// has not answered). The pipe's write end, the eventfd that ends a wait for
// room and the way to the device's announcements are a SINK the channel's
// callbacks hold: Close cuts it off and wakes such a wait, and the last
// holder (the device, or the channel when another thread still holds it)
// closes its descriptors.
//
// A channel that died (its link to the controller or the network router
// was lost) is made anew for the next call; while the device takes calls
// it is made anew at once, and again every few seconds until it comes up.
//
// Device commands: "CALLINFO..." -> "OK"; "ENDREASON" -> why the channel
// could not be made (Open), or why the last call failed or ended (the
// network's cause, a lost link), empty while a call stands or after a
// hang-up the user asked for; "ISDN GETINFO <key>" -> the
// channel's GetInfo answer (empty without a channel). The supplementary
// services wait for the network (up to 30 s): given a reply
// (plugins/sdk/devicereply.h) they run on a thread of their own and answer
// "##PENDING##" at once; Close ends one that runs.
#pragma once

#include "outside/devicegate/devicegate.h"
#include "outside/quimrel2/isdnparm.h"

#include "plugins/sdk/qorsubsystem.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class DEVICEREPLY;
class ISDNIO;

namespace quimrel2 {

class ISDNDEVICE final : public QORDEVICE {
public:
    explicit ISDNDEVICE(SUBSYSINITDATA const& init);
    ~ISDNDEVICE() override;

    int SetParm(char const* parm) override;
    char* QueryParm(char* buf, int max) override;
    char* QueryStdParm(char* buf) override;
    char* QueryStatus(char* buf) override;
    char const* GetOptsDialogId(int language) override;
    int OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm) override;
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max) override;

    signed char Open(char const* parm) override;
    void Close() override;
    int NumAvail() override;
    int QueryOnline() override;
    void StatusText(char* buf) override;
    int Write(char const* data, long len) override;
    signed char Read(char* buf, unsigned long* len) override;
    signed char Connect(char const* target) override;
    signed char Disconnect() override;
    signed char AcceptCalls(signed char on) override;
    int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) override;
    signed char AbortConnect() override;
    signed char CanAccept() override;

private:
    struct JOB {
        enum KIND { DIAL, ACCEPT } Kind;
        std::string Number;
    };
    // Where the channel's callbacks go (their context): see above.
    struct SINK {
        SINK(int in, int wake) : In(in), Wake(wake) {}
        ~SINK();
        SINK(SINK const&) = delete;
        SINK& operator=(SINK const&) = delete;
        // Takes nothing more: a wait for room ends, the device is no longer
        // reached.
        void Cut();

        int const In;   // the pipe's write end
        int const Wake; // eventfd, readable once cut
        std::atomic<bool> Cutoff{false};
        std::mutex Lock;
        ISDNDEVICE* Device = nullptr; // under Lock; null once cut
    };
    std::shared_ptr<ISDNIO> Channel();
    // A new channel for p whose callbacks reach sink; null (why says why)
    // when it does not come up.
    static std::shared_ptr<ISDNIO> MakeChannel(ISDNPARM const& p, std::shared_ptr<SINK> const& sink, std::string* why);
    // The channel itself when it lives, else a new one in its place (null
    // when that does not come up either; why says why).
    std::shared_ptr<ISDNIO> Revived(std::shared_ptr<ISDNIO> io, std::string* why);
    // Why the channel's last call ended or failed (its cause, a lost
    // link to the router (tcp) or the controller).
    static std::string CallEndText(ISDNIO& io, bool tcp);
    // A call that stood and has ended: EndWhy takes why (Lock held).
    void CallEnded(ISDNIO& io);
    // ENDREASON.
    std::string EndReason();
    void SetEndReason(std::string const& why);
    void Announce(std::string const& line);
    void Run();
    void Dial(std::shared_ptr<ISDNIO> io, std::string const& number);
    void Answer(std::shared_ptr<ISDNIO> io);
    // Waits ms (false as soon as the device closes or stops taking calls).
    bool AnswerPause(int ms);
    void Failure(ISDNIO& io);
    void Hangup();
    // Runs a supplementary service: "##OK##" or "##ERROR## <cause>".
    static std::string Service(ISDNIO& io, short service, std::string const& argument);
    // The same on the service thread, answering reply; false when one runs.
    bool StartService(std::shared_ptr<ISDNIO> io, short service, std::string const& argument,
                      std::shared_ptr<DEVICEREPLY> reply);
    static int Info(void* self, char const* text);
    static void Data(void* self, char const* data, int len);

    std::string Parm;
    ISDNPARM Opened; // the parameters of the open channel (under Lock)
    std::string EndWhy; // ENDREASON (under Lock)
    bool CallStood = false; // a call stood; why it ended is taken when asked or seen (under Lock)
    std::string DialogRouter; // the router address of the parameter the options pane shows
    DEVICEGATE Gate;
    std::shared_ptr<SINK> Sink; // main thread (Open, Close)
    std::mutex Lock;   // Io, the jobs, the service thread
    std::condition_variable Cv;
    std::shared_ptr<ISDNIO> Io;
    std::deque<JOB> Jobs;
    std::thread ServiceThread;
    bool ServiceRuns = false;
    // Set under Lock (the worker's wait for a job looks at it there); a
    // call that runs looks at it without the lock.
    std::atomic<bool> Stopping{false};
    std::thread Worker;
    bool WorkerRunning = false; // under Lock; Close waits for its end on Cv
    std::atomic<bool> Accepting{false};
    std::atomic<bool> Online{false};
    std::atomic<bool> HangupAsked{false};
    std::atomic<bool> Busy{false}; // the worker runs a job
};

} // namespace quimrel2
