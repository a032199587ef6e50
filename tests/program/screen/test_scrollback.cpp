// The scroll-back buffer: capacity, the tenth-at-a-time drop, packed rows,
// logical lines, saving.
#include "tests/program/screen/viotranscript.h"
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include "program/screen/vioutils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using viotest::FAKESBHOST;

namespace {

std::vector<VIOCELL> Row(std::u32string const& text, uint16_t attrib = 0, int fore = 7, int back = 0)
{
    std::vector<VIOCELL> cells;
    for (char32_t c : text)
        cells.push_back(vioutils::MakeCell(uint16_t(c), attrib, fore, back));
    return cells;
}

void Add(SCROLLBACKBUFFER& sb, std::u32string const& text, uint16_t attrib = 0)
{
    std::vector<VIOCELL> const cells = Row(text, attrib);
    sb.AddLine(cells.data(), int(cells.size()), 1);
}

std::vector<VIOCELL> Unpacked(SCROLLBACKBUFFER& sb, int line)
{
    std::vector<VIOCELL> cells(size_t(std::max(sb.LineLength(line), 1)));
    cells.resize(size_t(sb.UnpackLine(line, cells.data(), int(cells.size()))));
    return cells;
}

bool Same(std::vector<VIOCELL> const& a, std::vector<VIOCELL> const& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(VIOCELL)) == 0;
}

// Runs a check with rows packed by each way this processor has: with AVX2
// (where it has it) and with SSE2 alone. Both must store every row alike.
template <typename CHECK>
void ForEachPackingWay(CHECK const& check)
{
    bool const avx2 = SCROLLBACKBUFFER::PreferAvx2(true);
    for (bool const on : {true, false}) {
        if (on && !avx2)
            continue;
        SCROLLBACKBUFFER::PreferAvx2(on);
        SCOPED_TRACE(on ? "packed with AVX2" : "packed with SSE2");
        check();
    }
    SCROLLBACKBUFFER::PreferAvx2(true);
}

// The packed size as the stored form has it: the header, a run for each
// change of style (blinking aside) up to the trailing blanks that repeat
// the last cell and one for them where their style differs, the characters
// before those blanks in one byte each, or two when any needs them.
size_t PackedSize(std::vector<VIOCELL> const& r)
{
    constexpr uint64_t kNoBlink = ~(uint64_t{VIOATTR_BLINK} << 16);
    constexpr uint64_t kStyle = kNoBlink & ~uint64_t{0xFFFF};
    size_t stored = r.size();
    uint64_t const last = vioutils::Bits(r.back());
    while ((last & 0xFFFF) == 32 && stored > 0 && (vioutils::Bits(r[stored - 1]) & kNoBlink) == (last & kNoBlink))
        --stored;
    size_t runs = 1;
    bool wide = false;
    for (size_t i = 0; i < stored; ++i) {
        runs += i > 0 && (vioutils::Bits(r[i]) & kStyle) != (vioutils::Bits(r[i - 1]) & kStyle);
        wide = wide || r[i].c > 0xFF;
    }
    uint64_t const open = stored > 0 ? vioutils::Bits(r[stored - 1]) & kStyle : last & kStyle;
    runs += stored < r.size() && (last & kStyle) != open;
    return 8 + runs * 8 + stored * (wide ? 2 : 1);
}

TEST(Scrollback, Capacity)
{
    struct CASE {
        int lines, capacity;
    } const cases[] = {{0, 0}, {1, 100}, {99, 100}, {100, 100}, {5000, 5000}, {64000, 64000}, {70000, 64000}, {-5, 0}};
    for (CASE const& c : cases) {
        SCROLLBACKBUFFER sb;
        EXPECT_EQ(sb.MaxLinesLimit, -1);
        sb.MakeScrollback(c.lines, nullptr);
        EXPECT_EQ(sb.MaxLinesLimit, c.capacity) << c.lines;
    }
    // Off: nothing is stored.
    SCROLLBACKBUFFER off;
    off.MakeScrollback(0, nullptr);
    Add(off, U"x");
    EXPECT_EQ(off.QueryFilled(), 0);
}

TEST(Scrollback, SameCapacityKeepsOtherDiscards)
{
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(200, nullptr);
    Add(sb, U"kept");
    sb.MakeScrollback(200, nullptr);
    EXPECT_EQ(sb.QueryFilled(), 1);
    sb.MakeScrollback(300, nullptr);
    EXPECT_EQ(sb.QueryFilled(), 0);
}

