// An HTTP GET of 64 MiB from a local python3 server through WEBGET next to
// curl fetching the same URL into /dev/null, in the same run and from the
// same server. Goal: WEBGET at least 0.8x curl's speed (time ratio at most
// 1.25).
#include "bench/support/ratio.h"
#include "tests/velmot/channels/channeltest.h"
#include "velmot/channels/webget.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long kBytes = 64L << 20;

// The server runs for the whole process; its standard input is never
// closed here, it ends with the process.
std::string const& Host()
{
    static std::string const host = [] {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            abort();
        if (chtest::Spawn({"/usr/bin/python3", QOR_HTTP_PEER}, in[0], out[1], -1, false) < 0)
            abort();
        close(out[1]);
        std::string const line = chtest::ReadUntilLine(out[0], "", 15000);
        if (atoi(line.c_str()) <= 0)
            abort();
        return "127.0.0.1:" + line.substr(0, line.find_first_of("\r\n"));
    }();
    return host;
}

std::string const kDoc = "/big?n=" + std::to_string(kBytes);

void BM_WebGet(benchmark::State& state)
{
    WEBGET web(nullptr, 0);
    STRING out;
    for (auto _ : state) {
        if (web.Get(Host().c_str(), kDoc.c_str(), out) != 200 || out.Length() < kBytes) {
            state.SkipWithError("the GET failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_Curl(benchmark::State& state)
{
    std::string const url = "http://" + Host() + kDoc;
    int const null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (auto _ : state) {
        pid_t const pid = chtest::Spawn({"/usr/bin/curl", "-s", "-o", "/dev/null", url}, null, null, -1, false);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    close(null);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

BENCHMARK(BM_Curl)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebGet)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_WebGet/iterations:8/real_time", "BM_Curl/iterations:8/real_time");
    return benchsupport::RunWithRatios(argc, argv, reporter);
}
