// The host commands every script engine drives a session with: the table
// `cmd` of SCRIPTCMD rows (116 names, ids 0 to 97), the lookup of a
// command word and the splitting of a command line into the argument block
// that the executor (SCRIPT::ProcessHybrid) reads.
//
// REXX scripts call these as commands of the environment "QOR"
// ('QorSend "x"') and as functions named "QOR" plus the name (QorSend("x")).
// The table is fixed: its names, ids, counts and flags are the scripts'
// vocabulary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct SCRIPTCMD {
    char const* name; // lower case; null ends the table
    int32_t id;       // what the executor switches on (names may share one)
    int32_t minimum;  // argument counts
    int32_t maximum;
    int32_t flags;    // SCRIPTCMD::* below
    // Set on every row but `keyboard`.
    static constexpr int32_t STANDARD = 1;
    // A dialog: the script waits until its session is in front first.
    static constexpr int32_t DIALOG = 2;
    // Runs on the script's own thread instead of the main thread.
    static constexpr int32_t SCRIPTTHREAD = 4;
};

// The table, ended by a row whose name is null.
extern SCRIPTCMD const cmd[];
// Its rows without the end row.
constexpr int kCommandRows = 116;

// Well-known ids the engines and the executor refer to by name.
namespace scriptid {
constexpr int ASK = 1;
constexpr int DELAY = 9;
constexpr int CONNECT = 10;
constexpr int DOWNLOAD = 12;
constexpr int KEYBOARD = 26;
constexpr int MSGBOX = 36;
constexpr int RESULT = 48;
constexpr int UPLOAD = 78;
constexpr int WAIT = 80;
constexpr int WAITIDLE = 81;
constexpr int WAITMUX = 82;
constexpr int WAITLINE = 83;
constexpr int WRITE = 84;
constexpr int WRITERAW = 86;
} // namespace scriptid

// The most arguments a command line gives.
constexpr int kMaxArgs = 32;
// The command word buffer: longer words name no row.
constexpr size_t kWordSize = 128;
// What the argument block keeps of the command as given (error messages).
constexpr size_t kUnparsedSize = 512;

// The argument block: filled by the parser (or by an engine from its own
// argument list), read by the executor.
struct SCRIPTARGS {
    int32_t Count = 0;
    // Argument texts; the entry after the last is null.
    std::array<char const*, kMaxArgs + 1> Text{};
    // The decimal integer at each argument's start (0 when none).
    std::array<int32_t, kMaxArgs> Value{};
    std::array<int32_t, kMaxArgs> Length{};
    // The texts themselves.
    std::array<std::string, kMaxArgs> Owned;

    void Clear();
    // Appends one argument of len bytes (a copy); false when the block is
    // full.
    bool Add(char const* text, size_t len);
    // Argument i (0-based) as a string, empty when absent.
    std::string Arg(int i) const;
    bool Has(int i) const { return i >= 0 && i < Count && Text[static_cast<size_t>(i)]; }
};

namespace scriptcmd {

// The command word at the start of text: a leading "QOR" (any case) is
// skipped, then letters and digits are taken in lower case up to the first
// other character. Empty when there is none, or when the word does not fit
// the word buffer (kWordSize - 1 letters).
std::string CommandWord(char const* text);
// The row of that word (the first of the table), or null.
SCRIPTCMD const* Lookup(char const* text);
SCRIPTCMD const* LookupWord(std::string const& word);
// The optionally signed decimal integer at the start of text (leading
// blanks skipped, 0 when there is none), clamped to 32 bits.
int32_t NumericValue(char const* text, size_t len);
// Splits the text after a command word into args (GetParms).
void SplitArgs(SCRIPTARGS& args, SCRIPTCMD const* row, char const* text);
// The first row of id, or null.
SCRIPTCMD const* RowOfId(int id);
// Whether a row's command gives the script nothing back, whatever it meets
// (return code 0, no result), and runs on the main thread without a
// dialog: `send` and `sendraw`. The script need not wait for it; such
// commands in a row may go to the main thread together.
bool AnswersNothing(SCRIPTCMD const* row);

} // namespace scriptcmd