TEST(Scrollback, FullBufferDropsItsOldestTenthAndMovesIndices)
{
    struct CASE {
        char const* what;
        int selStart, selEnd, view, hover;
        int wantStart, wantEnd, wantView, wantHover;
    } const cases[] = {
        {"selection before the cut", 50, 160, 40, 20, -1, -1, 0, -1},
        {"selection after the cut", 150, 160, 500, 150, 50, 60, 400, 50},
        {"selection ending before the cut", 150, 99, 100, 100, -1, -1, 0, 0},
    };
    for (CASE const& c : cases) {
        SCROLLBACKBUFFER b;
        b.MakeScrollback(1000, nullptr);
        for (int i = 0; i < 1000; ++i)
            Add(b, U"L" + std::u32string(1, U'0' + i % 10));
        b.SelStartLine = c.selStart;
        b.SelEndLine = c.selEnd;
        b.SelStartCol = 3;
        b.SelMode = 2;
        b.HoverLine = c.hover;
        std::vector<VIOCELL> const row = Row(U"new");
        b.RegisterViewer(reinterpret_cast<SCROLLBACKWIN*>(&b)); // the view stays where it is
        b.CurLineIdx = c.view;
        b.AddLine(row.data(), 3, 1);
        EXPECT_EQ(b.QueryFilled(), 901) << c.what;
        EXPECT_EQ(viotest::ScrollbackText(b, 900), "new") << c.what;
        EXPECT_EQ(viotest::ScrollbackText(b, 0), "L0") << c.what << ": lines 0..99 dropped";
        EXPECT_EQ(b.SelStartLine, c.wantStart) << c.what;
        EXPECT_EQ(b.SelEndLine, c.wantEnd) << c.what;
        EXPECT_EQ(b.SelStartCol, 3) << c.what;
        EXPECT_EQ(b.SelMode, 2) << c.what;
        EXPECT_EQ(b.CurLineIdx, c.wantView) << c.what;
        EXPECT_EQ(b.HoverLine, c.wantHover) << c.what;
    }
}

TEST(Scrollback, RowsAreStoredDimmedAndStillAndComeBackAsTheyWere)
{
    FAKESBHOST host;
    SCROLLBACKBUFFER sb(&host);
    sb.MakeScrollback(100, nullptr);
    std::vector<VIOCELL> row = Row(U"abc", VIOATTR_BLINK | VIOATTR_INVERSE);
    row[1].attrib |= VIOATTR_DIM; // dim already on the screen
    sb.AddLine(row.data(), 3, 1);
    std::vector<VIOCELL> const shown = Unpacked(sb, 0);
    ASSERT_EQ(shown.size(), 3u);
    for (VIOCELL const& c : shown)
        EXPECT_EQ(c.attrib, VIOATTR_INVERSE | VIOATTR_DIM);
    VIOCELL* back = nullptr;
    ASSERT_EQ(sb.PopLine(&back, 0), 3);
    EXPECT_EQ(back[0].attrib, VIOATTR_INVERSE) << "the history's dimming comes off, the blink stays off";
    EXPECT_EQ(back[1].attrib, VIOATTR_INVERSE | VIOATTR_DIM) << "the cell's own dimming stays";
    delete[] back;
    EXPECT_EQ(sb.PopLine(&back, 0), -1);
    EXPECT_EQ(back, nullptr);

    host.NoDimSetting = true;
    sb.AddLine(row.data(), 3, 1);
    EXPECT_EQ(Unpacked(sb, 0)[0].attrib, VIOATTR_INVERSE);
}

