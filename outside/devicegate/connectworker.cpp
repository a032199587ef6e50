#include "outside/devicegate/connectworker.h"

#include <chrono>
#include <dlfcn.h>

namespace {

// Tries of a tenth of a second each before a worker is left to itself.
constexpr int kEndTries = 40;

// Keeps this module's code loaded for good: a worker that could not be
// stopped in time still runs in it.
void KeepModuleLoaded()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&KeepModuleLoaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

void CONNECTWORKER::Start(std::function<void()> work)
{
    Thread = std::thread([this, work = std::move(work)] {
        // The work holds the record this worker stands in: `this` lives
        // until the lambda, and the work with it, is gone.
        work();
        std::lock_guard<std::mutex> guard(Lock);
        Done = true;
        Cv.notify_all();
    });
}

bool CONNECTWORKER::End(std::function<void()> const& drop)
{
    if (!Thread.joinable())
        return true;
    bool done = false;
    for (int i = 0; i < kEndTries && !done; ++i) {
        drop();
        std::unique_lock<std::mutex> guard(Lock);
        done = Cv.wait_for(guard, std::chrono::milliseconds(100), [&] { return Done; });
    }
    if (done) {
        Thread.join();
        return true;
    }
    KeepModuleLoaded();
    Thread.detach();
    return false;
}
