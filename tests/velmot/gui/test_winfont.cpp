// Fonts: description texts, loading and measuring, the fixed-pitch cell
// grid, LoadFixedFontW's exact and near matches, the name rules, the
// fixed-pitch lists with their cache file, and controls' fonts.
#include "platform/draw/bitmap.h"
#include "platform/draw/font.h"
#include "platform/draw/viewsupport.h"
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"
#include "tests/velmot/gui/guitest.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfont.h"
#include "velmot/gui/winfontlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <map>
#include <vector>

namespace {

// Converts to UTF-8 so wide names compare and print as std::string in the checks.
std::string Utf8(WSTRING const& w) { return w.AsUtf8().Buf(); }

// A WINDC over a small bitmap, for loading, selecting and measuring.
class FontDc : public ::testing::Test {
protected:
    // The bitmap is declared before dc, so it is built first and dc can take its rect. 300 by 60
    // pixels holds a run of eleven cells of the sizes used here.
    MEMORYBITMAP bitmap{300, 60};
    WINDC dc{bitmap, bitmap.GetRect(), true};
};

// Empties the process-wide lists, so each test builds them afresh.
void ForgetFontLists()
{
    // Fontlist holds the regular fixed-pitch entries, FontlistBold the bold ones, and
    // FontlistFilter the families found not fixed. All three outlive a test unless emptied.
    WINDOWFONT::Fontlist.DeleteAllItems();
    WINDOWFONT::FontlistBold.DeleteAllItems();
    WINDOWFONT::FontlistFilter.DeleteAllItems();
}

// Copies a WSTRINGARRAY into a vector of UTF-8 strings so whole lists can be compared and printed
// by gtest.
std::vector<std::string> Items(WSTRINGARRAY const& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.NumItems(); ++i)
        out.push_back(Utf8(*list[i]));
    return out;
}

} // namespace

TEST_F(FontDc, DescriptionTextsGiveNameSizeAndFlags)
{
    struct Case {
        const wchar_t* spec;
        const char* name;
        int size;
        bool bold, italic, fixed;
        int smoothing;
    };
    // Standard names map to a substitute family with a larger size: 9 becomes 13, 7 becomes 11, 8
    // becomes 12, and the lower-case name matches too. Only the flag letters differ between some
    // rows. "D" turns 8 into 12 for a real family. "a" gives smoothing -1 and "A" gives +1, and in
    // "12Aa" the later letter wins. "F" and "f" both mark fixed. The name is split at the first
    // dot only, so it may hold further dots.
    const Case cases[] = {
        {L"9.MS Shell Dlg", "Lucida Grande", 13, false, false, false, 0},
        {L"7B.Helv", "Lucida Grande", 11, true, false, false, 0},
        {L"8.helv", "Lucida Grande", 12, false, false, false, 0},
        {L"8.Monaco", "Monaco", 8, false, false, false, 0},
        {L"8D.Monaco", "Monaco", 12, false, false, false, 0},
        {L"12aF.Monaco", "Monaco", 12, false, false, true, -1},
        {L"12AF.Monaco", "Monaco", 12, false, false, true, 1},
        {L"12Aa.Monaco", "Monaco", 12, false, false, false, -1},
        {L"12bi.Courier New", "Courier New", 12, true, true, false, 0},
        {L"10f.Font.With.Dots", "Font.With.Dots", 10, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(WSTRING(c.spec)));
        COREFONT* font = dc.LoadFontW(c.spec);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(Utf8(font->Name), c.name);
        EXPECT_EQ(font->Size, c.size);
        EXPECT_EQ(font->Bold, c.bold);
        EXPECT_EQ(font->Italic, c.italic);
        EXPECT_EQ(font->Fixed, c.fixed);
        EXPECT_EQ(font->Smoothing, c.smoothing);
        EXPECT_EQ(font->CodePage, 1252);
        dc.DestroyFont(font);
    }
    // The parts before the standard names are resolved.
    FONTSPEC parsed = ParseFontSpec(L"12BaF.Some Family");
    EXPECT_EQ(Utf8(parsed.Prefix), "12BaF");
    EXPECT_EQ(Utf8(parsed.Name), "Some Family");
    EXPECT_EQ(parsed.Size, 12);
    EXPECT_EQ(Utf8(ParseFontSpec(L"12").Name), "");
}

TEST_F(FontDc, FontsThatCannotBeMadeGiveNoHandle)
{
    // A missing name, a size of zero, a negative size and a size too large to hold all give no
    // font, as do null texts of either width. DestroyFont on null returns 1.
    EXPECT_EQ(dc.LoadFontW(L"12"), nullptr);              // no name
    EXPECT_EQ(dc.LoadFontW(L"0.DejaVu Sans"), nullptr);   // no size
    EXPECT_EQ(dc.LoadFontW(L"-5.DejaVu Sans"), nullptr);
    EXPECT_EQ(dc.LoadFontW(L"99999999999.DejaVu Sans"), nullptr);
    EXPECT_EQ(dc.LoadFontW(static_cast<wchar_t const*>(nullptr)), nullptr);
    EXPECT_EQ(dc.LoadFont(static_cast<char const*>(nullptr)), nullptr);
    EXPECT_EQ(dc.DestroyFont(nullptr), 1);
}