TEST(Scrollback, PackedRowsExpandToTheCellsStored)
{
    ForEachPackingWay([] {
        FAKESBHOST host;
        host.NoDimSetting = true;
        SCROLLBACKBUFFER sb(&host);
        sb.MakeScrollback(1000, nullptr);
        std::mt19937 rng(17);
        std::vector<std::vector<VIOCELL>> rows;
        // Fixed cases: a blank row, one cell, wide characters, a run of
        // attributes in the middle of blanks, trailing blanks of another colour.
        rows.push_back(Row(std::u32string(80, U' ')));
        rows.push_back(Row(U"x"));
        rows.push_back(Row(U"\u4E2D\uFFF8ab"));
        {
            std::vector<VIOCELL> r = Row(U"     abc      ");
            r[6].attrib = VIOATTR_UNDERLINE;
            r[7].fore = 300;
            rows.push_back(r);
        }
        {
            std::vector<VIOCELL> r = Row(U"text");
            std::vector<VIOCELL> const tail = Row(std::u32string(20, U' '), 0, 7, 4);
            r.insert(r.end(), tail.begin(), tail.end());
            rows.push_back(r);
        }
        // Long runs of one style with a change at every place: a single cell
        // in another colour, or another colour from there on (the runs are
        // looked for eight and four cells at a time).
        for (int at = 1; at < 40; ++at) {
            std::vector<VIOCELL> one = Row(std::u32string(40, U'a'));
            one[size_t(at)].fore = 3;
            rows.push_back(one);
            std::vector<VIOCELL> rest = Row(std::u32string(40, U'b'));
            for (int i = at; i < 40; ++i)
                rest[size_t(i)].fore = 5;
            rows.push_back(rest);
        }
        for (int k = 0; k < 200; ++k) {
            int const n = 1 + int(rng() % 200);
            std::vector<VIOCELL> r;
            for (int i = 0; i < n; ++i) {
                uint32_t const pick = rng();
                uint16_t const c = (pick & 3) == 0 ? uint16_t(0x3000 + pick % 5000) : (pick & 3) == 1 ? 32 : uint16_t(33 + pick % 90);
                uint16_t const attrib = (pick >> 8) % 7 == 0 ? uint16_t(rng() & ~VIOATTR_BLINK) : 0;
                r.push_back(vioutils::MakeCell(c, attrib, (pick >> 12) % 3 ? 7 : int(rng() % 4096), 0,
                                               (pick >> 20) % 11 == 0 ? VIOEXT_LINK : 0));
            }
            rows.push_back(r);
        }
        for (auto const& r : rows)
            sb.AddLine(r.data(), int(r.size()), 0);
        ASSERT_EQ(sb.QueryFilled(), int(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(Same(Unpacked(sb, int(i)), rows[i])) << "row " << i;
            EXPECT_EQ(sb.LineBytes(int(i)), PackedSize(rows[i])) << "row " << i;
        }
        // A plain text row costs far less than its cells.
        SCROLLBACKBUFFER plain;
        plain.MakeScrollback(100, nullptr);
        std::vector<VIOCELL> text = Row(U"The quick brown fox jumps over the lazy dog and so on." + std::u32string(26, U' '));
        plain.AddLine(text.data(), 80, 0);
        EXPECT_EQ(plain.LineBytes(0), 8u + 8u + 54u) << "header, one attribute run, 54 characters";
    });
}

// Rows of every kind packed and unpacked again: runs of styles of every
// attribute bit, extra bit and colour, long and short, characters of one
// byte, of two (about the edges where a pack saturates) and references to
// the table of characters, rows of one kind after the other, trailing
// blanks of the row's style (some blinking) or another, lengths about
// each step of eight and rows too long for a chunk. Each comes back as it
// was written, less blinking; its last cell's wrap mark, its packed size
// and its references (the table's sweep keeps what they mark) are right.
TEST(Scrollback, RandomRowsComeBackAsWritten)
{
    ForEachPackingWay([] {
        FAKESBHOST host;
        host.NoDimSetting = true;
        std::mt19937 rng(2718);
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
        uint16_t const charsOf[][6] = {
            {'a', 'Z', '0', ' ', '~', '!'},             // one byte
            {0xE9, 0xFF, 0x80, 'x', ' ', 0xA0},         // one byte, above ASCII
            {0x100, 0x3B1, 0x2500, 0x4E2D, 'q', ' '},   // two bytes
            {0x7FFF, 0x8000, 0xFFFD, 0xFFFF, 0xF8FF, 0x20}, // where a signed pack saturates
            {0xD800, 0xD9AB, 0xDFFF, 'e', 0xDC00, ' '}, // references to the table
        };
        auto style = [&]() {
            VIOCELL c{};
            c.attrib = pick(3) == 0 ? uint16_t(rng()) : uint16_t(1u << pick(16));
            c.extattr = pick(4) == 0 ? uint8_t(rng()) : 0;
            c.fore = pick(2) ? 7 : pick(4096);
            c.back = pick(2) ? 0 : pick(4096);
            return c;
        };
        auto rowOf = [&](int length) {
            std::vector<VIOCELL> r;
            int const kind = int(pick(5));
            while (int(r.size()) < length) {
                VIOCELL s = style();
                int const run = pick(4) == 0 ? 1 + int(pick(40)) : 1 + int(pick(6));
                for (int i = 0; i < run && int(r.size()) < length; ++i) {
                    s.c = charsOf[pick(3) == 0 ? pick(5) : kind][pick(6)];
                    r.push_back(s);
                }
            }
            // Trailing blanks: the last cell's style, some blinking, or a style
            // of their own.
            int const blanks = pick(3) == 0 ? 0 : int(pick(uint32_t(length) + 1));
            VIOCELL blank = pick(2) ? r.back() : style();
            blank.c = 32;
            for (int i = length - blanks; i < length; ++i) {
                r[size_t(i)] = blank;
                if (pick(4) == 0)
                    r[size_t(i)].attrib ^= VIOATTR_BLINK;
            }
            return r;
        };
        int const lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40, 79, 80, 81, 132, 200, 255, 1500, 2000, 7000};
        SCROLLBACKBUFFER sb(&host);
        sb.MakeScrollback(5000, nullptr);
        std::vector<std::vector<VIOCELL>> rows;
        for (int n = 0; n < 4000; ++n) {
            int const length = n % 50 == 49 ? lengths[pick(std::size(lengths))] : lengths[pick(std::size(lengths) - 3)];
            rows.push_back(rowOf(length));
            sb.AddLine(rows.back().data(), length, 0);
            bool const wrapped = rows.back().back().attrib & VIOATTR_WRAPPED;
            ASSERT_EQ(sb.CountWrappedRows(0, true), wrapped ? 1 : 0) << "row " << n;
        }
        ASSERT_EQ(sb.QueryFilled(), int(rows.size()));
        std::vector<uint64_t> want(VIOCHARS::kCapacity / 64), live(VIOCHARS::kCapacity / 64);
        for (size_t i = 0; i < rows.size(); ++i) {
            std::vector<VIOCELL> still = rows[i];
            for (VIOCELL& c : still) {
                c.attrib &= uint16_t(~VIOATTR_BLINK);
                VIOCHARS::Mark(want, c);
            }
            ASSERT_TRUE(Same(Unpacked(sb, int(i)), still)) << "row " << i << " of " << rows[i].size() << " cells";
            ASSERT_EQ(sb.LineBytes(int(i)), PackedSize(rows[i])) << "row " << i;
        }
        sb.MarkChars(live);
        EXPECT_TRUE(live == want) << "every stored reference is marked";
        // Popped newest first, each row comes back whole.
        for (size_t i = rows.size(); i-- > rows.size() - 300;) {
            VIOCELL* back = nullptr;
            ASSERT_EQ(sb.PopLine(&back, 0), int(rows[i].size()));
            std::vector<VIOCELL> const got(back, back + rows[i].size());
            delete[] back;
            std::vector<VIOCELL> still = rows[i];
            for (VIOCELL& c : still)
                c.attrib &= uint16_t(~VIOATTR_BLINK);
            ASSERT_TRUE(Same(got, still)) << "popped row " << i;
        }
    });
}

