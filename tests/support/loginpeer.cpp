/*
 * Starts telnetlogin.py with python3 as a child, learns its port from the first line starting
 * "PORT ", and later turns the record file the script writes into ATTEMPT values. Start must
 * succeed before Port or Attempts mean anything. Attempts rereads the whole file on each call.
 * Each record line is read by a small hand parser: Field finds `"key": ` and JsonString decodes
 * the quoted value after it.
 */
#include "tests/support/loginpeer.h"

#include <cstdlib>
#include <cstring>

namespace loginpeer {

namespace {

// The value of a JSON string starting at the quote at `at` (the escapes
// json.dumps writes); `at` moves past the closing quote.
std::string JsonString(std::string const& line, size_t& at)
{
    std::string out;
    if (at >= line.size() || line[at] != '"')
        return out;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        char c = line[at];
        // A backslash that is the line's last character has nothing to escape, so it is kept as a
        // plain character.
        if (c != '\\' || at + 1 >= line.size()) {
            out += c;
            continue;
        }
        c = line[++at];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u':
            if (at + 4 < line.size()) {
                out += static_cast<char>(strtol(line.substr(at + 1, 4).c_str(), nullptr, 16) & 0xFF);
                at += 4;
            }
            break;
        // Escaped quotes, backslashes and slashes fall here and keep the character itself.
        default: out += c; break;
        }
    }
    // Steps past the closing quote. For an unterminated string, at ends one past the line's size.
    ++at;
    return out;
}

std::string Field(std::string const& line, char const* key)
{
    size_t at = line.find(std::string("\"") + key + "\": ");
    if (at == std::string::npos)
        return {};
    // Skips the key plus its two quotes, the colon and the space, landing on the value's quote:
    // for "user", `"user": ` is 8 characters, 4 + 4.
    at += strlen(key) + 4;
    return JsonString(line, at);
}

} // namespace

std::string LOGINPEER::Script()
{
    return testutil::SourceDir() + "/support/telnetlogin.py";
}

bool LOGINPEER::Start(std::string const& user, std::string const& password, bool v6, int timeoutSeconds)
{
    std::string const python = xtest::FindTool("python3");
    if (python.empty())
        return false;
    // The record goes to this object's temporary folder, where Attempts reads it back.
    if (!Server.Start({python, Script(), "--user", user, "--password", password, "--record", Dir.file("record"),
                       "--host", v6 ? "::1" : "127.0.0.1", "--timeout", std::to_string(timeoutSeconds)},
                      xtest::EnvWith({}), true))
        return false;
    // Collects lines for up to 10000 ms and stops at the first one starting with "PORT ".
    std::vector<std::string> const lines =
        Server.ReadLines(10000, [](std::string const& l) { return l.rfind("PORT ", 0) == 0; });
    if (lines.empty() || lines.back().rfind("PORT ", 0) != 0)
        return false;
    // atoi reads the number after "PORT ". Text that is not a number gives 0, so Start fails.
    PortNo = atoi(lines.back().c_str() + 5);
    return PortNo > 0;
}

std::vector<ATTEMPT> LOGINPEER::Attempts() const
{
    std::vector<ATTEMPT> out;
    std::string const all = testutil::ReadFile(Dir.file("record"));
    for (size_t from = 0; from < all.size();) {
        size_t const nl = all.find('\n', from);
        if (nl == std::string::npos)
            break; // a line still being written
        std::string const line = all.substr(from, nl - from);
        from = nl + 1;
        ATTEMPT a;
        a.User = Field(line, "user");
        a.Password = Field(line, "password");
        // A plain text search; a record without `"ok": true` counts as a failed login.
        a.Ok = line.find("\"ok\": true") != std::string::npos;
        out.push_back(a);
    }
    return out;
}

} // namespace loginpeer
