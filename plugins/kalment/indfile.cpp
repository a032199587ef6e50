// The IND$FILE transfer (see indfile.h): the bundle's entry points, the
// dialog and its registry value, the command, the states and their
// time-outs.
#include "plugins/kalment/indfile.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/vioapi.h"

#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/registry.h"
#include "velmot/gui/datadialogs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The plug-in's texts by number, each with an English and a German version; the zero entry ends
// the table, and 1210 and 1211 are the numbers asked for below.
TRANSFERFRAME::TEXT const kTexts[] = {
    {1205, "Filename on remote computer to get via IND$FILE", "Name der mit ind$file vom anderen Rechner zu holenden Datei"},
    {1206, "Source file|Source folder", "Quelldatei|Quellordner"},
    {1210, "Ind$File is supported for TN3270/E terminal emulations only.\n",
     "Ind$File wird nur in Verbindung mit einem TN3270/E Terminal unterst\xc3\xbctzt.\n"},
    {1211, "Cancelling...", "Abbruch..."},
    {0, nullptr, nullptr},
};

// Handed to TRANSFERFRAME's constructor together with the text table above.
TRANSFERFRAME::SETUP const kSetup = {
    "KALMENT", "IND$FILE", KALMENT::MODULEID, "Upload IND$FILE", "Download IND$FILE", kTexts,
};

// The registry key of the dialog's values and their names.
char const kRegistryBase[] = "Software\\Tarvo\\";
// Each direction keeps its settings apart, as one text value under this key.
char const kRegistryApp[] = "QOR6";
char const kValueDownload[] = "IND$FILE_Dialog_Download";
char const kValueUpload[] = "IND$FILE_Dialog_Upload";

// The longest texts of the values.
constexpr size_t kNameMax = 255;
// The options text is cut to this length both when stored and when read back.
constexpr size_t kOptionsMax = 50;
// The command buffer of the host's command line.
constexpr size_t kCommandMax = 255;

// The dialog's controls, each a four-character kind and a number by which the layout's control is
// found.
CONTROLID const kLocal{plat::FourCC("EDIT"), 1};
CONTROLID const kHost{plat::FourCC("EDIT"), 2};
CONTROLID const kOptions{plat::FourCC("EDIT"), 3};
CONTROLID const kChoose{plat::FourCC("PUSH"), 1};
CONTROLID const kAscii{plat::FourCC("RADI"), 1};
CONTROLID const kBinary{plat::FourCC("RADI"), 2};
CONTROLID const kCrLf{plat::FourCC("CHEC"), 1};
CONTROLID const kRemap{plat::FourCC("CHEC"), 2};
CONTROLID const kAppend{plat::FourCC("CHEC"), 3};
CONTROLID const kUseOptions{plat::FourCC("CHEC"), 4};
// A button's index is the stored HostType: ft_build_indfilecommand puts "TSO " in front for 1 and
// puts the words in parentheses for 2.
CONTROLID const kHostType[3] = {{plat::FourCC("RADI"), 4}, {plat::FourCC("RADI"), 5}, {plat::FourCC("RADI"), 6}};
CONTROLID const kPreview{plat::FourCC("TEXT"), 3};
// PrestartDialog compares the dialog's result with this button's signature plus number.
CONTROLID const kOk{plat::FourCC("OKAY"), 0};

// A text as one line of the value: no line breaks, at most max bytes.
std::string Line(std::string text, size_t max)
{
    // A line break would split the nine-line value that indfile_readsettings parses, so "a\nb" is
    // stored as "a b".
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    if (text.size() > max)
        text.resize(max);
    return text;
}

// A whole decimal number of a line; false for anything else.
bool Number(std::string const& line, long* value)
{
    char const* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    // errno catches a number strtol cannot hold. Trailing spaces pass but other text does not: "12
    // " gives 12, while "12x" and "" give false.
    long const v = strtol(p, &end, 10);
    if (end == p || errno != 0)
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    *value = v;
    return true;
}

