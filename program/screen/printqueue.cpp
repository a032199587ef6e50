/*
 * Collects print output from any thread into a fixed table of job records and delivers it on the
 * main thread. NewJob claims a free record under QueueLock and opens a print file or a PRINTER,
 * with retries. A PRINTER is opened on the main thread, through a waited task when NewJob is
 * called elsewhere. NewJob returns a handle that packs the record's index and generation. Write
 * and WriteWide only append bytes to the record's Text under the lock, and CloseJob marks the
 * record closed and triggers QueueTick. QueueTick swaps each record's pending text out under the
 * lock and sends it without the lock; for a closed record it ends the target, frees the record and
 * bumps its generation.
 */
#include "program/screen/printqueue.h"

#include "program/screen/codepagetext.h"

#include "platform/events/queue.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/printer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A record goes FREE, then OPENING while NewJob opens its target, then OPEN (writable), then
// CLOSED (no more writes, waiting for the pump), and back to FREE in QueueTick; a failed NewJob
// returns OPENING to FREE.
enum STATE { FREE = 0, OPEN = 1, CLOSED = 2, OPENING = 3 };

// The program settings' standard printer font.
constexpr char kStandardFont[] = "Courier New";

// The index-th '|'-separated field, or empty when text has fewer separators: Field("mm|15|20", 1)
// gives "15" and Field("mm", 2) gives "".
std::string Field(std::string const& text, int index)
{
    size_t pos = 0;
    for (int i = 0; i < index; ++i) {
        pos = text.find('|', pos);
        if (pos == std::string::npos)
            return std::string();
        ++pos;
    }
    size_t const end = text.find('|', pos);
    return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Loops over partial writes and retries a write interrupted by a signal. Any other error, or a
// write of zero bytes, returns false with part of the data possibly written.
bool WriteFully(int fd, char const* data, size_t len)
{
    while (len > 0) {
        ssize_t const n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// UTF-8 code pages, however numbered, go to the printer as UNICODE_CPUTF8; any other number passes
// through.
UNICODE_CODEPAGE PageOf(int codePage)
{
    return cptext::IsUtf8(codePage) ? UNICODE_CPUTF8 : codePage;
}

// The printer's font: "size|name" or a font description "10F.Courier New"
// (size and style letters, then the name).
void ParseFont(std::string const& text, std::string* name, int* size, bool* bold, bool* italic)
{
    // The '|' form is looked for before '.': "12bi|Arial" gives size 12, bold, italic and the name
    // "Arial". Text with neither separator is all name, at size 10.
    size_t split = text.find('|');
    if (split == std::string::npos)
        split = text.find('.');
    std::string const head = split == std::string::npos ? std::string() : text.substr(0, split);
    *name = split == std::string::npos ? text : text.substr(split + 1);
    *size = atoi(head.c_str());
    // atoi reads only the leading digits, so "10F" gives 10. A missing or zero size becomes 10,
    // and anything above 200 is cut to 200.
    if (*size < 1)
        *size = 10;
    *size = std::min(*size, 200);
    *bold = head.find_first_of("bB") != std::string::npos;
    *italic = head.find_first_of("iI") != std::string::npos;
}

} // namespace

// The default expands nothing: it returns the length up to the first NUL within size bytes, and 0
// for null text or a negative size.
int PRINTJOBOWNER::PrintMakeCtrl(char* text, int size)
{
    return text ? static_cast<int>(strnlen(text, static_cast<size_t>(std::max(size, 0)))) : 0;
}

struct PRINTQUEUE::JOB {
    // Goes into the handle's upper bits. It is bumped each time the record is freed, so handles of
    // the record's earlier jobs no longer match.
    uint32_t Generation = 1;
    int State = FREE;
    bool IsFile = false;
    bool Raw = false;
    bool RawPostfix = false;
    int CodePage = 1252;
    PRINTER* Printer = nullptr;
    int Fd = -1;
    std::string Text; // bytes in the job's code page, not sent yet
    // The raw postfix, sent just before the document ends and only when RawPostfix is set.
    std::string Postfix;
    UNICODE_UTF8STATE Decoder{}; // the pump's, for printer jobs in UTF-8
};

// Self is what the weak pointers of posted pumps and waited printer tasks point to.
PRINTQUEUE::PRINTQUEUE(PRINTQUEUEHOST& host) : Host(host), Self(std::make_shared<PRINTQUEUE*>(this))
{
    for (auto& job : Jobs)
        job = std::make_unique<JOB>();
}

PRINTQUEUE::~PRINTQUEUE()
{
    // Reset first, so that a pump or printer task still queued finds the queue gone.
    Self.reset();
    // On the main thread one last pump delivers the pending text; off the main thread, only the
    // loop below ends what is left.
    if (TARVOAPP::IsMainThread())
        QueueTick();
    // What is still held ends here.
    MUTEXLOCK lock(QueueLock);
    for (auto& job : Jobs) {
        if (job->Printer) {
            job->Printer->EndDoc();
            delete job->Printer;
            job->Printer = nullptr;
        }
        if (job->Fd >= 0) {
            WriteFully(job->Fd, job->Text.data(), job->Text.size());
            close(job->Fd);
            job->Fd = -1;
        }
        job->State = FREE;
    }
}

// ---------------------------------------------------------------------------
// Handles

PRINTQUEUE::JOB* PRINTQUEUE::Lookup(void* handle)
{
    auto const word = reinterpret_cast<uintptr_t>(handle);
    // The low byte is the record index plus one, so 0 and anything above MAXJOBS are rejected; the
    // rest is the generation. Handle 0x503 names record 2 at generation 5. Callers hold QueueLock.
    size_t const index = (word & 0xFF);
    if (index == 0 || index > MAXJOBS)
        return nullptr;
    JOB* job = Jobs[index - 1].get();
    // Only OPEN records match, so a job being opened, closed or freed takes no more text. A stale
    // generation means the record now serves another job.
    if (job->Generation != static_cast<uint32_t>(word >> 8) || job->State != OPEN)
        return nullptr;
    return job;
}

int PRINTQUEUE::OpenJobs()
{
    MUTEXLOCK lock(QueueLock);
    // OPENING and CLOSED records count too, so a job being opened or still to be flushed keeps the
    // count above zero.
    int n = 0;
    for (auto const& job : Jobs)
        n += job->State != FREE;
    return n;
}

// ---------------------------------------------------------------------------
// Opening

void PRINTQUEUE::MakePrinterMargins(char const* text, RECT* out)
{
    // Millimetres for left, top, right and bottom, used for any missing field; the same values
    // make the default spec.
    static constexpr int kDefault[4] = {15, 20, 0, 20};
    std::string spec = text && *text ? text : "mm|15|20|0|20";
    std::string const unit = Field(spec, 0);
    double factor = 1.0;
    // Any unit other than cm, in or pt, including an empty or unknown one, is taken as
    // millimetres.
    if (stricmp(unit.c_str(), "cm") == 0)
        factor = 10.0;
    else if (stricmp(unit.c_str(), "in") == 0)
        factor = 25.4;
    else if (stricmp(unit.c_str(), "pt") == 0)
        factor = 25.4 / 72.0;
    int mm[4];
    for (int i = 0; i < 4; ++i) {
        std::string const number = Field(spec, i + 1);
        if (number.empty()) {
            mm[i] = kDefault[i];
            continue;
        }
        // A non-numeric field reads as 0. The value is clamped and then truncated, so "in|1|2.5"
        // gives left 25 and top 63, with right and bottom at their defaults of 0 and 20.
        double const value = strtod(number.c_str(), nullptr) * factor;
        // A page keeps room to print on: no margin beyond 100 mm.
        mm[i] = std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0, 100.0)) : kDefault[i];
    }
    // A null out only logs the result.
    if (out)
        *out = RECT{mm[0], mm[1], mm[2], mm[3]};
    LOGIT("PRINTQUEUE::MakePrinterMargins %s returns %d/%d/%d/%d mm\n", spec.c_str(), mm[0], mm[1], mm[2], mm[3]);
}

