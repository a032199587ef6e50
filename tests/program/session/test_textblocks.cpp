// Received text sixteen bytes at a time against the same rules taken one
// character at a time: random and hostile bytes (broken, overlong and
// surrogate sequences, C1 controls, four-byte sequences, lone continuation
// bytes, sequences cut by the end of the bytes), every option, tight room
// and line budgets, seen bytes that are not known yet.
#include "program/session/textblocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using textblocks::AT;
using textblocks::RULES;

// The bytes the start sees for a few blocks of characters (others: none
// known yet), an entry in eight unknown.
struct SEENTABLE {
    std::vector<std::vector<uint16_t>> Blocks;
    std::array<uint16_t const*, 256> Wide = textblocks::kNothingKnown;
    explicit SEENTABLE(std::mt19937& rng)
    {
        for (int block : {0x01, 0x03, 0x04, 0x20, 0x25, 0x4E, 0xFF}) {
            auto& b = Blocks.emplace_back(256);
            for (auto& e : b)
                e = rng() % 8 == 0 ? RULES::Unknown : static_cast<uint16_t>(rng() % 256);
            Wide[static_cast<size_t>(block)] = b.data();
        }
    }
};

// One character the way the road takes it one at a time, from p[i]: its
// bytes (0: it is not taken here) and, in *u, the character.
int OneChar(std::string const& p, size_t i, RULES const& r, uint32_t* u)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(p[k]); };
    unsigned const b = byte(i);
    *u = b;
    if ((b >= 32 && b < 127) || (b == 27 && r.WithEsc) || (r.LineEnds && (b == 10 || b == 13)))
        return 1;
    if (!r.Utf8)
        return 0;
    auto cont = [&](size_t k) { return k < p.size() && (byte(k) & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
        *u = (b & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
        return *u >= 0xA0 ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
        *u = (b & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
        return *u >= 0x800 && (*u < 0xD800 || *u > 0xDFFF) ? 3 : 0;
    }
    return 0;
}

// The slow way: one character after the other while there is room, the
// budget lasts and the character's seen byte is known (what the blocks do
// not take is not asked for here: such a character ends both ways).
AT OneByOne(std::string const& p, std::vector<wchar_t>& out, int stop, std::vector<uint8_t>* seen, int most,
            RULES const& r, AT at)
{
    while (static_cast<size_t>(at.Bytes) < p.size() && at.Chars < stop && at.Left >= 1 &&
           (!seen || at.Seen < most)) {
        uint32_t u = 0;
        int const len = OneChar(p, static_cast<size_t>(at.Bytes), r, &u);
        if (len == 0)
            return at;
        bool const lineEnd = r.LineEnds && (u == 10 || u == 13);
        if (lineEnd) {
            if (u == 10) {
                --at.Left;
                ++at.Fed;
            } else if (at.Left == 1) {
                return at; // (the blocks never take a CR on the last unit)
            }
        } else if (seen) {
            uint16_t const b = r.Wide[u >> 8][u & 0xFF];
            if (b == RULES::Unknown)
                return at;
            (*seen)[static_cast<size_t>(at.Seen++)] = static_cast<uint8_t>(b);
        }
        out[static_cast<size_t>(at.Chars++)] = static_cast<wchar_t>(u);
        at.Bytes += len;
    }
    return at;
}

// Bytes of every kind the road meets (wellFormed: only text the blocks
// take, line ends and ESC among it).
std::string Piece(std::mt19937& rng, bool wellFormed)
{
    auto utf8 = [](uint32_t c) {
        std::string s;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | c >> 6);
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | c >> 12);
            s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | c >> 18);
            s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    };
    static int const kWellFormed[] = {0, 1, 2, 3, 4, 5, 6, 15};
    switch (wellFormed ? kWellFormed[rng() % 8] : static_cast<int>(rng() % 16)) {
    case 0:
    case 1:
    case 2:
        return std::string(1 + rng() % 20, static_cast<char>(32 + rng() % 95));
    case 3:
        return std::array<char const*, 6>{"\r\n", "\n", "\r", "\x1b", "\x1b[1m", "\t"}[rng() % 6];
    case 4:
        return utf8(0xA0 + rng() % (0x800 - 0xA0)); // two bytes
    case 5:
        return utf8(std::array<uint32_t, 6>{0x25, 0x4E, 0x20, 0x03, 0x01, 0xFF}[rng() % 6] << 8 | (rng() % 256));
    case 6: {
        uint32_t c = 0x800 + rng() % (0x10000 - 0x800); // three bytes, a surrogate too
        return utf8(c);
    }
    case 7:
        return utf8(0x10000 + rng() % 0x100000); // four bytes
    case 8:
        return utf8(0x80 + rng() % 0x20); // C1 control
    case 9: {
        // Overlong forms and surrogates, whole or cut.
        std::string s = std::array<char const*, 7>{"\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf",
                                                   "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80"}[rng() % 7];
        return s.substr(0, 1 + rng() % s.size());
    }
    case 10: {
        std::string s = utf8(0x800 + rng() % 0xF000);
        return s.substr(0, 1 + rng() % (s.size() - 1)); // cut short
    }
    case 11:
        return std::string(1, static_cast<char>(0x80 + rng() % 0x80)); // any high byte
    case 12:
        return std::string(1, static_cast<char>(rng() % 32)); // any control
    case 13:
        return "\x7f";
    default:
        return utf8(0xA0 + rng() % 0x60); // Latin-1 as UTF-8
    }
}


