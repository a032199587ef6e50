// The clipboard, offscreen: text written in both flavours (characters
// beyond 16 bits included), appending, UTF-16 preferred when an item has
// both, several items joined, byte strings in code pages, and a clipboard
// without text.
#include "tests/velmot/gui/toolkit_fixture.h"
#include "velmot/gui/clipboard.h"

#include "platform/pasteboard/pasteboard.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>

using namespace guifix;
using ::testing::ElementsAre;

namespace {

// Reads the bytes of the given flavour from pasteboard item 1 only; a failing copy fails the test
// with the flavour's name attached, and whatever data then holds is returned.
std::string Flavor(char const* flavor)
{
    std::string data;
    EXPECT_EQ(plat::CopyPasteboardItemFlavorData(1, flavor, &data), plat::kNoErr) << flavor;
    return data;
}

// UTF-16 bytes, little-endian as the machine holds them.
std::string Utf16(std::u16string const& units)
{
    // Each char16_t unit becomes two bytes in host order with no byte-order mark, so u"ab" gives
    // four bytes; this matches what WriteText is expected to put in the UTF-16 flavour.
    return std::string(reinterpret_cast<char const*>(units.data()), units.size() * 2);
}

class ClipboardTest : public ToolkitTest {
protected:
    // The clipboard is taken after the base set-up, and the pasteboard is cleared so that no test
    // sees text left by an earlier one.
    void SetUp() override
    {
        ToolkitTest::SetUp();
        clipboard = CLIPBOARD::GetInstance();
        ASSERT_EQ(plat::ClearPasteboard(), plat::kNoErr);
    }
    CLIPBOARD* clipboard = nullptr;
};

TEST_F(ClipboardTest, TextGoesOutInBothFlavoursAndComesBack)
{
    // The text holds two-, three- and four-byte UTF-8 characters, and the last needs a surrogate
    // pair in UTF-16, so both flavours are checked byte for byte below.
    std::wstring const text = L"Grüße € \U0001F600 ok";
    // A length of -1 writes up to the terminator, in contrast with the length of 3 below.
    EXPECT_TRUE(clipboard->WriteText(text.c_str(), -1, UNICODE_CPDEFAULT, false));
    EXPECT_TRUE(clipboard->IsTextAvailable());
    EXPECT_EQ(std::wstring(clipboard->ReadText().Buf()), text);
    EXPECT_EQ(Flavor(plat::kFlavorUtf8Text), "Grüße € \xF0\x9F\x98\x80 ok");
    EXPECT_EQ(Flavor(plat::kFlavorUtf16Text), Utf16(u"Grüße € \U0001F600 ok"));

    // A length writes that many characters.
    EXPECT_TRUE(clipboard->WriteText(L"abcdef", 3, UNICODE_CPDEFAULT, false));
    // Only the first three characters reach the clipboard, and the rest of the string is ignored.
    EXPECT_EQ(Utf8(clipboard->ReadText()), "abc");
}

TEST_F(ClipboardTest, AppendingPutsALineEndBetween)
{
    // ASSERT, because the append below only makes sense on top of existing text.
    ASSERT_TRUE(clipboard->WriteText("xyz", -1, UNICODE_CPDEFAULT, false));
    EXPECT_TRUE(clipboard->WriteText("abc", -1, UNICODE_CPDEFAULT, true));
    // The appended text follows a CR LF pair in both flavours, not only in one.
    EXPECT_EQ(Flavor(plat::kFlavorUtf8Text), "xyz\r\nabc");
    EXPECT_EQ(Flavor(plat::kFlavorUtf16Text), Utf16(u"xyz\r\nabc"));

    // Onto a clipboard without text nothing goes before the text.
    ASSERT_EQ(plat::ClearPasteboard(), plat::kNoErr);
    // An append onto an empty clipboard behaves like a plain write, with no leading line end.
    EXPECT_TRUE(clipboard->WriteText("abc", -1, UNICODE_CPDEFAULT, true));
    EXPECT_EQ(Utf8(clipboard->ReadText()), "abc");
}

TEST_F(ClipboardTest, EachItemGivesItsUtf16TextOrElseItsFirstUtf8Text)
{
    // One pasteboard item: its flavour and data pairs, put in the order listed.
    struct Flavors {
        std::vector<std::pair<char const*, std::string>> flavors;
    };
    // Both readers give the same characters: the string of our own and the
    // one a paste reads straight into.
    struct Case {
        // Shown by SCOPED_TRACE, so a failure names its case.
        char const* why;
        std::vector<Flavors> items;
        std::wstring text;
    } const cases[] = {
        {"UTF-16 preferred", {{{{plat::kFlavorUtf8Text, "eight"}, {plat::kFlavorUtf16Text, Utf16(u"sixteen")}}}},
         L"sixteen"},
        {"plain text is UTF-8", {{{{"text/html", "<p>no</p>"}, {"text/plain", "plain"}}}}, L"plain"},
        {"items joined in order",
         {{{{plat::kFlavorUtf8Text, "one"}}}, {{{"image/png", "\x89PNG"}}}, {{{plat::kFlavorUtf16Text, Utf16(u"two")}}}},
         L"onetwo"},
        {"a byte-order mark", {{{{plat::kFlavorUtf16Text, std::string("\xFE\xFF\x00\x41\x00\xE4", 6)}}}}, L"A\u00e4"},
        {"a pair after the other order's mark",
         {{{{plat::kFlavorUtf16Text, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)}}}}, L"\U0001F600"},
        {"an odd byte is dropped", {{{{plat::kFlavorUtf16Text, std::string("A\0B", 3)}}}}, L"A"},
        {"a lone surrogate stays as it is", {{{{plat::kFlavorUtf16Text, Utf16(u"a\xD800")}}}},
         std::wstring{L'a', wchar_t(0xD800)}},
        {"no pair across two items",
         {{{{plat::kFlavorUtf16Text, Utf16(u"x\xD83D")}}}, {{{plat::kFlavorUtf16Text, Utf16(u"\xDE00y")}}}},
         std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00), L'y'}},
        {"pairs among units", {{{{plat::kFlavorUtf16Text, Utf16(u"a\U0001F600b\U0001F600\U0001F600c")}}}},
         L"a\U0001F600b\U0001F600\U0001F600c"},
        {"multibyte UTF-8", {{{{plat::kFlavorUtf8Text, "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9F\x98\x80!"}}}},
         L"Gr\u00fc\u00df\u20ac \U0001F600!"},
    };
    // Each case starts from a cleared pasteboard; the item at index i is put as item i + 1.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(plat::ClearPasteboard(), plat::kNoErr);
        for (size_t i = 0; i < c.items.size(); ++i)
            for (auto const& [flavor, data] : c.items[i].flavors)
                ASSERT_EQ(plat::PutPasteboardItemFlavor(i + 1, flavor, data), plat::kNoErr);
        EXPECT_TRUE(clipboard->IsTextAvailable());
        // The comparison uses the length, so lone surrogates and unpaired units are compared
        // exactly.
        WSTRING const own = clipboard->ReadText();
        EXPECT_EQ(std::wstring(own.Buf(), size_t(own.Length())), c.text);
        // Pre-filled so the check proves ReadText replaces the string rather than appending to it.
        std::wstring wide = L"stale";
        EXPECT_TRUE(clipboard->ReadText(&wide));
        EXPECT_EQ(wide, c.text);
        // A paste's pieces, however small, join to the same characters.
        for (size_t piece = 2; piece <= 5; ++piece) {
            std::wstring joined;
            EXPECT_TRUE(clipboard->ReadTextPieces(
                [&](wchar_t const* text, size_t n) {
                    EXPECT_LE(n, std::max<size_t>(piece, 8)) << "piece " << piece;
                    joined.append(text, n);
                    // Returning true asks for the next piece.
                    return true;
                },
                piece));
            EXPECT_EQ(joined, c.text) << "piece " << piece;
        }
    }
}