TEST_F(FontDc, StandardAndSubstitutedNamesReachInstalledFamilies)
{
    struct Case {
        const char* spec;
        const char* nameSize;
    };
    // GetFontnamesize reports the family actually loaded with the scaled size. For example, "9.MS
    // Shell Dlg" comes back as size 13 of the substitute, and an installed family comes back
    // unchanged.
    const Case cases[] = {
        {"9.MS Shell Dlg", "13.DejaVu Sans"},
        {"12.Monaco", "12.DejaVu Sans Mono"},
        {"10.Courier", "10.DejaVu Sans Mono"},
        {"11.DejaVu Serif", "11.DejaVu Serif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        COREFONT* font = dc.LoadFont(c.spec);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(std::string(font->GetFontnamesize().Buf()), c.nameSize);
        dc.DestroyFont(font);
    }
    // The default description is the standard name before substitution, not the family it loads.
    EXPECT_EQ(std::string(WINDC::GetDefaultFontnamesize().Buf()), "9.MS Shell Dlg");
}

TEST_F(FontDc, LayoutFindsRealFixedPitchAndRoundsTheCell)
{
    // DejaVu Sans Mono at 15 pixels advances 9.03 pixels: fixed-pitch,
    // rounded to a cell of 9 by an extra advance of -0.03.
    COREFONT* mono = dc.LoadFont("15.DejaVu Sans Mono");
    ASSERT_NE(mono, nullptr);
    dc.SelectFont(mono);
    ASSERT_NE(dc.hFontContext, nullptr);
    // The advance of "M" is the reference against which the context's cell width and extra advance
    // are checked.
    const double advance = mono->FontRef->Advance(U'M');
    EXPECT_TRUE(dc.hFontContext->IsRealFixed);
    EXPECT_EQ(dc.hFontContext->CellWidth, int(std::floor(advance + 0.5)));
    EXPECT_NEAR(dc.hFontContext->ExtraAdvance, std::floor(advance + 0.5) - advance, 1e-4);
    plat::FontMetrics m = mono->FontRef->Metrics();
    // The cell height is ascent plus descent truncated to int, and the descent is truncated the
    // same way.
    EXPECT_EQ(dc.hFontContext->CellHeight, int(m.ascent + m.descent));
    EXPECT_EQ(dc.hFontContext->Descent, int(m.descent));
    wchar_t name[64];
    dc.GetFontnameW(name, 64);
    EXPECT_EQ(Utf8(WSTRING(name)), "DejaVu Sans Mono");
    char bytes[8];
    // An 8-byte buffer holds seven characters and the terminator, so the name is cut to its first
    // seven characters, trailing space included.
    dc.GetFontname(bytes, sizeof bytes);
    EXPECT_STREQ(bytes, "DejaVu "); // cut to the buffer
    dc.DeselectFont(mono);
    dc.DestroyFont(mono);

    // A proportional family is not marked fixed and gets no extra advance. Its cell width is only
    // bounded, between 5 and 15 at 15 pixels.
    COREFONT* sans = dc.LoadFont("15.DejaVu Sans");
    dc.SelectFont(sans);
    EXPECT_FALSE(dc.hFontContext->IsRealFixed);
    EXPECT_EQ(dc.hFontContext->ExtraAdvance, 0.0f);
    EXPECT_GT(dc.hFontContext->CellWidth, 5);
    EXPECT_LT(dc.hFontContext->CellWidth, 15);
    dc.DeselectFont(sans);
    dc.DestroyFont(sans);
}

// A font's metrics are worked out once for the process: each new font of a
// name, size and weight gets its own, whatever was measured before it.
TEST_F(FontDc, EveryFontGetsTheMetricsOfItsOwnNameSizeAndWeight)
{
    // The specs differ in size, weight, family or the F flag. The second round loads each one
    // after all the others have been measured, so metrics reused from another font would show up
    // there.
    char const* const specs[] = {"15.DejaVu Sans Mono", "16.DejaVu Sans Mono", "15B.DejaVu Sans Mono",
                                 "15.DejaVu Sans",      "15B.DejaVu Sans",     "15.DejaVu Serif",
                                 "30.DejaVu Sans Mono", "15F.DejaVu Sans Mono"};
    std::map<std::string, int> widths;
    for (int round = 0; round < 2; ++round) {
        for (char const* spec : specs) {
            SCOPED_TRACE(std::string(spec) + (round ? " again" : ""));
            COREFONT* font = dc.LoadFont(spec);
            ASSERT_NE(font, nullptr);
            dc.SelectFont(font);
            ASSERT_NE(dc.hFontContext, nullptr);
            plat::FontMetrics const m = font->FontRef->Metrics();
            EXPECT_EQ(dc.hFontContext->CellHeight, int(m.ascent + m.descent));
            EXPECT_EQ(dc.hFontContext->Descent, int(m.descent));
            double const advance = font->FontRef->Advance(U'M');
            // Only the monospaced family measures as fixed-pitch, including the spec with the F
            // flag. The rounding rule for the cell width is checked only for those.
            bool const fixed = std::string(spec).find("Mono") != std::string::npos;
            EXPECT_EQ(dc.hFontContext->IsRealFixed, fixed);
            if (fixed)
                EXPECT_EQ(dc.hFontContext->CellWidth, int(std::floor(advance + 0.5)));
            widths[spec] = dc.hFontContext->CellWidth;
            dc.DeselectFont(font);
            dc.DestroyFont(font);
        }
    }
    // The bold face of a proportional family is wider on average.
    EXPECT_GT(widths["15B.DejaVu Sans"], widths["15.DejaVu Sans"]);
}

TEST_F(FontDc, FixedPitchFontsPutEveryCharacterOnTheCellGrid)
{
    // Eleven bars: each one starts exactly one cell after the one before,
    // with no fractional drift along the run.
    for (const char* spec : {"15F.DejaVu Sans Mono", "13F.DejaVu Sans Mono", "15.DejaVu Sans Mono"}) {
        SCOPED_TRACE(spec);
        // The bitmap is cleared before each spec so bars drawn for the previous one are not
        // counted.
        dc.ClearRect(nullptr);
        COREFONT* font = dc.LoadFont(spec);
        dc.SelectFont(font);
        dc.TextColor = 0;
        const int cell = dc.GetFontSize().cx;
        POINT end{};
        dc.StringOutW(3, 5, L"|||||||||||", -1, &end);
        // The end point advances by exactly eleven cells, e.g. 3 + 11 × 9 = 102 for a 9-pixel
        // cell, with no fractional remainder.
        EXPECT_EQ(end.x, 3 + 11 * cell);
        const plat::Bitmap& b = *bitmap.GetBitmap();
        std::vector<int> starts;
        // A column starts a bar when any of its pixels has alpha above 127 and the column to its
        // left has none. Column 0 has no left neighbour, so any ink there starts a bar.
        for (int x = 0; x < 300; ++x) {
            bool ink = false, before = false;
            for (int y = 0; y < 60; ++y) {
                ink = ink || guitest::Alpha(b.Pixel(x, y)) > 127;
                before = before || (x > 0 && guitest::Alpha(b.Pixel(x - 1, y)) > 127);
            }
            if (ink && !before)
                starts.push_back(x);
        }
        ASSERT_EQ(starts.size(), 11u);
        // Equal gaps of one cell between all eleven starts show that no fractional advance piles
        // up along the run; the spec without "F" must keep the grid too.
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], cell) << i;
        dc.DeselectFont(font);
        dc.DestroyFont(font);
    }
}

