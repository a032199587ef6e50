// The session log: capture file, audit log, printer logging, calls log.
#include "program/session/logging.h"

#include "program/screen/codepagetext.h"
#include "program/session/session.h"
#include "program/settings/adminopts.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/workdir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Written only when the calls log is found empty under its exclusive lock, so the first entry of a
// new file comes after these lines and a file that already has entries never gets them again.
char const* const LOGGING::CALLSLOGHEADER = "// C+ = connection start (host name) \n"
                                            "// C# = called host\n"
                                            "// UL = upload (name, size, duration, cps)\n"
                                            "// DL = download (name, size, duration, cps)\n"
                                            "// C- = connection end\n"
                                            "// (N/A means 'not available')\n";

namespace {

// Caps the expanded capture and calls-log names and the joined capture template, in bytes.
constexpr size_t kNameMax = 260;
// What the capture state keeps of the current line for backspaces.
constexpr size_t kTailKeep = 256;

// Tenths come from the microseconds of the same reading as the seconds, so they always belong to
// that second: 734512 microseconds give tenths 7.
void RealLocalTime(int* hour, int* minute, int* second, int* tenths)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t const t = tv.tv_sec;
    localtime_r(&t, &local);
    *hour = local.tm_hour;
    *minute = local.tm_min;
    *second = local.tm_sec;
    *tenths = static_cast<int>(tv.tv_usec / 100000);
}

// Trims only once the tail passes 512 bytes, and then keeps the last 256. The erase therefore runs
// about once per 256 pushed bytes rather than once per byte.
void TrimTail(std::string& tail)
{
    if (tail.size() > 2 * kTailKeep)
        tail.erase(0, tail.size() - kTailKeep);
}

