// The host-command table, the lookup of a command word and the splitting of
// a command line (scriptcmd.h).
#include "program/scripting/scriptcmd.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

namespace {
// Flag sets for the table rows: S for a plain main-thread command, D for a dialog, T for a command
// that runs on the script's own thread.
constexpr int32_t S = SCRIPTCMD::STANDARD;
constexpr int32_t D = SCRIPTCMD::STANDARD | SCRIPTCMD::DIALOG;
constexpr int32_t T = SCRIPTCMD::STANDARD | SCRIPTCMD::SCRIPTTHREAD;
} // namespace

// Names that share an id are aliases that reach the same executor case, and RowOfId returns the
// first of them. Aliases may still differ in flags: id 91 is T as `getscreen` but S as `screen`,
// and id 24 is T as `terminate` but S as `endqor`. `keyboard` is the only row without STANDARD.
SCRIPTCMD const cmd[] = {
    {"autoconnect", 0, 1, 1, S},
    {"autodial", 0, 1, 1, S},
    {"ask", 1, 0, 2, D},
    {"askp", 2, 0, 1, D},
    {"beep", 3, 0, 1, S},
    {"captclr", 4, 0, 0, S},
    {"clrcapt", 4, 0, 0, S},
    {"cls", 5, 0, 0, S},
    {"ctrlstring", 6, 1, 1, S},
    {"clipboard", 7, 1, 2, S},
    {"devicecontrol", 8, 1, 1, S},
    {"delay", 9, 0, 1, T},
    {"sleep", 9, 0, 1, T},
    {"connect", 10, 0, 1, S},
    {"dial", 10, 0, 1, S},
    {"command", 11, 1, 1, S},
    {"download", 12, 2, 2, S},
    {"dostring", 13, 1, 1, S},
    {"exec", 14, 1, 2, S},
    {"shell", 15, 1, 2, S},
    {"filename", 16, 2, 4, T},
    {"filecopy", 17, 2, 2, T},
    {"filedelete", 18, 1, 1, T},
    {"filerename", 19, 2, 2, T},
    {"getfilename", 20, 1, 2, D},
    {"getfilenames", 21, 1, 3, D},
    {"getfoldername", 22, 1, 2, D},
    {"global", 23, 1, 3, T},
    {"terminate", 24, 0, 1, T},
    {"endqor", 24, 0, 1, S},
    {"disconnect", 25, 0, 0, S},
    {"hangup", 25, 0, 0, S},
    {"keyboard", 26, 1, 2, SCRIPTCMD::SCRIPTTHREAD},
    {"lastline", 27, 0, 0, T},
    {"listfiles", 28, 1, 2, S},
    {"loadkeyboardprofile", 29, 0, 1, S},
    {"loadkeyfile", 29, 0, 1, S},
    {"logging", 30, 1, 2, S},
    {"logname", 31, 1, 1, S},
    {"lockkeyboard", 32, 1, 1, S},
    {"math", 34, 2, 2, T},
    {"menuevent", 35, 1, 2, S},
    {"msgbox", 36, 1, 2, D},
    {"notify", 37, 1, 1, S},
    {"loadsessionprofile", 38, 0, 1, S},
    {"loadopts", 38, 0, 1, S},
    {"loadtranslationprofile", 39, 0, 1, S},
    {"savesessionprofile", 40, 0, 1, S},
    {"saveopts", 40, 0, 1, S},
    {"playsound", 41, 1, 1, S},
    {"pid", 42, 0, 0, S},
    {"registry", 43, 2, 4, T},
    {"request", 44, 2, 5, D},
    {"requestlist", 45, 2, 20, D},
    {"respond", 46, 1, 2, S},
    {"reply", 46, 1, 2, S},
    {"restimer", 47, 0, 0, S},
    {"result", 48, 0, 0, T},
    {"receivebuf", 49, 1, 1, T},
    {"send", 51, 1, 1, S},
    {"senddelayed", 52, 1, 1, S},
    {"sendraw", 53, 1, 1, S},
    {"sendbreak", 54, 0, 0, S},
    {"sendbrk", 54, 0, 0, S},
    {"sendkey", 55, 1, 1, S},
    {"sendemulationkey", 56, 1, 1, S},
    {"setautoaccept", 57, 1, 1, S},
    {"setautoanswer", 57, 1, 1, S},
    {"setauditlogname", 58, 1, 1, S},
    {"setdevice", 59, 1, 2, S},
    {"setdeviceopts", 60, 1, 1, S},
    {"baud", 60, 1, 1, S},
    {"setdevparm", 60, 1, 1, S},
    {"setemu", 61, 1, 1, S},
    {"setcodepage", 62, 1, 1, S},
    {"setmode", 63, 2, 2, S},
    {"setsessionoption", 64, 1, 1, S},
    {"setoption", 64, 1, 1, S},
    {"setprogramoption", 65, 1, 1, S},
    {"setglobaloption", 65, 1, 1, S},
    {"sethostentry", 66, 2, 2, S},
    {"setphonebk", 66, 2, 2, S},
    {"settimer", 67, 1, 1, S},
    {"sethost", 68, 1, 1, S},
    {"setdlpath", 69, 1, 1, S},
    {"setunattended", 70, 1, 1, S},
    {"windowstate", 71, 1, 2, S},
    {"string", 72, 2, 4, T},
    {"suppressoutput", 73, 1, 1, S},
    {"synctime", 74, 1, 1, T},
    {"sessiontabs", 75, 1, 7, S},
    {"sessiontab", 75, 1, 7, S},
    {"timeout", 76, 1, 1, T},
    {"upload", 78, 2, 2, S},
    {"waitforseq", 79, 1, 1, T},
    {"wait", 80, 0, 1, T},
    {"waitidle", 81, 1, 1, T},
    {"waitmux", 82, 1, 31, T},
    {"waitline", 83, 0, 0, T},
    {"getline", 83, 0, 0, T},
    {"write", 84, 1, 1, S},
    {"writeln", 85, 0, 1, S},
    {"writeraw", 86, 1, 1, S},
    {"os", 89, 0, 0, S},
    {"hfc", 90, 0, 0, S},
    {"getscreen", 91, 3, 3, T},
    {"screen", 91, 3, 3, S},
    {"carrier", 92, 0, 0, S},
    {"cursor", 93, 0, 0, S},
    {"getinfo", 94, 1, 1, S},
    {"getsessionoption", 95, 1, 1, S},
    {"getoption", 95, 1, 1, S},
    {"getprogramoption", 96, 1, 1, S},
    {"getglobaloption", 96, 1, 1, S},
    {"gethostentry", 97, 2, 2, S},
    {"getphonebk", 97, 2, 2, S},
    {nullptr, 0, 0, 0, 0},
};