// What the blocks with the one-by-one way where they stopped took (at, the
// characters in blocksOut and blocksSeen) is what the one-by-one way alone
// took (slow, slowOut, slowSeen).
void ExpectSameAsOneByOne(AT const& at, AT const& slow, std::vector<wchar_t> const& blocksOut,
                          std::vector<wchar_t> const& slowOut, std::vector<uint8_t> const& blocksSeen,
                          std::vector<uint8_t> const& slowSeen)
{
    ASSERT_EQ(at.Bytes, slow.Bytes);
    ASSERT_EQ(at.Chars, slow.Chars);
    ASSERT_EQ(at.Seen, slow.Seen);
    ASSERT_EQ(at.Left, slow.Left);
    ASSERT_EQ(at.Fed, slow.Fed);
    for (int k = 0; k < slow.Chars; ++k)
        ASSERT_EQ(static_cast<uint32_t>(blocksOut[static_cast<size_t>(k)]),
                  static_cast<uint32_t>(slowOut[static_cast<size_t>(k)]))
            << "character " << k;
    for (int k = 0; k < slow.Seen; ++k)
        ASSERT_EQ(blocksSeen[static_cast<size_t>(k)], slowSeen[static_cast<size_t>(k)]) << "seen " << k;
}

} // namespace

// (Both encodings of the instructions where the processor has AVX2.)
TEST(TextBlocks, TakeWhatTheOneByOneWayTakes)
{
    if (!textblocks::TextBlocksAvailable())
        GTEST_SKIP() << "no SSSE3 here";
    std::mt19937 rng(4242);
    SEENTABLE const table(rng);
    size_t byBlocks = 0, total = 0;
    bool const avx2 = textblocks::PreferAvx2(true);
    struct RESTORE {
        ~RESTORE() { textblocks::PreferAvx2(true); }
    } const restore;
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE(round);
        textblocks::PreferAvx2(avx2 && round % 2 == 0);
        // Well-formed text with now and then anything at all, or anything
        // at all.
        int const hostile = round % 3 == 0 ? 1 : 2 + static_cast<int>(rng() % 40);
        std::string p;
        size_t const length = rng() % 400;
        while (p.size() < length)
            p += Piece(rng, rng() % hostile != 0);
        p.resize(length); // the end may cut a sequence
        RULES const rules{rng() % 4 != 0, rng() % 3 != 0, rng() % 5 != 0, table.Wide.data()};
        bool const withSeen = rng() % 3 != 0;
        int const budget = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 4) : 1000;
        int const stop = rng() % 4 == 0 ? static_cast<int>(rng() % 64) : 4096;
        int const most = rng() % 4 == 0 ? static_cast<int>(rng() % 64) : 4096;
        std::vector<wchar_t> blocksOut(4096 + 16, 0), slowOut(4096 + 16, 0);
        std::vector<uint8_t> blocksSeen(4096 + 16, 0), slowSeen(4096 + 16, 0);
        // The blocks where they take something, the slow way for one
        // character where they do not.
        AT at{0, 0, 0, budget, 0};
        for (int guard = 0; guard < 2000; ++guard) {
            AT const was = at;
            if (p.size() - static_cast<size_t>(at.Bytes) >= 18 && stop - at.Chars >= 16 &&
                (!withSeen || most - at.Seen >= 16))
                at = textblocks::TakeTextBlocks(reinterpret_cast<uint8_t const*>(p.data()),
                                                static_cast<int>(p.size()), blocksOut.data(), stop,
                                                withSeen ? blocksSeen.data() : nullptr, most, rules, at);
            byBlocks += static_cast<size_t>(at.Bytes - was.Bytes);
            if (at.Bytes == was.Bytes) {
                at = OneByOne(p, blocksOut, std::min(stop, at.Chars + 1), withSeen ? &blocksSeen : nullptr, most,
                              rules, at);
                if (at.Bytes == was.Bytes)
                    break;
            }
            ASSERT_LE(at.Chars, stop);
        }
        AT const slow = OneByOne(p, slowOut, stop, withSeen ? &slowSeen : nullptr, most, rules, AT{0, 0, 0, budget, 0});
        total += static_cast<size_t>(slow.Bytes);
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneByOne(at, slow, blocksOut, slowOut, blocksSeen, slowSeen));
    }
    // The blocks did most of the work.
    EXPECT_GT(byBlocks, total / 2);
}

