// PRINTER over the drawing layer's print jobs (PDF files and print queues)
// and raw jobs.
#include "velmot/gui/printer.h"

#include "platform/draw/print.h"
#include "platform/draw/printdialog.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

// The platform's side of an open printer: the printer and the job.
struct PRINTER::SESSION {
    // Either a print queue id from the platform list or a print-to-file id (the prefix followed by
    // a path); StartDocWide picks a PDF or raw file target when the id has the prefix.
    std::string printerId;
    std::string title;
    // Null until StartDocWide makes a drawn job; destroyed with the session in CloseSession, which
    // ends the job's pages with it.
    std::unique_ptr<plat::PrintJob> job;
};

// Defaults to portrait on A4; OpenSession sets the orientation from the caller's flag, and
// StartDocWide copies both into the page setup.
struct PRINTER::PAGEFORMAT {
    plat::Orientation orientation = plat::Orientation::Portrait;
    std::string paper = "A4";
};

// Copies are kept at 1 or more by PrinterDialog and SetDevmode; a page range of 0 to 0 is passed
// to the job unchanged.
struct PRINTER::SETTINGS {
    int copies = 1;
    int fromPage = 0;
    int toPage = 0;
};

namespace {

// Source name printed in the failure log line.
constexpr char kPrinterSource[] = "printer.cpp";

// The failed-call line of the library.
void PrinterVerifyFailed(char const* expression, int line, int err)
{
    // Logs the failed expression with the given error (-1 at every call in this file) and the
    // current errno with its text.
    LOGIT("%s WARNING! verify(%s) failed %s at %s %d with %d %s (Carbon) or %d %s (posix)\n", "DARWIN", expression,
          "", kPrinterSource, line, err, "", errno, strerror(errno));
}

// True only for the prefix followed by at least one more character; the bare prefix is not a file
// id, so FilePath never returns an empty path here.
bool IsFileId(std::string const& id)
{
    return id.rfind(plat::kPrintToFilePrefix, 0) == 0 && id.size() > strlen(plat::kPrintToFilePrefix);
}

// Callers test IsFileId first; on another id this would cut the wrong characters.
std::string FilePath(std::string const& id) { return id.substr(strlen(plat::kPrintToFilePrefix)); }

// Whether the print system (or the file system, for a file) can take jobs
// for this printer id.
bool PrinterKnown(std::string const& id)
{
    // A file id counts only with an absolute path; the file itself is not checked, it is created
    // when the job starts.
    if (IsFileId(id))
        return FilePath(id)[0] == '/';
    if (id.empty())
        return false;
    // Queries the print system on each call, so a queue removed since the list was last read is
    // rejected.
    for (plat::PrinterInfo const& p : plat::ListPrinters())
        if (p.id == id)
            return true;
    return false;
}

WSTRING PrinterWide(STRING const& s) { return WSTRING(s); }

} // namespace

PRINTER::PRINTER() = default;

PRINTER::~PRINTER()
{
    // The session goes first: it holds the job and page context, which must be gone before the
    // font they drew with is deleted.
    CloseSession();
    delete hFont;
}

// Replaces any existing session objects with fresh ones (copies 1, pages 0 to 0) and returns true
// in every case; callers check for an open session themselves.
bool PRINTER::OpenSession(STRING const& printerId, bool landscape)
{
    PrintSession = std::make_unique<SESSION>();
    PrintSession->printerId = printerId.Buf();
    PageFormat = std::make_unique<PAGEFORMAT>();
    PageFormat->orientation = landscape ? plat::Orientation::Landscape : plat::Orientation::Portrait;
    PrintSettings = std::make_unique<SETTINGS>();
    return true;
}

void PRINTER::CloseSession()
{
    // fContext came from the job's BeginPage, so it is cleared before the job is destroyed with
    // the session.
    fContext = nullptr;
    RawPrintHandle.reset();
    PrintSettings.reset();
    PageFormat.reset();
    PrintSession.reset();
}

