#include "plugins/dorvix/scp.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/osysfile.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/datadialogs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using dorvix::RECORD;

namespace {

constexpr int kScp = 5;

TRANSFERFRAME::TEXT const kTexts[] = {
    {1205, "Filename on remote computer to get via scp", "Name der mit scp vom anderen Rechner zu holenden Datei"},
    {1206, "Source file|Source folder", "Quelldatei|Quellordner"},
    {1210, "SCP is supported for SSH connections only.\n(Zmodem should be a good alternative.)",
     "SCP wird nur f\xc3\xbcr SSH Verbindungen unterst\xc3\xbctzt\n(Als Alternative bietet sich Zmodem an)."},
    {1211, "Cancelling...", "Abbruch..."},
    {0, nullptr, nullptr},
};

TRANSFERFRAME::SETUP const kSetup = {
    "DORVIX", "SCP", kScp, "Upload SCP", "Download SCP", kTexts,
};

// Pieces of a file on the channel, both ways large: every piece is one
// read and one write through the session's device (copied, traced,
// queued) and one of the file, so fewer pieces cost less. The bytes on the
// channel are the same whatever the piece.
constexpr size_t kSendPiece = 256 * 1024;
constexpr size_t kReceivePiece = 256 * 1024;
// Control lines and error messages are cut here.
constexpr size_t kLineMax = 2047;
// The remote folder's answer.
constexpr size_t kPwdMax = 512;
// Modes a received file or folder may get: no set-user-id, set-group-id
// or sticky bit.
constexpr unsigned kModeMask = 0777;
// How long a channel may take to end by itself before it is closed.
constexpr int kEndMs = 2000;
// The wait for a byte of the channel between two looks at whether it
// still runs.
constexpr int kPollMs = 10;
// The longest the line is cleared while data keeps coming.
constexpr long long kClearMaxMs = 10000;

std::string SystemText(int error)
{
    return strerror(error ? error : EIO);
}

// The mode a received file or folder gets: the sender's permission bits
// less the file-creation mask (as OpenSSH's scp -t), never a set-user-id,
// set-group-id or sticky bit.
mode_t ReceivedMode(unsigned mode)
{
    return static_cast<mode_t>(mode & kModeMask & ~FILENAME::CreationMask());
}

} // namespace

DORVIX::DORVIX(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup)
{
    UploadOptions = 6;
    DownloadOptions = 18;
}

// ---------------------------------------------------------------------------
// Before the transfer (host thread)

int DORVIX::send_devctrl(std::string const& text, int size)
{
    COMMAPI* comm = Comm();
    if (!comm)
        return -1;
    std::vector<char> answer(static_cast<size_t>(size), '\0');
    // A device that does not know the command cannot run remote commands.
    if (!comm->HandleDeviceCommand(text.c_str(), answer.data(), size, nullptr))
        return -1;
    answer.back() = '\0';
    if (stricmp(answer.data(), "##ERROR##") == 0)
        return -1;
    return atoi(answer.data());
}

int DORVIX::Prestart(int kind, int* count, char** names, int size)
{
    LOGIT("DORVIX::Prestart kind= %d\n", kind);
    COMMAPI* comm = Comm();
    char answer[128] = {};
    if (!comm || !comm->HandleDeviceCommand("EXECRAW TEST", answer, sizeof answer, nullptr) ||
        strcmp(answer, "##OK##") != 0) {
        if (Public)
            Public->WarningMsg(GetString(1210));
        return 0;
    }
    RemoteFolder.clear();
    LocalTarget.clear();
    BreakState.store(BREAK_NONE);
    // The remote folder is asked for only where it is shown, in the
    // download dialog: every channel starts in it, so names relative to
    // it (and "." for an upload) reach the same files without the cost of
    // a remote shell's start for a channel of its own.
    if (kind != 2)
        return kind == 4 ? 1 : 0;
    if (!count || !names || size < 4)
        return 0;
    if (*count >= 1 && names[0] && names[0][0]) {
        // A remote name from the caller (a script): into the download folder.
        free(names[1]);
        names[1] = strdup(Public && Public->DownloadPath ? Public->DownloadPath : ".");
        *count = 2;
        return names[1] != nullptr;
    }
    if (!getpwd(RemoteFolder))
        RemoteFolder = "~/";
    return PrestartDialog(count, names);
}

