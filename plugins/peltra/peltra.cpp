/*
 * Runs a 5250 emulation inside the host program's terminal window on top of a tn5250 engine.
 * Option strings are parsed into the settings object, and Open rebuilds the engine (curses layer,
 * stream, terminal, session) from them. Data from the device arrives as wide characters through
 * conputs; Take splits them into the device's own status texts and host records and queues record
 * bytes under RxLock, which the engine takes through TakeReceived. HandleTn5250Event then pumps
 * the session until it has nothing left to do. Connection, mouse and output calls act on the live
 * session only between InitTn5250 and CleanupTn5250.
 */
#include "plugins/peltra/peltra.h"

#include "plugins/peltra/codepage.h"
#include "plugins/peltra/keys.h"
#include "plugins/peltra/pcommand.h"
#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"
#include "plugins/peltra/stream.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/vioapi.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// TermType indexes this table. The first text is the pane's list entry; the second goes out as
// TERM and from QueryUnixName.
PELTRATERMTYPE const peltra_termtypes[PELTRA_TERMTYPES] = {
    {"3179-2 (80x24/color)", "IBM-3179-2"},  {"3196-A1 (80x24/mono)", "IBM-3196-A1"},
    {"5292-2 (80x24/color)", "IBM-5292-2"},  {"5291-1 (80x24/mono)", "IBM-5291-1"},
    {"5251-11 (80x24/mono)", "IBM-5251-11"}, {"3477-FC (132x27/color)", "IBM-3477-FC"},
    {"3477-FG (132x27/mono)", "IBM-3477-FG"}, {"3180-2 (132x27/mono)", "IBM-3180-2"},
};

namespace {

// Only these four characters are compared when an option string is checked for its tag.
char const kTag[] = "[17]";
// The longest code page or device name that is kept. The parser flags longer ones, and Copy cuts
// to this length.
constexpr size_t kTextField = 63;

// The device's status texts, which it writes into the received data before
// the host's first byte (and when the connection fails or ends).
wchar_t const* const kStatusPrefixes[] = {L"[TELNET] ", L"[TELNET/SSL] ", L"[SSH] "};
// The longest status text kept; more is dropped up to its line end.
constexpr size_t kStatusMax = 1024;
// The cells after which a hand-over's records go to the engine before the
// rest is queued.
constexpr size_t kQueueSlice = 64 * 1024;

// True when text is the start of any status prefix, even if shorter. *whole is set only when text
// is a full prefix. "[TEL" gives true with whole false, "[SSH] " gives true with whole true, and
// "[X" gives false.
bool StatusPrefix(std::wstring const& text, bool* whole)
{
    for (wchar_t const* p : kStatusPrefixes) {
        size_t const n = wcslen(p);
        if (text.size() <= n && text.compare(0, text.size(), p, text.size()) == 0) {
            *whole = text.size() == n;
            return true;
        }
    }
    return false;
}

// The characters from `from` on (at most n) as bytes, up to the first one
// above 0xFF; how many were taken. Sixteen looked at and packed together.
size_t NarrowRun(uint8_t* __restrict to, wchar_t const* __restrict from, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Only where wchar_t has four bytes: sixteen characters fill four 128-bit registers.
    if constexpr (sizeof(wchar_t) == 4) {
        __m128i const high = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
        for (; n - i >= 16; i += 16) {
            __m128i const* in = reinterpret_cast<__m128i const*>(from + i);
            __m128i const a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
            __m128i const c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
            __m128i const any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            // OR-ing all four registers and masking with 0xFFFFFF00 finds whether any character is
            // above 0xFF. If one is, the vector loop stops and the loop below finds exactly where.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, high), _mm_setzero_si128())) != 0xFFFF)
                break;
            // Four characters to a register, packed down twice (none of
            // them is above 0xFF: no saturation).
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
        }
    }
#endif
    // Goes on from wherever the vector loop stopped. Casting to uint32_t makes a negative wchar_t
    // count as above 0xFF.
    for (; i < n && static_cast<uint32_t>(from[i]) <= 0xFF; ++i)
        to[i] = static_cast<uint8_t>(from[i]);
    return i;
}

// to needs room for kTextField characters plus the terminator; a longer text is cut to that
// length.
void Copy(char* to, std::string const& from)
{
    size_t const n = std::min(from.size(), kTextField);
    memcpy(to, from.data(), n);
    to[n] = 0;
}

} // namespace