// The printer text is "name|id" as made by ListPrinters; an id of "STD" takes the default printer.
// Example: "Office|queue_1" opens queue_1 and copies "Office" to nameOut; "Any|STD" becomes
// GetStdPrinter's "name|id", and an empty default fails the two-token test.
int PRINTER::PrinterOpen(char const* printer, int flags, char* nameOut, int nameOutSize)
{
    LOGIT("PRINTER::PrinterOpen %s\n", printer ? printer : "");
    // A second open while a session exists is refused and the open session is kept.
    if (PrintSession) {
        ASSERTMSG(!this->PrintSession, nullptr);
        return 0;
    }
    const bool landscape = (flags & PRINTER_LANDSCAPE) != 0;
    // RawMode chooses the path in StartDocWide, WriteText, WriteTextWide, NewPage and EndDoc.
    RawMode = (flags & PRINTER_RAW) != 0;
    // Cleared first so that every failure below leaves an empty name.
    if (nameOut && nameOutSize > 0)
        nameOut[0] = 0;
    STRING text(printer ? printer : "");
    if (stricmp(text.Token(1, "|").Buf(), "STD") == 0)
        text = GetStdPrinter();
    if (text.NumTokens("|") < 2) {
        LOGIT("PRINTER::PrinterOpen done ok= %d\n", 0);
        return 0;
    }
    STRING id = text.Token(1, "|");
    // A printer that the print system does not know cannot take the job:
    // say so now rather than at the start of the document.
    if (!PrinterKnown(id.Buf())) {
        // No session is opened, so StartDocWide will refuse the job.
        PrinterVerifyFailed("err == 0 ", __LINE__, -1);
        AssertMsg(0, "err==noErr", __FILE__, __LINE__, id.Buf(), true);
        LOGIT("PRINTER::PrinterOpen done ok= %d\n", 0);
        return 0;
    }
    OpenSession(id, landscape);
    if (nameOut && nameOutSize > 0)
        text.Token(0, "|").CopyToBuf(nameOut, nameOutSize);
    LOGIT("PRINTER::PrinterOpen done ok= %d\n", 1);
    return 1;
}

// Opens the default printer, then lets the stored settings from GetDevmode replace the printer and
// copies; when they are rejected the session is closed again.
int PRINTER::PrinterOpen(char const*, BINARY const* settings)
{
    LOGIT("PRINTER::PrinterOpen by devmode\n");
    if (PrintSession) {
        ASSERTMSG(!this->PrintSession, nullptr);
        return 0;
    }
    OpenSession(STRING(plat::DefaultPrinter().id.c_str()), false);
    bool ok = SetDevmode(settings);
    if (!ok)
        CloseSession();
    FirstPage = true;
    LOGIT("PRINTER::PrinterOpen by devmode returns %d\n", int(ok));
    return ok ? 1 : 0;
}

// Seeds the settings from the caller, lets the user change them unless noDialog, then writes the
// final values back through the same pointers; result is set to 0.
int PRINTER::PrinterDialog(plat::WindowRef owner, int* fromPage, int* toPage, int, int* copies, bool noDialog, bool,
                           signed char* result)
{
    if (PrintSession) {
        ASSERTMSG(!this->PrintSession, nullptr);
        return 0;
    }
    LOGIT("PRINTER::PrinterDialog\n");
    // Margins are zeroed so GetCurrentPosPercent reports 0 % until NewPage sets them.
    LinefeedOnly = false;
    Margins = RECT{};
    OpenSession(STRING(plat::DefaultPrinter().id.c_str()), false);
    // The page range is taken only when both pointers are given; copies below 1 become 1, e.g. 0
    // gives 1.
    if (fromPage && toPage) {
        PrintSettings->fromPage = *fromPage;
        PrintSettings->toPage = *toPage;
    }
    if (copies)
        PrintSettings->copies = std::max(1, *copies);
    // With noDialog the default printer and the caller's values are used as they are.
    if (!noDialog) {
        plat::PrintDialogSettings chosen;
        chosen.printerId = PrintSession->printerId;
        chosen.copies = PrintSettings->copies;
        chosen.fromPage = PrintSettings->fromPage;
        chosen.toPage = PrintSettings->toPage;
        // Cancel closes the session, so the caller can open again later.
        if (!plat::RunPrintDialog(chosen, owner)) {
            CloseSession();
            LOGIT("PRINTER::PrinterDialog returns %d\n", 0);
            return 0;
        }
        PrintSession->printerId = chosen.printerId;
        PrintSettings->copies = std::max(1, chosen.copies);
        PrintSettings->fromPage = chosen.fromPage;
        PrintSettings->toPage = chosen.toPage;
    }
    // Without a printer (no print system and nothing chosen) there is
    // nothing that could print.
    if (!PrinterKnown(PrintSession->printerId)) {
        // Also reached when the dialog returned a queue that is no longer listed.
        CloseSession();
        LOGIT("PRINTER::PrinterDialog returns %d\n", 0);
        return 0;
    }
    FirstPage = true;
    if (fromPage)
        *fromPage = PrintSettings->fromPage;
    if (toPage)
        *toPage = PrintSettings->toPage;
    if (copies)
        *copies = PrintSettings->copies;
    if (result)
        *result = 0;
    LOGIT("PRINTER::PrinterDialog returns %d\n", 1);
    return 1;
}