TEST_F(FontDc, SelectionMisuseIsReported)
{
    COREFONT* a = dc.LoadFont("12.DejaVu Sans");
    COREFONT* b = dc.LoadFont("12.DejaVu Serif");
    testutil::ASSERTRECORDER recorder;
    // Selecting into an empty context reports nothing. Selecting b over a reports two conditions,
    // and deselecting a while b is selected reports a third.
    dc.SelectFont(a);
    EXPECT_EQ(recorder.Count(), 0u);
    dc.SelectFont(b);
    dc.DeselectFont(a);
    auto seen = recorder.Take();
    std::vector<std::string> conditions;
    for (auto& s : seen)
        conditions.push_back(s.Condition);
    EXPECT_EQ(conditions, (std::vector<std::string>{"this->hFont == NULL", "this->hFontContext == NULL",
                                                    "this->hFont == font"}));
    // The mismatched deselect still leaves the context with no font.
    EXPECT_EQ(dc.hFont, nullptr);
    // Deselecting when nothing is selected reports at least once. The recorder is then emptied so
    // the next count covers GetFontSize alone, which reports twice with no font selected.
    dc.DeselectFont(b);
    EXPECT_GE(recorder.Count(), 1u);
    recorder.Take();
    dc.GetFontSize();
    EXPECT_EQ(recorder.Take().size(), 2u);
    dc.DestroyFont(a);
    dc.DestroyFont(b);
}

TEST(WindowFont, LoadReplacesTheHeldFont)
{
    // The holder converts to COREFONT* and starts out holding none.
    WINDOWFONT holder;
    EXPECT_EQ(static_cast<COREFONT*>(holder), nullptr);
    EXPECT_TRUE(holder.Load("12.DejaVu Sans"));
    COREFONT* first = holder;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Size, 12);
    // Load replaces the held font: the standard name with size 7 and "B" is held afterwards at
    // size 11.
    EXPECT_TRUE(holder.Load("7B.Helv"));
    EXPECT_EQ(static_cast<COREFONT*>(holder)->Size, 11);
    // A failed load returns false and leaves nothing held; the font held before is not kept.
    EXPECT_FALSE(holder.Load("0.x"));
    EXPECT_EQ(static_cast<COREFONT*>(holder), nullptr);
}

TEST(WindowFont, NameRulesExcludeFamiliesWithoutMeasuring)
{
    struct Case {
        const char* name;
        bool excluded;
    };
    // The rules look at the name only, with no font loaded. Pairs of near names fall on both
    // sides, and the lower-case name of an excluded family passes because matching is
    // case-sensitive.
    const Case cases[] = {
        {"Arial Black", true},        {"Hiragino Kaku Gothic Pro", true}, {"#Hidden", true},
        {".LastResort", true},        {"OCR A Std", false},               {"Letter Gothic Std", true},
        {"Apple Braille", true},      {"ITC Thing", false},               {"A ITC Thing", true},
        {"Zapfino LET", true},        {"Menlo BoxDrawing", true},         {"Gill Sans MT", true},
        {"Brush Script", true},       {"DejaVu Sans Mono", false},        {"Monaco", false},
        {"arial", false}, // case-sensitive, as the rules are
    };
    for (const Case& c : cases)
        EXPECT_EQ(WINDOWFONT::IsBlacklistedByName(STRING(c.name)), c.excluded) << c.name;
}

TEST_F(FontDc, TryFontMeasuresTheCell)
{
    SIZE cell{-1, -1};
    // TryFont returns true for a fixed-pitch family and writes its cell. That cell equals the one
    // GetFontSize reports once the same font is loaded and selected.
    EXPECT_TRUE(WINDOWFONT::TryFont(dc, 12, 1252, false, WSTRING(L"DejaVu Sans Mono"), &cell));
    COREFONT* font = dc.LoadFont("12.DejaVu Sans Mono");
    dc.SelectFont(font);
    EXPECT_EQ(cell, dc.GetFontSize());
    dc.DeselectFont(font);
    dc.DestroyFont(font);
    // A proportional family gives false and a cell of {0, 0}, and leaves no font selected in dc.
    EXPECT_FALSE(WINDOWFONT::TryFont(dc, 12, 1252, false, WSTRING(L"DejaVu Sans"), &cell));
    EXPECT_EQ(cell, (SIZE{0, 0}));
    EXPECT_EQ(dc.hFont, nullptr);
}

class FontLists : public ::testing::Test {
protected:
    // The cache file is deleted before each test so every family is measured afresh, not read from
    // a file an earlier test wrote.
    void SetUp() override
    {
        ForgetFontLists();
        unlink(WINDOWFONT::FontlistCacheFile().Buf());
    }
    void TearDown() override { ForgetFontLists(); }
};