// Keeps kCommandRows in step with the table, so adding or removing a row without updating the
// header fails to compile.
static_assert(sizeof cmd / sizeof cmd[0] == kCommandRows + 1, "the table holds 116 rows and its end row");

// ---------------------------------------------------------------------------
// The argument block

void SCRIPTARGS::Clear()
{
    Count = 0;
    Text.fill(nullptr);
    Value.fill(0);
    Length.fill(0);
    // Swapping with an empty string releases each argument's storage rather than only emptying it.
    for (std::string& s : Owned)
        std::string().swap(s);
}

bool SCRIPTARGS::Add(char const* text, size_t len)
{
    // Text has kMaxArgs + 1 entries, so the null written after the last argument still fits when
    // Count reaches 32.
    if (Count >= kMaxArgs)
        return false;
    size_t const i = static_cast<size_t>(Count);
    // A null text adds one empty argument instead of failing.
    Owned[i].assign(text ? text : "", text ? len : 0);
    Text[i] = Owned[i].c_str();
    Length[i] = static_cast<int32_t>(std::min<size_t>(Owned[i].size(), INT32_MAX));
    // Value is parsed from the stored copy, so "12abc" gives 12 and "abc" gives 0.
    Value[i] = scriptcmd::NumericValue(Owned[i].data(), Owned[i].size());
    ++Count;
    Text[static_cast<size_t>(Count)] = nullptr;
    return true;
}