// Entries have the "name|id" form that PrinterOpen parses; a null list returns 0 without querying
// the print system.
int PRINTER::ListPrinters(STRINGARRAY* out)
{
    if (!out)
        return 0;
    out->DeleteAllItems();
    for (plat::PrinterInfo const& p : plat::ListPrinters()) {
        STRING ref(p.name.c_str());
        ref.Append("|");
        ref.Append(p.id.c_str());
        out->AppendItem(ref);
    }
    return out->NumItems();
}

STRING PRINTER::GetStdPrinter()
{
    plat::PrinterInfo p = plat::DefaultPrinter();
    LOGIT("PRINTER::GetStdPrinter printer name= %s, deviceid= %s\n", p.name.c_str(), p.id.c_str());
    STRING ref;
    // Returns an empty string unless the default has both a name and an id, which makes
    // PrinterOpen fail cleanly.
    if (!p.name.empty() && !p.id.empty()) {
        ref = p.name.c_str();
        ref.Append("|");
        ref.Append(p.id.c_str());
    }
    return ref;
}

// Serialises only printer id and copies, e.g. "queue_1|2"; orientation and page range are not
// stored. Fails without an open session.
bool PRINTER::GetDevmode(BINARY* out)
{
    LOGIT("PRINTER::GetDevmode\n");
    bool ok = PrintSession && PrintSettings && out;
    STRING text;
    if (ok) {
        text = PrintSession->printerId.c_str();
        text.FormatAppend("|%d", PrintSettings->copies);
        *out = BINARY(text.Buf(), text.Length());
    }
    LOGIT("PRINTER::GetDevmode ok= %d, data=%s\n", int(ok), text.Buf());
    return ok;
}

bool PRINTER::SetDevmode(BINARY const* settings)
{
    LOGIT("PRINTER::SetDevmode\n");
    ASSERTMSG(this->PrintSession, nullptr);
    ASSERTMSG(this->PrintSettings, nullptr);
    if (!PrintSession || !PrintSettings || !settings)
        return false;
    // The buffer is read for StrLen bytes, so it needs no terminating zero.
    STRING devmode(settings->Buffer ? std::string(settings->Buffer, size_t(settings->StrLen)).c_str() : "");
    // Anything but exactly two tokens is rejected before the id is looked at.
    if (!ASSERTMSG(devmode.NumTokens("|") == 2, "devmode.NumTokens()==2") || devmode.NumTokens("|") != 2)
        return false;
    std::string id = devmode.Token(0, "|").Buf();
    if (!PrinterKnown(id)) {
        AssertMsg(0, "err==noErr", __FILE__, __LINE__, id.c_str(), true);
        return false;
    }
    PrintSession->printerId = id;
    // The copies token is clamped: "queue_1|0" gives 1, "queue_1|20000" gives 9999.
    PrintSettings->copies = std::clamp(int(devmode.Token(1, "|")), 1, 9999);
    LOGIT("PRINTER::SetDevmode done\n");
    return true;
}

// The font is loaded through a DC with no context; cp is kept only for WriteText's conversion, and
// 0 means the default code page. A failed load leaves hFont null, which makes WriteTextWide refuse
// the text.
bool PRINTER::SetFont(char const* name, int size, bool bold, bool italic, bool fixed, UNICODE_CODEPAGE cp)
{
    MUTEXLOCK lock(JobLock);
    delete hFont;
    WINDC dc(nullptr, RECT{}, false);
    hFont = dc.LoadFont(name, size, bold, italic, fixed, 0, UNICODE_CPDEFAULT);
    FontSize = size;
    CodePage = cp ? cp : UNICODE_CPDEFAULT;
    return hFont != nullptr;
}

