#include "outside/corvane/vtemulation.h"
#include "outside/corvane/vtpalette.h"

#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/subsysoptsdialog.h"
#include "velmot/core/bmpkinds.h"
#include "velmot/core/eightkinds.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace {

// Option words of the parameter string, as "{word}".
bool HasOption(std::string const& parm, char const* word)
{
    return parm.find(word) != std::string::npos;
}

// VTEMULATION::Kinds: the kind of a control (no width is 3).
constexpr uint8_t kControlKind = kBmpControlKind;

// VTEMULATION::Kinds: the cell widths with the C0 and C1 controls (and DEL)
// marked, made once for the process by the shared library (every module
// of this emulation shares it; a module unloaded and loaded again finds it
// there).
uint8_t const* TextKinds()
{
    return BmpCellWidthsControlsMarked();
}

#if defined(__SSE2__)
// BatchPlain's narrow characters (printable ASCII, and U+00A0 to U+02FF)
// from text on into out (room for stop of them), eight at a time while
// they take no more than room cells: one check and one store for eight; in
// the step that meets another character, or the room's end, the narrow ones
// before it. Returns how many were taken.
__attribute__((target("avx2"))) long NarrowEightsAvx2(wchar_t const* text, long stop, wchar_t* out, int room)
{
    __m256i const low = _mm256_set1_epi32(0x1F), del = _mm256_set1_epi32(0x7F), high = _mm256_set1_epi32(0x9F),
                  marks = _mm256_set1_epi32(0x300);
    // A bit for each of the eight at k that is a narrow one; all eight
    // stored (the batch has room for them: those past the count are
    // written again after).
    auto eight = [&](long k) __attribute__((always_inline, target("avx2"))) {
        __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text + k));
        // Signed compares: values beyond 0x7FFFFFFF are no narrow ones.
        __m256i const ascii = _mm256_and_si256(_mm256_cmpgt_epi32(v, low), _mm256_cmpgt_epi32(del, v));
        __m256i const latin = _mm256_and_si256(_mm256_cmpgt_epi32(v, high), _mm256_cmpgt_epi32(marks, v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
        return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(ascii, latin))));
    };
    long k = 0;
    // While eight more fit in the text and the room: one check a step.
    long const whole = std::min<long>(stop, room);
    while (k + 8 <= whole) {
        unsigned const mask = eight(k);
        if (mask != 0xFFu)
            return k + __builtin_ctz(~mask);
        k += 8;
    }
    // Eight more in the text but not in the room: those that fit.
    if (k + 8 <= stop) {
        unsigned const mask = eight(k);
        long const take = std::min<long>(mask == 0xFFu ? 8 : __builtin_ctz(~mask), room - k);
        k += std::max<long>(take, 0);
    }
    return k;
}

bool const kBatchAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The stretches of TextKinds() of one kind, for the eights with AVX2 (found
// once for the process, as the table).
KINDRANGES const kTextRanges = BmpCellWidthsControlsMarkedRanges();

// BatchOtherScripts' eights with AVX2 (their kinds by compares, the table
// asked only where those do not decide), from text[k] while eight stay
// before stop: where a step takes none (the character at K is of another
// kind), where the cells of one pass `last` (Fits false: no more eights for
// this run) or at the end.
struct OTHEREIGHTS {
    long K;
    int X;
    bool Fits;
};
__attribute__((target("avx2"))) inline OTHEREIGHTS OtherEightsAvx2(wchar_t const* text, long k,
                                                                                  long stop, wchar_t* out,
                                                                                  uint8_t* cells,
                                                                                  uint8_t const* kinds, int last,
                                                                                  int x)
{
    // A copy the stores through cells cannot change: its compares' values
    // stay in registers.
    KINDRANGES const ranges = kTextRanges;
    // One step: false where it takes none or its cells do not fit.
    bool fits = true;
    auto step = [&](EIGHTLEAD const& take, __m256i v) __attribute__((always_inline, target("avx2"))) {
        if (take.Count == 0)
            return false;
        if (x + take.Cells > last) {
            fits = false;
            return false;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
        std::memcpy(cells + k, &take.Kinds, 8);
        k += take.Count;
        x += take.Cells;
        return true;
    };
    // Once an eight went to the table, the run's next ones go there at once
    // (a script the stretches do not hold, mostly), in a loop of their own.
    bool looked = false;
    while (k + 8 <= stop) {
        __m256i v;
        EIGHTLEAD const take = LeadOfEightAvx2(text + k, kinds, ranges, v);
        if (!step(take, v))
            return {k, x, fits};
        if (take.Looked) {
            looked = true;
            break;
        }
    }
    while (looked && k + 8 <= stop) {
        __m256i v;
        if (!step(LeadOfEightLoads(text + k, kinds, v), v))
            return {k, x, fits};
    }
    return {k, x, true};
}
#endif

// BatchPlain's text that mixes in other scripts, from text[k] (no control)
// up to stop: eight characters at a time with one check of their kinds,
// those of one or two cells each (letters of most scripts, box drawing, the
// East Asian scripts) from the first on taken together while their cells
// end before `last`; a character of another kind, and the few at the end,
// one at a time;
// into out, the cells each takes into cells (1 for the eight after the
// last: a step of eight stores more). Where it ended, the column
// reached and the last character of a cell or two (returned, not written
// through references: the caller's loops keep theirs in registers).
// (Avx2: the eights with AVX2; the steps and the eights are flattened into
// BatchOtherScriptsAvx2, their only caller with it.)
struct OTHERSCRIPTS {
    long K;
    int X;
    uint32_t LastChar;
};
template <bool Avx2>
[[gnu::always_inline]] inline OTHERSCRIPTS OtherScriptsSteps(wchar_t const* text, long k, long stop, wchar_t* out,
                                                           uint8_t* cells, uint8_t const* kinds, int last, int x,
                                                           uint32_t lastChar)
{
    // Eights are tried until their cells no longer fit before `last`.
    bool eights = true;
    while (k < stop) {
#if defined(__SSE2__)
        if constexpr (Avx2) {
            if (eights && k + 8 <= stop) {
                OTHEREIGHTS const to = OtherEightsAvx2(text, k, stop, out, cells, kinds, last, x);
                if (to.K > k)
                    lastChar = uint32_t(text[to.K - 1]);
                k = to.K;
                x = to.X;
                eights = to.Fits;
                if (k >= stop)
                    break;
            }
        } else if (eights && k + 8 <= stop) {
            __m128i a, b;
            EIGHTKINDS const eight = KindsOfEight(text + k, kinds, a, b);
            EIGHTCELLS const take = LeadingCells(eight);
            if (take.Count > 0) {
                if (x + take.Cells <= last) {
                    // All eight copied with their cells (the batch has room
                    // for them); those past the count are written again
                    // after.
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), a);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), b);
                    std::memcpy(cells + k, &eight.Kinds, 8);
                    k += take.Count;
                    x += take.Cells;
                    lastChar = uint32_t(text[k - 1]);
                    continue;
                }
                eights = false;
            }
        }
#endif
        uint32_t const u = uint32_t(text[k]);
        int w;
        if (u < 0x10000) [[likely]] {
            w = kinds[u];
            if (w == kControlKind)
                break;
        } else {
            w = UNICODE::CellWidth(u);
        }
        if (x + w > last)
            break;
        out[k] = wchar_t(u);
        cells[k] = uint8_t(w);
        x += w;
        lastChar = w != 0 ? u : lastChar;
        ++k;
    }
    // A step of eight stores eight counts: those past the text taken are
    // made 1 again, for the ways that store none.
    std::memset(cells + k, 1, 8);
    return {k, x, lastChar};
}

