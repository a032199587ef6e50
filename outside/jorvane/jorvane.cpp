// The jorvane bundle: Kermit over Debian's C-Kermit (see jorvane.h).
#include "outside/jorvane/jorvane.h"

#include "outside/xfrchild/xfrchild.h"

#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKermit = 4;
// The host's path buffers (CheckPath).
constexpr size_t PATHSIZE = 260;

constexpr TRANSFERFRAME::TEXT kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {1212, "The transfer program could not be started: %s", "Das Übertragungsprogramm ließ sich nicht starten: %s"},
    {1214, "%s could not be stored.", "%s ließ sich nicht speichern."},
    {1215, "The transfer failed.", "Die Übertragung ist fehlgeschlagen."},
    {1216, "%s cannot be sent.", "%s lässt sich nicht senden."},
    {0, nullptr, nullptr},
};

TRANSFERFRAME::SETUP const kSetup = {"JORVANE", "Kermit", kKermit, "Upload Kermit", "Download Kermit", kTexts};

// A Send-Init packet: SOH, its length (any), sequence 0 (" "), type "S".
constexpr char kSendInit[] = "\x01\xff S";

} // namespace

JORVANE::JORVANE(SUBSYSINITDATA const& init, int) : TRANSFERFRAME(init, 0, kSetup)
{
    UploadOptions = XFROPT_BINARY | XFROPT_MULTIPLE;
    DownloadOptions = XFROPT_BINARY | XFROPT_SENDERNAMES | XFROPT_GIVEBACK;
    AutoDownloadSeqLen = static_cast<int32_t>(sizeof kSendInit - 1);
    memcpy(AutoDownloadSeq, kSendInit, sizeof kSendInit - 1);
}

bool JORVANE::Run(int flags, std::vector<std::string>& names)
{
    return (flags & FLAG_DOWNLOAD) ? Receive(names) : Send(names);
}

void JORVANE::Cancelled()
{
    // Three ^C end C-Kermit's packet mode on the far end.
    static char const kCancel[] = "\x03\x03\x03";
    sendline(kCancel, static_cast<int>(sizeof kCancel - 1));
}

bool JORVANE::RunProgram(std::vector<std::string> const& argv, std::string const& folder, char const* shown,
                         int direction)
{
    XFRCHILD child;
    XFRCHILD::OPTIONS options;
    options.Argv = argv;
    options.Folder = folder;
    options.Terminal = true;
    if (!Comm() || !child.Start(options)) {
        zperr(GetString(1212), child.Error.c_str());
        Cancelled();
        return false;
    }
    Counter.store(0);
    progress(PIPWIN_DIRECTION, static_cast<unsigned long long>(direction));
    progress(PIPWIN_STARTFILE, 0);
    progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(shown));
    progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
    XFRPUMP pump(*Comm(), child);
    pump.Moved = &Counter;
    bool const ended = pump.Run([this] { return query_break(); },
                                [](std::string const& line) { LOGIT("JORVANE kermit: %s\n", line.c_str()); });
    int const status = child.Wait(ended ? 5000 : 2000);
    long long const moved = Counter.load();
    progress(PIPWIN_XFERBYTE_FINAL, static_cast<unsigned long long>(moved));
    progress(PIPWIN_ENDFILE, static_cast<unsigned long long>(moved));
    if (!ended)
        Cancelled();
    LOGIT("JORVANE::RunProgram: ended %d, status %d\n", ended ? 1 : 0, status);
    return ended && status == 0;
}

bool JORVANE::Send(std::vector<std::string>& names)
{
    std::vector<std::string> files;
    for (std::string const& name : names) {
        if (name.empty())
            continue;
        char path[PATHSIZE];
        if (name.size() >= sizeof path) {
            zperr(GetString(1216), name.c_str());
            continue;
        }
        memcpy(path, name.c_str(), name.size() + 1);
        if (checkpath(path, 0, nullptr, 0) == 0)
            files.push_back(path);
    }
    if (files.empty())
        return false;
    std::vector<std::string> argv = {"kermit", "-Y", "-i", "-s"};
    argv.insert(argv.end(), files.begin(), files.end());
    bool const ok = RunProgram(argv, std::string(), files[0].c_str(), PIPWIN_UPLOAD);
    if (!ok) {
        zperr("%s", GetString(1215));
        return false;
    }
    for (std::string const& f : files)
        aftertransfer(f.c_str(), 0);
    return true;
}

bool JORVANE::Place(std::string const& folder, std::string const& name)
{
    char path[PATHSIZE];
    if (name.size() >= sizeof path)
        return false;
    memcpy(path, name.c_str(), name.size() + 1);
    struct stat st {};
    int const in = XfrOpenReceived(folder + "/" + name, &st);
    if (in < 0)
        return false;
    if (checkpath(path, static_cast<long>(st.st_mtime), nullptr, 1) != 0) {
        close(in);
        return true; // skipped
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    if (!XfrStore(io, in, static_cast<long long>(st.st_size), path, false)) {
        zperr(GetString(1214), name.c_str());
        return false;
    }
    aftertransfer(path, 1);
    return true;
}

bool JORVANE::Receive(std::vector<std::string>&)
{
    XFRFOLDER folder;
    if (!folder.Valid()) {
        zperr(GetString(1212), strerror(errno));
        Cancelled();
        return false;
    }
    if (!RunProgram({"kermit", "-Y", "-i", "-r"}, folder.Name(), "Kermit", PIPWIN_DOWNLOAD)) {
        zperr("%s", GetString(1215));
        return false;
    }
    // The program ended with success: every file it wrote is whole.
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.Name().c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (std::string const& name : names)
        ok = Place(folder.Name(), name) && ok;
    return ok;
}

QOR_PLUGIN_ENTRY int JORVANE_Intro(int version, char* names, int* ids)
{
    return TRANSFERFRAME::Intro(version, names, ids, "Kermit", kKermit);
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* JORVANE_Initialize(SUBSYSINITDATA const& init, int sub)
{
    return sub == 0 ? new JORVANE(init, sub) : nullptr;
}
