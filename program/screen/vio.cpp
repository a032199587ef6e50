// The screen's rows and their sentinels, the locks, the life cycle and the
// state operations, and the command multiplexer Do.
#include "program/screen/vio.h"

#include "program/screen/scrollback.h"
#include "program/screen/vioutils.h"
#include "velmot/core/eightkinds.h"
#include "velmot/core/logit.h"
#include "velmot/gui/windraw.h"

#include <algorithm>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using vioutils::Bits;
using vioutils::Cell;

namespace {

// The screen whose lock this thread holds through a GUARD (the innermost
// one, when a thread holds several). Initial-exec: the screen lives in the
// program, never in a module loaded later.
thread_local VIO* tVioHeld __attribute__((tls_model("initial-exec"))) = nullptr;

// Sizes beyond these are taken as these: the largest screen still paints in
// reasonable time and its rows fit the scroll-back's length field.
constexpr int kMaxWidth = 4096;
constexpr int kMaxHeight = 4096;

// VIO::Kinds, made once.
uint8_t const* TextKinds()
{
    // On the heap, as UNICODE::BmpCellWidths: no page faults of its own.
    static uint8_t const* const kinds = [] {
        // (Three bytes more: a gather of the table, which the benchmark and
        // the tests compare with, reads four at a time.)
        auto* table = new uint8_t[0x10000 + 3]();
        std::memcpy(table, UNICODE::BmpCellWidths(), 0x10000);
        // The controls and the surrogates write nothing.
        std::memset(table, 0, 0x20);
        // The range 0xD800 to 0xDFFF, 0x800 entries, holds both halves of surrogate pairs; the
        // three bytes past 0x10000 stay zero from the value-initialising new.
        std::memset(table + 0xD800, 0, 0x800);
        return table;
    }();
    // The lambda runs once, on the first call, and the table is never freed, so every VIO shares
    // the same pointer.
    return kinds;
}

// VIO::KindStretches: TextKinds' own, made with it.
KINDRANGES const* TextKindStretches()
{
    // Built once from the very table TextKinds returns, so Kinds and KindStretches always describe
    // the same data.
    static KINDRANGES const stretches = KindRangesOf(TextKinds());
    return &stretches;
}

} // namespace

// Re-entrant only for the innermost screen this thread holds: a nested GUARD on it is Held without
// taking the lock, and leaves Took false so its destructor does nothing.
VIO::GUARD::GUARD(VIO& vio, int timeout) : Screen(vio)
{
    if (tVioHeld == &vio) {
        Ok = true;
        return;
    }
    // With timeout -1 this waits without limit; on a timeout Ok stays false, Held() reports it and
    // the destructor neither flushes nor releases.
    Ok = vio.Lock.Obtain(timeout);
    Took = Ok;
    if (Took) {
        // Saved so that nesting over two screens unwinds: a guard on A, then one on B, and B's
        // destructor makes A the held screen again.
        Previous = tVioHeld;
        tVioHeld = &vio;
    }
}

VIO::GUARD::~GUARD()
{
    if (!Took)
        return;
    // The flush comes before the release, while the window still cannot paint, so one invalidation
    // covers everything the operation changed.
    Screen.FlushIfDue();
    tVioHeld = Previous;
    Screen.Lock.Release();
}

// A null host is replaced by NullHost, so Host is never null and every Host-> call below needs no
// check.
VIO::VIO(VIOHOST* host, SCROLLBACKBUFFER* scrollback)
    : Host(host ? host : &NullHost), Scrollback(scrollback), Uni(UNICODE::GetInstance()),
      Widths(UNICODE::BmpCellWidths()), Kinds(TextKinds()), KindStretches(TextKindStretches())
{
    InitXtermColors();
}

VIO::~VIO()
{
    Cleanup();
    delete[] RunBuffer;
}

VIOCELL VIO::ScreenMakeEndCell()
{
    return vioutils::MakeCell(0xBBCC, 0x00AA, 0xDD, 0xEE, 0xFF);
}