[[gnu::noinline]] OTHERSCRIPTS BatchOtherScripts(wchar_t const* text, long k, long stop, wchar_t* out,
                                                 uint8_t* cells, uint8_t const* kinds, int last, int x,
                                                 uint32_t lastChar)
{
    return OtherScriptsSteps<false>(text, k, stop, out, cells, kinds, last, x, lastChar);
}

#if defined(__SSE2__)
[[gnu::noinline, gnu::flatten]] __attribute__((target("avx2"))) OTHERSCRIPTS BatchOtherScriptsAvx2(wchar_t const* text, long k,
                                                                                    long stop, wchar_t* out,
                                                                                    uint8_t* cells,
                                                                                    uint8_t const* kinds, int last,
                                                                                    int x, uint32_t lastChar)
{
    return OtherScriptsSteps<true>(text, k, stop, out, cells, kinds, last, x, lastChar);
}
#endif

} // namespace

VTEMULATION::VTEMULATION(SUBSYSINITDATA const& init, vt::DIALECT const& dialect)
    : QOREMULATION(init), Dialect(dialect), Uni(UNICODE::GetInstance()), Widths(UNICODE::BmpCellWidths()),
      Kinds(TextKinds())
{
    std::memset(BatchCells, 1, sizeof BatchCells);
    char tag[16];
    snprintf(tag, sizeof tag, "[%d]", Dialect.Id);
    Parm = tag;
    BackspaceBS = Dialect.BackspaceIsBS;
}

VTEMULATION::~VTEMULATION() = default;

int VTEMULATION::SetParm(char const* parm)
{
    if (!parm || Parm == parm)
        return 1;
    Parm = parm;
    // Options changed in the profile of a running session take effect at
    // once. The session hands the same text again whenever it applies its
    // settings: a Backspace the host chose since (DECBKM) stays then.
    C1Controls = HasOption(Parm, "{c1}");
    bool const bs = HasOption(Parm, "{bs}") ? true : HasOption(Parm, "{del}") ? false : Dialect.BackspaceIsBS;
    if (bs != DefaultBackspaceBS)
        DefaultBackspaceBS = BackspaceBS = bs;
    return 1;
}

char* VTEMULATION::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "%s", Parm.c_str());
    return buf;
}

char* VTEMULATION::QueryStdParm(char* buf)
{
    if (buf)
        snprintf(buf, 128, "[%d]", Dialect.Id);
    return buf;
}

char* VTEMULATION::QueryStatus(char* buf)
{
    if (buf)
        snprintf(buf, 256, "%s", Dialect.Name);
    return buf;
}

// ---------------------------------------------------------------------------
// The options pane: check box 1 the C1 controls; radio buttons 1 (DEL) and
// 2 (BS) what Backspace sends. The options the pane does not know stay.

namespace {

constexpr CONTROLID kC1Box{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kDelRadio{plat::FourCC("RADI"), 1};
constexpr CONTROLID kBsRadio{plat::FourCC("RADI"), 2};

std::string WithoutPaneOptions(std::string text)
{
    for (char const* word : {"{c1}", "{bs}", "{del}"}) {
        size_t at;
        while ((at = text.find(word)) != std::string::npos)
            text.erase(at, std::strlen(word));
    }
    return text;
}

// A number of one to three digits at t, t moved past it; false for anything
// else. Looks at most at t[0..3]: the caller sees that they are in the text.
inline bool ThreeDigits(wchar_t const*& t, uint32_t& value)
{
    uint32_t d = uint32_t(t[0]) - '0';
    if (d >= 10u)
        return false;
    value = d;
    if ((d = uint32_t(t[1]) - '0') >= 10u) {
        t += 1;
        return true;
    }
    value = value * 10 + d;
    if ((d = uint32_t(t[2]) - '0') >= 10u) {
        t += 2;
        return true;
    }
    value = value * 10 + d;
    t += 3;
    return uint32_t(t[0]) - '0' >= 10u;
}

} // namespace

char const* VTEMULATION::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_VT_OPTIONS_GERMAN" : "DLG_VT_OPTIONS_ENGLISH";
}

int VTEMULATION::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    std::string text = parm ? parm : "";
    if (!text.empty() && text[0] == '[') {
        size_t const close = text.find(']');
        text = close == std::string::npos ? std::string() : text.substr(close + 1);
    }
    bool const bs = HasOption(text, "{bs}") ? true : HasOption(text, "{del}") ? false : Dialect.BackspaceIsBS;
    pane.SetControlChecked(kC1Box, HasOption(text, "{c1}"));
    pane.SetControlChecked(kDelRadio, !bs);
    pane.SetControlChecked(kBsRadio, bs);
    PaneOther = WithoutPaneOptions(text);
    return 1;
}

int VTEMULATION::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    std::string text = PaneOther;
    if (pane.IsControlChecked(kC1Box))
        text += "{c1}";
    // The terminal's own Backspace needs no word.
    bool const bs = pane.IsControlChecked(kBsRadio);
    if (bs != Dialect.BackspaceIsBS)
        text += bs ? "{bs}" : "{del}";
    snprintf(buf, static_cast<size_t>(max), "[%d]%s", Dialect.Id, text.c_str());
    return 1;
}

int VTEMULATION::Open(char const* parm)
{
    if (parm && *parm)
        Parm = parm;
    C1Controls = HasOption(Parm, "{c1}");
    DefaultBackspaceBS = HasOption(Parm, "{bs}") ? true : HasOption(Parm, "{del}") ? false : Dialect.BackspaceIsBS;
    BackspaceBS = DefaultBackspaceBS;
    Level = DefaultLevel();
    TakeProfileColours();
    Vio = Public ? Public->Vio : nullptr;
    if (!Vio)
        return 0;
    // The screen keeps what it shows; the terminal starts in its power-on
    // state around it.
    int width = 0, height = 0;
    Vio->AccessVioScreen(&width, &height, 0);
    W = std::max(width, 1);
    H = std::max(height, 1);
    Top = 0;
    Bottom = H - 1;
    LineAttrs.assign(static_cast<size_t>(H), 0);
    ResetTabs();
    Vio->GetCursorPos(&X, &Y);
    VioX = X;
    VioY = Y;
    ClampCursor();
    Vt52 = false;
    Vt52State = 0;
    C1Out = false;
    Reset(false);
    SyncVioStyle();
    Vio->ReleaseVioScreen(0);
    return 0;
}

int VTEMULATION::Close()
{
    if (!Vio)
        return 0;
    int width = 0, height = 0;
    Vio->AccessVioScreen(&width, &height, 0);
    if (width > 0 && height > 0) {
        Begin(width, height);
        FlushBatch();
        SyncVioStyle();
        // The next emulation finds the main screen, the normal rendition and
        // a visible cursor.
        if (Alternate)
            SwitchScreen(false, false);
        if (ReverseScreen)
            Vio->SetInverse(0);
        if (!CursorVisible)
            Vio->SetCursorOnOff(1);
        if (CursorStyle != 0) {
            CursorStyle = 0;
            ApplyCursorStyle();
        }
        Vio->SetMode(0);
        PlaceCursor();
    }
    bool const repaint = RepaintAll;
    RepaintAll = false;
    Vio->ReleaseVioScreen(repaint ? 1 : 0);
    if (Printing)
        PrinterController(false);
    MouseMode = 0;
    BracketedPaste = false;
    FocusReports = false;
    Vio = nullptr;
    return 0;
}