// Returns the text after the last '/', or the whole path when there is none: "/logs/a.log" gives
// "a.log".
std::string FilePartOf(std::string const& path)
{
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Only the audit and capture files arm the tick; the calls log is written straight through its own
// descriptor.
LOGGING::LOGGING(SESSION& session) : LocalTime(RealLocalTime), Session(session)
{
    // A byte waiting in a file's buffer arms the session's flush.
    for (LOGFILE* file : {&Audit, &Capture}) {
        // The lambda captures nothing, so it converts to the plain function pointer LOGFILE
        // stores; the session comes back through PendingContext.
        file->OnPending = [](void* s) { static_cast<SESSION*>(s)->ArmSecond(1000); };
        file->PendingContext = &Session;
    }
}

// CloseCapture runs first, so a still-empty capture file this session created is deleted before
// the object goes. NoteFiles then leaves the flag clear.
LOGGING::~LOGGING()
{
    MUTEXLOCK lock(FileLock);
    CloseCapture();
    Audit.Close();
    NoteFiles();
}

// ---------------------------------------------------------------------------
// Names

std::string LOGGING::Expand(char const* text, size_t max)
{
    // Zero-filled and one byte longer than max, so snprintf cuts the text at max bytes and the
    // buffer always ends with a zero.
    std::vector<char> buf(max + 1, 0);
    snprintf(buf.data(), buf.size(), "%s", text ? text : "");
    // A stored secret never becomes part of a file name.
    cptext::DropCredentialCodes(buf.data());
    // MakeCtrl's result is clamped to 0..max, so a negative or too-large count can never make the
    // string read past the buffer.
    int const n = std::clamp(Session.MakeCtrl(buf.data(), static_cast<int>(buf.size())), 0, static_cast<int>(max));
    std::string out(buf.data(), static_cast<size_t>(n));
    // The expansion may leave the text shorter than the count, so everything from the first zero
    // onward is dropped.
    out.erase(std::find(out.begin(), out.end(), '\0'), out.end());
    return out;
}

std::string LOGGING::CaptureFolder()
{
    // The capture folder is CapturePath taken relative to the current working directory.
    FILENAME folder(WORKDIR::GetCurrent().Buf(), Session.Settings.data.CapturePath);
    return folder.Buf();
}

// FileLock is recursive, so callers that already hold it (SetLogname, TrackLogname,
// SetFileLogging) may call this.
void LOGGING::MakeCurrentName()
{
    MUTEXLOCK lock(FileLock);
    Current = Expand(Template.c_str(), kNameMax);
    FilePart = FilePartOf(Current);
    // Minutes (^5) and seconds (^6) are not followed.
    std::string track = Template;
    for (char const* code : {"^5", "^6"}) {
        // The search resumes two bytes on, so "^5^5" has both codes turned into "#5#5". Tracking
        // then changes only when a code other than minutes or seconds expands differently.
        for (size_t at = track.find(code); at != std::string::npos; at = track.find(code, at + 2))
            track[at] = '#';
    }
    Tracking = Expand(track.c_str(), kNameMax);
}

// Returns 1 only when the capture file is open afterwards; a failed open with logging on also
// clears CaptStatus, so the profile no longer claims logging.
int LOGGING::SetLogname(char const* name, signed char force)
{
    std::string part;
    if (name) {
        part = name;
    } else {
        MUTEXLOCK lock(FileLock);
        // With no name given, the file part of the current template is joined again to the present
        // working directory and capture path. A changed capture path therefore moves the file.
        part = FilePartOf(Template);
    }
    // An empty file part changes nothing and returns 0, just as an unchanged template does without
    // force.
    if (part.empty())
        return 0;
    FILENAME full(WORKDIR::GetCurrent().Buf(), Session.Settings.data.CapturePath, part.c_str());
    std::string tpl = full.Buf();
    if (tpl.size() > kNameMax)
        tpl.resize(kNameMax);
    bool same = false;
    {
        MUTEXLOCK lock(FileLock);
        // Returning here under the lock is fine: MUTEXLOCK releases on scope exit.
        if (!force && tpl == Template)
            return 0;
        Template = tpl;
        MakeCurrentName();
        // The name may follow the clock now: the tick looks.
        Session.ArmSecond(1000);
        // A file open under the same name goes on: closing and opening it
        // again would start it anew.
        same = Capture.IsOpen() && OpenPath == Current;
    }
    // Closing first lets CloseCapture delete the old file when this session created it and it
    // stayed empty. The call below then opens under the new name.
    if (!same)
        SetFileLogging(0);
    bool const ok = SetFileLogging(Session.Prof.data.CaptStatus);
    if (!ok && Session.Prof.data.CaptStatus)
        Session.Prof.data.CaptStatus = 0;
    RefreshStatus();
    return ok ? 1 : 0;
}

// Called from the session's tick. The file is reopened only when Tracking changed, e.g. when a
// date code expands to the next day.
void LOGGING::TrackLogname()
{
    std::string tpl;
    {
        MUTEXLOCK lock(FileLock);
        if (Template.empty())
            return;
        std::string const before = Tracking;
        MakeCurrentName();
        if (Tracking == before)
            return;
        // The template is copied out so SetLogname can run after the lock is released, since it
        // asks the user and updates the status line.
        tpl = Template;
    }
    // force 1 is needed: the template itself is unchanged, so without it SetLogname would return
    // at once.
    SetLogname(tpl.c_str(), 1);
}

bool LOGGING::NameFollowsClock()
{
    MUTEXLOCK lock(FileLock);
    // The ++i consumes the byte after each caret, so "^^1" is read as the pair "^^" followed by a
    // plain '1' and returns false. A caret in the last position is ignored.
    for (size_t i = 0; i + 1 < Template.size(); ++i) {
        if (Template[i] != '^')
            continue;
        char const code = Template[++i];
        if (code >= '1' && code <= '4')
            return true;
    }
    return false;
}

// The text is cut to size by snprintf and always ends with a zero.
void LOGGING::QueryLogname(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    MUTEXLOCK lock(FileLock);
    if (Error)
        snprintf(buffer, static_cast<size_t>(size), "%s", OSYS::GetStringFromResource("IDS_LOGFILEERROR").Buf());
    else
        snprintf(buffer, static_cast<size_t>(size), "%s", FilePart.c_str());
}

// ---------------------------------------------------------------------------
// The capture file

bool LOGGING::AskReplace(std::string const& path)
{
    // Off the main thread or unattended, no dialog can be shown, so the answer is "no" and the
    // caller appends.
    if (Session.Unattended() || !TARVOAPP::IsMainThread())
        return false;
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_CAPT_REPLACE").Buf(), path.c_str());
    return Session.Host.YesNoRequest("QOR", text.Buf());
}

// The status bar is only updated from the main thread; other threads rely on a later refresh.
void LOGGING::RefreshStatus()
{
    if (TARVOAPP::IsMainThread())
        Session.UpdateStatusbar(false);
}

void LOGGING::Report(std::string const& path, int err)
{
    LOGIT("LOGGING: %s: %s\n", path.c_str(), strerror(err));
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_LOGWRITEERROR").Buf(), path.c_str(), strerror(err));
    // Called under the file's lock: the notice comes on the loop's next turn.
    Session.PostNotify(text.Buf(), 0x60);
}

// The size is read before Close because it counts the bytes still in the buffer. A file that only
// had buffered bytes is therefore not seen as empty.
void LOGGING::CloseCapture()
{
    MUTEXLOCK lock(FileLock);
    if (!Capture.IsOpen())
        return;
    int64_t const size = Capture.Size();
    if (!Capture.Close())
        Report(OpenPath, Capture.Error());
    // Only an empty file this session made goes.
    if (NewFile && size == 0 && !OpenPath.empty()) {
        unlink(OpenPath.c_str());
        Created.erase(OpenPath);
    }
    OpenPath.clear();
    NewFile = false;
    NoteFiles();
}

// Release pairs with the acquire loads in LogWide and PutFile. A thread that sees the flag clear
// skips the lock, and one that sees it set looks again under the lock.
void LOGGING::NoteFiles()
{
    FilesOpen.store(Capture.IsOpen() || Audit.IsOpen(), std::memory_order_release);
}

// The path and error are copied first because OpenPath is cleared below and Report needs both.
// Setting Error makes QueryLogname show the error text until logging is switched on again.
void LOGGING::CaptureFailed()
{
    std::string const path = OpenPath;
    int const err = Capture.Error();
    Capture.Close();
    OpenPath.clear();
    NewFile = false;
    NoteFiles();
    // CaptStatus is cleared so the failed file is not reopened until the user or the host switches
    // logging on.
    Error = true;
    Session.Prof.data.CaptStatus = 0;
    Report(path, err);
}

void LOGGING::AuditFailed()
{
    int const err = Audit.Error();
    Audit.Close();
    NoteFiles();
    Report(AuditName, err);
}

// Works in two phases. The first decides, without holding the lock while a dialog may be open,
// whether an existing file is truncated. The second builds the name again and opens under the
// lock.
bool LOGGING::SetFileLogging(signed char on, bool byHost)
{
    LOGIT("LOGGING::SetFileLogging status= %d\n", on);
    ADMINOPTS const* admin = Session.Host.AdminOptions();
    if (on && admin && admin->DisableLogging) {
        LOGIT("LOGGING::SetFileLogging AdminOpts.DisableLogging set, force status off\n");
        on = 0;
    }
    // Whether an existing file may be replaced is asked without the lock.
    bool replace = false;
    // Replacing is only considered when CaptAppend is off and the file is not already open under
    // this name. It is allowed when the file does not exist, when this session created it, or when
    // the user agrees. A host-driven switch never asks.
    if (on && !Session.Prof.data.CaptAppend) {
        std::string name;
        bool already = false, ours = false;
        {
            MUTEXLOCK lock(FileLock);
            MakeCurrentName();
            name = Current;
            already = Capture.IsOpen() && OpenPath == Current;
            ours = Created.count(name) != 0;
        }
        struct stat st {};
        if (!already && !name.empty())
            replace = lstat(name.c_str(), &st) != 0 || ours || (!byHost && AskReplace(name));
    }
    bool open = false;
    bool opened = false;
    std::string shown;
    {
        MUTEXLOCK lock(FileLock);
        // The name is rebuilt because the clock may have moved during the question. A changed name
        // is still opened with the answer given for the old one.
        MakeCurrentName();
        if (on) {
            // The same file left open keeps its content and line state; only the error mark is
            // cleared.
            if (Capture.IsOpen() && OpenPath == Current) {
                Error = false;
            } else {
                opened = true;
                CloseCapture();
                bool created = false;
                bool ok = !Current.empty() && LOGFILE::MakeFolderOf(Current);
                // When the name is empty or the folder cannot be made, errno is used, with ENOENT
                // when errno is 0, so Report always has an error to show.
                int err = ok ? 0 : (errno ? errno : ENOENT);
                if (ok) {
                    ok = Capture.Open(Current, replace ? LOGFILE::MODE::TRUNCATE : LOGFILE::MODE::APPEND, &created);
                    err = Capture.Error();
                }
                NoteFiles();
                if (ok) {
                    OpenPath = Current;
                    NewFile = created;
                    if (created)
                        Created.insert(Current);
                    // A new file starts with no line state. A backspace cannot reach content from
                    // before this open, and the first partial line gets no time mark until a line
                    // end arrives.
                    Line = CAPTURESTATE{};
                    Error = false;
                } else {
                    LOGIT("LOGGING::SetFileLogging open error, err= %d/%s\n", err, strerror(err));
                    NewFile = false;
                    Error = true;
                    Report(Current, err);
                }
            }
        } else {
            CloseCapture();
            Error = false;
        }
        open = Capture.IsOpen();
        shown = Current;
    }
    RefreshStatus();
    // Opened while connected: the heading the connect would have written,
    // to this file alone (the capture buffer, the audit log and a printer
    // job had it at the connect).
    if (opened && open)
        PutCaptureOnly(Session.HeadingOfConnection());
    LOGIT("LOGGING::SetFileLogging done current name= %s, handle= %p\n", shown.c_str(),
          static_cast<void const*>(open ? &Capture : nullptr));
    return open;
}

// A block with no backspace and no due time mark takes the fast path: one Write, with the line
// state set from its last line. Otherwise it is walked byte by byte.
bool LOGGING::PutCapture(LOGFILE& file, CAPTURESTATE& st, char const* p, size_t n, bool timeMarks, bool utf8,
                         LOCALTIME const& clock)
{
    if (n == 0)
        return true;
    bool const hasBs = memchr(p, 8, n) != nullptr;
    bool const hasLine = memchr(p, 13, n) != nullptr || memchr(p, 10, n) != nullptr;
    // A mark can only be due when the block holds a line end or the previous block ended at a line
    // start.
    bool const stamp = timeMarks && (hasLine || st.LineStart);
    if (!stamp && !hasBs) {
        // The whole text at once; the line state follows its last line.
        size_t last = n;
        // Finds the index just past the last CR or LF. For "ab\ncd" (n=5) last is 3, so LineBytes
        // becomes 2 and Tail becomes "cd".
        while (last > 0 && p[last - 1] != 13 && p[last - 1] != 10)
            --last;
        if (last > 0) {
            st.LineBytes = static_cast<int64_t>(n - last);
            st.Tail.assign(p + last, std::min(n - last, kTailKeep));
        } else {
            st.LineBytes += static_cast<int64_t>(n);
            // At most 512 bytes of the piece are appended before trimming, so a huge block does
            // not copy everything into Tail.
            st.Tail.append(p, std::min(n, 2 * kTailKeep));
            TrimTail(st.Tail);
        }
        return file.Write(p, n);
    }
    size_t run = 0; // start of the bytes not written yet
    // Writes the pending bytes [run, upto) and moves run on. An empty or backward range writes
    // nothing and counts as success.
    auto flush = [&](size_t upto) {
        bool const ok = upto <= run || file.Write(p + run, upto - run);
        run = upto;
        return ok;
    };
    for (size_t i = 0; i < n; ++i) {
        auto const b = static_cast<unsigned char>(p[i]);
        if (b == 8) {
            // The pending bytes must reach the file before rewinding, or the rewind would apply to
            // older content. run = i+1 then skips the backspace itself.
            if (!flush(i))
                return false;
            run = i + 1;
            // Only what this session wrote on this line is taken back; in
            // UTF-8 a whole character.
            if (st.LineBytes > 0) {
                size_t k = 1;
                if (utf8 && !st.Tail.empty()) {
                    size_t j = st.Tail.size() - 1;
                    // Walks back over UTF-8 continuation bytes, at most four bytes in all. With a
                    // tail ending in C3 A9, j stops on C3 and k is 2; a four-byte character gives
                    // k 4.
                    while (j > 0 && (static_cast<unsigned char>(st.Tail[j]) & 0xC0) == 0x80 && st.Tail.size() - j < 4)
                        --j;
                    k = st.Tail.size() - j;
                }
                // k never exceeds LineBytes, so a backspace cannot reach before the line start of
                // what this session wrote. Cut makes the file end at the new position.
                k = std::min<size_t>(k, static_cast<size_t>(st.LineBytes));
                if (!file.Rewind(k) || (utf8 && !file.Cut()))
                    return false;
                st.LineBytes -= static_cast<int64_t>(k);
                st.Tail.resize(st.Tail.size() - std::min(k, st.Tail.size()));
            }
            continue;
        }
        if (stamp) {
            // A line end only sets LineStart, and the next other byte writes the mark before
            // itself. "\r\n" therefore gets a single mark, e.g. "[09:05:07.3] ".
            if (b == 13 || b == 10) {
                st.LineStart = true;
            } else if (st.LineStart) {
                if (!flush(i))
                    return false;
                int h = 0, m = 0, s = 0, t = 0;
                clock(&h, &m, &s, &t);
                char mark[40];
                int const len = snprintf(mark, sizeof mark, "[%02d:%02d:%02d.%01d] ", h, m, s, t);
                // snprintf returns the length it would have written; clamping to 0..39 keeps the
                // write inside the 40-byte array.
                if (!file.Write(mark, static_cast<size_t>(std::clamp(len, 0, 39))))
                    return false;
                st.LineStart = false;
            }
        } else {
            st.LineStart = false;
        }
        // After a line end LineBytes is 0, so a following backspace takes nothing back.
        if (b == 13 || b == 10) {
            st.LineBytes = 0;
            st.Tail.clear();
        } else {
            ++st.LineBytes;
            st.Tail.push_back(static_cast<char>(b));
            TrimTail(st.Tail);
        }
    }
    return flush(n);
}

// ---------------------------------------------------------------------------
// Writing

int LOGGING::Log(char const* text, int len)
{
    if (!text)
        return 0;
    // A negative len means the text runs to its terminating zero.
    size_t const n = len < 0 ? strlen(text) : static_cast<size_t>(len);
    std::wstring wide;
    cptext::Decode(wide, text, n, Session.Prof.data.CodePage);
    return LogWide(wide.c_str(), static_cast<int>(wide.size()));
}

int LOGGING::LogWide(wchar_t const* text, int len)
{
    if (!text)
        return 0;
    long const n = len < 0 ? static_cast<long>(wcslen(text)) : len;
    // When the fast path applies, WriteLock is skipped; otherwise the file, printer and capture
    // buffer all receive one call's text in order under the lock.
    if (!FilesOpen.load(std::memory_order_acquire) && !PrinterOpen.load(std::memory_order_acquire) &&
        !Session.Prof.data.CaptDc2Dc4) {
        // Nothing but the capture buffer (which has its own lock) takes
        // the text: no file, no printer job, no host switch to look for.
        Session.Capture.PutBuf(text, n, Session.ReceivedNow());
        return 1;
    }
    MUTEXLOCK lock(WriteLock);
    PutFile(text, n);
    PutPrinter(text, n);
    Session.Capture.PutBuf(text, n, Session.ReceivedNow());
    return 1;
}

void LOGGING::PutCaptureOnly(std::string const& text)
{
    if (text.empty())
        return;
    SESSIONPROFILEDATA const& p = Session.Prof.data;
    MUTEXLOCK write(WriteLock);
    MUTEXLOCK lock(FileLock);
    if (Capture.IsOpen() &&
        !PutCapture(Capture, Line, text.data(), text.size(), p.CaptTimeMarks != 0, cptext::IsUtf8(p.CodePage), LocalTime))
        CaptureFailed();
}

void LOGGING::PutFile(wchar_t const* text, long len)
{
    if (!text || len <= 0)
        return;
    SESSIONPROFILEDATA const& p = Session.Prof.data;
    // When DC2/DC4 is watched, the text is always encoded, even with no file open, because a DC2
    // may open one.
    if (!p.CaptDc2Dc4) {
        // Nothing to write and no host switch to look for: the text need
        // not be converted (this runs for every piece the screen shows).
        // The flag is set under the lock once a file opens: while it is
        // clear no file can be written.
        if (!FilesOpen.load(std::memory_order_acquire))
            return;
        MUTEXLOCK lock(FileLock);
        if (!Capture.IsOpen() && !Audit.IsOpen())
            return;
    }
    bool const utf8 = cptext::IsUtf8(p.CodePage);
    std::string bytes;
    cptext::Encode(bytes, text, static_cast<size_t>(len), p.CodePage);
    size_t const n = bytes.size();
    char const* data = bytes.data();
    bool const hostSwitch = p.CaptDc2Dc4 && (memchr(data, 18, n) || memchr(data, 20, n));
    MUTEXLOCK lock(FileLock);
    // Each piece between switch codes goes to the capture file as it stands at that moment. For
    // "ab<DC2>cd<DC4>ef", "cd" is written and "ef" is not.
    auto put = [&](size_t from, size_t to) {
        if (to > from && Capture.IsOpen() &&
            !PutCapture(Capture, Line, data + from, to - from, p.CaptTimeMarks != 0, utf8, LocalTime))
            CaptureFailed();
    };
    if (hostSwitch) {
        // The host switches the capture: DC2 on, DC4 off; neither is written.
        size_t from = 0;
        for (size_t i = 0; i < n; ++i) {
            if (data[i] != 18 && data[i] != 20)
                continue;
            put(from, i);
            from = i + 1;
            if (data[i] == 18) {
                bool const open = SetFileLogging(1, true);
                // A capture opened by the host's DC2 sets CaptStatus to 2, and a failed open sets
                // 0.
                Session.Prof.data.CaptStatus = open ? 2 : 0;
            } else {
                SetFileLogging(0);
                Session.Prof.data.CaptStatus = 0;
            }
        }
        put(from, n);
    } else {
        put(0, n);
    }
    // The audit log gets the whole encoded text, DC2 and DC4 bytes included, whether or not the
    // capture is on.
    if (Audit.IsOpen() && !Audit.Write(data, n))
        AuditFailed();
    if (Capture.IsOpen())
        LastWrite = static_cast<long long>(OSYS::GetLTime());
}

// The flag lets text pass without WriteLock while no job exists. The job is checked again under
// the lock because it may have closed in between.
void LOGGING::PutPrinter(wchar_t const* text, long len)
{
    if (!PrinterOpen.load(std::memory_order_acquire))
        return;
    MUTEXLOCK lock(WriteLock);
    if (PrinterJob && text && len > 0)
        Session.PrinterWriteWide(PrinterJob, text, static_cast<int>(len));
}

// Only files with buffered bytes are flushed. A failed flush closes that file and tells the user,
// just like a failed write.
void LOGGING::FlushFiles()
{
    MUTEXLOCK lock(FileLock);
    if (Capture.IsOpen() && Capture.Dirty() && !Capture.Flush())
        CaptureFailed();
    if (Audit.IsOpen() && Audit.Dirty() && !Audit.Flush())
        AuditFailed();
}

// ---------------------------------------------------------------------------
// Audit log, printer logging

bool LOGGING::SetAuditLogname(char const* name)
{
    LOGIT("LOGGING::SetAuditLogname %s\n", name ? name : "");
    ADMINOPTS const* admin = Session.Host.AdminOptions();
    std::string const fixed = admin ? admin->AuditLogFilename : "";
    MUTEXLOCK lock(FileLock);
    // While the administrator names the audit log and it is open, any other name or a null one is
    // refused, so the audit log cannot be closed this way.
    if (!fixed.empty() && Audit.IsOpen() && (!name || fixed != name)) {
        LOGIT("LOGGING::SetAuditLogname refused: the administrator names the audit log\n");
        return false;
    }
    if (Audit.IsOpen() && !Audit.Close())
        Report(AuditName, Audit.Error());
    NoteFiles();
    // An empty or null name only closes the current audit log and counts as success.
    if (!name || !*name)
        return true;
    std::string const expanded = Expand(name, 256);
    FILENAME full(WORKDIR::GetCurrent().Buf(), Session.Settings.data.CapturePath, expanded.c_str());
    AuditName = full.Buf();
    bool const ok = LOGFILE::MakeFolderOf(AuditName) && Audit.Open(AuditName, LOGFILE::MODE::APPEND);
    NoteFiles();
    LOGIT("LOGGING::SetAuditLogname %s ok= %d\n", AuditName.c_str(), ok ? 1 : 0);
    // When MakeFolderOf fails, Open never ran and Audit.Error() may be 0, so errno is reported
    // instead.
    if (!ok)
        Report(AuditName, Audit.Error() ? Audit.Error() : errno);
    return ok;
}

void LOGGING::CloseAuditLog()
{
    MUTEXLOCK lock(FileLock);
    if (Audit.IsOpen() && !Audit.Close())
        Report(AuditName, Audit.Error());
    NoteFiles();
}

void LOGGING::SetPrinterLogging(signed char on)
{
    // Opening a job when one already exists does nothing.
    if (on) {
        {
            MUTEXLOCK lock(WriteLock);
            if (PrinterJob)
                return;
        }
        // The job opens without the lock: its notice updates the status
        // line, which looks up the sessions, and their lookup may ask
        // whether a log prints.
        void* job = Session.PrinterOpen(0);
        {
            MUTEXLOCK lock(WriteLock);
            // If another call installed a job while this one was opening, the swap does not
            // happen; this call's job stays in job and is closed after the lock.
            if (!PrinterJob)
                std::swap(PrinterJob, job);
            PrinterOpen.store(PrinterJob != nullptr, std::memory_order_release);
        }
        if (job)
            Session.PrinterClose(job);
        return;
    }
    {
        MUTEXLOCK lock(WriteLock);
        if (!PrinterJob)
            return;
        // The flag is cleared before the job closes and PrinterJob becomes null under the same
        // lock. A PutPrinter that passed the flag check then finds no job.
        PrinterOpen.store(false, std::memory_order_release);
        Session.PrinterClose(PrinterJob);
        PrinterJob = nullptr;
    }
    // Told after the lock: the notice updates the status line, which looks
    // up the sessions, and their lookup may ask whether a log prints.
    Session.Notify(OSYS::GetStringFromResource("IDS_PRINTING_ENDS").Buf(), 0);
}

bool LOGGING::PrinterLogging()
{
    return PrinterOpen.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// The calls log

void LOGGING::CallsLogEntry(char const* line)
{
    // Nothing is written when the setting is empty; the folder is made, but a failure there only
    // shows when the open fails.
    char const* setting = Session.Settings.data.CallingLogFile;
    if (!line || !setting || !*setting)
        return;
    std::string const name = Expand(setting, kNameMax);
    FILENAME full(WORKDIR::GetCurrent().Buf(), Session.Settings.data.CapturePath, name.c_str());
    std::string const path = full.Buf();
    LOGFILE::MakeFolderOf(path);
    // Several sessions and programs append to the one file: each line goes
    // whole at the end, under a lock that also covers the header check.
    int fd = -1;
    int err = 0;
    // Up to 10 attempts, with a wait after each failure: 10 × 50 ms = 500 ms before the error is
    // shown by default.
    for (int attempt = 0; attempt < 10; ++attempt) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            break;
        err = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(CallsLogRetryMs));
    }
    if (fd < 0) {
        STRING text;
        text.Format("%s%s\r(%s)", OSYS::GetStringFromResource("IDS_CANT_OPEN_CALL_LOG").Buf(), path.c_str(),
                    strerror(err));
        Session.ErrorMsg(text.Buf());
        return;
    }
    // The exclusive lock spans the emptiness check and the writes, so two writers cannot both add
    // the header or interleave their lines. O_APPEND places every write at the current end.
    flock(fd, LOCK_EX);
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && st.st_size == 0)
        text = CALLSLOGHEADER;
    // The lines hold names a host gave (a sender's file name, a dialled
    // host's): whoever reads the file on a terminal must not have them
    // steer it. Only the line ends stay as they are.
    for (char const* p = line; *p;) {
        // Each segment between newlines goes through VisibleText, and the '\n' itself is added
        // back unchanged. A final segment without a newline is still written.
        char const* end = strchr(p, '\n');
        size_t const n = end ? static_cast<size_t>(end - p) : strlen(p);
        text += VisibleText(std::string_view(p, n));
        if (!end)
            break;
        text += '\n';
        p = end + 1;
    }
    bool ok = true;
    for (size_t at = 0; at < text.size();) {
        ssize_t const n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as ENOSPC; this stops the loop instead of spinning.
        if (n <= 0) {
            ok = false;
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        at += static_cast<size_t>(n);
    }
    flock(fd, LOCK_UN);
    close(fd);
    if (!ok)
        Report(path, err);
}

