// WEBGET: requests, the response decoder, authentication, redirects and
// cookies, and the helpers on response texts and links.
#include "velmot/channels/webget.h"

#include "velmot/channels/tcphelpers.h"
#include "velmot/channels/tcpio.h"
#include "velmot/core/logit.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/random.h>

// After every header: OpenSSL is called through pointers loaded on first use.
#include "velmot/core/openssl_lazy.h"

// Process-wide "user:password" texts keyed by bare host name, filled by RealGet and UrlToHostDoc
// from a host's "user:password@" part; each access is wrapped in Lock and Unlock.
HASH gUserPass;

namespace {

using std::string;
using std::string_view;

bool IStartsWith(string_view text, string_view prefix)
{
    // Case-insensitive prefix test through strnicmp; the size check comes first, so the comparison
    // never reads past the text.
    return text.size() >= prefix.size() && strnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IEquals(string_view a, string_view b)
{
    // Case-insensitive equality: equal sizes, then strnicmp over that many characters.
    return a.size() == b.size() && strnicmp(a.data(), b.data(), a.size()) == 0;
}

string_view TrimView(string_view s, char const* chars = " \t")
{
    // Trims the given characters from both ends: "  ab \t" gives "ab". A text made only of them
    // gives an empty view.
    size_t const b = s.find_first_not_of(chars);
    if (b == string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

string Lower(string_view s)
{
    // A lower-cased copy: strlwr works on the copy's buffer, so the view passed in is untouched.
    string out(s);
    strlwr(out.data());
    return out;
}

bool HasControl(string_view s)
{
    // True for any byte below 0x20 or DEL. Hosts, documents and digest values holding one are
    // refused, which keeps a CR or LF from splitting a request line.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The second blank-separated word of the text's first line as a number,
// 999 when there is none.
int StatusOf(char const* text)
{
    // Only the first line counts: "HTTP/1.1 200 OK\r\n..." gives the word "200" and so 200. A
    // front line such as "TCPIO 999 Timeout" put before a response makes that line's code the
    // status.
    string_view t(text ? text : "");
    t = t.substr(0, t.find('\n'));
    size_t const blank = t.find(' ');
    if (blank == string_view::npos)
        return WEBGET_READTIMEOUT;
    string_view word = t.substr(blank + 1);
    word = word.substr(0, word.find(' '));
    // At most nine digits or minus signs, so atoi cannot overflow; "1.0" or an empty word gives
    // the time-out code instead.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("-0123456789") != string_view::npos)
        return WEBGET_READTIMEOUT;
    return atoi(string(word).c_str());
}

// Puts "<first line>\r\n" in front of the text.
void PutInFront(STRING& out, char const* line)
{
    // Builds a new text and moves it over out, so the line comes first; ReadData and GetRedir use
    // this to put their own status line ahead of what was read.
    STRING front(line);
    front.Append("\r\n");
    front.Append(out);
    out = std::move(front);
}

// A host text without its "user:password@" part.
string_view BareHost(string_view host)
{
    // rfind, so an '@' inside the password does not cut the host: "u:p@x@host" gives "host".
    size_t const at = host.rfind('@');
    return at == string_view::npos ? host : host.substr(at + 1);
}

// Splits the part of an "http://" URL after the scheme into the host (up to
// the first '/', '?' or '#') and the document ("/" and what follows the
// host, its fragment dropped): "h?q=1" is host "h", document "/?q=1".
void SplitHostDocument(string_view rest, string& host, string& document)
{
    // The fragment goes first, so a '/' or '?' inside it cannot become the start of the document.
    rest = rest.substr(0, rest.find('#'));
    size_t const end = rest.find_first_of("/?");
    host = string(rest.substr(0, end));
    string_view const path = end == string_view::npos ? string_view() : rest.substr(end);
    document = !path.empty() && path[0] == '/' ? string(path) : "/" + string(path);
}

// An IPv6 address without its brackets ("::1"): two colons or more.
bool IsBareIpv6(string_view name)
{
    // Two colons or more tell an IPv6 address from "host:port", which has one; a name already in
    // brackets is not bare.
    return !name.empty() && name[0] != '[' && std::count(name.begin(), name.end(), ':') >= 2;
}

// The host as a request names it (the "Host" line, a proxy's target): a
// port given after a blank follows a colon, as a blank would break the
// line, and a bare IPv6 address gets its brackets.
string Authority(string_view host)
{
    // Examples: "h 81" gives "h:81", "::1 8080" gives "[::1]:8080", and "u:p@h" gives "h". A host
    // with no blank comes back as it is, in brackets when it is a bare IPv6 address.
    host = TrimView(BareHost(host));
    size_t const blank = host.find_first_of(" \t");
    string name(host.substr(0, blank));
    string_view const port = blank == string_view::npos ? string_view() : TrimView(host.substr(blank + 1));
    if (IsBareIpv6(name))
        name = "[" + name + "]";
    return port.empty() ? name : name + ":" + string(port);
}

// The host name alone (no port, no brackets), lower case.
string HostName(string_view host)
{
    host = BareHost(host);
    // A bracketed host gives what lies between the brackets, so "[::1]:8080" gives "::1"; without
    // a closing bracket it gives the rest of the text.
    if (!host.empty() && host[0] == '[') {
        size_t const close = host.find(']');
        return Lower(host.substr(1, close == string_view::npos ? string_view::npos : close - 1));
    }
    // Otherwise the name stops at a colon or a blank, the two ways a port is written:
    // "Site.ORG:81" gives "site.org".
    size_t const sep = host.find_first_of(": ");
    return Lower(host.substr(0, sep));
}

// "name:port" for comparing hosts: the port 80 when none is given.
string HostKey(string_view host)
{
    host = BareHost(host);
    string port = "80";
    size_t sep = string_view::npos;
    if (!host.empty() && host[0] == '[') {
        size_t const close = host.find(']');
        // "[::1]" with nothing after the bracket keeps port 80. In "[::1]:8080" sep is the
        // character after the bracket, so the port read is "8080".
        if (close != string_view::npos && close + 1 < host.size())
            sep = close + 1;
    } else {
        sep = host.find_first_of(": ");
    }
    if (sep != string_view::npos) {
        string_view p = TrimView(host.substr(sep + 1));
        if (!p.empty())
            port = string(p);
    }
    return HostName(host) + ":" + port;
}

bool IsIpLiteral(string const& name)
{
    // Any colon (IPv6), or nothing but digits and dots (IPv4), counts as an address literal;
    // DomainMatches lets such a host match only itself.
    return name.find(':') != string::npos || name.find_first_not_of("0123456789.") == string::npos;
}

// Lower-case hex of the digest, two characters per byte: 32 for MD5 and 64 for SHA-256. An empty
// text when EVP_Digest fails.
string DigestHex(EVP_MD const* md, string const& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &len, md, nullptr))
        return {};
    static char const hex[] = "0123456789abcdef";
    string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// The parameters of a challenge: name=token or name="quoted", separated
// by commas; names in lower case.
std::vector<std::pair<string, string>> AuthParams(string_view text)
{
    std::vector<std::pair<string, string>> out;
    size_t i = 0;
    // At most 64 parameters are kept, which bounds the work on a long challenge. Example: realm="a
    // b", nonce=xyz, stale gives ("realm","a b") and ("nonce","xyz"); a name with no '=' is passed
    // over.
    while (i < text.size() && out.size() < 64) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        size_t const nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
            ++i;
        string name = Lower(text.substr(nameStart, i - nameStart));
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // A name not followed by '=' is dropped. A name can only be empty here at the end of the
        // text, and the extra step there ends the loop.
        if (i >= text.size() || text[i] != '=') {
            if (name.empty())
                ++i;
            continue;
        }
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        string value;
        if (i < text.size() && text[i] == '"') {
            // Inside quotes a backslash makes the next character literal, so \" does not end the
            // value; the closing quote is skipped after the loop.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value.push_back(text[i]);
            }
            ++i;
        } else {
            size_t const start = i;
            while (i < text.size() && text[i] != ',')
                ++i;
            value = string(TrimView(text.substr(start, i - start)));
        }
        // A value under an empty name (text starting "=x") is still read, so the position stays
        // right, but it is not kept.
        if (!name.empty())
            out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

string Quoted(string const& value)
{
    // Wraps the value in double quotes and puts a backslash before each '"' or '\\': a"b becomes
    // "a\"b", the form AuthParams reads back.
    string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Inflates a gzip (or zlib) body into out, at most limit bytes, done by
// the deadline (ms of BASEIO::NowMs, -1 none). A first pass only counts
// what the body inflates to, so that a body past the limit (a bomb: a
// megabyte of zeros gzipped is a gigabyte) costs no memory; the second
// writes it once into a block of its size. 0, or WEBGET_BADRESPONSE,
// WEBGET_INCOMPLETE or WEBGET_READTIMEOUT with why in *problem.
int InflateBody(char const* data, int32_t len, int32_t limit, long long deadline, char* into, int64_t* size,
                char const** problem)
{
    // The counting pass's scratch, on the heap: a thread_local array this
    // size would be part of the static TLS of every thread of the program
    // (the toolkit's included), cleared at each thread's start.
    constexpr size_t kPiece = size_t{1} << 16;
    // Only the counting pass (into null) needs the 64 KiB scratch; the writing pass writes into
    // the caller's block and allocates nothing.
    std::unique_ptr<char[]> const piece = into ? nullptr : std::make_unique_for_overwrite<char[]>(kPiece);
    z_stream zs{};
    // 15 + 32 asks for the largest window and lets zlib detect a gzip or a zlib header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        *problem = "inflate failed";
        return WEBGET_BADRESPONSE;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(len);
    int64_t total = 0;
    int rc = Z_OK;
    int result = 0;
    // The loop ends at Z_STREAM_END, on an error, at a limit, at the deadline, or when the input
    // runs out.
    while (rc == Z_OK) {
        if (deadline >= 0 && BASEIO::NowMs() > deadline) {
            *problem = "took longer than the time-out";
            result = WEBGET_READTIMEOUT;
            break;
        }
        // Counting: a piece at a time; writing: straight into the block,
        // which has a byte more than counted (zlib tells the end only with
        // room left).
        size_t const room = into ? static_cast<size_t>(std::min<int64_t>(*size + 1 - total, 1 << 20)) : kPiece;
        zs.next_out = reinterpret_cast<Bytef*>(into ? into + total : piece.get());
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        // The bytes this call wrote: the room offered less what zlib left unused.
        int64_t const got = static_cast<int64_t>(room - zs.avail_out);
        total += got;
        // In the writing pass, output beyond the counted size is refused, so nothing is written
        // past the block of *size + 1 bytes.
        if (total > limit || (into && total > *size)) {
            *problem = "larger than the limit";
            result = WEBGET_BADRESPONSE;
            break;
        }
        // Z_BUF_ERROR with no input left means zlib needs more bytes than the body has; after the
        // loop this is reported as "cut short".
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // input ended inside the stream
        // Z_BUF_ERROR after some output only means the output area was full, so the loop goes on
        // with fresh room.
        if (rc == Z_BUF_ERROR && got > 0)
            rc = Z_OK;
    }
    inflateEnd(&zs);
    if (result)
        return result;
    // Anything other than Z_STREAM_END after the loop is either a body that was cut short
    // (WEBGET_INCOMPLETE) or a corrupt one.
    if (rc != Z_STREAM_END) {
        *problem = rc == Z_BUF_ERROR ? "cut short" : "corrupt";
        return rc == Z_BUF_ERROR ? WEBGET_INCOMPLETE : WEBGET_BADRESPONSE;
    }
    *size = total;
    return 0;
}

// Turns CR LF into LF in place from position `from` on; the new length.
int32_t CompactLineEnds(char* text, int32_t from, int32_t length)
{
    // out trails i, so writing never overtakes reading: "a\r\nb\r" becomes "a\nb\r", and a CR with
    // no LF after it is kept.
    int32_t out = from;
    for (int32_t i = from; i < length; ++i) {
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            continue;
        text[out++] = text[i];
    }
    return out;
}

// RFC 6265 default-path of a request's document.
string DefaultPath(string_view document)
{
    // The query is dropped, then the path is cut before its last '/': "/a/b/c.html?x" gives
    // "/a/b"; "/a" and "x" give "/".
    document = document.substr(0, document.find('?'));
    if (document.empty() || document[0] != '/')
        return "/";
    size_t const last = document.rfind('/');
    return last == 0 ? "/" : string(document.substr(0, last));
}

bool PathMatches(string_view requestPath, string const& cookiePath)
{
    requestPath = requestPath.substr(0, requestPath.find('?'));
    // After the query is dropped, the paths must be equal, or the cookie path must be a prefix
    // that ends in '/' or is followed by '/': "/docs" matches "/docs" and "/docs/a" but not
    // "/docsx".
    if (requestPath == cookiePath)
        return true;
    if (requestPath.substr(0, cookiePath.size()) != cookiePath)
        return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

bool DomainMatches(string const& host, string const& domain)
{
    if (host == domain)
        return true;
    return !IsIpLiteral(host) && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// Makes room for at least `cap` bytes without changing the content: a
// response grows in few steps however large it is.
void Reserve(STRING& s, int64_t cap)
{
    // Does nothing when the buffer already holds cap with 16 bytes to spare, or when cap is too
    // large for the int32 size.
    if (cap <= s.BufLen - 16 || cap > INT32_MAX - 64)
        return;
    int32_t const keep = s.Length();
    // After Make, the kept length and the terminating zero are set again, so the text reads as it
    // did before.
    if (s.Make(static_cast<int32_t>(cap) + 16)) {
        s.StrLen = keep;
        s.Buffer[keep] = 0;
    }
}

// The text without its CRs.
string WithoutCr(char const* text)
{
    string out;
    // A null text reads as empty.
    for (char const* p = text ? text : ""; *p; ++p) {
        if (*p != '\r')
            out.push_back(*p);
    }
    return out;
}

// Appends each "\n"-separated line of the text.
void AddLines(STRINGARRAY& lines, string const& text)
{
    // "a\nb" gives the items "a" and "b"; "a\n" gives "a" and an empty item, and RealGet takes an
    // empty item as the blank line before a body.
    size_t start = 0;
    for (;;) {
        size_t const lf = text.find('\n', start);
        lines.AppendItem(STRING(text.substr(start, lf - start).c_str()));
        if (lf == string::npos)
            return;
        start = lf + 1;
    }
}

} // namespace

// ---------------------------------------------------------------- decoder

WEBRESPONSE::WEBRESPONSE(STRING& out, bool head, int32_t maxBytes, WEBGETCALLBACK callback, unsigned long user)
    : Out(out), Head(head), MaxBytes(maxBytes), Callback(callback), User(user)
{
}

void WEBRESPONSE::Fail(char const* problem)
{
    Problem_ = problem;
    State_ = FAILED;
}

bool WEBRESPONSE::CompleteAtHangup() const
{
    // A body with no length ends only when the server hangs up, so a hangup then counts as
    // completion. TRAILER also counts, as the chunked body has been read in full by then.
    return State_ == DONE || State_ == TRAILER || (State_ == BODY && Length < 0);
}

signed char WEBRESPONSE::Progress(long long before)
{
    // No progress reports for a 401, which RealGet may answer with a new request.
    if (!Callback || Status == 401)
        return 0;
    // With a known length a report comes about every 5%: Length 1000 gives a step of 50, so
    // BodyCount_ going from 40 to 60 crosses 50 and reports. With no length the step is 1024
    // bytes. Lengths under 19 give step 0 and no reports.
    long long const step = Length >= 0 ? (Length + 1) / 20 : 1024;
    if (step > 0 && BodyCount_ / step != before / step)
        Callback(User, 2, static_cast<unsigned long>(BodyCount_));
    return 0;
}

void WEBRESPONSE::HeaderLine(char const* line, int32_t len)
{
    // The line arrives without its line end; an empty one is the blank line that ends the header.
    string_view const text(line, static_cast<size_t>(len));
    if (text.empty()) {
        // The status comes from Out's first line, the status line ReadData wrote before feeding
        // the rest.
        Status = StatusOf(Out.Buf());
        if (Status >= 100 && Status <= 199 && Status != 101) {
            // An interim response: the final one follows, and its status
            // line takes the place of this one in the output.
            Out.Cut(0);
            Length = -1;
            Chunked = false;
            AwaitStatus = true;
            return;
        }
        // With a known length, Out grows once to hold the whole body instead of in doubling steps.
        if (Length > 0)
            Reserve(Out, Out.Length() + Length);
        // No body follows for a HEAD request, a 204, a 304, or a Content-Length of 0 without
        // chunking. A body with neither a length nor chunking is read in BODY until the server
        // hangs up.
        if (Head || Status == 204 || Status == 304 || (!Chunked && Length == 0))
            State_ = DONE;
        else
            State_ = Chunked ? CHUNKSIZE : BODY;
        return;
    }
    if (IStartsWith(text, "transfer-encoding:")) {
        // Any transfer coding that names chunked, "gzip, chunked" for instance, switches to chunk
        // decoding.
        if (Lower(text).find("chunked") != string::npos) {
            Chunked = true;
            Length = -1; // the chunks tell the length, not a Content-Length
        }
    } else if (IStartsWith(text, "content-length:") && !Chunked) {
        string_view const value = TrimView(text.substr(15));
        // Digits only and at most 18 of them, so atoll stays within long long; a sign, a blank
        // inside the value or an empty value fails.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != string_view::npos) {
            Fail("bad Content-Length");
            return;
        }
        long long const length = atoll(string(value).c_str());
        // The same value given twice is accepted; two different values fail.
        if (Length >= 0 && Length != length) {
            Fail("two different Content-Length values");
            return;
        }
        if (length > MaxBytes) {
            Fail("body larger than the limit");
            return;
        }
        Length = length;
        int const status = StatusOf(Out.Buf());
        // Callback event 1 reports the announced length, and only for a 2xx response.
        if (Callback && status >= 200 && status <= 299)
            Callback(User, 1, static_cast<unsigned long>(Length));
    }
}

signed char WEBRESPONSE::Feed(char const* data, int32_t n)
{
    int32_t i = 0;
    // room(take) checks that Out can take take more bytes under MaxBytes. When the 16 spare bytes
    // would be used up, it grows the buffer to at least double its size, capped at MaxBytes. A
    // false return means the decoder has failed.
    auto room = [&](int64_t take) {
        int64_t const need = int64_t(Out.Length()) + take;
        if (need > MaxBytes) {
            Fail("response larger than the limit");
            return false;
        }
        if (need > Out.BufLen - 16)
            Reserve(Out, std::min<int64_t>(std::max<int64_t>(need, int64_t(Out.BufLen) * 2), MaxBytes));
        return true;
    };
    // Each turn consumes part of data in the current state; any bytes after DONE or FAILED are
    // left unread.
    while (i < n && State_ != DONE && State_ != FAILED) {
        char const* const p = data + i;
        int32_t const left = n - i;
        switch (State_) {
        case HEADERS:
        case CHUNKSIZE:
        case TRAILER: {
            auto const* lf = static_cast<char const*>(memchr(p, '\n', static_cast<size_t>(left)));
            // A line may arrive in pieces: Line collects them until the LF, and take includes the
            // LF.
            int32_t const take = lf ? static_cast<int32_t>(lf - p) + 1 : left;
            int32_t const limit = State_ == HEADERS ? MAXHEADERLINE : 1024;
            // The extra 2 allows for CR LF. Chunk size lines and trailer lines are limited to 1024
            // bytes.
            if (Line.Length() + take > limit + 2) {
                Fail(State_ == HEADERS ? "header line too long" : "chunk size line too long");
                break;
            }
            Line.Append(p, take);
            i += take;
            if (State_ == HEADERS) {
                HeaderBytes += take;
                // Every header byte counts against MAXHEADERBYTES, the headers of interim
                // responses included.
                if (HeaderBytes > MAXHEADERBYTES) {
                    Fail("header too long");
                    break;
                }
                // Header lines go into Out raw, CR LF included; while AwaitStatus is set, the
                // lines up to the next status line are held back.
                if (!AwaitStatus) {
                    if (!room(take))
                        break;
                    Out.BINARY::Append(p, take);
                }
            }
            if (!lf)
                break;
            // len is the line without its LF and without an optional CR before it.
            int32_t len = Line.Length() - 1;
            if (len > 0 && Line[len - 1] == '\r')
                --len;
            if (State_ == HEADERS && AwaitStatus) {
                // The status line after an interim response, written as
                // the first one is: without its CR, ended by "\n".
                if (len > 0) {
                    if (!room(len + 1))
                        break;
                    Out.BINARY::Append(Line.Buf(), len);
                    Out.BINARY::Append("\n", 1);
                    AwaitStatus = false;
                }
            } else if (State_ == HEADERS) {
                HeaderLine(Line.Buf(), len);
                // After a Content-Length line, the callback (event 3) can cancel; a nonzero return
                // ends Feed with that value, and ReadData reports it.
                if (Callback && State_ == HEADERS && Length >= 0 && IStartsWith(Line.Buf(), "content-length:")) {
                    if (signed char const cancel = Callback(User, 3, 0))
                        return cancel;
                }
            } else if (State_ == CHUNKSIZE) {
                string_view size = TrimView(string_view(Line.Buf(), static_cast<size_t>(len)));
                // Chunk extensions after ';' are dropped: "1a;name=x" gives 26.
                size = TrimView(size.substr(0, size.find(';')));
                // At most 15 hex digits, so the value fits in 60 bits before the MaxBytes check.
                if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != string_view::npos) {
                    Fail("bad chunk size");
                    break;
                }
                ChunkLeft = strtoll(string(size).c_str(), nullptr, 16);
                if (ChunkLeft > MaxBytes) {
                    Fail("chunk larger than the limit");
                    break;
                }
                // A size of 0 marks the last chunk. Size lines are never written to Out, so Out
                // gets the body without its chunk framing.
                State_ = ChunkLeft == 0 ? TRAILER : CHUNKDATA;
            } else {
                // In TRAILER, the first complete line ends the response; that is normally the
                // empty line after "0". Trailer fields are not kept.
                State_ = DONE;
            }
            Line.Cut(0);
            break;
        }
        case BODY:
        case CHUNKDATA: {
            int64_t take = left;
            // Never takes more than the chunk or the announced length has left, so bytes after the
            // body are not appended.
            if (State_ == CHUNKDATA)
                take = std::min<int64_t>(take, ChunkLeft);
            else if (Length >= 0)
                take = std::min<int64_t>(take, Length - BodyCount_);
            if (!room(take))
                break;
            Out.BINARY::Append(p, static_cast<int32_t>(take));
            i += static_cast<int32_t>(take);
            long long const before = BodyCount_;
            BodyCount_ += take;
            Progress(before);
            if (State_ == CHUNKDATA) {
                ChunkLeft -= take;
                if (ChunkLeft == 0)
                    State_ = CHUNKEND;
            } else if (Length >= 0 && BodyCount_ >= Length) {
                State_ = DONE;
            }
            break;
        }
        case CHUNKEND:
            // The line end after a chunk's data: "\r\n" (or a bare "\n").
            ++i;
            // Line remembers a CR already seen, so "\r" then "\n", or "\n" alone, leads on to the
            // next size line. Any other byte, or a second CR, fails.
            if (*p == '\n') {
                Line.Cut(0);
                State_ = CHUNKSIZE;
            } else if (*p == '\r' && Line.IsEmpty()) {
                Line.Append("\r");
            } else {
                Fail("chunk longer than its size");
            }
            break;
        default:
            break;
        }
    }
    // 0 unless the callback canceled.
    return 0;
}

// ---------------------------------------------------------------- settings

WEBGET::WEBGET(WEBGETCALLBACK callback, unsigned long user) : Callback(callback), CallbackUser(user)
{
    // Sent with every request, after the Host line. Each request asks for its connection to be
    // closed, and RealGet opens a new connection for each attempt.
    AddRequestHdr("Accept: text/*");
    AddRequestHdr("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, text/*, */*");
    AddRequestHdr("Pragma: no-cache");
    AddRequestHdr("Connection: Close");
    // Only gzip is decoded, so only gzip is offered.
    AddRequestHdr("Accept-Encoding: gzip");
    AddRequestHdr("User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows NT; DigExt)");
}

void WEBGET::SetUserPass(char const* user, char const* password)
{
    // Both parts are needed; a null in either clears the credentials. RealGet uses them only when
    // gUserPass has no entry for the host, and during GetRedir only for the starting host.
    if (user && password)
        UserPass.Format("%s:%s", user, password);
    else
        UserPass = "";
}

void WEBGET::SetHostUserPass(char const* url)
{
    STRING host, document;
    // Called only for its side effect: UrlToHostDoc stores the "user:password@" part of an http
    // URL in gUserPass. The host and document it finds are thrown away.
    UrlToHostDoc(url, host, document, "*", "/");
}

void WEBGET::SetProxy(signed char on, char const* proxy)
{
    // Credentials from an earlier call are cleared first.
    ProxyAuth = "";
    if (!on || !proxy || !*proxy) {
        Proxy = "";
        return;
    }
    string_view text(proxy);
    STRING userPass;
    // "user:pass@proxy:8080" splits at the last '@' into credentials and the proxy address.
    // Without an '@', the credentials come from an environment variable.
    size_t const at = text.rfind('@');
    if (at != string_view::npos) {
        userPass = STRING(string(text.substr(0, at)).c_str());
        Proxy = STRING(string(text.substr(at + 1)).c_str());
    } else {
        Proxy = proxy;
        char const* env = getenv("TARVOPROXYAUTH");
        userPass = env ? env : "";
    }
    // Basic proxy credentials, sent only after the proxy answers 407.
    if (userPass.NotEmpty())
        ProxyAuth = "Basic " || userPass.AsMime(0);
}

void WEBGET::AddRequestHdr(char const* line)
{
    // A null line becomes an empty item.
    RequestHdrs.AppendItem(STRING(line ? line : ""));
}

void WEBGET::AddUserRequestHdr(char const* line)
{
    // These lines serve the next request only, because RealGet clears RequestLines when it
    // returns.
    if (line)
        RequestLines.AppendItem(STRING(line));
}

// ---------------------------------------------------------------- requests

int WEBGET::Finish(int rc, STRING& out)
{
    // Beautify's failure code replaces only a 2xx status: a 200 with a corrupt gzip body gives
    // WEBGET_BADRESPONSE, while a 404 stays 404.
    int const beautified = Beautify(out);
    return beautified && rc >= 200 && rc <= 299 ? beautified : rc;
}

int WEBGET::Get(char const* host, char const* document, STRING& out)
{
    // Only the bare host is logged, never its credentials.
    LOGIT("WEBGET::Get %s, %s\n", string(BareHost(host ? host : "")).c_str(), document ? document : "");
    Method = DefaultMethod;
    int const rc = Finish(RealGet(host, document, out), out);
    LOGIT("WEBGET::Get returns %d\n", rc);
    return rc;
}

int WEBGET::Post(char const* host, char const* document, STRING& out, char const* data)
{
    LOGIT("WEBGET::Post %s, %s, <%zu bytes>;\n", string(BareHost(host ? host : "")).c_str(), document ? document : "",
          strlen(data ? data : ""));
    // CRs are dropped, so each LF can be counted once for the CR that the request's line endings
    // add.
    string const text = WithoutCr(data);
    // The length is the number of characters plus one per LF.
    long long length = static_cast<long long>(text.size() + std::count(text.begin(), text.end(), '\n'));
    string all = "Content-Type: application/x-www-form-urlencoded\nContent-Length: " + std::to_string(length) +
                 "\n\n" + text + "\n";
    all.pop_back();
    AddLines(RequestLines, all);
    Method = "POST";
    int const rc = Finish(RealGet(host, document, out), out);
    LOGIT("WEBGET::Post returns %d\n", rc);
    return rc;
}

int WEBGET::GetEx(char const* host, char const* document, char const* body, STRING& out)
{
    Method = DefaultMethod;
    // Trailing LFs are stripped. The length counts a CR LF per line plus the final CR LF that
    // RealGet adds: body "a\nb" gives 3 + 1 + 2 = 6, the bytes of "a\r\nb\r\n".
    if (body) {
        string text = WithoutCr(body);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        long long length = static_cast<long long>(text.size() + std::count(text.begin(), text.end(), '\n'));
        if (!text.empty())
            length += 2;
        // Content-Length is sent even when the body is empty, as 0.
        RequestLines.AppendItem(STRING(("Content-Length: " + std::to_string(length)).c_str()));
        if (!text.empty()) {
            RequestLines.AppendItem(STRING(""));
            AddLines(RequestLines, text);
        }
    }
    return Finish(RealGet(host, document, out), out);
}

int WEBGET::RealGet(char const* hostArg, char const* documentArg, STRING& out)
{
    string_view const hostText(hostArg ? hostArg : "");
    // The document defaults to "/", and host is the host text without its "user:password@" part.
    string const document = documentArg && *documentArg ? documentArg : "/";
    string const host(BareHost(hostText));
    LOGIT("WEBGET::RealGet(%s '%s', '%s', <output>);\n", Method.Buf(), host.c_str(), document.c_str());

    // Every exit clears the one-request lines and resets Method to "GET", so a Post or GetEx does
    // not carry over to the next call.
    auto finish = [&](int rc) {
        LOGIT("WEBGET::RealGet done, rc= %d\n", rc);
        RequestLines.DeleteAllItems();
        Method = "GET";
        return rc;
    };
    // Refused before connecting: an empty host, any control character, or a blank in the document,
    // any of which would break the request line.
    if (host.empty() || HasControl(host) || HasControl(document) || document.find(' ') != string::npos) {
        out = "WEBGET 996 Bad Request Target\r\n";
        return finish(WEBGET_BADRESPONSE);
    }

    // The user and password: from the host text, the process-wide table,
    // or the object's own (only for the host they were given for).
    STRING userPass;
    // The host text is longer than the bare host when it carried credentials; these are stored for
    // that host and used.
    if (hostText.size() != host.size()) {
        userPass = STRING(string(hostText.substr(0, hostText.size() - host.size() - 1)).c_str());
        gUserPass.Lock();
        gUserPass[host.c_str()] = userPass;
        gUserPass.Unlock();
    } else {
        gUserPass.Lock();
        if (gUserPass.CheckKey(host.c_str()))
            userPass = gUserPass[host.c_str()];
        gUserPass.Unlock();
        // The object's own credentials apply when gUserPass has no entry for the host, and either
        // no credential host is set or the host's key matches it.
        if (userPass.IsEmpty() && (CredentialHost.IsEmpty() || CredentialHost == HostKey(host).c_str()))
            userPass = UserPass;
    }
    userPass.Replace("%40", "@");

    string target = document;
    string address = host;
    bool const viaProxy = Proxy.NotEmpty();
    string const authority = Authority(host);
    // Through a proxy, the request line names the full URL and the connection goes to the proxy.
    if (viaProxy) {
        target = "http://" + authority + document;
        address = Proxy.Buf();
    }
    // The default port when none is given; a bare IPv6 address gives its
    // port after a blank (its colons are the address's).
    bool const bracketed = !address.empty() && address[0] == '[';
    string_view const firstWord = string_view(address).substr(0, address.find_first_of(" \t"));
    // Examples: "h" becomes "h:80", a proxy "p" becomes "p:8080", "[::1]" becomes "[::1]:80" and
    // "::1" becomes "::1 80". "::1 8080" already has a port.
    bool const hasPort = bracketed               ? address.find("]:") != string::npos || address.find("] ") != string::npos
                         : IsBareIpv6(firstWord) ? firstWord.size() < address.size()
                                                 : address.find_first_of(": ") != string::npos;
    if (!hasPort)
        address += string(IsBareIpv6(firstWord) ? " " : ":") + (viaProxy ? "8080" : "80");

    STRING proxyAuth, serverAuth;
    int rc = WEBGET_READTIMEOUT;
    // Up to three attempts: one plain, at most one more with proxy credentials after a 407, and at
    // most one with server credentials after a 401. Each attempt opens a new connection.
    for (int attempt = 0; attempt < 3; ++attempt) {
        LOGIT("WEBGET::RealGet at 'again:'\n");
        out = "";
        auto io = std::make_unique<TCPIPIO>("", "", "");
        io->ResolvePeerOnCall = 0;
        if (Timeout > 0)
            io->ConnectTimeout = Timeout;
        // A failed connect puts "TCPIO <code> <text>" in out and returns the code; a code of 0
        // becomes the time-out code.
        if (!io->MakeCall(address.c_str())) {
            STRING const code = io->GetInfo("LASTERROR");
            out.Format("TCPIO %s %s", code.Buf(), io->GetInfo("LASTERRORSTRING").Buf());
            LOGIT("WEBGET::RealGet connect error %s\n", out.Buf());
            rc = static_cast<int>(code);
            return finish(rc ? rc : WEBGET_READTIMEOUT);
        }
        LOGIT("WEBGET::RealGet connected\n");
        STRING request;
        request.Format("%s %s HTTP/1.1\r\n", Method.Buf(), target.c_str());
        int const lines = RequestLines.NumItems();
        int i = 0;
        // RequestLines up to the first empty item are header lines. The empty item and everything
        // after it are the blank line and the body, written after all the other headers.
        for (; i < lines && RequestLines[i]->NotEmpty(); ++i) {
            request.Append(*RequestLines[i]);
            request.Append("\r\n");
        }
        request.FormatAppend("Host: %s\r\n", authority.c_str());
        for (int h = 0; h < RequestHdrs.NumItems(); ++h) {
            request.Append(*RequestHdrs[h]);
            request.Append("\r\n");
        }
        if (proxyAuth.NotEmpty())
            request.FormatAppend("Proxy-Authorization: %s\r\n", proxyAuth.Buf());
        if (serverAuth.NotEmpty())
            request.FormatAppend("Authorization: %s\r\n", serverAuth.Buf());
        if (i < lines) {
            int body = 0;
            for (; i < lines; ++i) {
                request.Append(*RequestLines[i]);
                request.Append("\r\n");
                body += RequestLines[i]->Length() + 2;
            }
            LOGIT("WEBGET::RealGet wrote %d bytes of body\n", body - 2);
        } else {
            // With no body, a lone CR LF ends the header.
            request.Append("\r\n");
        }
        io->Write(request.Buf(), request.Length());

        char line[2048];
        // The status line is read on its own, with a time-out of 45 s unless Timeout is set;
        // ReadData then decodes the rest into out after it.
        if (TCP::ReadLine(*io, line, sizeof line, Timeout > 0 ? Timeout : 45000)) {
            out.Append(line);
            out.Append("\n");
            ReadData(*io, out);
        } else {
            out = "WEBGET 999 Read Timeout\n";
        }
        // The connection is closed before the status is examined.
        io.reset();
        LOGIT("WEBGET::RealGet read done %s (%d bytes)\n", string(string_view(out.Buf()).substr(0, 80)).c_str(),
              out.Length());
        // The status is taken from the text, so a front line added by ReadData, such as "WEBGET
        // 995 Incomplete Response", decides rc.
        rc = StatusOf(out.Buf());

        if (rc == 407) {
            LOGIT("WEBGET::RealGet result 407\n");
            // Proxy credentials are tried once; a second 407 ends the loop.
            if (proxyAuth.IsEmpty() && ProxyAuth.NotEmpty()) {
                proxyAuth = ProxyAuth;
                LOGIT("WEBGET::RealGet proxyauth=<hidden>\n");
                continue;
            }
        } else if (rc == 401) {
            LOGIT("WEBGET::RealGet result 401\n");
            if (serverAuth.IsEmpty() && userPass.NotEmpty()) {
                // Digest before Basic when the server offers both.
                STRING basic;
                // Up to 16 challenges are examined. The first Digest answer wins; otherwise the
                // first answer GetHostAuth gives for another scheme is used.
                for (int k = 0; k < 16 && serverAuth.IsEmpty(); ++k) {
                    STRING const challenge = GetHdrKey(out.Buf(), "WWW-Authenticate", k);
                    if (challenge.IsEmpty())
                        break;
                    STRING const value = GetHostAuth(challenge.Buf(), userPass.Buf(), document.c_str());
                    if (IStartsWith(value.Buf(), "digest"))
                        serverAuth = value;
                    else if (basic.IsEmpty())
                        basic = value;
                }
                if (serverAuth.IsEmpty())
                    serverAuth = basic;
                if (serverAuth.NotEmpty())
                    continue;
            }
        }
        // Any other status, or a repeated 401 or 407, ends the attempts.
        break;
    }
    return finish(rc);
}

int WEBGET::ReadData(BASEIO& io, STRING& out)
{
    LOGIT("WEBGET::ReadData before read, timeout= %d\n", Timeout);
    // -1 means no deadline.
    long long const deadline = Timeout > 0 ? BASEIO::NowMs() + Timeout : -1;
    // Inflating the body (Beautify) has what is left of it.
    ExchangeDeadline = deadline;
    WEBRESPONSE response(out, Method == "HEAD", MaxBytes, Callback, CallbackUser);
    std::unique_ptr<char[]> const buf(new char[65536]);
    signed char cancel = 0;
    bool timedOut = false;
    bool hungUp = false;
    while (response.State() != WEBRESPONSE::DONE && response.State() != WEBRESPONSE::FAILED) {
        long long const now = BASEIO::NowMs();
        if (deadline >= 0 && now >= deadline) {
            timedOut = true;
            break;
        }
        // Bytes already waiting are read in one go, up to the buffer's 64 KiB. Otherwise at most
        // 128 bytes are read, waiting up to 250 ms (less near the deadline) and stopping at a line
        // end.
        int n = io.GetNumAvail();
        int wait = 0;
        char const* stop = nullptr;
        if (n > 0) {
            n = std::min(n, 65536);
        } else {
            // Nothing waits: a short piece, ended at a line end.
            n = 128;
            wait = deadline >= 0 ? static_cast<int>(std::min<long long>(250, deadline - now)) : 250;
            stop = "\n";
        }
        io.Read(buf.get(), &n, wait, stop);
        if (n > 0) {
            cancel = response.Feed(buf.get(), n);
            // After each piece the callback (event 3) lets the caller cancel, and its nonzero
            // value becomes the result.
            if (!cancel && Callback)
                cancel = Callback(CallbackUser, 3, 0);
            if (cancel)
                break;
        } else if (!io.IsConnected()) {
            LOGIT("WEBGET::ReadData break after hangup (no pending data)\n");
            hungUp = true;
            break;
        }
    }
    LOGIT("WEBGET::ReadData after loop (%d bytes, %lld of body)\n", out.Length(), response.BodyCount());
    int rc = 0;
    STRING front;
    // Outcomes are checked in order: cancel, time-out, decoder failure, then incomplete at hangup.
    // The front line added to out carries the code that RealGet reads back.
    if (cancel) {
        rc = cancel;
        front.Format("TCPIO %d Canceled", cancel);
    } else if (timedOut) {
        rc = WEBGET_READTIMEOUT;
        front = "TCPIO 999 Timeout";
    } else if (response.State() == WEBRESPONSE::FAILED) {
        rc = WEBGET_BADRESPONSE;
        front.Format("WEBGET 996 Bad Response (%s)", response.Problem());
    } else if (hungUp && !response.CompleteAtHangup()) {
        rc = WEBGET_INCOMPLETE;
        front = "WEBGET 995 Incomplete Response";
    }
    if (rc) {
        LOGIT("WEBGET::ReadData %s\n", front.Buf());
        PutInFront(out, front.Buf());
    }
    io.DropCall();
    return rc;
}

// ---------------------------------------------------------------- authentication

STRING WEBGET::GetHostAuth(char const* challengeArg, char const* userPassArg, char const* uriArg)
{
    // A challenge has the form "<scheme> <params>"; a scheme alone has no parameters.
    string_view const challenge = TrimView(challengeArg ? challengeArg : "");
    string const userPass = userPassArg ? userPassArg : "";
    string const uri = uriArg ? uriArg : "/";
    size_t const blank = challenge.find_first_of(" \t");
    string_view const scheme = challenge.substr(0, blank);
    string_view const rest = blank == string_view::npos ? string_view() : challenge.substr(blank + 1);
    if (IEquals(scheme, "basic")) {
        LOGIT("WEBGET::hostauth=basic <hidden>\n");
        // Basic: "basic " followed by the user:password text encoded with AsMime.
        return "basic " || STRING(userPass.c_str()).AsMime(0);
    }
    if (!IEquals(scheme, "digest"))
        return STRING("");

    string realm, nonce, opaque, qops, algorithm = "MD5";
    bool hasQop = false;
    for (auto const& [name, value] : AuthParams(rest)) {
        if (name == "realm")
            realm = value;
        else if (name == "nonce")
            nonce = value;
        else if (name == "opaque")
            opaque = value;
        else if (name == "qop")
            qops = value, hasQop = true;
        else if (name == "algorithm")
            algorithm = value;
    }
    // A control character in any value quoted into the answer would break the header line, so no
    // answer is given.
    if (HasControl(realm) || HasControl(nonce) || HasControl(opaque) || HasControl(uri))
        return STRING("");
    // Digest needs the crypto library, which is loaded on first use. Without it no answer is
    // given, and RealGet may fall back on Basic.
    if (!velmot_openssl::Available(velmot_openssl::LIBRARY::CRYPTO)) {
        LOGIT("WEBGET::GetHostAuth no digest: %s\n",
              velmot_openssl::Unavailable(velmot_openssl::LIBRARY::CRYPTO).c_str());
        return STRING("");
    }
    EVP_MD const* md = nullptr;
    bool sess = false;
    if (IEquals(algorithm, "MD5") || IEquals(algorithm, "MD5-sess")) {
        md = EVP_md5();
        // "-sess" shows as a name longer than the plain algorithm's: "MD5-sess" has 8 characters,
        // against 3.
        sess = algorithm.size() > 3;
    } else if (IEquals(algorithm, "SHA-256") || IEquals(algorithm, "SHA-256-sess")) {
        md = EVP_sha256();
        sess = algorithm.size() > 7;
    } else {
        LOGIT("WEBGET::GetHostAuth digest algorithm %s not supported\n", algorithm.c_str());
        return STRING("");
    }
    string qop;
    if (hasQop) {
        // The offered qop list is searched for "auth": "auth-int, auth" gives auth, while
        // "auth-int" alone gives no answer. The <= lets the last item, which has no comma after
        // it, be checked too.
        for (size_t start = 0; start <= qops.size();) {
            size_t const comma = std::min(qops.find(',', start), qops.size());
            if (IEquals(TrimView(string_view(qops).substr(start, comma - start)), "auth"))
                qop = "auth";
            start = comma + 1;
        }
        if (qop.empty()) {
            LOGIT("WEBGET::GetHostAuth no qop the client answers (%s)\n", qops.c_str());
            return STRING("");
        }
    }
    // The user ends at the first colon, so the password may hold colons.
    size_t const colon = userPass.find(':');
    string const user = userPass.substr(0, colon);
    string const password = colon == string::npos ? string() : userPass.substr(colon + 1);
    unsigned char random[16];
    // 16 random bytes, written as 32 hex characters, make the client nonce; a short read gives no
    // answer.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return STRING("");
    string const cnonce = STRING(BINARY(reinterpret_cast<char*>(random), sizeof random).AsHex()).Buf();
    // The count is always 00000001, because each answer is built for a single request.
    string const nc = "00000001";
    // HA1 hashes user:realm:password, and "-sess" hashes it again with the nonce and the client
    // nonce. HA2 hashes the current Method with the uri, so it must be computed while Method holds
    // the request's method.
    string ha1 = DigestHex(md, user + ":" + realm + ":" + password);
    if (sess)
        ha1 = DigestHex(md, ha1 + ":" + nonce + ":" + cnonce);
    string const ha2 = DigestHex(md, string(Method.Buf()) + ":" + uri);
    // With a qop, the response hashes HA1, nonce, count, client nonce, qop and HA2; without one,
    // it hashes just HA1, nonce and HA2.
    string const response = hasQop ? DigestHex(md, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2)
                                   : DigestHex(md, ha1 + ":" + nonce + ":" + ha2);
    // Values that come from the server or the user are quoted with Quoted; qop, algorithm and nc
    // are tokens and stay unquoted.
    string value = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm);
    if (hasQop)
        value += ", qop=" + qop;
    value += ", algorithm=" + algorithm + ", uri=" + Quoted(uri) + ", nonce=" + Quoted(nonce);
    if (hasQop)
        value += ", nc=" + nc + ", cnonce=" + Quoted(cnonce);
    value += ", response=" + Quoted(response);
    if (!opaque.empty())
        value += ", opaque=" + Quoted(opaque);
    LOGIT("WEBGET::RealGet hostauth= Digest <hidden>\n");
    return STRING(value.c_str());
}

// ---------------------------------------------------------------- redirects and cookies

void WEBGET::StoreCookies(char const* response, char const* host, char const* document)
{
    // Cookies are stored under the host name in lower case, without port or credentials.
    string const name = HostName(host);
    // Up to 256 Set-Cookie headers, taken only from the header part by GetHdrKey.
    for (int k = 0; k < 256; ++k) {
        STRING const header = GetHdrKey(response, "Set-Cookie", k);
        if (header.IsEmpty())
            break;
        string_view text(header.Buf());
        // The first ';' ends name=value; a piece with no '=' or with an empty name is skipped.
        string_view const pair = text.substr(0, text.find(';'));
        size_t const eq = pair.find('=');
        if (eq == string_view::npos)
            continue;
        COOKIE cookie;
        string const cname(TrimView(pair.substr(0, eq)));
        if (cname.empty())
            continue;
        cookie.Name = cname.c_str();
        cookie.Value = string(TrimView(pair.substr(eq + 1))).c_str();
        // Defaults: the response's host, and the default path of the request's document.
        string domain = name, path = DefaultPath(document ? document : "/");
        bool remove = false, secure = false;
        for (size_t pos = text.find(';'); pos != string_view::npos;) {
            size_t const next = text.find(';', pos + 1);
            string_view const attr = TrimView(text.substr(pos + 1, next == string_view::npos ? next : next - pos - 1));
            pos = next;
            size_t const aeq = attr.find('=');
            string_view const aname = TrimView(attr.substr(0, aeq));
            string_view const avalue = aeq == string_view::npos ? string_view() : TrimView(attr.substr(aeq + 1));
            if (IEquals(aname, "domain") && !avalue.empty()) {
                string d = Lower(avalue[0] == '.' ? avalue.substr(1) : avalue);
                if (!DomainMatches(name, d)) {
                    LOGIT("WEBGET cookie %s for %s refused from %s\n", cname.c_str(), d.c_str(), name.c_str());
                    domain.clear();
                    break;
                }
                domain = d;
                cookie.HostOnly = false;
            } else if (IEquals(aname, "path") && !avalue.empty() && avalue[0] == '/') {
                // A Path attribute that does not start with '/' leaves the default in place.
                path = string(avalue);
            } else if (IEquals(aname, "max-age") && !avalue.empty()) {
                // A Max-Age of 0 or less deletes the cookie.
                remove = atoll(string(avalue).c_str()) <= 0;
            } else if (IEquals(aname, "expires")) {
                tm when{};
                // Expires is read as weekday, day, month name, year and time, with the zone word
                // ignored and the time taken as UTC. A time in the past deletes the cookie; a date
                // that does not parse is ignored.
                char const* end = strptime(string(avalue).c_str(), "%a, %d %b %Y %H:%M:%S", &when);
                if (end && timegm(&when) < time(nullptr))
                    remove = true;
            } else if (IEquals(aname, "secure")) {
                secure = true; // never sent over plain http
            }
        }
        if (domain.empty())
            continue;
        cookie.Domain = domain.c_str();
        cookie.Path = path.c_str();
        // A cookie with the same name, domain and path is replaced: it is removed here, then added
        // back unless it deletes itself or is secure.
        Jar.erase(std::remove_if(Jar.begin(), Jar.end(),
                                 [&](COOKIE const& c) {
                                     return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
                                 }),
                  Jar.end());
        if (!remove && !secure)
            Jar.push_back(std::move(cookie));
    }
}

STRING WEBGET::CookiesFor(char const* host, char const* document) const
{
    // Host-only cookies need the exact host name, the others a domain match; matches are joined as
    // "a=1; b=2" in jar order.
    string const name = HostName(host);
    STRING out;
    for (COOKIE const& c : Jar) {
        string const domain = c.Domain.Buf();
        if ((c.HostOnly ? name == domain : DomainMatches(name, domain)) && PathMatches(document, c.Path.Buf())) {
            if (out.NotEmpty())
                out.Append("; ");
            out.FormatAppend("%s=%s", c.Name.Buf(), c.Value.Buf());
        }
    }
    return out;
}

int WEBGET::GetRedir(char const* host, char const* document, STRING& out, STRING& finalHost, STRING& finalDocument,
                     STRING* cookies)
{
    // Each hop is fetched with the method the call started with.
    STRING const startMethod = DefaultMethod;
    // The jar lives for one call: it is cleared here and exported into *cookies at the end.
    Jar.clear();
    // With no host given, the response already in out is followed from finalHost and
    // finalDocument, as if it had just been fetched.
    bool const fetch = host && *host;
    STRING curHost = fetch ? STRING(host) : finalHost;
    STRING curDoc = fetch ? STRING(document && *document ? document : "/") : finalDocument;
    // The caller's cookies belong to the first host.
    if (cookies && cookies->NotEmpty()) {
        // "a=1; b=2" becomes two cookies for the first host's name with path "/". A piece with no
        // '=' or with an empty name is skipped.
        STRINGARRAY const pieces(*cookies, ";");
        for (int i = 0; i < pieces.NumItems(); ++i) {
            string_view const piece = TrimView(pieces[i]->Buf());
            size_t const eq = piece.find('=');
            if (eq == string_view::npos || eq == 0)
                continue;
            COOKIE c;
            c.Name = string(piece.substr(0, eq)).c_str();
            c.Value = string(piece.substr(eq + 1)).c_str();
            c.Domain = HostName(curHost.Buf()).c_str();
            c.Path = "/";
            Jar.push_back(std::move(c));
        }
    }
    // The object's own credentials go only to hosts with the starting host's HostKey until the
    // call ends.
    CredentialHost = HostKey(curHost.Buf()).c_str();

    // Each fetch sends the jar's matching cookies as a one-request Cookie header and records where
    // the response came from.
    auto fetchOne = [&](STRING const& h, STRING const& d) {
        STRING const c = CookiesFor(h.Buf(), d.Buf());
        if (c.NotEmpty())
            AddUserRequestHdr(("Cookie: " || c).Buf());
        int const rc = Get(h.Buf(), d.Buf(), out);
        finalHost = h;
        finalDocument = d;
        return rc;
    };
    // Without a fetch, the given response is treated as a redirect, or as 100 when it starts as
    // one, so the loop reads its Location.
    int rc = fetch ? fetchOne(curHost, curDoc) : (StatusOf(out.Buf()) == 100 ? 100 : 301);
    for (int hops = 0;; ++hops) {
        // Only 100, 301 and 302 continue; any other status ends the loop and is returned.
        if (rc != 100 && rc != 301 && rc != 302)
            break;
        // MaxRedirects counts hops, interim steps included.
        if (hops >= MaxRedirects) {
            LOGIT("WEBGET::GetRedir stops after %d redirects\n", hops);
            PutInFront(out, "WEBGET 997 Too Many Redirects");
            rc = WEBGET_TOOMANYREDIRECTS;
            break;
        }
        if (rc == 100) {
            // The final response follows the interim one in the same text.
            string_view text(out.Buf());
            // Finds the next line that starts with "HTTP", the final status line; if there is
            // none, the loop ends with 100.
            size_t pos = text.find('\n');
            while (pos != string_view::npos && !IStartsWith(text.substr(pos + 1), "HTTP"))
                pos = text.find('\n', pos + 1);
            if (pos == string_view::npos)
                break;
            out = STRING(string(text.substr(pos + 1)).c_str());
            rc = StatusOf(out.Buf());
            continue;
        }
        // The response's own header: a line of its body that reads like
        // one is no Location.
        STRING const location = GetHdrKey(out.Buf(), "Location", 0);
        if (location.IsEmpty())
            break;
        // Cookies set by a redirect are stored before it is followed, so the next hop can send
        // them.
        StoreCookies(out.Buf(), curHost.Buf(), curDoc.Buf());
        string loc(TrimView(location.Buf()));
        loc = loc.substr(0, loc.find('#'));
        STRING newHost = curHost, newDoc;
        if (loc.substr(0, 2) == "//")
            loc = "http:" + loc;
        size_t const scheme = loc.find("://");
        // An absolute URL has "://" after a leading letter and before any '/' or '?'. Any scheme
        // other than http gets 998.
        if (scheme != string::npos && scheme > 0 && loc.find_first_of("/?") > scheme &&
            std::isalpha(static_cast<unsigned char>(loc[0]))) {
            if (!IStartsWith(loc, "http://")) {
                LOGIT("WEBGET::GetRedir refuses %s\n", loc.c_str());
                PutInFront(out, "WEBGET 998 Scheme Not Supported");
                rc = WEBGET_SCHEMEREFUSED;
                break;
            }
            string locHost, locDoc;
            SplitHostDocument(string_view(loc).substr(7), locHost, locDoc);
            // A user and password in a server's Location are never kept.
            newHost = string(BareHost(locHost)).c_str();
            newDoc = locDoc.c_str();
        } else if (!loc.empty() && loc[0] == '/') {
            // An absolute path keeps the current host.
            newDoc = loc.c_str();
        } else {
            // A relative link is resolved against the current document's folder, with the query
            // dropped: "/a/b.html?x" and "c/../d.html" give "/a/c/../d.html", compressed to
            // "/a/d.html".
            string base(curDoc.Buf());
            base = base.substr(0, base.find('?'));
            newDoc = CompressDocLink((base.substr(0, base.rfind('/') + 1) + loc).c_str());
        }
        if (newHost.IsEmpty() || HasControl(newHost.Buf()) || HasControl(newDoc.Buf())) {
            PutInFront(out, "WEBGET 996 Bad Location");
            rc = WEBGET_BADRESPONSE;
            break;
        }
        // This only logs. RealGet's check against CredentialHost is what keeps the object's own
        // credentials away from another host.
        if (HostKey(newHost.Buf()) != CredentialHost.Buf())
            LOGIT("WEBGET::GetRedir to another host: no own credentials there\n");
        DefaultMethod = startMethod;
        curHost = newHost;
        curDoc = newDoc;
        rc = fetchOne(curHost, curDoc);
    }
    // The final response's cookies are stored too; then the jar is exported, merged by name
    // through AddCookie.
    StoreCookies(out.Buf(), curHost.Buf(), curDoc.Buf());
    if (cookies) {
        STRING all;
        for (COOKIE const& c : Jar)
            AddCookie(all, (c.Name || "=" || c.Value).Buf());
        *cookies = all;
    }
    // Cleared, so later calls use the object's own credentials for any host again.
    CredentialHost = "";
    return rc;
}

void WEBGET::AddCookie(STRING& cookies, char const* value)
{
    // Only the part of value before its first ';' is added: "a=3; Path=/" adds "a=3".
    string_view v(value ? value : "");
    string all(cookies.Buf());
    if (!all.empty())
        all += "; ";
    all += v.substr(0, v.find(';'));
    // The pieces go into a HASH by name, so a later value replaces an earlier one: "a=1; b=2" plus
    // "a=3" gives a=3 and b=2, in the order EnumKeys returns them.
    HASH hash;
    size_t start = 0;
    for (;;) {
        size_t const semi = all.find(';', start);
        string_view piece = string_view(all).substr(start, semi == string::npos ? semi : semi - start);
        piece = TrimView(piece);
        size_t const eq = piece.find('=');
        if (eq != string_view::npos && eq > 0) {
            // The value runs to the end of the piece: it may hold '='.
            hash[string(piece.substr(0, eq)).c_str()] = string(piece.substr(eq + 1)).c_str();
        }
        if (semi == string::npos)
            break;
        start = semi + 1;
    }
    STRINGARRAY const keys = hash.EnumKeys();
    STRING out;
    for (int i = 0; i < keys.NumItems(); ++i) {
        if (out.NotEmpty())
            out.Append("; ");
        out.FormatAppend("%s=%s", keys[i]->Buf(), hash[keys[i]->Buf()].Buf());
    }
    cookies = out;
}

void WEBGET::AddCookies(STRING& cookies, char const* response)
{
    // Each Set-Cookie header of the response, up to 256, is merged in turn.
    for (int k = 0; k < 256; ++k) {
        STRING const value = GetHdrKey(response, "Set-Cookie", k);
        if (value.IsEmpty())
            break;
        AddCookie(cookies, value.Buf());
    }
}

// ---------------------------------------------------------------- response texts

namespace {

// Walks the lines of a text (split at line feeds, a final CR removed).
template <class FN>
void ForLines(string_view text, FN&& fn)
{
    size_t start = 0;
    // The <= lets an empty last line after a trailing LF be visited too; fn returning false stops
    // the walk.
    while (start <= text.size()) {
        size_t const lf = text.find('\n', start);
        string_view line = text.substr(start, lf == string_view::npos ? string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!fn(line) || lf == string_view::npos)
            return;
        start = lf + 1;
    }
}

STRING HdrKey(char const* text, char const* key, int index, bool continuation)
{
    // The key matches case-insensitively at the start of a line and must be followed directly by
    // ':'.
    string const prefix = string(key ? key : "") + ":";
    string value;
    bool found = false, collecting = false;
    int seen = 0;
    ForLines(text ? text : "", [&](string_view line) {
        // Lines starting with a blank or a tab continue the found value and are joined by one
        // blank; the first other line ends it.
        if (collecting) {
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                value += " ";
                value += TrimView(line);
                return true;
            }
            return false;
        }
        // With continuation, the search stops at the empty line that ends the header, so a body
        // line that reads like a header does not match. Without it, the whole text is searched.
        if (continuation && line.empty())
            return false;
        // index counts matches from 0: with two Set-Cookie lines, index 1 gives the second.
        if (IStartsWith(line, prefix) && seen++ == index) {
            value = string(TrimView(line.substr(prefix.size())));
            found = true;
            collecting = continuation;
            return continuation;
        }
        return true;
    });
    LOGIF(2, "WEBGET::GetHdrKey '%s' -> '%s'\n", key ? key : "", value.c_str());
    // A header that is not found gives an empty text, and so does a header found with an empty
    // value.
    return found ? STRING(value.c_str()) : STRING("");
}

// The offset of the line feed that ends the first empty line, and where
// the empty line starts; npos when there is none.
size_t EmptyLine(string_view text, size_t* lineStart)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t const lf = text.find('\n', start);
        if (lf == string_view::npos)
            return lf;
        // A line that is empty or holds only a CR. "A\r\n\r\nB" gives lineStart 3 and returns 4,
        // so the body starts at 5.
        if (lf == start || (lf == start + 1 && text[start] == '\r')) {
            *lineStart = start;
            return lf;
        }
        start = lf + 1;
    }
    return string_view::npos;
}

} // namespace

