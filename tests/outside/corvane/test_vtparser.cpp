// The transition table, the collecting of a sequence's parameters and
// intermediates with their bounds, and the palette's nearest colour.
#include "outside/corvane/vtpalette.h"
#include "outside/corvane/vtparser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace vt;

namespace {

// The states after each character of text, as one letter each (G ground,
// E escape, e escape intermediate, C CSI entry, P CSI parameter, c CSI
// intermediate, I CSI ignore, D DCS entry/parameter/intermediate, S DCS
// passthrough, i DCS ignore, O OSC string, X SOS/PM/APC).
std::string Trace(std::string const& text, bool c1 = false)
{
    static char const letters[] = "GEeCPcIDDDSiOX";
    static_assert(sizeof letters - 1 == STATECOUNT);
    std::string out;
    STATE s = GROUND;
    for (unsigned char c : text) {
        s = Step(s, c, c1);
        out += letters[s];
    }
    return out;
}

} // namespace

TEST(VtParser, CancelAndEscapeActFromEveryState)
{
    for (int s = 0; s < STATECOUNT; ++s) {
        EXPECT_EQ(Step(STATE(s), 0x1B, false), ESCAPE) << s;
        EXPECT_EQ(Step(STATE(s), 0x18, false), GROUND) << s;
        EXPECT_EQ(Step(STATE(s), 0x1A, false), GROUND) << s;
        // Characters beyond 0x7F never leave a sequence early.
        STATE const after = Step(STATE(s), 0x4E00, false);
        EXPECT_EQ(after, STATE(s)) << s;
    }
}

