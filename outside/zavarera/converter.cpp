// The converter of foreign host lists.
#include "outside/zavarera/converter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavarera {

namespace {

// Caps on input: the source file is refused above 16 << 20 = 16,777,216 bytes, one field or config
// line keeps at most 64 KiB, and parsing adds no more than 100,000 hosts.
constexpr size_t kMaxSource = 16u << 20;
constexpr size_t kMaxLine = 64u << 10;
constexpr size_t kMaxHosts = 100000;

// Folds only the ASCII letters A to Z. Every other byte, UTF-8 sequences included, passes
// unchanged, so the result never depends on the locale.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

// Strips spaces, tabs, CR and LF from both ends; a string made only of these gives an empty
// string.
std::string Trim(std::string const& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The fields of one CSV record from pos on (quoted fields may hold line
// breaks); pos moves past it.
std::vector<std::string> CsvRecord(std::string const& text, size_t& pos)
{
    // Starts with one empty field, so a blank line yields a single empty field, which ParseCsv
    // skips.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        char const c = text[pos];
        std::string& f = fields.back();
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character, so "b""c" gives b"c. A
            // single quote ends the quoting, and any text after it, up to the next comma, is added
            // to the field unquoted.
            if (c == '"' && pos + 1 < text.size() && text[pos + 1] == '"') {
                f += '"';
                ++pos;
            } else if (c == '"') {
                quoted = false;
            } else if (f.size() < kMaxLine) {
                f += c;
            }
            continue;
        }
        // A quote opens a quoted field only when nothing but whitespace comes before it in the
        // field, and that whitespace is discarded. A quote in the middle of an unquoted field is
        // kept as text.
        if (c == '"' && Trim(f).empty()) {
            f.clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            // A line break outside quotes ends the record, and pos steps past it so the next call
            // starts on the following line. Inside quotes the break stays in the field.
            ++pos;
            break;
        } else if (c != '\r' && f.size() < kMaxLine) {
            f += c;
        }
    }
    // Every field is trimmed at the end, quoted ones included, so spaces at the ends of a quoted
    // value are lost too.
    for (std::string& f : fields)
        f = Trim(f);
    return fields;
}

// Where the text starts after a UTF-8 byte order mark (an editor's or a
// spreadsheet's "CSV UTF-8" writes one); 0 without.
size_t AfterByteOrderMark(std::string const& text)
{
    return text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
}

// A port that is not the device's usual one goes into the number.
std::string NumberOf(std::string const& host, std::string const& port, int device)
{
    // strtol reads the leading digits only, so an empty or non-numeric port gives 0, which counts
    // as usual. For example, port "2222" with device 9 gives host:2222, while "22" gives the bare
    // host.
    long const p = port.empty() ? 0 : strtol(port.c_str(), nullptr, 10);
    bool const usual = p == 0 || (device == 3 && p == 23) || (device == 9 && p == 22);
    return usual ? host : host + ":" + std::to_string(p);
}

// A text between double quotes as the host-directory file writes it: line
// breaks and ESC escaped.
std::string Quoted(std::string const& text)
{
    std::string out = "\"";
    // Escaping is all or nothing. Only when the text holds CR, LF or ESC does each of them become
    // a two-byte ESC sequence, with ESC itself doubled so it can be told apart; otherwise every
    // byte is copied unchanged.
    bool const escape = text.find_first_of("\r\n\x1b") != std::string::npos;
    for (char c : text) {
        if (escape && c == '\r')
            out += "\x1br";
        else if (escape && c == '\n')
            out += "\x1bn";
        else if (escape && c == 27)
            out += "\x1b\x1b";
        else
            out += c;
    }
    return out + "\"";
}

// A UTF-8 text in code page 1252 (characters it lacks become "?").
std::string Narrow(std::string const& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto const c = static_cast<unsigned char>(utf8[i]);
        // ASCII bytes are copied. A two-byte sequence is decoded and kept as one byte only for
        // code points 0xA0 to 0xFF, which code page 1252 shares with Latin-1: bytes C3 A9 give
        // (0x03 << 6) | 0x29 = 0xE9. Code points 0x80 to 0x9F become "?".
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            unsigned const cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += cp >= 0xA0 && cp < 0x100 ? static_cast<char>(cp) : '?';
            ++i;
        } else {
            out += '?';
            // Skips the continuation bytes (10xxxxxx) that follow, so a three- or four-byte
            // character yields one "?", not several.
            while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

bool ReadSource(std::string const& path, std::string& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Only regular files are read, and a file larger than kMaxSource is refused before any read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxSource) {
        close(fd);
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried. Any other error, or end of file, ends the
        // loop, and only end of file counts as success.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out.append(buf, static_cast<size_t>(n));
        // Checked again while reading, because the file can grow after fstat.
        if (out.size() > kMaxSource) {
            close(fd);
            return false;
        }
    }
}

} // namespace

