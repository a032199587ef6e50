// The session's log, data trace, capture buffer and capture viewer, and its
// print jobs: what the layers and plug-ins call, the session events that
// switch them, and what the capture buffer and the print queue ask of the
// session.
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/clipboard.h"

#include <ctime>

namespace {

// Joins the current working directory with the settings' CapturePath; the save-as prompt for a
// named capture and the capture buffer's CaptureFolder both start from this folder.
std::string CaptureFolderOf(PROGRAMSETTINGS& settings)
{
    FILENAME folder(WORKDIR::GetCurrent().Buf(), settings.data.CapturePath);
    return folder.Buf();
}

} // namespace

// ---------------------------------------------------------------------------
// What the layers and plug-ins call

void SESSION::Trace(char direction, char const* data, int len)
{
    Tracer.Trace(direction, data, len);
}

void SESSION::HexDump(char const* data, int len)
{
    Tracer.HexDump(data, len);
}

int SESSION::Log(char const* text, int len)
{
    return Logging.Log(text, len);
}

int SESSION::LogWide(wchar_t const* text, int len)
{
    return Logging.LogWide(text, len);
}

std::string SESSION::ConnectionHeading(std::string const& target, tm const& local)
{
    // The strftime formats %x and %X give the locale's date and time forms, so the heading follows
    // the locale the process runs in.
    char date[64], clock[64];
    strftime(date, sizeof date, "%x", &local);
    strftime(clock, sizeof clock, "%X", &local);
    auto format = [](char const* id, char const* arg) {
        char buf[256];
        // The formats are the program's own (string tables): one %s at most.
        snprintf(buf, sizeof buf, OSYS::GetStringFromResource(id).Buf(), arg);
        // snprintf cuts each formatted line to 255 characters, and each line ends in CRLF like the
        // heading's other lines.
        return std::string(buf) + "\r\n";
    };
    // For target "host" the result is a blank line, a "***" line, the connect, date and time
    // lines, and a closing "***" line, all ending in CRLF.
    return "\r\n***\r\n" + format("IDS_CAPT_HEAD_CONNECT", target.c_str()) + format("IDS_CAPT_HEAD_DATE", date) +
           format("IDS_CAPT_HEAD_TIME", clock) + "***\r\n";
}

std::string SESSION::HeadingOfConnection()
{
    // The heading is made only when the profile asks for it and CarrierState is 1; otherwise the
    // empty string adds nothing.
    if (!Prof.data.CaptHeading || CarrierState != 1)
        return {};
    time_t const now = time(nullptr);
    tm local {};
    // localtime_r fills the local tm, so no static result shared with other callers is touched.
    localtime_r(&now, &local);
    // An empty Target, whose first character is NUL, is shown as "N/A".
    return ConnectionHeading(CurrentHost.Target[0] ? std::string(CurrentHost.Target) : std::string("N/A"), local);
}

void* SESSION::PrinterOpen(signed char raw)
{
    PRINTQUEUE* queue = Host.PrintQueue();
    // Without a print queue no job is made; the write and close methods below then return 0 for
    // the null job.
    if (!queue)
        return nullptr;
    std::wstring const title = QueryCurrentHostWide();
    // The job is titled with the current host's wide name and carries the profile's code page; raw
    // is passed on unchanged.
    return queue->NewJob(PrintLink, title.c_str(), raw, Prof.data.CodePage, 0);
}

int SESSION::PrinterWrite(void* job, char const* data, int len)
{
    PRINTQUEUE* queue = Host.PrintQueue();
    // Returns 0 when there is no queue or no job, otherwise whatever the queue's Write returns.
    return queue && job ? queue->Write(job, data, len) : 0;
}

int SESSION::PrinterWriteWide(void* job, wchar_t const* text, int len)
{
    PRINTQUEUE* queue = Host.PrintQueue();
    return queue && job ? queue->WriteWide(job, text, len) : 0;
}

int SESSION::PrinterClose(void* job)
{
    PRINTQUEUE* queue = Host.PrintQueue();
    return queue && job ? queue->CloseJob(job) : 0;
}

void SESSION::FlushLogFiles()
{
    Logging.FlushFiles();
    Tracer.FlushFiles();
    // Both files are flushed before the log name is tracked.
    Logging.TrackLogname();
}

void SESSION::TraceTracker(int ascii, int binary, int dump, int force)
{
    // Each flag becomes exactly 0 or 1: a plain cast of 256 to signed char would give 0 and turn
    // the flag off.
    Tracer.TraceTracker(static_cast<signed char>(ascii != 0), static_cast<signed char>(binary != 0),
                        static_cast<signed char>(dump != 0), static_cast<signed char>(force != 0));
}