STRING WEBGET::GetHdrKey(char const* text, char const* key, int index)
{
    // Searches the header part only, with folded lines joined.
    return HdrKey(text, key, index, true);
}

STRING WEBGET::GetHdrKeyOld(char const* text, char const* key, int index)
{
    // Searches the whole text, body included, and takes the first line of the value only.
    return HdrKey(text, key, index, false);
}

STRING WEBGET::GetHeader(char const* textArg)
{
    STRING const text(textArg ? textArg : "");
    size_t lineStart = 0;
    size_t const lf = EmptyLine(string_view(text.Buf(), static_cast<size_t>(text.Length())), &lineStart);
    // With no blank line, the whole text counts as header; otherwise the result stops before the
    // blank line.
    if (lf == string_view::npos)
        return text;
    LOGIF(2, "WEBGET::GetHeader returns %zu bytes\n", lineStart);
    return text.Left(static_cast<int32_t>(lineStart));
}

STRING WEBGET::GetBody(char const* textArg)
{
    STRING const text(textArg ? textArg : "");
    size_t lineStart = 0;
    size_t const lf = EmptyLine(string_view(text.Buf(), static_cast<size_t>(text.Length())), &lineStart);
    // With no blank line there is no body; otherwise the result is everything after the blank
    // line's LF.
    if (lf == string_view::npos)
        return STRING("");
    LOGIF(2, "WEBGET::GetBody returns byte %zu and later\n", lf + 1);
    return text.Substr(static_cast<int32_t>(lf + 1));
}

