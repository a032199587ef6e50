// TCP: the static socket helpers of the channels.
#include "velmot/channels/tcphelpers.h"

#include "velmot/channels/ios.h"
#include "velmot/channels/tcpio.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/wstring.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes text, or an empty string for null, into buf, truncated to len - 1 characters and always
// terminated; a null buf or a len below 1 writes nothing.
void CopyText(char* buf, int len, char const* text)
{
    if (buf && len > 0)
        snprintf(buf, static_cast<size_t>(len), "%s", text ? text : "");
}

// Strips any of chars from both ends; a string made only of them becomes empty.
std::string Trim(std::string const& s, char const* chars)
{
    size_t const b = s.find_first_not_of(chars);
    if (b == std::string::npos)
        return std::string();
    size_t const e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Any letter makes the host a name to resolve, so an IPv6 address containing hex letters counts as
// a name too.
bool HostHasLetter(std::string const& s)
{
    for (unsigned char c : s) {
        if (isalpha(c))
            return true;
    }
    return false;
}

// Splits "host:port", "host port", "[v6]:port" or a bare IPv6 address into host and port, after
// skipping leading blanks, '*' and '#'. A missing port becomes "23". For example, "*myhost 25"
// gives "myhost" and "25", and "::1 8080" gives "::1" and "8080".
void SplitDestinationText(char const* dest, std::string& host, std::string& port)
{
    std::string t = dest ? dest : "";
    size_t i = t.find_first_not_of(" \t*#");
    t = i == std::string::npos ? std::string() : t.substr(i);
    // A bare IPv6 address (two colons or more in its first word) keeps its
    // leading colons; its port, if any, follows a blank.
    std::string const word = t.substr(0, t.find_first_of(" \t"));
    bool const bareIpv6 = word.find(']') == std::string::npos && word.find('[') == std::string::npos &&
                          std::count(word.begin(), word.end(), ':') >= 2;
    if (!bareIpv6) {
        i = t.find_first_not_of(" \t:*#");
        t = i == std::string::npos ? std::string() : t.substr(i);
    }
    // In the bracketed form, DestinationToHostAndPort takes the port after "]:", and its default
    // 23 comes back as text when there is none.
    if (t.find(']') != std::string::npos) {
        STRING h, p;
        TCP::DestinationToHostAndPort(t.c_str(), 23, h, p);
        host = h.Buf();
        port = p.Buf();
    } else {
        // In the other forms the host ends at the first blank, or, when it is not bare IPv6, also
        // at the first colon.
        size_t const sep = bareIpv6 ? t.find_first_of(" \t") : t.find_first_of(" \t:");
        host = t.substr(0, sep);
        port = sep == std::string::npos ? std::string() : t.substr(sep + 1);
    }
    // Brackets left on the host and colons or blanks on the port are trimmed, so "[::1]" becomes
    // "::1".
    host = Trim(host, " \t[]");
    port = Trim(port, ": \t");
    if (port.empty())
        port = "23";
}

// The port in host byte order for IPv4 or IPv6; 0 for any other family.
int PortOf(sockaddr const* sa)
{
    if (sa->sa_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in const*>(sa)->sin_port);
    if (sa->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 const*>(sa)->sin6_port);
    return 0;
}

// Waits for fd to be ready up to the deadline; false on time-out or error.
bool WaitUntil(int fd, short events, long long deadline)
{
    // The remaining time is recomputed on each pass, so a poll interrupted by a signal (EINTR)
    // waits again only for what is left of the deadline.
    for (;;) {
        long long const left = deadline - BASEIO::NowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// The SOCKS exchange gives up after this long without the proxy's reply.
constexpr int kSocksTimeoutMs = 20000;

// Masks the secret part of a command line for the log.
std::string MaskCommand(std::string const& command)
{
    // The search runs on an upper-cased copy so that "pass x" matches too, but the text returned
    // is cut from the original: "pass x" gives "pass ******".
    std::string upper = command;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    size_t pos = upper.find("PASS ");
    if (pos != std::string::npos)
        return command.substr(0, pos + 5) + "******";
    // AUTH <mechanism> [initial response]: the response is the secret.
    pos = upper.find("AUTH ");
    if (pos != std::string::npos) {
        // Only a word after the mechanism is masked: "AUTH PLAIN abc" gives "AUTH PLAIN ******",
        // while "AUTH LOGIN" alone comes back unchanged.
        size_t const mech = upper.find_first_not_of(' ', pos + 5);
        size_t const end = mech == std::string::npos ? std::string::npos : upper.find(' ', mech);
        if (end != std::string::npos && upper.find_first_not_of(' ', end) != std::string::npos)
            return command.substr(0, end + 1) + "******";
        return command;
    }
    // IMAP: tag LOGIN user password.
    pos = upper.find("LOGIN ");
    if (pos != std::string::npos)
        return command.substr(0, pos + 6) + "******";
    return command;
}

} // namespace

// A text ending in '*' takes a detail in place of the star through ErrorTableText; the row with
// code 0 stands for no error.
TCPERRORTEXT const gTcpErrors[10] = {
    {4096, BASEIO_ERRCLASS_BUSY, "No response. *"},
    {4097, BASEIO_ERRCLASS_FAILURE, "No TCP/IP socket or service. *"},
    {4098, BASEIO_ERRCLASS_FAILURE, "Host not found. *"},
    {4099, BASEIO_ERRCLASS_FAILURE, "Remote disconnected"},
    {4101, BASEIO_ERRCLASS_FAILURE, "Error Ioctl failed. *"},
    {4102, BASEIO_ERRCLASS_FAILURE, "Listen failed. *"},
    {4104, BASEIO_ERRCLASS_FAILURE, "Bind failed. *"},
    {4103, BASEIO_ERRCLASS_FAILURE, "Accept failed. *"},
    {4100, BASEIO_ERRCLASS_FAILURE, "Recv failed"},
    {0, BASEIO_ERRCLASS_NOERROR, "No Error"},
};

// Finds code by a linear search. A text ending in '*' has the star replaced by open, detail and
// close: with open "(", detail "timeout" and close ")", "No response. *" becomes "No response.
// (timeout)". An unknown code gives its own number as text.
STRING ErrorTableText(TCPERRORTEXT const* table, int rows, int code, char const* detail, char const* open,
                      char const* close)
{
    for (int i = 0; i < rows; ++i) {
        if (table[i].Code != code)
            continue;
        STRING text(table[i].Text);
        if (text.Length() > 0 && text[text.Length() - 1] == '*') {
            text.Cut(text.Length() - 1);
            text.Append(open);
            text.Append(detail ? detail : "");
            text.Append(close);
        }
        return text;
    }
    return STRING(code);
}

// An unknown code falls in BASEIO_ERRCLASS_OTHER.
BASEIO_ERROR_CLASS ErrorTableClassOf(TCPERRORTEXT const* table, int rows, int code)
{
    for (int i = 0; i < rows; ++i) {
        if (table[i].Code == code)
            return table[i].Class;
    }
    return BASEIO_ERRCLASS_OTHER;
}

// The class of the code as the text of its integer value.
STRING ErrorTableClass(TCPERRORTEXT const* table, int rows, int code)
{
    return STRING(static_cast<int>(ErrorTableClassOf(table, rows, code)));
}

// Seconds since lastActivity on the clock of OSYS::GetLTime. A lastActivity of 0 means none was
// recorded and gives -1, and a clock earlier than lastActivity gives 0 rather than a negative
// value.
long long IdleSeconds(unsigned long long lastActivity)
{
    if (lastActivity == 0)
        return -1;
    unsigned long long const now = OSYS::GetLTime();
    return now > lastActivity ? static_cast<long long>(now - lastActivity) : 0;
}

// ---------------------------------------------------------------------------
// Start-up, destinations, resolution

bool TCP::InitWinsock()
{
    // Sockets need no start-up here, so this always succeeds, and CleanupWinsock does nothing.
    return true;
}

void TCP::CleanupWinsock() {}

char* TCP::FindColonForPort(char* text)
{
    return const_cast<char*>(FindColonForPort(static_cast<char const*>(text)));
}

// For "[v6]:port" only a colon right after ']' counts, so colons inside the brackets are skipped
// and "[v6]" without a port gives null. Any other text gives its first colon.
char const* TCP::FindColonForPort(char const* text)
{
    if (!text)
        return nullptr;
    if (*text == '[') {
        char const* close = strchr(text, ']');
        return close && close[1] == ':' ? close + 1 : nullptr;
    }
    return strchr(text, ':');
}

// Wraps SplitDestinationText for callers that use STRING.
void TCP::SplitDestination(char const* dest, STRING& host, STRING& port)
{
    std::string h, p;
    SplitDestinationText(dest, h, p);
    host = STRING(h.c_str());
    port = STRING(p.c_str());
}

// Returns false and sets port to defaultPort when no port colon is found; "[::1]:80" gives host
// "::1" and port "80".
bool TCP::DestinationToHostAndPort(char const* dest, int defaultPort, STRING& host, STRING& port)
{
    char const* text = dest ? dest : "";
    char const* colon = FindColonForPort(text);
    if (!colon) {
        host = STRING(text);
        port = STRING(defaultPort);
        return false;
    }
    host = STRING(std::string(text, colon).c_str());
    host.Trim('B', "[]");
    port = STRING(colon + 1);
    return true;
}

// Resolves dest with getaddrinfo into a record of at most TCPRESOLVED_MAXADDRESSES addresses,
// allocated with calloc, which the caller releases with free. On failure it returns null after
// filling error, filling name with the host and filling port from the service.
TCPRESOLVED* TCP::ResolvEx(char const* dest, char* name, int nameLen, int* port, uint32_t* ipv4, char* error,
                           int errorLen, signed char noIpToName)
{
    std::string host, service;
    SplitDestinationText(dest, host, service);
    bool const numeric = !HostHasLetter(host);
    int a, b, c, d;
    char rest;
    if (numeric && sscanf(host.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &rest) == 4) {
        char text[64];
        snprintf(text, sizeof text, "%d.%d.%d.%d", a, b, c, d);
        host = text;
    }
    CopyText(error, errorLen, "");
    if (ipv4)
        *ipv4 = 0;

    addrinfo hints{};
    // Passing ipv4 limits resolution to IPv4, and *ipv4 then gets the first address found.
    hints.ai_family = ipv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A numeric host is never handed to a name server.
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    // An empty host fails without a lookup.
    int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        CopyText(error, errorLen, gai_strerror(rc ? rc : EAI_NONAME));
        CopyText(name, nameLen, host.c_str());
        if (port) {
            // port is filled even on failure: "smtp" through the services database, "25" as a
            // number, and an unknown name as 0 through atoi.
            servent* s = getservbyname(service.c_str(), "tcp");
            *port = s ? ntohs(static_cast<uint16_t>(s->s_port)) : atoi(service.c_str());
        }
        if (found)
            freeaddrinfo(found);
        return nullptr;
    }

    auto* rec = static_cast<TCPRESOLVED*>(calloc(1, sizeof(TCPRESOLVED)));
    if (!rec) {
        freeaddrinfo(found);
        CopyText(error, errorLen, strerror(ENOMEM));
        return nullptr;
    }
    // Entries larger than sockaddr_storage are skipped, and the others keep getaddrinfo's order.
    for (addrinfo* ai = found; ai && rec->Count < TCPRESOLVED_MAXADDRESSES; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        memcpy(&rec->Addresses[rec->Count], ai->ai_addr, ai->ai_addrlen);
        rec->AddressLengths[rec->Count] = ai->ai_addrlen;
        if (ipv4 && *ipv4 == 0 && ai->ai_family == AF_INET)
            *ipv4 = reinterpret_cast<sockaddr_in const*>(ai->ai_addr)->sin_addr.s_addr;
        ++rec->Count;
    }
    freeaddrinfo(found);
    // When every entry was skipped, the failure is reported as an unsupported family.
    if (rec->Count == 0) {
        free(rec);
        CopyText(error, errorLen, gai_strerror(EAI_FAMILY));
        CopyText(name, nameLen, host.c_str());
        return nullptr;
    }
    // The first address also fills the single-address fields of the record.
    rec->First = rec->Addresses[0];
    rec->FirstLength = rec->AddressLengths[0];
    rec->Family = rec->First.ss_family;
    rec->AddressLength = static_cast<int>(rec->FirstLength);
    auto const* first = reinterpret_cast<sockaddr const*>(&rec->First);
    // NumericText falls back to the host text when getnameinfo cannot format the address.
    if (getnameinfo(first, rec->FirstLength, rec->NumericText, sizeof rec->NumericText, nullptr, 0, NI_NUMERICHOST) != 0)
        CopyText(rec->NumericText, sizeof rec->NumericText, host.c_str());
    // The reverse lookup must find a name, or else "<unknown>" is used. With noIpToName no lookup
    // is made: a typed name is kept and a numeric host becomes "<unknown>".
    if (!noIpToName) {
        if (getnameinfo(first, rec->FirstLength, rec->Name, sizeof rec->Name, nullptr, 0, NI_NAMEREQD) != 0)
            CopyText(rec->Name, sizeof rec->Name, "<unknown>");
    } else {
        CopyText(rec->Name, sizeof rec->Name, numeric ? "<unknown>" : host.c_str());
    }
    // port reports the port stored in the first address, which comes from the service part of
    // dest.
    if (port)
        *port = PortOf(first);
    CopyText(name, nameLen, rec->Name);
    return rec;
}

// Works like ResolvEx, with the error text widened by swprintf and limited by the 256-byte narrow
// buffer.
TCPRESOLVED* TCP::ResolvExW(char const* dest, char* name, int nameLen, int* port, uint32_t* ipv4, wchar_t* error,
                            int errorLen, signed char noIpToName)
{
    char text[256] = "";
    TCPRESOLVED* rec = ResolvEx(dest, name, nameLen, port, ipv4, text, sizeof text, noIpToName);
    if (error && errorLen > 0)
        swprintf(error, static_cast<size_t>(errorLen), L"%s", text);
    return rec;
}

// Returns the first IPv4 address of host as dotted text, or "" when there is none. Only the
// pointer's null check is needed after the record is freed.
STRING TCP::GetIpAddress(char const* host)
{
    uint32_t address = 0;
    char error[128];
    TCPRESOLVED* rec = ResolvEx(host, nullptr, 0, nullptr, &address, error, sizeof error, 1);
    free(rec);
    if (!rec || address == 0)
        return STRING("");
    char text[INET_ADDRSTRLEN];
    // s_addr is already in network order, as inet_ntop expects.
    in_addr in{address};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return STRING(text);
}

// ---------------------------------------------------------------------------
// Sockets

int TCP::Bind(int socket, char const* ourId, int* port)
{
    // port stays -1 unless bind succeeds.
    if (port)
        *port = -1;
    char const* id = ourId ? ourId : "";
    int const wanted = atoi(id);
    std::string address = "*";
    if (char const* open = strchr(id, '[')) {
        address = open + 1;
        size_t const close = address.find(']');
        if (close != std::string::npos)
            address.erase(close);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(wanted));
    if (address.empty() || address == "*") {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        uint32_t ip = 0;
        char error[128];
        TCPRESOLVED* rec = ResolvEx(address.c_str(), nullptr, 0, nullptr, &ip, error, sizeof error, 1);
        free(rec);
        if (!rec || ip == 0) {
            LOGIT("TCP::Bind can't resolve %s (%s)\n", address.c_str(), error);
            errno = EADDRNOTAVAIL;
            return -1;
        }
        sa.sin_addr.s_addr = ip;
    }
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still closing;
    // a failure here is only logged.
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        LOGIT("TCP::Bind SO_REUSEADDR failed: %s\n", strerror(errno));
    if (bind(socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return -1;
    if (port) {
        *port = wanted;
        // Port 0 lets the system pick a free port, which is read back with getsockname (0 if that
        // fails).
        if (wanted == 0) {
            sockaddr_in got{};
            socklen_t len = sizeof got;
            *port = getsockname(socket, reinterpret_cast<sockaddr*>(&got), &len) == 0 ? ntohs(got.sin_port) : 0;
        }
    }
    return 0;
}

// Polls one socket: *readable and *writable say on entry what to wait for and on return what is
// ready. Returns 0 on time-out, -1 on failure with error set, and otherwise poll's count; a
// negative timeoutMs waits without limit.
int TCP::Select(int socket, signed char* readable, signed char* writable, signed char connectRequest, int timeoutMs,
                STRING& error)
{
    bool const wantRead = readable && *readable;
    bool const wantWrite = writable && *writable;
    if (readable)
        *readable = 0;
    if (writable)
        *writable = 0;
    // POLLPRI is always asked for, so urgent data also ends the wait, although neither flag
    // reports it.
    pollfd p{socket, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0) | POLLPRI), 0};
    long long const deadline = timeoutMs < 0 ? 0 : BASEIO::NowMs() + timeoutMs;
    int r;
    for (;;) {
        // An interrupted poll restarts with the time that is left.
        int wait = timeoutMs < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - BASEIO::NowMs()));
        r = poll(&p, 1, wait);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (r == 0)
        return 0;
    // POLLERR counts as a failure only with connectRequest; otherwise hang-up and error mark the
    // socket readable or writable, so the next read or write reports them.
    bool const failed = r < 0 || (p.revents & POLLNVAL) || (connectRequest && (p.revents & POLLERR));
    if (failed) {
        int code = 0;
        error = GetLastSocketErrorString(socket, &code);
        LOGIT("TCPIPIO::Select for skt %d failed with %s\n", socket, error.Buf());
        return -1;
    }
    if (readable && wantRead)
        *readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
    if (writable && wantWrite)
        *writable = (p.revents & (POLLOUT | POLLHUP | POLLERR)) ? 1 : 0;
    return r;
}