int VTEMULATION::IsSequence(int* state, char c)
{
    if (!state)
        return 0;
    int const word = *state;
    if (Vt52) {
        // VT52 sequences: ESC and one character, ESC Y and two more. The
        // state after ESC is the table's; the two positions of ESC Y take
        // the values past the table's states. CAN and SUB end the
        // sequence here, so that a check never stays inside one.
        int const at = word & 0x0F;
        bool const cancel = c == 0x18 || c == 0x1A;
        int next = vt::GROUND;
        if (c == 0x1B)
            next = vt::ESCAPE;
        else if (at == vt::ESCAPE && c == 'Y')
            next = kVt52Row;
        else if (at == kVt52Row && !cancel)
            next = kVt52Column;
        *state = (word & ~0x0F) | next;
        return at != vt::GROUND || next != vt::GROUND ? 1 : 0;
    }
    vt::STATE before = vt::STATE(word & 0x0F);
    if (before >= vt::STATECOUNT)
        before = vt::GROUND;
    vt::STATE const after = vt::Step(before, static_cast<unsigned char>(c), C1Controls);
    *state = (word & ~0x0F) | after;
    return vt::InSequence(before, after) ? 1 : 0;
}

int VTEMULATION::SequenceRun(int* state, char const* text, int len)
{
    if (!state)
        return 0;
    if (!text || len <= 0) {
        // The check starts again where the parser stands.
        int const at = Vt52 ? (Vt52State == 0   ? int(vt::GROUND)
                               : Vt52State == 1 ? int(vt::ESCAPE)
                                                : Vt52State == 2 ? kVt52Row : kVt52Column)
                            : int(State);
        *state = (*state & ~0x0F) | at;
        return 0;
    }
    if (Vt52) {
        // The VT52's sequences are short: character by character.
        int const first = IsSequence(state, text[0]);
        int n = 1;
        while (n < len) {
            int const before = *state;
            if (IsSequence(state, text[n]) != first) {
                *state = before;
                break;
            }
            ++n;
        }
        return first ? -n : n;
    }
    auto const* t = reinterpret_cast<unsigned char const*>(text);
    int const word = *state;
    vt::STATE s = vt::STATE(word & 0x0F);
    if (s >= vt::STATECOUNT)
        s = vt::GROUND;
    int n = 0;
    int sequence = -1; // the answer of the run, once its first character is seen
    while (n < len) {
        // The common control sequence, whole: ESC [ (or the rest of one
        // begun before), parameter and intermediate bytes, the final byte,
        // as the table takes them.
        bool const csi = s == vt::CSIENTRY || s == vt::CSIPARAM || s == vt::CSIINTER || s == vt::CSIIGNORE;
        if (sequence != 0 && (csi || (s == vt::GROUND && t[n] == 0x1B && n + 2 < len && t[n + 1] == '['))) {
            int i = csi ? n : n + 2;
            while (i < len && t[i] >= 0x20 && t[i] <= 0x3F)
                ++i;
            if (i < len && t[i] >= 0x40 && t[i] <= 0x7E) {
                sequence = 1;
                s = vt::GROUND;
                n = i + 1;
                continue;
            }
        }
        vt::STATE const next = vt::Step(s, t[n], C1Controls);
        int const in = vt::InSequence(s, next) ? 1 : 0;
        if (sequence < 0)
            sequence = in;
        else if (in != sequence)
            break;
        s = next;
        ++n;
    }
    *state = (word & ~0x0F) | s;
    return sequence ? -n : n;
}

int VTEMULATION::QueryUnixName(int n, char* dst)
{
    if (!dst)
        return 0;
    int last = 0;
    while (last + 1 < 3 && Dialect.UnixNames[last + 1])
        ++last;
    // Past the end of the list the last name is repeated, as a terminal
    // type negotiation expects at its end.
    bool const inList = n >= 0 && n <= last;
    strcpy(dst, Dialect.UnixNames[inList ? n : last]);
    return inList ? 1 : 0;
}

unsigned long VTEMULATION::GetFlags(unsigned long mask)
{
    // Printable characters never open a sequence in the ground state (the
    // table's state 0).
    unsigned long flags = EMUFLAG_SEQUENCERUN;
    if (Dialect.Level == vt::LEVEL::ANSI) {
        // Code page 437 bytes are never UTF-8.
        flags |= EMUFLAG_NOUNICODE;
    } else if (Vio && Vio->GetCodepage() == UNICODE_CPUTF8) {
        flags |= EMUFLAG_UTF8KEYS | EMUFLAG_UTF8CONVERSION;
    }
    return mask & flags;
}

int VTEMULATION::SyncCursorPos()
{
    if (!Vio)
        return 0;
    int x = 0, y = 0;
    Vio->GetCursorPos(&x, &y);
    X = VioX = x;
    Y = VioY = y;
    WrapPending = false;
    return 1;
}

int VTEMULATION::conputs(wchar_t const* text, long len)
{
    if (!text || !Vio)
        return 0;
    if (len < 0)
        len = static_cast<long>(wcslen(text));
    int width = 0, height = 0;
    Vio->AccessVioScreen(&width, &height, 0);
    if (width <= 0 || height <= 0) {
        Vio->ReleaseVioScreen(0);
        return 0;
    }
    Begin(width, height);
    ++WriteDepth;
    Parse(text, len);
    FlushBatch();
    SyncVioStyle();
    --WriteDepth;
    FlushLog();
    PlaceCursor();
    bool const repaint = RepaintAll;
    RepaintAll = false;
    Vio->ReleaseVioScreen(repaint ? 1 : 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Parsing

bool VTEMULATION::IsC1(uint32_t c) const
{
    return c >= 0x80 && c < 0xA0 && (Utf8 || C1Controls);
}

// Where a run of text that surely holds no control ends, four characters
// at a time: those from U+00A0 up and the printable ASCII ones. The
// caller's own check goes on from there (DEL, C0 and C1 codes, the code
// page's characters 0x80 to 0x9F).
long VTEMULATION::RunEnd(wchar_t const* text, long from, long len)
{
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four characters to a vector");
    __m128i const low = _mm_set1_epi32(0x1F), del = _mm_set1_epi32(0x7F), high = _mm_set1_epi32(0x9F);
    while (from + 4 <= len) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + from));
        // Text: above 0x9F, or above 0x1F and below 0x7F (values beyond
        // 0x7FFFFFFF count as controls here and go to the careful check).
        __m128i const ascii = _mm_and_si128(_mm_cmpgt_epi32(v, low), _mm_cmplt_epi32(v, del));
        __m128i const text4 = _mm_or_si128(ascii, _mm_cmpgt_epi32(v, high));
        if (_mm_movemask_epi8(text4) != 0xFFFF)
            break;
        from += 4;
    }
#endif
    return from;
}

[[gnu::always_inline]] inline bool VTEMULATION::BatchOne(uint32_t u)
{
    TextAt();
    if (BatchLen == kBatch || u >= 0x10000 || Widths[u] != 1 || X + 1 >= LineEnd())
        return false;
    Batch[BatchLen++] = wchar_t(u);
    LastChar = u;
    ++X;
    ++EndX;
    return true;
}

long VTEMULATION::ShortRun(wchar_t const* text, long n)
{
    long m = 0;
#if defined(__SSE2__)
    static_assert(kShortRun == 8, "two vectors");
    if (n > kShortRun) [[likely]] {
        // The first eight characters and the one after them: where the
        // printable ones end, and whether an ESC is there.
        // The eight as 16-bit values in one vector (the signed pack keeps
        // 0x20 to 0x7E as they are and takes every other value to one
        // outside that range), one check for all: two mask bits each.
        __m128i const low = _mm_set1_epi16(0x1F), del = _mm_set1_epi16(0x7F);
        __m128i const v = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(text)),
                                          _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + 4)));
        unsigned const printable = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(v, low), _mm_cmplt_epi16(v, del))));
        m = __builtin_ctz(~printable) >> 1;
        return m < kShortRun && text[m] == 0x1B ? m : 0;
    }
