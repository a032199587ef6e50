// The jorvane bundle: Kermit over Debian's C-Kermit (see jorvane.h).
#include "outside/jorvane/jorvane.h"

#include "outside/jorvane/kermitframe.h"
#include "outside/xfrchild/xfrchild.h"

#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/encodings.h"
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
    {1213, "%s was not received completely.", "%s wurde nicht vollständig empfangen."},
    {1217, "The file name %s is too long.", "Der Dateiname %s ist zu lang."},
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
    Shown = shown;
    progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(shown));
    progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
    XFRPUMP pump(*Comm(), child);
    pump.Moved = &Counter;
    // The program's short packets of 95 and 96 characters, and those of a
    // C-Kermit at the far end, in the extended form that Kermits take.
    KERMITFRAME fromLine, fromProgram;
    pump.ToProgramFilter = &fromLine;
    pump.FromProgramFilter = &fromProgram;
    // What the far end writes after the exchange (a shell's prompt) is the
    // terminal's; what the program writes after it (its message of the
    // files) is not the far end's.
    fromLine.Tail(fromProgram);
    fromProgram.Tail(fromLine);
    bool const ended = pump.Run([this] { return query_break(); },
                                [](std::string const& line) {
                                    LOGIT("JORVANE kermit: %s\n", VisibleText(line).c_str());
                                });
    int const status = child.Wait(ended ? 5000 : 2000);
    progress(PIPWIN_XFERBYTE_FINAL, static_cast<unsigned long long>(Counter.load()));
    if (!ended)
        Cancelled();
    LOGIT("JORVANE::RunProgram: ended %d, status %d, packets mended %d from the line, %d from the program\n",
          ended ? 1 : 0, status, fromLine.Mended(), fromProgram.Mended());
    return ended && status == 0;
}

void JORVANE::FileDone(std::string const& path, long long size, bool first)
{
    // The program tells nothing while it runs: the line's bytes were the
    // progress, and each file gets its summary under its own name once the
    // program is done (the first one counts the whole time).
    if (!first) {
        progress(PIPWIN_STARTFILE, 0);
        progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(path.c_str()));
    } else if (path != Shown) {
        progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(path.c_str()));
    }
    progress(PIPWIN_FILESIZE, static_cast<unsigned long long>(size));
    progress(PIPWIN_XFERBYTE_FINAL, static_cast<unsigned long long>(size));
    // An empty file says so as a skipped one does: no summary.
    progress(PIPWIN_ENDFILE, static_cast<unsigned long long>(size));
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
        // The line's bytes under the first file's name: the program does
        // not say how far it came.
        progress(PIPWIN_ENDFILE, static_cast<unsigned long long>(Counter.load()));
        zperr("%s", GetString(1215));
        return false;
    }
    bool first = true;
    for (std::string const& f : files) {
        struct stat st {};
        FileDone(f, stat(f.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0, first);
        first = false;
        aftertransfer(f.c_str(), 0);
    }
    return true;
}

int JORVANE::Place(std::string const& folder, std::string const& entry, std::string const& proposed, bool first)
{
    char path[PATHSIZE];
    if (proposed.size() >= sizeof path) {
        zperr(GetString(1217), proposed.c_str());
        return PLACE_REFUSED;
    }
    memcpy(path, proposed.c_str(), proposed.size() + 1);
    struct stat st {};
    int const in = XfrOpenReceived(folder + "/" + entry, &st);
    if (in < 0) {
        zperr(GetString(1214), proposed.c_str());
        return PLACE_FAILED;
    }
    int const rc = checkpath(path, static_cast<long>(st.st_mtime), nullptr, 1);
    if (rc != XFRPATH_OK) {
        close(in);
        return rc == XFRPATH_SKIP ? PLACE_SKIPPED : PLACE_REFUSED;
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    if (!XfrStore(io, in, static_cast<long long>(st.st_size), path, false)) {
        zperr(GetString(1214), proposed.c_str());
        return PLACE_FAILED;
    }
    FileDone(path, static_cast<long long>(st.st_size), first);
    aftertransfer(path, 1);
    return PLACE_DONE;
}

std::map<std::string, JORVANE::LOGGED> JORVANE::ReadTransactions(std::string const& log)
{
    // "Receiving <the sender's name>", " local name: <path>", " complete,
    // size: <n>": one group per file, by the name it got in the folder.
    std::map<std::string, LOGGED> files;
    std::string const text = XfrReadSmallFile(log, 4 << 20);
    std::string sender, local;
    bool named = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string const line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Receiving ", 0) == 0) {
            sender = line.substr(10);
            local.clear();
            named = true;
        } else if (named && line.rfind(" local name: ", 0) == 0) {
            std::string const path = line.substr(13);
            size_t const slash = path.rfind('/');
            local = slash == std::string::npos ? path : path.substr(slash + 1);
            // A second group for the same file is not to be trusted.
            if (files.count(local))
                files[local].Doubtful = true;
            LOGGED& f = files[local];
            f.Sender = sender;
        } else if (named && !local.empty() && line.rfind(" complete, size: ", 0) == 0) {
            files[local].Complete = true;
            named = false;
        }
    }
    return files;
}

bool JORVANE::Receive(std::vector<std::string>&)
{
    // The program runs in a folder of its own below the private one; its
    // transaction log (which names what the sender called each file) lies
    // beside it, out of the sender's reach.
    XFRFOLDER folder;
    std::string const in = folder.Valid() ? folder.Name() + "/in" : std::string();
    if (!folder.Valid() || mkdir(in.c_str(), 0700) != 0) {
        zperr(GetString(1212), strerror(errno));
        Cancelled();
        return false;
    }
    // Path parts of a name are dropped by the program (it never writes
    // outside its folder); the host refuses the name the sender gave when
    // it had any. Names are taken as they come, and a name that comes
    // twice gets a new one rather than replacing the first.
    std::vector<std::string> const argv = {
        "kermit", "-Y", "-i", "-C",
        "set receive pathnames off, set file names literal, set file collision rename, "
        "log transactions ../transactions.log, receive, if fail exit 1, exit 0"};
    if (!RunProgram(argv, in, "Kermit", PIPWIN_DOWNLOAD)) {
        // No file was kept, and none has a name to show: no summary.
        progress(PIPWIN_ENDFILE, 0);
        zperr("%s", GetString(1215));
        return false;
    }
    // The program ended with success: each file it wrote is handed to the
    // host under the name the sender gave it.
    std::map<std::string, LOGGED> const logged = ReadTransactions(folder.Name() + "/transactions.log");
    std::vector<std::string> names;
    if (DIR* d = opendir(in.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    bool first = true;
    for (std::string const& name : names) {
        auto const found = logged.find(name);
        if (found == logged.end() || !found->second.Complete || found->second.Doubtful) {
            zperr(GetString(1213), name.c_str());
            ok = false;
            continue;
        }
        int const placed = Place(in, name, found->second.Sender, first);
        // A skipped file is no error, and no file that came: the window's
        // file and the transfer's start go to the next one that comes.
        first = first && placed != PLACE_DONE;
        ok = (placed == PLACE_DONE || placed == PLACE_SKIPPED) && ok;
        if (placed == PLACE_REFUSED)
            break;
    }
    // The file the window showed ends although none was kept.
    if (first)
        progress(PIPWIN_ENDFILE, 0);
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
