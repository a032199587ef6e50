// The hestrel bundle: X-, Y- and Zmodem over Debian's lrzsz (see hestrel.h).
#include "outside/hestrel/hestrel.h"

#include "outside/hestrel/ymodemtail.h"
#include "outside/hestrel/zmodemtail.h"
#include "outside/xfrchild/xfrchild.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kXmodem = 0;
constexpr int kYmodem = 1;
constexpr int kZmodem = 2;
// The host's path buffers (CheckPath).
constexpr size_t PATHSIZE = 260;
// How long an X- or Ymodem upload waits for the receiver's request before
// it asks for one.
constexpr int kPokeMs = 300;
// A cancel is sent again while the sender still sends: this often at most,
// after this long a quiet line says it stopped; what it sends after the
// cancel is dropped for this long at most.
constexpr int kCancelRounds = 4;
constexpr int kCancelQuietMs = 700;
constexpr int kCancelSliceMs = 100;
constexpr int kCancelMaxMs = 8000;
// What a Zmodem upload sends ahead of the receiver's acknowledgements at
// most (sz asks for one every quarter of it). Unbounded, sz runs as far
// ahead as the line takes: over SSH that is the channel's whole window
// (2 MB) waiting in the far end's sshd, whose buffering then costs it a
// copy of all that waits for each packet that comes in, and the line
// runs at a tenth of its speed; a cancel also has all of it to wait out.
// A quarter of a megabyte keeps a line of some MB/s with a round trip of
// tens of milliseconds full.
constexpr int kZmodemWindow = 256 * 1024;

// The texts of the frame's table this bundle uses.
constexpr TRANSFERFRAME::TEXT kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {1212, "The transfer program could not be started: %s", "Das Übertragungsprogramm ließ sich nicht starten: %s"},
    {1213, "%s was not received completely.", "%s wurde nicht vollständig empfangen."},
    {1214, "%s could not be stored.", "%s ließ sich nicht speichern."},
    {1215, "The transfer failed.", "Die Übertragung ist fehlgeschlagen."},
    {1217, "The file name %s is too long.", "Der Dateiname %s ist zu lang."},
    {1218, "The connection ended before the transfer did.", "Die Verbindung endete vor der Übertragung."},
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

bool HESTREL::IsProgramError(std::string const& line) const
{
    // "rz: cannot open ...", "rz:\tSecurity Violation", "rz: x removed.";
    // not the program's farewell after it gave up.
    char const* program = IsDownload() ? ReceiveProgram(Id) : SendProgram(Id);
    size_t const n = strlen(program);
    return line.compare(0, n, program) == 0 && line.size() > n && line[n] == ':' &&
           line.find("caught signal") == std::string::npos;
}

void HESTREL::Cancelled()
{
    // Eight CANs end the far end's side of the protocol, the backspaces
    // take them (and the "*" before them) off a line editor's buffer. The
    // "*" (a header's first byte) reaches a Zmodem sender that empties its
    // input while it waits for a header.
    static char const kCancel[] = "*\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b";
    // What the sender still sends (its frames under way, its own cancel) is
    // the protocol's, not the terminal's: it is read and dropped here until
    // the line was quiet for a while, by the clock (the bytes in flight
    // arrive faster than any slice). A sender that still sends a whole
    // while later missed the cancel and is told again, a few times at
    // most; one that never stops is left to the terminal after a bound.
    using CLOCK = std::chrono::steady_clock;
    COMMAPI* comm = Comm();
    auto const start = CLOCK::now();
    long long dropped = 0;
    for (int round = 1;; ++round) {
        sendline(kCancel, static_cast<int>(sizeof kCancel - 1));
        if (!comm || LineLost())
            return;
        auto const sent = CLOCK::now();
        auto heard = sent;
        char buf[4096];
        for (;;) {
            int const n = comm->ReadData(buf, static_cast<int>(sizeof buf), kCancelSliceMs);
            if (n < 0)
                comm->ReadChar();
            auto const now = CLOCK::now();
            if (n != 0) {
                heard = now;
                dropped += std::max(n, 0);
            }
            if (now - heard >= std::chrono::milliseconds(kCancelQuietMs) || LineLost()) {
                LOGIT("HESTREL::Cancelled: the sender stopped (%lld bytes after the cancel, %d sent)\n", dropped,
                      round);
                return;
            }
            if (now - start >= std::chrono::milliseconds(kCancelMaxMs)) {
                LOGIT("HESTREL::Cancelled: the sender still sends after %lld bytes\n", dropped);
                return;
            }
            if (round < kCancelRounds && now - sent >= std::chrono::milliseconds(kCancelQuietMs))
                break; // still sending a whole while after the cancel
        }
    }
}