void PRINTER::SetMargins(int left, int top, int right, int bottom)
{
    LOGIT("PRINTER::SetMargins\n");
    MUTEXLOCK lock(JobLock);
    // Given in millimetres and kept in tenths: 15 becomes 150, which NewPage turns into pixels.
    MarginLeft = left * 10;
    MarginTop = top * 10;
    MarginRight = right * 10;
    MarginBottom = bottom * 10;
    LOGIT("PRINTER::SetMargins done\n");
}

void PRINTER::SetHeaderWide(wchar_t const* spec)
{
    // Spec is "left|centre|right"; the parts may hold the placeholders that PrintHeader replaces.
    // StartDocWide clears them, so this must come after StartDoc.
    MUTEXLOCK lock(JobLock);
    WSTRING text(spec ? spec : L"");
    HeaderLeft = text.Token(0, L"|");
    HeaderCenter = text.Token(1, L"|");
    HeaderRight = text.Token(2, L"|");
}

void PRINTER::SetHeader(char const* spec)
{
    WSTRING text(spec ? spec : "", UNICODE_CPSYSTEM);
    SetHeaderWide(text.Buf());
}

int PRINTER::StartDoc(char const* name, bool linefeedOnly)
{
    WSTRING text(name ? name : "", UNICODE_CPSYSTEM);
    return StartDocWide(text.Buf(), linefeedOnly);
}

// Resets the page count and opens the job, but starts no page: NewPage must be called before
// WriteTextWide, which needs a page context.
int PRINTER::StartDocWide(wchar_t const* name, bool linefeedOnly)
{
    WSTRING title(name ? name : L"");
    STRING utf8 = title.AsUtf8();
    LOGIT("PRINTER::StartDoc %s\n", utf8.Buf());
    MUTEXLOCK lock(JobLock);
    FirstPage = true;
    PageNumber = 0;
    ASSERTMSG(this->PrintSession, nullptr);
    ASSERTMSG(this->PageFormat, nullptr);
    ASSERTMSG(this->PrintSettings, nullptr);
    if (!PrintSession || !PageFormat || !PrintSettings)
        return 0;
    PrintSession->title = utf8.Buf();
    const std::string& id = PrintSession->printerId;
    bool ok = false;
    if (RawMode) {
        // Raw output goes to the file path for a file id, otherwise to the queue under the
        // document title.
        if (IsFileId(id)) {
            RawFileName = FilePath(id).c_str();
            RawPrintHandle = plat::RawPrintJob::ToFile(FilePath(id));
        } else {
            RawFileName = "";
            RawPrintHandle = plat::RawPrintJob::ToPrinter(id, PrintSession->title);
        }
        LOGIT("PRINTER::StartDoc called in raw mode with %s and f= %p\n", RawFileName.Buf(),
              static_cast<void*>(RawPrintHandle.get()));
        ASSERTMSG(this->RawPrintHandle, nullptr);
        ok = RawPrintHandle != nullptr;
    } else {
        // With linefeedOnly a line feed keeps the column (see Control).
        LinefeedOnly = linefeedOnly;
        // The header belongs to the document: SetHeader comes after StartDoc.
        HeaderLeft = L"";
        HeaderCenter = L"";
        HeaderRight = L"";
        plat::PageSetup setup;
        setup.paper = PageFormat->paper;
        setup.orientation = PageFormat->orientation;
        setup.copies = PrintSettings->copies;
        setup.fromPage = PrintSettings->fromPage;
        setup.toPage = PrintSettings->toPage;
        // A file id gives a PDF file, any other id a job on that queue.
        PrintSession->job = IsFileId(id) ? plat::PrintJob::ToPdf(FilePath(id), setup, PrintSession->title)
                                         : plat::PrintJob::ToPrinter(id, setup, PrintSession->title);
        ok = PrintSession->job != nullptr;
    }
    LOGIT("PRINTER::StartDoc done, ok= %d\n", int(ok));
    return ok ? 1 : 0;
}