TEST(VtParser, SequencesThroughTheTable)
{
    struct {
        char const* name;
        std::string text;
        char const* states;
        bool c1;
    } const cases[] = {
        {"text and controls", "ab\r\n", "GGGG", false},
        {"CSI with parameters", "\x1b[1;22H", "ECPPPPG", false},
        {"private marker", "\x1b[?25l", "ECPPPG", false},
        {"marker after a parameter is ignored", "\x1b[1?2hx", "ECPIIGG", false},
        {"intermediate", "\x1b[!p", "ECcG", false},
        {"parameter after an intermediate", "\x1b[ 1q", "ECcIG", false},
        {"a control inside stays in the sequence", "\x1b[1\n2H", "ECPPPG", false},
        {"escape with intermediate", "\x1b(0x", "EeGG", false},
        {"OSC ended by BEL", "\x1b]0;t\x07x", "EOOOOGG", false},
        {"OSC ended by ST", "\x1b]2;t\x1b\\x", "EOOOOEGG", false},
        {"DCS passed over", "\x1bP1$qm\x1b\\x", "EDDDSSEGG", false},
        {"APC dropped", "\x1b_abc\x1b\\", "EXXXXEG", false},
        {"CAN cancels", "\x1b[12\x18x", "ECPPGG", false},
        {"DEL is ignored inside", "\x1b[1\x7f;2H", "ECPPPPG", false},
        {"8-bit CSI when enabled", "\x9b" "2J", "CPG", true},
        {"8-bit CSI as text when not", "\x9b" "2J", "GGG", false},
        {"8-bit ST ends a string", "\x1b]0;t\x9cx", "EOOOOGG", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Trace(c.text, c.c1), c.states) << c.name;
    // In a sequence: a character whose state before or after is not ground.
    EXPECT_TRUE(InSequence(GROUND, ESCAPE));
    EXPECT_TRUE(InSequence(CSIPARAM, GROUND));
    EXPECT_FALSE(InSequence(GROUND, GROUND));
}

TEST(VtParser, ParametersAndTheirBounds)
{
    auto collect = [](std::string const& params) {
        SEQUENCE s;
        s.Clear();
        for (unsigned char c : params) {
            if (c >= 0x3C && c <= 0x3F)
                s.AddCollect(c);
            else if (c >= 0x20 && c <= 0x2F)
                s.AddCollect(c);
            else
                s.AddParamChar(c);
        }
        s.End();
        return s;
    };
    SEQUENCE s = collect("");
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(s.Get(0, 1), 1) << "missing parameters take the default";

    s = collect("5;;0;7");
    ASSERT_EQ(s.Count, 4);
    EXPECT_EQ(s.Get(0, 1), 5);
    EXPECT_EQ(s.Get(1, 1), 1) << "an empty parameter takes the default";
    EXPECT_EQ(s.Get(2, 1), 1) << "so does 0";
    EXPECT_EQ(s.Raw(3), 7);

    s = collect("38:2::10:20:30;1");
    ASSERT_EQ(s.Count, 7);
    EXPECT_FALSE(s.IsSub(0));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(s.IsSub(i)) << i;
    EXPECT_FALSE(s.IsSub(6));
    EXPECT_EQ(s.Raw(3), 10);

    s = collect("?1049");
    EXPECT_EQ(s.Leader, '?');
    EXPECT_EQ(s.Raw(0), 1049);
    EXPECT_FALSE(s.Broken);

    // Values saturate, parameters beyond the bound are dropped, a marker out
    // of place or a third intermediate spoils the sequence.
    s = collect("99999999999");
    EXPECT_EQ(s.Raw(0), kMaxValue);
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += std::to_string(i) + ";";
    s = collect(many);
    EXPECT_EQ(s.Count, kMaxParams);
    EXPECT_EQ(s.Raw(kMaxParams - 1), kMaxParams - 1);
    EXPECT_TRUE(collect("1?").Broken);
    EXPECT_TRUE(collect("!\"#").Broken);
    EXPECT_FALSE(collect("!\"").Broken);
}

// The parameter part taken whole (the fast road of a control sequence that
// arrives complete) collects what the character-by-character road does,
// also split anywhere, with empty, huge and too many parameters.
TEST(VtParser, ParametersTakenWholeAsOneByOne)
{
    std::mt19937 rng(4711);
    static char const kChars[] = "0123456789;:;9";
    for (int round = 0; round < 3000; ++round) {
        std::wstring text;
        size_t const n = rng() % (round % 10 == 0 ? 200 : 16);
        for (size_t i = 0; i < n; ++i)
            text += wchar_t(kChars[rng() % (sizeof kChars - 1)]);
        text += L'H';
        SEQUENCE one;
        one.Clear();
        size_t end = 0;
        while (text[end] != L'H')
            one.AddParamChar(uint32_t(text[end++]));
        one.End();
        SEQUENCE whole;
        whole.Clear();
        long const split = long(rng() % (text.size() + 1));
        long at = whole.TakeParams(text.data(), 0, split);
        at = whole.TakeParams(text.data(), at, long(text.size()));
        EXPECT_EQ(at, long(end));
        whole.End();
        ASSERT_EQ(whole.Count, one.Count) << round;
        EXPECT_EQ(whole.SubMask, one.SubMask) << round;
        for (int i = 0; i < one.Count; ++i)
            EXPECT_EQ(whole.Param[i], one.Param[i]) << round << " parameter " << i;
    }
}

// The parameter part of digits and ';' alone, read at fixed places
// (TakePlainParams), collects what the character-by-character road does;
// it leaves to TakeParams exactly the parts it cannot take (a ':' or a
// private marker, more than kMaxParams parameters, a number of six digits
// or more, the text ending close behind a number), and takes all others.
TEST(VtParser, PlainParametersAsOneByOne)
{
    std::mt19937 rng(1717);
    static char const kChars[] = "0123456789;;;0000199;";
    static wchar_t const kFinals[] = {L'm', L'H', L'?', L':', L' ', L'<'};
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::wstring text;
        size_t const n = rng() % (round % 10 == 0 ? 120 : 14);
        for (size_t i = 0; i < n; ++i)
            text += wchar_t(kChars[rng() % (sizeof kChars - 1)]);
        if (round % 7 == 0)
            text.insert(rng() % (text.size() + 1), std::wstring(1 + rng() % 8, L'9'));
        if (round % 13 == 0)
            text.insert(rng() % (text.size() + 1), 1, L':');
        // What follows the parameters, and maybe the text's end close by.
        text += kFinals[rng() % (sizeof kFinals / sizeof kFinals[0])];
        size_t const end = text.find_first_not_of(L"0123456789;");
        text += L"m;1;2;3";
        long const len = long(std::min(text.size(), end + 1 + (rng() % 4 == 0 ? rng() % 4 : 8)));

        SEQUENCE one;
        one.Clear();
        for (size_t i = 0; i < end; ++i)
            one.AddParamChar(uint32_t(text[i]));
        one.End();
        SEQUENCE plain;
        plain.Clear();
        long const at = plain.TakePlainParams(text.data(), 0, len);

        // The parts it must leave: count the numbers and their longest.
        int params = end > 0 ? 1 : 0;
        size_t longest = 0, run = 0;
        for (size_t i = 0; i < end; ++i) {
            params += text[i] == L';';
            run = text[i] == L';' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        size_t lastNumber = text.rfind(L';', end == 0 ? 0 : end - 1);
        lastNumber = end == 0 || lastNumber == std::wstring::npos ? 0 : lastNumber + 1;
        bool const leave = params > kMaxParams || longest > 5 || text[end] == L':' ||
                           (text[end] >= L'<' && text[end] <= L'?') || len - long(lastNumber) < 4 ||
                           long(end) >= len;
        SCOPED_TRACE(std::string(text.begin(), text.begin() + len) + " round " + std::to_string(round));
        if (at < 0) {
            EXPECT_TRUE(leave);
            EXPECT_EQ(plain.Count, 0);
            continue;
        }
        EXPECT_FALSE(leave);
        ++taken;
        EXPECT_EQ(at, long(end));
        ASSERT_EQ(plain.Count, one.Count);
        EXPECT_EQ(plain.SubMask, 0u);
        for (int i = 0; i < one.Count; ++i)
            EXPECT_EQ(plain.Param[i], one.Param[i]) << " parameter " << i;
    }
    // Most are taken: the common forms never go the other way.
    EXPECT_GT(taken, 4000);
}

TEST(VtPalette, NearestEntries)
{
    struct {
        int r, g, b, index;
    } const cases[] = {
        {255, 0, 0, 196},   {0, 0, 255, 21},     {255, 255, 255, 231}, {0, 0, 0, 16},
        {128, 128, 128, 244}, {8, 8, 8, 232},    {238, 238, 238, 255}, {95, 135, 175, 67},
        {100, 130, 170, 67},  {12, 200, 99, 41}, {250, 245, 240, 255},
    };
    for (auto const& c : cases)
        EXPECT_EQ(NearestPaletteIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
    // Every entry is its own nearest.
    for (int i = 16; i < 256; ++i) {
        int r = 0, g = 0, b = 0;
        PaletteRgb(i, &r, &g, &b);
        int const found = NearestPaletteIndex(r, g, b);
        int r2 = 0, g2 = 0, b2 = 0;
        PaletteRgb(found, &r2, &g2, &b2);
        EXPECT_TRUE(r == r2 && g == g2 && b == b2) << i << " -> " << found;
    }
}