bool VIO::ScreenValidateEndCell()
{
    GUARD lock(*this);
    if (!RowTable)
        return true;
    bool ok = true;
    for (int y = 0; y < ScreenHeight; ++y) {
        VIOCELL const last = RowTable[y].Cells[ScreenWidth];
        // ok stays true only if every field of every row's sentinel matches; each field is
        // asserted on its own so that all differing fields are reported, not just the first.
        ok &= VIOASSERT(last.attrib == 0xAA, "lastcell.attrib=='\\xAA'") != 0 && last.attrib == 0xAA;
        ok &= VIOASSERT(last.c == 0xBBCC, "lastcell.c==L'\\xBBCC'") != 0 && last.c == 0xBBCC;
        ok &= VIOASSERT(last.fore == 0xDD, "lastcell.fore=='\\xDD'") != 0 && last.fore == 0xDD;
        ok &= VIOASSERT(last.back == 0xEE, "lastcell.back=='\\xEE'") != 0 && last.back == 0xEE;
        ok &= VIOASSERT(last.extattr == 0xFF, "lastcell.extattr=='\\xFF'") != 0 && last.extattr == 0xFF;
    }
    return ok;
}

VIOCELL VIO::BlankCell() const
{
    // A space with attribute 0 in the current colours; AllocRows fills new rows with it.
    return vioutils::MakeCell(32, 0, vioutils::CellColour(CurFore), vioutils::CellColour(CurBack));
}

bool VIO::AllocRows(int width, int height)
{
    // One extra cell per row for the sentinel. For example, 80 by 24 gives a stride of 81 and a
    // pool of 81 * 24 = 1944 cells, with 2 * 24 + 1 + 256 = 305 row records.
    size_t const stride = size_t(width) + 1;
    int const slots = 2 * height + 1 + 256;
    auto* table = new (std::nothrow) VIOROW[size_t(slots)]{};
    auto* pool = new (std::nothrow) VIOCELL[stride * size_t(height)];
    // On failure both allocations are dropped and no member is touched; the caller decides what
    // the screen becomes.
    if (!table || !pool) {
        delete[] table;
        delete[] pool;
        return false;
    }
    uint64_t const blank = Bits(BlankCell());
    uint64_t const end = Bits(ScreenMakeEndCell());
    for (int y = 0; y < height; ++y) {
        VIOCELL* cells = pool + size_t(y) * stride;
        for (int x = 0; x < width; ++x)
            vioutils::Store(cells + x, blank);
        vioutils::Store(cells + width, end);
        // Only the first height records get cells; the rest stay zero from the {} initialiser, the
        // spare room the row window moves into.
        table[y].Cells = cells;
    }
    // The row window starts at the array's start.
    RowBase = table;
    RowSlots = slots;
    RowTable = table;
    CellPool = pool;
    AnyLineAttr = false;
    ScreenWidth = width;
    ScreenHeight = height;
    // Width goes in the low half and height in the high half: 80 by 24 stores 0x00000018'00000050.
    // The release store pairs with GetWinSize's acquire load.
    WinSize.store(uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32, std::memory_order_release);
    DirtyRect = RECT{};
    RefreshTimers();
    return true;
}

void VIO::FreeRows()
{
    // RowTable points into RowBase, so it is cleared with it rather than deleted.
    delete[] RowBase;
    delete[] CellPool;
    RowBase = nullptr;
    RowTable = nullptr;
    RowSlots = 0;
    CellPool = nullptr;
}

void VIO::Init(int width, int height)
{
    Start(width, height, nullptr, FontFlag);
}

void VIO::InitWithFont(int width, int height, wchar_t const* fontString, signed char flag)
{
    Start(width, height, fontString, flag);
}