// Megabytes of stored rows (a change of colour at every cell, about 2 KB a
// row packed): the store grows over many chunks and more than one arena of
// them, drops its oldest tenth again and again and fills the room that
// frees, and every kept row comes back as it was written.
TEST(Scrollback, ManyMegabytesOfRowsComeBackAfterRepeatedDrops)
{
    FAKESBHOST host;
    host.NoDimSetting = true;
    auto rowFor = [](int n) {
        std::vector<VIOCELL> r;
        for (int i = 0; i < 200; ++i)
            r.push_back(vioutils::MakeCell(uint16_t(33 + (n + i) % 90), 0, (n * 7 + i) % 256, (n + i * 3) % 256));
        return r;
    };
    struct CASE {
        int capacity, written;
    } const cases[] = {{3000, 3000}, {3000, 9500}, {5000, 12000}};
    for (CASE const& c : cases) {
        SCROLLBACKBUFFER sb(&host);
        sb.MakeScrollback(c.capacity, nullptr);
        for (int n = 0; n < c.written; ++n) {
            std::vector<VIOCELL> const r = rowFor(n);
            sb.AddLine(r.data(), int(r.size()), 0);
        }
        int const kept = sb.QueryFilled();
        ASSERT_GT(kept, c.capacity * 9 / 10 - 1) << c.written;
        ASSERT_LE(kept, c.capacity) << c.written;
        EXPECT_GT(sb.MemoryUsed(), size_t(kept) * 1600) << "the rows are as large as meant";
        int const first = c.written - kept;
        for (int line = 0; line < kept; ++line)
            ASSERT_TRUE(Same(Unpacked(sb, line), rowFor(first + line))) << c.written << " line " << line;
    }
}

// The pack takes sixteen cells a step, the cells after the last whole step
// in a step that ends before the row's last cell, and that last cell alone.
// Each kind of change put at every place of rows of every length about
// those steps (with and without trailing blanks after it, after a row of
// the other character width, whose guess the pack starts from) comes back
// as written, in the size the stored form gives it, each way of packing.
TEST(Scrollback, EveryChangeAtEveryPlaceAboutTheStepsPacksAlikeEachWay)
{
    struct KIND {
        char const* what;
        void (*put)(std::vector<VIOCELL>& row, size_t at);
    } const kinds[] = {
        {"one cell of another colour", [](std::vector<VIOCELL>& r, size_t at) { r[at].fore = 3; }},
        {"another colour from there on",
         [](std::vector<VIOCELL>& r, size_t at) {
             for (size_t i = at; i < r.size(); ++i)
                 r[i].back = 5;
         }},
        {"a carriage return's mark", [](std::vector<VIOCELL>& r, size_t at) { r[at].attrib |= VIOATTR_LINEEND; }},
        {"a wrapped mark", [](std::vector<VIOCELL>& r, size_t at) { r[at].attrib |= VIOATTR_WRAPPED; }},
        {"blinking (not a change)", [](std::vector<VIOCELL>& r, size_t at) { r[at].attrib |= VIOATTR_BLINK; }},
        {"a double-width pair",
         [](std::vector<VIOCELL>& r, size_t at) {
             r[at].c = 0x4E2D;
             r[at].attrib |= VIOATTR_DOUBLEWIDTH;
             if (at + 1 < r.size())
                 r[at + 1].c = uint16_t(VIOCHAR_RIGHTHALF);
         }},
        {"a character of two bytes", [](std::vector<VIOCELL>& r, size_t at) { r[at].c = 0x100; }},
        {"a reference to the table of characters", [](std::vector<VIOCELL>& r, size_t at) { r[at].c = 0xD812; }},
        {"a blank", [](std::vector<VIOCELL>& r, size_t at) { r[at].c = 32; }},
    };
    std::vector<int> lengths;
    for (int n = 1; n <= 52; ++n)
        lengths.push_back(n);
    for (int n : {63, 64, 65, 66, 80, 81, 200})
        lengths.push_back(n);
    ForEachPackingWay([&] {
        FAKESBHOST host;
        host.NoDimSetting = true;
        for (KIND const& kind : kinds) {
            for (int const blanks : {0, 1, 17}) {
                SCROLLBACKBUFFER sb(&host);
                sb.MakeScrollback(64000, nullptr);
                std::vector<std::vector<VIOCELL>> rows;
                for (int const n : lengths) {
                    for (int at = 0; at < n; ++at) {
                        // The row before is of the other width than the
                        // row's text (two bytes a character or one).
                        rows.push_back(Row(rows.size() % 4 < 2 ? U"\u3042x" : U"ab"));
                        // Its text of one byte a character or two, by turns.
                        bool const narrow = (at + n) % 2 != 0;
                        std::vector<VIOCELL> r;
                        for (int i = 0; i < n; ++i)
                            r.push_back(vioutils::MakeCell(uint16_t(narrow ? 'a' + i % 26 : 0x3041 + i % 80), 0, 7, 0));
                        kind.put(r, size_t(at));
                        std::vector<VIOCELL> const tail = Row(std::u32string(size_t(blanks), U' '));
                        r.insert(r.end(), tail.begin(), tail.end());
                        rows.push_back(r);
                    }
                }
                for (auto const& r : rows)
                    sb.AddLine(r.data(), int(r.size()), 0);
                ASSERT_EQ(sb.QueryFilled(), int(rows.size())) << kind.what;
                for (size_t i = 0; i < rows.size(); ++i) {
                    std::vector<VIOCELL> still = rows[i];
                    for (VIOCELL& c : still)
                        c.attrib &= uint16_t(~VIOATTR_BLINK);
                    ASSERT_TRUE(Same(Unpacked(sb, int(i)), still))
                        << kind.what << ", " << blanks << " blanks, row " << i << " of " << rows[i].size() << " cells";
                    ASSERT_EQ(sb.LineBytes(int(i)), PackedSize(rows[i]))
                        << kind.what << ", " << blanks << " blanks, row " << i << " of " << rows[i].size() << " cells";
                }
            }
        }
    });
}

