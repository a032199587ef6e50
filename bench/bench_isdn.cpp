// The ISDN channel's B-channel data on the CAPI simulator, in the same run
// as the references:
//  - two channels of this process in a call, unthrottled, one writing in
//    blocks of 2048 bytes, next to a socket pair moving the same blocks
//    with the same window (at most 5 blocks unacknowledged, each block
//    answered by one byte): at least 50 % of its rate (ratio at most 2);
//  - the simulator's line throttled to 8,000 bytes/s next to the line rate
//    itself (the bytes' time on the line, slept): at least 95 % of it
//    (ratio at most 1.053);
//  - the same calls through the CAPI over TCP ("1F") to the tests' network
//    router on 127.0.0.1 (backed by the simulator): throttled, at least
//    95 % of the line rate; unthrottled, its ratio to the in-process
//    simulator (goal: at least 30 %, ratio at most 3.33).
#include "bench/support/ratio.h"
#include "tests/velmot/channels/capirouter.h"
#include "velmot/channels/isdnfribo.h"
#include "velmot/channels/isdnio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/services/folders.h"

namespace {

constexpr int kBlock = 2048;
constexpr int kWindow = 5;
constexpr size_t kTotal = 8u << 20;
constexpr long long kLineRate = 8000;
constexpr size_t kThrottledTotal = 24000; // three seconds on the line

std::string Sim(std::string const& command)
{
    static void* lib = dlopen((plat::PlugInsFolder() + "/CAPI2032.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    static auto fn = lib ? reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(lib, "CAPISIM_Control")) : nullptr;
    if (!fn)
        return "ERROR no simulator";
    std::vector<char> answer(1 << 16);
    fn(command.c_str(), answer.data(), static_cast<int>(answer.size()));
    return answer.data();
}

// Counts what the receiving channel's message thread hands over.
struct COUNTER {
    std::mutex Lock;
    std::condition_variable Cv;
    size_t Bytes = 0;

    static void Data(void* self, char const*, int len)
    {
        auto* c = static_cast<COUNTER*>(self);
        std::lock_guard<std::mutex> guard(c->Lock);
        c->Bytes += static_cast<size_t>(len);
        c->Cv.notify_all();
    }
    bool WaitFor(size_t bytes, int ms)
    {
        std::unique_lock<std::mutex> guard(Lock);
        return Cv.wait_for(guard, std::chrono::milliseconds(ms), [&] { return Bytes >= bytes; });
    }
};

// A call from "100" to "200" between two channels of the process.
struct CALL {
    std::unique_ptr<ISDNIO> A, B;
    COUNTER Received;
    bool Up = false;

    explicit CALL(char const* parm = "1 0")
    {
        A = std::make_unique<ISDNIO>("100", "DATA", parm);
        B = std::make_unique<ISDNIO>("200", "DATA", parm);
        B->SetDataFunction(&COUNTER::Data, &Received);
        // A RING is taken at once.
        B->SetInfoFunction([](void*, char const*) { return 128; }, nullptr);
        if (!A->IsUpAndRunning() || !B->IsUpAndRunning()) {
            fprintf(stderr, "the channels are down: %s\n", A->GetInfo("LASTERRORSTRING").Buf());
            return;
        }
        std::atomic<bool> accepted{false};
        std::thread answer([&] { accepted = B->AcceptCall(); });
        // The listen stands before the call comes.
        for (int i = 0; i < 500 && !Listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bool const called = A->MakeCall("200");
        if (!called)
            B->DropAccept();
        answer.join();
        Up = called && accepted;
        if (!Up)
            fprintf(stderr, "no call: %s / %s; %s\n", A->GetInfo("LASTERRORSTRING").Buf(),
                    B->GetInfo("LASTERRORSTRING").Buf(), Sim("log").c_str());
    }
    ~CALL()
    {
        if (Up)
            A->DropCall();
    }
    // The newest application (b) listens with a CIP mask other than 0.
    static bool Listening()
    {
        std::string const appls = Sim("appls");
        if (appls.size() <= 3)
            return false;
        std::string const stats = Sim("stats " + appls.substr(appls.rfind(' ') + 1));
        size_t const at = stats.find("listen1=");
        return at != std::string::npos && stats.compare(stats.find(',', at), 4, ",0x0") != 0;
    }
    // Writes total bytes in blocks and waits until they all arrived.
    bool Move(size_t total)
    {
        std::string const block(kBlock, 'd');
        size_t const before = Received.Bytes;
        for (size_t at = 0; at < total; at += kBlock) {
            if (!A->DevWrite(block.data(), kBlock))
                return false;
        }
        return Received.WaitFor(before + total, 60000);
    }
};

// Moves total bytes over the call at each iteration; a call that is not
// up, or data that does not arrive, fails the run with its reason.
void Measure(benchmark::State& state, CALL& call, size_t total, char const* noCall)
{
    if (!call.Up) {
        state.SkipWithError(noCall);
        return;
    }
    for (auto _ : state) {
        if (!call.Move(total)) {
            state.SkipWithError("the data did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_IsdnSimulator(benchmark::State& state)
{
    Sim("reset");
    CALL call;
    Measure(state, call, kTotal, "no call on the simulator");
}

// The reference: the same blocks through a socket pair, at most 5 of them
// unacknowledged, the receiver answering each with one byte.
void BM_SocketpairWindow(benchmark::State& state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    for (auto _ : state) {
        std::thread receiver([&] {
            std::vector<char> buf(kBlock);
            for (size_t got = 0; got < kTotal; got += kBlock) {
                for (int n = 0; n < kBlock;) {
                    ssize_t const r = read(sv[1], buf.data() + n, static_cast<size_t>(kBlock - n));
                    if (r <= 0)
                        return;
                    n += static_cast<int>(r);
                }
                char const ack = 1;
                if (write(sv[1], &ack, 1) != 1)
                    return;
            }
        });
        std::string const block(kBlock, 'd');
        int open = 0;
        for (size_t sent = 0; sent < kTotal; sent += kBlock) {
            while (open >= kWindow) {
                char ack;
                if (read(sv[0], &ack, 1) != 1)
                    break;
                --open;
            }
            if (write(sv[0], block.data(), kBlock) != kBlock)
                break;
            ++open;
        }
        while (open > 0) {
            char ack;
            if (read(sv[0], &ack, 1) != 1)
                break;
            --open;
        }
        receiver.join();
    }
    close(sv[0]);
    close(sv[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_IsdnThrottled(benchmark::State& state)
{
    Sim("reset");
    Sim("throttle " + std::to_string(kLineRate));
    CALL call;
    Measure(state, call, kThrottledTotal, "no call on the simulator");
    Sim("throttle 0");
}

// The same through the CAPI over TCP to a router on 127.0.0.1.
void BM_IsdnRouter(benchmark::State& state)
{
    Sim("reset");
    isdntest::ROUTER router;
    SetZavuvIp(router.Address().c_str());
    CALL call("1F 0");
    Measure(state, call, kTotal, "no call through the router");
}

void BM_IsdnRouterThrottled(benchmark::State& state)
{
    Sim("reset");
    Sim("throttle " + std::to_string(kLineRate));
    isdntest::ROUTER router;
    SetZavuvIp(router.Address().c_str());
    CALL call("1F 0");
    Measure(state, call, kThrottledTotal, "no call through the router");
    Sim("throttle 0");
}

// The reference of the throttled line: the bytes' time at the line rate.
void BM_LineRate(benchmark::State& state)
{
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::nanoseconds(kThrottledTotal * 1000000000LL / kLineRate));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kThrottledTotal));
}

} // namespace

BENCHMARK(BM_IsdnSimulator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketpairWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IsdnThrottled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LineRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_IsdnRouter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IsdnRouterThrottled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    setenv("QOR_CAPI_BACKEND", "sim", 1);
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_IsdnSimulator/real_time", "BM_SocketpairWindow/real_time");
    reporter.AddPair("BM_IsdnThrottled/iterations:2/real_time", "BM_LineRate/iterations:2/real_time");
    reporter.AddPair("BM_IsdnRouter/real_time", "BM_IsdnSimulator/real_time");
    reporter.AddPair("BM_IsdnRouterThrottled/iterations:2/real_time", "BM_LineRate/iterations:2/real_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
