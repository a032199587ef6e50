// Sending text and files to the host without a protocol: the bytes go
// through the send translation and a line-end mode to the device, paced by
// a delay after each piece and another after each line end, while what
// the host sends back meanwhile is shown (text modes). A file goes on a
// thread of its own under the window "DLG_WIN_TRANSFERASC".
//
// Unlike the old rule, a Ctrl-Z (26) is dropped only as the file's very
// last byte in text modes, and a read error ends the send as a failure.
#include "program/session/filetransfer.h"

#include "program/session/session.h"
#include "program/shell/helper.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/windows.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int kBinaryPiece = 16;
constexpr int kTextPiece = 4;
constexpr int kReplyBatch = 31;
constexpr int kCtrlZ = 26;

constexpr uint32_t kTextStat = plat::FourCC("STAT");
constexpr CONTROLID kFile{kTextStat, 1};
constexpr CONTROLID kFileSize{kTextStat, 2};
constexpr CONTROLID kProgressText{kTextStat, 3};
constexpr CONTROLID kBarPlace{kTextStat, 6};
constexpr CONTROLID kBar{kTextStat, 8};
constexpr CONTROLID kTextCancel{plat::FourCC("BACK"), 0};

void Pause(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Gives the number of bytes AscTransferThread reads from the file per round. Any delay of 1 ms or
// more decides the size, and longer delays give smaller chunks; with no delay the line speed
// decides. For example, a delay of 120 gives 2, and a delay of 0 at 9600 gives 65.
int FILETRANSFER::TextChunkSize(int delay, int speed)
{
    if (delay >= 250)
        return 1;
    if (delay >= 100)
        return 2;
    if (delay >= 50)
        return 3;
    if (delay >= 1)
        return 17;
    if (speed == 300)
        return 8;
    if (speed == 1200)
        return 17;
    return 65;
}

// Translates each byte and collects the result into a piece. The piece is written when it reaches
// the threshold, holds a line end, or the last byte has been reached. After each write it pauses
// for delay, and in text modes also for AsciiDelay2 after a line end, then echoes the piece and
// shows the host's replies. With active nonzero the caller already marked the transfer active, and
// that value is returned unchanged.
int FILETRANSFER::SendTextBuffer(char const* data, int len, std::atomic<bool>* cancel, int mode, int delay,
                                 int active)
{
    if (!data)
        return active;
    // A len of -1 means data is zero-terminated.
    if (len == -1)
        len = static_cast<int>(strlen(data));
    // Text modes write every 4 bytes and binary every 16, unless a line end or the last byte comes
    // first.
    int const threshold = mode == TRANSCRLF::BINARY ? kBinaryPiece : kTextPiece;
    if (!active)
        OnMainThread([this] {
            Sess.SetTransferActive(true, 0);
            return intptr_t{1};
        });
    LOGIT("FILETRANSFER::SendTextBuffer %d bytes, crlf= %d, delay= %d\n", len, mode, delay);
    SESSIONPROFILEDATA const& p = Sess.Prof.data;
    bool const text = mode != TRANSCRLF::BINARY;
    std::string piece;
    bool lineEnd = false;
    for (int i = 0; i < len; ++i) {
        char byte = data[i];
        // The session's send translation works on the byte in place, before the line-end mode sees
        // it.
        Sess.TranslateOut(&byte, 1);
        if (text) {
            char out[2];
            // Translate gives 0, 1 or 2 bytes; 0 means nothing goes out for this byte.
            int const n = TransCrLf.Translate(byte, out, mode);
            if (n == 0) {
                // The second half of a line end (LF of CR LF) that went,
                // and was waited for, with its first: no line end of its own.
                if (cancel && cancel->load())
                    break;
                continue;
            }
            piece.append(out, static_cast<size_t>(n));
        } else {
            piece += byte;
        }
        if (byte == '\n' || byte == '\r')
            lineEnd = true;
        // A piece stays open until it is full, holds a line end, or takes the last byte. In text
        // mode, "ab\ncd" is written as "ab" plus the translated line end, then "cd" because d is
        // the last byte.
        if (static_cast<int>(piece.size()) < threshold && i != len - 1 && !lineEnd) {
            if (cancel && cancel->load())
                break;
            continue;
        }
        if (!piece.empty())
            Sess.CommLayer.WriteData(piece.data(), static_cast<long>(piece.size()));
        Pause(delay);
        if (lineEnd && text)
            Pause(p.AsciiDelay2);
        if (text) {
            if (p.Echo && !piece.empty())
                Sess.SendEvent(8800, static_cast<short>(piece.size()), piece.c_str());
            // What the host answered meanwhile, in batches.
            while (Sess.CommLayer.QueryNumAvail() > 0) {
                char batch[kReplyBatch + 1];
                int n = 0;
                while (n < kReplyBatch) {
                    int const c = Sess.CommLayer.ReadChar();
                    if (c > 255)
                        break;
                    int const shown = Sess.TranslateIn(c);
                    // A byte whose input translation lies above 255 is shown as '?'.
                    batch[n++] = static_cast<char>(shown > 255 ? '?' : shown);
                }
                if (n == 0)
                    break;
                batch[n] = 0;
                Sess.SendEvent(8800, static_cast<short>(n), batch);
            }
        }
        piece.clear();
        lineEnd = false;
        if (cancel && cancel->load())
            break;
    }
    // If the caller marked the transfer active, the caller also unmarks it.
    if (active)
        return active;
    return static_cast<int>(OnMainThread([this] {
        Sess.SetTransferActive(false, 0);
        return intptr_t{1};
    }));
}

// Refuses to start while another transfer or text send runs. Asks for a file when none is named,
// and resolves a name that does not exist as given against the UploadAscPath folder. It then runs
// the progress dialog until the sending thread ends, and returns 1 only when the file went out
// whole.
int FILETRANSFER::SendTextFile(char const* name, signed char mode, int delay)
{
    LOGIT("FILETRANSFER::SendTextFile %s %d %d\n", name ? name : "<NULL>", mode, delay);
    if (FileTransferType != TYPE_IDLE || Sess.IsTransferActive()) {
        LOGIT("FILETRANSFER::SendTextFile: a transfer runs already\n");
        Sess.Notify(OSYS::GetStringFromResource("IDS_XFER_BUSY").Buf(), 0);
        return 0;
    }
    PROGRAMSETTINGSDATA const& set = Sess.Settings.data;
    std::string const ascFolder = FILENAME(WORKDIR::GetCurrent().Buf(), set.UploadAscPath).Buf();
    std::string file = name ? name : "";
    if (file.empty()) {
        // The first dialog opens in the text upload folder; later ones open in the folder of the
        // last file sent.
        if (LastTextUpload.empty())
            LastTextUpload = ascFolder;
        char const* title = mode == TRANSCRLF::BINARY ? "IDS_BINARY_UPLOAD" : "IDS_ASCII_UPLOAD";
        file = Sess.Host.AskFilename(OSYS::GetStringFromResource(title).Buf(), LastTextUpload.c_str(), nullptr).Buf();
        if (file.empty()) {
            LOGIT("FILETRANSFER::SendTextFile done\n");
            return 0;
        }
    }
    LOGIT("FILETRANSFER::SendTextFile after dlg with %s %d %d\n", file.c_str(), mode, delay);
    file = FILENAME(file.c_str()).Buf();
    if (file.empty())
        return 0;
    struct stat st {};
    // A name that stat cannot find is taken as relative to the text upload folder.
    if (stat(file.c_str(), &st) != 0)
        file = FILENAME(ascFolder.c_str(), file.c_str()).Buf();
    size_t const slash = file.rfind('/');
    LastTextUpload = slash == std::string::npos ? std::string() : file.substr(0, slash);
    FILE* f = HELPER::fopen(file.c_str(), "rb", -1);
    if (!f) {
        Sess.Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_UPLOAD_FILE").Buf(), 0);
        return 0;
    }
    ASCTRANSFERPARM parm;
    parm.Host = this;
    parm.Delay = delay;
    parm.Mode = mode;
    parm.File = f;
    parm.Name = file;
    parm.ShortName = slash == std::string::npos ? file : file.substr(slash + 1);
    bool success = false;
    {
        FILETRANSFERASCDIALOG dialog(Sess.Host.MainWindow(), "DLG_WIN_TRANSFERASC", parm, Sess);
        dialog.Start();
        dialog.Process(false);
        success = parm.Success;
    }
    if (!success)
        Sess.Notify(OSYS::GetStringFromResource("IDS_ABORTED_DUE_OPERATOR").Buf(), 0);
    if (set.EndXferToFront)
        Sess.Host.BringMainWindowBack();
    if (set.SoundEotWav[0])
        Sess.PlayTune(set.SoundEotWav, false);
    return success ? 1 : 0;
}

// ---------------------------------------------------------------------------
// FILETRANSFERASCDIALOG

FILETRANSFERASCDIALOG::FILETRANSFERASCDIALOG(WINDOW const* owner, char const* resource, ASCTRANSFERPARM& parm,
                                             SESSION& session)
    : DIALOG(resource, owner ? owner->GetWindow() : nullptr), Parm(parm), Session(session)
{
    STRING titles = OSYS::GetStringFromResource("IDS_SENDTEXTBINARYFILE");
    std::string const both = titles.Buf();
    // The resource holds the text title and the binary title split by '|'. Without a '|', both
    // modes use the whole string.
    size_t const bar = both.find('|');
    std::string const title = parm.Mode == TRANSCRLF::BINARY
                                  ? (bar == std::string::npos ? both : both.substr(bar + 1))
                                  : both.substr(0, bar);
    SetText(title.c_str());
    // A path of 31 bytes or more is shown by its file name alone.
    std::string const shown = parm.Name.size() >= 31 ? parm.ShortName : parm.Name;
    WSTRING wide;
    wide.FromUtf8(shown.c_str(), static_cast<int32_t>(shown.size()));
    SetControlTextWide(kFile, wide.Buf());
    CONTROLPARENT const client = GetClientParent();
    CONTROL place(client, kBarPlace);
    RECT const r = place.GetRect();
    // The bar takes the placeholder control's rectangle, and the placeholder is hidden. The bar
    // itself stays hidden until the first progress message arrives while the window is visible.
    Progress = std::make_unique<FILEPROGRESSBAR>(client, kBar, r.left, r.top, r.right - r.left, r.bottom - r.top);
    place.Show(false);
    Progress->SetRange(100);
    Progress->Show(false);
    if (session.Host.IsMainWindowForeground())
        CONTROL(client, kTextCancel).SetFocus();
    if (session.Settings.data.HideOnTransfer) {
        session.Host.MinimizeMainWindow(true);
        session.Host.MoveToRightBottom(*this);
    }
}

// Sets Cancel before joining, so a thread still sending stops at its next check between pieces or
// chunks.
FILETRANSFERASCDIALOG::~FILETRANSFERASCDIALOG()
{
    // The thread ends by itself; a cancel makes it end sooner.
    if (Sender.joinable()) {
        Cancel.store(true);
        Sender.join();
    }
}

void FILETRANSFERASCDIALOG::Start()
{
    if (!Sender.joinable())
        Sender = std::thread([this] { AscTransferThread(); });
}

// Sending stops at the thread's next check, not at once; the button is disabled so the request is
// made only once.
void FILETRANSFERASCDIALOG::Cancelling()
{
    Cancel.store(true);
    EnableControl(kTextCancel, false);
}

bool FILETRANSFERASCDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kTextCancel) {
        Cancelling();
        return true;
    }
    return DIALOG::OnPushbutton(id);
}