#endif
    // (The ESC is looked for within the text: at most n - 1 characters.)
    long const most = std::min(n - 1, kShortRun);
    while (m < most && uint32_t(text[m]) - 0x20 < 0x5F)
        ++m;
    return m < n && text[m] == 0x1B ? m : 0;
}

[[gnu::always_inline]] inline void VTEMULATION::RestyleLastRun()
{
    SyncStyle();
    if (VIOCELLRUN& last = RunCells[RunCount - 1]; RunFrom[RunCount - 1] == BatchLen) {
        // A run that got no text: the new style replaces its own.
        last.Attrib = Style.Attrib;
        last.Fore = Style.Fore;
        last.Back = Style.Back;
        return;
    }
    OpenRun(BatchLen, EndX, EndY);
}

[[gnu::always_inline]] inline void VTEMULATION::RestyleRun()
{
    if (RunCount == 0 || BatchLen == 0 || BatchControls || RunCount == kRuns) [[unlikely]] {
        RestyleBatch();
        return;
    }
    RestyleLastRun();
}

[[gnu::always_inline]] inline bool VTEMULATION::BatchShort(wchar_t const* text, long m, long n)
{
    if (WrapPending)
        return false;
    if (!StyleSynced)
        RestyleRun();
    TextAt();
    // Each takes a cell, the row's last column written in place (BatchPlain).
    if (BatchLen + m > kBatch || X + m >= LineEnd())
        return false;
    wchar_t* const out = Batch + BatchLen;
    if (m == 1) {
        out[0] = text[0];
    } else
#if defined(__SSE2__)
    if (n > kShortRun && BatchLen + kShortRun <= kBatch) {
        // Eight characters in two stores, whatever m is (those past it
        // lie past the batch's end).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<__m128i const*>(text)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                         _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + 4)));
    } else
#endif
    {
        for (long k = 0; k < m; ++k)
            out[k] = text[k];
    }
    LastChar = uint32_t(text[m - 1]);
    BatchLen += int(m);
    X += int(m);
    EndX += int(m);
    return true;
}

long VTEMULATION::FastCursorPosition(wchar_t const* text, long len)
{
    // (The longest form, ESC [ 999 ; 999 H, and the looks past each
    // number stay within its ten characters.)
    if (len < 10 || text[1] != L'[')
        return 0;
    wchar_t const* t = text + 2;
    uint32_t row = 0, column = 0;
    if (!ThreeDigits(t, row) || *t != L';' || !ThreeDigits(++t, column) || (*t != L'H' && *t != L'f'))
        return 0;
    // As FastSequence's CUP and HVP: 0 is the default, 1.
    int const x = int(column ? column : 1) - 1, y = int(row ? row : 1) - 1;
    if (OriginMode)
        MoveToOrigin(x, y);
    else
        MoveTo(x, y);
    return t + 1 - text;
}

constexpr std::array<VTEMULATION::RENDITIONEFFECT, VTEMULATION::kRenditionEffects>
VTEMULATION::RenditionEffects(bool ansi)
{
    // Each parameter on a pen of no rendition and on one of every rendition
    // (protected, so that SGR 0 shows what it keeps), with colours that no
    // parameter gives.
    std::array<RENDITIONEFFECT, kRenditionEffects> table{};
    constexpr int kNone = 1000;
    for (int p = 0; p < kRenditionEffects - 1; ++p) {
        if (p == 38 || p == 48)
            continue;
        PEN none{0, kNone, kNone}, all{0x3FF, kNone, kNone};
        RenditionStep(none, p, 0, ansi);
        RenditionStep(all, p, PEN_PROTECTED | PEN_GUARDED, ansi);
        RENDITIONEFFECT& e = table[size_t(p)];
        e.Keep = PENCODE(all.Attr);
        e.Set = PENCODE(none.Attr);
        if (none.Fore == kNone)
            e.Keep |= PENCODE{0xFFFF} << 16;
        else
            e.Set |= PENCODE(uint16_t(none.Fore)) << 16;
        if (none.Back == kNone)
            e.Keep |= PENCODE{0xFFFF} << 32;
        else
            e.Set |= PENCODE(uint16_t(none.Back)) << 32;
    }
    return table;
}

inline VTEMULATION::RENDITIONEFFECT const* VTEMULATION::Effects() const
{
    static constexpr auto kVt = RenditionEffects(false), kAnsi = RenditionEffects(true);
    return Dialect.Level == vt::LEVEL::ANSI ? kAnsi.data() : kVt.data();
}

[[gnu::always_inline]] inline long VTEMULATION::FastRendition(wchar_t const* text, long len)
{
    if (len < 6 || text[1] != L'[')
        return 0;
    // Sixteen parameters and a direct colour's four more numbers, each of
    // up to three digits and the character after it: the looks of the
    // longest sequence taken stay within 80 characters after the CSI.
    return len >= 2 + 80 ? ReadRendition<false>(text, len) : ReadRendition<true>(text, len);
}

inline long VTEMULATION::FastPen(wchar_t const* text, long len, PENCODE& pen, RENDITIONEFFECT const* effects)
{
    if (len < 6 || text[1] != L'[')
        return 0;
    return len >= 2 + 80 ? ReadPen<false>(text, len, pen, effects) : ReadPen<true>(text, len, pen, effects);
}

template <bool Checked>
long VTEMULATION::ReadRendition(wchar_t const* text, long len)
{
    PENCODE const was = PenCode(Pen);
    PENCODE pen = was;
    long const n = ReadPen<Checked>(text, len, pen, Effects());
    // A rendition that stays as it was changes nothing (ApplySgr).
    if (n > 0 && pen != was) {
        Pen = PenOf(pen);
        StyleSynced = false;
    }
    return n;
}

template <bool Checked>
inline long VTEMULATION::ReadPen(wchar_t const* text, long len, PENCODE& to, RENDITIONEFFECT const* effects)
{
    wchar_t const* t = text + 2;
    wchar_t const* const end = text + len;
    // A number of one to three digits at t, t moved past it, with the
    // character after it within the text; false for anything else.
    auto number = [&t, end](uint32_t& value) { return (!Checked || end - t >= 4) && ThreeDigits(t, value); };
    // ';' and a number.
    auto next = [&t, &number](uint32_t& value) { return *t == L';' && (++t, number(value)); };
    // The pen in a register; each parameter's effect from the table,
    // without a branch for each.
    PENCODE pen = to;
    for (int params = 0;;) {
        uint32_t p = 0;
        if (!number(p) || ++params > 16)
            return 0;
        if (p == 38 || p == 48) {
            // As Sgr takes them where they are whole: the others go there.
            uint32_t kind = 5, n = 0;
            // ";5;" (a palette index, the common form) at one look.
            if ((!Checked || end - t >= 3) && t[0] == L';' && t[1] == L'5' && t[2] == L';') {
                t += 3;
                if (!number(n))
                    return 0;
            } else if (!next(kind) || !next(n)) {
                return 0;
            }
            if (kind == 5) {
                if (n > 255)
                    return 0;
                params += 2;
            } else if (kind == 2) {
                uint32_t g = 0, b = 0;
                if (!next(g) || !next(b))
                    return 0;
                n = uint32_t(vt::NearestPaletteIndex(int(std::min(n, 255u)), int(std::min(g, 255u)),
                                                     int(std::min(b, 255u))));
                params += 4;
            } else {
                return 0;
            }
            // (Both made, one taken: no shift by a count in a register.)
            PENCODE const fore = (pen & ~(PENCODE{0xFFFF} << 16)) | PENCODE(n) << 16;
            PENCODE const back = (pen & ~(PENCODE{0xFFFF} << 32)) | PENCODE(n) << 32;
            pen = p == 38 ? fore : back;
        } else {
            RENDITIONEFFECT const& e = effects[std::min<uint32_t>(p, kRenditionEffects - 1)];
            pen = (pen & e.Keep) | e.Set;
        }
        wchar_t const c = *t++;
        if (c == L'm')
            break;
        if (c != L';')
            return 0;
    }
    to = pen;
    return t - text;
}