// Every kind of sequence the blocks must take or leave, at every place
// around the edges of their sixteen and thirty-two bytes and of the bytes
// at hand (a read that ends inside it): taken in blocks where the one-by-
// one way takes it, with the same characters, both encodings of the
// instructions, with and without seen bytes.
TEST(TextBlocks, EveryOddSequenceAtEveryPlaceAndCut)
{
    if (!textblocks::TextBlocksAvailable())
        GTEST_SKIP() << "no SSSE3 here";
    std::mt19937 rng(2718);
    SEENTABLE const table(rng);
    bool const avx2 = textblocks::PreferAvx2(true);
    struct RESTORE {
        ~RESTORE() { textblocks::PreferAvx2(true); }
    } const restore;
    // Text the blocks take around them: two- and three-byte characters,
    // 7-bit ones, a line end.
    std::string const ground = "\xce\xb1 \xe2\x94\x80\xe2\x94\x82x\xc3\xa9\xe4\xb8\xad\r\n\xd0\xbb"
                               "ab\xe2\x95\xac\xc2\xa0\xef\xbf\xbd";
    struct ODD {
        char const* bytes;
        bool taken; // by the blocks and the one-by-one way alike
    };
    ODD const odds[] = {
        {"\xc2\xa0", true},             // the first graphic character of two bytes
        {"\xdf\xbf", true},             // the last of two bytes
        {"\xe0\xa0\x80", true},         // the first of three bytes
        {"\xed\x9f\xbf", true},         // just below the surrogates
        {"\xee\x80\x80", true},         // just above them
        {"\xef\xbf\xbf", true},         // the last of three bytes
        {"\xc2\x9f", false},            // a C1 control
        {"\xc2\x80", false},            // another
        {"\xc0\xaf", false},            // overlong, two bytes
        {"\xc1\xbf", false},            // the same
        {"\xe0\x9f\xbf", false},        // overlong, three bytes
        {"\xe0\x80\x80", false},        // the same
        {"\xed\xa0\x80", false},        // a surrogate
        {"\xed\xbf\xbf", false},        // the last one
        {"\xf0\x9f\x98\x80", false},    // four bytes
        {"\xf4\x90\x80\x80", false},    // beyond the last plane
        {"\x80", false},                // a lone continuation byte
        {"\xbf\xbf", false},            // two
        {"\xc3", false},                // a lead without its continuation
        {"\xe2\x94", false},            // a three-byte lead with one
        {"\xe2\x94" "a", false},        // cut by a 7-bit character
        {"\xe2" "a\x94", false},        // the same, sooner
        {"\xc3\xc3\xa9", false},        // a lead before a whole sequence
        {"\xff", false},                // never in UTF-8
        {"\x1b", false},                // ESC (text only when shown as itself)
        {"\x07", false},                // a control
        {"\x7f", false},                // DEL
    };
    size_t byBlocks = 0, total = 0;
    for (ODD const& odd : odds) {
        for (size_t place = 0; place <= 40; ++place) {
            std::string p;
            while (p.size() < place)
                p += ground;
            p.resize(place);
            // (A place inside a character of the ground: its lead byte cut
            // off makes the rest odd too.)
            p += odd.bytes;
            while (p.size() < place + 80)
                p += ground;
            for (size_t cut = place; cut <= place + 4 + std::strlen(odd.bytes) + 36; ++cut) {
                SCOPED_TRACE(testing::Message() << "odd " << (&odd - odds) << " at " << place << " cut " << cut);
                std::string const piece = p.substr(0, cut);
                int const way = static_cast<int>(cut % 4);
                textblocks::PreferAvx2(avx2 && way < 2);
                bool const withSeen = way % 2 == 1;
                RULES const rules{odd.bytes[0] == 0x1b, true, true, table.Wide.data()};
                std::vector<wchar_t> blocksOut(256, 0), slowOut(256, 0);
                std::vector<uint8_t> blocksSeen(256, 0), slowSeen(256, 0);
                AT at{0, 0, 0, 1000, 0};
                for (int guard = 0; guard < 400; ++guard) {
                    AT const was = at;
                    if (piece.size() - static_cast<size_t>(at.Bytes) >= 18)
                        at = textblocks::TakeTextBlocks(reinterpret_cast<uint8_t const*>(piece.data()),
                                                        static_cast<int>(piece.size()), blocksOut.data(), 240,
                                                        withSeen ? blocksSeen.data() : nullptr, 240, rules, at);
                    byBlocks += static_cast<size_t>(at.Bytes - was.Bytes);
                    if (at.Bytes == was.Bytes) {
                        at = OneByOne(piece, blocksOut, at.Chars + 1, withSeen ? &blocksSeen : nullptr, 240, rules,
                                      at);
                        if (at.Bytes == was.Bytes)
                            break;
                    }
                }
                AT const slow = OneByOne(piece, slowOut, 240, withSeen ? &slowSeen : nullptr, 240, rules,
                                         AT{0, 0, 0, 1000, 0});
                total += static_cast<size_t>(slow.Bytes);
                ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneByOne(at, slow, blocksOut, slowOut, blocksSeen, slowSeen));
                // The one-by-one way takes the sequence where it is whole
                // and well formed (without seen bytes, which may not be
                // known).
                if (!withSeen && cut >= place + std::strlen(odd.bytes) && place % ground.size() == 0) {
                    EXPECT_EQ(slow.Bytes > static_cast<int>(place), odd.taken || odd.bytes[0] == 0x1b);
                }
            }
        }
    }
    EXPECT_GT(byBlocks, total / 2);
}