void HESTREL::EndFile(FILE_& f, bool whole, bool kept)
{
    if (!f.Started)
        return;
    long long const done = whole ? f.Size : Counter.load();
    progress(PIPWIN_XFERBYTE_FINAL, static_cast<unsigned long long>(done));
    // Only a file that came whole and was kept gets its summary (terminal,
    // calls log): a cancelled or cut one is no file that came.
    progress(PIPWIN_ENDFILE, whole && kept ? static_cast<unsigned long long>(done) : 0);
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
    if (Id == kZmodem) {
        options.Argv.push_back("-w");
        options.Argv.push_back(std::to_string(kZmodemWindow));
    }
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
    // X- and Ymodem: when the receiver's request to start came before the
    // program (to the terminal), a NUL makes it ask again at once instead
    // of in ten seconds; a receiver that asks now needs none.
    bool const poke = Id == kXmodem || Id == kYmodem;
    // Ymodem's end: the receiver's ACK of the closing block may never come
    // (see ymodemtail.h); sb then ends without sending it into the shell.
    YMODEMTAIL tail;
    if (Id == kYmodem) {
        pump.FromProgramFilter = &tail.FromSender();
        pump.ToProgramFilter = &tail.ToSender();
    }
    auto const started = std::chrono::steady_clock::now();
    std::atomic<bool> poked{false};
    bool const ended = pump.Run(
        [&] {
            if (poke && !poked.load() && pump.ToProgram() == 0 &&
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kPokeMs) &&
                !poked.exchange(true)) {
                LOGIT("HESTREL: no request of the receiver yet, a NUL asks for one\n");
                Comm()->WriteData("", 1);
            }
            return query_break();
        },
        [&](std::string const& line) {
            LOGIT("HESTREL %s: %s\n", options.Argv[0].c_str(), VisibleText(line).c_str());
            std::string rest;
            long long done = 0, total = 0;
            if (After(line, "Sending:", &rest)) {
                if (current.Started)
                    sent.push_back(current.Path);
                if (rest.empty()) {
                    // The end of a batch.
                    tail.BatchEnded();
                    EndFile(current, true);
                    current = FILE_();
                } else {
                    startFile(rest);
                }
            } else if (XfrProgress(line, "Bytes Sent:", &done, &total)) {
                Counter.store(std::max(done, 0LL));
            } else if (IsProgramError(line) || line.find("rror") != std::string::npos) {
                zperr("%s", line.c_str());
            }
        });
    int const status = child.Wait(ended ? 5000 : 2000);
    if (tail.GaveAck())
        LOGIT("HESTREL: the receiver's ACK of the closing block did not come, %s ended with %d\n",
              options.Argv[0].c_str(), status);
    bool const ok = ended && status == 0;
    if (!ended || !ok) {
        // The receiver at the far end is told to stop waiting.
        Cancelled();
    }
    if (!ended) {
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

int HESTREL::Place(std::string const& entry, std::string const& proposed)
{
    // The host confines the name and decides about a file that exists;
    // it answers the path to write.
    char path[PATHSIZE];
    if (proposed.size() >= sizeof path) {
        zperr(GetString(1217), proposed.c_str());
        return PLACE_REFUSED;
    }
    memcpy(path, proposed.c_str(), proposed.size() + 1);
    struct stat st {};
    int const in = XfrOpenReceived(Folder + "/" + entry, &st);
    if (in < 0) {
        zperr(GetString(1214), proposed.c_str());
        return PLACE_FAILED;
    }
    int wantresume = 0;
    int const rc = checkpath(path, static_cast<long>(st.st_mtime), &wantresume, 1);
    if (rc != XFRPATH_OK) {
        close(in);
        // A skip is not an error of the transfer; a name the host refuses
        // is (the reason is in the window).
        return rc == XFRPATH_SKIP ? PLACE_SKIPPED : PLACE_REFUSED;
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    if (!XfrStore(io, in, static_cast<long long>(st.st_size), path, wantresume != 0)) {
        zperr(GetString(1214), proposed.c_str());
        return PLACE_FAILED;
    }
    aftertransfer(path, 1);
    return PLACE_DONE;
}

std::vector<std::string> HESTREL::NewEntries(std::set<std::string>& seen) const
{
    // What the program wrote since the last look, oldest first: the files
    // it created, by the names it gave them (its lines show a name only up
    // to a line end).
    std::vector<std::pair<std::pair<long long, std::string>, std::string>> found;
    if (DIR* d = opendir(Folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || seen.count(e->d_name))
                continue;
            seen.insert(e->d_name);
            struct stat st {};
            long long const born = lstat((Folder + "/" + e->d_name).c_str(), &st) == 0
                                       ? static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec
                                       : 0;
            found.push_back({{born, e->d_name}, e->d_name});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto const& f : found)
        names.push_back(f.second);
    return names;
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
    Folder = folder.Name();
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
    std::set<std::string> seen;
    // Files the program created that no line named yet, oldest first.
    std::deque<std::string> created;
    bool failed = false;
    // A name the host refused ends the transfer at once.
    std::atomic<bool> refused{false};
    Counter.store(0);
    // The file a line named, once the program went past it: the entry of
    // that name, or the first whose name starts with what the line shows
    // (a name with a line end in it); none when the program did not create
    // it (a name it refuses or cannot write).
    auto entryOf = [&](std::string const& shown) {
        for (std::string const& e : NewEntries(seen))
            created.push_back(e);
        auto it = std::find(created.begin(), created.end(), shown);
        if (it == created.end() && !shown.empty())
            it = std::find_if(created.begin(), created.end(),
                              [&](std::string const& e) { return e.compare(0, shown.size(), shown) == 0; });
        if (it == created.end())
            return std::string();
        std::string const entry = *it;
        created.erase(it);
        return entry;
    };
    // The file the program finished (it went on to the next, or ended):
    // whole only with the size the sender announced (the program may give
    // up on a file and go on with the next).
    auto finish = [&](FILE_& f) {
        if (!f.Started)
            return;
        f.Path = entryOf(f.Name);
        struct stat st {};
        bool const whole = !f.Path.empty() && lstat((Folder + "/" + f.Path).c_str(), &st) == 0 &&
                           S_ISREG(st.st_mode) &&
                           (f.Announced < 0 || static_cast<long long>(st.st_size) == f.Announced);
        if (!whole) {
            EndFile(f, false);
            zperr(GetString(1213), f.Name.c_str());
            failed = true;
            return;
        }
        // All of it came: the window says so before the host asks about a
        // file of that name that exists (the program's last progress line
        // may have come before its last bytes).
        Counter.store(static_cast<long long>(st.st_size));
        progress(PIPWIN_XFERBYTE, static_cast<unsigned long long>(st.st_size));
        // The summary follows the host's decision: a file it refused (it
        // says so itself), skipped or could not store gets none.
        int const placed = Place(f.Path, named ? (local.empty() ? target : local) : f.Path);
        EndFile(f, true, placed == PLACE_DONE);
        if (placed == PLACE_REFUSED)
            refused.store(true);
        if (placed != PLACE_DONE && placed != PLACE_SKIPPED)
            failed = true;
    };
    auto startFile = [&](std::string const& shown) {
        current = FILE_();
        current.Name = shown;
        current.Started = true;
        Counter.store(0);
        progress(PIPWIN_DIRECTION, PIPWIN_DOWNLOAD);
        progress(PIPWIN_STARTFILE, 0);
        progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(current.Name.c_str()));
        progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
    };
    if (!Comm())
        return false;
    if (named)
        startFile(options.Argv.back());
    XFRPUMP pump(*Comm(), child);
    // Zmodem's end: the sender's "OO" may never come (see zmodemtail.h);
    // rz then ends without sending its ZFIN again into what follows the
    // sender.
    ZMODEMTAIL tail;
    if (Id == kZmodem) {
        pump.FromProgramFilter = &tail.FromReceiver();
        pump.ToProgramFilter = &tail.ToReceiver();
    }
    bool const ended = pump.Run(
        [&] { return refused.load() || (query_break() && !LineLost()); },
        [&](std::string const& line) {
            LOGIT("HESTREL %s: %s\n", options.Argv[0].c_str(), VisibleText(line).c_str());
            std::string rest;
            long long done = 0, total = 0;
            if (!named && After(line, "Receiving:", &rest)) {
                // The program takes up the next file only once the last
                // one is whole.
                finish(current);
                startFile(rest);
            } else if (XfrProgress(line, "Bytes received:", &done, &total)) {
                if (current.Started && current.Size != total && total >= 0) {
                    current.Size = total;
                    current.Announced = total;
                    progress(PIPWIN_FILESIZE, static_cast<unsigned long long>(total));
                }
                Counter.store(std::max(done, 0LL));
            } else if (IsProgramError(line)) {
                // The program's own reason (a name it refuses, a file it
                // cannot write) goes to the window.
                zperr("%s", line.c_str());
            }
        },
        [this] { return LineLost(); });
    // Stopped here (cancel, a refused name): the program's own end is not
    // waited for, the sender that streams on meanwhile is told at once.
    if (!ended)
        child.Kill();
    int const status = child.Wait(ended ? 5000 : 2000);
    bool const lost = LineLost();
    if (tail.GaveOver())
        LOGIT("HESTREL: the sender's \"OO\" did not come, %s ended with %d\n", options.Argv[0].c_str(), status);
    if (!ended || (status != 0 && !lost) || refused.load()) {
        // Cut off, refused or failed: the file in the private folder goes
        // with it, and a sender that may still send is told to stop (one
        // whose program here ended with success is done).
        if (!ended || status != 0)
            Cancelled();
        if (current.Started && !refused.load()) {
            EndFile(current, false);
            zperr(GetString(1213), current.Name.c_str());
        } else if (!refused.load()) {
            zperr("%s", GetString(1215));
        }
        return false;
    }
    // The program ended by itself (after a lost connection too): the last
    // file is kept when it arrived whole.
    if (current.Started) {
        if (current.Announced < 0 && status != 0) {
            // Without an announced size only the program's success tells
            // that a file is whole.
            EndFile(current, false);
            zperr(GetString(1213), current.Name.c_str());
            zperr("%s", GetString(1218));
            return false;
        }
        finish(current);
    }
    // A file no line named is not taken.
    for (std::string const& e : NewEntries(seen))
        created.push_back(e);
    for (std::string const& e : created) {
        zperr(GetString(1213), e.c_str());
        failed = true;
    }
    if (status != 0) {
        // The connection ended before the transfer did: what arrived whole
        // is kept, the transfer still failed.
        zperr("%s", GetString(1218));
        return false;
    }
    return !failed;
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
