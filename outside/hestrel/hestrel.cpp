// The hestrel bundle: X-, Y- and Zmodem over Debian's lrzsz (see hestrel.h).
#include "outside/hestrel/hestrel.h"

#include "outside/xfrchild/xfrchild.h"

#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/logit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kXmodem = 0;
constexpr int kYmodem = 1;
constexpr int kZmodem = 2;
// The host's path buffers (CheckPath).
constexpr size_t PATHSIZE = 260;

// The texts of the frame's table this bundle uses.
constexpr TRANSFERFRAME::TEXT kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {1212, "The transfer program could not be started: %s", "Das Übertragungsprogramm ließ sich nicht starten: %s"},
    {1213, "%s was not received completely.", "%s wurde nicht vollständig empfangen."},
    {1214, "%s could not be stored.", "%s ließ sich nicht speichern."},
    {1215, "The transfer failed.", "Die Übertragung ist fehlgeschlagen."},
    {0, nullptr, nullptr},
};

TRANSFERFRAME::SETUP const kSetup[3] = {
    {"HESTREL", "Xmodem", 0, "Upload Xmodem", "Download Xmodem", kTexts},
    {"HESTREL", "Ymodem", 1, "Upload Ymodem", "Download Ymodem", kTexts},
    {"HESTREL", "Zmodem", 2, "Upload Zmodem", "Download Zmodem", kTexts},
};

// ZRQINIT (the sender is ready: a download starts) and ZRINIT (the
// receiver is ready: an upload starts), as sz and rz send them first.
constexpr char kZrqinit[] = "**\x18" "B00";
constexpr char kZrinit[] = "**\x18" "B01";

// The text after a prefix up to the line's end, without trailing blanks.
bool After(std::string const& line, char const* prefix, std::string* rest)
{
    size_t const at = line.find(prefix);
    if (at == std::string::npos)
        return false;
    std::string text = line.substr(at + strlen(prefix));
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    *rest = text;
    return true;
}

