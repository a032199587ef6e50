/*
 * Joins the SEAlink engine to the program's transfer frame and to the session's line. Upload and
 * Download switch the host to binary and pass the option letters' flags to ManageTransfer, which
 * later calls Run on the frame's thread. Run sets the length of a protocol second and runs the
 * engine. The engine then reads and writes the line, checks for a cancel and places received files
 * through the PORT overrides below. The two entry points report the protocol to the host and make
 * the object.
 */
#include "plugins/sorbel/sealink.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/logit.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kSealink = 3;

// The table ends at the entry whose id is 0.
TRANSFERFRAME::TEXT const kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {0, nullptr, nullptr},
};

TRANSFERFRAME::SETUP const kSetup = {
    "SORBEL", "Sealink", kSealink, "Upload Sealink", "Download Sealink", kTexts,
    true,  // the window shows that the transfer runs
    false, // no line break on the terminal
    "Cancelling...",
};

// The longest path the host's CheckPath hands back.
constexpr size_t kPathMax = 4096;
// The line is read in slices of this length, so that a cancel is seen.
constexpr int kSliceMs = 100;

} // namespace

SORBEL::SORBEL(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup)
{
    UploadOptions = 6;
    DownloadOptions = 10;
}

// Each letter counts wherever it appears in the text, and a null text gives no flags. For example,
// "od" gives FLAG_NOOVERDRIVE | FLAG_LEVEL3.
int SORBEL::OptionFlags(char const* options)
{
    int flags = 0;
    if (options) {
        if (strchr(options, 'o'))
            flags |= sorbel::SEALINK::FLAG_NOOVERDRIVE;
        if (strchr(options, 'f'))
            flags |= sorbel::SEALINK::FLAG_NOSLIDING;
        if (strchr(options, 'd'))
            flags |= sorbel::SEALINK::FLAG_LEVEL3;
    }
    return flags;
}

int SORBEL::Upload(char const* options, int count, char const** names, signed char)
{
    if (FILETRANSFERAPI* host = Host())
        host->SetBinary(1);
    return ManageTransfer(FLAG_ALWAYS | FLAG_UPLOAD | OptionFlags(options), count, names);
}

int SORBEL::Download(char const* options, int count, char const** names, signed char)
{
    // A download takes exactly one name, the target folder. Any other count returns 1 and starts
    // no transfer.
    if (count != 1) {
        AssertMsg(0, "n==1", __FILE__, __LINE__, "a download takes the target folder alone");
        return 1;
    }
    if (FILETRANSFERAPI* host = Host())
        host->SetBinary(1);
    return ManageTransfer(FLAG_ALWAYS | FLAG_DOWNLOAD | OptionFlags(options), count, names);
}

bool SORBEL::Run(int flags, std::vector<std::string>& names)
{
    LOGIT("SORBEL::Sealink flags %x, %zu names\n", flags, names.size());
    int second = 1000;
    if (char const* hook = getenv("QOR_SEALINK_SECOND_MS"))
        second = atoi(hook) > 0 ? atoi(hook) : 1000;
    Engine.SetSecondMs(second);
    bool const ok = Engine.Sealink(flags, names);
    LOGIT("SORBEL::Sealink done, %s\n", ok ? "success" : "failure");
    return ok;
}

// ---------------------------------------------------------------------------
// The line

int SORBEL::Get(int ms)
{
    COMMAPI* comm = Comm();
    if (!comm)
        return -1;
    int left = ms;
    for (;;) {
        // The wait is split into slices of at most kSliceMs so that a cancel is seen between them.
        // ms = 250 waits 100, 100 and then 50 before returning -1. ms = 0 polls once and returns
        // -1.
        int const slice = left < kSliceMs ? left : kSliceMs;
        int const c = comm->WaitChar(slice);
        if (c != COMM_NOCHAR) {
            if (DebugBytes())
                if (FILETRANSFERAPI* host = Host())
                    host->logdebugbyte("SORBEL", 'i', static_cast<char>(c));
            // Only the low byte is returned, so a received byte is 0 to 255 and never collides
            // with the -1 of no byte.
            return c & 0xFF;
        }
        check_break();
        left -= slice;
        if (left <= 0 || query_break())
            return -1;
    }
}

void SORBEL::Put(char const* data, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        sendline(data[i]);
}

void SORBEL::Purge(int ms)
{
    if (COMMAPI* comm = Comm())
        comm->PurgeLine(ms, 0);
}

bool SORBEL::Cancelled()
{
    check_break();
    return query_break();
}

long long SORBEL::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SORBEL::Sleep(int ms)
{
    // A pause ends early when the user cancels.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The pause is checked in steps of at most 20 ms, so it can end up to one step late.
    while (std::chrono::steady_clock::now() < end && !query_break())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
}

int SORBEL::Target(std::string const& name, time_t mtime, std::string& path)
{
    // The host confines the name to the transfer's folder (or refuses it,
    // with the reason in the window) and applies the session's policy for
    // existing files.
    std::vector<char> buf(kPathMax, '\0');
    // The name is copied into a buffer that checkpath may rewrite in place with the final path. It
    // is cut to kPathMax - 1 bytes.
    snprintf(buf.data(), buf.size(), "%s", name.c_str());
    int const rc = checkpath(buf.data(), static_cast<long>(mtime), nullptr, 1);
    if (rc == XFRPATH_REFUSED)
        return TARGET_REFUSED;
    if (rc != XFRPATH_OK)
        return TARGET_SKIP;
    path = buf.data();
    // A path that checkpath accepted but left empty is skipped rather than used.
    return path.empty() ? TARGET_SKIP : TARGET_OK;
}

// ---------------------------------------------------------------------------
// Entry points

QOR_PLUGIN_ENTRY int SORBEL_Intro(int version, char* names, int* ids)
{
    return TRANSFERFRAME::Intro(version, names, ids, "Sealink", kSealink);
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* SORBEL_Initialize(SUBSYSINITDATA const& init, int sub)
{
    // Only sub-protocol 0 exists. An exception while the object is built becomes a null answer, so
    // none leaves the plug-in.
    if (sub != 0)
        return nullptr;
    try {
        return new SORBEL(init, sub);
    } catch (...) {
        return nullptr;
    }
}