// ---------------------------------------------------------------------------
// The download dialog (host thread)

namespace {

CONTROLID const kRemoteName{plat::FourCC("EDIT"), 1};
CONTROLID const kLocalFolder{plat::FourCC("EDIT"), 2};
CONTROLID const kRecursive{plat::FourCC("CHEC"), 1};
CONTROLID const kChooseFolder{plat::FourCC("PUSH"), 1};
CONTROLID const kPreview{plat::FourCC("TEXT"), 3};
CONTROLID const kCaption{plat::FourCC("TEXT"), 4};
CONTROLID const kOk{plat::FourCC("OKAY"), 0};

// Shows the caption and the preview for the values the dialog starts with.
class DOWNLOADDIALOG final : public DATADIALOGBOX {
public:
    DOWNLOADDIALOG(char const* nib, WINDOW const& owner, NIBBUNDLE bundle, DATADIALOGBASE::CONTROLEVENTCALLBACK update,
                   void* context)
        : DATADIALOGBOX(nib, owner, nullptr, bundle), Update(update), Context(context)
    {
    }
    void ValuesToDialog() override
    {
        DATADIALOGBOX::ValuesToDialog();
        CONTROLPARENT const parent = GetControlParent();
        Update(Context, parent, 0, CONTROL(parent, kRemoteName));
    }

private:
    DATADIALOGBASE::CONTROLEVENTCALLBACK Update;
    void* Context;
};

WINDOW const& NoOwner()
{
    static WINDOW const none(static_cast<plat::WindowRef>(nullptr));
    return none;
}

} // namespace

void DORVIX::PushFnctSelectFolder(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value)
{
    auto* pub = static_cast<QORPUBLIC*>(context);
    if (pub)
        pub->PushFnctSelectFolder(pub->ParentWindow, linked, parent, value);
}

void DORVIX::DlgDownloadControlEventCallback(void* context, CONTROLPARENT parent, int, CONTROL const& control)
{
    CONTROLID const id = control.GetId();
    if (!(id == kRemoteName || id == kLocalFolder || id == kRecursive))
        return;
    auto const& self = *static_cast<DORVIX const*>(context);
    bool const recursive = CONTROL(parent, kRecursive).GetControlValue() != 0;
    std::string const name = CONTROL(parent, kRemoteName).GetText().Buf();
    CONTROL(parent, kCaption).SetControlText(
        dorvix::SourceCaption(self.GetString(1206), recursive, self.KeptCaption).c_str());
    CONTROL(parent, kPreview).SetControlText(dorvix::DownloadPreview(self.RemoteFolder, name, recursive).c_str());
}

int DORVIX::PrestartDialog(int* count, char** names)
{
    COMMAPI* comm = Comm();
    if (!Public || (Public->Unattended && *Public->Unattended)) {
        comm->PurgeLine(50, 0);
        return 0;
    }
    STRING remote(RemoteFolder.c_str());
    STRING local(Public->DownloadPath ? Public->DownloadPath : "");
    STRING recursive("0");
    STRING choose;
    DOWNLOADDIALOG dialog(Public->Language == 49 ? "DLG_SCP_DOWNLOAD_GERMAN" : "DLG_SCP_DOWNLOAD_ENGLISH",
                          Public->ParentWindow ? *Public->ParentWindow : NoOwner(),
                          static_cast<NIBBUNDLE>(Module), &DlgDownloadControlEventCallback, this);
    if (!dialog.IsValid()) {
        comm->PurgeLine(50, 0);
        return 0;
    }
    dialog.SetHelpId("HLP_SCPTRANSFER");
    KeptCaption = CONTROL(dialog.GetControlParent(), kCaption).GetText().Buf();
    dialog.AddItem(new ENTRYDATADIALOGITEM(kRemoteName, remote, 256));
    dialog.AddItem(new ENTRYDATADIALOGITEM(kLocalFolder, local, 256));
    dialog.AddItem(new CHECKDATADIALOGITEM(kRecursive, recursive, -1));
    dialog.AddItem(new PUSHDATADIALOGITEM(kChooseFolder, choose, &PushFnctSelectFolder, Public, kLocalFolder));
    dialog.SetControlEventCallback(&DlgDownloadControlEventCallback, this);
    dialog.AutoDisable(CONTROLPARENT{}, kOk, CONTROLPARENT{}, kLocalFolder, DATADIALOGBASE::DISABLE_IFNOTFOLDER, "");
    if (dialog.Process() != static_cast<int>(kOk.signature + kOk.id) || !dialog.GetSaveFlag()) {
        comm->PurgeLine(50, 0);
        return 0;
    }
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        free(names[i]);
        names[i] = nullptr;
    }
    if (strcmp(recursive.Buf(), "0") != 0)
        names[n++] = strdup("-r");
    names[n++] = strdup(remote.Buf());
    std::string const folder = FILENAME(local.Buf()).Buf();
    names[n++] = strdup(folder.c_str());
    *count = n;
    if (Public->DownloadPath)
        snprintf(Public->DownloadPath, 260, "%s", folder.c_str());
    return 1;
}