// The name proper of a path.
std::string BaseName(std::string const& path)
{
    size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

HESTREL::HESTREL(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup[sub]), Id(sub)
{
    if (Id == kXmodem) {
        UploadOptions = XFROPT_BINARY;
        DownloadOptions = XFROPT_BINARY;
    } else {
        UploadOptions = XFROPT_BINARY | XFROPT_MULTIPLE;
        DownloadOptions = XFROPT_BINARY | XFROPT_SENDERNAMES;
    }
    if (Id == kZmodem) {
        DownloadOptions |= XFROPT_GIVEBACK;
        UploadOptions |= XFROPT_GIVEBACK;
        AutoDownloadSeqLen = static_cast<int32_t>(sizeof kZrqinit - 1);
        memcpy(AutoDownloadSeq, kZrqinit, sizeof kZrqinit - 1);
        AutoUploadSeqLen = static_cast<int32_t>(sizeof kZrinit - 1);
        memcpy(AutoUploadSeq, kZrinit, sizeof kZrinit - 1);
    }
}

char const* HESTREL::SendProgram(int id)
{
    return id == kXmodem ? "sx" : id == kYmodem ? "sb" : "sz";
}

char const* HESTREL::ReceiveProgram(int id)
{
    return id == kXmodem ? "rx" : id == kYmodem ? "rb" : "rz";
}

bool HESTREL::Run(int flags, std::vector<std::string>& names)
{
    return (flags & FLAG_DOWNLOAD) ? Receive(names) : Send(names);
}

void HESTREL::Cancelled()
{
    // Eight CANs end the far end's side of the protocol, the backspaces
    // take them off a line editor's buffer.
    static char const kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
    sendline(kCancel, static_cast<int>(sizeof kCancel - 1));
}

void HESTREL::EndFile(FILE_& f, bool whole)
{
    if (!f.Started)
        return;
    long long const done = whole ? f.Size : Counter.load();
    progress(PIPWIN_XFERBYTE_FINAL, static_cast<unsigned long long>(done));
    progress(PIPWIN_ENDFILE, static_cast<unsigned long long>(done));
    f.Started = false;
}

bool HESTREL::Send(std::vector<std::string>& names)
{
    std::vector<std::string> files;
    for (std::string const& name : names) {
        if (name.empty())
            continue;
        char path[PATHSIZE];
        if (name.size() >= sizeof path) {
            zperr(GetString(1214), name.c_str());
            continue;
        }
        memcpy(path, name.c_str(), name.size() + 1);
        if (checkpath(path, 0, nullptr, 0) != 0)
            continue;
        files.push_back(path);
        if (Id == kXmodem)
            break; // one file
    }
    if (files.empty())
        return false;
    XFRCHILD child;
    XFRCHILD::OPTIONS options;
    options.Argv = {SendProgram(Id), "-vv"};
    if (Id != kYmodem)
        options.Argv.push_back("-b");
    // The files follow an end of the options, so a name that starts with
    // "-" stays a name.
    options.Argv.push_back("--");
    for (std::string const& f : files)
        options.Argv.push_back(f);
    if (!child.Start(options)) {
        zperr(GetString(1212), child.Error.c_str());
        return false;
    }
    FILE_ current;
    size_t next = 0; // the file the program takes up next
    Counter.store(0);
    auto startFile = [&](std::string const& named) {
        EndFile(current, true);
        // The program names its file by what it sends; the local path is
        // the next one of the list.
        current = FILE_();
        current.Name = named;
        current.Path = next < files.size() ? files[next] : named;
        if (next < files.size())
            ++next;
        struct stat st {};
        current.Size = stat(current.Path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        current.Started = true;
        Counter.store(0);
        progress(PIPWIN_DIRECTION, PIPWIN_UPLOAD);
        progress(PIPWIN_STARTFILE, 0);
        progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(current.Path.c_str()));
        progress(PIPWIN_FILESIZE, static_cast<unsigned long long>(current.Size));
        progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
    };
    std::vector<std::string> sent;
    if (!Comm())
        return false;
    XFRPUMP pump(*Comm(), child);
    bool const ended = pump.Run([this] { return query_break(); },
                                [&](std::string const& line) {
                                    LOGIT("HESTREL %s: %s\n", options.Argv[0].c_str(), line.c_str());
                                    std::string rest;
                                    long long done = 0, total = 0;
                                    if (After(line, "Sending:", &rest)) {
                                        if (current.Started)
                                            sent.push_back(current.Path);
                                        startFile(rest);
                                    } else if (XfrProgress(line, "Bytes Sent:", &done, &total)) {
                                        Counter.store(done);
                                    } else if (line.find("cannot open") != std::string::npos ||
                                               line.find("rror") != std::string::npos) {
                                        zperr("%s", line.c_str());
                                    }
                                });
    int const status = child.Wait(ended ? 5000 : 2000);
    bool const ok = ended && status == 0;
    if (!ended) {
        Cancelled();
        EndFile(current, false);
        return false;
    }
    if (ok && current.Started) {
        sent.push_back(current.Path);
    } else if (Id == kXmodem && ok && files.size() == 1 && sent.empty()) {
        // sx names no file: the one file went.
        sent.push_back(files[0]);
    }
    EndFile(current, ok);
    for (std::string const& path : sent)
        aftertransfer(path.c_str(), 0);
    if (!ok)
        zperr("%s", GetString(1215));
    return ok;
}

bool HESTREL::Place(FILE_ const& f, std::string const& target, bool targetIsFile)
{
    // The host confines the name and decides about a file that exists;
    // it answers the path to write.
    char path[PATHSIZE];
    std::string const proposed = targetIsFile ? target : f.Name;
    if (proposed.size() >= sizeof path)
        return false;
    memcpy(path, proposed.c_str(), proposed.size() + 1);
    struct stat st {};
    int const in = XfrOpenReceived(f.Path, &st);
    if (in < 0) {
        zperr(GetString(1214), f.Name.c_str());
        return false;
    }
    int wantresume = 0;
    if (checkpath(path, static_cast<long>(st.st_mtime), &wantresume, 1) != 0) {
        close(in);
        return true; // skipped: not an error of the transfer
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    if (!XfrStore(io, in, static_cast<long long>(st.st_size), path, wantresume != 0)) {
        zperr(GetString(1214), f.Name.c_str());
        return false;
    }
    aftertransfer(path, 1);
    return true;
}

bool HESTREL::Receive(std::vector<std::string>& names)
{
    // Xmodem names no file: the host's file name is the target; the others
    // write the sender's names into the host's folder.
    bool const named = Id == kXmodem;
    std::string const target = names.empty() ? std::string() : names[0];
    if (named && target.empty())
        return false;
    XFRFOLDER folder;
    if (!folder.Valid()) {
        zperr(GetString(1212), strerror(errno));
        Cancelled();
        return false;
    }
    XFRCHILD child;
    XFRCHILD::OPTIONS options;
    options.Folder = folder.Name();
    // Restricted mode: no path out of the folder.
    options.Argv = {ReceiveProgram(Id), "-vv", "-R"};
    if (Id != kYmodem)
        options.Argv.push_back("-b");
    std::string const local = named ? BaseName(target) : std::string();
    if (named) {
        options.Argv.push_back("--");
        options.Argv.push_back(local.empty() ? std::string("xmodem.bin") : local);
    }
    if (!child.Start(options)) {
        zperr(GetString(1212), child.Error.c_str());
        Cancelled();
        return false;
    }
    FILE_ current;
    bool placedAll = true;
    Counter.store(0);
    auto place = [&](FILE_& f) {
        // A file whose size the sender announced is whole only with that
        // size (the program may give up on a file and go on with the next).
        struct stat st {};
        bool const whole = lstat(f.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           (f.Announced < 0 || static_cast<long long>(st.st_size) == f.Announced);
        EndFile(f, whole);
        if (!whole) {
            zperr(GetString(1213), f.Name.c_str());
            placedAll = false;
        } else if (!Place(f, target, named)) {
            placedAll = false;
        }
    };
    auto startFile = [&](std::string const& named_) {
        current = FILE_();
        current.Name = named_;
        current.Path = folder.Name() + "/" + BaseName(named_);
        current.Started = true;
        Counter.store(0);
        progress(PIPWIN_DIRECTION, PIPWIN_DOWNLOAD);
        progress(PIPWIN_STARTFILE, 0);
        progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(current.Name.c_str()));
        progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
    };
    if (named)
        startFile(options.Argv.back());
    if (!Comm())
        return false;
    XFRPUMP pump(*Comm(), child);
    bool const ended = pump.Run([this] { return query_break(); },
                                [&](std::string const& line) {
                                    LOGIT("HESTREL %s: %s\n", options.Argv[0].c_str(), line.c_str());
                                    std::string rest;
                                    long long done = 0, total = 0;
                                    if (!named && After(line, "Receiving:", &rest)) {
                                        // The program takes up the next file only
                                        // once the last one is whole.
                                        if (current.Started)
                                            place(current);
                                        startFile(rest);
                                    } else if (XfrProgress(line, "Bytes received:", &done, &total)) {
                                        if (current.Started && current.Size != total) {
                                            current.Size = total;
                                            current.Announced = total;
                                            progress(PIPWIN_FILESIZE, static_cast<unsigned long long>(total));
                                        }
                                        Counter.store(done);
                                    }
                                });
    int const status = child.Wait(ended ? 5000 : 2000);
    if (!ended || status != 0) {
        // Cut off: the file in the private folder goes with it.
        if (!ended)
            Cancelled();
        if (current.Started) {
            EndFile(current, false);
            zperr(GetString(1213), current.Name.c_str());
        } else {
            zperr("%s", GetString(1215));
        }
        return false;
    }
    if (current.Started) {
        struct stat st {};
        if (current.Announced < 0 && lstat(current.Path.c_str(), &st) == 0)
            current.Size = static_cast<long long>(st.st_size);
        place(current);
    }
    return placedAll;
}

QOR_PLUGIN_ENTRY int HESTREL_Intro(int version, char* names, int* ids)
{
    if (version != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "Xmodem\0Ymodem\0Zmodem";
    memcpy(names, text, sizeof text);
    ids[0] = kXmodem;
    ids[1] = kYmodem;
    ids[2] = kZmodem;
    return 3;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* HESTREL_Initialize(SUBSYSINITDATA const& init, int sub)
{
    if (sub < 0 || sub > 2)
        return nullptr;
    return new HESTREL(init, sub);
}