// ---------------------------------------------------------------- links

bool WEBGET::UrlToHostDoc(char const* urlArg, STRING& host, STRING& document, char const* baseHost,
                          char const* baseDocument)
{
    string const url = urlArg ? urlArg : "";
    LOGIT("WEBGET::UrlToHostDoc(%s)\n", string(BareHost(url)).c_str());
    size_t const scheme = url.find("://");
    // Another scheme gives false with both outputs cleared. A "://" after a '/' or '?' belongs to
    // a relative link and is not a scheme.
    if (scheme != string::npos && scheme > 0 && url.find_first_of("/?") > scheme && !IStartsWith(url, "http://")) {
        host = "";
        document = "";
        return false;
    }
    string h;
    if (IStartsWith(url, "http://")) {
        string doc;
        SplitHostDocument(string_view(url).substr(7), h, doc);
        document = doc.c_str();
    } else {
        string base = baseDocument ? baseDocument : "/";
        // A base document ending in a slash gets a file name, so its folder is the whole path:
        // base "/a/b/" and url "c.html" give "/a/b/c.html".
        if (!base.empty() && (base.back() == '/' || base.back() == '\\'))
            base += "__null__.html";
        std::replace(base.begin(), base.end(), '\\', '/');
        size_t const slash = base.rfind('/');
        string const path = slash == string::npos ? string() : base.substr(0, slash);
        h = baseHost ? baseHost : "";
        // A url starting with '/' is used as it is; any other is joined to the folder. "/../" and
        // "/./" are then resolved.
        document = CompressDocLink(!url.empty() && url[0] == '/' ? url.c_str() : (path + "/" + url).c_str());
    }
    // Credentials in the host, whether from the URL or the base host, are stored in gUserPass
    // under the bare host and dropped from host.
    size_t const at = h.rfind('@');
    if (at != string::npos) {
        string const bare = h.substr(at + 1);
        gUserPass.Lock();
        gUserPass[bare.c_str()] = h.substr(0, at).c_str();
        gUserPass.Unlock();
        h = bare;
    }
    host = h.c_str();
    LOGIT("WEBGET::UrlToHostDoc returns %s %s\n", host.Buf(), document.Buf());
    return true;
}