// UTF-8 is decoded in slices cut where no character is open: broken and
// cut-off sequences come out as a decoding of the whole would give them.
TEST_F(ClipboardTest, Utf8InPiecesDecodesAsAWhole)
{
    // Forty copies of a pattern mixing whole sequences, stray continuation bytes and sequences cut
    // short, so many piece boundaries fall inside or near a broken character.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "ab\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\x80\x80\x80\x80\x80\xE2\x82 \xF0\x9F";
    ASSERT_EQ(plat::ClearPasteboard(), plat::kNoErr);
    ASSERT_EQ(plat::PutPasteboardItemFlavor(1, plat::kFlavorUtf8Text, text), plat::kNoErr);
    WSTRING whole;
    // The expected text comes from decoding all the bytes at once; each piecewise read must match
    // it.
    whole.FromUtf8(text.data(), int32_t(text.size()));
    std::wstring const want(whole.Buf(), size_t(whole.Length()));
    for (size_t piece : {1, 7, 8, 9, 13, 64, 100000}) {
        std::wstring joined;
        size_t pieces = 0;
        EXPECT_TRUE(clipboard->ReadTextPieces(
            [&](wchar_t const* chars, size_t n) {
                joined.append(chars, n);
                ++pieces;
                return true;
            },
            piece));
        EXPECT_EQ(joined, want) << "piece " << piece;
        // The piece count has a lower bound of length / max(piece, 8). Piece 1 counts as 8, so 100
        // characters need at least 12 calls.
        EXPECT_GE(pieces, want.size() / std::max<size_t>(piece, 8)) << "piece " << piece;
    }
    // Taking stops when asked.
    size_t calls = 0;
    // The callback returns false on its second call, and no third call may follow.
    EXPECT_TRUE(clipboard->ReadTextPieces([&](wchar_t const*, size_t) { return ++calls < 2; }, 8));
    EXPECT_EQ(calls, 2u);
}