void VIO::Start(int width, int height, wchar_t const* fontString, signed char flag)
{
    {
        GUARD lock(*this);
        // Out-of-range sizes are clamped: a width of 0 becomes 1, and 5000 becomes kMaxWidth.
        width = std::clamp(width, 1, kMaxWidth);
        height = std::clamp(height, 1, kMaxHeight);
        CursorX = CursorY = 0;
        Inherit = false;
        CurAttrib = 0;
        CurFore = 7;
        CurBack = 0;
        CodePage = 1252;
        Host->LoadSysColors();
        // The old rows go before the new ones are allocated, so a failed allocation leaves a
        // screen with no rows and a size of 0 by 0 (Running unchanged).
        FreeRows();
        ThrottleMs = 40;
        if (!AllocRows(width, height)) {
            ScreenWidth = ScreenHeight = 0;
            WinSize.store(0, std::memory_order_release);
            return;
        }
        Running = true;
        SetFont(fontString, flag);
        SetScreenAttr(0, 7, -1);
        // Do takes its own GUARD, which finds this thread already holding the lock.
        Do(VIODO_CURSORONOFF, 1, 0);
        InitXtermColors();
    }
    // Run after the block's GUARD has released the lock.
    UpdateCursor();
    Host->ReadWindowFrameArgument();
}

void VIO::Cleanup2()
{
    GUARD lock(*this);
    FreeRows();
    // Timer 257 is stopped only when it is known to run, and the flag follows it.
    if (CursorTimerRunning) {
        Host->StopTimer(257);
        CursorTimerRunning = false;
    }
}

void VIO::Cleanup()
{
    GUARD lock(*this);
    // Cleanup2's GUARD nests inside this one, so the lock is taken once; the destructor reaches
    // the same path.
    Cleanup2();
    ReleaseFont();
    ScreenWidth = ScreenHeight = 0;
    WinSize.store(0, std::memory_order_release);
    CursorX = CursorY = 0;
    CurAttrib = 0;
    CurFore = 0;
    CurBack = 0;
    CellWidth = CellHeight = 0;
    Running = false;
}

int VIO::AccessVioScreen(int* width, int* height, signed char)
{
    // Taken on every call, nested or not, and released once per ReleaseVioScreen, so calls must
    // pair exactly; the result is always 1.
    Lock.Obtain(-1);
    // Inside the bracket the screen's own operations find the lock taken,
    // as under a GUARD, instead of taking it again for every call; the
    // dirty area is flushed when the outermost bracket ends.
    if (AccessDepth++ == 0) {
        // Hints can count only when no row was noted before the bracket began.
        DirectHintable = DirectBottom < 0;
        // When this thread already holds the screen through a GUARD, the bracket leaves tVioHeld
        // alone and AccessTook false, and that GUARD does the flush.
        if (tVioHeld != this) {
            AccessPrevious = tVioHeld;
            tVioHeld = this;
            AccessTook = true;
        }
    }
    if (width)
        *width = ScreenWidth;
    if (height)
        *height = ScreenHeight;
    return 1;
}

void VIO::ReleaseVioScreen(signed char update)
{
    // update marks the whole screen dirty, running the field inheritance first when it is on.
    if (update && RowTable) {
        if (Inherit)
            InheritAttrib(0);
        MarkCellsDirty(0, 0, ScreenWidth, ScreenHeight, 1);
    }
    // The rows handed out are examined only when the outermost bracket ends; an unpaired extra
    // release leaves the depth at 0.
    if (AccessDepth > 0 && --AccessDepth == 0)
        TakeDirectRows();
    if (AccessDepth == 0 && AccessTook) {
        AccessTook = false;
        // Flushed while the lock is still held, before the held screen is restored.
        FlushIfDue();
        tVioHeld = AccessPrevious;
        AccessPrevious = nullptr;
    }
    Lock.Release();
}