TEST_F(FontLists, FixedListHasOneEntryPerNewCell)
{
    WSTRINGARRAY list;
    // A null family asks for every installed family. The count returned equals the number of
    // entries written to list.
    const int n = WINDOWFONT::GetFixedFontlist(list, false, 1252, nullptr);
    std::vector<std::string> items = Items(list);
    ASSERT_EQ(n, int(items.size()));
    ASSERT_GE(n, 5);
    std::string previousCell;
    int previousSize = 0;
    for (const std::string& item : items) {
        SCOPED_TRACE(item);
        // Only the monospaced family measures fixed-pitch here.
        EXPECT_EQ(item.rfind("DejaVu Sans Mono|", 0), 0u);
        int size = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(item.c_str(), "DejaVu Sans Mono|%d|%d X %d", &size, &w, &h), 3);
        // Sizes run from 8 to 20 one by one, then even sizes from 22 to 40.
        EXPECT_TRUE((size >= 8 && size <= 20) || (size >= 22 && size <= 40 && size % 2 == 0));
        EXPECT_GT(size, previousSize);
        // The substring starts at the last "|", so the cell is compared with its separator. A size
        // whose cell equals the previous entry's cell gets no entry of its own.
        std::string cell = item.substr(item.rfind('|'));
        EXPECT_NE(cell, previousCell);
        previousCell = cell;
        previousSize = size;
    }
    EXPECT_EQ(items.front().substr(0, 19), "DejaVu Sans Mono|8|");
    EXPECT_EQ(items.back().substr(0, 20), "DejaVu Sans Mono|40|");
    // Kept for the process: the next call hands out the same list, and a
    // preselected family gets it too.
    EXPECT_EQ(Items(WINDOWFONT::Fontlist), items);
    WSTRINGARRAY again;
    EXPECT_EQ(WINDOWFONT::GetFixedFontlist(again, false, 1252, L"DejaVu Sans Mono"), n);

    WSTRINGARRAY bold;
    ASSERT_GT(WINDOWFONT::GetFixedFontlist(bold, true, 1252, nullptr), 0);
    // Bold entries carry "B" after the size, e.g. "|8B|" for the first one.
    EXPECT_NE(Utf8(*bold[0]).find("|8B|"), std::string::npos) << Utf8(*bold[0]);
}

TEST_F(FontLists, PreselectedListIsNotKept)
{
    WSTRINGARRAY list;
    // A preselected family is matched without regard to case, and its list is not kept in
    // Fontlist.
    EXPECT_GT(WINDOWFONT::GetFixedFontlist(list, false, 1252, L"dejavu sans mono"), 0);
    EXPECT_EQ(WINDOWFONT::Fontlist.NumItems(), 0);
    // A proportional family gives 0 and empties list, which still held the entries of the call
    // above.
    EXPECT_EQ(WINDOWFONT::GetFixedFontlist(list, false, 1252, L"DejaVu Sans"), 0);
    EXPECT_EQ(list.NumItems(), 0);
}

TEST_F(FontLists, CacheFileKeepsTheFamiliesThatAreNotFixed)
{
    // Filling the filter writes the cache file: the header line first, then one family that is not
    // fixed per line, with the monospaced family absent.
    WINDOWFONT::FillFontlistFilter(1);
    std::string file = WINDOWFONT::FontlistCacheFile().Buf();
    std::string text = testutil::ReadFile(file);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# V1.00 // cached fixed fonts exclude list (used for QOR6, can be deleted, will be rewritten)");
    EXPECT_NE(text.find("\nDejaVu Sans\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nDejaVu Serif\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DejaVu Sans Mono"), std::string::npos) << text;
    EXPECT_GE(WINDOWFONT::FontlistFilter.NumItems(), 2);

    // A family named in the file is taken as not fixed without measuring:
    // here even the monospaced one, so no fixed font is left.
    ForgetFontLists();
    // Any line starting with "#" is taken as the header here. The monospaced family named in the
    // file counts as not fixed without being measured, so no fixed font is left at all.
    testutil::WriteFile(file, "# any header\nDejaVu Sans Mono\n");
    WSTRINGARRAY list;
    EXPECT_EQ(WINDOWFONT::GetFixedFontlist(list, false, 1252, nullptr), 0);
    EXPECT_GE(WINDOWFONT::FontlistFilter.FindItem("DejaVu Sans Mono"), 0);
    // The file is written anew, with its header and the measured names.
    text = testutil::ReadFile(file);
    // After reading the hand-written file, it is written again with the standard header. It holds
    // the families named in it as well as those measured.
    EXPECT_EQ(text.rfind("# V1.00", 0), 0u);
    EXPECT_NE(text.find("\nDejaVu Sans Mono\n"), std::string::npos);
    EXPECT_NE(text.find("\nDejaVu Sans\n"), std::string::npos);
}

// A start that finds what the file holds leaves it alone (it is not
// written again); a family the file names that is gone makes it rewritten.
TEST_F(FontLists, CacheFileIsWrittenOnlyWhenItChanges)
{
    WINDOWFONT::FillFontlistFilter(1);
    std::string const file = WINDOWFONT::FontlistCacheFile().Buf();
    std::string const text = testutil::ReadFile(file);
    ASSERT_NE(text.find("\nDejaVu Sans\n"), std::string::npos) << text;
    struct stat st {};
    // Both file times are set to one fixed second, so any rewrite shows as a different
    // modification time.
    auto age = [&] {
        struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimes(file.c_str(), old), 0);
    };
    auto modified = [&] { return stat(file.c_str(), &st) == 0 && st.st_mtime != 1000000000; };

    age();
    ForgetFontLists();
    // The measured families equal what the file holds, so the file keeps its old time and its
    // content.
    WINDOWFONT::FillFontlistFilter(1);
    EXPECT_FALSE(modified()) << "unchanged content is not written again";
    EXPECT_EQ(testutil::ReadFile(file), text);
    EXPECT_GE(WINDOWFONT::FontlistFilter.FindItem("DejaVu Sans"), 0);

    // A family that is no longer installed makes the file differ from what is measured. It is
    // rewritten back to exactly the text it had before that line was added.
    testutil::WriteFile(file, text + "Family Long Gone\n");
    age();
    ForgetFontLists();
    WINDOWFONT::FillFontlistFilter(1);
    EXPECT_TRUE(modified());
    EXPECT_EQ(testutil::ReadFile(file), text);
}

