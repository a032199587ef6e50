// libFuzzer entry for what the scp far end sends: control records, the
// answers to them, the names a record may create, and the quoting of the
// remote paths typed by the user.
#include "plugins/dorvix/scprecord.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Reads a word as a POSIX shell reads single quotes and backslashes.
std::string Unquote(std::string const& word)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < word.size(); ++i) {
        char const c = word[i];
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && c == '\\' && i + 1 < word.size())
            out += word[++i];
        else
            out += c;
    }
    Check(!quoted);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);

    // A record line.
    std::string const line = text.substr(0, text.find('\n'));
    dorvix::RECORD rec;
    std::string error;
    if (dorvix::ParseRecord(line, rec, error)) {
        Check(rec.Kind == 'T' || rec.Kind == 'C' || rec.Kind == 'D');
        Check(rec.Mode <= 07777);
        Check(rec.Name.size() < line.size() || rec.Name.empty());
        if (dorvix::SafeName(rec.Name))
            Check(!rec.Name.empty() && rec.Name != "." && rec.Name != ".." &&
                  rec.Name.find('/') == std::string::npos);
    } else {
        Check(!error.empty());
    }

    // An answer: it ends, stays within its bound and is lost when the
    // bytes end before the line does.
    size_t at = 0;
    size_t reads = 0;
    std::string message;
    size_t const max = 64;
    dorvix::ANSWER const answer = dorvix::ReadAnswer(
        [&]() -> int {
            ++reads;
            return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1;
        },
        message, max);
    Check(reads <= max + 2);
    Check(message.size() <= max);
    if (text.empty())
        Check(answer == dorvix::ANSWER::LOST);
    else if (text[0] == 0)
        Check(answer == dorvix::ANSWER::OK && message.empty());
    else if (answer != dorvix::ANSWER::LOST)
        Check(answer == (text[0] == 1 ? dorvix::ANSWER::ERROR : dorvix::ANSWER::FATAL));

    // A path reaches the remote shell as one word, unchanged.
    std::string const path = text.substr(0, text.find('\0'));
    Check(Unquote(dorvix::ShellQuote(path)) == path);
    if (path.rfind("~", 0) != 0)
        Check(Unquote(dorvix::ShellPath(path)) == path);
    return 0;
}