void SESSION::CloseCaptureViewer()
{
    // Nulling the pointer after the delete lets event 8395 build a fresh viewer, and a second
    // close only deletes null.
    delete CaptureFrame;
    CaptureFrame = nullptr;
    UpdateToolbarAndMenu(false);
}

// ---------------------------------------------------------------------------
// Events

int SESSION::ProcessLogEvent(int event, int arg, char const* text)
{
    // Returns 1 for each event handled here and 0 for any other, so the caller can tell which
    // events went unhandled.
    SESSIONPROFILEDATA& p = Prof.data;
    switch (event) {
    case 8030: {
        // Any of the low seven bits of arg asks for an open capture (2), none asks for closed (0);
        // bit 128 only silences the notice. So 0x81 opens quietly and 0x80 closes quietly.
        signed char const wanted = (arg & 0x7F) ? 2 : 0;
        if (wanted == p.CaptStatus)
            return 1;
        p.CaptStatus = wanted;
        // The status is set before the attempt and drops to 0 if the file fails to open, so the
        // notice and the status line then report closed.
        bool const open = Logging.SetFileLogging(wanted);
        if (wanted && !open)
            p.CaptStatus = 0;
        if (!(arg & 128))
            Notify(OSYS::GetStringFromResource(p.CaptStatus == 2 ? "IDS_CAPT_OPEN" : "IDS_CAPT_CLOSED").Buf(), 0);
        UpdateStatusbar(false);
        return 1;
    }
    case 8045: {
        // A given text is used as the name directly; without one the user is asked, starting in
        // the capture folder, and an empty answer (cancel) changes nothing.
        std::string name = text ? text : "";
        if (!text) {
            std::string const folder = CaptureFolderOf(Settings);
            name = Host.AskSaveAsFilename(OSYS::GetStringFromResource("IDS_NAMECAPT").Buf(), folder.c_str(), nullptr)
                       .Buf();
            if (name.empty())
                return 1;
        }
        // The name is set first and file logging is then turned on; the status follows the result,
        // as in the event above.
        Logging.SetLogname(name.c_str(), 1);
        p.CaptStatus = 2;
        if (!Logging.SetFileLogging(1))
            p.CaptStatus = 0;
        UpdateStatusbar(false);
        return 1;
    }
    case 8060:
        // Goes back to the profile's default name, with 0 as the second argument where the named
        // capture passes 1.
        Logging.SetLogname(p.CaptDefaultName, 0);
        return 1;
    case 8078:
        Logging.DeleteLogfiles(nullptr);
        return 1;
    case 8390:
        Capture.CaptClear();
        Notify(OSYS::GetStringFromResource("IDS_CAPTURE_CLEARED").Buf(), 0);
        UpdateStatusbar(false);
        UpdateToolbarAndMenu(false);
        return 1;
    case 8391:
        Capture.CaptLoad(text);
        UpdateToolbarAndMenu(false);
        return 1;
    case 8392:
        Capture.CaptSave(nullptr);
        return 1;
    case 8393:
        Capture.CaptEdit();
        return 1;
    case 8394:
        Capture.CaptPrint();
        return 1;
    case 8395:
        // An open viewer is brought to the front instead of a second one being made.
        if (CaptureFrame)
            CaptureFrame->Signal(STREAMDATA::SIG_TOFRONT, 0);
        else
            CaptureFrame = new BROWSESTREAMFRAME(ViewerLink, Capture);
        UpdateToolbarAndMenu(false);
        return 1;
    case 8396:
        CloseCaptureViewer();
        return 1;
    case 8455:
    case 8456:
    case 8457: {
        // 8455 takes its state from arg (for example 3 means on), 8456 always turns logging on,
        // and 8457 always turns it off.
        int const on = event == 8455 ? arg : event == 8456 ? 1 : 0;
        Logging.SetPrinterLogging(static_cast<signed char>(on != 0));
        // The menu entries follow the state the log reports after the call, not the requested one,
        // so a refused request leaves them as they were.
        bool const logging = Logging.PrinterLogging();
        EnableMenuEntry(8456, logging ? 0 : 1, false);
        EnableMenuEntry(8457, logging ? 1 : 0, false);
        UpdateToolbarAndMenu(false);
        return 1;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// What the capture buffer asks

int SESSION::CAPTURELINK::CaptureCodePage()
{
    return S.Prof.data.CodePage;
}

bool SESSION::CAPTURELINK::CaptureTimeMarks()
{
    return S.Prof.data.CaptTimeMarks != 0;
}

void SESSION::CAPTURELINK::CaptureLocalTime(int* hour, int* minute, int* second, int* tenths)
{
    // Uses the log's LocalTime hook when one is set, otherwise the base class's default.
    if (S.Logging.LocalTime)
        S.Logging.LocalTime(hour, minute, second, tenths);
    else
        STREAMDATAHOST::CaptureLocalTime(hour, minute, second, tenths);
}

std::string SESSION::CAPTURELINK::CaptureFolder()
{
    return CaptureFolderOf(S.Settings);
}

std::string SESSION::CAPTURELINK::AskSaveName(char const* title, char const* start)
{
    return S.Host.AskSaveAsFilename(title, start, nullptr).Buf();
}

std::string SESSION::CAPTURELINK::AskLoadName(char const* title, char const* start)
{
    return S.Host.AskFilename(title, start, nullptr).Buf();
}

void SESSION::CAPTURELINK::FileError(char const* path)
{
    S.Host.FileError(path);
}

void SESSION::CAPTURELINK::EditFile(char const* path)
{
    S.Host.EditFile(path);
}

void SESSION::CAPTURELINK::AddTempFile(char const* path)
{
    S.TemporaryFiles.AppendItem(STRING(path));
}

void* SESSION::CAPTURELINK::OpenPrintJob()
{
    // Print jobs from the capture buffer are always opened with raw 0.
    return S.PrinterOpen(0);
}

void SESSION::CAPTURELINK::WritePrintJob(void* job, char const* bytes, int len)
{
    // PrinterWrite's count is dropped here.
    S.PrinterWrite(job, bytes, len);
}

void SESSION::CAPTURELINK::ClosePrintJob(void* job)
{
    S.PrinterClose(job);
}

// ---------------------------------------------------------------------------
// What a print job asks

int SESSION::PRINTLINK::PrintMakeCtrl(char* text, int size)
{
    return S.MakeCtrl(text, size);
}

void SESSION::PRINTLINK::PrintNotify(char const* text)
{
    S.Notify(text, 0);
}

// ---------------------------------------------------------------------------
// What the capture viewer asks

void SESSION::VIEWERLINK::ViewerClose()
{
    // The close goes through event 8396 and ProcessLogEvent, so the viewer is not deleted here
    // inside its own call.
    S.PostEvent(8396, 0, nullptr);
}

COREFONT* SESSION::VIEWERLINK::ViewerFont()
{
    int const cp = S.Prof.data.CodePage;
    // Code page 1000 (the profile's UTF-8 setting) loads the font for UNICODE_CPUTF8; any other
    // code page is passed unchanged.
    return LoadFixedFontOf(S.Settings.data.BrWinFont, cp == 1000 ? UNICODE_CPUTF8 : cp);
}

bool SESSION::VIEWERLINK::ViewerMarkColour(COLORREF* colour)
{
    int const mark = S.Prof.data.ColorMark;
    // A ColorMark of 0 or less means no mark colour. Otherwise it is a one-based index, so 3 reads
    // system colour 2, with the top byte masked off.
    if (mark <= 0)
        return false;
    *colour = S.Screen.GetSysColor(mark - 1) & 0xFFFFFF;
    return true;
}

bool SESSION::VIEWERLINK::ViewerAutoCopy()
{
    return S.Settings.data.ClipAutoCopy != 0;
}

int SESSION::VIEWERLINK::ViewerTransparency()
{
    // The profile's transparency applies only while the program setting is positive.
    return S.Settings.data.Transparency > 0 ? S.Prof.data.Transparency : 0;
}

std::wstring SESSION::VIEWERLINK::ViewerHostName()
{
    return S.QueryCurrentHostWide();
}

bool SESSION::VIEWERLINK::ViewerMainRect(RECT* rect)
{
    return S.Host.MainWindowRect(rect);
}

void SESSION::VIEWERLINK::ViewerCopy(std::wstring const& text, bool add)
{
    // The wide text goes to the clipboard with its length and code page 1252, and add is passed
    // through unchanged.
    CLIPBOARD::GetInstance()->WriteText(text.c_str(), static_cast<int>(text.size()), 1252, add);
}

void SESSION::VIEWERLINK::ViewerNotify(char const* text)
{
    S.Notify(text, 0);
}

void SESSION::VIEWERLINK::ViewerError(char const* text)
{
    S.ErrorMsg(text);
}

void SESSION::VIEWERLINK::ViewerAlert()
{
    S.AlarmQ(1);
}

bool SESSION::VIEWERLINK::ViewerKeyState(int vk)
{
    return S.KeyState(vk);
}

long long SESSION::VIEWERLINK::ViewerNowMs()
{
    return S.NowMs();
}