// Loading one font measures its family only up to the wanted cell: the
// start of the family's full list, up to its first entry of that cell or of
// a taller one; no other family is measured, nothing is kept or written.
TEST_F(FontLists, OneFamilyIsMeasuredUpToTheWantedCell)
{
    WSTRINGARRAY full;
    // The full list of the family serves as the reference; each case expects a prefix of it.
    ASSERT_GT(WINDOWFONT::GetFixedFontlist(full, false, 1252, L"DejaVu Sans Mono"), 6);
    std::vector<std::string> const all = Items(full);
    ForgetFontLists();
    unlink(WINDOWFONT::FontlistCacheFile().Buf());
    auto cellOf = [&](size_t i) {
        SIZE c{};
        std::sscanf(all[i].substr(all[i].rfind('|') + 1).c_str(), "%d X %d", &c.cx, &c.cy);
        return c;
    };
    // third is the cell of the third entry, parsed from the text after the last "|".
    SIZE const third = cellOf(2);
    struct Case {
        SIZE cell;
        size_t count;
        char const* why;
    };
    Case const cases[] = {
        {third, 3, "exact cell"},
        {{third.cx + 5, third.cy}, 0, "the height but not the width: up to the first taller entry"},
        {{1, 1}, 1, "smaller than all: the first entry"},
        {{100, 1000}, all.size(), "taller than all: the whole family"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.why);
        size_t expected = c.count;
        // Count 0 means the prefix is worked out: entries up to the wanted height, plus the first
        // taller one. For example, with heights 15, 16, 17, 18 and a wanted height of 16, the loop
        // stops at index 2 and the count becomes 3.
        if (expected == 0) {
            while (expected < all.size() && cellOf(expected).cy <= c.cell.cy)
                ++expected;
            ++expected;
        }
        WSTRINGARRAY part;
        EXPECT_EQ(WINDOWFONT::GetFixedFamilyUpTo(part, false, 1252, L"dejavu sans mono", c.cell), int(expected));
        EXPECT_EQ(Items(part), std::vector<std::string>(all.begin(), all.begin() + long(expected)));
    }
    // Measuring a single family keeps no list, fills no filter and writes no cache file.
    EXPECT_EQ(WINDOWFONT::Fontlist.NumItems(), 0);
    EXPECT_EQ(WINDOWFONT::FontlistFilter.NumItems(), 0);
    EXPECT_NE(access(WINDOWFONT::FontlistCacheFile().Buf(), F_OK), 0) << "the cache file is not written";

    WSTRINGARRAY none;
    EXPECT_EQ(WINDOWFONT::GetFixedFamilyUpTo(none, false, 1252, L"DejaVu Sans", third), 0) << "not fixed-pitch";
    EXPECT_EQ(WINDOWFONT::GetFixedFamilyUpTo(none, false, 1252, L"No Such Family", third), 0);
    // A cache file naming the family marks it as not fixed, so nothing is measured for it.
    testutil::WriteFile(WINDOWFONT::FontlistCacheFile().Buf(), "# header\nDejaVu Sans Mono\n");
    EXPECT_EQ(WINDOWFONT::GetFixedFamilyUpTo(none, false, 1252, L"DejaVu Sans Mono", third), 0)
        << "named in the cache file";
    // A kept list is handed out whole.
    WINDOWFONT::Fontlist.AppendItem(WSTRING(L"Other|9|5 X 11"));
    EXPECT_EQ(WINDOWFONT::GetFixedFamilyUpTo(none, false, 1252, L"DejaVu Sans Mono", third), 1);
}

// The entry a font of a family and cell loads is the one the family's full
// list gives, though only a few sizes around the wanted height are
// measured: every cell of the list, its neighbours in width and height, and
// cells beyond the list's ends, regular and bold.
TEST_F(FontLists, TheEntryForACellIsTheOneTheFullListGives)
{
    for (bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "bold" : "regular");
        WSTRINGARRAY full;
        ASSERT_GT(WINDOWFONT::GetFixedFontlist(full, bold, 1252, L"DejaVu Sans Mono"), 6);
        ForgetFontLists();
        // Besides every cell of the list and its neighbours, the checks cover a cell smaller than
        // all, one larger than all, and {0, 0}.
        std::vector<SIZE> cells = {{1, 1}, {100, 1000}, {0, 0}};
        for (std::string const& item : Items(full)) {
            SIZE c{};
            ASSERT_EQ(std::sscanf(item.substr(item.rfind('|') + 1).c_str(), "%d X %d", &c.cx, &c.cy), 2);
            for (SIZE const near : {c, SIZE{c.cx + 1, c.cy}, SIZE{c.cx - 1, c.cy}, SIZE{c.cx, c.cy + 1},
                                    SIZE{c.cx, c.cy - 1}, SIZE{c.cx + 1, c.cy + 1}})
                cells.push_back(near);
        }
        for (SIZE const cell : cells) {
            SCOPED_TRACE(std::to_string(cell.cx) + " X " + std::to_string(cell.cy));
            // MatchFixedEntry picks from the full list and gives the reference. FindFixedEntry
            // must reach the same entry while measuring only sizes near the wanted height.
            std::string const expected = Utf8(WINDOWFONT::MatchFixedEntry(full, L"dejavu sans mono", cell));
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(bold, 1252, L"dejavu sans mono", cell)), expected);
        }
        // Both lists are still empty after all the lookups, so FindFixedEntry keeps nothing.
        EXPECT_EQ(WINDOWFONT::Fontlist.NumItems() + WINDOWFONT::FontlistBold.NumItems(), 0) << "nothing kept";
    }
    SIZE const some{8, 15};
    EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(false, 1252, L"DejaVu Sans", some)), "") << "not fixed-pitch";
    EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(false, 1252, L"No Such Family", some)), "");
    // A proportional family, an unknown family and a null family all give an empty entry.
    EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(false, 1252, nullptr, some)), "");
    testutil::WriteFile(WINDOWFONT::FontlistCacheFile().Buf(), "# header\nDejaVu Sans Mono\n");
    EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(false, 1252, L"DejaVu Sans Mono", some)), "")
        << "named in the cache file";
    // A kept list is taken as it is.
    WINDOWFONT::Fontlist.AppendItem(WSTRING(L"Other|9|5 X 11"));
    // A kept list is searched as it is, with the family matched without regard to case.
    EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(false, 1252, L"other", some)), "Other|9|5 X 11");
}