PRINTER* PRINTQUEUE::CreatePrinter(wchar_t const* title, signed char raw, int codePage, char* nameOut, int nameSize)
{
    PROGRAMSETTINGSDATA const& s = Host.PrintSettings();
    int flags = 0;
    if (s.PrinterOrientation)
        flags |= PRINTER_LANDSCAPE;
    // Raw output needs both the program setting and the caller's request.
    if (s.PrintRaw && raw)
        flags |= PRINTER_RAW;
    // On any failure below, the unique_ptr deletes the printer without EndDoc; only a fully set-up
    // printer is released to the caller.
    auto printer = std::make_unique<PRINTER>();
    if (!printer->PrinterOpen(s.Printer, flags, nameOut, nameSize))
        return nullptr;
    // The document name shown by the print system: "QOR" alone, or "QOR" with the title in
    // parentheses.
    std::wstring name = L"QOR";
    if (title && *title)
        name = name + L" (" + title + L")";
    if (!printer->StartDocWide(name.c_str(), false))
        return nullptr;
    // A raw printer gets no margins, font, header or first page, so the bytes go to it as they
    // are.
    if (!(flags & PRINTER_RAW)) {
        RECT margins{};
        MakePrinterMargins(s.PrinterMargins, &margins);
        printer->SetMargins(margins.left, margins.top, margins.right, margins.bottom);
        std::string font;
        int size = 10;
        bool bold = false, italic = false;
        ParseFont(s.PrinterFont, &font, &size, &bold, &italic);
        // A page without a font prints nothing: an empty or unknown name
        // takes the program's standard printer font.
        if (font.empty() || !printer->SetFont(font.c_str(), size, bold, italic, true, PageOf(codePage)))
            printer->SetFont(kStandardFont, size, bold, italic, true, PageOf(codePage));
        std::wstring header = s.PrintHeader;
        std::wstring const tag = L"%CONNECTEDTO%";
        // Each %CONNECTEDTO% in the header is replaced by the title, or removed when there is no
        // title.
        for (size_t at = header.find(tag); at != std::wstring::npos; at = header.find(tag, at))
            header.replace(at, tag.size(), title ? title : L"");
        printer->SetHeaderWide(header.c_str());
        if (!printer->NewPage())
            return nullptr;
    }
    return printer.release();
}