VIOCELL* VIO::AccessVioCell(int index)
{
    // Callers promise 0 <= index < width * height; one that breaks it gets
    // a scratch cell instead of another object's memory.
    if (!RowTable || index < 0 || index >= ScreenWidth * ScreenHeight) {
        VIOASSERT(false, "index>=0 && index<this->ScreenWidth*this->ScreenHeight");
        Scratch = VIOCELL{};
        return &Scratch;
    }
    // (A reader without the lock, a test's look at a cell, writes nothing.)
    if (tVioHeld == this)
        NoteDirectRow(index / ScreenWidth);
    // Linear index to row and column: with width 80, index 165 is row 2, column 5.
    return RowTable[index / ScreenWidth].Cells + index % ScreenWidth;
}

VIOCELL* VIO::AccessVioCell(int x, int y, signed char markDirty)
{
    if (!RowTable || x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) {
        VIOASSERT(false, "x<this->ScreenWidth && y<this->ScreenHeight");
        Scratch = VIOCELL{};
        return &Scratch;
    }
    // Marking dirty only when asked; NoteDirectRow still records the row for the end-of-bracket
    // look.
    if (markDirty)
        MarkCellsDirty(x, y, 1, 1, 1);
    if (tVioHeld == this)
        NoteDirectRow(y);
    return RowTable[y].Cells + x;
}

void VIO::NoteWrittenAttribs(int attribs)
{
    // Only the holder of the outermost bracket speaks for all the cells
    // handed out in it.
    if (tVioHeld != this || AccessDepth != 1 || !DirectHintable)
        return;
    // Hints accumulate by OR over the bracket; TakeDirectRows clears them.
    DirectHint = uint16_t(DirectHint | attribs);
    DirectHinted = true;
}

void VIO::TakeDirectRows()
{
    // The writer's word is for this bracket only.
    uint16_t const hint = DirectHinted ? DirectHint : uint16_t(0xFFFF);
    DirectHint = 0;
    DirectHinted = false;
    // The hint is cleared above even when no row was noted, so it never carries into the next
    // bracket.
    if (DirectBottom < 0)
        return;
    int const top = std::max(DirectTop, 0);
    // Clamped to the screen as it is now.
    int const bottom = std::min(DirectBottom, ScreenHeight - 1);
    DirectTop = INT_MAX;
    DirectBottom = -1;
    if (!RowTable)
        return;
    // Only attributes whose profile colour option is set need recolouring.
    uint16_t const profiled = (Profile.ColorBlink ? VIOATTR_BLINK : 0) | (Profile.ColorItalic ? VIOATTR_UNDERLINE : 0) |
                              (Profile.ColorBold ? VIOATTR_BRIGHT : 0) | (Profile.ColorDim ? VIOATTR_HALFTONE : 0);
    // Bits the writer says none of its cells holds are not looked for.
    uint16_t const wanted = (profiled | (SomethingBlinks ? 0 : VIOATTR_BLINK)) & hint;
    if (!wanted)
        return;
    bool blinks = false;
    for (int y = top; y <= bottom; ++y) {
        VIOCELL* cells = RowTable[y].Cells;
        // The row's attributes all together first: most rows hold none of
        // the bits looked for.
        uint64_t any = 0;
        int i = 0;
#if defined(__SSE2__)
        // Eight cells a step, in four lanes (no chain of one OR a cell).
        __m128i lanes[4] = {};
        // Each 16-byte load covers two 8-byte cells, so four loads take eight cells; at width 83,
        // 80 cells go here and 3 go to the loop below.
        for (; ScreenWidth - i >= 8; i += 8) {
            for (int k = 0; k < 4; ++k)
                lanes[k] = _mm_or_si128(lanes[k], _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + i + 2 * k)));
        }
        __m128i const all = _mm_or_si128(_mm_or_si128(lanes[0], lanes[1]), _mm_or_si128(lanes[2], lanes[3]));
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), all);
        any = halves[0] | halves[1];
