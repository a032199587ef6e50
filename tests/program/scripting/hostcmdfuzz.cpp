// The fuzz body of the scripts' data commands and files (hostcmdfuzz.h).
#include "tests/program/scripting/hostcmdfuzz.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptcmd.h"
#include "velmot/core/hash.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hostcmdfuzz {

namespace {

// The return code and the result text of one command call; the checks mostly compare Result with
// the markers ##OK##, ##ERROR## and ##NULL##.
struct ANSWER {
    int Rc = 0;
    std::string Result;
};

// One command as the script thread runs it: the row, the argument block,
// the executor.
ANSWER Call(REXXSCRIPT& script, char const* name, std::vector<std::string> const& args)
{
    ANSWER a;
    // The command is looked up by name, then the argument block is cleared and refilled. Each
    // argument goes in with its size, so NUL bytes inside an argument are kept.
    script.FindCommand(name);
    SCRIPTARGS& block = script.Args();
    block.Clear();
    for (std::string const& arg : args)
        block.Add(arg.data(), arg.size());
    script.RememberUnparsedCommand(name);
    // The failed flag is passed out but not read; only the return code and the result text reach
    // the caller.
    int failed = 0;
    a.Rc = script.QorCommand(&failed, a.Result);
    return a;
}

// The input cut into parts at NUL bytes (at most n; the last keeps the rest).
std::vector<std::string> Parts(std::string const& input, size_t n)
{
    std::vector<std::string> out;
    size_t from = 0;
    // The loop stops one short of n so the last part keeps everything after the (n-1)th NUL, NULs
    // included: Parts("a\0b\0c\0d", 3) gives "a", "b" and "c\0d".
    while (out.size() + 1 < n) {
        size_t const end = input.find('\0', from);
        if (end == std::string::npos)
            break;
        out.push_back(input.substr(from, end - from));
        from = end + 1;
    }
    // An input that ends in NUL leaves from at the size and gives an empty last part. An empty
    // input gives one empty part, so the result is never empty and callers can read parts[0].
    out.push_back(from <= input.size() ? input.substr(from) : std::string());
    return out;
}

// ---- `string`, next to references in the manner of Python's str ----

// text.split(any of seps): every piece, empty ones included.
std::vector<std::string> SplitAny(std::string const& text, std::string const& seps)
{
    // Starting with one empty piece makes an empty text give one piece and each separator open a
    // new one: "a,,b" split at "," gives "a", "" and "b", so the count is separators plus one.
    std::vector<std::string> out(1);
    for (char c : text) {
        if (seps.find(c) != std::string::npos)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// text.replace(old, new) (an empty old changes nothing here).
std::string Replace(std::string const& text, std::string const& from, std::string const& to)
{
    // An empty old string would match at the same place forever, so it returns the text as it is.
    if (from.empty())
        return text;
    std::string out;
    size_t at = 0;
    // Each search starts after the previous match, so replaced text is not searched again:
    // replacing "aa" with "a" in "aaaa" gives "aa".
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
        out += text.substr(at, hit - at) + to;
    return out + text.substr(at);
}

// Indexes count from 1. Anything outside 1 to the piece count, such as the -1 and 0 that
// StringFunctions can pick, gives the ##NULL## marker the command is expected to answer.
std::string Piece(std::vector<std::string> const& pieces, int index)
{
    return index >= 1 && static_cast<size_t>(index) <= pieces.size() ? pieces[static_cast<size_t>(index) - 1]
                                                                      : "##NULL##";
}

// The expectations are chosen on the upper-case form of the word, so the mixed case in kWords
// requires the command to match sub-words without regard to case.
bool StringFunctions(REXXSCRIPT& script, uint8_t pick, std::string const& input, std::string* why)
{
    static char const* const kWords[] = {"REPLACE", "remove",    "RemoveChars", "PART",      "LINE",
                                         "WORD",    "PARTCOUNT", "wordcount",   "LINECOUNT", "NOSUCH"};
    size_t const nWords = sizeof kWords / sizeof kWords[0];
    std::string const word = kWords[pick % nWords];
    // The input gives up to three parts: the text, then the second and third arguments for the
    // sub-words that take them.
    std::vector<std::string> parts = Parts(input, 3);
    std::string const text = parts[0];
    // pick % 10 picks the word and pick / 10 % 8 - 1 the index: for pick 37 that is word 7,
    // "wordcount", and index 3 / 8 ... that is, 3 % 8 - 1 = 2.
    int const index = static_cast<int>(pick / nWords % 8) - 1; // -1 .. 6
    std::vector<std::string> args{word, text};
    std::string expected;
    std::string const upper = [&] {
        std::string u = word;
        std::transform(u.begin(), u.end(), u.begin(), ::toupper);
        return u;
    }();
    std::string const a2 = parts.size() > 1 ? parts[1] : std::string();
    std::string const a3 = parts.size() > 2 ? parts[2] : std::string();
    if (upper == "REPLACE") {
        args.push_back(a2);
        args.push_back(a3);
        expected = Replace(text, a2, a3);
    } else if (upper == "REMOVE") {
        args.push_back(a2);
        expected = Replace(text, a2, "");
    } else if (upper == "REMOVECHARS") {
        args.push_back(a2);
        for (char c : text) {
            if (a2.find(c) == std::string::npos)
                expected += c;
        }
    } else if (upper == "PART") {
        args.push_back(std::to_string(index));
        if (parts.size() > 1)
            args.push_back(a2);
        // PART sends its separator only when the input had a second part. The reference splits at
        // any character of that separator, or at blanks when it is missing or empty.
        expected = Piece(SplitAny(text, a2.empty() ? std::string(" ") : a2), index);
    } else if (upper == "LINE") {
        args.push_back(std::to_string(index));
        expected = Piece(SplitAny(text, "\n"), index);
        // A found line loses one CR at its end and one at its start, so "a\r\nb" gives "a" as its
        // first line.
        if (expected != "##NULL##") {
            if (!expected.empty() && expected.back() == '\r')
                expected.pop_back();
            if (!expected.empty() && expected.front() == '\r')
                expected.erase(0, 1);
        }
    } else if (upper == "WORD") {
        args.push_back(std::to_string(index));
        expected = Piece(SplitAny(text, " "), index);
    } else if (upper == "PARTCOUNT") {
        if (parts.size() > 1)
            args.push_back(a2);
        // Unlike PART, the count splits at the separator's first character only.
        expected = std::to_string(SplitAny(text, std::string(1, a2.empty() ? ' ' : a2[0])).size());
    } else if (upper == "WORDCOUNT") {
        expected = std::to_string(SplitAny(text, " ").size());
    } else if (upper == "LINECOUNT") {
        expected = std::to_string(SplitAny(text, "\n").size());
    } else {
        // NOSUCH is the one word with no branch; it must answer ##ERROR##, still with a return
        // code of 0.
        expected = "##ERROR##";
    }
    ANSWER const a = Call(script, "string", args);
    // A nonzero return code fails as well, so the command must report errors as the ##ERROR##
    // result and not as its return code.
    if (a.Rc != 0 || a.Result != expected) {
        *why = "string " + word + ": rc " + std::to_string(a.Rc) + ", \"" + a.Result + "\", not \"" + expected + "\"";
        return false;
    }
    // A wrong count for the sub-word is an error, not an answer.
    args.push_back("x");
    // The call with the extra x runs only when the list is at most four long, which leaves out
    // REPLACE. PART and PARTCOUNT are left out by name.
    if (args.size() <= 4 && upper != "PART" && upper != "PARTCOUNT") {
        ANSWER const extra = Call(script, "string", args);
        if (extra.Result != "##ERROR##") {
            *why = "string " + word + " with one argument too many: \"" + extra.Result + "\"";
            return false;
        }
    }
    return true;
}

// ---- The global store's file ----

std::set<std::string> Listing(std::string const& folder)
{
    // Holds the folder's entry names without "." and "..". A folder that cannot be opened gives an
    // empty set.
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const n = e->d_name;
            if (n != "." && n != "..")
                names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// The first part becomes the raw content of fzGlobal.ini, which SELECT fz reads. The next parts
// are a key, a value and a store name, with defaults where the input has fewer parts.
bool GlobalStore(REXXSCRIPT& script, std::string const& folder, std::string const& input, std::string* why)
{
    std::vector<std::string> const parts = Parts(input, 4);
    std::string const file = folder + "/fzGlobal.ini";
    {
        FILE* f = fopen(file.c_str(), "wb");
        if (!f) {
            *why = "cannot write " + file;
            return false;
        }
        fwrite(parts[0].data(), 1, parts[0].size(), f);
        fclose(f);
    }
    // The listing is taken after the file is written, so any other file a PUT creates shows up as
    // a difference.
    std::set<std::string> const before = Listing(folder);
    // Each failure deletes the file and sends INIT, so the next run starts without this store. It
    // returns false, so a check can return its result directly.
    auto fail = [&](std::string const& what) {
        *why = "global: " + what;
        unlink(file.c_str());
        Call(script, "global", {"INIT"});
        return false;
    };
    if (Call(script, "global", {"SELECT", "fz"}).Result != "##OK##")
        return fail("SELECT fz refused");
    // The file may contain an @Name line, but the store must still answer the name it was selected
    // by.
    if (Call(script, "global", {"GET", "@Name"}).Result != "fz")
        return fail("the file renamed the store");
    // The keys the file seems to name, and what the store answers for them.
    std::vector<std::pair<std::string, std::string>> seen;
    // At most eight lines with text before an = are read as keys. Each line ends at the next LF or
    // at the end of the content. Their answers are kept to compare after the second SELECT.
    for (size_t from = 0; from < parts[0].size() && seen.size() < 8;) {
        size_t const end = std::min(parts[0].find('\n', from), parts[0].size());
        std::string const line = parts[0].substr(from, end - from);
        size_t const eq = line.find('=');
        if (eq != std::string::npos && eq > 0) {
            std::string const key = line.substr(0, eq);
            seen.emplace_back(key, Call(script, "global", {"GET", key}).Result);
        }
        from = end + 1;
    }
    std::string const key = parts.size() > 1 ? parts[1] : std::string("k");
    std::string const value = parts.size() > 2 ? parts[2] : std::string("v");
    // @Name is matched in any case. A PUT to it must be refused with ##ERROR##, and the mode and
    // read-back checks are skipped for it.
    bool const isName = strcasecmp(key.c_str(), "@Name") == 0;
    ANSWER const put = Call(script, "global", {"PUT", key, value});
    if (put.Result != (isName ? "##ERROR##" : "##OK##"))
        return fail("PUT \"" + key + "\" answered " + put.Result);
    if (Call(script, "global", {"GET", "@Name"}).Result != "fz")
        return fail("PUT \"" + key + "\" renamed the store");
    if (Listing(folder) != before)
        return fail("PUT wrote another file");
    struct stat st{};
    // After a PUT the file's permission bits must be exactly 0600: read and write for the owner,
    // nothing for anyone else.
    if (!isName && (stat(file.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600))
        return fail("the store's file is not the user's alone");
    // Read back: what was put, and what the keys answered before.
    if (Call(script, "global", {"SELECT", "fz"}).Result != "##OK##")
        return fail("SELECT fz again refused");
    std::string const back = Call(script, "global", {"GET", key}).Result;
    if (!isName && back != value)
        return fail("PUT \"" + key + "\" = \"" + value + "\" read back as \"" + back + "\"");
    for (auto const& [k, v] : seen) {
        // The key just put and @Name are skipped, because their answers may differ from what the
        // file said.
        if (strcasecmp(k.c_str(), key.c_str()) == 0 || strcasecmp(k.c_str(), "@Name") == 0)
            continue;
        std::string const again = Call(script, "global", {"GET", k}).Result;
        if (again != v)
            return fail("\"" + k + "\" was \"" + v + "\", after a save and a load \"" + again + "\"");
    }
    // A store name is a base name.
    std::string const name = parts.size() > 3 ? parts[3] : std::string();
    // A name with a slash, a backslash or a NUL, or a name that is "." or "..", must be refused.
    // Any other name must be accepted, the empty one included.
    bool const nameOk = name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                        name.find('\0') == std::string::npos && name != "." && name != "..";
    std::string const selected = Call(script, "global", {"SELECT", name}).Result;
    if (selected != (nameOk ? "##OK##" : "##ERROR##"))
        return fail("SELECT \"" + name + "\" answered " + selected);
    unlink(file.c_str());
    Call(script, "global", {"INIT"});
    return true;
}

// ---- A script and its argument from a command line ----

bool IsPlainFile(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWith(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool CommandLines(REXXSCRIPT& script, uint8_t pick, std::string const& input, std::string* why)
{
    std::string const scripts = script.ScriptFolder();
    static char const* const kNames[] = {"a.qrx", "b c.qrx", "plain", "x|y.qrx"};
    // The fixture files are made only while "plain" is not yet a regular file, so later runs reuse
    // them. The names include a blank and a bar, and "data" and "sub.d" are a non-script file and
    // a folder.
    if (!IsPlainFile(scripts + "/plain")) {
        mkdir(scripts.c_str(), 0700);
        for (char const* n : kNames) {
            if (FILE* f = fopen((scripts + "/" + n).c_str(), "wb")) {
                fputs("/* */\nreturn 0\n", f);
                fclose(f);
            }
        }
        if (FILE* f = fopen((scripts + "/data").c_str(), "wb")) {
            fputs("not a script", f);
            fclose(f);
        }
        mkdir((scripts + "/sub.d").c_str(), 0700);
    }
    std::string program, argument;
    if (pick % 2 == 0) {
        // Any line: what is found is a file, the argument the line's rest.
        std::string line = input.substr(0, strnlen(input.c_str(), input.size()));
        // A line ParseArg rejects passes; only what it accepts is checked.
        if (!script.ParseArg(line.c_str(), "Scripts", &program, &argument))
            return true;
        if (!IsPlainFile(program)) {
            *why = "ParseArg found \"" + program + "\", no file";
            return false;
        }
        // Only the first 1023 characters are compared. If an LF is followed by more text, the
        // argument must be exactly that text; otherwise it must end the line up to the LF.
        line.resize(std::min<size_t>(line.size(), 1023));
        size_t const lf = line.find('\n');
        if (lf != std::string::npos && lf + 1 < line.size()) {
            if (argument != line.substr(lf + 1)) {
                *why = "ParseArg: the argument \"" + argument + "\" is not the text after the line feed";
                return false;
            }
        } else if (!EndsWith(line.substr(0, lf), argument)) {
            *why = "ParseArg: the argument \"" + argument + "\" does not end the line";
            return false;
        }
        return true;
    }
    // A known script, a blank, then words: that script and those words.
    std::string const name = kNames[pick / 2 % (sizeof kNames / sizeof kNames[0])];
    std::string rest;
    // The rest drops NULs, LFs, slashes and backslashes and is cut to 900 characters, so the line
    // stays one line and the words cannot form a path.
    for (char c : input.substr(0, 900)) {
        if (c != '\0' && c != '\n' && c != '/' && c != '\\')
            rest += c;
    }
    std::string const line = name + " " + rest;
    if (!script.ParseArg(line.c_str(), "Scripts", &program, &argument)) {
        *why = "ParseArg did not find \"" + name + "\" in \"" + line + "\"";
        return false;
    }
    // Blanks before the first word are expected to be stripped from the argument; trailing blanks
    // are kept.
    size_t const start = rest.find_first_not_of(' ');
    std::string const words = start == std::string::npos ? std::string() : rest.substr(start);
    if (program != scripts + "/" + name || argument != words) {
        *why = "ParseArg \"" + line + "\": \"" + program + "\" with \"" + argument + "\", not \"" + scripts + "/" +
               name + "\" with \"" + words + "\"";
        return false;
    }
    return true;
}

} // namespace

bool Body(REXXSCRIPT& script, std::string const& folder, uint8_t const* data, size_t size, std::string* why)
{
    // Inputs shorter than two bytes pass. The first byte picks one of the three tests by its value
    // mod 3, the second is the pick for the string and command-line tests, and the bytes after
    // them are the input.
    if (size < 2)
        return true;
    std::string const rest(reinterpret_cast<char const*>(data) + 2, size - 2);
    switch (data[0] % 3) {
    case 0:
        return StringFunctions(script, data[1], rest, why);
    case 1:
        return GlobalStore(script, folder, rest, why);
    default:
        return CommandLines(script, data[1], rest, why);
    }
}

} // namespace hostcmdfuzz