bool DORVIX::getpwd(std::string& out)
{
    // The folder is asked through a channel of its own, never typed into
    // the interactive shell.
    Channel = do_cmd("pwd");
    if (Channel < 0)
        return false;
    std::string line;
    bool ok = false;
    try {
        ok = ReadLine(line, kPwdMax);
    } catch (ABORT const&) {
        ok = false;
    }
    CloseChannel();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!ok || line.empty() || line[0] != '/')
        return false;
    if (line.back() != '/')
        line += '/';
    out = line;
    return true;
}

// ---------------------------------------------------------------------------
// The transfer (transfer thread)

bool DORVIX::Run(int flags, std::vector<std::string>& names)
{
    return Scp(flags, names);
}

void DORVIX::AfterEnd(int error)
{
    // A fresh prompt after a good transfer.
    if (error == 0)
        if (COMMAPI* comm = Comm())
            comm->WriteChar('\r');
}

bool DORVIX::Scp(int flags, std::vector<std::string> const& names)
{
    bool const upload = (flags & 15) == FLAG_UPLOAD;
    std::vector<std::string> args;
    bool recursive = false;
    for (std::string const& n : names) {
        if (n == "-r")
            recursive = true;
        else if (!n.empty() && args.size() < 63)
            args.push_back(n);
    }
    if (upload)
        args.push_back(RemoteFolder.empty() ? "." : RemoteFolder);
    Recursive = recursive && !upload;
    progress(PIPWIN_DIRECTION, upload ? PIPWIN_UPLOAD : PIPWIN_DOWNLOAD);
    int const errors = scp_main(args);
    ClearLine();
    return errors == 0;
}

int DORVIX::scp_main(std::vector<std::string> const& args)
{
    Errors = 0;
    Channel = -1;
    Prefix = std::string("scp") + (Recursive ? " -r" : "") + " -p -d";
    if (args.size() < 2) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "scp needs a source and a target");
        return 1;
    }
    std::vector<std::string> sources(args.begin(), args.end() - 1);
    try {
        if (!IsDownload())
            toremote(args.back(), sources);
        else
            tolocal(args);
    } catch (ABORT const&) {
        ++Errors;
        progress(PIPWIN_XFERCOUNTER32, 0);
    }
    flushmo();
    CloseChannel();
    return Errors;
}

void DORVIX::CloseChannel()
{
    if (Channel < 0)
        return;
    // The remote program usually ends by itself; it is given a moment
    // (its output dropped) so that what was written last, an error line
    // above all, still reaches it.
    for (int waited = 0; waited < kEndMs && ChannelOpen(); waited += kPollMs)
        WaitByte();
    send_devctrl("EXECRAW Close " + std::to_string(Channel));
    Channel = -1;
}