// A short text at the start of a wider row (a line of a few characters and
// its carriage return's mark, the blanks of the row after them) is packed
// in one step that reads on into the blanks: whatever those blanks are
// (the text's style, blinking, another colour, a mark of their own), the
// row comes back as it was and its size leaves out only the blanks that
// repeat the last cell.
TEST(Scrollback, ShortTextsInWiderRowsPackAlikeEachWay)
{
    struct TAIL {
        char const* what;
        void (*put)(std::vector<VIOCELL>& row, size_t text);
    } const tails[] = {
        {"blanks of the text's style", [](std::vector<VIOCELL>&, size_t) {}},
        {"a carriage return's mark after the text",
         [](std::vector<VIOCELL>& r, size_t text) { r[text].attrib |= VIOATTR_LINEEND; }},
        {"blinking blanks",
         [](std::vector<VIOCELL>& r, size_t text) {
             for (size_t i = text; i < r.size(); i += 2)
                 r[i].attrib |= VIOATTR_BLINK;
         }},
        {"blanks of another colour",
         [](std::vector<VIOCELL>& r, size_t text) {
             for (size_t i = text; i < r.size(); ++i)
                 r[i].back = 4;
         }},
        {"a marked blank at the row's end", [](std::vector<VIOCELL>& r, size_t) { r.back().attrib |= VIOATTR_WRAPPED; }},
        {"a character at the row's end", [](std::vector<VIOCELL>& r, size_t) { r.back().c = 'z'; }},
        {"a double-width pair ending the text",
         [](std::vector<VIOCELL>& r, size_t text) {
             if (text >= 2) {
                 r[text - 2] = vioutils::MakeCell(0x4E2D, VIOATTR_DOUBLEWIDTH, 7, 0);
                 r[text - 1] = vioutils::MakeCell(uint16_t(VIOCHAR_RIGHTHALF), VIOATTR_DOUBLEWIDTH, 7, 0);
             }
         }},
    };
    ForEachPackingWay([&] {
        FAKESBHOST host;
        host.NoDimSetting = true;
        for (TAIL const& tail : tails) {
            for (bool const wide : {false, true}) {
                SCROLLBACKBUFFER sb(&host);
                sb.MakeScrollback(64000, nullptr);
                std::vector<std::vector<VIOCELL>> rows;
                for (int const width : {16, 17, 18, 24, 80}) {
                    for (int text = 0; text <= std::min(width - 1, 20); ++text) {
                        std::vector<VIOCELL> r = Row(std::u32string(size_t(width), U' '));
                        for (int i = 0; i < text; ++i)
                            r[size_t(i)].c = uint16_t(wide ? 0x3B1 + i : 'a' + i);
                        // A change of colour inside the text, where it has room.
                        if (text > 5)
                            r[3].fore = 2;
                        tail.put(r, size_t(text));
                        rows.push_back(r);
                    }
                }
                for (auto const& r : rows)
                    sb.AddLine(r.data(), int(r.size()), 0);
                ASSERT_EQ(sb.QueryFilled(), int(rows.size())) << tail.what;
                for (size_t i = 0; i < rows.size(); ++i) {
                    std::vector<VIOCELL> still = rows[i];
                    for (VIOCELL& c : still)
                        c.attrib &= uint16_t(~VIOATTR_BLINK);
                    EXPECT_TRUE(Same(Unpacked(sb, int(i)), still)) << tail.what << ", row " << i << (wide ? " wide" : "");
                    EXPECT_EQ(sb.LineBytes(int(i)), PackedSize(rows[i])) << tail.what << ", row " << i << (wide ? " wide" : "");
                }
            }
        }
    });
}