// Lines of 7-bit text thirty-two bytes at a time: with the one-by-one way
// for what they leave, the same as that way alone (controls, DEL, ESC,
// high bytes and tight budgets and room among the lines, the run's last
// bytes); and each stop is where a block may not go whole: one of its
// bytes is not taken, its line feeds would leave fewer than two units, or
// there is no room.
TEST(TextBlocks, PlainLinesAsTheOneByOneWayTakesThem)
{
    if (!textblocks::TextBlocksAvailable() || !textblocks::PreferAvx2(true))
        GTEST_SKIP() << "no AVX2 here";
    ASSERT_TRUE(textblocks::PlainBlocks());
    std::mt19937 rng(1618);
    size_t byBlocks = 0, total = 0;
    int stopsBy[4] = {}; // odd byte, budget, room or bytes, spent budget
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE(round);
        // Lines of printable characters ending in CR LF (or LF, CR), now
        // and then something the blocks leave.
        std::string p;
        size_t const length = rng() % 600;
        int const oddOne = 1 + static_cast<int>(rng() % 300);
        while (p.size() < length) {
            p += std::string(rng() % 70, static_cast<char>(32 + rng() % 95));
            p += std::array<char const*, 4>{"\r\n", "\r\n", "\n", "\r"}[rng() % 4];
            if (static_cast<int>(rng() % 300) >= oddOne)
                p += std::array<char const*, 6>{"\x1b", "\x07", "\x7f", "\xc3\xa9", "\x01", "\t"}[rng() % 6];
        }
        p.resize(length);
        RULES const rules{rng() % 4 != 0, rng() % 5 != 0, false, textblocks::kNothingKnown.data()};
        int const budget = rng() % 3 == 0 ? static_cast<int>(rng() % 12) : 1000;
        int const stop = rng() % 4 == 0 ? static_cast<int>(rng() % 200) : 4096;
        auto const* const bytes = reinterpret_cast<uint8_t const*>(p.data());
        int const n = static_cast<int>(p.size());
        std::vector<wchar_t> blocksOut(4096 + 32, 0), slowOut(4096 + 32, 0);
        AT at{0, 0, 7, budget, 0};
        for (int guard = 0; guard < 4000; ++guard) {
            AT const was = at;
            if (n - at.Bytes >= 32 && stop - at.Chars >= 32) {
                at = textblocks::TakePlain(bytes, n, blocksOut.data(), stop, rules.WithEsc, rules.LineEnds, at);
                ASSERT_EQ(at.Seen, 7);
                byBlocks += static_cast<size_t>(at.Bytes - was.Bytes);
                // Why the blocks stopped.
                if (at.Left < 1) {
                    ++stopsBy[3];
                } else if (n - at.Bytes >= 32 && stop - at.Chars >= 32) {
                    AT const one = OneByOne(p.substr(0, static_cast<size_t>(at.Bytes) + 32), slowOut, 1 << 20,
                                            nullptr, 0, rules, at);
                    bool const whole = one.Bytes == at.Bytes + 32;
                    ASSERT_TRUE(!whole || one.Left < 2) << "a whole block was left at " << at.Bytes;
                    ++stopsBy[whole ? 1 : 0];
                } else {
                    ++stopsBy[2];
                }
            }
            if (at.Bytes == was.Bytes) {
                at = OneByOne(p, blocksOut, std::min(stop, at.Chars + 1), nullptr, 0, rules, at);
                if (at.Bytes == was.Bytes)
                    break;
            }
        }
        AT const slow = OneByOne(p, slowOut, stop, nullptr, 0, rules, AT{0, 0, 7, budget, 0});
        total += static_cast<size_t>(slow.Bytes);
        std::vector<uint8_t> const noneSeen(8, 0);
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneByOne(at, slow, blocksOut, slowOut, noneSeen, noneSeen));
    }
    EXPECT_GT(byBlocks, total / 2);
    for (int why = 0; why < 4; ++why)
        EXPECT_GT(stopsBy[why], 0) << "no stop of kind " << why;
}