#endif
        for (; i < ScreenWidth; ++i)
            any |= vioutils::Bits(cells[i]);
        // The attribute sits in bits 16 to 31 of the cell word, as this shift reads it; the OR of
        // the whole row tells which wanted bits occur anywhere in it.
        uint16_t const seen = uint16_t(any >> 16) & wanted;
        if (seen & profiled) {
            for (int x = 0; x < ScreenWidth; ++x) {
                VIOCELL& cell = cells[x];
                if (!(cell.attrib & profiled))
                    continue;
                VIOCELL const style = StyleCell(cell.attrib, cell.fore, cell.back);
                // StyleCell gives no double-width bit, so the cell's own bit is put back to keep
                // pairs intact.
                cell.attrib = uint16_t(style.attrib | (cell.attrib & VIOATTR_DOUBLEWIDTH));
                cell.fore = style.fore;
                cell.back = style.back;
            }
        }
        // A blinking cell counts towards the blink timer only when blink is not a profiled
        // (recoloured) attribute.
        blinks = blinks || (seen & VIOATTR_BLINK & ~profiled);
    }
    if (blinks)
        NoteBlinkingText();
}

void VIO::GetWinSize(int* width, int* height)
{
    // One atomic load without the lock, so width and height always come from the same store.
    uint64_t const size = WinSize.load(std::memory_order_acquire);
    if (width)
        *width = static_cast<int>(uint32_t(size));
    if (height)
        *height = static_cast<int>(uint32_t(size >> 32));
}

void VIO::GetCursorPos(int* x, int* y)
{
    // Read without the lock.
    if (x)
        *x = CursorX;
    if (y)
        *y = CursorY;
}

void VIO::SetScreenAttr(int back, int fore, int attrib)
{
    GUARD lock(*this);
    if (!RowTable)
        return;
    for (int y = 0; y < ScreenHeight; ++y) {
        VIOCELL* cells = RowTable[y].Cells;
        for (int x = 0; x < ScreenWidth; ++x) {
            // -1 leaves that field as it is, so SetScreenAttr(-1, 2, -1) changes only the
            // foreground of every cell.
            if (back != -1)
                cells[x].back = uint32_t(vioutils::CellColour(back));
            if (fore != -1)
                cells[x].fore = uint32_t(vioutils::CellColour(fore));
            if (attrib != -1)
                cells[x].attrib = uint16_t(attrib);
        }
    }
    MarkCellsDirty(0, 0, ScreenWidth, ScreenHeight, 1);
}

void VIO::SetMode(int n)
{
    // The attribute state is the emulation's: no lock (see CurAttrib).
    constexpr auto relaxed = std::memory_order_relaxed;
    // 0 resets to the profile colours; 1 to 15 set bit n (SetMode(3) sets 0x0008); -1 to -15 clear
    // it; any other n does nothing.
    if (n == 0) {
        CurAttrib.store(0, relaxed);
        CurFore.store(Profile.ColorFore, relaxed);
        CurBack.store(Profile.ColorBack, relaxed);
    } else if (n > 0 && n < 16) {
        CurAttrib.store(CurAttrib.load(relaxed) | 1 << n, relaxed);
    } else if (n < 0 && n > -16) {
        CurAttrib.store(CurAttrib.load(relaxed) & ~(1 << -n), relaxed);
    }
}

void VIO::SetCodepage(int codePage)
{
    GUARD lock(*this);
    // -1 takes the profile's code page. The UTF-8 decoder is reset, dropping a partly received
    // sequence.
    CodePage = codePage == -1 ? Profile.CodePage : codePage;
    Utf8State = UNICODE_UTF8STATE{};
}

void VIO::SetInverse(int on)
{
    GUARD lock(*this);
    bool const value = on != 0;
    // An unchanged setting repaints nothing.
    if (value == Inverse)
        return;
    Inverse = value;
    MarkCellsDirty(0, 0, ScreenWidth, ScreenHeight, 1);
}