// Returning true keeps the window open; only MSG_DONE from the thread dismisses it.
bool FILETRANSFERASCDIALOG::OnClose()
{
    // The window stays until the thread reports its end.
    Cancelling();
    return true;
}

// Handles messages from the sending thread. MSG_SIZE carries the file size in p1, and MSG_PROGRESS
// carries the bytes sent in p1 and the percent in p2. A hidden window, such as with
// HideOnTransfer, shows the percent in the main window's title instead, with 99 shown as 100.
bool FILETRANSFERASCDIALOG::OnUserMessage(int msg, MSGWORD p1, MSGWORD p2)
{
    switch (msg) {
    case MSG_SIZE:
        SetControlText(kFileSize, HELPER::BeautyBytes(static_cast<long long>(p1), nullptr).Buf());
        return true;
    case MSG_PROGRESS: {
        int const percent = static_cast<int>(p2);
        STRING text;
        text.Format("%s (%d%%)", HELPER::BeautyBytes(static_cast<long long>(p1), nullptr).Buf(), percent);
        SetControlText(kProgressText, text.Buf());
        if (IsVisible()) {
            Progress->Show(true);
            Progress->SetPos(percent);
        } else {
            std::string const title = Parm.ShortName + " (" + std::to_string(percent == 99 ? 100 : percent) + "%)";
            WSTRING wide;
            wide.FromUtf8(title.c_str(), static_cast<int32_t>(title.size()));
            Session.UpdateWindowTitle(wide.Buf());
        }
        return true;
    }
    case MSG_DONE:
        // p1 is 1 on success, 0 otherwise; it becomes the dialog's result.
        Dismiss(static_cast<uint32_t>(p1));
        return true;
    default:
        return DIALOG::OnUserMessage(msg, p1, p2);
    }
}

