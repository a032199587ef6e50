// libFuzzer entry for what the ISDN channel takes from a controller: any
// CAPI messages handed to its message thread by the CAPI simulator (the
// build's CAPI2032.so), and D-channel messages through DSS1. The first
// byte picks which.
//
// Messages: a byte of length (0 to 255), then that many bytes, of which
// the first two and the application id are set: every message is exactly
// as long as it says, so reading past it is a fault the sanitizer sees. A
// DATA_B3_IND points at a block of the length it names (over the
// registered length too). The channel listens for every call, so offered
// calls, alerts and their threads run as well. Invariants: nothing read
// past a message or written past a buffer, and the channel's thread goes
// on (the simulator's queue is drained).
#include "tests/fuzz/fuzzcheck.h"
#include "velmot/channels/isdndss1.h"
#include "velmot/channels/isdnio.h"

#include "platform/services/folders.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Sim(std::string const& command)
{
    static void* lib = dlopen((plat::PlugInsFolder() + "/CAPI2032.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    static auto fn = lib ? reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(lib, "CAPISIM_Control")) : nullptr;
    if (!fn) {
        fprintf(stderr, "no CAPI simulator in %s\n", plat::PlugInsFolder().c_str());
        abort();
    }
    std::vector<char> answer(1 << 16);
    fn(command.c_str(), answer.data(), static_cast<int>(answer.size()));
    return answer.data();
}

void Dss1(uint8_t const* data, size_t size)
{
    DSS1 const d(reinterpret_cast<char const*>(data), static_cast<int>(size));
    int const ref = d.GetCallReference();
    int const code = d.GetFunctionCode();
    short const cause = d.GetCause();
    Check(ref >= 0 && ref <= 127);
    Check(code >= 0 && code <= 255);
    if (size < 4)
        Check(ref == 0 && code == 0 && cause == 0);
    if (size < 8)
        Check(cause == 0);
}

struct CHANNEL {
    ISDNIO* Io = nullptr;
    unsigned Appl = 0;
    std::thread Answer;
};

CHANNEL& Channel();

// The channel ends before the process: its threads are gone when the leak
// checker looks.
void EndChannel()
{
    CHANNEL& c = Channel();
    c.Io->DropAccept();
    if (c.Answer.joinable())
        c.Answer.join();
    delete c.Io;
    c.Io = nullptr;
    delete &c;
}

CHANNEL& Channel()
{
    static CHANNEL* c = [] {
        auto* made = new CHANNEL;
        // Every number, every call type: offered calls are alerted and
        // taken after ten minutes (never within a run).
        made->Io = new ISDNIO("", "DATA", "1 600");
        Check(made->Io->IsUpAndRunning());
        made->Io->SetInfoFunction([](void*, char const*) { return 0; }, nullptr);
        made->Io->SetDataFunction([](void*, char const* data, int len) { Check(len >= 0 && (len == 0 || data)); },
                                  nullptr);
        std::string const appls = Sim("appls");
        made->Appl = static_cast<unsigned>(atoi(appls.c_str() + appls.rfind(' ') + 1));
        // The listen stands while the channel waits for a call.
        made->Answer = std::thread([io = made->Io] { io->AcceptCall(); });
        atexit(EndChannel);
        return made;
    }();
    return *c;
}

long long Queued(unsigned appl)
{
    std::string const s = Sim("stats " + std::to_string(appl));
    size_t const at = s.find(" queued=");
    return at == std::string::npos ? -1 : atoll(s.c_str() + at + 8);
}

void Messages(uint8_t const* data, size_t size)
{
    CHANNEL& c = Channel();
    static char const digits[] = "0123456789abcdef";
    for (size_t at = 0; at < size;) {
        size_t const n = std::max<size_t>(data[at++], 2);
        std::vector<uint8_t> m(n, 0);
        for (size_t i = 0; i < n && at < size; ++i)
            m[i] = data[at++];
        m[0] = static_cast<uint8_t>(n);
        m[1] = 0;
        if (n >= 4) {
            m[2] = static_cast<uint8_t>(c.Appl);
            m[3] = static_cast<uint8_t>(c.Appl >> 8);
        }
        std::string hex;
        for (uint8_t b : m) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        std::string const answer = Sim("inject " + std::to_string(c.Appl) + " " + hex);
        Check(answer.compare(0, 2, "OK") == 0);
    }
    // The thread takes every message (a bound, not a wait without end).
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Queued(c.Appl) > 0) {
        Check(std::chrono::steady_clock::now() < until);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    setenv("QOR_CAPI_BACKEND", "sim", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        Dss1(data + 1, size - 1);
    else
        Messages(data + 1, size - 1);
    return 0;
}
