/*
 * Parses and checks the texts of the scp record protocol without a connection. ParseRecord turns a
 * received "T", "C" or "D" line into a RECORD, and ReadAnswer reads the peer's one-byte answer and
 * its message through a byte callback. SafeName and RequestedName judge the names a sender gives.
 * The command line is built in layers: ShellPath quotes a path but leaves a leading "~/" open to
 * expansion, and RemoteCommand quotes the whole scp line once more for /bin/sh -c. RemotePath,
 * DownloadPreview and SourceCaption give the download dialog's texts, and no function keeps state
 * between calls.
 */
#include "plugins/dorvix/scprecord.h"

#include <fnmatch.h>

namespace dorvix {

namespace {

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number at pos; false when none is there or it overflows.
bool Number(std::string const& s, size_t& pos, uint64_t& value, bool& overflow)
{
    overflow = false;
    if (pos >= s.size() || !Digit(s[pos]))
        return false;
    value = 0;
    // Every digit is consumed even after an overflow, so pos ends past the whole number and the
    // caller can still check its delimiter; value then keeps the part read before. The test value
    // > (UINT64_MAX - d) / 10 is the condition under which value * 10 + d would wrap.
    while (pos < s.size() && Digit(s[pos])) {
        unsigned const d = static_cast<unsigned>(s[pos] - '0');
        if (value > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            value = value * 10 + d;
        ++pos;
    }
    return true;
}

bool Times(std::string const& line, RECORD& rec, std::string& error)
{
    // pos starts at 1 to skip the 'T'. Single spaces separate the four fields and the last must
    // end the line: "T100 0 200 0" gives MTime 100 and ATime 200.
    size_t pos = 1;
    uint64_t v[4] = {};
    static char const* const kNames[4] = {"mtime.sec", "mtime.usec", "atime.sec", "atime.usec"};
    for (int i = 0; i < 4; ++i) {
        bool overflow = false;
        if (!Number(line, pos, v[i], overflow)) {
            error = std::string(kNames[i]) + " not present";
            return false;
        }
        bool const last = i == 3;
        bool const delimited = last ? pos == line.size() : (pos < line.size() && line[pos] == ' ');
        // The odd fields are microseconds; above 999999 they are refused with the same "not
        // delimited" text.
        if (!delimited || ((i & 1) && v[i] > 999999)) {
            error = std::string(kNames[i]) + " not delimited";
            return false;
        }
        // Seconds beyond what a time stamp holds leave the times alone.
        if (overflow || v[i] > static_cast<uint64_t>(INT64_MAX))
            v[i] = 0;
        // Steps over the space; after the last field pos passes the end, which the loop's count
        // ends anyway.
        ++pos;
    }
    rec.Kind = 'T';
    rec.MTime = static_cast<int64_t>(v[0]);
    rec.ATime = static_cast<int64_t>(v[2]);
    return true;
}

} // namespace

bool ParseRecord(std::string const& line, RECORD& rec, std::string& error)
{
    // A failed parse leaves no fields of an earlier record behind.
    rec = RECORD{};
    if (line.empty()) {
        error = "expected control record";
        return false;
    }
    if (line[0] == 'T')
        return Times(line, rec, error);
    if (line[0] != 'C' && line[0] != 'D') {
        error = "expected control record";
        return false;
    }
    unsigned mode = 0;
    // Exactly four octal digits follow the kind: "C0644 12 a.txt" gives Mode 0644 (420), Size 12
    // and Name "a.txt".
    for (size_t i = 1; i < 5; ++i) {
        if (i >= line.size() || line[i] < '0' || line[i] > '7') {
            error = "bad mode";
            return false;
        }
        mode = (mode << 3) | static_cast<unsigned>(line[i] - '0');
    }
    if (line.size() < 6 || line[5] != ' ') {
        error = "mode not delimited";
        return false;
    }
    size_t pos = 6;
    uint64_t size = 0;
    bool overflow = false;
    if (!Number(line, pos, size, overflow)) {
        error = "size not present";
        return false;
    }
    if (pos >= line.size() || line[pos] != ' ') {
        error = "size not delimited";
        return false;
    }
    // Sizes must fit a file offset.
    if (overflow || size > static_cast<uint64_t>(INT64_MAX)) {
        error = "size out of range";
        return false;
    }
    rec.Kind = line[0];
    rec.Mode = mode;
    rec.Size = size;
    // The name is all text after the size's space, unchecked here; it may be empty or hold spaces.
    rec.Name = line.substr(pos + 1);
    return true;
}

ANSWER ReadAnswer(std::function<int()> const& next, std::string& message, size_t max)
{
    message.clear();
    int const first = next();
    if (first < 0)
        return ANSWER::LOST;
    if (first == 0)
        return ANSWER::OK;
    // A first byte above 2 is not a code but the message's first character, so it is kept; the
    // codes 1 and 2 are not part of the text.
    if (first > 2)
        message += static_cast<char>(first);
    // Reads to the newline or to max bytes: the bytes 1, 'n', 'o', '\n' give ERROR with message
    // "no". Bytes after a cut at max are not read here.
    while (message.size() < max && (message.empty() || message.back() != '\n')) {
        int const c = next();
        if (c < 0)
            return ANSWER::LOST;
        message += static_cast<char>(c);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return first == 1 ? ANSWER::ERROR : ANSWER::FATAL;
}

bool SafeName(std::string const& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255 || name.find('/') != std::string::npos)
        return false;
    // No control character: a name shows as what it is.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool RequestedName(std::string const& requested, std::string const& name)
{
    // Trailing slashes go first so that "dir/" compares as "dir"; a lone "/" stays, and its base
    // name is empty, which counts as a whole folder.
    std::string want = requested;
    while (want.size() > 1 && want.back() == '/')
        want.pop_back();
    want = BaseName(want);
    if (want.empty() || want == "." || want == ".." || want == "~")
        return true; // a whole folder was asked for: any name in it
    // The requested part may be a shell pattern: "*.txt" accepts "a.txt".
    return want == name || fnmatch(want.c_str(), name.c_str(), 0) == 0;
}

std::string ShellQuote(std::string const& text)
{
    // Inside single quotes nothing is special but the quote itself, which closes, is escaped and
    // reopens: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string ShellPath(std::string const& path)
{
    if (path == "~")
        return "~";
    // "~/a b" becomes ~/'a b'; a form such as "~x" is quoted whole and so is not expanded.
    if (path.rfind("~/", 0) == 0)
        return path.size() == 2 ? "~/" : "~/" + ShellQuote(path.substr(2));
    return ShellQuote(path);
}

std::string RemoteCommand(std::string const& prefix, char const* mode, std::string const& path)
{
    // Prefix "scp -p -d", mode "-tq" and path "~/x" give the inner line scp -p -d -tq -- ~/'x',
    // which becomes /bin/sh -c 'scp -p -d -tq -- ~/'\''x'\'''.
    std::string const inner = prefix + " " + mode + " -- " + ShellPath(path);
    return "/bin/sh -c " + ShellQuote(inner);
}

std::string RemotePath(std::string const& folder, std::string const& name)
{
    std::string path = name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty())
        path = ".";
    // The folder goes in front as is: folder "~/" and name "a\\b" give "~/a/b".
    if (path[0] != '/' && path[0] != '~')
        path = folder + path;
    return path;
}

std::string DownloadPreview(std::string const& folder, std::string const& name, bool recursive)
{
    return std::string("scp  ") + (recursive ? "-r   " : "") + "  \"remotehost:" + RemotePath(folder, name) +
           "\"  \"(local)\"";
}

std::string SourceCaption(std::string const& choices, bool recursive, std::string const& caption)
{
    size_t const bar = choices.find('|');
    // Without a "|" the whole choices text serves for a file as well as a folder.
    std::string const kind = recursive ? (bar == std::string::npos ? choices : choices.substr(bar + 1))
                                       : choices.substr(0, bar);
    size_t const nl = caption.find('\n');
    // The caption's second line only: "X\nremote name\nmore" gives "remote name".
    std::string line = nl == std::string::npos ? std::string() : caption.substr(nl + 1);
    line = line.substr(0, line.find('\n'));
    return kind + ":\n" + line;
}

std::string BaseName(std::string const& path)
{
    size_t const at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace dorvix