// Runs on Sender and owns Parm.File until it closes it. It reads one chunk at a time and hands
// each to SendTextBuffer with active set to 1, because the thread itself marks the transfer active
// around the whole file. It reports progress after every chunk.
void FILETRANSFERASCDIALOG::AscTransferThread()
{
    FILETRANSFER& host = *Parm.Host;
    int const delay = Parm.Delay;
    int const mode = Parm.Mode;
    FILE* f = Parm.File;
    int const speed = Session.CommLayer.QuerySpeed();
    struct stat st {};
    // When fstat fails the size counts as 0, and the progress then stays at 0 percent.
    long long const size = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    SendUserMessage(MSG_SIZE, static_cast<MSGWORD>(size), 0);
    SendUserMessage(MSG_PROGRESS, 0, 0);
    host.OnMainThread([this] {
        Session.SetTransferActive(true, 0);
        return intptr_t{1};
    });
    int const chunk = FILETRANSFER::TextChunkSize(delay, speed);
    // Chunks alternate between two 70-byte buffers, each larger than the largest chunk of 65.
    char buf[2][70];
    int which = 0;
    long long sent = 0;
    bool failed = false;
    for (;;) {
        char* b = buf[which];
        which ^= 1;
        size_t n = fread(b, 1, static_cast<size_t>(chunk), f);
        if (ferror(f)) {
            LOGIT("FILETRANSFER::AscTransferThread: read error\n");
            failed = true;
            break;
        }
        if (n == 0)
            break;
        size_t send = n;
        // A Ctrl-Z ending a chunk is dropped only if the next getc hits EOF; otherwise the peeked
        // byte is pushed back for the next read.
        if (mode != TRANSCRLF::BINARY && b[n - 1] == kCtrlZ) {
            // Only the file's very last byte.
            int const next = getc(f);
            if (next == EOF)
                --send;
            else
                ungetc(next, f);
        }
        if (send > 0)
            host.SendTextBuffer(b, static_cast<int>(send), &Cancel, mode, delay, 1);
        if (Cancel.load())
            break;
        sent += static_cast<long long>(n);
        // sent counts bytes read, including a dropped Ctrl-Z, and is clamped to the size. For
        // example, 650 of 1000 bytes gives 65.
        int const percent = size > 0 ? static_cast<int>(std::min(sent, size) * 100 / size) : 0;
        SendUserMessage(MSG_PROGRESS, static_cast<MSGWORD>(sent), static_cast<MSGWORD>(percent));
    }
    host.OnMainThread([this] {
        Session.SetTransferActive(false, 0);
        return intptr_t{1};
    });
    // A cancel or a read error means failure; reaching end of file otherwise means success.
    bool const success = !Cancel.load() && !failed;
    Parm.Success = success;
    if (success)
        SendUserMessage(MSG_PROGRESS, static_cast<MSGWORD>(size), 100);
    // Parm.File is cleared so that nothing later uses the closed stream.
    fclose(f);
    Parm.File = nullptr;
    PostUserMessage(MSG_DONE, success ? 1 : 0, 0);
    // Posted last, after the transfer was marked inactive on the main thread.
    Session.PostUserMessage(SESSION::MSG_COMDATA, 0, 0);
}