// Reads TermType|CodePage|DevName|ColorScheme|Destructive|ReturnEnter|Euro|PcCommands|, each field
// ending in "|". Parsing stops at the first bad field, so later fields keep their defaults and
// Fields counts the fields read. "2|37|*|1|" gives type 2, page "37", name "*", scheme 1 and
// Fields 4.
PELTRAOPTIONS peltra_parseoptions(char const* text)
{
    PELTRAOPTIONS o;
    if (!text)
        return o;
    char const* p = text;
    // %d, then the "|".
    auto number = [&](int* out) {
        char* end = nullptr;
        // strtol takes leading blanks and a sign; the value is clamped to the int range before it
        // is stored.
        long const v = strtol(p, &end, 10);
        // The bar must follow the digits directly, so "12x|" and "|" both fail.
        if (end == p || *end != '|')
            return false;
        *out = static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
        p = end + 1;
        return true;
    };
    // %[^|] (at least one character), then the "|".
    auto textField = [&](std::string* out, bool* tooLong) {
        size_t const n = strcspn(p, "|");
        // An empty field, or one with no closing bar, ends parsing. A text that is too long is
        // flagged but left unassigned, and parsing goes on.
        if (n == 0 || p[n] != '|')
            return false;
        if (n > kTextField)
            *tooLong = true;
        else
            out->assign(p, n);
        p += n + 1;
        return true;
    };
    if (!number(&o.TermType))
        return o;
    o.Fields = 1;
    if (!textField(&o.CodePage, &o.CodePageTooLong))
        return o;
    o.Fields = 2;
    if (!textField(&o.DevName, &o.DevNameTooLong))
        return o;
    o.Fields = 3;
    int* const rest[] = {&o.ColorScheme, &o.Destructive, &o.ReturnEnter, &o.Euro, &o.PcCommands};
    for (int* field : rest) {
        if (!number(field))
            return o;
        ++o.Fields;
    }
    return o;
}

// Valid code page and device defaults and a transmap are set here so the tables exist before Open
// is called.
PELTRA::PELTRA(SUBSYSINITDATA const& init, int) : QOREMULATION(init), Module(init.Module)
{
    Set = std::make_unique<PELTRASETTINGS>();
    strcpy(Set->CodePage, "37");
    strcpy(Set->DevName, "*");
    Set->ReturnSendsEnter = 1;
    tn5250_settransmap(this, Set->CodePage);
    EmulationFlags = FLAGS;
}

PELTRA::~PELTRA()
{
    if (Running)
        CleanupTn5250();
}

// Keeps the map's translation tables and host code page for the conversions.
void PELTRA::SetTransmap(TN5250_TRANSMAP const& map)
{
    ToEbcdicTable = map.ToEbcdic;
    ToHostTable = map.ToHost;
    Codepage = map.HostCodepage;
}

void PELTRA::SetSize(int cols, int rows)
{
    Cols = cols;
    RowCount = rows;
}

// Asks for a switch only when the window's size differs; without Vio or Emulation nothing happens.
void PELTRA::SizeScreen(int cols, int rows)
{
    if (!Public || !Public->Vio || !Public->Emulation)
        return;
    int width = 0, height = 0;
    Public->Vio->GetWinSize(&width, &height);
    if (width != cols || height != rows)
        Public->Emulation->SwitchSize(cols, rows);
}

