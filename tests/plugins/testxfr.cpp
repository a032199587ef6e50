// A transfer bundle for the tests of a session's end, with the type word's
// entry points xfr_Intro and xfr_Initialize, so it can be laid out under
// any module file name. It offers protocol 3 ("Sealink") on the transfer
// frame, and its transfer is deaf to the cancel, as a protocol caught in a
// call that does not return: it waits until the test lets it go (custom
// event "RELEASE"; at most 30 s). Then it goes on as such a protocol does
// when the call returns at last: a line to the transfer window, a look at
// the line, and the end of the transfer (failed).
// Custom events:
//   "RELEASE"   the waiting transfer goes on (one given before the
//               transfer waits is kept for it)
//   "STATE"     answer: "idle", "stuck" (waiting), "woken" or "ended"
#include "plugins/xfr/transferframe.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kProtocol = 3;
// The longest wait for the test's word: a test that never gives it still
// ends.
constexpr auto kLongestWait = std::chrono::seconds(30);

TRANSFERFRAME::TEXT const kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {0, nullptr, nullptr},
};

TRANSFERFRAME::SETUP const kSetup = {
    "TESTXFR", "Sealink", kProtocol, "Upload Test", "Download Test", kTexts,
};

class TESTXFR final : public TRANSFERFRAME {
public:
    TESTXFR(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup)
    {
        UploadOptions = 6;    // binary, several files
        DownloadOptions = 10; // binary, the sender names the files
    }
    ~TESTXFR() override
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Closing = true;
            Changed.notify_all();
        }
        JoinTransferThread();
    }

    int HandleCustomEvent(char const* text, char* answer, int size, void*) override
    {
        std::string const name = text ? text : "";
        if (name == "RELEASE") {
            Release();
            return 1;
        }
        if (name == "STATE") {
            std::lock_guard<std::mutex> guard(Lock);
            if (answer && size > 0)
                snprintf(answer, static_cast<size_t>(size), "%s", State);
            return 1;
        }
        return 0;
    }

protected:
    bool Run(int, std::vector<std::string>&) override
    {
        {
            std::unique_lock<std::mutex> lock(Lock);
            State = "stuck";
            Changed.wait_for(lock, kLongestWait, [this] { return Releases > 0 || Closing; });
            if (Releases > 0)
                --Releases;
            State = "woken";
        }
        // What a protocol does when its call returns: it says so, looks at
        // the line and gives up.
        vfile("the call returned");
        readline(1);
        SetState("ended");
        return false;
    }

private:
    void Release()
    {
        std::lock_guard<std::mutex> guard(Lock);
        ++Releases;
        Changed.notify_all();
    }
    void SetState(char const* state)
    {
        std::lock_guard<std::mutex> guard(Lock);
        State = state;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    int Releases = 0;
    bool Closing = false;
    char const* State = "idle";
};

} // namespace

QOR_PLUGIN_ENTRY int xfr_Intro(int version, char* names, int* ids)
{
    return TRANSFERFRAME::Intro(version, names, ids, "Sealink", kProtocol);
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* xfr_Initialize(SUBSYSINITDATA const& init, int sub)
{
    return new TESTXFR(init, sub);
}