// A full buffer drops its oldest tenth again and again while rows are
// popped and added between (as a re-wrap does): the chunks the dropped rows
// held are given back, so the store holds no more after many drops than
// after the first few, and every kept row is still whole.
TEST(Scrollback, RepeatedDropsGiveTheirChunksBack)
{
    FAKESBHOST host;
    host.NoDimSetting = true;
    auto rowFor = [](int n) {
        std::vector<VIOCELL> r = Row(std::u32string(size_t(20 + n % 150), U'a' + char32_t(n % 26)) +
                                     std::u32string(size_t(30), U' '));
        r[size_t(n % 20)].fore = 2;
        return r;
    };
    SCROLLBACKBUFFER sb(&host);
    sb.MakeScrollback(1000, nullptr);
    size_t early = 0, late = 0;
    int written = 0;
    for (int n = 0; n < 60000; ++n) {
        std::vector<VIOCELL> const r = rowFor(n);
        sb.AddLine(r.data(), int(r.size()), 0);
        ++written;
        if (n % 7 == 3) {
            VIOCELL* back = nullptr;
            ASSERT_EQ(sb.PopLine(&back, 0), int(r.size()));
            delete[] back;
            --written;
            sb.AddLine(r.data(), int(r.size()), 0);
            ++written;
        }
        if (n < 5000)
            early = std::max(early, sb.MemoryUsed());
        else
            late = std::max(late, sb.MemoryUsed());
    }
    EXPECT_LE(late, early + 2 * 64 * 1024) << "the store does not grow with the drops";
    int const kept = sb.QueryFilled();
    ASSERT_GE(kept, 900);
    for (int line = 0; line < kept; ++line)
        ASSERT_TRUE(Same(Unpacked(sb, line), rowFor(60000 - kept + line))) << "line " << line;
}

TEST(Scrollback, LongRowsAndBadLengths)
{
    testutil::ASSERTRECORDER recorder;
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(100, nullptr);
    std::vector<VIOCELL> huge = Row(std::u32string(70000, U'x'));
    sb.AddLine(huge.data(), 70000, 0);
    EXPECT_EQ(sb.LineLength(0), 65535) << "cut to what a row's length holds";
    sb.AddLine(huge.data(), 0, 0);
    EXPECT_EQ(sb.QueryFilled(), 1) << "a row of no cells is not stored";
    sb.AddLine(huge.data(), -3, 0);
    EXPECT_EQ(sb.QueryFilled(), 1);
    auto const reports = recorder.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Condition, "FALSE");
}

TEST(Scrollback, PopFullWrappedLineJoinsWrappedRows)
{
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(100, nullptr);
    Add(sb, U"older");
    std::vector<VIOCELL> a = Row(U"abc"), b = Row(U"def"), c = Row(U"gh");
    a[2].attrib |= VIOATTR_WRAPPED;
    b[2].attrib |= VIOATTR_WRAPPED;
    b[0].extattr = VIOEXT_LINK;
    sb.AddLine(a.data(), 3, 0);
    sb.AddLine(b.data(), 3, 0);
    sb.AddLine(c.data(), 2, 0);
    // With onlyWrapped and a newest row that does not end wrapped: nothing.
    VIOCELL* cells = nullptr;
    EXPECT_EQ(sb.PopFullWrappedLine(&cells, 1), 0);
    EXPECT_EQ(cells, nullptr);
    EXPECT_EQ(sb.QueryFilled(), 4);
    EXPECT_EQ(sb.CountWrappedRows(10, false), 3);
    EXPECT_EQ(sb.CountWrappedRows(1, false), 2) << "counting stops past the limit";
    ASSERT_EQ(sb.PopFullWrappedLine(&cells, 0), 8);
    std::u32string text;
    for (int i = 0; i < 8; ++i) {
        text.push_back(cells[i].c);
        EXPECT_EQ(cells[i].attrib, 0) << "marks and dimming cleared";
        EXPECT_EQ(cells[i].extattr, 0) << "link highlight cleared";
    }
    delete[] cells;
    EXPECT_EQ(text, U"abcdefgh");
    EXPECT_EQ(sb.QueryFilled(), 1);
    // The newest row ending wrapped is taken with onlyWrapped.
    sb.AddLine(a.data(), 3, 0);
    EXPECT_EQ(sb.PopFullWrappedLine(nullptr, 1), 3);
    EXPECT_EQ(sb.QueryFilled(), 1);
}

TEST(Scrollback, NotificationsAndTheViewPosition)
{
    FAKESBHOST host;
    SCROLLBACKBUFFER sb(&host);
    sb.MakeScrollback(100, nullptr);
    Add(sb, U"a");
    EXPECT_EQ(host.MenuUpdates, 1) << "the first line makes the commands available";
    EXPECT_EQ(host.PendingUpdates, 1);
    EXPECT_EQ(sb.CurLineIdx, 1) << "the view follows the live screen";
    std::vector<VIOCELL> row = Row(U"b");
    sb.AddLine(row.data(), 1, 0);
    EXPECT_EQ(host.PendingUpdates, 1) << "only the batch's last row notifies";
    EXPECT_EQ(host.MenuUpdates, 1);
    sb.RegisterViewer(reinterpret_cast<SCROLLBACKWIN*>(&host));
    sb.CurLineIdx = 0;
    Add(sb, U"c");
    EXPECT_EQ(host.ViewerMessages, (std::vector<int>{1025}));
    EXPECT_EQ(sb.CurLineIdx, 0) << "a viewer keeps its place";
    // Popping moves an index that points past the end.
    sb.CurLineIdx = 3;
    sb.HoverLine = 2;
    sb.PopLine(nullptr, 0);
    EXPECT_EQ(sb.CurLineIdx, 1);
    EXPECT_EQ(sb.HoverLine, -1);
    // A peek changes nothing.
    sb.CurLineIdx = 2;
    EXPECT_EQ(sb.PopLine(nullptr, 1), 1);
    EXPECT_EQ(sb.CurLineIdx, 2);
    sb.ClearAll();
    EXPECT_EQ(sb.QueryFilled(), 0);
    EXPECT_EQ(sb.CurLineIdx, 0);
}

