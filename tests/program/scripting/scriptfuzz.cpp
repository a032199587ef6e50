// The scripts' fuzz body (scriptfuzz.h).
#include "tests/program/scripting/scriptfuzz.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptcmd.h"

#include <cstring>
#include <map>
#include <string>

namespace scriptfuzz {

namespace {

// The files of one include graph, by name.
thread_local std::map<std::string, std::string> tFiles;

bool ReadVirtual(std::string const& path, std::string* text)
{
    size_t const slash = path.rfind('/');
    auto it = tFiles.find(slash == std::string::npos ? path : path.substr(slash + 1));
    if (it == tFiles.end())
        return false;
    *text = it->second;
    return true;
}

bool CommandLine(std::string const& text)
{
    SCRIPTCMD const* row = scriptcmd::Lookup(text.c_str());
    std::string const word = scriptcmd::CommandWord(text.c_str());
    if (word.size() >= kWordSize)
        return false;
    if (row && word != row->name)
        return false;
    SCRIPTARGS args;
    scriptcmd::SplitArgs(args, row ? row : scriptcmd::LookupWord("waitmux"), text.c_str());
    if (args.Count < 0 || args.Count > kMaxArgs)
        return false;
    size_t total = 0;
    for (int i = 0; i < args.Count; ++i) {
        char const* t = args.Text[static_cast<size_t>(i)];
        if (!t || static_cast<int>(strlen(t)) != args.Length[static_cast<size_t>(i)])
            return false;
        total += strlen(t);
    }
    if (args.Text[static_cast<size_t>(args.Count)] != nullptr)
        return false;
    return total <= text.size();
}

bool Scrambled(std::string text)
{
    // The writer's form of the text up to its first NUL, bytes that its
    // raise would carry past 255 left out (the form cannot hold them).
    text.resize(strnlen(text.c_str(), text.size()));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) > 250)
            c = 'x';
    }
    std::string written = "/+QOR+/ " + text;
    for (size_t i = 8; i < written.size(); ++i) {
        auto const b = static_cast<unsigned char>(written[i]);
        if (b > 32)
            written[i] = static_cast<char>(b + i % 5);
    }
    std::string read = written;
    if (!REXXSCRIPT::Unscramble(read))
        return false;
    if (read != "/*QOR*/ " + text)
        return false;
    // Any bytes at all after the marker: read in place, same length.
    std::string any = "/+QOR+/ " + text + std::string(1, '\0') + text;
    size_t const before = any.size();
    REXXSCRIPT::Unscramble(any);
    return any.size() == before;
}

bool Includes(std::string const& input)
{
    tFiles.clear();
    std::string main;
    size_t from = 0;
    for (int n = 0; n < 9 && from <= input.size(); ++n) {
        size_t const end = input.find('\0', from);
        std::string const part = input.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (n == 0)
            main = part;
        else
            tFiles["f" + std::to_string(n - 1)] = part;
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    std::string program = main;
    REXXSCRIPT::Preprocess(program, "/virtual", "/virtual/main", &ReadVirtual);
    // The program stays bounded: each inclusion copies one file, at most
    // the size limit.
    return program.size() <= static_cast<size_t>(REXXSCRIPT::kMaxProgram) + input.size() * 4 + 4096;
}

} // namespace

bool Body(uint8_t const* data, size_t size)
{
    if (size == 0)
        return true;
    std::string const rest(reinterpret_cast<char const*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        return CommandLine(rest.substr(0, strnlen(rest.c_str(), rest.size())));
    case 1:
        return Scrambled(rest);
    default:
        return Includes(rest);
    }
}

} // namespace scriptfuzz