void DORVIX::ClearLine()
{
    COMMAPI* comm = Comm();
    if (!comm)
        return;
    // What the session holds now, without waiting.
    auto drain = [comm] {
        char buf[4096];
        int total = 0;
        for (;;) {
            int const n = comm->ReadData(buf, sizeof buf, 0);
            if (n > 0)
                total += n;
            else if (n < 0 && comm->WaitChar(0) != COMM_NOCHAR)
                ++total;
            else
                break;
        }
        return total;
    };
    long long const start = OSYS::RelTime();
    int dropped = 0;
    for (;;) {
        dropped += drain();
        char answer[16] = {};
        if (!comm->HandleDeviceCommand("EXECRAW Quiet", answer, sizeof answer, nullptr) ||
            (strcmp(answer, "0") != 0 && strcmp(answer, "1") != 0)) {
            // The device cannot tell: the line counts as quiet after half
            // a second without data.
            dropped += comm->PurgeLine(500, 0);
            break;
        }
        if (strcmp(answer, "1") == 0) {
            // Everything received before now is in the session's hands.
            dropped += drain();
            break;
        }
        // The device still holds data or hands it over: a moment for it,
        // within the bounds of a line that never falls quiet.
        long long const waited = OSYS::RelTime() - start;
        if (waited > kClearMaxMs)
            break;
        if (comm->WaitChar(10) != COMM_NOCHAR)
            ++dropped;
    }
    LOGIT("DORVIX::ClearLine dropped %d in %lld ms\n", dropped, OSYS::RelTime() - start);
}

int DORVIX::do_cmd(std::string const& line)
{
    ClearLine();
    int const channel = send_devctrl("EXECRAW Open " + line);
    LOGIT("DORVIX::do_cmd %s => %d\n", line.c_str(), channel);
    return channel;
}

void DORVIX::toremote(std::string const& target, std::vector<std::string> const& files)
{
    for (std::string const& file : files) {
        // One remote scp per file; each channel is closed before the next.
        CloseChannel();
        Channel = do_cmd(dorvix::RemoteCommand(Prefix, "-tq", target));
        if (Channel < 0) {
            ++Errors;
            zperr("%s", "Could not open SSH channel to run SCP");
            return;
        }
        if (response() < 0)
            return;
        source(file);
    }
}

void DORVIX::tolocal(std::vector<std::string> const& args)
{
    LocalTarget = args.back();
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        std::string const path = dorvix::RemotePath(RemoteFolder, args[i]);
        CloseChannel();
        Channel = do_cmd(dorvix::RemoteCommand(Prefix, "-fq", path));
        if (Channel < 0) {
            ++Errors;
            zperr("%s", "Could not open SSH channel to run SCP");
            continue;
        }
        struct stat st {};
        if (stat(LocalTarget.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fatal(LocalTarget + ": " + SystemText(errno ? errno : ENOTDIR));
        sink(LocalTarget, 0, path);
    }
}

// ---------------------------------------------------------------------------
// Sending

void DORVIX::source(std::string const& given)
{
    std::string name = given;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    std::string const base = dorvix::BaseName(name);
    if (name.find('\n') != std::string::npos) {
        run_err(name, "skipping, filename contains a newline");
    } else {
        std::vector<char> path(name.begin(), name.end());
        path.resize(std::max<size_t>(path.size() + 1, 260), '\0');
        checkpath(path.data(), 0, nullptr, 0);
        int const fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            run_err(name, SystemText(errno));
        } else if (!S_ISREG(st.st_mode)) {
            run_err(name, "not a regular file");
        } else {
            // Set-user-id and set-group-id bits never leave this machine.
            char record[64];
            snprintf(record, sizeof record, "T%llu 0 %llu 0\n", static_cast<unsigned long long>(st.st_mtime),
                     static_cast<unsigned long long>(st.st_atime));
            WriteText(record);
            if (response() >= 0) {
                uint64_t const size = static_cast<uint64_t>(st.st_size);
                std::string c = "C";
                snprintf(record, sizeof record, "%04o %llu ", static_cast<unsigned>(st.st_mode & kModeMask),
                         static_cast<unsigned long long>(size));
                WriteText(c + record + base + "\n");
                if (response() >= 0) {
                    start_progress_meter(name, size);
                    std::vector<char> buf(kSendPiece);
                    int error = 0;
                    for (uint64_t done = 0; done < size;) {
                        size_t const want = static_cast<size_t>(std::min<uint64_t>(kSendPiece, size - done));
                        size_t got = 0;
                        while (!error && got < want) {
                            ssize_t const n = read(fd, buf.data() + got, want - got);
                            if (n < 0 && errno == EINTR)
                                continue;
                            if (n <= 0)
                                error = n < 0 ? errno : EIO;
                            else
                                got += static_cast<size_t>(n);
                        }
                        // A failed read still sends the piece: the stream
                        // keeps the length it announced.
                        if (got < want)
                            memset(buf.data() + got, 0, want - got);
                        WriteRaw(buf.data(), want);
                        done += want;
                        Counter.store(static_cast<int64_t>(done));
                    }
                    stop_progress_meter(size);
                    if (!error) {
                        WriteRaw("", 1);
                        response();
                    } else {
                        run_err(name, SystemText(error));
                        response();
                    }
                }
            }
        }
        if (fd >= 0)
            close(fd);
    }
    WriteText("E\n");
    response();
}