// Rows added in a batch (a pass of the session over received data) are told
// of once, at the outermost batch's end, to the viewer where one is open,
// else to the scroll bar; the view still follows the live screen at once.
TEST(Scrollback, BatchTellsOfItsRowsOnceAtItsEnd)
{
    struct CASE {
        char const* What;
        bool Viewer;
        int Depth;                        // batches opened, nested
        std::vector<signed char> Notify;  // one row each
        int Notices;                      // at the outermost end
    };
    CASE const cases[] = {
        {"rows that each ask", false, 1, {1, 1, 1, 1}, 1},
        {"only the last asks", false, 1, {0, 0, 1}, 1},
        {"none asks", false, 1, {0, 0}, 0},
        {"no rows", false, 1, {}, 0},
        {"nested batches", false, 3, {1, 0, 1}, 1},
        {"with a viewer", true, 1, {1, 1}, 1},
        {"with a viewer, nested", true, 2, {0, 1}, 1},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        FAKESBHOST host;
        SCROLLBACKBUFFER sb(&host);
        sb.MakeScrollback(100, nullptr);
        if (c.Viewer)
            sb.RegisterViewer(reinterpret_cast<SCROLLBACKWIN*>(&host));
        host.ViewerMessages.clear();
        std::vector<VIOCELL> const row = Row(U"row");
        for (int i = 0; i < c.Depth; ++i)
            sb.BeginBatch();
        for (signed char n : c.Notify)
            sb.AddLine(row.data(), int(row.size()), n);
        EXPECT_EQ(sb.QueryFilled(), int(c.Notify.size()));
        if (!c.Viewer && !c.Notify.empty() && c.Notify.back())
            EXPECT_EQ(sb.CurLineIdx, sb.QueryFilled()) << "the view follows before the notice";
        for (int i = c.Depth; i > 0; --i) {
            EXPECT_EQ(host.PendingUpdates, 0) << "open batches left: " << i;
            EXPECT_TRUE(host.ViewerMessages.empty()) << "open batches left: " << i;
            sb.EndBatch();
        }
        EXPECT_EQ(host.PendingUpdates, c.Viewer ? 0 : c.Notices);
        EXPECT_EQ(host.ViewerMessages.size(), size_t(c.Viewer ? c.Notices : 0));
        EXPECT_EQ(host.MenuUpdates, c.Notify.empty() ? 0 : 1) << "the commands' notice is never held";
        // After the batch a row tells of itself at once again, and an end
        // without a start is nothing.
        sb.EndBatch();
        int const before = host.PendingUpdates + int(host.ViewerMessages.size());
        sb.AddLine(row.data(), int(row.size()), 1);
        EXPECT_EQ(host.PendingUpdates + int(host.ViewerMessages.size()), before + 1);
    }
}

// A batch belongs to its thread: a row another thread adds meanwhile is
// told of at once; a start for a second buffer while the first one's batch
// is open, and its end, are nothing.
TEST(Scrollback, BatchIsTheStartingThreadsAlone)
{
    FAKESBHOST host, otherHost;
    SCROLLBACKBUFFER sb(&host), other(&otherHost);
    sb.MakeScrollback(100, nullptr);
    other.MakeScrollback(100, nullptr);
    std::vector<VIOCELL> const row = Row(U"row");
    sb.BeginBatch();
    std::thread([&] { sb.AddLine(row.data(), int(row.size()), 1); }).join();
    EXPECT_EQ(host.PendingUpdates, 1) << "another thread's row";
    sb.AddLine(row.data(), int(row.size()), 1);
    EXPECT_EQ(host.PendingUpdates, 1) << "the batch's own row waits";
    other.BeginBatch();
    other.AddLine(row.data(), int(row.size()), 1);
    EXPECT_EQ(otherHost.PendingUpdates, 1) << "the second buffer's row is told at once";
    other.EndBatch();
    EXPECT_EQ(host.PendingUpdates, 1) << "the second buffer's end leaves the first batch open";
    sb.EndBatch();
    EXPECT_EQ(host.PendingUpdates, 2);
    EXPECT_EQ(otherHost.PendingUpdates, 1);
    EXPECT_EQ(sb.QueryFilled(), 2);
}

// The dimming setting is read when a batch starts: a change in the middle
// holds from the next batch.
TEST(Scrollback, BatchReadsTheDimmingSettingAtItsStart)
{
    FAKESBHOST host;
    SCROLLBACKBUFFER sb(&host);
    sb.MakeScrollback(100, nullptr);
    std::vector<VIOCELL> const row = Row(U"x");
    auto dimmed = [&](int line) { return (Unpacked(sb, line)[0].attrib & VIOATTR_DIM) != 0; };
    sb.BeginBatch();
    host.NoDimSetting = true;
    sb.AddLine(row.data(), 1, 1);
    sb.EndBatch();
    EXPECT_TRUE(dimmed(0));
    sb.BeginBatch();
    host.NoDimSetting = false;
    sb.AddLine(row.data(), 1, 1);
    sb.EndBatch();
    EXPECT_FALSE(dimmed(1));
    sb.AddLine(row.data(), 1, 1);
    EXPECT_TRUE(dimmed(2)) << "outside a batch the setting is read for each row";
}