int PRINTER::NewPage()
{
    LOGIT("PRINTER::NewPage\n");
    MUTEXLOCK lock(JobLock);
    // A raw job has no pages; nothing is drawn and 0 is returned.
    if (RawMode) {
        ASSERTMSG(this->FirstPage, nullptr);
        LOGIT("PRINTER::NewPage called in raw mode, nothing to do\n");
        return 0;
    }
    ASSERTMSG(this->PrintSession, nullptr);
    ASSERTMSG(this->PageFormat, nullptr);
    ASSERTMSG(this->PrintSettings, nullptr);
    bool ok = false;
    if (PrintSession && PageFormat && PrintSettings && PrintSession->job) {
        plat::PrintJob& job = *PrintSession->job;
        // Beginning a page ends the one that is open.
        fContext = job.BeginPage();
        ok = fContext != nullptr;
        if (!ok)
            PrinterVerifyFailed("err == 0 ", __LINE__, -1);
        if (ok) {
            ++PageNumber;
            plat::Rect paper = job.PaperRect();
            // The paper rectangle is kept as left, top, right, bottom edges.
            PaperRect = RECT{int32_t(paper.x), int32_t(paper.y), int32_t(paper.MaxX()), int32_t(paper.MaxY())};
            ResolutionX = ResolutionY = int32_t(job.Resolution());
            // Margins are tenths of a millimetre: / 254 gives inches.
            Margins.left = ResolutionX * MarginLeft / 254;
            Margins.top = ResolutionY * MarginTop / 254;
            Margins.right = (PaperRect.right - PaperRect.left) - ResolutionX * MarginRight / 254;
            Margins.bottom = (PaperRect.bottom - PaperRect.top) - ResolutionY * MarginBottom / 254;
            // The header is drawn before the write position is reset to the top-left corner of the
            // printable area.
            PrintHeader();
            X = Margins.left;
            Y = Margins.top;
            LOGIT("PRINTER::NewPage for page #%d done\n", PageNumber);
        }
    }
    // Cleared even when the page failed to start.
    FirstPage = false;
    LOGIT("PRINTER::NewPage done, ok= %d\n", int(ok));
    return ok ? 1 : 0;
}

void PRINTER::PrintHeader()
{
    WINDC loader(nullptr, RECT{}, false);
    // The header font is 80 % of the text size, e.g. 10 gives 8; without it no header is drawn.
    COREFONT* font = loader.LoadFont("Helvetica", FontSize * 8 / 10, false, false, false, 0, UNICODE_CPDEFAULT);
    if (!font)
        return;
    MUTEXLOCK lock(JobLock);
    {
        WINDC dc(fContext, PaperRect, true);
        dc.BkMode = WINDC_TRANSPARENT;
        dc.TextColor = 0;
        dc.SelectFont(font);
        // The header line sits 8 mm below the paper's top, whatever the top margin: about 94
        // pixels at 300 dpi.
        const int y = ResolutionY * 80 / 254;
        WSTRING* parts[3] = {&HeaderLeft, &HeaderCenter, &HeaderRight};
        for (int i = 0; i < 3; ++i) {
            if (parts[i]->Length() == 0)
                continue;
            WSTRING text(*parts[i]);
            // Placeholders are replaced in a copy, so the stored parts keep them for the next
            // page; %PAGE% is already the new page's number, 1 on the first page.
            text.Replace(L"%USERNAME%", PrinterWide(OSYS::GetCurrentUserName()).Buf());
            text.Replace(L"%COMPUTERNAME%", PrinterWide(OSYS::ComputerName()).Buf());
            text.Replace(L"%DATE%", PrinterWide(OSYS::CurrentDateLocalized()).Buf());
            text.Replace(L"%TIME%", PrinterWide(OSYS::CurrentTimeLocalized()).Buf());
            WSTRING page;
            page.Format(L"%d", PageNumber);
            text.Replace(L"%PAGE%", page.Buf());
            int x = Margins.left;
            dc.TextAlign = WINDC_TA_LEFT;
            if (i == 1) {
                // The centre part is centred 3 mm left of the middle; the right part is
                // right-aligned 8 mm inside the right margin.
                x = (Margins.left + Margins.right) / 2 - ResolutionX * 30 / 254;
                dc.TextAlign = WINDC_TA_CENTER;
            } else if (i == 2) {
                x = Margins.right - ResolutionX * 80 / 254;
                dc.TextAlign = WINDC_TA_RIGHT;
            }
            dc.StringOutW(x, y, text.Buf(), text.Length());
        }
        dc.DeselectFont(font);
    }
    // Destroyed only after the DC scope has ended and the font was deselected.
    loader.DestroyFont(font);
}

// After a new page the page context is another one; the DC follows it.
void PRINTER::SyncContext(WINDC& dc)
{
    // NewPage inside a run gives a new context; without this the DC made at the start of
    // WriteTextWide would go on drawing on the old page.
    if (dc.fContext != fContext)
        dc.ChangeContextHandle(fContext, dc.fContext);
}

