// The transfer host: selecting the protocol, starting uploads and
// downloads, the end of a transfer, the transfer menu, the folders.
#include "program/session/filetransfer.h"

#include "program/session/session.h"
#include "program/shell/helper.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/winmenu.h"
#include "velmot/gui/windows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace {

// Upload takes at most kMaxPicked names from a dialog choice, and reads at most kMaxParts "|"
// parts from a given list.
constexpr int kMaxPicked = 1024; // files taken from one choice
constexpr int kMaxParts = 64;    // "|" parts of a given list

// An empty path is false without a stat call; folders and paths that cannot be stat'ed are false
// too.
bool IsFile(std::string const& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(std::string const& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For example, "/a/b" gives "/a", "/b" gives "/", and "b", which has no slash, gives the empty
// string.
std::string FolderOf(std::string const& path)
{
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder setting made absolute against the work folder, in platform
// form.
std::string Absolute(char const* setting)
{
    // A null setting is taken as the empty string before being joined to the current work folder.
    FILENAME path(WORKDIR::GetCurrent().Buf(), setting ? setting : "");
    return std::string(path.Buf());
}

std::string Formatted(char const* id, char const* arg)
{
    STRING text;
    // The resource string with this id is the format, and arg is its one argument; a null arg
    // formats as an empty string.
    text.Format(OSYS::GetStringFromResource(id).Buf(), arg ? arg : "");
    return std::string(text.Buf());
}

} // namespace

FILETRANSFER::FILETRANSFER(SESSION& session) : SUBSYSLAYER(session, SS_TYPE_TRANSFER), Sess(session), Io(session)
{
    LOGIT("FILETRANSFER::FILETRANSFER\n");
    // Whether log level 2 is on is read once, here.
    DebugFlag = LOGIF(2, nullptr) != 0;
    LOGIT("FILETRANSFER::FILETRANSFER done\n");
}

FILETRANSFER::~FILETRANSFER()
{
    // A window still counting down goes with its session.
    if (FILETRANSFERDIALOG* dialog = Dialog) {
        // Dialog is cleared before OnDismissed, so a call back into this object during the
        // dismissal finds no window.
        Dialog = nullptr;
        dialog->OnDismissed(nullptr);
        delete dialog;
    }
    CurTransfer = nullptr;
    // This frees the names strdup'd for the last transfer.
    FreeFileList();
}

void FILETRANSFER::Cleanup()
{
    LOGIT("FILETRANSFER::Cleanup\n");
    // The session is being deleted: a hold still counted for a transfer
    // has nothing left to keep.
    Holding = false;
    // Only a running upload or download is cancelled; preparing and idle states need no wait.
    if (FileTransferType == TYPE_UPLOAD || FileTransferType == TYPE_DOWNLOAD) {
        // A transfer that does not end when asked keeps its plug-in for the
        // rest of the process: its thread may still run inside.
        if (!CancelAndWait(5000) && CurTransfer) {
            LOGIT("FILETRANSFER::Cleanup: the transfer does not end; its plug-in stays\n");
            PinObject(CurTransfer);
        }
    }
    if (Dialog)
        ForgetWindow();
    Io.EndTransfer(false);
    Io.Cleanup();
    CurTransfer = nullptr;
    // The auto-start entries lose their plug-in pointers, and the triggers are rebuilt the next
    // time they are needed.
    for (AUTOSTART& a : AutoStart)
        a.Object = nullptr;
    RebuildTriggers = true;
    SUBSYS::Cleanup();
}

void FILETRANSFER::SetCurrent(QORSUBSYSTEM* object)
{
    SUBSYS::SetCurrent(object);
    // CurTransfer must stay in step with the base class's current object, since all forwarding in
    // this file goes through it.
    CurTransfer = static_cast<QORTRANSFER*>(object);
}

intptr_t FILETRANSFER::OnMainThread(std::function<intptr_t()> fn)
{
    // On the main thread, fn runs at once. Otherwise the CALLFN on this thread's stack is handed
    // to the main thread by message, and its Result is read after SendUserMessage returns, so the
    // handler must have run by then.
    if (TARVOAPP::IsMainThread())
        return fn();
    struct CALLFN {
        std::function<intptr_t()> Fn;
        intptr_t Result = 0;
    } call{std::move(fn)};
    using FUNCTION = MSGWORD (*)(MSGWORD);
    // The lambda captures nothing, so it converts to a plain function pointer that can travel in a
    // message word.
    FUNCTION run = [](MSGWORD p) -> MSGWORD {
        auto* c = reinterpret_cast<CALLFN*>(p);
        c->Result = c->Fn();
        return 0;
    };
    Sess.SendUserMessage(SESSION::MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(run), reinterpret_cast<MSGWORD>(&call));
    return call.Result;
}

// ---------------------------------------------------------------------------
// The protocol

int FILETRANSFER::SetProtocol(int id, signed char always)
{
    LOGIT("FILETRANSFER::SetProtocol new= %d, always= %d\n", id, always);
    // The same protocol with a plug-in already loaded is kept, unless always forces the object to
    // be looked up again.
    if (id == CurProtocol && !always && CurTransfer)
        return 1;
    // An id of -1 leaves the current object alone and only records -1 as the protocol.
    if (id != -1) {
        SetCurrent(FindObject(id));
        if (CurTransfer) {
            LOGIT("FILETRANSFER::SetProtocol actually did it\n");
            // MenuRefresh makes the next MakeMenu rebuild the plug-in's Transfer menu items.
            MenuRefresh = true;
            Sess.PostMainWindowMessage(1059, 0, 0);
            // A protocol loaded now may bring triggers of its own.
            RebuildTriggers = true;
        } else {
            Sess.ErrorMsg("PANIC! Transfer not found!");
        }
    }
    CurProtocol = id;
    LOGIT("FILETRANSFER::SetProtocol done\n");
    // The result is 1 only when a transfer plug-in is current afterwards, and 0 when FindObject
    // found none.
    return CurTransfer ? 1 : 0;
}

void FILETRANSFER::TrackProtocol(int id)
{
    // The profile's protocol is taken up when the session starts and when
    // the profile changes; a protocol whose bundle is missing is only noted
    // (the start of a transfer with it tells the user), so no session loads
    // every bundle or shows an error just by starting.
    if (FileTransferType != TYPE_IDLE || (id == CurProtocol && CurTransfer))
        return;
    // An unloadable protocol leaves no object current but is recorded, so a later call with the
    // same id tries again.
    if (id != -1 && !CanLoad(id)) {
        LOGIT("FILETRANSFER::TrackProtocol: no bundle for protocol %d\n", id);
        SetCurrent(nullptr);
        CurProtocol = id;
        return;
    }
    SetProtocol(id, 0);
}

bool FILETRANSFER::CheckCommonFlag(unsigned long mask)
{
    // With no plug-in loaded, every flag reads as clear.
    return CurTransfer && (CurTransfer->GetCommonOptions() & mask) != 0;
}

int FILETRANSFER::NoSuppressScreenOutput()
{
    return CurTransfer ? CurTransfer->NoSuppressScreenOutput() : 0;
}

int FILETRANSFER::HandleCustomEvent(char const* name, char* result, int size, void* data)
{
    if (!CurTransfer)
        return 0;
    // A null result buffer is replaced by a zeroed 256-byte local one, so the plug-in always has a
    // buffer of the stated size.
    char zeroed[256] = {};
    if (!result) {
        result = zeroed;
        size = sizeof zeroed;
    }
    return CurTransfer->HandleCustomEvent(name, result, size, data);
}

int FILETRANSFER::HandleMenuEvent(int id, char const* text)
{
    // A first call with id 0 and null text asks whether the plug-in handles menu events at all.
    // The folders are made absolute before the real call, so the plug-in sees current paths.
    if (!CurTransfer || !CurTransfer->HandleMenuEvent(0, nullptr))
        return 0;
    MakeAbsPaths();
    return CurTransfer->HandleMenuEvent(id, text);
}

int FILETRANSFER::SetBinary(signed char binary)
{
    LOGIT("FILETRANSFER::SetBinary %02x\n", static_cast<unsigned>(static_cast<unsigned char>(binary)));
    // Mode 1 is text and 2 is binary. TransferMode 0 means no transfer state is active, so only a
    // switch between 1 and 2 during a transfer restarts the state.
    int const mode = binary ? 2 : 1;
    if (mode != TransferMode && TransferMode != 0) {
        // The device learns the new mode: the state ends and starts again.
        // (Only the main thread changes the session's transfer state.)
        OnMainThread([this, binary] {
            Sess.SetTransferActive(false, 1);
            Sess.SetTransferActive(true, binary ? 1 : 0);
            return intptr_t{1};
        });
        TransferMode = mode;
    }
    LOGIT("FILETRANSFER::SetBinary done\n");
    return 1;
}

int FILETRANSFER::CancelZmodem(signed char send)
{
    Sess.CommLayer.PurgeLine(333, 0);
    if (send) {
        // Eight ASCII CAN characters (0x18) are sent to the remote ZMODEM side when send is set.
        char const cans[8] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
        Sess.CommLayer.WriteData(cans, sizeof cans);
    }
    return 1;
}

int FILETRANSFER::TransferTimerTick()
{
    // The window's counter is polled only while a transfer runs, its window is open and the
    // plug-in gave a 32- or 64-bit counter.
    if ((FileTransferType == TYPE_DOWNLOAD || FileTransferType == TYPE_UPLOAD) && Dialog &&
        (Pip.Counter32 || Pip.Counter64))
        return TransferWin(PIPWIN_POLLCOUNTER, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Folders

void FILETRANSFER::MakeAbsPaths()
{
    LOGIT("FILETRANSFER::MakeAbsPath\n");
    PROGRAMSETTINGSDATA const& set = Sess.Settings.data;
    // Only a QueryOnline answer of 1 counts as online for the host-specific folders.
    bool const online = Sess.CommLayer.QueryOnline() == 1;
    char buf[PATHSIZE];
    // The setting's folder is the default, which the current host's entry may replace in buf; the
    // result is made absolute again, since a host folder may be relative.
    snprintf(buf, sizeof buf, "%s", Absolute(set.DownloadPath).c_str());
    Sess.QueryCurrentHostDownloadPath(online, buf, sizeof buf);
    snprintf(AbsDownload, sizeof AbsDownload, "%s", Absolute(buf).c_str());
    AbsAltDownload = Absolute(set.DownloadAltPath);
    snprintf(buf, sizeof buf, "%s", Absolute(set.UploadPath).c_str());
    Sess.QueryCurrentHostUploadPath(online, buf, sizeof buf);
    snprintf(AbsUpload, sizeof AbsUpload, "%s", Absolute(buf).c_str());
}

void FILETRANSFER::QwkCheck(char* name)
{
    if (!name)
        return;
    LOGIT("FILETRANSFER::QwkCheck %s\n", name);
    // name must hold PATHSIZE characters. A file whose extension is in the profile's list moves
    // into the alternate download folder if that folder exists; a longer result leaves the name
    // unchanged.
    if (HELPER::ExtInList(name, Sess.Prof.data.TransAltDir) && IsFolder(AbsAltDownload)) {
        char const* slash = strrchr(name, '/');
        std::string const moved = AbsAltDownload + "/" + (slash ? slash + 1 : name);
        if (moved.size() < PATHSIZE)
            memcpy(name, moved.c_str(), moved.size() + 1);
    }
    LOGIT("FILETRANSFER::QwkCheck done => %s\n", name);
}

std::string FILETRANSFER::TargetFolder() const
{
    // Without a target set by the running download, the default download folder is the target.
    return Target.empty() ? std::string(AbsDownload) : Target;
}

// ---------------------------------------------------------------------------
// Starting

bool FILETRANSFER::ScriptRuns()
{
    return Sess.IsScriptRunning();
}

void FILETRANSFER::FreeFileList()
{
    // Every slot is freed and cleared, whatever FileCount says; free of a null slot does nothing.
    for (int i = 0; i < MAXFILES; ++i) {
        free(FileList[i]);
        FileList[i] = nullptr;
    }
    FileCount = 0;
}

// Still preparing means the plug-in never took the start, and OnEndTransfer(TYPE_PREPARING) undoes
// it. XFRSTART_STARTED, or an idle state after an end already reported, leaves everything as it
// is.
int FILETRANSFER::StartEnd(int result, bool upload)
{
    LOGIT(upload ? "FILETRANSFER::Upload nearly done %d\n" : "FILETRANSFER::Download nearly done\n", result);
    if (FileTransferType == TYPE_PREPARING) {
        OnEndTransfer(TYPE_PREPARING, result);
    } else if (result != XFRSTART_STARTED && FileTransferType != TYPE_IDLE) {
        // The plug-in took the start but did not start and never reported
        // an end: the session must not stay in the transfer state.
        LOGIT("FILETRANSFER: the plug-in answered %d without an end; the transfer ends here\n", result);
        Restore(result);
    }
    LOGIT(upload ? "FILETRANSFER::Upload done %d\n" : "FILETRANSFER::Download done %d\n", result);
    return result;
}

int FILETRANSFER::GivenFiles(std::string const& item, char** table, int size)
{
    // A table of one slot or less has no room for a name plus its closing null.
    if (size <= 1)
        return 0;
    // A file of that name is taken by its name, whatever characters it
    // holds; only a name that is none is a mask ("*" and "?").
    std::string const path = FILENAME(AbsUpload, item.c_str()).Buf();
    // An existing file becomes one entry followed by a null; a failed strdup counts as no entry.
    if (IsFile(path)) {
        table[0] = strdup(path.c_str());
        table[1] = nullptr;
        return table[0] ? 1 : 0;
    }
    int found = 0;
    // The folder is searched only when the item holds "*" or "?", relative to the upload folder.
    if (item.find_first_of("*?") != std::string::npos)
        found = HELPER::FindFiles(item.c_str(), AbsUpload, 1, table, size);
    if (found == 0) {
        // Nothing of that name: the plug-in is given the name, fails on it
        // in its window, and the transfer fails whatever it reports.
        LOGIT("FILETRANSFER::Upload: no file %s\n", path.c_str());
        // The missing path is recorded so OnEndTransfer turns a reported success into failure.
        Missing.push_back(path);
        table[0] = strdup(path.c_str());
        table[1] = nullptr;
        found = table[0] ? 1 : 0;
    }
    return found;
}

int FILETRANSFER::Upload(char const* names, int proto, char* parm, signed char automatic, EVENTSEM* sem)
{
    LOGIT("FILETRANSFER::Upload name= %s, proto= %d, parm= %s, auto= %d, psem= %p\n", names ? names : "<NULL>", proto,
          parm ? parm : "<NULL>", automatic, static_cast<void*>(sem));
    if (!StartAllowed(proto, true, automatic != 0))
        return XFRSTART_REFUSED;
    char device[128] = {};
    Sess.CommLayer.QueryParm(device, sizeof device);
    // With the NULL device there is no line to transfer over, so nothing starts and nothing needs
    // undoing.
    if (strcmp(device, "[0]NULL") == 0)
        return XFRSTART_NOTHING;
    LOGIT("FILETRANSFER::Upload 1\n");
    MakeAbsPaths();
    AutoFlag = automatic != 0;
    // Restore brings this protocol back after the transfer, whichever protocol the transfer used.
    SavedProtocol = QueryIDFromCurrent();
    SetProtocol(proto, 1);
    // The state stays TYPE_PREPARING until the plug-in is given the files, so every early StartEnd
    // below undoes the start through OnEndTransfer.
    FileTransferType = TYPE_PREPARING;
    HangupFlag = false;
    EndSem = nullptr;
    Target.clear();
    // These failure tallies are per transfer, so they are reset before anything can add to them.
    Refused.store(0);
    Missing.clear();
    if (!CurTransfer)
        return StartEnd(XFRSTART_NOTHING, true);
    bool const binary = CurTransfer->CheckUploadOptions(XFROPT_BINARY) != 0;
    Sess.SetTransferActive(true, binary ? 1 : 0);
    TransferMode = binary ? 2 : 1;
    if (LastUpload.empty())
        LastUpload = AbsUpload;
    std::string start = LastUpload;
    // The proposed name is appended only when no names were given and the profile asks for
    // guessing.
    if ((!names || !*names) && Sess.Prof.data.GuessUploadName && !ProposedUploadName.empty())
        start += "/" + ProposedUploadName;
    std::string const protoName = QueryNameFromID(proto).Buf();
    FreeFileList();
    if (CurTransfer->CheckUploadOptions(XFROPT_NONAME)) {
        // FileList[0] stays null, so the plug-in gets one entry and no name.
        FileCount = 1; // one null name
    } else if (CurTransfer->CheckUploadOptions(XFROPT_MULTIPLE)) {
        std::string const title = Formatted("IDS_SELECTUPLOADS", protoName.c_str());
        if (names && *names) {
            std::string list = names;
            size_t at = 0;
            // The loop reads at most kMaxParts parts and keeps one slot free for the closing null.
            // For example, "a.txt|b*.zip" gives "a.txt", and then the matches of "b*.zip".
            for (int part = 0; part < kMaxParts && at <= list.size() && FileCount < MAXFILES - 1; ++part) {
                size_t bar = list.find('|', at);
                std::string const item = list.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                if (!item.empty())
                    FileCount += GivenFiles(item, FileList + FileCount, MAXFILES - FileCount);
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
        } else {
            LOGIT("FILETRANSFER::Upload before AskFilenames multi %s, %s\n", title.c_str(), start.c_str());
            std::vector<std::string> picked;
            Sess.Host.AskFilenames(title.c_str(), start.c_str(), &picked);
            LOGIT("FILETRANSFER::Upload after AskFilenames multi\n");
            if (picked.empty()) {
                // A cancelled choice also aborts ZMODEM; the CAN bytes are sent only for an
                // automatic start.
                if (proto == ID_ZMODEM)
                    CancelZmodem(automatic);
                return StartEnd(XFRSTART_NOTHING, true);
            }
            for (size_t i = 0; i < picked.size() && FileCount < kMaxPicked; ++i)
                FileList[FileCount++] = strdup(picked[i].c_str());
            // The next dialog opens in the folder of the first file picked.
            LastUpload = FolderOf(picked[0]);
        }
    } else {
        std::string name = names ? names : "";
        if (name.empty()) {
            name = Sess.Host.AskFilename(Formatted("IDS_SELECTUPLOAD", protoName.c_str()).c_str(), start.c_str(), nullptr)
                       .Buf();
            if (name.empty()) {
                if (proto == ID_ZMODEM)
                    CancelZmodem(automatic);
                return StartEnd(XFRSTART_NOTHING, true);
            }
            LastUpload = FolderOf(name);
        }
        FileList[FileCount++] = strdup(name.c_str());
    }
    // EndSem is set only here, because each earlier return leaves it null and Restore posts only a
    // semaphore that is set.
    EndSem = sem;
    if (!CurTransfer->Prestart(TYPE_UPLOAD, &FileCount, FileList, MAXFILES))
        return StartEnd(XFRSTART_NOTHING, true);
    // Prestart may change the count and the list. The clamp keeps one slot for the null written
    // after the last name.
    FileCount = std::clamp(FileCount, 0, MAXFILES - 1);
    LOGIT("FILETRANSFER::Upload .2\n");
    int result = XFRSTART_NOTHING;
    // A list that Prestart emptied starts nothing, and StartEnd then undoes the start from
    // TYPE_PREPARING.
    if (FileCount > 0) {
        FileTransferType = TYPE_UPLOAD;
        // The session is held from here until Restore lets it go, so a transfer thread never
        // outlives its session object.
        HoldSession();
        LOGIT("FILETRANSFER::Upload almost there, filetransfertype= %d\n", FileTransferType);
        FileList[FileCount] = nullptr;
        result = CurTransfer->Upload(parm, FileCount, const_cast<char const**>(FileList), automatic);
    }
    return StartEnd(result, true);
}

int FILETRANSFER::Download(char const* name, int proto, char* parm, signed char automatic, EVENTSEM* sem)
{
    LOGIT("FILETRANSFER::Download name= %s, proto= %d, parm= %s, auto= %d, psem= %p\n", name ? name : "<NULL>", proto,
          parm ? parm : "<NULL>", automatic, static_cast<void*>(sem));
    // Unlike Upload, the folders are made absolute before StartAllowed is asked.
    MakeAbsPaths();
    if (!StartAllowed(proto, false, automatic != 0))
        return XFRSTART_REFUSED;
    char device[128] = {};
    Sess.CommLayer.QueryParm(device, sizeof device);
    if (strcmp(device, "[0]NULL") == 0)
        return XFRSTART_NOTHING;
    LOGIT("FILETRANSFER::Download 1\n");
    AutoFlag = automatic != 0;
    SavedProtocol = QueryIDFromCurrent();
    SetProtocol(proto, 1);
    FileTransferType = TYPE_PREPARING;
    HangupFlag = false;
    Target.clear();
    Refused.store(0);
    Missing.clear();
    if (!CurTransfer)
        return StartEnd(XFRSTART_NOTHING, false);
    bool const binary = CurTransfer->CheckDownloadOptions(XFROPT_BINARY) != 0;
    Sess.SetTransferActive(true, binary ? 1 : 0);
    TransferMode = binary ? 2 : 1;
    if (LastDownload.empty())
        LastDownload = AbsDownload;
    FreeFileList();
    std::string const given = name ? name : "";
    if (CurTransfer->CheckDownloadOptions(XFROPT_NONAME)) {
        FileCount = 1;
        // A given name is passed to the plug-in, and the files go to that name's folder.
        if (!given.empty()) {
            FileList[0] = strdup(given.c_str());
            Target = FolderOf(FILENAME(given.c_str()).Buf());
        }
    } else if (CurTransfer->CheckDownloadOptions(XFROPT_SENDERNAMES)) {
        std::string folder = given.empty() ? std::string(AbsDownload) : std::string(FILENAME(given.c_str()).Buf());
        // Trailing slashes or backslashes are stripped, but a lone "/" is kept; for example,
        // "/tmp//" becomes "/tmp". One slash is added back before the folder is handed over.
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        // Folders of two characters or fewer are not checked for existence.
        if (folder.size() > 2 && !IsFolder(folder)) {
            std::string text = OSYS::GetStringFromResource("IDS_XFER_WRONGDLDIR").Buf();
            size_t const at = text.find("$FOLDER");
            if (at != std::string::npos)
                text.replace(at, 7, folder);
            Sess.ErrorMsg(text.c_str());
            if (proto == ID_ZMODEM)
                CancelZmodem(automatic);
            return StartEnd(XFRSTART_NOTHING, false);
        }
        Target = folder;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        FileList[FileCount++] = strdup(folder.c_str());
    } else {
        std::string file = given;
        if (file.empty()) {
            std::string const protoName = QueryNameFromID(proto).Buf();
            file = Sess.Host
                       .AskSaveAsFilename(Formatted("IDS_SELECTDOWNLOADFILE", protoName.c_str()).c_str(),
                                          LastDownload.c_str(), nullptr)
                       .Buf();
            if (file.empty()) {
                if (proto == ID_ZMODEM)
                    CancelZmodem(automatic);
                return StartEnd(XFRSTART_NOTHING, false);
            }
            LastDownload = FolderOf(file);
        }
        file = FILENAME(file.c_str()).Buf();
        // The normalised name's folder becomes the download target.
        Target = FolderOf(file);
        FileList[FileCount++] = strdup(file.c_str());
    }
    if (!CurTransfer->Prestart(TYPE_DOWNLOAD, &FileCount, FileList, MAXFILES))
        return StartEnd(XFRSTART_NOTHING, false);
    FileCount = std::clamp(FileCount, 0, MAXFILES - 1);
    // A protocol that names remote files may end the list with the local
    // folder it writes to: names are placed there, not beside the remote
    // name.
    if (CurTransfer->CheckDownloadOptions(XFROPT_NONAME) && FileCount >= 2 && FileList[FileCount - 1] &&
        IsFolder(FileList[FileCount - 1]))
        Target = FileList[FileCount - 1];
    // From here on, CancelAndWait, TransferTimerTick and SessionEnds treat the transfer as
    // running.
    FileTransferType = TYPE_DOWNLOAD;
    HoldSession();
    EndSem = sem;
    FileList[FileCount] = nullptr;
    int const result = CurTransfer->Download(parm, FileCount, const_cast<char const**>(FileList), automatic);
    return StartEnd(result, false);
}

// ---------------------------------------------------------------------------
// The end

void FILETRANSFER::HoldSession()
{
    // One AddUse per transfer, however often this is called; LetSessionGo balances it.
    if (Holding)
        return;
    Holding = true;
    Sess.AddUse();
}

void FILETRANSFER::LetSessionGo()
{
    if (!Holding)
        return;
    Holding = false;
    // A retired session is deleted on a later turn of the loop, never
    // under this call.
    Sess.ReleaseUse();
}

void FILETRANSFER::SessionEnds()
{
    // Only a running upload or download affects the session's end; its window is detached, and the
    // hold taken by HoldSession stays until Restore.
    if (FileTransferType != TYPE_UPLOAD && FileTransferType != TYPE_DOWNLOAD)
        return;
    LOGIT("FILETRANSFER::SessionEnds: the transfer did not end; it keeps the session until it does\n");
    if (Dialog)
        ForgetWindow();
}

void FILETRANSFER::Restore(int error)
{
    // Files the plug-in wrote whole are kept when it reports success.
    Io.EndTransfer(error == 0);
    // Pictures received whole while the profile asks for the picture viewer
    // and no viewer library saw them: the desktop's viewer shows them.
    for (std::string const& picture : Io.TakePictures())
        Sess.Host.OpenDocument(picture.c_str());
    FreeFileList();
    LOGIT("FILETRANSFER::OnEndTransfer restores stuff\n");
    Sess.SetTransferActive(false, 1);
    TransferMode = 0;
    // always is set, so the saved protocol's object is looked up again even if the id matches.
    SetProtocol(SavedProtocol, 1);
    FileTransferType = TYPE_IDLE;
    // LastError keeps the final code, including a success turned into failure by OnEndTransfer.
    LastError = error;
    Target.clear();
    // The semaphore is posted once and cleared, so a second Restore cannot post it again.
    if (EndSem) {
        EndSem->Post();
        EndSem = nullptr;
    }
    if (HangupFlag) {
        // Only when the user ticked "hang up after the transfer".
        HangupFlag = false;
        Sess.PostEvent(8382, 0, SESSION::NOQUESTION);
    }
    // Last: the session may go once nothing else holds it.
    LetSessionGo();
}

int FILETRANSFER::OnEndTransfer(signed char type, int error)
{
    LOGIT("FILETRANSFER::OnEndTransfer type= %d, error= %d, this->FiletransferType= %d\n", type, error,
          FileTransferType);
    // An end whose type is not the current state asserts and returns its error unchanged, without
    // restoring anything.
    if (type != FileTransferType) {
        // An end that does not belong to the running transfer changes
        // nothing.
        AssertMsg(0, "type==this->FileTransferType", __FILE__, __LINE__, nullptr, true);
        return error;
    }
    if (type != TYPE_PREPARING) {
        if (CurTransfer) {
            // The plug-in's own code is only logged; the event's error decides the result.
            int const err = CurTransfer->OnEndTransfer();
            if (err != error)
                LOGIT("FILETRANSFER::OnEndTransfer: the plug-in says %d, its event said %d\n", err, error);
        }
        if (error == 0 && (Refused.load() > 0 || !Missing.empty())) {
            // A name was refused, or a file to send was not there: the
            // transfer did not do what was asked, whatever the plug-in says.
            LOGIT("FILETRANSFER::OnEndTransfer: %d names refused, %zu files missing, the transfer failed\n",
                  Refused.load(), Missing.size());
            // Any refused name or missing file turns a reported success into error 1.
            error = 1;
        }
        // After a failed download, a carriage return is written to the line, unless the emulation
        // reports NoTranslateDatastream.
        if (type == TYPE_DOWNLOAD && error != 0 && !Sess.EmuLayer.NoTranslateDatastream())
            Sess.CommLayer.WriteChar('\r');
    }
    Restore(error);
    LOGIT("FILETRANSFER::OnEndTransfer done, error= %d\n", error);
    return error;
}

bool FILETRANSFER::CancelAndWait(int ms)
{
    // An idle layer has nothing to cancel and reports success at once.
    if (FileTransferType == TYPE_IDLE)
        return true;
    if (XFRFLAG* flag = Pip.CancelFlag) {
        Pip.CancelAsked = true;
        int expected = 0;
        // The cancel flag goes from 0 to 1 only if it is still 0, so a value the plug-in has
        // already set is left as it is.
        flag->compare_exchange_strong(expected, 1);
    }
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The loop polls every 5 ms until idle or out of time, pumping messages when on the main
    // thread. The result is true only once the state is idle.
    while (FileTransferType != TYPE_IDLE && std::chrono::steady_clock::now() < until) {
        if (TARVOAPP::IsMainThread())
            WINDOW::WinProcessMessages(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FileTransferType == TYPE_IDLE;
}

// ---------------------------------------------------------------------------
// The menu

int FILETRANSFER::MakeMenu(MENU const& bar, signed char force)
{
    LOGIT("FILETRANSFER::MakeMenu refresh= %d, force= %d\n", MenuRefresh ? 1 : 0, force);
    // Without force, the menu is rebuilt only after SetProtocol has asked for it.
    if (!force && !MenuRefresh)
        return 0;
    // The Transfer menu is the one that holds Download (8519), wherever the
    // menu bar has it.
    plat::MenuRef sub = nullptr;
    int const found = bar.GetMenuAndIndexFromID(8519, &sub);
    if (!ASSERTMSG(found >= 0 && sub != nullptr, "menu.IsValid()"))
        return 0;
    MENU menu(sub);
    int const pos = menu.GetMenuPosFromID(8519);
    if (!ASSERTMSG(pos != -1, "pos!=-1"))
        return 0;
    for (int id = 8520; id <= 8527; ++id) {
        // The while loop removes every item with the id, so duplicates left by earlier builds go
        // as well.
        while (menu.GetMenuPosFromID(id) >= 0)
            menu.DeleteMenuItem(static_cast<uint32_t>(id), false);
    }
    if (CurTransfer)
        CurTransfer->MakeMenu(menu, pos + 1);
    // A forced rebuild leaves a pending refresh pending, so the next normal call still rebuilds.
    if (!force)
        MenuRefresh = false;
    return 1;
}