std::string FolderOf(std::string const& path)
{
    // "/x/y" gives "/x", "/a" gives "/", and a bare "a" gives ".".
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileOf(std::string const& path)
{
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

WINDOW const& NoOwner()
{
    // A window without a platform reference, used as the dialog's owner when the host gives none;
    // static so the reference handed out stays valid.
    static WINDOW const none(static_cast<plat::WindowRef>(nullptr));
    return none;
}

} // namespace

// ---------------------------------------------------------------------------
// The command, the file mode, the registry value

std::string ft_build_indfilecommand(char const* host, int receive, int ascii, int crlf, int append, int useoptions,
                                    char const* options, int hosttype)
{
    // Host "DATA TXT A", upload, ascii, crlf and options "RECFM V" give "IND$FILE PUT DATA TXT A
    // ASCII CRLF RECFM V"; with host type 2 the words become "(ASCII CRLF RECFM V)".
    std::string words;
    if (ascii)
        words += " ASCII";
    // Line ends are a text transfer's: a binary file must reach the host
    // untouched.
    if (ascii && crlf)
        words += " CRLF";
    if (append && !receive)
        words += " APPEND";
    // Free options go only with an upload that does not append; APPEND itself is never sent with a
    // download.
    if (!receive && !append && useoptions && options && *options)
        words += std::string(" ") + options;
    if (!words.empty() && hosttype == 2)
        words = " (" + words.substr(1) + ")";
    std::string command = hosttype == 1 ? "TSO " : "";
    command += "IND$FILE ";
    command += receive ? "GET" : "PUT";
    command += " ";
    command += host ? host : "";
    return command + words;
}

char const* ft_fopenmode(int receive, int ascii, int append)
{
    // Text mode for ASCII, binary otherwise; a download writes, truncating or appending, and an
    // upload reads.
    if (receive)
        return append ? (ascii ? "a" : "ab") : (ascii ? "w" : "wb");
    return ascii ? "r" : "rb";
}

std::string indfile_settingstext(INDFILESETTINGS const& s)
{
    // Nine lines in the order indfile_readsettings reads back: local name, host name, Ascii, CrLf,
    // Remap, Append, HostType, UseOptions, options; the last has no line end.
    std::string text = Line(s.LocalName, kNameMax) + "\n" + Line(s.HostName, kNameMax) + "\n";
    for (int v : {s.Ascii, s.CrLf, s.Remap, s.Append, s.HostType, s.UseOptions})
        text += std::to_string(v) + "\n";
    return text + Line(s.Options, kOptionsMax);
}

INDFILESETTINGS indfile_readsettings(char const* text, int receive)
{
    INDFILESETTINGS s;
    s.Receive = receive ? 1 : 0;
    if (!text)
        return s;
    std::vector<std::string> lines;
    std::string all = text;
    size_t at = 0;
    // At most nine lines are read; a text ending in "\n" yields one more empty line. The resize
    // fills missing lines as empty, so their fields keep the values s was built with.
    while (lines.size() < 9 && at <= all.size()) {
        size_t const nl = all.find('\n', at);
        std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // Lines ended by "\r\n" are read the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    lines.resize(9);
    if (!lines[0].empty())
        s.LocalName = lines[0].substr(0, kNameMax);
    if (!lines[1].empty())
        s.HostName = lines[1].substr(0, kNameMax);
    int* const flags[] = {&s.Ascii, &s.CrLf, &s.Remap, &s.Append};
    for (int i = 0; i < 4; ++i) {
        long v = 0;
        // A flag line that is no whole number keeps its default; any nonzero number counts as on.
        if (Number(lines[2 + static_cast<size_t>(i)], &v))
            *flags[i] = v != 0 ? 1 : 0;
    }
    long v = 0;
    // A host type outside 0 to 2 is ignored.
    if (Number(lines[6], &v) && v >= 0 && v <= 2)
        s.HostType = static_cast<int>(v);
    if (Number(lines[7], &v))
        s.UseOptions = v != 0 ? 1 : 0;
    if (!lines[8].empty())
        s.Options = lines[8].substr(0, kOptionsMax);
    return s;
}

// ---------------------------------------------------------------------------
// The object

KALMENT::KALMENT(SUBSYSINITDATA const& init, int sub) : TRANSFERFRAME(init, sub, kSetup)
{
    ForcedOptions = XFROPT_NOCONSOLE;
    UploadOptions = XFROPT_NONAME;
    DownloadOptions = XFROPT_NONAME;
}

KALMENT::~KALMENT()
{
    // A transfer thread still polling ends before the members it uses go.
    FtState.store(FT_NONE);
    Wake();
    JoinTransferThread();
    std::lock_guard<std::recursive_mutex> guard(Lock);
    CloseLocal(false);
}

std::string KALMENT::Command() const
{
    // CommandText is set by ft_start under the same lock, so a copy is returned.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return CommandText;
}

std::chrono::milliseconds KALMENT::Seconds(double n) const
{
    // n seconds scaled by SecondMs: with 1000, Seconds(0.25) is 250 ms and Seconds(30) is 30000
    // ms.
    return std::chrono::milliseconds(std::llround(n * SecondMs));
}

int KALMENT::EmuEvent(char const* text, char* answer, int size, void* data)
{
    EMULATIONAPI* emu = Public ? Public->Emulation : nullptr;
    // Without an emulation every event answers 0, which callers take as failure.
    return emu ? emu->HandleCustomEvent(text, answer, size, data) : 0;
}

void KALMENT::Wake()
{
    {
        // Taking and releasing WaitLock before notifying means a waiter in ft_run that has just
        // found the predicate false is already waiting, so the notification cannot fall between
        // its check and its sleep.
        std::lock_guard<std::mutex> hold(WaitLock);
    }
    WaitCond.notify_all();
}

int KALMENT::Prestart(int kind, int*, char**, int)
{
    LOGIT("KALMENT::Prestart kind= %d\n", kind);
    char answer[128] = {};
    // Only an emulation that answers IS3270E with a leading '1' gets a transfer; any other answer
    // warns and returns 0.
    if (!EmuEvent("IS3270E", answer, sizeof answer, nullptr) || answer[0] != '1') {
        if (Public)
            Public->WarningMsg(GetString(1210));
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        // State from an earlier transfer is cleared before the dialog starts a new one.
        FtState.store(FT_NONE);
    }
    BreakState.store(BREAK_NONE);
    return PrestartDialog(kind);
}

int KALMENT::HandleCustomEvent(char const* text, char* answer, int size, void* data)
{
    if (!text)
        return 0;
    int rc = 0;
    ENDING ending;
    // Two events come from the emulation: a read-modified request, and "ft_dft_data(userdata, N)"
    // carrying N bytes at data.
    if (strcmp(text, "dft_read_modified()") == 0) {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        rc = dft_read_modified();
        // The ending is taken out of Pending under the lock and shown once the lock is released,
        // so Show's window calls run without Lock.
        std::swap(ending, Pending);
    } else if (strncmp(text, "ft_dft_data(userdata, ", 22) == 0) {
        char* end = nullptr;
        errno = 0;
        long const n = strtol(text + 22, &end, 10);
        // The count must follow the prefix directly and be followed only by ")":
        // "ft_dft_data(userdata, 512)" gives 512, and a negative count, a missing ")" or a null
        // data pointer is refused.
        if (end == text + 22 || errno != 0 || strcmp(end, ")") != 0 || n < 0 || n > INT_MAX || !data)
            return 0;
        std::lock_guard<std::recursive_mutex> guard(Lock);
        rc = dft_data(static_cast<char const*>(data), static_cast<int>(n));
        std::swap(ending, Pending);
    } else {
        return 0;
    }
    // The answer is an empty text; the result is rc itself.
    if (answer && size > 0)
        answer[0] = '\0';
    Show(ending);
    return rc;
}

// ---------------------------------------------------------------------------
// The dialog (host thread)

class KALMENTDIALOG final : public DATADIALOGBOX {
public:
    KALMENTDIALOG(char const* nib, WINDOW const& owner, NIBBUNDLE bundle, KALMENT& transfer)
        : DATADIALOGBOX(nib, owner, nullptr, bundle), Transfer(transfer)
    {
    }
    void ValuesToDialog() override
    {
        // The base fills the controls first, so the preview is built from the values just loaded.
        DATADIALOGBOX::ValuesToDialog();
        CONTROLPARENT const parent = GetControlParent();
        CONTROL(parent, kPreview).SetControlText(Transfer.Preview(parent, nullptr).c_str());
    }

private:
    KALMENT& Transfer;
};

std::string KALMENT::Preview(CONTROLPARENT parent, CONTROL const* changed) const
{
    // Reads a control's current state, 1 when on, 0 when off.
    auto on = [&](CONTROLID id) { return CONTROL(parent, id).GetControlValue() != 0 ? 1 : 0; };
    int ascii = on(kAscii);
    int type = 0;
    // Counting down makes the lowest index that is on win; with none on, the type is 0.
    for (int i = 2; i >= 0; --i) {
        if (on(kHostType[i]))
            type = i;
    }
    // A radio button just clicked wins: its neighbour goes off only after
    // this callback.
    if (changed && changed->GetControlValue() != 0) {
        CONTROLID const id = changed->GetId();
        if (id == kAscii || id == kBinary)
            ascii = id == kAscii ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            if (id == kHostType[i])
                type = i;
        }
    }
    std::string const host = CONTROL(parent, kHost).GetText().Buf();
    std::string const options = CONTROL(parent, kOptions).GetText().Buf();
    // DialogReceive, set before the dialog opens, chooses GET or PUT.
    return ft_build_indfilecommand(host.c_str(), DialogReceive, ascii, on(kCrLf), on(kAppend), on(kUseOptions),
                                   options.c_str(), type);
}

void KALMENT::DlgControlEventCallback(void* context, CONTROLPARENT parent, int, CONTROL const& control)
{
    // The context is the KALMENT that PrestartDialog registered with the callback.
    auto const& self = *static_cast<KALMENT const*>(context);
    CONTROL(parent, kPreview).SetControlText(self.Preview(parent, &control).c_str());
}

void KALMENT::PushFnctSelectFile(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value)
{
    // The context is Public, registered with the push button; the host's file chooser fills the
    // linked name field.
    auto* pub = static_cast<QORPUBLIC*>(context);
    if (pub)
        pub->PushFnctSelectFile(pub->ParentWindow, linked, parent, value);
}

int KALMENT::PrestartDialog(int kind)
{
    // kind 2 is a download; any other kind is an upload.
    bool const receive = kind == 2;
    char const* const valueName = receive ? kValueDownload : kValueUpload;
    INDFILESETTINGS s;
    s.Receive = receive ? 1 : 0;
    REGISTRY reg(REGISTRY::CURRENT_USER, kRegistryBase, kRegistryApp, REGISTRY::READWRITE);
    STRING stored;
    // Stored settings replace the defaults only when the value exists.
    if (reg.Read(valueName, &stored))
        s = indfile_readsettings(stored.Buf(), s.Receive);
    // Unattended or without the host's interface no dialog is shown and nothing is transferred.
    if (!Public || (Public->Unattended && *Public->Unattended))
        return 0;
    STRING local(s.LocalName.c_str()), host(s.HostName.c_str()), options(s.Options.c_str()), choose;
    int ascii = s.Ascii, crlf = s.CrLf, remap = s.Remap, append = s.Append, hosttype = s.HostType,
        useoptions = s.UseOptions;
    // Language 49 selects the German layouts, any other the English ones.
    char const* const nib = Public->Language == 49
                                ? (receive ? "DLG_INDFILE_DOWNLOAD_GERMAN" : "DLG_INDFILE_UPLOAD_GERMAN")
                                : (receive ? "DLG_INDFILE_DOWNLOAD_ENGLISH" : "DLG_INDFILE_UPLOAD_ENGLISH");
    DialogReceive = s.Receive;
    KALMENTDIALOG dialog(nib, Public->ParentWindow ? *Public->ParentWindow : NoOwner(),
                         static_cast<NIBBUNDLE>(Module), *this);
    if (!dialog.IsValid())
        return 0;
    dialog.SetHelpId("HLP_INDFILETRANSFER");
    // The fields allow one byte more than kNameMax; Line cuts the result back to 255 after the
    // dialog.
    dialog.AddItem(new ENTRYDATADIALOGITEM(kLocal, local, static_cast<int>(kNameMax + 1)));
    dialog.AddItem(new ENTRYDATADIALOGITEM(kHost, host, static_cast<int>(kNameMax + 1)));
    dialog.AddItem(new PUSHDATADIALOGITEM(kChoose, choose, &PushFnctSelectFile, Public, kLocal));
    // Options belong to uploads only, matching ft_build_indfilecommand.
    if (!receive) {
        dialog.AddItem(new CHECKDATADIALOGITEM(kUseOptions, &useoptions, -1));
        dialog.AddItem(new ENTRYDATADIALOGITEM(kOptions, options, static_cast<int>(kOptionsMax)));
    }
    dialog.AddItem(new RADIODATADIALOGITEM(kAscii, &ascii, 1));
    dialog.AddItem(new RADIODATADIALOGITEM(kBinary, &ascii, 0));
    dialog.AddItem(new CHECKDATADIALOGITEM(kCrLf, &crlf, -1));
    dialog.AddItem(new CHECKDATADIALOGITEM(kRemap, &remap, -1));
    dialog.AddItem(new CHECKDATADIALOGITEM(kAppend, &append, -1));
    for (int i = 0; i < 3; ++i)
        dialog.AddItem(new RADIODATADIALOGITEM(kHostType[i], &hosttype, i));
    CONTROLPARENT const none{};
    // CRLF and remap need ASCII; OK needs both a local and a host name.
    dialog.AutoDisable(none, kCrLf, none, kAscii, DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    dialog.AutoDisable(none, kRemap, none, kAscii, DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    dialog.AutoDisable(none, kOk, none, kLocal, DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    dialog.AutoDisable(none, kOk, none, kHost, DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    if (!receive) {
        // Options are off while append is set or use-options is not, as the command ignores them
        // then.
        dialog.AutoDisable(none, kUseOptions, none, kAppend, DATADIALOGBASE::DISABLE_IFSET, nullptr);
        dialog.AutoDisable(none, kOptions, none, kAppend, DATADIALOGBASE::DISABLE_IFSET, nullptr);
        dialog.AutoDisable(none, kOptions, none, kUseOptions, DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    }
    dialog.SetControlEventCallback(&DlgControlEventCallback, this);
    // Only OK with the save flag set goes on; anything else returns 0 with nothing stored.
    if (dialog.Process() != static_cast<int>(kOk.signature + kOk.id) || !dialog.GetSaveFlag())
        return 0;
    // Each text is made a single line of its stored length and each flag 0 or 1, so the stored
    // value parses back the same.
    s.LocalName = Line(local.Buf(), kNameMax);
    s.HostName = Line(host.Buf(), kNameMax);
    s.Ascii = ascii ? 1 : 0;
    s.CrLf = crlf ? 1 : 0;
    s.Remap = remap ? 1 : 0;
    s.Append = append ? 1 : 0;
    s.HostType = std::clamp(hosttype, 0, 2);
    s.UseOptions = useoptions ? 1 : 0;
    s.Options = Line(options.Buf(), kOptionsMax);
    reg.Write(valueName, indfile_settingstext(s).c_str());
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Set is replaced under the lock, the one that ft_start holds while it reads Set.
    Set = s;
    return 1;
}

// ---------------------------------------------------------------------------
// The start (host thread)

bool KALMENT::BeforeThread(int)
{
    // The direction is shown before ft_start, which can already write failure lines.
    progress(PIPWIN_DIRECTION, IsDownload() ? PIPWIN_DOWNLOAD : PIPWIN_UPLOAD);
    return ft_start();
}

bool KALMENT::OpenLocal()
{
    bool const receive = IsDownload();
    char const* folder = Public ? (receive ? Public->DownloadPath : Public->UploadPath) : nullptr;
    // The stored local name is joined to the direction's folder.
    std::string path = FILENAME(folder ? folder : "", Set.LocalName.c_str()).Buf();
    bool append = false;
    if (receive) {
        // The user chose the file: its folder is where this download
        // goes, its name passes the host's question about an existing
        // file (where "Resume" means to append).
        std::string const dir = FolderOf(path);
        std::string const base = FileOf(path);
        // The download folder follows the chosen file's folder.
        if (Public && Public->DownloadPath && dir != Public->DownloadPath)
            snprintf(Public->DownloadPath, 260, "%s", dir.c_str());
        char name[4096];
        snprintf(name, sizeof name, "%s", base.c_str());
        int resume = 0;
        // checkpath may rewrite name; it asks about resuming only when Append is set, and a
        // nonzero result refuses the file.
        if (checkpath(name, 0, Set.Append ? &resume : nullptr, 1) != 0) {
            zperr("%s", ("The local file is not written: " + base).c_str());
            return false;
        }
        path = name;
        struct stat st {};
        // Appending needs the user's resume, Append and an existing regular file; otherwise the
        // file is created anew.
        append = Set.Append && resume && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        // The size before appending, kept so that CloseLocal can cut a failed transfer back to it;
        // -1 means nothing to cut.
        AppendBase = append ? static_cast<long long>(st.st_size) : -1;
    }
    LocalPath = path;
    LocalSize = 0;
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    errno = 0;
    Local = io ? io->Fopen(path.c_str(), ft_fopenmode(receive, Set.Ascii, append), 0) : nullptr;
    if (!Local) {
        // Without a file interface errno stays 0, which is shown as ENOENT.
        int const error = errno ? errno : ENOENT;
        zperr("Local file error: %s", strerror(error));
        // Long paths show only their last 34 bytes, in "(..." and ")".
        std::string const shown = path.size() > 34 ? "(..." + path.substr(path.size() - 34) + ")" : "(" + path + ")";
        vfile("%s", shown.c_str());
        return false;
    }
    // A buffer of several pieces: one system call for many records (a
    // record comes every few dozen microseconds). The buffer is given:
    // without one the C library keeps its own size, a block, and the size
    // asked for is lost.
    if (!FileBuffer)
        FileBuffer.reset(new (std::nothrow) char[FILEBUFFER]);
    // If the allocation failed the stream keeps the library's own buffer.
    if (FileBuffer)
        setvbuf(Local, FileBuffer.get(), _IOFBF, FILEBUFFER);
    Unflushed = 0;
    FlushError = 0;
    struct stat st {};
    // An upload's size is known up front for the progress window; a download's stays 0.
    if (!receive && fstat(fileno(Local), &st) == 0)
        LocalSize = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool KALMENT::CloseLocal(bool whole)
{
    if (!Local)
        return true;
    if (!whole && AppendBase >= 0) {
        // An appended file keeps only what it held before.
        fflush(Local);
        if (ftruncate(fileno(Local), static_cast<off_t>(AppendBase)) != 0)
            LOGIT("KALMENT: %s cannot be cut back: %s\n", LocalPath.c_str(), strerror(errno));
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    // For an upload a failed close does not count: only a downloaded file must be whole.
    int const rc = io ? io->Fclose(Local) : fclose(Local);
    Local = nullptr;
    AppendBase = -1;
    // A write that failed before the end leaves the file short, whatever
    // the close says.
    if (FlushError && IsDownload()) {
        errno = FlushError;
        return false;
    }
    // Returns true when nothing is open.
    return rc == 0 || !IsDownload();
}

int KALMENT::kybd_prime()
{
    // The emulation answers with the room it has for typed keys; no answer or no number gives -1.
    char answer[128] = {};
    if (!EmuEvent("key_PrepFT()", answer, sizeof answer, nullptr))
        return -1;
    answer[sizeof answer - 1] = '\0';
    char* end = nullptr;
    long const room = strtol(answer, &end, 10);
    return end == answer ? -1 : static_cast<int>(std::clamp<long>(room, -1, INT_MAX));
}

bool KALMENT::emulate_input(std::string const& text)
{
    char event[64];
    // The event text carries the byte count and data points at the bytes.
    snprintf(event, sizeof event, "FeedKeyString(userdata, %zu)", text.size());
    char answer[128] = {};
    return EmuEvent(event, answer, sizeof answer, const_cast<char*>(text.data())) != 0;
}

void KALMENT::ft_setstate(int state)
{
    // The state is stored before the emulation hears of it; FT_NONE also wakes ft_run.
    FtState.store(state);
    char event[32];
    snprintf(event, sizeof event, "ft_setstate(%d)", state);
    EmuEvent(event, nullptr, 0, nullptr);
    if (state == FT_NONE)
        Wake();
}

bool KALMENT::ft_start()
{
    LOGIT("KALMENT::ft_start\n");
    // The length of a second can be shortened through this variable; a value that is not positive
    // falls back to 1000 ms.
    if (char const* hook = getenv("QOR_INDFILE_SECOND_MS"))
        SecondMs = atoi(hook) > 0 ? atoi(hook) : 1000;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Every per-transfer field is reset under the lock before anything is sent.
    Success = false;
    MsgMode = false;
    Completed = false;
    CancelTimed = false;
    LastCr = false;
    Unread = -1;
    ByteCount = FileBytes = 0;
    Pending = ENDING{};
    Dft = DFTSTATE{};
    Set.Receive = IsDownload() ? 1 : 0;
    // The size the emulation told the host, and its code tables.
    char answer[128] = {};
    if (EmuEvent("get_dftbuffersize()", answer, sizeof answer, nullptr)) {
        answer[sizeof answer - 1] = '\0';
        // The emulation's buffer size, clamped to 0 to 1 MiB.
        Dft.Configured = std::clamp(atoi(answer), 0, 1 << 20);
    }
    dft_set_buffersize();
    uint32_t ebc[256] = {};
    uint8_t local[256] = {};
    // Both tables are needed; without either the transfer does not begin and no local file is
    // opened.
    if (!EmuEvent("get_ebc2unicode()", reinterpret_cast<char*>(ebc), sizeof ebc, nullptr) ||
        !EmuEvent("get_ansi2ebc()", reinterpret_cast<char*>(local), sizeof local, nullptr)) {
        LOGIT("KALMENT::ft_start: the emulation gives no code tables\n");
        zperr("%s", "Cannot begin transfer (the emulation gives no code tables)");
        return false;
    }
    // Code page 1252 is used when the host gives no display interface.
    Code.Init(ebc, local, Public && Public->Vio ? Public->Vio->GetCodepage() : 1252);
    if (!OpenLocal())
        return false;
    CommandText = ft_build_indfilecommand(Set.HostName.c_str(), Set.Receive, Set.Ascii, Set.CrLf, Set.Append,
                                          Set.UseOptions, Set.Options.c_str(), Set.HostType);
    // One byte more is typed after the command, so the keyboard room must cover the command's size
    // plus one.
    std::string const typed = CommandText + '\x1A';
    LOGIT("KALMENT::ft_start command %s\n", CommandText.c_str());
    bool sent = false;
    // A command of up to 255 bytes is sent only when the emulation has room for all of the typed
    // text; otherwise nothing is typed.
    if (CommandText.size() <= kCommandMax && kybd_prime() >= static_cast<int>(typed.size())) {
        // The state and both clocks are set before the keys go out; Tick measures the 11 s start
        // limit from StartTime and the 30 s silence from LastField.
        ft_setstate(FT_AWAIT_ACK);
        StartTime = LastField = std::chrono::steady_clock::now();
        sent = emulate_input(typed);
        if (!sent)
            ft_setstate(FT_NONE);
    }
    if (!sent) {
        // whole=false cuts back a file opened for appending.
        CloseLocal(false);
        zperr("%s", "Cannot begin transfer (could not send command)");
        return false;
    }
    vfile("%s", "Waiting to begin ...");
    return true;
}

// ---------------------------------------------------------------------------
// The run (transfer thread)

bool KALMENT::Run(int, std::vector<std::string>&)
{
    return ft_run();
}

bool KALMENT::ft_run()
{
    LOGIT("KALMENT::ft_run\n");
    // Checks the clocks about four times a second until some path sets FT_NONE, which also wakes
    // the wait at once.
    while (FtState.load() != FT_NONE) {
        {
            std::unique_lock<std::mutex> hold(WaitLock);
            WaitCond.wait_for(hold, Seconds(0.25), [this] { return FtState.load() == FT_NONE; });
        }
        if (FtState.load() == FT_NONE)
            break;
        ENDING ending;
        // Tick takes and releases the lock itself; Show runs after, outside it.
        Tick(ending);
        Show(ending);
    }
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LOGIT("KALMENT::ft_run done, success= %d\n", Success ? 1 : 0);
    // Success was set by ft_complete.
    return Success;
}

void KALMENT::Tick(ENDING& ending)
{
    // A cancel the host asked for is seen (and shown) first, without the
    // lock: the line waits for the main thread.
    check_break();
    std::lock_guard<std::recursive_mutex> guard(Lock);
    int const state = FtState.load();
    if (state == FT_NONE)
        return;
    auto const now = std::chrono::steady_clock::now();
    // After the final message only a 2-second wait remains, then the state ends with the ending
    // already given.
    if (Completed) {
        // The final message came; a host that does not close its channel
        // is not waited for long.
        if (now - CompletedTime >= Seconds(2)) {
            Completed = false;
            ft_setstate(FT_NONE);
        }
        return;
    }
    int const cancel = BreakState.load();
    COMMAPI* comm = Comm();
    // A negative break state or an offline line ends the transfer in any state.
    if (cancel < 0 || (comm && comm->QueryOnline() == 0)) {
        ft_complete("Connection to the host lost", ending, false);
        return;
    }
    if (state == FT_AWAIT_ACK) {
        // Waiting for the host to start: a cancel ends at once, and after 11 seconds the transfer
        // counts as not started.
        if (cancel == BREAK_SEEN)
            ft_complete("Transfer cancelled by user", ending, false);
        else if (now - StartTime >= Seconds(11))
            ft_didnt_start(ending);
        return;
    }
    if (state == FT_RUNNING && cancel == BREAK_SEEN) {
        // The host hears of it with its next request.
        ft_setstate(FT_ABORT_WAIT);
        CancelTime = now;
        CancelTimed = true;
        return;
    }
    // Ten seconds after a cancel the transfer ends, with the host's abort message when one came.
    if ((state == FT_ABORT_WAIT || state == FT_ABORT_SENT) && CancelTimed && now - CancelTime >= Seconds(10)) {
        std::string const message = Dft.AbortMessage.empty() ? "Transfer cancelled by user" : Dft.AbortMessage;
        ft_complete(message.c_str(), ending, false);
        return;
    }
    // LastField is set when the command goes out; after 30 seconds of silence past it the transfer
    // ends.
    if (now - LastField >= Seconds(30))
        ft_complete("Host stopped responding", ending, false);
}

// ---------------------------------------------------------------------------
// The states (under the lock)

void KALMENT::ft_running(bool)
{
    ft_setstate(FT_RUNNING);
    // The byte count starts anew when the data starts to move.
    ByteCount = 0;
    LastShown = std::chrono::steady_clock::now();
}

void KALMENT::ShowRunning()
{
    progress(PIPWIN_STARTFILE, 0);
    progress(PIPWIN_RESTARTCLOCK, 0);
    progress(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(LocalPath.c_str()));
    // Only an upload's size is known here.
    if (!IsDownload())
        progress(PIPWIN_FILESIZE, LocalSize);
    vfile("Transferring %s", LocalPath.c_str());
    progress(PIPWIN_XFERBYTE, 0);
}

void KALMENT::ft_update_length()
{
    // The window shows the count a few times a second: each event repaints
    // it, and a record comes every few hundred microseconds (the final
    // count follows at the end).
    auto const now = std::chrono::steady_clock::now();
    if (now - LastShown < std::chrono::milliseconds(100))
        return;
    LastShown = now;
    progress(PIPWIN_XFERBYTE, ByteCount);
}

void KALMENT::ft_complete(char const* message, ENDING& ending, bool waitclose)
{
    std::string error = message ? message : "";
    // The file is closed whole only without an error; a failed close then becomes the error, with
    // EIO when errno is 0.
    if (!CloseLocal(error.empty()) && error.empty())
        error = "write(" + LocalPath + "): " + strerror(errno ? errno : EIO);
    Success = error.empty();
    // The ending is filled in for Show, which the caller runs after releasing the lock.
    ending.Ended = true;
    ending.Error = error;
    ending.Bytes = ByteCount;
    ending.Download = IsDownload();
    ending.Path = LocalPath;
    LOGIT("KALMENT::ft_complete %s\n", Success ? "success" : error.c_str());
    if (waitclose) {
        // The host closes its message channel next: that close is
        // answered before the state ends.
        Completed = true;
        CompletedTime = std::chrono::steady_clock::now();
    } else {
        Completed = false;
        ft_setstate(FT_NONE);
    }
}

void KALMENT::ft_didnt_start(ENDING& ending)
{
    // Ends with the not-started text after Tick's 11-second limit.
    ft_complete("Transfer did not start within 10s", ending, false);
}

void KALMENT::ft_aborting()
{
    // Also before the file moves (a malformed Open): the host's final
    // message that follows is then not taken for the reason.
    int const state = FtState.load();
    // Only a waiting, running or user-cancelled transfer enters FT_ABORT_SENT; other states keep
    // theirs.
    if (state != FT_AWAIT_ACK && state != FT_RUNNING && state != FT_ABORT_WAIT)
        return;
    ft_setstate(FT_ABORT_SENT);
    // A user's cancel already started the clock, so the 10 seconds count from the first cancel.
    if (!CancelTimed) {
        CancelTime = std::chrono::steady_clock::now();
        CancelTimed = true;
    }
    // A user's cancel showed its line already.
    if (state != FT_ABORT_WAIT)
        vfile("%s", GetString(1211));
}

void KALMENT::FailLocally(char const* message)
{
    // Nothing happens once the transfer has ended.
    if (FtState.load() == FT_NONE)
        return;
    LOGIT("KALMENT: %s\n", message);
    // The ending goes to Pending, which HandleCustomEvent shows after its lock is released.
    ft_complete(message, Pending, false);
}

void KALMENT::Show(ENDING const& ending)
{
    if (!ending.Ended)
        return;
    if (!ending.Error.empty())
        zperr("%s", ending.Error.c_str());
    progress(PIPWIN_XFERBYTE_FINAL, ending.Bytes);
    progress(PIPWIN_ENDFILE, ending.Bytes);
    // The after-transfer step runs only for a successful transfer with a path.
    if (ending.Error.empty() && !ending.Path.empty())
        aftertransfer(ending.Path.c_str(), ending.Download ? 1 : 0);
}

// ---------------------------------------------------------------------------
// The end (host thread)

int KALMENT::OnEndTransfer()
{
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        // Closing with whole=false cuts back a file opened for appending, and FT_NONE ends
        // ft_run's loop before the base class ends the transfer.
        Completed = false;
        CloseLocal(false);
        Dft.Saved.clear();
        ft_setstate(FT_NONE);
    }
    return TRANSFERFRAME::OnEndTransfer();
}

void KALMENT::AfterEnd(int error)
{
    LOGIT("KALMENT::AfterEnd error= %d\n", error);
}

// ---------------------------------------------------------------------------
// The bundle's entry points

QOR_PLUGIN_ENTRY int KALMENT_Intro(int version, char* names, int* ids)
{
    return TRANSFERFRAME::Intro(version, names, ids, "Ind$File", KALMENT::MODULEID);
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* KALMENT_Initialize(SUBSYSINITDATA const& init, int sub)
{
    LOGIT("KALMENT_Initialize (sub= %d)\n", sub);
    // Only sub 0 makes a transfer object; any other sub gives nullptr.
    return sub == 0 ? new KALMENT(init, sub) : nullptr;
}