bool TCP::SetKeepAlive(int socket, signed char on)
{
    // Reads the option back and succeeds only when it holds the requested state.
    int value = on ? 1 : 0;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) != 0)
        return false;
    int back = -1;
    socklen_t len = sizeof back;
    return getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &back, &len) == 0 && (back != 0) == (value != 0);
}

bool TCP::SetBufferSize(int socket, int size)
{
    // The result of setting the receive size is ignored; only the send size decides the return
    // value.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

bool TCP::SetNonblocking(int socket, signed char on)
{
    // Sets or clears O_NONBLOCK and keeps the other file status flags.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0;
}

STRING TCP::GetLastSocketErrorString(int socket, int* code)
{
    // Reads the socket's pending error through SO_ERROR, which also clears it, so a second call
    // reports 0. When there is no error, or the system has no text for it, "SO_ERROR returned <n>"
    // is returned instead.
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &len) != 0) {
        if (code)
            *code = errno;
        return STRING("getsockopt failed");
    }
    if (code)
        *code = value;
    if (value != 0) {
        char buf[256];
        char const* text = strerror_r(value, buf, sizeof buf);
        if (text && strncmp(text, "Unknown error", 13) != 0)
            return STRING(text);
    }
    STRING out;
    out.Format("SO_ERROR returned %d", value);
    return out;
}