long VTEMULATION::StyledRuns(wchar_t const* text, long at, long len)
{
    // Entered with the batch's last run (or the batch, of one style) in
    // the pen's style, ending at the cursor. The cursor moves with the
    // batch's end: one limit for both, the row's (or the margin's) last
    // column, written in place, and the batch's size. Only the runs' own
    // records go into memory on the way; the batch's length, the count of
    // runs, the pen (as its code), its style and the profile's colours
    // stay in registers and are stored once at the end.
    int const start = BatchLen;
    int batchLen = start;
    long const limit = std::min<long>(kBatch, long(LineEnd()) - 1 - (X - start));
    int const x0 = X - start, y = Y;
    RENDITIONEFFECT const* const effects = Effects();
    DEFAULTCOLOURS const defaults = Defaults;
    PENCODE pen = PenCode(Pen);
    int runCount = RunCount;
    // Where the last run's text begins (-1: no runs yet).
    int lastFrom = runCount > 0 ? RunFrom[runCount - 1] : -1;
    // The style was synced (the pen's) before a change of pen with no text
    // after it; some run got a style here (the last run's is then Style).
    bool synced = StyleSynced, restyled = false;
    uint32_t lastChar = LastChar;
    while (at < len) {
        // text[at] is an ESC.
        PENCODE next = pen;
        long const n = FastPen(text + at, len - at, next, effects);
        if (n == 0)
            break;
        bool const changed = next != pen;
        long const after = at + n;
        if (after < len && text[after] != 0x1B) {
            // The text after it, as FastSequences takes it (BatchShort).
            long const m = after + 1 < len && text[after + 1] == 0x1B ? (uint32_t(text[after]) - 0x20 < 0x5F ? 1 : 0)
                                                                      : ShortRun(text + after, len - after);
            if (m == 0 || batchLen + m > limit)
                break;
            if (changed || !synced) {
                // RestyleRun: a run of the new style from here, or the new
                // style for a last run that got no text.
                if (runCount == 0) {
                    // The batch so far becomes the first run (RestyleBatch),
                    // in the style it has. (The member count is still the
                    // one this loop began with, 0; the local one is stored
                    // at the end.)
                    OpenRun(0, BatchX, BatchY);
                    runCount = 1;
                    lastFrom = 0;
                }
                if (lastFrom != batchLen) {
                    if (runCount == kRuns)
                        break; // (RestyleBatch writes the batch first)
                    RunCells[runCount].X = x0 + batchLen;
                    RunFrom[runCount] = batchLen;
                    RunY[runCount] = y;
                    lastFrom = batchLen;
                    ++runCount;
                }
                STYLE const style = StyleOf(PenOf(next), defaults);
                VIOCELLRUN& last = RunCells[runCount - 1];
                last.Attrib = style.Attrib;
                last.Fore = style.Fore;
                last.Back = style.Back;
                synced = true;
                restyled = true;
            }
            wchar_t* const out = Batch + batchLen;
            if (m == 1) {
                out[0] = text[after];
            } else
#if defined(__SSE2__)
            if (len - after > kShortRun && batchLen + kShortRun <= kBatch) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + after)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                                 _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + after + 4)));
            } else
#endif
            {
                for (long k = 0; k < m; ++k)
                    out[k] = text[after + k];
            }
            pen = next;
            batchLen += int(m);
            at = after + m;
            lastChar = uint32_t(text[at - 1]);
            continue;
        }
        // A rendition with no text after it: the pen alone.
        pen = next;
        if (changed)
            synced = false;
        lastChar = 0;
        at = after;
    }
    RunCount = runCount;
    if (restyled) {
        VIOCELLRUN const& last = RunCells[runCount - 1];
        Style = {last.Attrib, last.Fore, last.Back};
        VioStyleOwed = true;
    }
    StyleSynced = synced;
    LastChar = lastChar;
    X = EndX = X + (batchLen - start);
    BatchLen = batchLen;
    Pen = PenOf(pen);
    return at;
}

long VTEMULATION::FastSequences(wchar_t const* text, long len)
{
    // Text between the sequences goes straight into the batch where
    // Parse's text road would take it (decoded text under the ASCII set;
    // the sequences taken here change none of that).
    bool const plain = !InsertMode && SingleShift == 0 && Utf8 && G[GL] == vt::CS_ASCII;
    long at = 0;
    for (;;) {
        long n = PositionNext ? FastCursorPosition(text + at, len - at) : FastRendition(text + at, len - at);
        if (n == 0) {
            n = FastSequence(text + at, len - at);
            if (n == 0)
                return at;
            // Only the cursor position and the renditions leave the modes
            // as they were.
            uint32_t const final = uint32_t(text[at + n - 1]);
            if (Seq.Leader != 0 || (final != L'm' && final != L'H' && final != L'f')) {
                LastChar = 0;
                return at + n;
            }
            PositionNext = final != L'm';
        }
        at += n;
        LastChar = 0;
        if (!plain || at >= len)
            return at;
        if (text[at] == 0x1B)
            continue;
        // (A single cell, as a cursor move places it, without the vector
        // look.)
        long const m = at + 1 < len && text[at + 1] == 0x1B ? (uint32_t(text[at]) - 0x20 < 0x5F ? 1 : 0)
                                                            : ShortRun(text + at, len - at);
        if (m == 0 || !BatchShort(text + at, m, len - at))
            return at;
        at += m;
        // (Its loop ends where this one takes the next sequence on; cells
        // placed by cursor moves pay for one look.)
        if (!PositionNext) [[unlikely]] {
            if (!BatchControls && at < len)
                at = StyledRuns(text, at, len);
            if (at >= len)
                return at;
        }
    }
}