void PRINTER::PageEndCheck()
{
    // NewPage puts Y back at the top margin, so a line that reaches the bottom margin continues on
    // the next page.
    if (Y >= Margins.bottom)
        NewPage();
}

void PRINTER::Control(wchar_t c)
{
    // 8 backspaces one cell, 9 tabs, 10 feeds a line, 12 starts a page, 13 returns to the margin;
    // other control codes are ignored.
    switch (c) {
    case 8:
        // Only when more than one cell from the margin: at exactly one cell it stays.
        if (X - Margins.left > CellWidth)
            X -= CellWidth;
        break;
    case 9: {
        const int tab = TabWidth > 0 ? TabWidth : 8;
        // Jumps to the next tab stop. With CellWidth 10 and tab 8, X 25 past the margin gives cell
        // 2, 2 / 8 + 1 = 1, so X = margin + 80; at 80 exactly it goes to 160, so a tab always
        // moves.
        X = Margins.left + CellWidth * tab * (((X - Margins.left) / CellWidth) / tab + 1);
        break;
    }
    case 10:
        Y += CellHeight;
        if (!LinefeedOnly)
            X = Margins.left;
        break;
    case 12:
        NewPage();
        break;
    case 13:
        X = Margins.left;
        break;
    default:
        break;
    }
}

// Prints a run of printable characters, breaking it into pieces that fit between X and the right
// margin and wrapping the rest onto new lines.
void PRINTER::PrintRun(WINDC& dc, wchar_t const* run, int count)
{
    while (count > 0) {
        // Example: right margin 2000, X 1900, CellWidth 30, 10 characters: fits = 100 / 30 = 3,
        // and 1900 + 300 is not below 2000, so 3 print here and 7 wrap.
        int fits = (Margins.right - X) / CellWidth;
        if (X + count * CellWidth < Margins.right)
            fits = count;
        if (fits <= 0) {
            // Nothing fits after the text already on the line: go to the
            // next one. At the start of a line one cell is always printed,
            // however narrow the printable width, so the text moves on.
            if (X > Margins.left) {
                Control(13);
                Control(10);
                PageEndCheck();
                continue;
            }
            fits = 1;
        }
        const int n = std::min(fits, count);
        SyncContext(dc);
        if (fContext) {
            POINT end{};
            // X follows the drawn text's actual end, so a proportional font advances by its real
            // width.
            dc.StringOutW(X, Y, run, n, &end);
            X = end.x;
        } else {
            // Without a page context only the position moves, by whole cells.
            X += n * CellWidth;
        }
        run += n;
        count -= n;
        if (count > 0) {
            Control(13);
            Control(10);
            PageEndCheck();
        }
    }
}

// A negative length means the text is zero-terminated. Raw mode writes the bytes and returns 0
// even on success; otherwise a started page, a font and NewPage's margins are required.
int PRINTER::WriteTextWide(wchar_t const* text, int length)
{
    LOGIT("PRINTER::WriteText %d bytes\n", length);
    MUTEXLOCK lock(JobLock);
    if (!text)
        return 0;
    const size_t n = length < 0 ? wcslen(text) : size_t(length);
    if (RawMode) {
        if (!ASSERTMSG(this->RawPrintHandle, nullptr) || !RawPrintHandle)
            return 0;
        // Each character's low byte, as the flat code page has it.
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i)
            bytes[i] = char(text[i] & 0xFF);
        RawPrintHandle->Write(bytes);
        LOGIT("PRINTER::WriteText called in raw mode, %d data written\n", int(n));
        return 0;
    }
    ASSERTMSG(this->PrintSession, nullptr);
    ASSERTMSG(this->PageFormat, nullptr);
    ASSERTMSG(this->PrintSettings, nullptr);
    ASSERTMSG(this->fContext, nullptr);
    ASSERTMSG(this->hFont, nullptr);
    ASSERTMSG(this->Margins.bottom > 0, nullptr);
    if (!PrintSession || !PageFormat || !PrintSettings || !fContext || !hFont || Margins.bottom <= 0)
        return 0;

    WINDC dc(fContext, PaperRect, true);
    dc.BkMode = WINDC_TRANSPARENT;
    dc.TextColor = 0;
    dc.SelectFont(hFont);
    // Cell size is read from the font on each call, so SetFont changes the layout from the next
    // text on.
    dc.GetFontSize(&CellWidth, &CellHeight, nullptr);
    // Without a cell there is no layout: nothing would advance. And a page
    // that cannot hold one line would take a new page per character.
    if (CellWidth <= 0 || CellHeight <= 0 || Margins.bottom - Margins.top < CellHeight) {
        AssertMsg(0, "CellWidth>0 && CellHeight>0 && one line fits", __FILE__, __LINE__, nullptr, true);
        dc.DeselectFont(hFont);
        return 0;
    }
    size_t i = 0;
    while (i < n) {
        // Codes above 31 are gathered into one run; each control code is handled alone, and the
        // page end is checked after each piece so a line feed at the bottom starts the next page
        // at once.
        if (uint32_t(text[i]) > 31) {
            size_t j = i;
            while (j < n && uint32_t(text[j]) > 31)
                ++j;
            // The run length is capped at the largest int for PrintRun's count.
            PrintRun(dc, text + i, int(std::min<size_t>(j - i, 0x7FFFFFFF)));
            i = j;
        } else {
            Control(text[i]);
            ++i;
        }
        PageEndCheck();
    }
    // The last PageEndCheck may have started a page; the DC is moved to it before the font is
    // deselected.
    SyncContext(dc);
    dc.DeselectFont(hFont);
    LOGIT("PRINTER::WriteText %d bytes done, ok= %d\n", int(n), 1);
    return 1;
}