WSTRING TCP::GetLastSocketErrorStringW(int socket, int* code)
{
    return WSTRING(GetLastSocketErrorString(socket, code));
}

STRING TCP::GetLastErrorString(int code)
{
    // -9999 is replaced by the current errno.
    if (code == -9999)
        code = errno;
    // The system's text, in the library's code page whatever the locale.
    return OSYS::GetLastErrorString(code);
}

WSTRING TCP::GetLastErrorStringW(int code)
{
    return WSTRING(GetLastErrorString(code));
}

// ---------------------------------------------------------------------------
// Lines of the text protocols

bool TCP::ReadLine(BASEIO& io, char* buf, int size, int timeoutMs)
{
    // Reads at most size - 1 bytes into buf, up to the first newline, and removes every CR and the
    // final LF. Returns false on a read failure, with buf empty.
    if (!buf || size < 1)
        return false;
    buf[0] = '\0';
    int n = size - 1;
    bool const ok = io.Read(buf, &n, timeoutMs, "\n");
    if (!ok) {
        buf[0] = '\0';
        return false;
    }
    bool const complete = buf[n - 1] == '\n';
    if (complete)
        --n;
    char* out = buf;
    for (int i = 0; i < n; ++i) {
        if (buf[i] != '\r')
            *out++ = buf[i];
    }
    *out = '\0';
    // A full buffer without a newline means the line went on: the rest is read in 256-byte pieces
    // and thrown away, until a newline, the timeout or more than 1 MiB.
    if (!complete && n == size - 1) {
        // The rest of an over-long line is dropped, so that it can't pass
        // for a line of its own.
        long long const deadline = BASEIO::NowMs() + std::max(timeoutMs, 0);
        long dropped = 0;
        char rest[256];
        for (;;) {
            int m = sizeof rest;
            int const left = timeoutMs < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - BASEIO::NowMs()));
            if (!io.Read(rest, &m, left, "\n"))
                break;
            dropped += m;
            if (rest[m - 1] == '\n' || dropped > (1L << 20))
                break;
        }
        LOGIT("TCP::ReadLine cut a line longer than %d bytes (%ld more dropped)\n", size - 1, dropped);
    }
    return true;
}