void VTEMULATION::Parse(wchar_t const* text, long len)
{
    long i = 0;
    while (i < len) {
        if (Printing) {
            i += PrinterTake(text + i, len - i);
            continue;
        }
        uint32_t const c = uint32_t(text[i]);
        if (Vt52 && (Vt52State != 0 || c == 0x1B || c < 0x20 || c == 0x7F || IsC1(c))) {
            Vt52Step(c);
            ++i;
            continue;
        }
        if (State == vt::GROUND || Vt52) {
            if (c >= 0x20 && c != 0x7F && !IsC1(c)) {
                auto control = [this](uint32_t d) { return d < 0x20 || d == 0x7F || IsC1(d); };
                if (!WrapPending && !InsertMode && SingleShift == 0 && Utf8 && G[GL] == vt::CS_ASCII &&
                    !(Vt52 && Vt52Graphics)) {
                    // PrintRun's first step in place, and the run's end
                    // found on the way: decoded text under the ASCII set
                    // goes straight into the batch up to the first control.
                    if (!StyleSynced)
                        RestyleBatch();
                    // A single cell before a sequence (placed by a cursor
                    // move, or in a rendition of its own) without the
                    // run's setup.
                    if (i + 1 < len && text[i + 1] == 0x1B && BatchOne(c)) {
                        ++i;
                        continue;
                    }
                    i += BatchPlain(text + i, len - i);
                    // Lines of text each ended by CR LF (a flood of text):
                    // the line end and the next line's text taken here, the
                    // loop's checks not made again (CrLf and the text leave
                    // every one of them as it was, the pending wrap off).
                    // After the first line end, CrLf's checks of the modes,
                    // the margins and the rendition hold for the next ones
                    // (NextCrLf); where it declines, the loop ends and the
                    // line end goes CrLf's way.
                    for (int scrolls = -1; i + 2 < len && text[i] == L'\r' && text[i + 1] == L'\n' &&
                                           !control(uint32_t(text[i + 2]));) {
                        if (scrolls < 0) {
                            if (!CrLf())
                                break;
                            scrolls = Top == 0 && Bottom == H - 1 && StyleSynced && VioAttrib() == 0;
                        } else if (!NextCrLf(scrolls != 0)) {
                            break;
                        }
                        LastChar = 0;
                        i += 2;
                        i += BatchPlain(text + i, len - i);
                    }
                    if (i == len || control(uint32_t(text[i])))
                        continue;
                }
                // The run's end: the next character checked alone (a cell
                // placed by a cursor move ends there), a longer run four
                // characters at a time.
                long j = i + 1;
                if (j < len && !control(uint32_t(text[j]))) {
                    j = RunEnd(text, j + 1, len);
                    while (j < len && !control(uint32_t(text[j])))
                        ++j;
                }
                PrintRun(text + i, j - i);
                i = j;
                continue;
            }
            if (c == 0x1B && !Vt52) {
                long const n = FastSequences(text + i, len - i);
                if (n > 0) {
                    i += n;
                    continue;
                }
            } else if (c < 0x20 && !Vt52) {
                // A C0 control in the ground state acts and leaves the
                // state as it is (the table's cell, without its lookup):
                // the line ends of every row of text, CR LF in one step.
                if (c == 0x0D && i + 1 < len && text[i + 1] == 0x0A && CrLf()) {
                    LastChar = 0;
                    i += 2;
                    continue;
                }
                Execute(c);
                LastChar = 0;
                ++i;
                continue;
            }
        }
        Step(c);
        ++i;
    }
}

long VTEMULATION::FastSequence(wchar_t const* text, long len)
{
    // The common control sequence, whole in this text: CSI, an optional
    // private marker, parameters, the final character. Anything else (an
    // intermediate, a control inside, the text ending first) goes through
    // the table from the ESC on, which gives the same result.
    if (len < 3 || text[1] != L'[')
        return 0;
    Seq.Clear();
    // Digits and ';' alone (all but a few sequences) in a loop of their own.
    long j = Seq.TakePlainParams(text, 2, len);
    if (j < 0) {
        j = 2;
        if (text[j] >= 0x3C && text[j] <= 0x3F)
            Seq.AddCollect(uint32_t(text[j++]));
        j = Seq.TakeParams(text, j, len);
        if (j >= len)
            return 0;
        Seq.End();
    }
    if (text[j] < 0x40 || text[j] > 0x7E)
        return 0;
    uint32_t const final = uint32_t(text[j]);
    if (Seq.Leader == 0 && (final == 'H' || final == 'f')) {
        // CUP and HVP, the most common sequences of full-screen programs,
        // without the lookup of the rest.
        int const x = Seq.Get(1, 1) - 1, y = Seq.Get(0, 1) - 1;
        if (OriginMode)
            MoveToOrigin(x, y);
        else
            MoveTo(x, y);
    } else if (Seq.Leader == 0 && final == 'm') {
        // (Sgr's work in place where no parameter is a sub-parameter.)
        if (Seq.SubMask == 0)
            ApplySgr<false>();
        else
            Sgr();
    } else if (!Seq.Broken) {
        CsiDispatch(final);
    }
    return j + 1;
}

void VTEMULATION::Step(uint32_t c)
{
    if (c >= 0x80 && c < 0xA0 && (Utf8 || C1Controls)) {
        // A C1 control is ESC and its 7-bit equivalent; without 8-bit
        // controls a C1 code point is dropped.
        if (!C1Controls)
            return;
        Step(0x1B);
        c -= 0x40;
    }
    uint8_t const cell = vt::Table.At(State, c);
    vt::ACTION const action = vt::TRANSITIONS::Action(cell);
    vt::STATE const next = vt::TRANSITIONS::Next(cell);
    // An operating system command or a device control string ends with ST
    // (ESC \) or any other ESC.
    if (State == vt::OSCSTRING && next == vt::ESCAPE) {
        OscBell = false;
        OscDispatch();
    } else if (State == vt::DCSPASS && next == vt::ESCAPE) {
        DcsDispatch();
    }
    State = next;
    Act(action, c);
    // REP repeats a character only right after it: whatever else comes
    // back to the ground state (a control, a sequence, a string) ends that.
    if (next == vt::GROUND && action != vt::PRINT)
        LastChar = 0;
}

void VTEMULATION::Act(vt::ACTION action, uint32_t c)
{
    switch (action) {
    case vt::PRINT: {
        wchar_t const one = wchar_t(c);
        PrintRun(&one, 1);
        break;
    }
    case vt::EXECUTE:
        Execute(c);
        break;
    case vt::CLEAR:
        Seq.Clear();
        break;
    case vt::COLLECT:
        Seq.AddCollect(c);
        break;
    case vt::PARAM:
        Seq.AddParamChar(c);
        break;
    case vt::ESCDISPATCH:
        Seq.End();
        if (!Seq.Broken)
            EscDispatch(c);
        break;
    case vt::CSIDISPATCH:
        Seq.End();
        if (!Seq.Broken)
            CsiDispatch(c);
        break;
    case vt::OSCSTART:
        OscLen = 0;
        OscOverflow = false;
        break;
    case vt::OSCPUT:
    case vt::DCSPUT:
        if (OscLen < vt::kMaxString)
            Osc[OscLen++] = wchar_t(c);
        else
            OscOverflow = true;
        break;
    case vt::OSCEND:
        OscBell = true;
        OscDispatch();
        break;
    case vt::DCSHOOK:
        Seq.End();
        DcsSeq = Seq;
        DcsFinal = c;
        OscLen = 0;
        OscOverflow = false;
        break;
    case vt::NONE:
    case vt::STRINGABORT:
    case vt::ACTIONCOUNT:
        break;
    }
}

uint32_t VTEMULATION::Graphic(uint32_t c, CHARSET set) const
{
    if (!Utf8 && c >= 0x80 && c < 0x100)
        c = HighChars[c - 0x80];
    if (Vt52)
        return Vt52Graphics ? vt::MapVt52Graphics(c) : c;
    return vt::MapCharset(set, c);
}

uint32_t VTEMULATION::Translate(uint32_t c)
{
    int const g = SingleShift ? SingleShift : GL;
    SingleShift = 0;
    return Graphic(c, G[g]);
}

// ---------------------------------------------------------------------------
// Text

int VTEMULATION::CellWidth(uint32_t u) const
{
    // The screen's own rule (and the host's C library's): marks take no
    // cell, wide characters two.
    return UNICODE::CellWidth(u);
}

void VTEMULATION::PrintRun(wchar_t const* text, long n)
{
    long i = 0;
    while (i < n) {
        // A pending wrap, insert mode and a single shift take a character
        // the careful way.
        if (!WrapPending && !InsertMode && SingleShift == 0) {
            if (!StyleSynced)
                RestyleBatch();
            long const k = BatchText(text + i, n - i);
            if (k > 0) {
                i += k;
                continue;
            }
            if (BatchLen == kBatch) {
                FlushBatch();
                continue;
            }
        }
        PrintChar(Translate(uint32_t(text[i++])));
    }
}