std::string PRINTQUEUE::Expand(PRINTJOBOWNER& owner, char const* text, size_t max)
{
    // The buffer has one byte beyond max for the terminator, so snprintf cuts longer text to max
    // bytes.
    std::vector<char> buf(max + 1, 0);
    snprintf(buf.data(), buf.size(), "%s", text ? text : "");
    // Print targets and printer codes never carry a stored secret.
    cptext::DropCredentialCodes(buf.data());
    // The owner's new length is clamped to 0..max, so a bad return cannot reach outside the
    // buffer.
    int const n = std::clamp(owner.PrintMakeCtrl(buf.data(), static_cast<int>(buf.size())), 0, static_cast<int>(max));
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string PRINTQUEUE::FileTarget(PRINTJOBOWNER& owner, std::string const& name, std::string const& file, bool* ask)
{
    *ask = false;
    // A name other than LPTFILE is itself the file name, placed in the work folder below.
    std::string target = name;
    if (stricmp(name.c_str(), "LPTFILE") == 0) {
        if (file == "*") {
            // The file is asked for; unattended, a dated file in the
            // capture folder.
            *ask = true;
            time_t const now = time(nullptr);
            tm local{};
            localtime_r(&now, &local);
            char stamp[64];
            strftime(stamp, sizeof stamp, "print-%Y%m%d-%H%M%S", &local);
            std::string const base = Host.PrintCaptureFolder() + "/" + stamp;
            std::string proposal = base + ".txt";
            // In the interactive case the user's pick is returned as it is, empty when cancelled,
            // without being joined to the work folder.
            if (!Host.PrintUnattended())
                return Host.AskPrintFile(proposal.c_str());
            // Jobs of the same second each take a file of their own (the
            // file is opened anew, so a taken name would lose a job).
            for (int n = 2; n < 1000 && access(proposal.c_str(), F_OK) == 0; ++n)
                proposal = base + "-" + std::to_string(n) + ".txt";
            return proposal;
        }
        // The setting's file name may hold caret codes; it is expanded to at most 259 bytes before
        // being placed in the work folder.
        target = Expand(owner, file.c_str(), 259);
    }
    if (target.empty())
        return target;
    FILENAME full(Host.PrintWorkFolder().c_str(), target.c_str());
    return full.Buf();
}

PRINTQUEUE::OFFER PRINTQUEUE::OfferPdf()
{
    std::string const setting = Host.PrintSettings().Printer;
    // No offer is made when the setting already names an lpt file or a "file:" target, off the
    // main thread, when unattended, or when the system lists any printer.
    if (strnicmp(Field(setting, 0).c_str(), "lpt", 3) == 0 || Field(setting, 1).rfind("file:", 0) == 0 ||
        !TARVOAPP::IsMainThread() || Host.PrintUnattended())
        return OFFER::NONE;
    STRINGARRAY printers;
    if (PRINTER::ListPrinters(&printers) > 0)
        return OFFER::NONE;
    std::string const file = Host.OfferPdfFile();
    // A cancelled dialog and a relative path both count as declined.
    if (file.empty() || file[0] != '/')
        return OFFER::DECLINED;
    // The kept setting is the resource's printer name, then "|file:" and the path, which the check
    // above recognises the next time.
    std::string const kept = std::string(OSYS::GetStringFromResource("IDS_PDFPRINTER").Buf()) + "|file:" + file;
    LOGIT("PRINTQUEUE::NewJob no printer: prints to %s\n", file.c_str());
    Host.KeepPrinter(kept.c_str());
    return OFFER::TAKEN;
}

void* PRINTQUEUE::NewJob(PRINTJOBOWNER& owner, wchar_t const* title, signed char raw, int codePage, signed char quiet)
{
    // No printer on the computer: a PDF file instead, when the user wants
    // it; declined, nothing is printed and nothing more is said.
    if (OfferPdf() == OFFER::DECLINED)
        return nullptr;
    // The settings are read after OfferPdf, which may have stored a new printer setting through
    // the host.
    PROGRAMSETTINGSDATA const& s = Host.PrintSettings();
    std::string const setting = s.Printer;
    std::string const name = Field(setting, 0);
    std::string const file = Field(setting, 1);
    int index = -1;
    {
        // The record is claimed as OPENING under the lock and filled in only at the end. The slow
        // opening below therefore runs without the lock, and no writer can reach the half-made
        // job.
        MUTEXLOCK lock(QueueLock);
        for (int i = 0; i < MAXJOBS; ++i) {
            if (Jobs[static_cast<size_t>(i)]->State == FREE) {
                index = i;
                Jobs[static_cast<size_t>(i)]->State = OPENING;
                break;
            }
        }
    }
    // Formatted before any attempt, so every failure path shows the same message naming the
    // configured printer.
    STRING error;
    error.Format(OSYS::GetStringFromResource("IDS_CANT_OPEN_PRINTER").Buf(), name.c_str());
    if (index < 0) {
        LOGIT("PRINTERQUEUE::NewJob no free job of %d\n", MAXJOBS);
        Host.PrintErrorMsg(error.Buf());
        return nullptr;
    }
    JOB& job = *Jobs[static_cast<size_t>(index)];
    // Returns the claimed record to FREE on each failure path after the claim.
    auto release = [&] {
        MUTEXLOCK lock(QueueLock);
        job.State = FREE;
    };

    bool const isFile = strnicmp(name.c_str(), "lpt", 3) == 0;
    PRINTER* printer = nullptr;
    int fd = -1;
    std::string shown;
    // Up to ATTEMPTS tries with RetryMs between them and none after the last: 3 tries at 500 ms
    // pause for at most a second in all.
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (isFile) {
            bool asked = false;
            std::string const target = FileTarget(owner, name, file, &asked);
            if (target.empty() && asked) {
                // The question was cancelled: nothing to print, nothing to say.
                release();
                return nullptr;
            }
            // O_TRUNC means a print file is rewritten, not appended to.
            if (!target.empty())
                fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            shown = FILENAME(target.c_str()).JustFile().Buf();
            // The descriptor is logged through %p, so -1 shows a failed open.
            LOGIT("PRINTERQUEUE::NewJob printer open try %d returns prt=%p\n", attempt,
                  reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
            if (fd >= 0)
                break;
        } else {
            char chosen[260] = {};
            if (TARVOAPP::IsMainThread()) {
                printer = CreatePrinter(title, raw, codePage, chosen, sizeof chosen);
            } else {
                // Printers are the main thread's. A wait that gives up leaves
                // the printer to the call, which then ends it.
                struct CALL {
                    PRINTER* Result = nullptr;
                    bool Abandoned = false;
                    std::mutex Mutex;
                    char Name[260] = {};
                };
                // Shared by this thread and the task, so it outlives whichever side finishes last,
                // even when the wait gives up.
                auto call = std::make_shared<CALL>();
                // The task holds only a weak pointer, so a queue destroyed before the task runs is
                // never touched.
                std::weak_ptr<PRINTQUEUE*> alive = Self;
                // Copied because the caller's title need not outlive a wait that gives up.
                std::wstring const titleCopy = title ? title : L"";
                plat::RunTaskAndWait(
                    [call, alive, titleCopy, raw, codePage] {
                        auto self = alive.lock();
                        if (!self)
                            return;
                        PRINTER* p = (*self)->CreatePrinter(titleCopy.c_str(), raw, codePage, call->Name,
                                                            sizeof call->Name);
                        std::lock_guard<std::mutex> guard(call->Mutex);
                        // Here the waiting thread has already read the result, so a printer made
                        // too late is ended by the task.
                        if (call->Abandoned) {
                            if (p) {
                                p->EndDoc();
                                delete p;
                            }
                            return;
                        }
                        call->Result = p;
                    },
                    60000);
                // Taken under the same mutex as the task's store: either the task already stored
                // its printer, which is taken now, or it has not, and Abandoned makes it end the
                // printer itself.
                std::lock_guard<std::mutex> guard(call->Mutex);
                call->Abandoned = true;
                printer = call->Result;
                memcpy(chosen, call->Name, sizeof chosen);
            }
            shown = chosen;
            LOGIT("PRINTERQUEUE::NewJob printer open try %d returns prt=%p\n", attempt, static_cast<void*>(printer));
            if (printer)
                break;
        }
        if (attempt < ATTEMPTS)
            std::this_thread::sleep_for(std::chrono::milliseconds(RetryMs));
    }
    // With neither a printer nor a file, the record is freed and the error is shown.
    if (!printer && fd < 0) {
        release();
        Host.PrintErrorMsg(error.Buf());
        return nullptr;
    }
    if (!quiet && !Host.PrintNotifyOff()) {
        STRING notice;
        notice.Format(OSYS::GetStringFromResource("IDS_PRINTING_TO").Buf(), shown.c_str());
        owner.PrintNotify(notice.Buf());
    }
    std::string prefix, postfix;
    // The prefix and postfix apply only when the job is raw both by setting and by request; the
    // prefix becomes the job's first text.
    bool const rawPostfix = s.PrintRaw && raw;
    if (rawPostfix) {
        prefix = Expand(owner, s.PrinterRawPrefix, AFFIXMAX);
        postfix = Expand(owner, s.PrinterRawPostfix, AFFIXMAX);
    }
    // The window pumps the queue while a job is open.
    Host.PrintJobOpened();
    // Published last, under the lock: until State becomes OPEN, Lookup rejects every handle to
    // this record.
    MUTEXLOCK lock(QueueLock);
    job.IsFile = isFile;
    job.Raw = raw != 0;
    job.RawPostfix = rawPostfix;
    job.CodePage = codePage;
    job.Printer = printer;
    job.Fd = fd;
    job.Text = prefix;
    job.Postfix = postfix;
    job.Decoder = UNICODE_UTF8STATE{};
    job.State = OPEN;
    // The handle is the generation shifted left by 8, or-ed with the index plus one; record 0 at
    // generation 1 gives 0x101.
    return reinterpret_cast<void*>((static_cast<uintptr_t>(job.Generation) << 8) | static_cast<uintptr_t>(index + 1));
}

// ---------------------------------------------------------------------------
// Writing

int PRINTQUEUE::Write(void* handle, char const* text, int length)
{
    if (!text)
        return 0;
    // A negative length means a NUL-terminated string.
    size_t const n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    MUTEXLOCK lock(QueueLock);
    JOB* job = Lookup(handle);
    if (!job)
        return 0;
    // The bytes are only appended here; they reach the target at the next pump.
    job->Text.append(text, n);
    return 1;
}

int PRINTQUEUE::WriteWide(void* handle, wchar_t const* text, int length)
{
    if (!text)
        return 0;
    size_t const n = length < 0 ? wcslen(text) : static_cast<size_t>(length);
    MUTEXLOCK lock(QueueLock);
    JOB* job = Lookup(handle);
    if (!job)
        return 0;
    // Characters are encoded to the job's code page on the spot, so the pump handles both kinds of
    // write alike.
    cptext::Encode(job->Text, text, n, job->CodePage);
    return 1;
}

int PRINTQUEUE::CloseJob(void* handle)
{
    {
        MUTEXLOCK lock(QueueLock);
        JOB* job = Lookup(handle);
        if (!job)
            return 0;
        // CLOSED stops further writes through Lookup. The record stays taken until the pump has
        // sent its last text.
        job->State = CLOSED;
    }
    // The pump runs at once on the main thread; otherwise it is posted there.
    if (TARVOAPP::IsMainThread())
        QueueTick();
    else
        PostPump();
    return 1;
}

void PRINTQUEUE::PostPump()
{
    // The posted task holds a weak pointer, so a pump that runs after the queue is destroyed does
    // nothing.
    std::weak_ptr<PRINTQUEUE*> alive = Self;
    plat::PostTask([alive] {
        if (auto self = alive.lock())
            (*self)->QueueTick();
    });
}

void PRINTQUEUE::QueueTick()
{
    // A nested call during a pump, or any call off the main thread, returns at once.
    if (Pumping || !TARVOAPP::IsMainThread())
        return;
    Pumping = true;
    for (auto& record : Jobs) {
        JOB& job = *record;
        std::string text;
        PRINTER* printer = nullptr;
        int fd = -1;
        bool closed = false, isFile = false, raw = false;
        std::string postfix;
        int codePage = 1252;
        uint32_t generation = 0;
        UNICODE_UTF8STATE decoder{};
        {
            MUTEXLOCK lock(QueueLock);
            if (job.State != OPEN && job.State != CLOSED)
                continue;
            // The pending text is swapped out, which leaves the record empty for writers. What
            // they add meanwhile is sent at the next pump, after this part, so the order is kept.
            text.swap(job.Text);
            printer = job.Printer;
            fd = job.Fd;
            isFile = job.IsFile;
            raw = job.Raw;
            codePage = job.CodePage;
            generation = job.Generation;
            decoder = job.Decoder;
            // A closed record is taken over here: its printer or file is finished below, and the
            // record is already FREE for NewJob.
            if (job.State == CLOSED) {
                closed = true;
                if (job.RawPostfix)
                    postfix = job.Postfix;
                job.Printer = nullptr;
                job.Fd = -1;
                // The generation skips 0 when it wraps.
                if (++job.Generation == 0)
                    job.Generation = 1;
                job.Decoder = UNICODE_UTF8STATE{};
                job.State = FREE;
            }
        }
        // Printers and files without the lock: writers go on meanwhile.
        if (isFile) {
            // A failed write is logged and not retried; a closed job's file is still closed.
            if (!text.empty() && !WriteFully(fd, text.data(), text.size()))
                LOGIT("PRINTQUEUE::QueueTick print file write failed: %s\n", strerror(errno));
            if (closed)
                close(fd);
        } else if (printer) {
            if (!text.empty()) {
                // Bytes go out unchanged only when the job asked for raw and the printer is in raw
                // mode; otherwise they are decoded from the job's code page to characters.
                if (raw && printer->RawMode) {
                    printer->WriteText(text.data(), static_cast<int>(text.size()));
                } else {
                    std::wstring wide;
                    // The decoder carries a UTF-8 sequence cut at the end of this text over to the
                    // next pump.
                    cptext::Decode(wide, text.data(), text.size(), codePage, &decoder);
                    if (!wide.empty())
                        printer->WriteTextWide(wide.c_str(), static_cast<int>(wide.size()));
                }
            }
            if (closed) {
                if (!postfix.empty())
                    printer->WriteText(postfix.data(), static_cast<int>(postfix.size()));
                printer->EndDoc();
                delete printer;
            }
        }
        if (!closed) {
            // A character cut between two writes goes on in the next pump.
            MUTEXLOCK lock(QueueLock);
            // Saved back only when the record still holds the job read above, with the same
            // generation.
            if (job.Generation == generation)
                job.Decoder = decoder;
        }
    }
    Pumping = false;
}