// ---------------------------------------------------------------------------
// Receiving

void DORVIX::sink(std::string const& target, int depth, std::string const& requested)
{
    RECORD stamp;
    bool times = false;
    bool first = true;
    WriteRaw("", 1);
    for (;;) {
        int const c = ReadByte();
        if (c < 0) {
            // At the top the sender simply ends after its last file.
            if (depth == 0)
                return;
            fatal("lost connection");
        }
        if (c == '\n')
            protocol("unexpected <newline>");
        std::string line(1, static_cast<char>(c));
        if (c != '\n' && !ReadLine(line, kLineMax))
            fatal("lost connection");
        if (c == 1 || c == 2) {
            // The sender's error: shown as text, never as a format.
            std::string text = line.substr(1);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            ++Errors;
            zperr("%s", text.c_str());
            if (c == 2)
                throw ABORT{};
            first = false;
            continue;
        }
        if (line.back() == '\n')
            line.pop_back();
        if (c == 'E') {
            WriteRaw("", 1);
            return;
        }
        RECORD rec;
        std::string error;
        if (!dorvix::ParseRecord(line, rec, error)) {
            if (first && depth == 0 && error == "expected control record") {
                ++Errors;
                zperr("%s", line.c_str());
                throw ABORT{};
            }
            protocol(error);
        }
        first = false;
        if (rec.Kind == 'T') {
            stamp = rec;
            times = true;
            WriteRaw("", 1);
            continue;
        }
        bool const safe = dorvix::SafeName(rec.Name);
        if (!safe || (depth == 0 && !dorvix::RequestedName(requested, rec.Name))) {
            if (!safe && depth == 0) {
                // The host refuses such a name at the top as well (a
                // folder part, "..", control characters), with its reason
                // where the file's summary would stand.
                std::vector<char> buf(rec.Name.begin(), rec.Name.end());
                buf.resize(std::max<size_t>(buf.size() + 1, 1024), '\0');
                checkpath(buf.data(), static_cast<long>(stamp.MTime), nullptr, 1);
            }
            run_err("", "error: unexpected filename: " + rec.Name);
            throw ABORT{};
        }
        std::string const path = (target == "/" ? std::string() : target) + "/" + rec.Name;
        if (rec.Kind == 'D') {
            if (!Recursive)
                protocol("received directory without -r");
            if (depth == 0) {
                // The host confines the top folder's name as it does a
                // file's (it never leaves the download folder).
                std::vector<char> buf(rec.Name.begin(), rec.Name.end());
                buf.resize(std::max<size_t>(buf.size() + 1, 1024), '\0');
                if (checkpath(buf.data(), static_cast<long>(stamp.MTime), nullptr, 1) == XFRPATH_REFUSED) {
                    run_err("", "error: unexpected filename: " + rec.Name);
                    throw ABORT{};
                }
            }
            // A folder of that name is gone into only when it is one: a
            // link (to anywhere) is never followed.
            struct stat st {};
            bool const exists = lstat(path.c_str(), &st) == 0;
            if (exists && !S_ISDIR(st.st_mode)) {
                run_err(Shown(path), SystemText(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
                throw ABORT{};
            }
            mode_t const mode = ReceivedMode(rec.Mode);
            if (!exists && mkdir(path.c_str(), mode | 0700) != 0) {
                run_err(Shown(path), SystemText(errno));
                throw ABORT{};
            }
            sink(path, depth + 1, requested);
            if (times) {
                struct timespec ts[2] = {{static_cast<time_t>(stamp.ATime), 0}, {static_cast<time_t>(stamp.MTime), 0}};
                if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
                    run_err(Shown(path), "set times: " + SystemText(errno));
            }
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || chmod(path.c_str(), mode) != 0)
                run_err(Shown(path), "set mode: " + SystemText(errno));
            times = false;
            continue;
        }
        ReceiveFile(rec, path, Shown(path), times, stamp, depth);
        times = false;
    }
}

void DORVIX::ReceiveFile(RECORD const& rec, std::string const& path, std::string const& shown, bool times,
                         RECORD const& stamp, int depth)
{
    std::string final = path;
    if (depth == 0) {
        // The host decides about the name at the top of the target: it may
        // refuse it, give another name or skip the file. It places names
        // in its own folder; only the name it chose is taken.
        std::vector<char> buf(rec.Name.begin(), rec.Name.end());
        buf.resize(std::max<size_t>(buf.size() + 1, 1024), '\0');
        int const rc = checkpath(buf.data(), static_cast<long>(stamp.MTime), nullptr, 1);
        if (rc == XFRPATH_REFUSED) {
            run_err("", "error: unexpected filename: " + rec.Name);
            throw ABORT{};
        }
        if (rc != XFRPATH_OK) {
            ++Errors;
            WriteText(std::string("\x01scp: ") + rec.Name + ": skipped\n");
            zperr("%s: skipped", shown.c_str());
            return;
        }
        std::string const chosen = dorvix::BaseName(buf.data());
        if (dorvix::SafeName(chosen))
            final = (path.substr(0, path.size() - rec.Name.size())) + chosen;
    }
    // The data goes into a private file beside the target, renamed when
    // it arrived whole.
    std::string const folder = final.substr(0, final.find_last_of('/') + 1);
    std::string temp = (folder.empty() ? "./" : folder) + ".qor-scp-XXXXXX";
    int const fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        run_err(shown, SystemText(errno));
        return;
    }
    WriteRaw("", 1);
    start_progress_meter(LocalTarget.empty() ? final : shown, rec.Size);
    std::vector<char> buf(static_cast<size_t>(std::clamp<uint64_t>(rec.Size, 1, kReceivePiece)));
    int error = 0;
    try {
        for (uint64_t done = 0; done < rec.Size;) {
            size_t const want = static_cast<size_t>(std::min<uint64_t>(kReceivePiece, rec.Size - done));
            ReadExact(buf.data(), want);
            for (size_t off = 0; !error && off < want;) {
                ssize_t const n = write(fd, buf.data() + off, want - off);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    error = n < 0 ? errno : EIO;
                else
                    off += static_cast<size_t>(n);
            }
            done += want;
            Counter.store(static_cast<int64_t>(done));
        }
    } catch (ABORT const&) {
        close(fd);
        unlink(temp.c_str());
        throw;
    }
    stop_progress_meter(rec.Size);
    if (!error && ftruncate(fd, static_cast<off_t>(rec.Size)) != 0)
        error = errno;
    if (!error && fchmod(fd, ReceivedMode(rec.Mode)) != 0)
        error = errno;
    if (!error && times) {
        struct timespec ts[2] = {{static_cast<time_t>(stamp.ATime), 0}, {static_cast<time_t>(stamp.MTime), 0}};
        if (futimens(fd, ts) != 0)
            error = errno;
    }
    if (close(fd) != 0 && !error)
        error = errno;
    int const answer = [&] {
        try {
            return response();
        } catch (ABORT const&) {
            unlink(temp.c_str());
            throw;
        }
    }();
    if (!error && answer == 0 && rename(temp.c_str(), final.c_str()) != 0)
        error = errno;
    if (error || answer != 0) {
        unlink(temp.c_str());
        if (error)
            run_err(shown, SystemText(error));
        return;
    }
    aftertransfer(final.c_str(), 1);
    WriteRaw("", 1);
}

