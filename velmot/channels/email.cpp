#include "velmot/channels/email.h"

#include "velmot/channels/tcphelpers.h"
#include "velmot/channels/tlsio.h"
#include "velmot/channels/webget.h"
#include "velmot/core/checksums.h"
#include "velmot/core/html.h"
#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <string>
#include <string_view>

// After every header: OpenSSL is called through pointers loaded on first use.
#include "velmot/core/openssl_lazy.h"

using std::string;
using std::string_view;

namespace {

constexpr char kFirstBoundary[] = "----=_Tarvo_Mime_Part_08154711";
constexpr int kMaxBoundary = 63;
constexpr int kReplySize = 256;
constexpr int kEndOfDataWaitMs = 20000;
constexpr int kQuitWaitMs = 5000;
// Lines of one reply read at most: a server that never ends its list
// can't hold the call (EHLO lists a dozen).
constexpr int kMaxReplyLines = 64;
// The whole call's replies, as a multiple of the caller's wait: a server
// that answers each step just in time can't hold the call either.
constexpr int kCallWaits = 8;
// Nested multipart/alternative parts taken apart at most.
constexpr int kMaxMimeDepth = 16;

string_view MailView(BINARY const& s)
{
    return string_view(s.Buffer ? s.Buffer : "", static_cast<size_t>(s.Length()));
}

STRING MailText(string_view s)
{
    return STRING(BINARY(s.data(), static_cast<int32_t>(s.size())));
}

string MailLower(string s)
{
    strlwr(s.data());
    return s;
}

bool MailEquals(string_view a, string_view b)
{
    return a.size() == b.size() && strnicmp(a.data(), b.data(), a.size()) == 0;
}

bool IContains(string_view text, string_view part)
{
    return MailLower(string(text)).find(MailLower(string(part))) != string::npos;
}

string_view MailTrim(string_view s, char const* chars)
{
    size_t const first = s.find_first_not_of(chars);
    if (first == string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool HasLineBreak(BINARY const& s)
{
    return MailView(s).find_first_of(string_view("\r\n\0", 3)) != string_view::npos;
}

// A header value on one line: line breaks become blanks.
string OneLine(BINARY const& s)
{
    string out(MailView(s));
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

// The mail domain of this installation: the company name and ".com".
string DefaultDomain()
{
    string const company(MailTrim(MailView(gApplicationCompanyName), " \t"));
    return company.empty() ? string("localhost") : MailLower(company + ".com");
}

// The date of a Date header (RFC 5322: English names whatever the locale).
string MailDate()
{
    static char const* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t const now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char zone[16] = "+0000";
    strftime(zone, sizeof zone, "%z", &local);
    char out[64];
    snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[local.tm_wday % 7], local.tm_mday,
             kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, zone);
    return out;
}

int ReplyCode(char const* line)
{
    if (!isdigit(static_cast<unsigned char>(line[0])))
        return 0;
    return atoi(line);
}

bool Is2xx(char const* line)
{
    int const code = ReplyCode(line);
    return code >= 200 && code <= 299;
}

bool IsCode(char const* line, int want)
{
    return ReplyCode(line) == want;
}

bool HasMore(char const* line)
{
    return strlen(line) >= 4 && line[3] == '-';
}

string Base64(string_view bytes)
{
    BINARY const data(bytes.data(), static_cast<int32_t>(bytes.size()));
    return string(MailView(data.AsMime(0)));
}

// Zeroes a buffer that held a secret.
void Wipe(string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// The SMTP dialogue on one channel

struct EMAIL::DIALOGUE {
    DIALOGUE(BASEIO& io, int timeout)
        : Io(io), Timeout(timeout), CallDeadline(timeout > 0 ? BASEIO::NowMs() + int64_t(timeout) * kCallWaits : -1)
    {
    }
    BASEIO& Io;
    int Timeout;
    // Every reply of the call comes by then (-1: no bound).
    long long CallDeadline;
    // The reply being read comes whole by then: its lines share its wait.
    long long ReplyDeadline = -1;
    char Line[kReplySize] = "";
    STRING Error; // set on every failure
    bool Login = false;
    bool CramMd5 = false;
    bool StartTls = false;

    // A reply's wait starts: waitMs for all of its lines, within the call's.
    void StartReply(int waitMs)
    {
        ReplyDeadline = waitMs < 0 ? CallDeadline : BASEIO::NowMs() + waitMs;
        if (CallDeadline >= 0 && (ReplyDeadline < 0 || ReplyDeadline > CallDeadline))
            ReplyDeadline = CallDeadline;
    }
    // What is left of the reply's wait (-1: none; 0 once it is over).
    int Left() const
    {
        return ReplyDeadline < 0 ? -1 : static_cast<int>(std::max(0LL, ReplyDeadline - BASEIO::NowMs()));
    }

    // Reads the first line of a reply (after the greeting's connect).
    bool FirstLine(int waitMs)
    {
        StartReply(waitMs);
        if (Left() != 0 && TCP::ReadLine(Io, Line, sizeof Line, Left()))
            return true;
        Error = "Timeout reading server reply";
        return false;
    }

    // Sends a command and reads its first reply line; false (with the
    // error) when the write fails or no reply comes.
    bool Command(string const& command, int waitMs, signed char secret = 0)
    {
        StartReply(waitMs);
        if (Left() != 0 && TCP::WriteCommand(Io, command.c_str(), Line, sizeof Line, Left(), secret))
            return true;
        Error = "Timeout reading server reply";
        return false;
    }

    // The lines that follow a reply line ending its code with "-", within
    // what is left of the reply's wait. Offers are noted on the way (for
    // EHLO).
    bool MoreLines()
    {
        Note();
        for (int n = 0; HasMore(Line); ++n) {
            if (n == kMaxReplyLines) {
                Error = "EMAIL: the server's reply has too many lines";
                return false;
            }
            if (Left() == 0 || !TCP::ReadLine(Io, Line, sizeof Line, Left())) {
                Error = "Timeout reading server reply";
                return false;
            }
            Note();
        }
        return true;
    }

    // A command whose reply (its last line) must have a code.
    bool Expect(string const& command, bool (*ok)(char const*), signed char secret = 0)
    {
        if (!Command(command, Timeout, secret) || !MoreLines())
            return false;
        if (ok(Line))
            return true;
        Error = Line;
        return false;
    }

    void Note()
    {
        string_view const line(Line);
        if (IContains(line, "AUTH")) {
            Login = Login || IContains(line, "LOGIN");
            CramMd5 = CramMd5 || IContains(line, "CRAM-MD5");
        }
        // "250-STARTTLS" or "250 STARTTLS": the keyword is the line's text.
        if (line.size() >= 4 && MailEquals(MailTrim(line.substr(4), " \t"), "STARTTLS"))
            StartTls = true;
    }

    // EHLO, and HELO when EHLO is not answered 2xx.
    bool Hello(string const& argument)
    {
        Login = CramMd5 = StartTls = false;
        if (!Command("EHLO " + argument, Timeout) || !MoreLines())
            return false;
        if (Is2xx(Line))
            return true;
        Login = CramMd5 = StartTls = false;
        return Command("HELO " + argument, Timeout) && MoreLines();
    }
};

// ---------------------------------------------------------------------------
// Composing

EMAIL::EMAIL(char const* sender, char const* receiver, char const* subject, char const* body, char const* smtphost)
    : Sender(sender ? sender : ""), Subject(subject ? subject : ""), SmtpHost(smtphost ? smtphost : ""),
      Body(body ? body : "")
{
    LOGIT("EMAIL::Sender %s\n", Sender.Buf());
    LOGIT("EMAIL::Receiver %s\n", receiver ? receiver : "");
    LOGIT("EMAIL::Subject %s\n", Subject.Buf());
    LOGIT("EMAIL::SmtpHost %s\n", SmtpHost.Buf());
    if (receiver)
        AddReceiver(receiver);
    Sender = MailText(MailTrim(MailView(Sender), " "));
    SmtpHost = MailText(MailTrim(MailView(SmtpHost), " "));
    if (Sender.Length() == 0)
        Sender = MailText(MailLower("anonymous@" + DefaultDomain()));
}

EMAIL::~EMAIL() = default;

void EMAIL::AddReceiver(char const* address)
{
    Receivers.AppendItem(MailText(MailTrim(address ? address : "", " \t")));
}

void EMAIL::AddAttachment(char const* contenttype, char const* name, BINARY data)
{
    // The type and name go into header lines: no line break, no quote.
    string type = OneLine(STRING(contenttype ? contenttype : "application/octet-stream"));
    string file = OneLine(STRING(name ? name : ""));
    std::replace(type.begin(), type.end(), '"', '\'');
    std::replace(file.begin(), file.end(), '"', '\'');
    string part = "Content-Type: " + type + "; name=\"" + file + "\"\r\n" +
                  "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=\"" + file +
                  "\"\r\n\r\n";
    part += MailView(data.AsMime(1));
    Attachments.AppendItem(MailText(part));
}

STRING EMAIL::CreateBoundary()
{
    // Neither an attachment nor the text may hold it.
    auto const taken = [this](string const& boundary) {
        if (MailView(Body).find(boundary) != string_view::npos)
            return true;
        for (int i = 0; i < Attachments.NumItems(); ++i) {
            if (MailView(*Attachments[i]).find(boundary) != string_view::npos)
                return true;
        }
        return false;
    };
    string boundary = kFirstBoundary;
    while (taken(boundary) && static_cast<int>(boundary.size()) < kMaxBoundary)
        boundary += '$';
    // Texts made to hold every "$" form: a random one, still below 64.
    for (int tries = 0; taken(boundary) && tries < 100; ++tries) {
        unsigned char random[12] = {};
        if (!velmot_openssl::Available(velmot_openssl::LIBRARY::CRYPTO) || RAND_bytes(random, sizeof random) != 1)
            arc4random_buf(random, sizeof random);
        boundary = "----=_Tarvo_Mime_Part_";
        for (unsigned char b : random) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", b);
            boundary += hex;
        }
    }
    return MailText(boundary);
}

STRING EMAIL::CreateMailString()
{
    string const date = MailDate();
    LOGIT("EMAIL::CreateMailString datebuf= %s\n", date.c_str());
    string m;
    m += "From: ";
    if (SenderName.Length() > 0)
        m += "\"" + OneLine(SenderName) + "\" <" + OneLine(Sender) + ">";
    else
        m += OneLine(Sender);
    m += "\r\nTo: ";
    for (int i = 0; i < Receivers.NumItems(); ++i)
        m += (i ? ", " : "") + OneLine(*Receivers[i]);
    m += "\r\nDate: " + date + "\r\n";
    m += "Subject: " + OneLine(Subject) + "\r\n";
    string boundary;
    if (Attachments.NumItems() > 0) {
        boundary = string(MailView(CreateBoundary()));
        m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
        m += "MIME-Version: 1.0\r\n\r\n";
        m += "This is a multi-part MIME message\r\nPlease use a MIME compliant mail\r\n"
             " reader to display this message.\r\n\r\n";
        m += "--" + boundary + "\r\n";
        m += "Content-Type: text/plain\r\n";
    }
    m += "\r\n";
    string_view body = MailView(Body);
    for (;;) {
        size_t const lf = body.find('\n');
        string_view raw = body.substr(0, lf);
        size_t const end = raw.find_last_not_of(" \t");
        raw = end == string_view::npos ? string_view() : raw.substr(0, end + 1);
        string line(MailTrim(raw, "\r\n"));
        std::replace(line.begin(), line.end(), '\r', ' ');
        m += line == "." ? string(". ") : line;
        m += "\r\n";
        if (lf == string_view::npos)
            break;
        body.remove_prefix(lf + 1);
    }
    m += "\r\n";
    if (!boundary.empty()) {
        for (int i = 0; i < Attachments.NumItems(); ++i) {
            m += "--" + boundary + "\r\n";
            m += MailView(*Attachments[i]);
            m += "\r\n";
        }
        m += "--" + boundary + "--\r\n\r\n";
    }
    return MailText(m);
}

// ---------------------------------------------------------------------------
// Sending

int EMAIL::SendMail(STRING const& message, char* reply, int replysize, int timeout)
{
    auto const answer = [&](char const* text) {
        if (reply && replysize > 0)
            snprintf(reply, static_cast<size_t>(replysize), "%s", text ? text : "");
    };
    answer("");

    // Fields that go into commands: a line break would start a command of
    // its own.
    bool broken = HasLineBreak(Sender) || HasLineBreak(HeloDomain);
    for (int i = 0; i < Receivers.NumItems(); ++i)
        broken = broken || HasLineBreak(*Receivers[i]);
    if (broken) {
        answer("EMAIL: a sender, receiver or domain holds a line break");
        LOGIT("EMAIL::SendMail refused: a field holds a line break\n");
        return 0;
    }
    if (Receivers.NumItems() == 0) {
        answer("EMAIL: no receiver");
        return 0;
    }

    std::unique_ptr<TLSIO> own;
    if (!Channel)
        own = std::make_unique<TLSIO>("", "", "");
    BASEIO& io = Channel ? *Channel : *own;

    // Destination: the host with ":smtp" unless a port is given.
    string destination(MailView(SmtpHost));
    STRING host, port;
    bool const bareIpv6 = destination.find('[') == string::npos &&
                          std::count(destination.begin(), destination.end(), ':') > 1;
    bool const bracketed = !destination.empty() && destination[0] == '[';
    if (bareIpv6)
        destination = "[" + destination + "]:smtp";
    else if (bracketed ? destination.find("]:") == string::npos : destination.find(':') == string::npos)
        destination += ":smtp";
    TCP::DestinationToHostAndPort(destination.c_str(), 25, host, port);

    if (!io.MakeCall(destination.c_str())) {
        STRING const error = io.GetInfo("LastErrorString");
        LOGIT("EMAIL::SendMail error: %s\n", error.Buf());
        answer(error.Buf());
        return 0;
    }
    if (Channel && ConnectHook) {
        char hookReply[kReplySize] = "";
        if (!ConnectHook(Channel, hookReply, sizeof hookReply)) {
            hookReply[sizeof hookReply - 1] = '\0';
            answer(hookReply);
            return 0;
        }
    }

    DIALOGUE d(io, timeout);
    auto const fail = [&]() {
        LOGIT("EMAIL::SendMail failed: %s\n", d.Error.Buf());
        answer(d.Error.Buf());
        return 0;
    };

    // The greeting, all of its lines within the wait. A server that
    // refuses service there (554) is told goodbye, and its reason is the
    // answer: every later command would only be refused as out of turn.
    if (!d.FirstLine(timeout) || !d.MoreLines())
        return fail();
    if (!Is2xx(d.Line)) {
        d.Error = d.Line;
        char scratch[kReplySize];
        TCP::WriteCommand(io, "QUIT", scratch, sizeof scratch, kQuitWaitMs);
        io.DropCall();
        return fail();
    }

    string argument(MailView(HeloDomain));
    if (argument.empty() && Receivers.NumItems() > 0) {
        string_view const first = MailView(*Receivers[0]);
        size_t const at = first.find('@');
        if (at != string_view::npos)
            argument = first.substr(at + 1);
    }
    if (argument.empty())
        argument = DefaultDomain();
    bool const anonymous = Sender.Length() == 0 || MailEquals(MailView(Sender), "anonymous");
    if (anonymous)
        argument = "anonymous";
    if (!d.Hello(argument))
        return fail();

    // TLS whenever the server offers it and the channel can.
    auto* tls = dynamic_cast<TLSIO*>(&io);
    if (d.StartTls && tls && !tls->IsEncrypted()) {
        if (!d.Expect("STARTTLS", [](char const* line) { return IsCode(line, 220); }))
            return fail();
        // Bytes sent before the handshake would pass for answers given
        // under TLS: such a server is not trusted.
        if (io.GetNumAvail() > 0) {
            d.Error = "EMAIL: the server sent data before the TLS handshake";
            return fail();
        }
        if (!tls->StartTls(host.Buf(), CaFile.Buf(), timeout < 0 ? 60000 : timeout, d.Error))
            return fail();
        if (!d.Hello(argument))
            return fail();
    }
    bool const encrypted = tls && tls->IsEncrypted();

    // Authentication.
    if (User.Length() > 0 && Password.Length() > 0 && (d.Login || (d.CramMd5 && AllowCramMd5))) {
        if (!encrypted && !AllowPlainAuth) {
            d.Error = "EMAIL: no authentication without TLS (the server offers no STARTTLS)";
            return fail();
        }
        auto const is334 = [](char const* line) { return IsCode(line, 334); };
        if (d.CramMd5 && AllowCramMd5) {
            if (!d.Expect("AUTH CRAM-MD5", is334))
                return fail();
            char const* text = strlen(d.Line) > 4 ? d.Line + 4 : "";
            STRING const challenge(BINARY(text, static_cast<int32_t>(strlen(text))).UnMime());
            BINARY const key(Password.Buf(), Password.Length());
            STRING const digest(MDFIVE::GetKeyedMD5(key, challenge).AsHex());
            string response = string(MailView(User)) + " " + MailLower(string(MailView(digest)));
            string line = Base64(response);
            bool const ok = d.Expect(line, Is2xx, 1);
            Wipe(response);
            Wipe(line);
            if (!ok)
                return fail();
        } else {
            if (!d.Expect("AUTH LOGIN", is334))
                return fail();
            string user = Base64(MailView(User));
            bool ok = d.Expect(user, is334, 1);
            Wipe(user);
            if (!ok)
                return fail();
            string password = Base64(MailView(Password));
            ok = d.Expect(password, Is2xx, 1);
            Wipe(password);
            if (!ok)
                return fail();
        }
    }

    // The envelope: every receiver must be accepted.
    string const from = anonymous || MailEquals(MailView(Sender), "anonymous") ? string() : string(MailView(Sender));
    if (!d.Expect("MAIL FROM:<" + from + ">", Is2xx))
        return fail();
    for (int i = 0; i < Receivers.NumItems(); ++i) {
        if (!d.Expect("RCPT TO:<" + string(MailView(*Receivers[i])) + ">", Is2xx))
            return fail();
    }
    if (!d.Expect("DATA", [](char const* line) { return IsCode(line, 354); }))
        return fail();

    // The message: lines end CR LF, trailing blanks go, and a leading dot
    // is doubled so that the server takes no line for the end.
    LOGIT("EMAIL::SendMail before writing the message\n");
    string data;
    data.reserve(static_cast<size_t>(message.Length()) + static_cast<size_t>(message.Length()) / 32 + 8);
    string_view rest = MailView(message);
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        string_view line = rest.substr(0, lf);
        rest = lf == string_view::npos ? string_view() : rest.substr(lf + 1);
        if (!rest.empty() && rest.front() == '\r')
            rest.remove_prefix(1);
        size_t const end = line.find_last_not_of(" \r");
        line = end == string_view::npos ? string_view() : line.substr(0, end + 1);
        if (!line.empty() && line.front() == '.')
            data += '.';
        data += line;
        data += "\r\n";
    }
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
        size_t const n = std::min<size_t>(data.size() - at, 1 << 20);
        if (!io.Write(data.data() + at, static_cast<int>(n))) {
            d.Error = "Timeout reading server reply";
            return fail();
        }
    }

    // The end of the data: its own wait, past the call's (the message's
    // size is the caller's).
    d.CallDeadline = -1;
    if (!d.Command(".", kEndOfDataWaitMs) || !d.MoreLines())
        return fail();
    int const result = Is2xx(d.Line) ? 1 : 0;
    char last[kReplySize];
    snprintf(last, sizeof last, "%s", d.Line);
    LOGIT("EMAIL::SendMail end of data: %s\n", last);

    char scratch[kReplySize];
    TCP::WriteCommand(io, "QUIT", scratch, sizeof scratch, kQuitWaitMs);
    io.DropCall();
    answer(last);
    return result;
}

int EMAIL::SendMail(char* reply, int size)
{
    if (reply)
        reply[0] = '\0';
    // Header fields with a line break would add lines of their own.
    bool broken = HasLineBreak(Subject) || HasLineBreak(SenderName);
    char buffer[kReplySize] = "";
    int result = 0;
    if (broken)
        snprintf(buffer, sizeof buffer, "EMAIL: the subject or sender name holds a line break");
    else
        result = SendMail(CreateMailString(), buffer, sizeof buffer, 15000);
    if (reply) {
        int const room = size > 0 ? std::min(size, kReplySize) : kReplySize;
        snprintf(reply, static_cast<size_t>(room), "%s", buffer);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Taking a message apart

STRING EMAIL::GetHeader(STRING const& message)
{
    return WEBGET::GetHeader(message.Buf());
}

STRING EMAIL::GetHdrKey(STRING const& text, char const* key)
{
    return WEBGET::GetHdrKey(text.Buf(), key, 0);
}

STRING EMAIL::GetBody(STRING const& message, char const* encoding)
{
    STRING const body = WEBGET::GetBody(message.Buf());
    if (encoding && stricmp(encoding, "base64") == 0)
        return body.UnMime();
    if (encoding && stricmp(encoding, "quoted-printable") == 0)
        return body.UnMimeQuotedPrintable();
    return body;
}

namespace {

void MimeParts(STRING const& message, HASHLIST& parts, int depth, int* multipart)
{
    STRING const header = WEBGET::GetHeader(message.Buf());
    string body(MailView(WEBGET::GetBody(message.Buf())));
    string const type(MailView(WEBGET::GetHdrKey(header.Buf(), "Content-Type", 0)));
    string pieces;
    bool split = false;
    if (IContains(type, "boundary")) {
        string boundary(MailView(HTML::GetTagOption(type.c_str(), "boundary")));
        boundary = string(MailTrim(boundary, ";\""));
        if (!boundary.empty()) {
            split = true;
            *multipart = 1;
            std::replace(body.begin(), body.end(), '\x01', ' ');
            string const delimiter = "--" + boundary;
            string marked;
            size_t from = 0;
            bool preamble = true;
            for (size_t at; (at = body.find(delimiter, from)) != string::npos; from = at + delimiter.size()) {
                // The text before the first delimiter is no part.
                if (!preamble)
                    marked.append(body, from, at - from);
                preamble = false;
                marked += '\x01';
            }
            if (preamble)
                marked = body;
            else
                marked.append(body, from, string::npos);
            size_t const close = marked.find("\x01--");
            if (close != string::npos)
                marked.resize(close);
            pieces = string(MailTrim(marked, "\n\r \t\x01"));
        }
    }
    if (!split)
        pieces = body;
    size_t start = 0;
    for (;;) {
        size_t const end = split ? pieces.find('\x01', start) : string::npos;
        string_view const piece = MailTrim(string_view(pieces).substr(start, end == string::npos ? string::npos : end - start), "\r\n");
        STRING const data = MailText(piece);
        STRING const pieceHeader = WEBGET::GetHeader(data.Buf());
        string const contentType(MailView(WEBGET::GetHdrKey(pieceHeader.Buf(), "Content-Type", 0)));
        HASH record;
        record["Content-Type"] = MailText(contentType);
        record["Encoding"] = WEBGET::GetHdrKey(pieceHeader.Buf(), "Content-Transfer-Encoding", 0);
        string_view const mainType = MailTrim(string_view(contentType).substr(0, contentType.find(';')), " \t");
        record["Type"] = MailText(mainType);
        string charset;
        size_t const semi = contentType.find(';');
        if (semi != string::npos) {
            string_view item = string_view(contentType).substr(semi + 1);
            item = item.substr(0, item.find(';'));
            item = MailTrim(item, " \t");
            // charset="utf-8": the value only.
            size_t const eq = item.find('=');
            if (eq != string_view::npos)
                item = item.substr(eq + 1);
            charset = string(MailTrim(MailTrim(item, " \t"), "\""));
        }
        record["Charset"] = MailText(charset);
        record["Data"] = data;
        parts.AppendItem(record);
        if (MailEquals(mainType, "multipart/alternative") && depth < kMaxMimeDepth) {
            int inner = 0;
            MimeParts(data, parts, depth + 1, &inner);
        }
        if (end == string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

int EMAIL::EnumMimeParts(STRING const& message, HASHLIST& parts)
{
    int multipart = 0;
    MimeParts(message, parts, 0, &multipart);
    return multipart;
}
