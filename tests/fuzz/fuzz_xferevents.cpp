// libFuzzer entry for the transfer host of a whole headless session on the
// loopback device, with the X/Y/Zmodem and Kermit modules in the stage:
//  - received bytes in pieces the input chooses, through the session's
//    received-data road, which watches them for the modules' triggers
//    (wildcards, the 64-byte history, bytes given back); every start fails
//    (the download folder does not exist, no upload file is picked), so a
//    trigger must stay text and never start again by itself: the road
//    must come to rest and no transfer state may stay;
//  - sequences of progress events as a plug-in sends them, their values
//    from the input (texts, flags and counters as real objects, numbers
//    of any size), between the window's opening and its closing: the
//    window must close and keep no flag or counter.
// Run it with the build's stage (QOR_STAGE_DIR, the build's by default),
// as tests/README.md says (the leak suppressions of fontconfig need the
// full unwinder: fontconfig has no frame pointers).
#include "plugins/sdk/filetransferapi.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        fprintf(stderr, "fuzz_xferevents: the check at line %d failed\n", line);
        abort();
    }
}

class READER {
public:
    READER(uint8_t const* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    std::string Take(size_t n)
    {
        n = std::min(n, Size - At);
        std::string out(reinterpret_cast<char const*>(Data + At), n);
        At += n;
        return out;
    }
    uint64_t Number(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | Byte();
        return v;
    }

private:
    uint8_t const* Data;
    size_t Size;
    size_t At = 0;
};

HEADLESSSESSION& Session()
{
    static HEADLESSSESSION* session = [] {
        // A private home: the session's settings never reach the user's.
        char home[] = "/tmp/fuzz-xfer-XXXXXX";
        Check(mkdtemp(home) != nullptr);
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", home, 1);
        setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
        // The session loads and unloads its bundles (every one of the
        // folder, to learn their modules); the fuzzer keeps counters in
        // their memory, so they all stay mapped for good.
        std::string const plugins = std::string(getenv("QOR_STAGE_DIR")) + "/lib/qor/PlugIns";
        int bundles = 0;
        if (DIR* dir = opendir(plugins.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string const name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
                    Check(dlopen((plugins + "/" + name).c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr);
                    ++bundles;
                }
            }
            closedir(dir);
        }
        Check(bundles >= 4);
        // The application base makes the program's folder the current one;
        // libFuzzer writes what it finds into the corpus folder it was given,
        // which may be relative to where it started.
        char started[4096];
        Check(getcwd(started, sizeof started) != nullptr);
        Check(HEADLESSSESSION::StartPlatform());
        auto* s = new HEADLESSSESSION(HEADLESSSESSION::OPTIONS{});
        Check(s->IsOpen());
        Check(chdir(started) == 0);
        // The private home goes when the run ends.
        static std::string const home_ = home;
        atexit([] { std::filesystem::remove_all(home_); });
        SESSION& sess = s->Session();
        sess.Prof.data.ZAutoDownload = 1;
        // The window closes at its end without waiting for OK.
        sess.Prof.data.ZNoWait = 1;
        snprintf(sess.Settings.data.DownloadPath, sizeof sess.Settings.data.DownloadPath, "%s/missing", home);
        sess.TransferLayer.MakeAbsPaths();
        return s;
    }();
    return *session;
}

// Received bytes through the road, with the triggers watched.
void Received(HEADLESSSESSION& run, READER& in)
{
    FILETRANSFER& x = run.Session().TransferLayer;
    while (!in.Empty()) {
        std::string const piece = in.Take(in.Byte() % 96 + 1);
        Check(run.Feed(piece));
        Check(run.WaitIdle(30000));
        Check(x.TransferType() == FILETRANSFER::TYPE_IDLE);
        Check(!run.Session().IsTransferActive());
    }
}

// A plug-in's progress events on the main thread, as the window gets them.
void Progress(HEADLESSSESSION& run, READER& in)
{
    FILETRANSFER& x = run.Session().TransferLayer;
    static XFRFLAG cancel{0}, skip{0};
    static XFRCOUNTER32 counter32{0};
    static XFRCOUNTER64 counter64{0};
    std::vector<std::string> texts; // alive until the window closed
    texts.reserve(256);
    auto text = [&] {
        texts.push_back(in.Take(in.Byte() % 300));
        return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(texts.back().c_str()));
    };
    x.TransferWin(PIPWIN_OPENWIN, text());
    for (int n = 0; n < 200 && !in.Empty() && texts.size() < texts.capacity(); ++n) {
        int const type = in.Byte() % 22; // the end (22, 23) comes last
        unsigned long long value = 0;
        uint8_t const how = in.Byte();
        switch (type) {
        case PIPWIN_OPENWIN:
        case PIPWIN_FILENAME:
        case PIPWIN_MESSAGE:
            value = text();
            break;
        case PIPWIN_CANCELFLAG:
            value = how & 1 ? reinterpret_cast<uintptr_t>(&cancel) : 0;
            break;
        case PIPWIN_SKIPFLAG:
            value = how & 1 ? reinterpret_cast<uintptr_t>(&skip) : 0;
            break;
        case PIPWIN_XFERCOUNTER32:
            counter32.store(static_cast<int32_t>(in.Number(4)));
            value = how & 1 ? reinterpret_cast<uintptr_t>(&counter32) : 0;
            break;
        case PIPWIN_XFERCOUNTER64:
            counter64.store(static_cast<int64_t>(in.Number(8)));
            value = how & 1 ? reinterpret_cast<uintptr_t>(&counter64) : 0;
            break;
        default:
            // Numbers of every size, those past 48 bits included (refused).
            value = in.Number(how % 9);
            break;
        }
        x.TransferWin(type, value);
        if (how & 0x80)
            run.RunUntil([] { return false; }, 1);
    }
    // The end as the frame sends it: the flags withdrawn, the window closed.
    x.TransferWin(PIPWIN_CANCELFLAG, 0);
    x.TransferWin(PIPWIN_SKIPFLAG, 0);
    x.TransferWin(PIPWIN_XFERCOUNTER64, 0);
    x.TransferWin(PIPWIN_CLOSEWIN, 0);
    Check(run.RunUntil([&] { return x.Window() == nullptr; }, 10000));
    Check(x.Progress().CancelFlag == nullptr && x.Progress().SkipFlag == nullptr);
    Check(x.Progress().Counter32 == nullptr && x.Progress().Counter64 == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    HEADLESSSESSION& run = Session();
    READER in(data, size);
    if (in.Byte() & 1)
        Progress(run, in);
    else
        Received(run, in);
    return 0;
}