TEST_F(ClipboardTest, AClipboardWithoutTextReadsAsNothing)
{
    // The pasteboard is still cleared from SetUp, so no text is present.
    EXPECT_FALSE(clipboard->IsTextAvailable());
    EXPECT_EQ(clipboard->ReadText().Length(), 0);
    // An item with only a non-text flavour still counts as no text.
    ASSERT_EQ(plat::PutPasteboardItemFlavor(1, "image/png", "\x89PNG"), plat::kNoErr);
    EXPECT_FALSE(clipboard->IsTextAvailable());
    EXPECT_EQ(clipboard->ReadText().Length(), 0);
    std::wstring wide = L"stale";
    // The string is emptied even though the read reports failure.
    EXPECT_FALSE(clipboard->ReadText(&wide));
    EXPECT_TRUE(wide.empty());
}

TEST_F(ClipboardTest, ByteStringsTravelInTheirCodePage)
{
    // "Grüße €" in code page 1252.
    EXPECT_TRUE(clipboard->WriteText("Gr\xFC\xDF" "e \x80", -1, UNICODE_CPDEFAULT, false));
    // The code page 1252 bytes are stored converted to UTF-8.
    EXPECT_EQ(Flavor(plat::kFlavorUtf8Text), "Grüße €");
    // Reading back in the default code page gives the original bytes, and asking for UTF-8 gives
    // the UTF-8 form.
    EXPECT_STREQ(clipboard->ReadText(UNICODE_CPDEFAULT).Buf(), "Gr\xFC\xDF" "e \x80");
    EXPECT_STREQ(clipboard->ReadText(UNICODE_CPUTF8).Buf(), "Grüße €");
    // Bytes marked as UTF-8 are taken as UTF-8, not as code page 1252.
    EXPECT_TRUE(clipboard->WriteText("Gr\xC3\xBC\xC3\x9F" "e", -1, UNICODE_CPUTF8, false));
    EXPECT_EQ(std::wstring(clipboard->ReadText().Buf()), L"Grüße");
}

TEST_F(ClipboardTest, OneInstanceUntilReleased)
{
    // Same pointer as the one SetUp took, so only one instance exists.
    EXPECT_EQ(CLIPBOARD::GetInstance(), clipboard);
    CLIPBOARD::ReleaseInstance();
    // Releasing resets the static pointer to null.
    EXPECT_EQ(CLIPBOARD::pInstance, nullptr);
    // The next GetInstance makes a fresh instance, and that instance must work as well.
    clipboard = CLIPBOARD::GetInstance();
    EXPECT_NE(clipboard, nullptr);
    EXPECT_TRUE(clipboard->WriteText(L"again", -1, UNICODE_CPDEFAULT, false));
    EXPECT_EQ(Utf8(clipboard->ReadText()), "again");
}

} // namespace