// Sends command with CRLF and logs it masked. When reply is given and timeoutMs is not 0, it also
// reads one reply line into reply.
bool TCP::WriteCommand(BASEIO& io, char const* command, char* reply, int replySize, int timeoutMs,
                       signed char secret)
{
    // A TCP channel remembers a "334" challenge for the next command; the
    // callers of other channels say so with `secret`.
    auto* tcp = dynamic_cast<TCPIPIO*>(&io);
    std::string line = command ? command : "";
    bool const masked = secret || (tcp && tcp->SecretNextCommand);
    std::string const shown = masked ? std::string("******") : MaskCommand(line);
    // Nor does the channel's byte dump show it.
    gTcpSecretWrite = shown != line;
    bool const ok = io.Write((line + "\r\n").c_str(), static_cast<int>(line.size() + 2));
    gTcpSecretWrite = false;
    LOGIT("TCP::WriteCmd %s\n", shown.c_str());
    // The secret flag is spent by this command whatever its outcome, and only a new "334" reply
    // sets it again.
    if (tcp)
        tcp->SecretNextCommand = false;
    if (!ok)
        return false;
    if (reply && replySize > 0 && timeoutMs != 0) {
        bool const got = ReadLine(io, reply, replySize, timeoutMs);
        // The line after a "334" challenge carries credentials.
        if (tcp)
            tcp->SecretNextCommand = got && strncmp(reply, "334", 3) == 0;
        return got;
    }
    return true;
}