int DeviceOf(std::string const& text)
{
    std::string const t = Lower(Trim(text));
    if (t.empty())
        return -1;
    // Text starting with a digit is taken as a numeric id. strtol stops at the first non-digit, so
    // "9x" gives 9, and only 0 to 23 are accepted; anything else gives -1.
    if (isdigit(static_cast<unsigned char>(t[0]))) {
        long const id = strtol(t.c_str(), nullptr, 10);
        return id >= 0 && id < 24 ? static_cast<int>(id) : -1;
    }
    struct NAME {
        char const* Text;
        int Id;
    } const names[] = {{"telnet", 3}, {"ssh", 9}, {"serial", 1}, {"modem", 1}, {"shell", 11}, {"local", 11}};
    for (NAME const& n : names)
        if (t == n.Text)
            return n.Id;
    return -1;
}

bool ParseCsv(std::string const& text, std::vector<HOST>& hosts)
{
    hosts.clear();
    size_t pos = AfterByteOrderMark(text);
    bool first = true;
    bool any = false;
    // Stops silently at kMaxHosts; records past that are neither read nor checked.
    while (pos < text.size() && hosts.size() < kMaxHosts) {
        std::vector<std::string> f = CsvRecord(text, pos);
        if (f.size() == 1 && f[0].empty())
            continue;
        // Only the first non-blank record can be a header. It is recognised by its first two
        // fields reading name and host, in any case.
        if (first && f.size() >= 2 && Lower(f[0]) == "name" && Lower(f[1]) == "host") {
            first = false;
            continue;
        }
        first = false;
        // A host line has at least a name and a host.
        if (f.size() < 2 || f.size() > 5)
            return false;
        any = true;
        // A row with no host is still a well-formed row, and it makes the result true, but it adds
        // no entry.
        if (f[1].empty())
            continue;
        f.resize(5);
        HOST h;
        // An empty device column means 3. A device text DeviceOf does not know gives -1, which is
        // stored as it is.
        h.Device = f[3].empty() ? 3 : DeviceOf(f[3]);
        // The name falls back to the host. The device is set before NumberOf runs because it
        // decides whether the port is usual: web,h,2222,ssh,joe gives name web, device 9, number
        // h:2222, user joe.
        h.Name = f[0].empty() ? f[1] : f[0];
        h.Number = NumberOf(f[1], f[2], h.Device);
        h.User = f[4];
        hosts.push_back(std::move(h));
    }
    // True once any well-formed host row was seen. A file of only blank lines or a header gives
    // false, which Convert reports as kBadFormat.
    return any;
}