// Returns 1 only for a null parm. A string without the tag parses as default options and still
// replaces the numeric settings.
int PELTRA::SetParm(char const* parm)
{
    LOGIT("PELTRA::SetParm %s\n", parm ? parm : "(null)");
    int error = 0;
    if (!parm) {
        error = 1;
    } else {
        PELTRAOPTIONS o;
        if (strncmp(parm, kTag, 4) == 0)
            o = peltra_parseoptions(parm + 4);
        if (o.CodePageTooLong || o.DevNameTooLong)
            LOGIT("PELTRA::SetParm: a field of more than %zu characters is refused\n", kTextField);
        // Indexes outside the tables are none of ours: the first entry.
        Set->TermType = o.TermType >= 0 && o.TermType < PELTRA_TERMTYPES ? o.TermType : 0;
        // An empty code page or device name (absent or refused as too long) keeps the current
        // value.
        if (!o.CodePage.empty() && o.CodePage != Set->CodePage)
            Copy(Set->CodePage, o.CodePage);
        if (!o.DevName.empty() && o.DevName != Set->DevName)
            Copy(Set->DevName, o.DevName);
        // Any code page the country table doesn't know falls back to "37", and the transmap is
        // rebuilt for the result.
        if (!tn5250_iscountry(Set->CodePage))
            strcpy(Set->CodePage, "37");
        tn5250_settransmap(this, Set->CodePage);
        Set->ColorScheme = o.ColorScheme >= 0 && o.ColorScheme < TN5250_SCHEMES ? o.ColorScheme : 0;
        Set->ReturnSendsEnter = o.ReturnEnter;
        Set->EuroMapping = o.Euro;
        Set->DestructiveBackspace = o.Destructive;
        Set->PcCommands = o.PcCommands != 0 ? 1 : 0;
        // Redraws the live screen so a changed color scheme shows at once.
        if (Term && Curses)
            curses_refresh(Curses.get(), true);
    }
    LOGIT("PELTRA::SetParm done (error= %d, termtype= %d, country= %s, seesion= %s)\n", error, Set->TermType,
          Set->CodePage, Set->DevName);
    return error;
}

// Writes the same field layout that peltra_parseoptions reads; snprintf cuts it at max.
char* PELTRA::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "[%d]%d|%s|%s|%d|%d|%d|%d|%d|", EmuId, Set->TermType, Set->CodePage,
                 Set->DevName, Set->ColorScheme, Set->DestructiveBackspace, Set->ReturnSendsEnter, Set->EuroMapping,
                 Set->PcCommands);
    return buf;
}

// buf needs 128 bytes. Only five fields are written, so the three check-box options keep the
// parser's defaults.
char* PELTRA::QueryStdParm(char* buf)
{
    if (buf)
        snprintf(buf, 128, "[%d]0|37|*|0|0|", EmuId);
    return buf;
}

char* PELTRA::QueryStatus(char* buf)
{
    if (buf)
        strcpy(buf, "TN5250");
    return buf;
}

// Writes the name whatever n is, and returns 1 only for n of 0.
int PELTRA::QueryUnixName(int n, char* dst)
{
    if (dst)
        strcpy(dst, peltra_termtypes[Set->TermType].Name);
    return n == 0 ? 1 : 0;
}