// ---------------------------------------------------------------------------
// The channel

int DORVIX::WaitByte()
{
    check_break();
    COMMAPI* comm = Comm();
    int const c = comm ? comm->WaitChar(kPollMs) : COMM_NOCHAR;
    if (c == COMM_NOCHAR)
        return -1;
    if (DebugBytes())
        if (FILETRANSFERAPI* host = Host())
            host->logdebugbyte("DORVIX", 'i', static_cast<char>(c));
    return c & 0xFF;
}

bool DORVIX::ChannelOpen()
{
    return Channel >= 0 && send_devctrl("EXECRAW IsConnected " + std::to_string(Channel), 128) >= 1;
}

int DORVIX::ReadByte()
{
    // Short waits: the end of a channel (a remote scp that is done) is
    // seen soon after its last byte, not a whole slice later.
    for (;;) {
        int const c = WaitByte();
        if (query_break()) {
            check_break();
            throw ABORT{};
        }
        if (c >= 0)
            return c;
        // A silent moment: the channel may have ended. What it sent last
        // is taken first.
        if (!ChannelOpen())
            return WaitByte();
    }
}

void DORVIX::ReadExact(char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        int const want = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
        int got = readblock(buf + done, want, 1);
        if (query_break()) {
            check_break();
            throw ABORT{};
        }
        // A silent moment: the channel may have ended.
        if (got < 0 && (Channel < 0 || send_devctrl("EXECRAW IsConnected " + std::to_string(Channel), 128) < 1)) {
            got = readblock(buf + done, want, 0);
            if (got < 0)
                fatal("dropped connection");
        }
        if (got > 0)
            done += static_cast<size_t>(got);
    }
}