long VTEMULATION::BatchPlain(wchar_t const* text, long n)
{
    TextAt();
    // The row's last column is written in place, as in BatchText.
    int const last = LineEnd() - 1;
    wchar_t* const out = Batch + BatchLen;
    int const space = kBatch - BatchLen;
    int x = X;
    long k = 0;
    // Decoded text under the ASCII set, the common case: every
    // character stands for itself, and its width is one load from the
    // table of the Basic Multilingual Plane, whatever its kind (text in
    // other scripts mixes one-, zero- and two-cell characters at
    // random, which a branch on the kind would guess wrong again and
    // again). A mark never ends the batch here: x never passes `last`.
    // A control ends the run (the caller's text may go on past it).
    uint32_t lastChar = LastChar;
    long const stop = std::min<long>(n, space);
    // C0, DEL and C1; one comparison for the characters of other scripts.
    auto control = [](uint32_t u) { return u < 0xA0 && (u < 0x20 || u >= 0x7F); };
#if defined(__SSE2__)
    // Narrow characters (printable ASCII, and U+00A0 to U+02FF, one
    // cell each as for the screen) four at a time while four more
    // cells stay before `last`: one check and one store for four. A
    // single cell (placed by a cursor move, a control next) pays for none
    // of it, nor a line that begins in another script (BatchOtherScripts
    // takes it from its first character).
    if (stop >= 4 && !control(uint32_t(text[1])) && uint32_t(text[0]) < 0x300) {
        // Eight at a time first where the processor has AVX2. (Where they
        // ended with eight more in the text, at another character or the
        // room's end, four at a time would take none.)
        bool fours = true;
        if (kBatchAvx2 && stop >= 8) {
            k = NarrowEightsAvx2(text, stop, out, last - x);
            x += int(k);
            fours = stop - k < 8;
        }
        __m128i const low = _mm_set1_epi32(0x1F), del = _mm_set1_epi32(0x7F), high = _mm_set1_epi32(0x9F),
                      marks = _mm_set1_epi32(0x300);
        while (fours && k + 4 <= stop && x + 4 <= last) {
            __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + k));
            __m128i const ascii = _mm_and_si128(_mm_cmpgt_epi32(v, low), _mm_cmplt_epi32(v, del));
            __m128i const latin = _mm_and_si128(_mm_cmpgt_epi32(v, high), _mm_cmplt_epi32(v, marks));
            if (_mm_movemask_epi8(_mm_or_si128(ascii, latin)) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
            x += 4;
            k += 4;
        }
        // (Each of those characters takes a cell.)
        if (k > 0)
            lastChar = uint32_t(text[k - 1]);
    }
#endif
    // Text below U+0300 (a cell each, the table not asked) first: a run
    // of it ends before a control, or where another script begins.
    for (; k < stop; ++k) {
        uint32_t const u = uint32_t(text[k]);
        if (u - 0x20 >= 0x300 - 0x20 || u - 0x7F < 0x21 || x + 1 > last)
            break;
        out[k] = wchar_t(u);
        ++x;
        lastChar = u;
    }
    if (k < stop && uint32_t(text[k]) >= 0x300) [[unlikely]] {
#if defined(__SSE2__)
        OTHERSCRIPTS const to =
            kBatchAvx2 ? BatchOtherScriptsAvx2(text, k, stop, out, BatchCells + BatchLen, Kinds, last, x, lastChar)
                       : BatchOtherScripts(text, k, stop, out, BatchCells + BatchLen, Kinds, last, x, lastChar);
#else
        OTHERSCRIPTS const to = BatchOtherScripts(text, k, stop, out, BatchCells + BatchLen, Kinds, last, x, lastChar);
#endif
        CellsWritten = kBatch + 8;
        k = to.K;
        x = to.X;
        lastChar = to.LastChar;
    }
    LastChar = lastChar;
    BatchLen += int(k);
    EndX += x - X;
    X = x;
    return k;
}

long VTEMULATION::BatchText(wchar_t const* text, long n)
{
    TextAt();
    // The row's last column (the right margin's, or the screen's from past
    // it) is written in place (PrintChar): the batch ends before it.
    int const last = LineEnd() - 1;
    CHARSET const set = G[GL];
    bool const mapped = set != vt::CS_ASCII || (Vt52 && Vt52Graphics);
    wchar_t* const out = Batch + BatchLen;
    int const space = kBatch - BatchLen;
    int x = X, m = 0;
    long k = 0;
    if (!mapped && Utf8)
        return BatchPlain(text, n);
    for (; k < n && m < space; ++k) {
        uint32_t u = uint32_t(text[k]);
        int w = 1;
        if (u >= 0x80 || mapped) {
            // Under the ASCII set only the bytes of an 8-bit code page
            // change (Graphic's first step).
            if (mapped)
                u = Graphic(u, set);
            else if (!Utf8 && u < 0x100)
                u = HighChars[u - 0x80];
            if (u >= 0x300) {
                w = CellWidth(u);
                // A mark that combines with the character before goes with
                // it (the screen puts it there); it takes no cell.
                if (w == 0) {
                    BatchCells[BatchLen + m] = 0;
                    out[m++] = wchar_t(u);
                    continue;
                }
            }
        }
        if (x + w > last)
            break;
        BatchCells[BatchLen + m] = uint8_t(w);
        out[m++] = wchar_t(u);
        x += w;
        LastChar = u;
    }
    CellsWritten = std::max(CellsWritten, BatchLen + m);
    BatchLen += m;
    EndX += x - X;
    X = x;
    return k;
}

void VTEMULATION::PrintChar(uint32_t u)
{
    int const w = u < 0x300 ? 1 : CellWidth(u);
    if (w == 0) {
        // A combining mark goes with the character before the cursor: in
        // the batch when that one is; in the first column (no wrap
        // pending) with the screen's cell before it, the row above's last
        // where the row goes on from it, else none (the mark is dropped),
        // as the batch's own text takes it, however the text was cut; else
        // in its cell (the last column while a wrap is pending).
        if (BatchLen > 0 && X == EndX && Y == EndY) {
            AppendCounted(wchar_t(u), 0);
        } else if (X == 0 && !WrapPending) {
            BatchAt();
            AppendCounted(wchar_t(u), 0);
        } else {
            FlushBatch();
            SyncVioStyle();
            Vio->WriteWideByte(wchar_t(u), 1, WrapPending ? X : X - 1, Y, -1);
            wchar_t const one = wchar_t(u);
            Log(&one, 1);
        }
        return;
    }
    LastChar = u;
    // The row ends at the right margin, or at the screen's edge from past it.
    int rw = LineEnd();
    if (WrapPending) {
        WrapPending = false;
        if (AutoWrap) {
            WrapToNextLine();
            rw = LineEnd();
        }
    }
    if (X + w > rw) {
        // A double-width character that does not fit in the last column.
        if (w > rw - (X <= RightMargin() ? LeftMargin() : 0))
            return;
        if (AutoWrap) {
            WrapToNextLine();
            rw = LineEnd();
        } else {
            X = rw - w;
        }
    }
    if (InsertMode) {
        FlushBatch();
        int const keep = rw - X - w;
        SyncVioStyle();
        if (keep > 0)
            Vio->MoveArea(X, Y, X + w, Y, keep);
    }
    if (X + w < rw) {
        // Inside the row: the batch, written at the screen's cursor.
        if (!StyleSynced)
            RestyleBatch();
        TextAt();
        AppendCounted(wchar_t(u), uint8_t(w));
        X += w;
        EndX += w;
        return;
    }
    // The last column: written in place, so that the screen does not wrap;
    // the wrap waits for the next character.
    FlushBatch();
    if (!StyleSynced)
        SyncStyle();
    wchar_t const one = wchar_t(u);
    Vio->WriteCells(X, Y, &one, 1, Style.Attrib, Style.Fore, Style.Back);
    Log(&one, 1);
    X = rw - 1;
    if (Dialect.Level == vt::LEVEL::ANSI) {
        // ANSI.SYS moves on to the next line at once.
        if (AutoWrap)
            WrapToNextLine();
    } else {
        WrapPending = true;
    }
}