std::string SCRIPTARGS::Arg(int i) const
{
    // Has also rejects negative indexes and a null Text entry, so an absent argument reads as
    // empty.
    return Has(i) ? Owned[static_cast<size_t>(i)] : std::string();
}

// ---------------------------------------------------------------------------
// Lookup and splitting

namespace scriptcmd {

std::string CommandWord(char const* text)
{
    if (!text)
        return std::string();
    // "QorSend" and "send" name the same row; no table name starts with "qor", so no command loses
    // its own letters here.
    if (strncasecmp(text, "QOR", 3) == 0)
        text += 3;
    std::string word;
    for (; isalnum(static_cast<unsigned char>(*text)); ++text) {
        // With 127 letters already taken, a 128th makes the whole word empty, so an overlong word
        // never matches a row by its prefix.
        if (word.size() + 1 >= kWordSize)
            return std::string();
        // Only ASCII capitals are lowered; the loop stops at the first character that is not a
        // letter or digit, so "Send(" yields "send".
        word.push_back(*text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text);
    }
    return word;
}

SCRIPTCMD const* LookupWord(std::string const& word)
{
    if (word.empty())
        return nullptr;
    // A linear scan with an exact, case-sensitive compare; CommandWord has already lowered the
    // word.
    for (SCRIPTCMD const* row = cmd; row->name; ++row) {
        if (word == row->name)
            return row;
    }
    return nullptr;
}

SCRIPTCMD const* Lookup(char const* text)
{
    return LookupWord(CommandWord(text));
}

bool AnswersNothing(SCRIPTCMD const* row)
{
    // The exact flag compare keeps out any row with DIALOG or SCRIPTTHREAD. Only ids 51 (`send`)
    // and 53 (`sendraw`) qualify, so `senddelayed` (52) does not.
    return row && row->flags == SCRIPTCMD::STANDARD && (row->id == 51 || row->id == 53);
}

SCRIPTCMD const* RowOfId(int id)
{
    for (SCRIPTCMD const* row = cmd; row->name; ++row) {
        if (row->id == id)
            return row;
    }
    return nullptr;
}

int32_t NumericValue(char const* text, size_t len)
{
    if (!text)
        return 0;
    size_t i = 0;
    while (i < len && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < len && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Saturating at INT32_MAX + 1 keeps v from growing further, and lets "-2147483648" come
        // out as INT32_MIN. For example, "99999999999" becomes INT32_MAX after the clamp below.
        if (v > static_cast<long long>(INT32_MAX) + 1)
            v = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        v = -v;
    // A lone sign or no digits gives 0, and "  -12ab" gives -12.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

void SplitArgs(SCRIPTARGS& args, SCRIPTCMD const* row, char const* text)
{
    args.Clear();
    if (!text)
        text = "";
    while (*text == ' ' || *text == '\t')
        ++text;
    // A row taking at most one argument gets the whole rest, trailing blanks included, unless it
    // starts with a quote. In that case the general split below runs, and `"a" b` gives two
    // arguments. A null row always takes the general split.
    if (row && row->maximum == 1 && *text != '"' && *text != '\'') {
        // The whole rest, blanks included, is the one argument (an empty
        // rest gives one empty argument).
        args.Add(text, strlen(text));
        return;
    }
    // Words past kMaxArgs are dropped without notice. An empty or blank-only rest gives no
    // arguments here.
    while (*text && args.Count < kMaxArgs) {
        char const* start = text;
        char const* end;
        if (*text == '"' || *text == '\'') {
            char const quote = *text;
            start = text + 1;
            // An unclosed quote takes everything to the end, and an empty pair "" gives one empty
            // argument.
            char const* close = strchr(start, quote);
            end = close ? close : start + strlen(start);
            // Text resumes right after the closing quote, so `"a"b` splits into "a" and "b".
            // Quotes only group at the start of a word; inside a word they are ordinary
            // characters.
            text = close ? close + 1 : end;
        } else {
            end = text + strcspn(text, " \t");
            text = end;
        }
        args.Add(start, static_cast<size_t>(end - start));
        // Skipping blanks after each word means trailing blanks never add an empty argument.
        while (*text == ' ' || *text == '\t')
            ++text;
    }
}

} // namespace scriptcmd
