// The CPU time of the process and its reaped children (user and system),
// in seconds: the "cpu ms/MB" counters of the benchmarks that run peers.
#pragma once

#include <sys/resource.h>

namespace benchsupport {

inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    rusage k{};
    getrusage(RUSAGE_CHILDREN, &k);
    auto sec = [](timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime) + sec(k.ru_utime) + sec(k.ru_stime);
}

} // namespace benchsupport