bool DORVIX::ReadLine(std::string& line, size_t max)
{
    while (line.size() < max && (line.empty() || line.back() != '\n')) {
        int const c = ReadByte();
        if (c < 0)
            return false;
        line += static_cast<char>(c);
    }
    return true;
}

void DORVIX::WriteRaw(char const* data, size_t len)
{
    flushmo();
    if (query_break())
        throw ABORT{};
    if (COMMAPI* comm = Comm())
        comm->WriteData(data, static_cast<long>(len));
}

int DORVIX::response()
{
    std::string message;
    dorvix::ANSWER const answer = dorvix::ReadAnswer([this] { return ReadByte(); }, message, kLineMax);
    if (answer == dorvix::ANSWER::OK)
        return 0;
    if (answer == dorvix::ANSWER::LOST)
        fatal("lost connection");
    ++Errors;
    zperr("%s", message.c_str());
    if (answer == dorvix::ANSWER::ERROR)
        return -1;
    throw ABORT{};
}

// ---------------------------------------------------------------------------
// Errors and progress

std::string DORVIX::Shown(std::string const& path) const
{
    // The target folder is cut from the front.
    std::string shown = path;
    if (!LocalTarget.empty() && strnicmp(shown.c_str(), LocalTarget.c_str(), LocalTarget.size()) == 0)
        shown.erase(0, LocalTarget.size());
    while (!shown.empty() && (shown[0] == '/' || shown[0] == '\\'))
        shown.erase(0, 1);
    return shown;
}

void DORVIX::run_err(std::string const& file, std::string const& message)
{
    ++Errors;
    std::string line = "\x01scp: ";
    if (!file.empty())
        line += file + ": ";
    line += message + "\n";
    if (Channel >= 0 && !query_break())
        WriteText(line);
    if (!file.empty())
        vfile("%s", file.c_str());
    zperr("%s", message.c_str());
}

void DORVIX::fatal(std::string const& message)
{
    zperr("%s", message.c_str());
    throw ABORT{};
}

void DORVIX::protocol(std::string const& message)
{
    run_err("", "protocol error: " + message);
    throw ABORT{};
}

void DORVIX::start_progress_meter(std::string const& name, uint64_t size)
{
    Counter.store(0);
    progress(PIPWIN_STARTFILE, 0);
    progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(name.c_str()));
    progress(PIPWIN_FILESIZE, size);
    vfile("%s", name.c_str());
    progress(PIPWIN_XFERBYTE, 0);
    progress(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&Counter));
}

void DORVIX::stop_progress_meter(uint64_t size)
{
    progress(PIPWIN_XFERBYTE_FINAL, size);
    progress(PIPWIN_ENDFILE, size);
}

QOR_PLUGIN_ENTRY int DORVIX_Intro(int version, char* names, int* ids)
{
    return TRANSFERFRAME::Intro(version, names, ids, "SCP", kScp);
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* DORVIX_Initialize(SUBSYSINITDATA const& init, int sub)
{
    return sub == 0 ? new DORVIX(init, sub) : nullptr;
}