// Sets the variables on the stream, then lists all of its environment as "name=value" lines. The
// length is returned without the terminator. A device of "*" passes no DEVNAME value.
int PELTRA::QueryEnvironment(char* buf, int max, char const*)
{
    if (!Running || !Stream)
        return 0;
    tn5250_stream* s = Stream;
    tn5250_stream_setenv(s, "TERM", peltra_termtypes[Set->TermType].Name);
    tn5250_stream_setenv(s, "DEVNAME", strcmp(Set->DevName, "*") == 0 ? nullptr : Set->DevName);
    tn5250_stream_setenv(s, "IBMFONT", "12");
    tn5250_stream_setenv(s, "IBMTRANSFORM", "1");
    std::string text;
    for (auto const& v : s->environ)
        text += v.first + "=" + v.second + "\n";
    // All of it or nothing: a cut list would tell the host other values.
    if (!buf || max <= 0 || text.size() + 1 > static_cast<size_t>(max))
        return 0;
    memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Settings are reset before SetParm because SetParm keeps the current code page and device name
// when parm leaves them empty. Cols and RowCount come from SetSize.
int PELTRA::Open(char const* parm)
{
    LOGIT("PELTRA::Open emuid=%d\n", EmuId);
    if (Running)
        CleanupTn5250();
    char standard[128];
    if (!parm || strncmp(parm, kTag, 4) != 0)
        parm = QueryStdParm(standard);
    if (Public && Public->Emulation)
        Public->Emulation->SwitchSize(-1, -1);
    Set->TermType = 0;
    strcpy(Set->CodePage, "37");
    strcpy(Set->DevName, "*");
    Set->ColorScheme = 0;
    Set->ReturnSendsEnter = 1;
    Set->EuroMapping = 0;
    Set->PcCommands = 0;
    SetParm(parm);
    SizeScreen(Cols, RowCount);
    LOGIT("PELTRA::Open before starting mainthread\n");
    InitTn5250();
    LOGIT("PELTRA::Open after starting mainthread\n");
    return 0;
}

// The queue and the status-text state start empty, so nothing from an earlier session reaches the
// new engine.
void PELTRA::InitTn5250()
{
    LOGIT("PELTRA::InitTn5250\n");
    Running = true;
    {
        MUTEXLOCK lock(RxLock);
        Rx.Bytes.clear();
        Rx.Ends.clear();
        RxCount = 0;
    }
    RecordLen = 0;
    Status.clear();
    StatusText = false;
    FlushKeys();
    tn5250_settransmap(this, Set->CodePage);
    Curses = curses_new(this);
    std::unique_ptr<tn5250_stream> stream = tn5250_stream_open(this, "null");
    std::unique_ptr<tn5250_terminal> terminal = tn5250_curses_terminal_new(this, Curses.get());
    tn5250_terminal_init(terminal.get());
    // Plain pointers are kept before ownership moves into the session, so Stream and Term are
    // valid only while Sess lives.
    Stream = stream.get();
    Term = terminal.get();
    Sess = tn5250_session_new(this, Curses.get());
    tn5250_session_set_terminal(Sess.get(), std::move(terminal));
    tn5250_session_set_stream(Sess.get(), std::move(stream));
    tn5250_curses_terminal_use_underscores(Term, false);
    LOGIT("PELTRA::InitTn5250 done\n");
}

// Running goes false first. Stream and Term are cleared because destroying the session destroys
// the objects they point to.
void PELTRA::CleanupTn5250()
{
    LOGIT("PELTRA::CleanupTn5250\n");
    Running = false;
    tn5250_session_destroy(Sess);
    Stream = nullptr;
    Term = nullptr;
    curses_destroy(Curses);
    LOGIT("PELTRA::CleanupTn5250 done\n");
}

int PELTRA::Close()
{
    LOGIT("PELTRA::Close\n");
    LOGIT("PELTRA::stop loop\n");
    // Stops the terminal's loop before the engine is torn down; the window is then reset and
    // cleared.
    if (Term)
        Term->quit = true;
    LOGIT("PELTRA::stop loop done\n");
    if (Running)
        CleanupTn5250();
    if (VIOAPI* vio = Public ? Public->Vio : nullptr) {
        vio->SetMode(0);
        vio->SetCursorPos(0, 0);
        vio->Erase(0, 0, -1, 1, ' ');
    }
    LOGIT("PELTRA::Close done\n");
    return 0;
}

// The caller holds RxLock; Take does.
void PELTRA::Queue(uint8_t byte)
{
    Rx.Bytes.push_back(byte);
}

// Records where a record ends as an offset into Bytes: records of 10 and 5 bytes give Ends {10,
// 15}.
void PELTRA::QueueEnd()
{
    Rx.Ends.push_back(static_cast<uint32_t>(Rx.Bytes.size()));
}

// Returns 1 for any non-empty text. Status texts are shown outside RxLock, and the engine runs
// after each piece that ended a record.
int PELTRA::conputs(wchar_t const* text, long len)
{
    LOGIF(8, "PELTRA::conputs length= %ld\n", len);
    if (!text || len <= 0)
        return 0;
    if (!Running)
        LOGIT("PELTRA::conputs ignoring data when emulation is not open\n");
    // A long hand-over is taken in pieces of whole records, each run
    // through the engine before the next is queued: the queue (and what
    // the engine works on) stays small however much is handed over.
    for (long done = 0; done < len;) {
        std::vector<std::wstring> shown;
        int records = 0;
        done += Take(text + done, len - done, &shown, &records);
        for (std::wstring const& s : shown) {
            LOGIT("PELTRA::direct print to screen\n");
            InfoOut(s.c_str());
        }
        if (records > 0 && Running)
            HandleTn5250Event();
    }
    return 1;
}

// Returns how many characters were consumed. A record is any bytes up to an EOR marker. At a
// record's start, "[" may open a device status text, so characters are held in Status for as long
// as they match one of the prefixes.
long PELTRA::Take(wchar_t const* text, long len, std::vector<std::wstring>* shown, int* records)
{
    MUTEXLOCK lock(RxLock);
    long i = 0;
    for (; i < len; ++i) {
        wchar_t const c = text[i];
        // Fast path for the middle of a record: runs of bytes go straight into the queue.
        if (RecordLen > 0 && !StatusText && Status.empty() && c >= 0 && c <= 0xFF) {
            // Inside a record: the bytes up to its end at once, taken a
            // block at a time.
            for (;;) {
                size_t const block = static_cast<size_t>(std::min<long>(len - i, 4096));
                size_t const at = Rx.Bytes.size();
                Rx.Bytes.resize(at + block);
                size_t const n = NarrowRun(Rx.Bytes.data() + at, text + i, block);
                Rx.Bytes.resize(at + n);
                RecordLen += static_cast<int>(n);
                i += static_cast<long>(n);
                if (n < block || i == len)
                    break;
            }
            // Undoes the loop's increment, so i next points at the first character not taken.
            --i;
            continue;
        }
        if (StatusText) {
            // A status text runs up to its CR LF.
            if (c != COMM_MARKER_EOR) {
                if (Status.size() < kStatusMax)
                    Status += c;
                if (c == L'\n' && Status.size() >= 2 && Status[Status.size() - 2] == L'\r') {
                    shown->push_back(std::move(Status));
                    Status.clear();
                    StatusText = false;
                }
                continue;
            }
            // An EOR marker inside a status text ends it, and the marker is then handled as a
            // record end below.
            shown->push_back(std::move(Status));
            Status.clear();
            StatusText = false;
        } else if (!Status.empty()) {
            // The beginning of a status text, or of a record after all.
            std::wstring candidate = Status + c;
            bool whole = false;
            if (StatusPrefix(candidate, &whole)) {
                Status = std::move(candidate);
                StatusText = whole;
                continue;
            }
            // The held characters weren't a status text: they are record bytes, and c is handled
            // normally below. "[TX" queues "[" and "T", then "X".
            for (wchar_t held : Status) {
                Queue(static_cast<uint8_t>(held));
                ++RecordLen;
            }
            Status.clear();
        } else if (c == L'[' && RecordLen == 0) {
            Status = L"[";
            continue;
        }
        if (c == COMM_MARKER_EOR) {
            LOGIF(8, "PELTRA::conputs ENDOFRECORD (recordlen=%d)\n", RecordLen);
            QueueEnd();
            RecordLen = 0;
            ++*records;
            // A full slice returns early so conputs can run the engine before queuing more.
            if (Rx.Bytes.size() + Rx.Ends.size() >= kQueueSlice && Running) {
                RxCount = Rx.Bytes.size() + Rx.Ends.size();
                return i + 1;
            }
        } else if (c >= 0 && c <= 0xFF) {
            Queue(static_cast<uint8_t>(c));
            ++RecordLen;
        }
        // Anything else is no byte of the host's: not data.
    }
    // Without a running engine, the data is dropped rather than kept.
    if (!Running) {
        Rx.Bytes.clear();
        Rx.Ends.clear();
    }
    RxCount = Rx.Bytes.size() + Rx.Ends.size();
    return i;
}

// Read without RxLock; the count is published after each Take and TakeReceived.
size_t PELTRA::ReceivedCells()
{
    return RxCount.load(std::memory_order_acquire);
}

void PELTRA::TakeReceived(RECEIVED& out)
{
    MUTEXLOCK lock(RxLock);
    out.Bytes.clear();
    out.Ends.clear();
    // The caller gets the whole queue; Rx gets out's emptied vectors, so their capacity is reused.
    std::swap(out, Rx);
    RxCount = 0;
}

void PELTRA::HandleTn5250Event()
{
    LOGIF(8, "PELTRA::HandleTn5250Event\n");
    // A host service the engine calls (the scripts' wait, the bell, a
    // question) may hand data or keys over again: the running pump takes
    // them.
    if (Pumping)
        return;
    // Guards against reentry: a nested call returns at once while the outer pump goes on.
    Pumping = true;
    while (Running && Sess) {
        if (tn5250_session_typeahead_ready(Sess.get())) {
            LOGIF(8, "PELTRA::HandleTn5250Event type-ahead data available\n");
        } else {
            // Waits only when no typed-ahead input is ready. A zero or quit event ends the pump,
            // and so does a true result from handle_event.
            int const event = tn5250_terminal_waitevent(Term, Stream);
            if (event == 0 || (event & TN5250_TERMINAL_EVENT_QUIT))
                break;
        }
        if (tn5250_session_handle_event(Sess.get()))
            break;
    }
    Pumping = false;
    // A program the host asked for: the user may be asked, with nothing of
    // the engine's step left open.
    if (Running && Sess && Sess->pco_waiting)
        peltra_runpco(this, Sess.get());
    LOGIF(8, "PELTRA::HandleTn5250Event done\n");
}

// Returns 1 only for a connect or disconnect event while the session lives. Indicators are redrawn
// only when the state changes.
int PELTRA::HandleTerminalEvent(int event)
{
    if (event != EMULATION_EVENT_CONNECTED && event != EMULATION_EVENT_DISCONNECTED)
        return 0;
    if (!Running || !Term || !Sess)
        return 0;
    // The screen stays as the host left it; the status row tells whether
    // anything still goes to the host (keys count only while online).
    bool const ended = event == EMULATION_EVENT_DISCONNECTED;
    LOGIT("PELTRA::HandleTerminalEvent the connection %s\n", ended ? "ended" : "came");
    if (Term->ended != ended) {
        Term->ended = ended;
        tn5250_session_update_indicators(Sess.get());
    }
    return 1;
}

int PELTRA::HandleMouseEvent(int x, int y, int button, int up)
{
    if (button == -1)
        return 0;
    LOGIT("PELTRA::MouseClick x= %d, y= %d, button= %d, isbuttonup= %d\n", x, y, button, up);
    // The left button on a cell of the 5250 screen (not its status row).
    if (button != 0 || x < 0 || x >= Cols || y < 0 || y > RowCount - 2) {
        MouseCol = MouseRow = -1;
        return 0;
    }
    if (!up) {
        MouseCol = x;
        MouseRow = y;
        return 0;
    }
    bool const same = x == MouseCol && y == MouseRow;
    MouseCol = MouseRow = -1;
    if (!same || !Running || !Sess)
        return 0;
    tn5250_display* d = Sess->display.get();
    if (y >= d->h || x >= d->w)
        return 0;
    // Moves both the cursor and the current field, then feeds "Refresh". Returns 0 on every path.
    tn5250_display_cursor_set(d, y, x);
    tn5250_table_set_current_field(Sess->table.get(), tn5250_table_field_number(Sess->table.get(), y, x));
    FeedSymbolicKey("Refresh");
    return 0;
}

int PELTRA::IsSequence(int*, char)
{
    return 0;
}

int PELTRA::AdjustScreenSize(int* cols, int* rows)
{
    if (cols)
        *cols = Cols;
    if (rows)
        *rows = RowCount;
    return 1;
}

int PELTRA::SetWinSize(int, int)
{
    return 0;
}

int PELTRA::InfoOut(wchar_t const* text)
{
    if (!text)
        return 0;
    LOGIT("PELTRA::InfoOut text= %ls\n", text);
    VIOAPI* vio = Public ? Public->Vio : nullptr;
    if (!vio)
        return 0;
    int fore = 0, back = 0;
    // Status texts are drawn in the colors mapped for green, with SetColors taking the background
    // first.
    tn5250_color_mapper(this, COLOR_5250_GREEN, &fore, &back);
    vio->SetColors(back, fore);
    vio->conputws(text, -1);
    if (Curses)
        curses_forget(Curses.get());
    return 1;
}