int PRINTER::WriteText(char const* text, int length)
{
    if (!text)
        return 0;
    const int32_t n = length < 0 ? int32_t(strlen(text)) : length;
    if (RawMode) {
        // Raw bytes go to the printer exactly as given; a detour through
        // wide characters would change every byte that the system code
        // page maps outside Latin-1 (0x80 to 0x9F).
        LOGIT("PRINTER::WriteText %d bytes\n", n);
        MUTEXLOCK lock(JobLock);
        if (!ASSERTMSG(this->RawPrintHandle, nullptr) || !RawPrintHandle)
            return 0;
        RawPrintHandle->Write(text, size_t(n));
        LOGIT("PRINTER::WriteText called in raw mode, %d data written\n", n);
        return 0;
    }
    // Drawn text is converted with the code page from SetFont.
    WSTRING wide(text, n, CodePage);
    return WriteTextWide(wide.Buf(), wide.Length());
}

// Finishes the job and returns its result; the session is closed in every case, so the next job
// starts with PrinterOpen again.
bool PRINTER::EndDoc()
{
    LOGIT("PRINTER::EndDoc\n");
    MUTEXLOCK lock(JobLock);
    bool ok = false;
    if (RawMode) {
        ASSERTMSG(this->RawPrintHandle, nullptr);
        if (RawPrintHandle) {
            ok = RawPrintHandle->Finish();
            if (!ok)
                PrinterVerifyFailed("err == 0 ", __LINE__, -1);
        }
        RawPrintHandle.reset();
        // Only raw mode is cleared here; the mode is set again by the next PrinterOpen.
        RawMode = false;
    } else {
        ASSERTMSG(this->PrintSession, nullptr);
        ASSERTMSG(this->PageFormat, nullptr);
        ASSERTMSG(this->PrintSettings, nullptr);
        if (PrintSession && PrintSession->job) {
            ok = PrintSession->job->Finish();
            if (!ok)
                PrinterVerifyFailed("err == 0 ", __LINE__, -1);
        }
    }
    // Back to idle: the next job opens a printer again.
    CloseSession();
    LOGIT("PRINTER::EndDoc done\n");
    return ok;
}

void PRINTER::SetCurrentPosPercent(int px, int py)
{
    MUTEXLOCK lock(JobLock);
    // Example: margins 177 to 2303, 50 % gives 177 + 50 * 2126 / 100 = 1240. Values outside 0 to
    // 100 are not clamped.
    X = Margins.left + px * (Margins.right - Margins.left) / 100;
    Y = Margins.top + py * (Margins.bottom - Margins.top) / 100;
}

void PRINTER::GetCurrentPosPercent(int* px, int* py)
{
    MUTEXLOCK lock(JobLock);
    // Before the first page the printable rectangle has no size: 0 %.
    const int w = Margins.right - Margins.left, h = Margins.bottom - Margins.top;
    if (px)
        *px = w > 0 ? (X - Margins.left) * 100 / w : 0;
    if (py)
        *py = h > 0 ? (Y - Margins.top) * 100 / h : 0;
}