bool VTEMULATION::CrLf()
{
    // Execute's CR and LF where both join the batch: the row ends at the
    // screen's edge, and the LF moves the cursor down, or scrolls the whole
    // screen in the screen's plain rendition (the screen blanks the new
    // row in its current one).
    if (!FullWidth() || AutoPrint || NewLineMode || AnyLineAttr)
        return false;
    bool const move = Y != Bottom && Y < H - 1;
    if (!move && !(Y == H - 1 && Top == 0 && Bottom == H - 1 && StyleSynced && VioAttrib() == 0))
        return false;
    BatchAt();
    if (BatchLen + 2 <= kBatch && RunCount == 0) {
        Batch[BatchLen] = L'\r';
        Batch[BatchLen + 1] = L'\n';
        BatchLen += 2;
        BatchControls = true;
        X = EndX = 0;
    } else {
        AppendBatch(L'\r');
        X = EndX = 0;
        AppendBatch(L'\n');
    }
    WrapPending = false;
    if (move)
        ++Y;
    EndY = Y;
    return true;
}

[[gnu::always_inline]] inline bool VTEMULATION::NextCrLf(bool scrolls)
{
    bool const move = Y != Bottom && Y < H - 1;
    if (!move && !(scrolls && Y == H - 1))
        return false;
    // The batch goes on at the cursor with room for both (else CrLf's way:
    // a batch written first, or one of runs).
    if (RunCount != 0 || BatchLen + 2 > kBatch || (BatchLen > 0 && (X != EndX || Y != EndY)))
        return false;
    if (BatchLen == 0) {
        BatchX = X;
        BatchY = Y;
    }
    Batch[BatchLen] = L'\r';
    Batch[BatchLen + 1] = L'\n';
    BatchLen += 2;
    BatchControls = true;
    X = EndX = 0;
    WrapPending = false;
    if (move)
        ++Y;
    EndY = Y;
    return true;
}

void VTEMULATION::BatchAt()
{
    if (BatchLen > 0 && (X != EndX || Y != EndY))
        FlushBatch();
    if (BatchLen == 0) {
        BatchX = EndX = X;
        BatchY = EndY = Y;
    }
}

void VTEMULATION::PlaceRun()
{
    // The batch's text so far keeps its place; what follows starts a run at
    // the cursor. A run that got no text moves instead.
    if (RunCount == 0)
        OpenRun(0, BatchX, BatchY);
    int const last = RunCount - 1;
    if (RunFrom[last] == BatchLen) {
        RunCells[last] = {X, 0, Style.Attrib, Style.Fore, Style.Back};
        RunY[last] = Y;
    } else {
        OpenRun(BatchLen, X, Y);
    }
    RunsPlaced = RunsPlaced || Y != BatchY;
    EndX = X;
    EndY = Y;
}

void VTEMULATION::AppendCounted(wchar_t c, uint8_t cells)
{
    AppendBatch(c);
    if (cells != 1) {
        BatchCells[BatchLen - 1] = cells;
        CellsWritten = std::max(CellsWritten, BatchLen);
    }
}

void VTEMULATION::AppendBatch(wchar_t c)
{
    if (BatchLen == kBatch || (c < 0x20 && RunCount > 0)) {
        FlushBatch();
        BatchX = EndX;
        BatchY = EndY;
    }
    if (c < 0x20)
        BatchControls = true;
    Batch[BatchLen++] = c;
}

void VTEMULATION::RestyleBatch()
{
    if (BatchLen == 0 || BatchControls || RunCount == kRuns) {
        FlushBatch();
        SyncStyle();
        return;
    }
    if (RunCount == 0)
        OpenRun(0, BatchX, BatchY);
    RestyleLastRun();
}

void VTEMULATION::WriteRuns()
{
    // Runs of text in styles and places of their own, in one call: those
    // of one row as they stand. (Only the last run may have no text.)
    int const last = RunCount - 1;
    for (int r = 0; r < last; ++r)
        RunCells[r].Count = RunFrom[r + 1] - RunFrom[r];
    RunCells[last].Count = BatchLen - RunFrom[last];
    int const count = RunCells[last].Count > 0 ? RunCount : last;
    if (!RunsPlaced) {
        Vio->WriteCellRuns(BatchY, Batch, RunCells, count);
    } else {
        VIOPLACEDRUN runs[kRuns];
        for (int r = 0; r < count; ++r) {
            VIOCELLRUN const& run = RunCells[r];
            runs[r] = {run.X, RunY[r], run.Count, run.Attrib, run.Fore, run.Back};
        }
        Vio->WritePlacedRuns(Batch, runs, count);
    }
    RunCount = 0;
    RunsPlaced = false;
}

void VTEMULATION::FlushBatch()
{
    if (BatchLen == 0)
        return; // (runs come only with text)
    if (RunCount > 0) {
        WriteRuns();
    } else if (!BatchControls) {
        // Text alone goes to its cells; the screen's cursor stays.
        Vio->WriteCells(BatchX, BatchY, Batch, BatchLen, Style.Attrib, Style.Fore, Style.Back);
    } else {
        if (VioX != BatchX || VioY != BatchY)
            Vio->SetCursorPos(BatchX, BatchY);
        SyncVioStyle();
        // Text with characters of other cells than one goes with the cells
        // of each: the screen need not look them up again. (The screen
        // takes those of one cell each without a look.)
        if (CellsWritten > 0)
            Vio->PutMeasured(Batch, BatchCells, BatchLen);
        else
            Vio->conputws(Batch, BatchLen);
        VioX = EndX;
        VioY = EndY;
    }
    if (WriteDepth > 0 && LogLen + BatchLen <= kLogBuf && BatchLen <= 4) {
        // Log's common case in place: a cell or two after a move.
        for (int i = 0; i < BatchLen; ++i)
            LogBuf[LogLen + i] = Batch[i];
        LogLen += BatchLen;
    } else {
        Log(Batch, BatchLen);
    }
    if (CellsWritten > 0) {
        std::memset(BatchCells, 1, size_t(CellsWritten));
        CellsWritten = 0;
    }
    BatchLen = 0;
    BatchControls = false;
}

void VTEMULATION::SyncVioCursor()
{
    if (VioX == X && VioY == Y)
        return;
    Vio->SetCursorPos(X, Y);
    VioX = X;
    VioY = Y;
}

void VTEMULATION::EraseStyle()
{
    FlushBatch();
    Style = {0, VioFore(), VioBack()};
    Vio->Do(VIODO_ATTRIB, 0, 0);
    Vio->Do(VIODO_COLORS, Style.Fore, Style.Back);
    VioStyleOwed = false;
    StyleSynced = VioAttrib() == 0;
}

void VTEMULATION::Log(wchar_t const* text, int n)
{
    if (!Public || n <= 0)
        return;
    if (WriteDepth == 0 || n > kLogBuf) {
        FlushLog();
        Public->LogWide(text, n);
        return;
    }
    if (LogLen + n > kLogBuf)
        FlushLog();
    wchar_t* const to = LogBuf + LogLen;
    if (n <= 4) {
        // A cell or two written where the cursor was moved to.
        for (int i = 0; i < n; ++i)
            to[i] = text[i];
    } else {
        std::copy(text, text + n, to);
    }
    LogLen += n;
}

void VTEMULATION::FlushLog()
{
    if (LogLen == 0)
        return;
    int const n = LogLen;
    LogLen = 0;
    if (Public)
        Public->LogWide(LogBuf, n);
}
