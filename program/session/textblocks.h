// Received text sixteen bytes at a time, for the received-data road's runs
// (SESSION::DecodeRun): 7-bit text, line ends and two- and three-byte
// UTF-8 sequences of graphic characters decoded into wide characters in one
// go, with vector instructions (SSSE3 and POPCNT, asked of the processor at
// run time; TextBlocksAvailable). What the blocks take is exactly what the
// road's one-by-one way takes for the same bytes, with the same characters,
// the same bytes seen by the automatic start of transfers and the same line
// budget (with AVX2 and no seen bytes wanted, thirty-two bytes at a time);
// everything else (controls, broken or overlong sequences,
// surrogates, four-byte sequences, a line end the budget cannot take, a
// character whose seen byte is not known yet) ends the blocks before it and
// is left to that way.
#pragma once

#include <array>
#include <cstdint>

namespace textblocks {

// What the blocks may take besides printable 7-bit characters.
struct RULES {
    bool WithEsc;  // ESC is text (not shown as a caret pair)
    bool LineEnds; // CR and LF are taken, each LF using a unit of the budget
    bool Utf8;     // two- and three-byte UTF-8 sequences of graphic characters (from U+00A0 up)
    // With seen: the bytes the automatic start sees characters as, per
    // block of 256 characters, each entry Unknown until it is known; all
    // 256 blocks are there (kNoneKnown for a block of which nothing is
    // known), the first is kSame.
    uint16_t const* const* Wide;
    static constexpr uint16_t Unknown = 0xFFFF;
};

// The first block of RULES::Wide: characters below 0x100 are seen as
// themselves.
extern std::array<uint16_t, 256> const kSame;
// A block of which nothing is known.
extern std::array<uint16_t, 256> const kNoneKnown;
// RULES::Wide when no byte of a character from 0x100 up is known.
extern std::array<uint16_t const*, 256> const kNothingKnown;

// Where the decoding stands: the bytes taken, the characters written, the
// bytes the start saw, the line budget left and the line feeds taken.
struct AT {
    int Bytes, Chars, Seen, Left, Fed;
};

// Whether this processor runs TakeTextBlocks.
bool TextBlocksAvailable();
// Whether TakeTextBlocks takes the instructions' AVX encoding, where the
// processor has AVX2 (the standard there), and thirty-two bytes at a time
// where no seen bytes are wanted; off, the SSSE3 one (tests compare the
// two). What it does now.
bool PreferAvx2(bool on);
// Whether TakePlain runs here (PreferAvx2 on, and the processor has AVX2).
bool PlainBlocks();

// Lines of 7-bit text, thirty-two bytes at a time: from at.Bytes on, the
// bytes that are printable (ESC too withEsc, CR and LF too with
// lineEnds), while out has room for 32 characters more before stop and
// the line feeds leave at least two units of at.Left (as TakeTextBlocks
// counts them; nothing once at.Left is below 1): up to the first byte
// that is not, or, in a block whose line feeds do not fit, to its first
// line end. The run's last bytes (fewer than 32) go as the block that
// ends with them where its other bytes were taken in the same call (their
// characters are written again). The characters into out (32 at a time:
// out has room for them); where it stopped (at itself when it took
// nothing). Seen bytes are not made: at.Seen stays. Only where
// PlainBlocks.
AT TakePlain(uint8_t const* p, int n, wchar_t* out, int stop, bool withEsc, bool lineEnds, AT at);

// The n bytes at p from at.Bytes on, in blocks of sixteen (or thirty-two,
// see PreferAvx2) while at least eighteen bytes are there, out has room
// for sixteen more characters before stop and (with seen) seen for sixteen more bytes before most: the
// characters into out, and, with seen, what the start sees of each
// character that is not a line end (a character below 0x100 as itself,
// another as its byte in rules.Wide) into seen. A line feed uses a unit of
// at.Left; the blocks take line ends only while at least two units are
// left after them (a CR on the last unit needs a look at what follows it).
// Nothing is taken once the budget is spent (at.Left below 1). Where the
// blocks stopped; at itself when they took nothing. Only where
// TextBlocksAvailable.
AT TakeTextBlocks(uint8_t const* p, int n, wchar_t* out, int stop, uint8_t* seen, int most, RULES const& rules,
                  AT at);

} // namespace textblocks