// ---------------------------------------------------------------------------
// SOCKS 4

bool TCP::SocksConnect(int socket, char const* host, int port, char* error, int errorLen)
{
    CopyText(error, errorLen, "");
    unsigned char request[9] = {4, 1, static_cast<unsigned char>((port >> 8) & 0xFF),
                                static_cast<unsigned char>(port & 0xFF), 0, 0, 0, 0, 0};
    STRING const ip = GetIpAddress(host);
    in_addr address{};
    if (inet_pton(AF_INET, ip.Buf(), &address) == 1)
        memcpy(request + 4, &address.s_addr, 4);
    long long const deadline = BASEIO::NowMs() + kSocksTimeoutMs;
    size_t sent = 0;
    while (sent < sizeof request) {
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, so the error comes back
        // from send.
        ssize_t n = send(socket, request + sent, sizeof request - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitUntil(socket, POLLOUT, deadline))
                break;
        } else {
            break;
        }
    }
    // The reply may come in pieces, and the socket may be non-blocking: it
    // is waited for, up to the deadline.
    unsigned char reply[8];
    int got = 0;
    // Reading starts only once the whole request has gone out.
    while (sent == sizeof request && got < 8) {
        ssize_t n = recv(socket, reply + got, sizeof reply - static_cast<size_t>(got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitUntil(socket, POLLIN, deadline))
                break;
        } else {
            break;
        }
    }
    if (got == 8 && reply[1] == 90) {
        OSYS::Sleep(100);
        return true;
    }
    char text[256];
    // The error text tells a refused request, with the proxy's reply code, from a short or missing
    // reply, with the number of bytes received.
    if (got == 8)
        snprintf(text, sizeof text, "connection to %s:%d failed (cd= %d)", host ? host : "", port, reply[1]);
    else
        snprintf(text, sizeof text, "proxy or host didn't reply (rc= %d)", got);
    CopyText(error, errorLen, text);
    return false;
}

bool TCP::HostPortFromSocks(char const* setting, char* host, int hostLen, unsigned short* port, int defaultPort)
{
    // Reads a proxy setting such as "user@proxy:1080"; an empty setting or "*" means no proxy and
    // returns false. The part up to '@' is dropped, and a missing port gives defaultPort, where -1
    // stands for 1080, so "proxy" alone gives port 1080.
    if (defaultPort == -1)
        defaultPort = 1080;
    std::string text = setting ? setting : "";
    if (text.empty() || text == "*")
        return false;
    size_t const at = text.find('@');
    if (at != std::string::npos)
        text = text.substr(at + 1);
    STRING h, p;
    DestinationToHostAndPort(text.c_str(), defaultPort, h, p);
    CopyText(host, hostLen, h.Buf());
    if (port)
        *port = static_cast<unsigned short>(static_cast<int>(p));
    return true;
}
