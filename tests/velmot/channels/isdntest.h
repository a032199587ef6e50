// The ISDN channel's tests: the CAPI simulator of the stage's CAPI2032.so
// (QOR_CAPI_BACKEND=sim), driven through its control seam, and channels
// that record what their callbacks were told.
#pragma once

#include "velmot/channels/isdnio.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace isdntest {

// The simulator of the plug-in folder's CAPI2032.so.
class SIM {
public:
    SIM();
    ~SIM();
    SIM(SIM const&) = delete;
    SIM& operator=(SIM const&) = delete;
    bool Loaded() const { return Fn != nullptr; }
    // The answer to a control command ("OK ..." / "ERROR ...").
    std::string Control(std::string const& command);
    // Control that must answer OK.
    void Must(std::string const& command);
    // The messages put since the last "log clear" (each: appl, name, hex).
    struct PUT {
        unsigned Appl;
        std::string Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<PUT> Log();
    // The last message put of that name, empty when none.
    std::vector<uint8_t> Last(std::string const& name);
    // Numbers from "stats <appl>": maxunconfirmed, maxunanswered, sent, received.
    long long Stat(unsigned appl, std::string const& key);

private:
    void* Lib = nullptr;
    int (*Fn)(char const*, char*, int) = nullptr;
};

// A channel with recorders on its callbacks: info texts, and received
// bytes (through the data callback when Collect is set, else the ring).
class CHANNEL {
public:
    // sim: the simulator, to learn the channel's application id (the newest).
    CHANNEL(SIM* sim, char const* ourId, char const* callType, char const* parm, bool collect = true);
    ~CHANNEL();
    ISDNIO& Io() { return *Io_; }
    ISDNIO* operator->() { return Io_.get(); }
    unsigned Appl() const { return ApplId; }
    // The answer the info callback gives a RING (default 0).
    std::function<int(std::string const&)> OnRing;
    std::vector<std::string> Infos();
    bool WaitInfo(std::string const& prefix, int ms);
    std::string Received();
    size_t ReceivedSize();
    bool WaitReceived(size_t bytes, int ms);
    void Destroy() { Io_.reset(); }

private:
    static int Info(void* self, char const* text);
    static void Data(void* self, char const* data, int len);
    std::mutex Lock;
    std::vector<std::string> InfoTexts;
    std::string Bytes;
    std::unique_ptr<ISDNIO> Io_;
    unsigned ApplId = 0;
};

// Bytes of a hex text, and back.
std::vector<uint8_t> FromHex(std::string const& hex);
std::string ToHex(std::vector<uint8_t> const& bytes);

long long NowMs();
bool WaitFor(std::function<bool()> const& cond, int ms);

// How long a test waits for what the simulator, the router or a channel's
// message thread does at once: room for a slow, busy machine. A wait that
// holds ends as soon as it holds.
constexpr int kWaitMs = 30000;

// A thread of a test that is joined however the test leaves its scope (an
// ASSERT's early return too: a thread left running past the end of the
// test touches channels that are gone). unblock, when given, runs before
// the join while the work is not done yet, and must end its wait (the
// DropAccept of a thread in AcceptCall). Declared after the channels the
// work uses, it ends before them.
class JOINED {
public:
    explicit JOINED(std::function<void()> work, std::function<void()> unblock = {});
    ~JOINED() { Join(); }
    JOINED(JOINED const&) = delete;
    JOINED& operator=(JOINED const&) = delete;
    void Join();
    bool Done() const { return Finished.load(); }

private:
    std::function<void()> Unblock;
    std::atomic<bool> Finished{false};
    std::thread Thread;
};

// The call suite's rows that run every way a controller is reached (the
// simulator, the CAPI over TCP, libcapi20's remote driver): a data call
// with size bytes each way, charge units to the caller, a busy line.
// suffix goes behind the controller numbers ("" or "F").
void DataCallBusyAndCharge(SIM& sim, std::string const& suffix, size_t size);

// The channels of the tests use the simulator.
void UseSimulator();

} // namespace isdntest