STRING WEBGET::HostDocToUrl(char const* host, char const* documentArg, char const* baseUrl)
{
    string const document = documentArg ? documentArg : "";
    string base = baseUrl ? baseUrl : "";
    LOGIT("WEBGET::HostDocToUrl(%s %s)\n", string(BareHost(host ? host : "")).c_str(), document.c_str());
    // The base's folder: the base URL's path up to its last '/'.
    if (IStartsWith(base, "http://")) {
        size_t const slash = base.find('/', 7);
        base = slash == string::npos ? "" : base.substr(slash);
    }
    string folder = base.substr(0, base.rfind('/') == string::npos ? 0 : base.rfind('/'));
    string url = "http://" + string(host ? host : "");
    if (!document.empty() && document[0] == '/') {
        url += document;
    } else if (document.rfind("../", 0) == 0) {
        string const parent = folder.substr(0, folder.rfind('/') == string::npos ? 0 : folder.rfind('/'));
        url += parent + "/" + document.substr(3);
    } else {
        url += folder + "/" + document;
    }
    LOGIT("WEBGET::ToHostDocToUrl returns %s\n", url.c_str());
    return STRING(url.c_str());
}

STRING WEBGET::CompressDocLink(char const* documentArg)
{
    string doc = documentArg ? documentArg : "";
    // Each "/../" removes the segment before it: "/a/b/../c" becomes "/a/c", and "/../x" becomes
    // "/x".
    for (size_t pos; (pos = doc.find("/../")) != string::npos;) {
        string const before = doc.substr(0, pos);
        size_t const slash = before.rfind('/');
        doc = (slash == string::npos ? string() : before.substr(0, slash)) + doc.substr(pos + 3);
    }
    // Backslashes become slashes only after that pass.
    std::replace(doc.begin(), doc.end(), '\\', '/');
    // Each "/./" shrinks to "/": "/a/./b" becomes "/a/b".
    for (size_t pos; (pos = doc.find("/./")) != string::npos;)
        doc.erase(pos, 2);
    return STRING(doc.c_str());
}