TEST_F(FontLists, UnreadableCacheMeansMeasuring)
{
    std::string file = WINDOWFONT::FontlistCacheFile().Buf();
    testutil::WriteFile(file, std::string("\x00\xff\\x\n\n", 6));
    WSTRINGARRAY list;
    // Measuring goes on after a cache file that does not read, and the monospaced family is not
    // taken from it into the filter.
    EXPECT_GT(WINDOWFONT::GetFixedFontlist(list, false, 1252, nullptr), 0);
    EXPECT_EQ(WINDOWFONT::FontlistFilter.FindItem("DejaVu Sans Mono"), -1);
}

// The cache lives in the program's own cache folder; what is put in its
// place that is not a regular file (a FIFO would block the open, a link to
// /dev/zero would never end) is not read, and is replaced by the next write.
TEST_F(FontLists, CacheFileIsTheProgramsOwnAndOnlyARegularFileIsRead)
{
    std::string const file = WINDOWFONT::FontlistCacheFile().Buf();
    char const* cache = getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr);
    // The cache file sits in the program's folder under XDG_CACHE_HOME, with the company name in
    // the file name.
    EXPECT_EQ(file, std::string(cache) + "/qor/Tarvo_NotFixedFonts.txt");
    std::string const folder = file.substr(0, file.rfind('/'));
    // The folder is made so the FIFO or link can be created in it. Its result is ignored because
    // the folder may already exist.
    mkdir(folder.c_str(), 0700);
    for (char const* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        unlink(file.c_str());
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
        ForgetFontLists();
        WSTRINGARRAY list;
        EXPECT_GT(WINDOWFONT::GetFixedFontlist(list, false, 1252, nullptr), 0);
        EXPECT_GE(WINDOWFONT::FontlistFilter.FindItem("DejaVu Sans"), 0);
        struct stat st {};
        // lstat looks at the link itself, not at its target. After the write it must be a regular
        // file with mode 0600.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "written anew as a file of its own";
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// TryFont's answers kept across runs, with what they were measured under.
class RememberedCells : public FontLists {
protected:
    void SetUp() override
    {
        FontLists::SetUp();
        unlink(File().c_str());
        WINDOWFONT::ForgetMeasuredCells();
    }
    void TearDown() override
    {
        unlink(File().c_str());
        WINDOWFONT::ForgetMeasuredCells();
        FontLists::TearDown();
    }
    static std::string File() { return WINDOWFONT::FontCellsFile().Buf(); }
    // What a new run starts with: nothing measured or read yet.
    static void NextRun()
    {
        ForgetFontLists();
        WINDOWFONT::ForgetMeasuredCells();
    }
    // The cell TryFont gives for the monospaced family at a size. It is {0, 0} when TryFont finds
    // the family not fixed.
    static SIZE Cell(int size, bool bold = false)
    {
        MEMORYBITMAP bitmap(1, 1);
        WINDC dc(bitmap, bitmap.GetRect(), true);
        SIZE cell{-1, -1};
        WINDOWFONT::TryFont(dc, size, 1252, bold, WSTRING(L"DejaVu Sans Mono"), &cell);
        return cell;
    }
    // The cell of a font of the family at the size as selected into a
    // context (its layout).
    static SIZE Selected(int size)
    {
        MEMORYBITMAP bitmap(1, 1);
        WINDC dc(bitmap, bitmap.GetRect(), true);
        COREFONT* font = dc.LoadFont((std::to_string(size) + ".DejaVu Sans Mono").c_str());
        if (!font)
            return SIZE{-1, -1};
        dc.SelectFont(font);
        SIZE const cell = dc.GetFontSize();
        dc.DeselectFont(font);
        dc.DestroyFont(font);
        return cell;
    }
    // The layout line of the family at the size, up to its cell.
    static std::string LayoutHead(int size)
    {
        // Start of an "L" line: the family twice, the size and 0, each followed by a tab. The cell
        // follows it in the file.
        return "L\tDejaVu Sans Mono\tDejaVu Sans Mono\t" + std::to_string(size) + "\t0\t";
    }
    static std::string Line(int size, bool bold, SIZE cell)
    {
        // A "C" line: the family, the size, 1 for bold or 0, then 1, then the cell width and
        // height, tab-separated and ending in a newline.
        return "C\tDejaVu Sans Mono\t" + std::to_string(size) + (bold ? "\t1" : "\t0") + "\t1\t" +
               std::to_string(cell.cx) + '\t' + std::to_string(cell.cy) + '\n';
    }
    // Replaces the first occurrence only. A missing text fails the test and returns the text
    // unchanged.
    static std::string Replaced(std::string text, std::string const& what, std::string const& with)
    {
        size_t const at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? text : text.replace(at, what.size(), with);
    }
};

// A later run takes the cells the first one measured from the file (a cell
// written there by hand is what it gets, so nothing was measured) and
// finds every entry the first run found; a run that measures nothing new
// leaves the file alone.
TEST_F(RememberedCells, ALaterRunReadsWhatTheFirstMeasured)
{
    // Entries found in the first run, for four sizes in regular and in bold, keyed by size and
    // weight.
    std::map<std::pair<int, bool>, std::string> first;
    for (bool bold : {false, true}) {
        for (int size : {9, 12, 16, 24}) {
            SIZE const cell = Cell(size, bold);
            ASSERT_GT(cell.cy, 0);
            first[{size, bold}] = Utf8(WINDOWFONT::FindFixedEntry(bold, 1252, L"DejaVu Sans Mono", cell));
        }
    }
    SIZE const real = Cell(12);
    std::string const text = testutil::ReadFile(File());
    // The file starts with a "#" header and has an "R" line, an "F" line for the family, and a "C"
    // line for each measured cell.
    EXPECT_EQ(text.rfind("# ", 0), 0u);
    EXPECT_NE(text.find("\nR\t"), std::string::npos);
    EXPECT_NE(text.find("\nF\tDejaVu Sans Mono\t"), std::string::npos);
    EXPECT_NE(text.find(Line(12, false, real)), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    NextRun();
    // The next run, with nothing measured, finds every entry of the first. The family is given in
    // lower case and the file is left byte for byte as it was.
    for (auto const& [key, entry] : first) {
        SCOPED_TRACE(entry);
        SIZE const cell = Cell(key.first, key.second);
        EXPECT_EQ(Utf8(WINDOWFONT::FindFixedEntry(key.second, 1252, L"dejavu sans mono", cell)), entry);
    }
    EXPECT_EQ(testutil::ReadFile(File()), text) << "nothing new: the file as it was";

    // The forged cell is 2 wider and 8 taller than the real one. Both the "C" line and the layout
    // line of size 12 are changed, so both TryFont and a selected font can only get it by reading
    // the file.
    SIZE const forged{real.cx + 2, real.cy + 8};
    std::string const cellOf12 = std::to_string(real.cx) + '\t' + std::to_string(real.cy) + '\t';
    ASSERT_NE(text.find(LayoutHead(12) + cellOf12), std::string::npos) << text;
    std::string const forgedText = Replaced(Replaced(text, Line(12, false, real), Line(12, false, forged)),
                                            LayoutHead(12) + cellOf12,
                                            LayoutHead(12) + std::to_string(forged.cx) + '\t' +
                                                std::to_string(forged.cy) + '\t');
    testutil::WriteFile(File(), forgedText);
    NextRun();
    EXPECT_EQ(Cell(12), forged) << "read, not measured";
    EXPECT_EQ(Selected(12), forged) << "the layout read, not measured";
    EXPECT_EQ(Selected(16), Cell(16)) << "one not forged";
}

// A file that does not hold for this run, or does not read as one this
// program wrote, is not trusted at all: the cell is measured, and the file
// written anew with it.
TEST_F(RememberedCells, AFileThatDoesNotHoldIsNotRead)
{
    SIZE const real = Cell(12);
    (void)WINDOWFONT::FindFixedEntry(false, 1252, L"DejaVu Sans Mono", real);
    std::string const good = testutil::ReadFile(File());
    SIZE const forged{real.cx + 2, real.cy + 8};
    std::string const cellOf12 = std::to_string(real.cx) + '\t' + std::to_string(real.cy) + '\t';
    // The forged file is a baseline that reads: every case below changes one thing in it, and then
    // the real cell must come back.
    std::string const trusted =
        Replaced(Replaced(good, Line(12, false, real), Line(12, false, forged)), LayoutHead(12) + cellOf12,
                 LayoutHead(12) + std::to_string(forged.cx) + '\t' + std::to_string(forged.cy) + '\t');
    // As it is, the file is read (so every case below is one change away
    // from a file that is trusted).
    testutil::WriteFile(File(), trusted);
    NextRun();
    ASSERT_EQ(Cell(12), forged);
    ASSERT_EQ(Selected(12), forged);
    // r is the offset just after "\nR\t". f is just after "\nF\t", the 16-character family name
    // and a tab: 1 + 1 + 1 + 16 + 1 = 20. Sixteen characters from each offset are replaced in the
    // first two cases.
    size_t const r = trusted.find("\nR\t") + 3;
    size_t const f = trusted.find("\nF\tDejaVu Sans Mono\t") + 20;
    std::string many;
    // 20001 well-formed "C" lines, with sizes cycling from 1 to 1000, make the too-many-lines
    // case.
    for (int i = 0; i < 20001; ++i)
        many += Line(1 + i % 1000, false, SIZE{5, 9});
    struct Case {
        char const* why;
        std::string text;
    };
    Case const cases[] = {
        {"another rendering", std::string(trusted).replace(r, 16, "0123456789abcdef")},
        {"the family's files changed", std::string(trusted).replace(f, 16, "0123456789abcdef")},
        {"another header", "# another file" + trusted.substr(trusted.find('\n'))},
        {"a line of another shape", trusted + "X\tDejaVu Sans Mono\n"},
        {"a size out of range", trusted + Line(5000, false, real)},
        {"a cell out of range", trusted + Line(14, false, SIZE{7, 99999})},
        {"a fixed-pitch answer without a cell", trusted + Line(14, false, SIZE{0, 0})},
        {"a negative number", trusted + Line(14, false, SIZE{-7, 13})},
        {"a line cut short", trusted + "C\tDejaVu Sans Mono\t14\t0"},
        {"a family not named before its cells", trusted + "C\tOther\t14\t0\t1\t7\t13\n"},
        {"too many lines", trusted + many},
        {"not text", std::string("\x00\xff\x01\n\t\t\n", 7)},
        {"a layout of a family not named before it", trusted + "L\tOther\tOther\t14\t0\t7\t13\t2\t1\t00000000\n"},
        {"a layout without a height", trusted + LayoutHead(14) + "7\t0\t2\t1\t00000000\n"},
        {"a layout whose extra advance is no number", trusted + LayoutHead(14) + "7\t13\t2\t1\t7fc00000\n"},
        {"a layout whose extra advance is too large", trusted + LayoutHead(14) + "7\t13\t2\t1\t40000000\n"},
        {"a layout's extra advance cut short", trusted + LayoutHead(14) + "7\t13\t2\t1\t3e4\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.why);
        testutil::WriteFile(File(), c.text);
        // The layout looked at first and the cell first: each finds what
        // does not hold by itself.
        for (bool layoutFirst : {true, false}) {
            testutil::WriteFile(File(), c.text);
            NextRun();
            if (layoutFirst)
                EXPECT_EQ(Selected(12), real);
            EXPECT_EQ(Cell(12), real);
            EXPECT_EQ(Selected(12), real);
        }
        (void)WINDOWFONT::FindFixedEntry(false, 1252, L"DejaVu Sans Mono", real);
        EXPECT_NE(testutil::ReadFile(File()).find(Line(12, false, real)), std::string::npos) << "written anew";
    }
    // Nor is what is not a regular file read (a FIFO would block the open,
    // /dev/zero never end).
    for (char const* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        unlink(File().c_str());
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink("/dev/zero", File().c_str()), 0);
        NextRun();
        EXPECT_EQ(Cell(12), real);
        (void)WINDOWFONT::FindFixedEntry(false, 1252, L"DejaVu Sans Mono", real);
        struct stat st {};
        ASSERT_EQ(lstat(File().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "replaced by a file of its own";
    }
}

TEST_F(FontLists, FixedFontLoadsTheExactOrTheNearestCell)
{
    MEMORYBITMAP bitmap(10, 10);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    struct Case {
        std::vector<const wchar_t*> entries;
        SIZE cell;
        int size; // 0: nothing loaded
        const char* why;
    };
    const wchar_t* k11 = L"DejaVu Sans Mono|11|7 X 15";
    const wchar_t* k12 = L"DejaVu Sans Mono|12|7 X 16";
    const wchar_t* k13 = L"DejaVu Sans Mono|13|8 X 17";
    // With entries 11 (7 X 15), 12 (7 X 16) and 13 (8 X 17): a wanted {6, 16} stops at 13, the
    // first taller entry, and loads 12, the entry before it, which has the height. A wanted {6,
    // 14} loads 11, the first taller entry. {9, 30} finds nothing taller and loads 13. An exact
    // entry of another family is skipped.
    const Case cases[] = {
        {{k11, k12}, {7, 16}, 12, "exact"},
        {{k11, k12, k13}, {6, 16}, 12, "the one before the first taller entry has the height"},
        {{k11, k12, k13}, {6, 14}, 11, "the first taller entry"},
        {{k11, k12, k13}, {9, 30}, 13, "nothing taller: the largest"},
        {{L"Other|9|5 X 11", k11, k12}, {5, 11}, 11, "another family's exact entry does not count"},
        {{L"Other|9|5 X 11"}, {5, 11}, 0, "no entry for the family"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetFontLists();
        for (const wchar_t* e : c.entries)
            WINDOWFONT::Fontlist.AppendItem(WSTRING(e));
        // Each load is for the family in lower case, not bold, with smoothing -1 and code page
        // 1252. The loaded font is fixed, keeps smoothing -1 and carries the family's proper
        // spelling.
        COREFONT* font = dc.LoadFixedFontW(L"dejavu sans mono", c.cell, false, -1, 1252);
        if (c.size == 0) {
            EXPECT_EQ(font, nullptr);
            continue;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Size, c.size);
        EXPECT_TRUE(font->Fixed);
        EXPECT_EQ(font->Smoothing, -1);
        EXPECT_EQ(Utf8(font->Name), "DejaVu Sans Mono");
        dc.DestroyFont(font);
    }
    // Bold entries carry "B" in their size field, which the loaded
    // description keeps.
    ForgetFontLists();
    // Only the bold list holds an entry, so a bold request is answered from it, with the smoothing
    // passed in.
    WINDOWFONT::FontlistBold.AppendItem(WSTRING(L"DejaVu Sans Mono|12B|7 X 16"));
    COREFONT* bold = dc.LoadFixedFont("DejaVu Sans Mono", SIZE{7, 16}, true, 1, 1252);
    ASSERT_NE(bold, nullptr);
    EXPECT_TRUE(bold->Bold);
    EXPECT_EQ(bold->Smoothing, 1);
    dc.DestroyFont(bold);
}

TEST_F(FontLists, FixedFontOfAFamilyThisDesktopLacks)
{
    // "Monaco" is not installed: the measured list of its stand-in serves.
    MEMORYBITMAP bitmap(10, 10);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    WSTRINGARRAY list;
    ASSERT_GT(WINDOWFONT::GetFixedFontlist(list, false, 1252, nullptr), 0);
    int w = 0, h = 0;
    // The fourth entry's third "|" field is parsed into the wanted cell width and height.
    ASSERT_EQ(std::swscanf(list[3]->Token(2, L"|").Buf(), L"%d X %d", &w, &h), 2);
    // The family asked for is not installed, so the measured list of its substitute serves. The
    // font loaded reports the substitute's name and, once selected, exactly the wanted cell.
    COREFONT* font = dc.LoadFixedFontW(L"Monaco", SIZE{w, h}, false, 0, 1252);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Utf8(font->Name), "DejaVu Sans Mono");
    dc.SelectFont(font);
    EXPECT_EQ(dc.GetFontSize(), (SIZE{w, h}));
    dc.DeselectFont(font);
    dc.DestroyFont(font);
    EXPECT_EQ(dc.LoadFixedFontW(L"No Such Family", SIZE{7, 16}, false, 0, 1252), nullptr);
}

// ---------------------------------------------------------------------------
// Controls' fonts

TEST(ControlFont, SetsAndRestoresTheControlsFont)
{
    guitest::PANEWINDOW window(100, 40);
    plat::ViewRef view = window.View();
    const plat::ViewFontStyle standard = plat::GetViewFont(view);
    {
        // "12B.Helv" sets the substitute family at 18 pixels, bold, on the view. A later attach
        // replaces it with the new description.
        CONTROLFONT font(view, "12B.Helv", 1252);
        plat::ViewFontStyle now = plat::GetViewFont(view);
        EXPECT_EQ(now.family, "DejaVu Sans");
        EXPECT_EQ(now.pixelSize, 18);
        EXPECT_TRUE(now.bold);
        font.AttachToControl("10.DejaVu Serif", 1252);
        now = plat::GetViewFont(view);
        EXPECT_EQ(now.family, "DejaVu Serif");
        EXPECT_EQ(now.pixelSize, 10);
        EXPECT_FALSE(now.bold);
        // Detaching puts the view's own size back; the font attached after it is left for the
        // destructor to remove.
        font.DetachFromControl();
        EXPECT_EQ(plat::GetViewFont(view).pixelSize, standard.pixelSize);
        font.AttachToControl("14.DejaVu Sans Mono", 1252);
    }
    // The destructor puts the standard font back.
    plat::ViewFontStyle after = plat::GetViewFont(view);
    EXPECT_EQ(after.family, standard.family);
    EXPECT_EQ(after.pixelSize, standard.pixelSize);
}

TEST(ControlFont, StaleControlIsReported)
{
    plat::ViewRef view = nullptr;
    {
        guitest::PANEWINDOW window(100, 40);
        view = window.View();
    }
    testutil::ASSERTRECORDER recorder;
    CONTROLFONT font(view, "12.DejaVu Sans", 1252);
    auto seen = recorder.Take();
    // Building a control font on the stale view reports exactly one assertion, whose info text is
    // checked.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Info, "err==noErr");
}