// ---------------------------------------------------------------------------
// Deleting logs

void LOGGING::DeleteLogfiles(char const* path)
{
    std::vector<std::string> files;
    if (path) {
        files.emplace_back(path);
    } else {
        // Without a path, the user picks the files, starting in the capture folder.
        std::string const folder = CaptureFolder();
        files = Session.Host.AskFilenames(OSYS::GetStringFromResource("IDS_SELECTCAPTDELETE").Buf(), folder.c_str());
    }
    for (std::string const& file : files) {
        {
            // The open capture file is closed first: nothing is written
            // into a file that is gone.
            MUTEXLOCK lock(FileLock);
            // CaptStatus is cleared along with the close, so the profile no longer shows logging
            // as on.
            if (Capture.IsOpen() && OpenPath == file) {
                CloseCapture();
                Session.Prof.data.CaptStatus = 0;
            }
        }
        // Each file that cannot be deleted gets its own error message, and the rest are still
        // tried.
        if (unlink(file.c_str()) != 0) {
            STRING text;
            text.Format(OSYS::GetStringFromResource("IDS_CANT_DELETE").Buf(), file.c_str());
            Session.ErrorMsg(text.Buf());
        }
    }
    RefreshStatus();
}

// ---------------------------------------------------------------------------
// State

bool LOGGING::IsFileOpen()
{
    // The state getters take FileLock, so a reader never sees a name or flag half-changed by a
    // switch or the tick.
    MUTEXLOCK lock(FileLock);
    return Capture.IsOpen();
}

bool LOGGING::InError()
{
    MUTEXLOCK lock(FileLock);
    return Error;
}

std::string LOGGING::OpenName()
{
    MUTEXLOCK lock(FileLock);
    return OpenPath;
}

std::string LOGGING::CurrentName()
{
    MUTEXLOCK lock(FileLock);
    return Current;
}

bool LOGGING::IsAuditOpen()
{
    MUTEXLOCK lock(FileLock);
    return Audit.IsOpen();
}