bool ParseSshConfig(std::string const& text, std::vector<HOST>& hosts)
{
    hosts.clear();
    struct BLOCK {
        std::vector<std::string> Names;
        std::string HostName, Port, User;
    };
    std::vector<BLOCK> blocks;
    bool any = false;
    size_t pos = AfterByteOrderMark(text);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Each line is cut to kMaxLine bytes; a last line without a newline runs to the end of the
        // text.
        std::string line = text.substr(pos, std::min(end == std::string::npos ? text.size() - pos : end - pos, kMaxLine));
        pos = end == std::string::npos ? text.size() : end + 1;
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // "Key value" or "Key=value".
        size_t const split = line.find_first_of(" \t=");
        std::string const key = Lower(line.substr(0, split));
        std::string value = split == std::string::npos ? std::string() : Trim(line.substr(split + 1));
        // Handles "Key = value": the split falls at the space, leaving "= value", and its leading
        // = is removed here.
        if (!value.empty() && value[0] == '=')
            value = Trim(value.substr(1));
        // Surrounding double quotes are removed only when the value both starts and ends with one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "host") {
            any = true;
            BLOCK b;
            size_t p = 0;
            while (p < value.size()) {
                size_t const q = value.find_first_of(" \t", p);
                std::string const name = value.substr(p, q == std::string::npos ? std::string::npos : q - p);
                // Names holding *, ? or ! are skipped. The block is still pushed, so the settings
                // that follow attach to it and not to the block before.
                if (!name.empty() && name.find_first_of("*?!") == std::string::npos)
                    b.Names.push_back(name);
                if (q == std::string::npos)
                    break;
                p = value.find_first_not_of(" \t", q);
                if (p == std::string::npos)
                    break;
            }
            blocks.push_back(std::move(b));
        } else if (key == "match") {
            blocks.emplace_back(); // its settings belong to no host
        } else if (!blocks.empty()) {
            BLOCK& b = blocks.back();
            // Within a block only the first value of each key is kept; later repeats are ignored.
            if (key == "hostname" && b.HostName.empty())
                b.HostName = value;
            else if (key == "port" && b.Port.empty())
                b.Port = value;
            else if (key == "user" && b.User.empty())
                b.User = value;
        } else if (key == "hostname" || key == "port" || key == "user" || key == "identityfile") {
            // These keys before any Host line still mark the text as an SSH config, so a file of
            // only global settings converts to an empty list instead of failing.
            any = true;
        }
    }
    // Each alias of a block becomes its own entry sharing the block's HostName, Port and User; an
    // alias with no HostName uses itself as the host.
    for (BLOCK const& b : blocks) {
        for (std::string const& name : b.Names) {
            if (hosts.size() >= kMaxHosts)
                break;
            HOST h;
            h.Device = 9;
            h.Name = name;
            h.Number = NumberOf(b.HostName.empty() ? name : b.HostName, b.Port, 9);
            h.User = b.User;
            hosts.push_back(std::move(h));
        }
    }
    return any;
}

std::string Entries(std::vector<HOST> const& hosts)
{
    std::string out = "QOR6.44 // HOST DIRECTORY\n\n[DATA]\n";
    for (HOST const& h : hosts) {
        bool wide = false;
        // Any byte at or above 0x80 marks the name as UTF-8. The name is then written unconverted
        // with a utf8: prefix, while number and user are always narrowed to code page 1252.
        for (char c : h.Name)
            wide = wide || (static_cast<unsigned char>(c) >= 0x80);
        out += "\n[HOST]\n";
        // The limits are byte counts taken before quoting: 256 for the name, 64 for the number, 32
        // for the user.
        out += std::string("name=") + (wide ? "utf8:" : "") + Quoted(h.Name.substr(0, 256)) + "\n";
        out += "number=" + Quoted(Narrow(h.Number).substr(0, 64)) + "\n";
        out += "deviceid=" + std::to_string(h.Device) + "\n";
        out += "emu=-1\n";
        out += "username=" + Quoted(Narrow(h.User).substr(0, 32)) + "\n";
        out += "[/HOST]\n";
    }
    out += "\n[/DATA]\n";
    return out;
}

int Convert(char const* source, int format, char const* target)
{
    if (!source || !target || format < 0 || format > 1)
        return kBadFormat;
    std::string path = source;
    // A leading < is dropped only for SSH config sources (format 1).
    if (format == 1 && !path.empty() && path[0] == '<')
        path = path.substr(1);
    // A leading ~ is replaced by HOME, or by nothing when HOME is unset: with HOME=/home/u,
    // ~/hosts becomes /home/u/hosts.
    if (!path.empty() && path[0] == '~') {
        char const* home = getenv("HOME");
        path = std::string(home ? home : "") + path.substr(1);
    }
    std::string text;
    if (!ReadSource(path, text))
        return kBadSource;
    // An empty file gives kStopped, not a format error.
    if (text.empty())
        return kStopped;
    // A NUL byte anywhere means the file is not text, so no parser runs.
    if (text.find('\0') != std::string::npos)
        return kBadFormat;
    std::vector<HOST> hosts;
    bool const ok = format == 0 ? ParseCsv(text, hosts) : ParseSshConfig(text, hosts);
    if (!ok)
        return kBadFormat;
    std::string const out = Entries(hosts);
    // The target is created with mode 0600 or truncated, and O_NOFOLLOW makes open fail when its
    // last component is a symbolic link. Failures to open or write give kBadSource, the same code
    // as read failures.
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kBadSource;
    size_t off = 0;
    bool written = true;
    while (off < out.size()) {
        ssize_t n = write(fd, out.data() + off, out.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    // A failing close also counts as a failed write.
    written = close(fd) == 0 && written;
    return written ? kConverted : kBadSource;
}

} // namespace zavarera