int WEBGET::Beautify(STRING& response)
{
    int rc = 0;
    // The inflating counts against the exchange's time: the reading's
    // deadline, or the time-out from now for a response given from outside.
    long long const deadline = ExchangeDeadline >= 0 ? ExchangeDeadline
                               : Timeout > 0      ? BASEIO::NowMs() + Timeout
                                                  : -1;
    // Reset, so a later response passed in from outside does not inherit this exchange's deadline.
    ExchangeDeadline = -1;
    STRING const encoding = GetHdrKey(response.Buf(), "Content-Encoding", 0);
    STRING const encodingType = GetHdrKey(response.Buf(), "Encoding-Type", 0);
    size_t lineStart = 0;
    size_t const lf = EmptyLine(string_view(response.Buf(), static_cast<size_t>(response.Length())), &lineStart);
    // The body is inflated only when Content-Encoding or Encoding-Type is gzip and the header has
    // an end; otherwise only line ends change.
    if (lf != string_view::npos && (IEquals(encoding.Buf(), "gzip") || IEquals(encodingType.Buf(), "gzip"))) {
        int32_t const bodyStart = static_cast<int32_t>(lf + 1);
        int32_t const bodyLength = response.Length() - bodyStart;
        LOGIT("WEBGET::Beautify gzip encoding %d bytes\n", bodyLength);
        STRING const lengthText = GetHdrKey(response.Buf(), "Content-Length", 0);
        long long const length = atoll(lengthText.Buf());
        STRING note;
        char const* problem = nullptr;
        int64_t size = 0;
        // A Content-Length other than 0 that differs from the bytes held means the body was cut,
        // so it is not inflated. A note such as "<incomplete gzip data length 500/200>" replaces
        // it, and the result is WEBGET_INCOMPLETE.
        if (lengthText.NotEmpty() && length != 0 && length != bodyLength) {
            note.Format("<incomplete gzip data length %lld/%d>", length, bodyLength);
            rc = WEBGET_INCOMPLETE;
        } else {
            // The inflated body may use what MaxBytes leaves after the header; the min keeps this
            // room from going below 0.
            int32_t const room = MaxBytes - std::min(MaxBytes, bodyStart);
            rc = InflateBody(response.Buf() + bodyStart, bodyLength, room, deadline, nullptr, &size, &problem);
        }
        STRING whole;
        // Once the size is counted, one block holds the header, the body and one spare byte, and
        // the second pass fills it. If Make fails, the result is WEBGET_BADRESPONSE.
        if (rc == 0 && whole.Make(bodyStart + static_cast<int32_t>(size) + 1)) {
            // The header, then the body inflated once more, into its place.
            memcpy(whole.Buffer, response.Buffer, static_cast<size_t>(bodyStart));
            rc = InflateBody(response.Buf() + bodyStart, bodyLength, static_cast<int32_t>(size), deadline,
                             whole.Buffer + bodyStart, &size, &problem);
            whole.Cut(bodyStart + static_cast<int32_t>(size));
        } else if (rc == 0) {
            problem = "larger than the memory at hand";
            rc = WEBGET_BADRESPONSE;
        }
        if (rc == 0) {
            // Swap, so the inflated text replaces the response without another copy.
            response.Swap(whole);
        } else {
            if (problem)
                note.Format("<gzip data %s>", problem);
            LOGIT("WEBGET::Beautify %s\n", note.Buf());
            // On any failure, the body after the header is replaced by a note such as "<gzip data
            // corrupt>".
            response.Cut(bodyStart);
            response.Append(note);
        }
    }
    string const type = Lower(TrimView(GetHdrKey(response.Buf(), "Content-Type", 0).Buf()));
    LOGIT("WEBGET::Beautify %s encoding %d bytes\n", type.c_str(), response.Length());
    // Text gets "\n" line ends; any other body is data and stays as it came.
    // Both edits shrink the text in place: a large body is not copied.
    bool const text = IStartsWith(type, "text/") && (!LineEndFlag || IStartsWith(type, "text/html"));
    if (text) {
        response.Cut(CompactLineEnds(response.Buffer, 0, response.Length()));
    } else if (lf != string_view::npos) {
        // Only the header's line ends change; the body moves up in place.
        size_t const bodyAt = EmptyLine(string_view(response.Buf(), static_cast<size_t>(response.Length())), &lineStart);
        if (bodyAt != string_view::npos) {
            int32_t const bodyStart = static_cast<int32_t>(bodyAt + 1);
            int32_t const headerEnd = CompactLineEnds(response.Buffer, 0, static_cast<int32_t>(lineStart));
            // "A: b\r\n\r\n" followed by the body becomes "A: b\n\n" followed by the body.
            response.Buffer[headerEnd] = '\n';
            int32_t const bodyLength = response.Length() - bodyStart;
            memmove(response.Buffer + headerEnd + 1, response.Buffer + bodyStart, static_cast<size_t>(bodyLength));
            response.Cut(headerEnd + 1 + bodyLength);
        }
    }
    // 0, or the failure code from the gzip step, which Finish uses for a 2xx response.
    return rc;
}