void VIO::SetCursorPos(int x, int y)
{
    {
        GUARD lock(*this);
        HideCursor();
        int const height = std::max(ScreenHeight, 1);
        int const width = std::max(ScreenWidth, 1);
        CursorY = y < 0 ? 0 : std::min(y, height - 1);
        // On a row with a line attribute only half the columns exist: width 80 allows X 0 to 39.
        int const maxX = LineAttr(CursorY) != 0 ? std::max(width / 2 - 1, 0) : width - 1;
        CursorX = x < 0 ? 0 : std::min(x, maxX);
        UpdateCursor();
    }
    // The host is told outside the lock, as VIOHOST::NewCursorPos requires.
    Host->NewCursorPos(CursorX, CursorY);
}

bool VIO::InheritAttrib(signed char repaint)
{
    GUARD lock(*this);
    if (!RowTable)
        return false;
    constexpr int kNotInherited = VIOATTR_FIELD | VIOATTR_PROTECTED | VIOATTR_LINEEND | VIOATTR_WRAPPED;
    // What a cell holds about its place rather than its rendition; kept,
    // so that double-width pairs and wrapped rows stay intact.
    constexpr int kStructure = VIOATTR_DOUBLEWIDTH | VIOATTR_WRAPPED | VIOATTR_LINEEND;
    // Cells before the first field cell inherit from cell (0, 0).
    int inherited = RowTable[0].Cells[0].attrib & ~kNotInherited;
    bool changed = false;
    for (int y = 0; y < ScreenHeight; ++y) {
        VIOCELL* cells = RowTable[y].Cells;
        for (int x = 0; x < ScreenWidth; ++x) {
            int const a = cells[x].attrib;
            if (a & VIOATTR_FIELD) {
                inherited = a & ~kNotInherited;
                continue;
            }
            int value = inherited;
            if (a & VIOATTR_PROTECTED)
                value = (inherited & 0x00FD) | ((((inherited & 0xFDFD) >> 8) | 0x02) << 8);
            // The cell's own structure bits replace the inherited ones, so only rendition changes.
            value = (value & ~kStructure) | (a & kStructure);
            if (value != a) {
                cells[x].attrib = uint16_t(value);
                changed = true;
            }
        }
    }
    if (changed && repaint)
        MarkCellsDirty(0, 0, ScreenWidth, ScreenHeight, 1);
    // Reports whether any cell changed, whether or not it was repainted.
    return changed;
}