TEST(Scrollback, RecordingCanBeSuspended)
{
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(100, nullptr);
    SCROLLBACKBUFFER::RecordingSuspended = true;
    Add(sb, U"lost");
    SCROLLBACKBUFFER::RecordingSuspended = false;
    Add(sb, U"kept");
    EXPECT_EQ(sb.QueryFilled(), 1);
}

TEST(Scrollback, HoverLinkIsShownOnTheLine)
{
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(100, nullptr);
    Add(sb, U"go http://a.b now");
    sb.SetHoverLink(0, 3, 12);
    std::vector<VIOCELL> const cells = Unpacked(sb, 0);
    for (int i = 0; i < int(cells.size()); ++i)
        EXPECT_EQ(bool(cells[size_t(i)].extattr & VIOEXT_LINK), i >= 3 && i <= 12) << i;
    wchar_t text[8];
    EXPECT_EQ(sb.UnpackLine(0, text, 8), 7);
    EXPECT_EQ(std::wstring(text), L"go http");
}

TEST(Scrollback, SavingWritesLinesThenTheScreen)
{
    testutil::TempDir dir;
    viotest::SCREEN s(10, 2, 100);
    s.SbHost.EditFile_ = dir.file("scroll.txt");
    // An empty buffer still writes the screen rows.
    s.Scrollback.SaveScrollbackDataToDestination(0);
    EXPECT_EQ(testutil::ReadFile(dir.file("scroll.txt")), "\n\n");
    // The file is UTF-8: characters beyond U+FFFF and marks are kept, in
    // the stored lines and on the screen.
    std::wstring const t = L"one \t\r\n\u20AC\u4E2Dx\U0001F600e\u0301\r\nlast\U0001D400";
    s.Vio.conputws(t.c_str(), long(t.size()));
    s.Scrollback.SaveScrollbackDataToDestination(0);
    EXPECT_EQ(testutil::ReadFile(dir.file("scroll.txt")), "\none\n\u20AC\u4E2Dx\U0001F600e\u0301\nlast\U0001D400");
    s.Scrollback.SaveScrollbackDataToDestination(1);
    EXPECT_EQ(s.SbHost.Edited, (std::vector<std::string>{dir.file("scroll.txt")}));
    // The clipboard gets every character, and no file is touched for it.
    std::remove(dir.file("scroll.txt").c_str());
    s.Scrollback.SaveScrollbackDataToDestination(2);
    EXPECT_EQ(s.SbHost.Clipboard, "\none\n\u20AC\u4E2Dx\U0001F600e\u0301\nlast\U0001D400");
    EXPECT_EQ(s.SbHost.ClipboardCodePage, UNICODE_CPUTF8);
    EXPECT_TRUE(testutil::ReadFile(dir.file("scroll.txt")).empty());
    // A file that cannot be opened is reported by name.
    s.SbHost.EditFile_ = dir.file("no/such/folder.txt");
    s.Scrollback.SaveScrollbackDataToDestination(0);
    EXPECT_EQ(s.SbHost.FileErrors, (std::vector<std::string>{dir.file("no/such/folder.txt")}));
    // So is one that takes nothing (a full disk), with lines enough to fill
    // the stream's buffer before the close.
    std::wstring const many = std::wstring(9, L'x') + L"\r\n";
    for (int i = 0; i < 100; ++i)
        s.Vio.conputws(many.c_str(), long(many.size()));
    s.SbHost.EditFile_ = "/dev/full";
    s.SbHost.FileErrors.clear();
    s.Scrollback.SaveScrollbackDataToDestination(1);
    EXPECT_EQ(s.SbHost.FileErrors, (std::vector<std::string>{"/dev/full"}));
    EXPECT_EQ(s.SbHost.Edited.size(), 1u) << "nothing opened in the editor";
}

TEST(Scrollback, ScrollBarRange)
{
    viotest::SCREEN s(10, 24, 100);
    s.Scrollback.CurLineIdx = 0;
    std::wstring const t = L"a\nb\nc\n";
    for (int i = 0; i < 10; ++i)
        s.Vio.conputws(t.c_str(), long(t.size()));
    int const n = s.Scrollback.QueryFilled();
    ASSERT_GT(n, 0);
    s.Scrollback.SetScrollbars(*reinterpret_cast<SCROLLBAR*>(&s), -1);
    EXPECT_EQ(s.SbHost.Bar, (std::vector<int>{n, 24, 0, 24 + n - 1}));
}

TEST(Scrollback, WriterAndReaderThreads)
{
    // Rows arrive on one thread while the main thread reads, pops and
    // clears; nothing may crash or tear.
    SCROLLBACKBUFFER sb;
    sb.MakeScrollback(100, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<VIOCELL> row = Row(U"0123456789012345678901234567890123456789");
        for (int i = 0; i < 20000 && !stop; ++i) {
            row[0].c = uint16_t('a' + i % 26);
            sb.AddLine(row.data(), 40, i % 10 == 0);
        }
    });
    VIOCELL cells[64];
    for (int i = 0; i < 5000; ++i) {
        int const n = sb.QueryFilled();
        if (n > 0)
            sb.UnpackLine(i % n, cells, 64);
        if (i % 97 == 0)
            delete[] [&] { VIOCELL* p = nullptr; sb.PopFullWrappedLine(&p, 0); return p; }();
        if (i % 1000 == 999)
            sb.ClearAll();
    }
    stop = true;
    writer.join();
    EXPECT_LE(sb.QueryFilled(), 100);
}

} // namespace