int VIO::Do(int code, int p0, int p1)
{
    switch (code) {
    case VIODO_INHERIT: {
        GUARD lock(*this);
        Inherit = p0 != 0;
        return 0;
    }
    case VIODO_CURSORONOFF: {
        GUARD lock(*this);
        HideCursor();
        // 1 on with focus, -1 on without, 0 off; HasFocus is called under the lock here.
        CursorState = p0 != 0 ? (Host->HasFocus() ? 1 : -1) : 0;
        UpdateCursor();
        FollowBlink();
        return 0;
    }
    case VIODO_CURSORSHAPE: {
        GUARD lock(*this);
        HideCursor();
        if (p0 != -1)
            CursorType = p0 ? VIOCURSOR_BLOCK : VIOCURSOR_UNDERLINE;
        if (p1 != -1)
            CursorStyle = p1;
        // A delay of 0 or less means 333 ms.
        int const period = Settings.CursorBlinkDelay > 0 ? Settings.CursorBlinkDelay : 333;
        // Timers are restarted only when the period or the need for timer 257 changes, and only
        // with rows.
        if (period != BlinkPeriod || BlinkWanted() != CursorTimerRunning) {
            BlinkPeriod = period;
            if (RowTable)
                RefreshTimers();
        }
        UpdateCursor();
        return 0;
    }
    // Lock-free: colours and attribute are atomics the emulation sets between writes.
    case VIODO_COLORS:
        if (p0 != -1)
            CurFore.store(p0, std::memory_order_relaxed);
        if (p1 != -1)
            CurBack.store(p1, std::memory_order_relaxed);
        return 0;
    case VIODO_ATTRIB: {
        int const old = CurAttrib.load(std::memory_order_relaxed);
        if (p0 != -1)
            CurAttrib.store(p0 & 0xFFFF, std::memory_order_relaxed);
        return old;
    }
    case VIODO_INHERITNOW:
        // InheritAttrib takes its own GUARD; nothing happens while inheritance is off.
        if (Inherit)
            InheritAttrib(static_cast<signed char>(p0 != 0));
        return 0;
    case VIODO_LINEATTR: {
        GUARD lock(*this);
        if (!RowTable)
            return 0;
        int from = p0, to = p0;
        // Values of 0x10000 and up pack a range, from in the low half and to in the high half:
        // 0x00050002 covers rows 2 to 5, and a reversed pair is swapped.
        if (p0 >= 0x10000) {
            from = p0 & 0xFFFF;
            to = p0 >> 16;
            if (from > to)
                std::swap(from, to);
        }
        // Any other value keeps only its low byte.
        int const value = p1 == VIOLINE_SINGLEWIDTH ? 0 : (p1 & 0xFF);
        bool changed = false;
        for (int y = std::max(from, 0); y <= to && y < ScreenHeight; ++y) {
            if (RowTable[y].LineAttr != value) {
                RowTable[y].LineAttr = value;
                changed = true;
            }
        }
        // Once set, the flag stays on here; only AllocRows clears it.
        AnyLineAttr = AnyLineAttr || value != 0;
        if (changed)
            MarkAllDirty(1);
        return 0;
    }
    case VIODO_MINIMIZE:
        Host->MinimizeWindow(p0 != 0);
        return 0;
    case VIODO_MOVEWINDOW:
        Host->MoveWindow(p0, p1);
        return 0;
    case VIODO_ATTRCELLSPLAIN: {
        GUARD lock(*this);
        AttrCellsPlain = p0 != 0;
        return 0;
    }
    case VIODO_DRAWBRACKET:
        DrawBracket(p0 != 0);
        return 0;
    case VIODO_GETCURSORTYPE:
        VIOASSERT(p0 == -1 && p1 == -1, "p0==-1 && p1==-1");
        return CursorType;
    case VIODO_SETCURSORTYPE: {
        GUARD lock(*this);
        HideCursor();
        CursorType = p0;
        UpdateCursor();
        return 0;
    }
    case VIODO_SETWRAPPED: {
        GUARD lock(*this);
        // Ignored while wrap marks are suppressed; coordinates outside the screen are ignored too.
        if (!WrapSuppress && RowTable && p0 >= 0 && p1 >= 0 && p0 < ScreenWidth && p1 < ScreenHeight)
            RowTable[p1].Cells[p0].attrib |= VIOATTR_WRAPPED;
        return 0;
    }
    case VIODO_ISWRAPPED: {
        GUARD lock(*this);
        if (RowTable && p0 >= 0 && p1 >= 0 && p0 < ScreenWidth && p1 < ScreenHeight)
            return (RowTable[p1].Cells[p0].attrib & VIOATTR_WRAPPED) ? 1 : 0;
        return 0;
    }
    case VIODO_WRAPSUPPRESS: {
        GUARD lock(*this);
        int const old = WrapSuppress ? 1 : 0;
        if (p0 != -1)
            WrapSuppress = p0 != 0;
        return old;
    }
    case VIODO_LINEEND: {
        GUARD lock(*this);
        if (RowTable && p0 >= 0 && p1 >= 0 && p0 < ScreenWidth && p1 < ScreenHeight)
            RowTable[p1].Cells[p0].attrib |= VIOATTR_LINEEND;
        return 0;
    }
    case VIODO_ALTSCREEN: {
        GUARD lock(*this);
        int const old = AltScreen ? 1 : 0;
        // Returns the previous state, 1 or 0.
        AltScreen = p0 != 0;
        return old;
    }
    case VIODO_ERASESAVED:
        if (Scrollback)
            Scrollback->EraseSaved();
        return 0;
    // Unknown codes assert and return 0.
    default:
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "VIO::Do");
        return 0;
    }
}
