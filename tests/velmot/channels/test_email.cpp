// The mail sender: the MIME message (read back by python3's email parser
// and by EnumMimeParts), the SMTP dialogue against a scripted server of the
// test (fallbacks, refusals, credentials only over TLS, failures bounded),
// and against aiosmtpd with STARTTLS, AUTH LOGIN and CRAM-MD5 (checked by
// hmac) on 127.0.0.1 and ::1, with certificates of a test CA.
#include "velmot/channels/email.h"
#include "velmot/channels/tcpio.h"
#include "velmot/core/openssl_lazy.h"
#include "velmot/core/logit.h"

#include "tests/support/testutil.h"
#include "tests/velmot/channels/channeltest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Copies exactly Length() bytes rather than stopping at a NUL, so random binary attachments and
// bytes such as 0x01 compare whole; a null Buffer is read from an empty literal instead.
std::string S(BINARY const& s)
{
    return std::string(s.Buffer ? s.Buffer : "", static_cast<size_t>(s.Length()));
}

// Each separator closes a piece and the rest after the last one is always pushed, so the result
// has one piece more than there are separators: "a\r\n" gives {"a", ""} and "" gives {""}.
std::vector<std::string> Split(std::string const& text, std::string const& sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    // The search resumes just past the separator found, so separators never overlap and the
    // separator text itself is never part of a piece.
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// The hex form is what the aiosmtpd peer writes for each part, so binary content can be compared
// as plain text.
std::string Hex(std::string const& bytes)
{
    return S(BINARY(bytes.data(), static_cast<int32_t>(bytes.size())).AsHex());
}

// aiosmtpd, run by smtp_peer.py; it ends when its standard input closes.
class SMTPPEER {
public:
    // The Python peer is started by PEERPROCESS with a 30000 ms bound; the port it listens on is
    // later read from peer_, not chosen here.
    SMTPPEER(std::string const& dir, bool ipv6, char const* tls, bool cram)
        : dir_(dir), ipv6_(ipv6), peer_(Arguments(dir, ipv6, tls, cram), 30000)
    {
    }
    std::string Host() const
    {
        // An IPv6 address is bracketed so the last colon is unambiguously the port separator, as
        // EMAIL expects for "[::1]:port".
        return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(peer_.Port());
    }
    std::string CaFile() const { return dir_ + "/ca.pem"; }
    // What the peer recorded of its n-th mail ("key=value" lines; parts
    // in order under "part").
    std::multimap<std::string, std::string> Mail(int n) const
    {
        // Lines without '=' are skipped and a value keeps everything after the first '='; the
        // multimap keeps equal keys such as "part" in the order they were inserted.
        std::multimap<std::string, std::string> out;
        std::string const text = testutil::ReadFile(dir_ + "/mail-" + std::to_string(n) + ".txt");
        for (std::string const& line : Split(text, "\n")) {
            size_t const eq = line.find('=');
            if (eq != std::string::npos)
                out.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    }
    std::string Raw(int n) const { return testutil::ReadFile(dir_ + "/mail-" + std::to_string(n) + ".raw"); }
    // Only the .txt record is checked, so this tells whether the peer accepted mail number n at
    // all.
    bool HasMail(int n) const { return access((dir_ + "/mail-" + std::to_string(n) + ".txt").c_str(), F_OK) == 0; }

private:
    static std::vector<std::string> Arguments(std::string const& dir, bool ipv6, char const* tls, bool cram)
    {
        // QOR_SMTP_PEER names the script; the tls value picks the peer's certificate kind ("good",
        // "wronghost" and "untrusted" are used below), and a null tls leaves the option out.
        std::vector<std::string> argv{"/usr/bin/python3", QOR_SMTP_PEER, "--dir", dir};
        if (ipv6)
            argv.push_back("--ipv6");
        if (tls)
            argv.insert(argv.end(), {"--tls", tls});
        if (cram)
            argv.push_back("--cram");
        return argv;
    }

    std::string dir_;
    bool ipv6_;
    chtest::PEERPROCESS peer_;
};

std::string Get(std::multimap<std::string, std::string> const& m, char const* key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string("<none>") : it->second;
}

// A scripted server on 127.0.0.1 for one connection: it greets, answers
// each command line with Answer(line) (nothing for ""), and after a DATA
// answered 354 collects the message up to "." and answers Answer(".").
class SCRIPTPEER {
public:
    using ANSWER = std::function<std::string(std::string const&)>;
    explicit SCRIPTPEER(ANSWER answer, std::string greeting = "220 peer.invalid ready\r\n")
        : answer_(std::move(answer)), greeting_(std::move(greeting))
    {
        // The listening socket and port_ are ready before the thread starts, so Host() and Port()
        // are valid as soon as the constructor returns.
        listen_ = chtest::ListenTcp(false, 4, &port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~SCRIPTPEER()
    {
        // stop_ is seen by Run within one 50 ms poll step; the join comes before close so the
        // thread never polls a descriptor that has been closed.
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }
    std::vector<std::string> Commands() const
    {
        // A copy is returned under the lock because Run appends from its own thread while the test
        // polls.
        std::lock_guard<std::mutex> lock(lock_);
        return commands_;
    }
    std::string Data() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return data_;
    }
    // Stays false unless a connection was accepted; tests use it to show nothing reached the
    // server.
    bool Connected() const { return connected_; }

private:
    // Serves a single connection; both the wait for it and the whole dialogue share one 20 s limit
    // counted from the start of Run.
    void Run()
    {
        pollfd p{listen_, POLLIN, 0};
        long long const end = chtest::NowMs() + 20000;
        // Short polls let the destructor's stop_ end the wait quickly instead of blocking until
        // the 20 s limit.
        while (!stop_ && chtest::NowMs() < end && poll(&p, 1, 50) == 0) {
        }
        // Stop or the time limit ends Run without accepting; a poll error also lands here, because
        // revents then lacks POLLIN.
        if (stop_ || !(p.revents & POLLIN))
            return;
        int const fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        connected_ = true;
        chtest::WriteAll(fd, greeting_);
        std::string in;
        bool inData = false;
        char buf[4096];
        // One read may bring part of a line, several pipelined commands or a whole message, so
        // bytes collect in `in` and are taken apart below.
        while (!stop_ && chtest::NowMs() < end) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0)
                continue;
            ssize_t const n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            // Consumes every complete unit in the buffer before reading again; a partial line or
            // unfinished message breaks out to wait for more bytes.
            for (;;) {
                if (inData) {
                    // The message ends at CR LF "." CR LF; a buffer that is exactly ".\r\n" is an
                    // empty message. Example: "ab\r\n.\r\n" gives dot 2, cut 4, data_ "ab\r\n",
                    // and 7 bytes are erased, leaving nothing.
                    size_t const dot = in == ".\r\n" ? 0 : in.find("\r\n.\r\n");
                    if (dot == std::string::npos)
                        break;
                    // cut keeps the CR LF that ends the last message line and drops only the
                    // terminator line.
                    size_t const cut = dot == 0 ? 0 : dot + 2;
                    {
                        std::lock_guard<std::mutex> lock(lock_);
                        data_ = in.substr(0, cut);
                        // "." is recorded among the commands so the expected lists show where the
                        // data ended.
                        commands_.push_back(".");
                    }
                    in.erase(0, cut + 3);
                    inData = false;
                    // The end of data is answered like a command, which lets a case refuse the
                    // message through the "." key.
                    chtest::WriteAll(fd, answer_("."));
                    continue;
                }
                size_t const eol = in.find("\r\n");
                if (eol == std::string::npos)
                    break;
                std::string const line = in.substr(0, eol);
                // The CR LF is dropped from the stored line, so commands compare as "EHLO
                // receiver.invalid" and the like.
                in.erase(0, eol + 2);
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    commands_.push_back(line);
                }
                // An empty answer writes nothing, which is how a silent server is made.
                std::string const reply = answer_(line);
                chtest::WriteAll(fd, reply);
                // Only a DATA answered 354 switches to message mode; after any other reply, such
                // as "250 fine", the next bytes are still read as commands.
                inData = line == "DATA" && reply.rfind("354", 0) == 0;
            }
        }
        close(fd);
    }

    ANSWER answer_;
    std::string greeting_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    // mutable so the const getters can lock; it guards commands_ and data_, which Run writes and
    // the test thread reads.
    mutable std::mutex lock_;
    std::vector<std::string> commands_;
    std::string data_;
};

// A well-behaved server's answers, with some replaced: the first entry of
// `special` whose key begins the command (or equals "." for the end of
// the data) gives the answer.
SCRIPTPEER::ANSWER Server(std::vector<std::pair<std::string, std::string>> special = {})
{
    // special is captured by value so the answer function outlives the caller's vector; the first
    // key that is a prefix of the line wins, before any default.
    return [special](std::string const& line) -> std::string {
        for (auto const& s : special) {
            if (line.rfind(s.first, 0) == 0)
                return s.second;
        }
        // The default EHLO answer offers neither AUTH nor STARTTLS, so a plain dialogue goes
        // straight to MAIL FROM.
        if (line.rfind("EHLO", 0) == 0)
            return "250-peer.invalid\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n";
        if (line.rfind("HELO", 0) == 0 || line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0)
            return "250 ok\r\n";
        if (line == "DATA")
            return "354 go on\r\n";
        if (line == ".")
            return "250 2.0.0 queued as 42\r\n";
        if (line == "QUIT")
            return "221 bye\r\n";
        // Anything unhandled, such as STARTTLS or AUTH, gets 500 unless a special entry answers
        // it.
        return "500 what?\r\n";
    };
}

std::unique_ptr<EMAIL> Mail(std::string const& host, char const* body = "Hello.\nSecond line.")
{
    // Sender and first receiver are fixed here, so the expected command lists in the tests can
    // spell them out.
    auto m = std::make_unique<EMAIL>("joe@sender.invalid", "ann@receiver.invalid", "Greetings", body, host.c_str());
    return m;
}

// A TCP channel of the caller that notes the destination it is given and
// goes to the test's server instead.
class REDIRECTIO : public TCPIPIO {
public:
    // The recorded destination lets the tests see how EMAIL builds host and port without a name
    // lookup, while the connection still reaches the scripted server.
    explicit REDIRECTIO(int port) : TCPIPIO("", "", ""), Port(port) {}
    bool MakeCall(char const* destination) override
    {
        Destination = destination;
        return TCPIPIO::MakeCall(("127.0.0.1:" + std::to_string(Port)).c_str());
    }
    int Port;
    std::string Destination;
};

} // namespace

// ---------------------------------------------------------------------------
// The message

TEST(Email, PlainMessageHeadersAndBodyLines)
{
    // Blanks and tabs around sender, receivers and host are trimmed, as the checks on Sender,
    // SmtpHost and the To line show.
    EMAIL m(" joe@sender.invalid ", "\t ann@receiver.invalid ", "Greetings", "", " smtp.invalid:2525 ");
    EXPECT_EQ(S(m.Sender), "joe@sender.invalid");
    EXPECT_EQ(S(m.SmtpHost), "smtp.invalid:2525");
    m.AddReceiver(" bob@receiver.invalid\t");
    m.SenderName = "Joe Sender";
    struct CASE {
        std::string in, out;
    };
    // Trailing blanks and CRs at either end go, an inner CR becomes a blank, a lone "." becomes ".
    // ", and a leading dot elsewhere stays in the message text.
    std::vector<CASE> const lines = {
        {"plain", "plain"},
        {"trailing blanks \t ", "trailing blanks"},
        {"\rcr at both ends\r", "cr at both ends"},
        {"inner\rcr", "inner cr"},
        {".", ". "},
        {".leading dot", ".leading dot"},
        {"", ""},
    };
    std::string body, want;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The lines are joined with LF and no LF follows the last one, yet every expected line
        // ends in CR LF.
        body += lines[i].in + (i + 1 < lines.size() ? "\n" : "");
        want += lines[i].out + "\r\n";
    }
    m.Body = body.c_str();
    std::string const text = S(m.CreateMailString());
    std::vector<std::string> const l = Split(text, "\r\n");
    ASSERT_GE(l.size(), 6u) << text;
    EXPECT_EQ(l[0], "From: \"Joe Sender\" <joe@sender.invalid>");
    EXPECT_EQ(l[1], "To: ann@receiver.invalid, bob@receiver.invalid");
    EXPECT_EQ(l[2].rfind("Date: ", 0), 0u);
    // "Fri, 11 Dec 2026 22:48:25 +0000": English names, numeric zone.
    EXPECT_EQ(l[2].size(), 6u + 31u) << l[2];
    EXPECT_EQ(l[3], "Subject: Greetings");
    EXPECT_EQ(l[4], "");
    // After the last body line one more CR LF follows, so the text ends with an empty line.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), want + "\r\n");
    // Without attachments the message carries no MIME headers at all.
    EXPECT_EQ(text.find("MIME-Version"), std::string::npos);
    EXPECT_EQ(text.find("Content-Type"), std::string::npos);

    // The default sender: the company's domain, lower case.
    EMAIL anonymous("", "ann@receiver.invalid", "s", "b", "h");
    EXPECT_EQ(S(anonymous.Sender), "anonymous@tarvo.com");
}

TEST(Email, BoundaryAvoidsAttachmentTexts)
{
    EMAIL m("joe@sender.invalid", "ann@receiver.invalid", "s", "b", "h");
    // With no attachments the base boundary is used as it stands.
    EXPECT_EQ(S(m.CreateBoundary()), "----=_Tarvo_Mime_Part_08154711");
    m.AddAttachment("text/plain", "----=_Tarvo_Mime_Part_08154711.txt", BINARY("x", 1));
    m.AddAttachment("text/plain", "----=_Tarvo_Mime_Part_08154711$.txt", BINARY("y", 1));
    // The first name holds the base and the second holds the base plus "$", so the boundary grows
    // by "$" until no attachment contains it; here that takes two.
    EXPECT_EQ(S(m.CreateBoundary()), "----=_Tarvo_Mime_Part_08154711$$");
    // A name holding every "$" form up to 63 characters still gets a
    // boundary of its own, below 64.
    std::string name = "----=_Tarvo_Mime_Part_08154711" + std::string(40, '$');
    m.AddAttachment(nullptr, name.c_str(), BINARY("z", 1));
    std::string const boundary = S(m.CreateBoundary());
    EXPECT_LT(boundary.size(), 64u);
    // Every attachment's text, name and header included, is searched for the chosen boundary.
    for (int i = 0; i < m.Attachments.NumItems(); ++i)
        EXPECT_EQ(S(*m.Attachments[i]).find(boundary), std::string::npos) << boundary;
    // The text of the mail is no boundary either: a line of it that read
    // as one would cut the text part short.
    {
        EMAIL quoted("joe@sender.invalid", "ann@receiver.invalid", "s",
                     "Forwarded:\n------=_Tarvo_Mime_Part_08154711\nold text", "h");
        quoted.AddAttachment("text/plain", "a.txt", BINARY("x", 1));
        std::string const own = S(quoted.CreateBoundary());
        // The chosen boundary must not occur inside the quoted line, or that line would be taken
        // as a delimiter.
        EXPECT_EQ(std::string("------=_Tarvo_Mime_Part_08154711").find(own), std::string::npos) << own;
        HASHLIST parts;
        // EnumMimeParts returns 1 for a multipart message; two parts show the text part was not
        // cut at the quoted line.
        EXPECT_EQ(EMAIL::EnumMimeParts(quoted.CreateMailString(), parts), 1);
        ASSERT_EQ(parts.NumItems(), 2);
        EXPECT_NE(S((*parts[0])["Data"]).find("old text"), std::string::npos);
    }
    // Line breaks and quotes of a name never reach the part's header.
    m.AddAttachment("text/plain\r\nX-Injected: 1", "a\"b\r\nc", BINARY("q", 1));
    std::string const part = S(*m.Attachments[m.Attachments.NumItems() - 1]);
    // CR LF become two blanks and the double quote becomes a single one, so the type and name stay
    // on one header line.
    EXPECT_EQ(part.rfind("Content-Type: text/plain  X-Injected: 1; name=\"a'b  c\"\r\n", 0), 0u) << part;
}

// Our message taken apart by EnumMimeParts and GetBody; other senders'
// shapes: nested alternative parts, a preamble, quoted-printable, no
// multipart at all.
TEST(Email, EnumMimeParts)
{
    std::string const binary = testutil::RandomBytes(3000, 7);
    EMAIL m("joe@sender.invalid", "ann@receiver.invalid", "s", "Text part.\nLine two.", "h");
    m.AddAttachment("application/octet-stream", "data.bin", BINARY(binary.data(), 3000));
    m.AddAttachment("text/csv", "list.csv", BINARY("a;b\r\n1;2\r\n", 10));
    HASHLIST parts;
    ASSERT_EQ(EMAIL::EnumMimeParts(m.CreateMailString(), parts), 1);
    ASSERT_EQ(parts.NumItems(), 3);
    EXPECT_EQ(S((*parts[0])["Type"]), "text/plain");
    // With no encoding the data comes back as stored, without the CR LF that ends the part.
    EXPECT_EQ(S(EMAIL::GetBody((*parts[0])["Data"], nullptr)), "Text part.\r\nLine two.");
    EXPECT_EQ(S((*parts[1])["Type"]), "application/octet-stream");
    EXPECT_EQ(S((*parts[1])["Encoding"]), "base64");
    // The encoding name matches whatever its case: "BASE64" here and "base64" below.
    EXPECT_EQ(S(EMAIL::GetBody((*parts[1])["Data"], "BASE64")), binary);
    EXPECT_EQ(S((*parts[2])["Type"]), "text/csv");
    EXPECT_EQ(S(EMAIL::GetBody((*parts[2])["Data"], "base64")), "a;b\r\n1;2\r\n");

    std::string const other =
        "From: x@y.invalid\r\n"
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "preamble text\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 =\r\nau lait\r\n"
        "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nlast\x01part\r\n"
        "--outer--\r\nepilogue\r\n";
    HASHLIST p2;
    // The preamble and epilogue are skipped; the nested multipart/alternative part is listed
    // itself and is followed by its two children, then the outer last part, four in all.
    ASSERT_EQ(EMAIL::EnumMimeParts(STRING(other.c_str()), p2), 1);
    ASSERT_EQ(p2.NumItems(), 4);
    EXPECT_EQ(S((*p2[0])["Type"]), "multipart/alternative");
    EXPECT_EQ(S((*p2[1])["Type"]), "text/plain");
    EXPECT_EQ(S((*p2[1])["Charset"]), "iso-8859-1");
    // Quoted-printable is decoded: "=E9" becomes one byte and the soft break "=\r\n" joins the two
    // lines.
    EXPECT_EQ(S(EMAIL::GetBody((*p2[1])["Data"], (*p2[1])["Encoding"])), "Caf\xe9 au lait");
    EXPECT_EQ(S((*p2[2])["Charset"]), "utf-8");
    EXPECT_EQ(S(EMAIL::GetBody((*p2[2])["Data"], nullptr)), "<p>hi</p>");
    EXPECT_EQ(S(EMAIL::GetBody((*p2[3])["Data"], nullptr)), "last part"); // a 0x01 of the text is a blank

    HASHLIST p3;
    // A message that is not multipart returns 0 and yields one part holding the body without its
    // final CR LF.
    EXPECT_EQ(EMAIL::EnumMimeParts(STRING("Subject: x\r\n\r\nJust text.\r\n"), p3), 0);
    ASSERT_EQ(p3.NumItems(), 1);
    EXPECT_EQ(S((*p3[0])["Data"]), "Just text.");
    // GetHeader cuts the header block off the message and GetHdrKey picks one field's value from
    // it.
    EXPECT_EQ(S(EMAIL::GetHdrKey(EMAIL::GetHeader(STRING("Subject: x\r\nTo: y\r\n\r\nb")), "To")), "y");
}

// ---------------------------------------------------------------------------
// The dialogue, against the scripted server

TEST(Email, DialogueAnswersOfTheServer)
{
    struct CASE {
        char const* name;
        std::vector<std::pair<std::string, std::string>> special;
        int result;
        std::string reply;
        // The exact sequence the server recorded; a dialogue that stops early must not send
        // anything further.
        std::vector<std::string> commands; // what the server got, in order
        std::string greeting = "220 peer.invalid ready\r\n";
    };
    std::vector<CASE> const cases = {
        {"accepted", {}, 1, "250 2.0.0 queued as 42",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>",
          "RCPT TO:<bob@receiver.invalid>", "DATA", ".", "QUIT"}},
        {"EHLO refused: HELO, and the mail goes", {{"EHLO", "500 no ESMTP here\r\n"}}, 1, "250 2.0.0 queued as 42",
         {"EHLO receiver.invalid", "HELO receiver.invalid", "MAIL FROM:<joe@sender.invalid>",
          "RCPT TO:<ann@receiver.invalid>", "RCPT TO:<bob@receiver.invalid>", "DATA", ".", "QUIT"}},
        {"first receiver refused", {{"RCPT TO:<ann", "550 5.1.1 no such user\r\n"}}, 0, "550 5.1.1 no such user",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>"}},
        {"last receiver refused", {{"RCPT TO:<bob", "551 not here\r\n"}}, 0, "551 not here",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>",
          "RCPT TO:<bob@receiver.invalid>"}},
        {"DATA answered 250", {{"DATA", "250 fine\r\n"}}, 0, "250 fine",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>",
          "RCPT TO:<bob@receiver.invalid>", "DATA"}},
        {"sender refused", {{"MAIL", "553 who?\r\n"}}, 0, "553 who?",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>"}},
        {"message refused", {{".", "554 5.7.1 spam\r\n"}}, 0, "554 5.7.1 spam",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>",
          "RCPT TO:<bob@receiver.invalid>", "DATA", ".", "QUIT"}},
        {"multi-line answers", {{"MAIL", "250-one\r\n250-two\r\n250 three\r\n"}}, 1, "250 2.0.0 queued as 42",
         {"EHLO receiver.invalid", "MAIL FROM:<joe@sender.invalid>", "RCPT TO:<ann@receiver.invalid>",
          "RCPT TO:<bob@receiver.invalid>", "DATA", ".", "QUIT"}},
        // A server that refuses service in its greeting is told goodbye,
        // and its reason is the answer.
        {"greeting refuses", {}, 0, "554 5.7.1 no service for you", {"QUIT"},
         "554-5.7.1 no service\r\n554 5.7.1 no service for you\r\n"},
    };
    // Each case gets its own server; bob is added as a second receiver so refusals of the first
    // and of the last RCPT can be told apart.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPTPEER peer(Server(c.special), c.greeting);
        auto m = Mail(peer.Host());
        m->AddReceiver("bob@receiver.invalid");
        // The reply starts as "x" so a SendMail that never writes it would show.
        char reply[256] = "x";
        // The reply is the server's last answer line without CR LF; for a multi-line answer only
        // its final line, as in the refusing greeting.
        EXPECT_EQ(m->SendMail(reply, sizeof reply), c.result);
        EXPECT_STREQ(reply, c.reply.c_str());
        // The server thread records commands on its own, and the last ones may arrive after
        // SendMail returns, hence the wait.
        ASSERT_TRUE(chtest::WaitUntil([&] { return peer.Commands().size() >= c.commands.size(); }, 5000));
        EXPECT_EQ(peer.Commands(), c.commands);
    }
}

TEST(Email, AnonymousSenderAndEhloDomain)
{
    struct CASE {
        char const* sender;
        char const* helo;
        char const* receiver;
        std::string ehlo, from;
    };
    // Any case of "anonymous" gives EHLO anonymous and an empty reverse path; otherwise HeloDomain
    // is used, then the receiver's domain, and for a receiver without "@" the default domain.
    for (CASE const& c : {CASE{"anonymous", "", "ann@receiver.invalid", "EHLO anonymous", "MAIL FROM:<>"},
                          CASE{"ANONYMOUS", "own.invalid", "ann@receiver.invalid", "EHLO anonymous", "MAIL FROM:<>"},
                          CASE{"joe@sender.invalid", "own.invalid", "ann@receiver.invalid", "EHLO own.invalid",
                               "MAIL FROM:<joe@sender.invalid>"},
                          CASE{"joe@sender.invalid", "", "ann", "EHLO tarvo.com", "MAIL FROM:<joe@sender.invalid>"}}) {
        SCOPED_TRACE(c.sender);
        SCRIPTPEER peer(Server());
        EMAIL m(c.sender, c.receiver, "s", "b", peer.Host().c_str());
        m.HeloDomain = c.helo;
        char reply[256];
        EXPECT_EQ(m.SendMail(reply, sizeof reply), 1) << reply;
        std::vector<std::string> const got = peer.Commands();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], c.ehlo);
        EXPECT_EQ(got[1], c.from);
    }
}

// Every line that starts with a dot goes with the dot doubled, so the
// server keeps it; trailing blanks go, lines end CR LF.
TEST(Email, DataLinesAreStuffed)
{
    SCRIPTPEER peer(Server());
    // The body mixes a lone dot, a leading dot, two leading dots and trailing blanks after a final
    // dot.
    auto m = Mail(peer.Host(), ".\n.hidden\n..two\nend.  ");
    STRING const message = m->CreateMailString();
    char reply[256];
    // This overload sends a message already built, with its own wait in ms.
    ASSERT_EQ(m->SendMail(message, reply, sizeof reply, 5000), 1) << reply;
    std::string const data = peer.Data();
    // Each leading dot is doubled: "." becomes "..", ".hidden" becomes "..hidden" and "..two"
    // becomes "...two", while the blanks after "end." are dropped.
    EXPECT_NE(data.find("\r\n\r\n..\r\n..hidden\r\n...two\r\nend.\r\n\r\n"), std::string::npos) << data;
    // No line holding only a dot reaches the server, since that would end the data early.
    EXPECT_EQ(data.find("\n.\r"), std::string::npos);
    // A message with bare LF lines and LF CR pairs.
    SCRIPTPEER peer2(Server());
    auto m2 = Mail(peer2.Host());
    // Bare LF and an LF CR pair each become one CR LF, and the blank before the CR LF goes.
    ASSERT_EQ(m2->SendMail(STRING("Subject: x\n\n.a\n\rb \r\n"), reply, sizeof reply, 5000), 1) << reply;
    EXPECT_EQ(peer2.Data(), "Subject: x\r\n\r\n..a\r\nb\r\n");
}

// Credentials go only over TLS unless the caller allows it; then LOGIN is
// used, or CRAM-MD5 when allowed; the log never shows them.
TEST(Email, AuthenticationWithoutTls)
{
    // EHLO offers both mechanisms; the later keys are the encoded user name and password lines the
    // client must send, each answered with the next prompt.
    std::vector<std::pair<std::string, std::string>> const offers = {
        {"EHLO", "250-peer.invalid\r\n250-AUTH LOGIN CRAM-MD5\r\n250 8BITMIME\r\n"},
        {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
        {"bWFpbGVy", "334 UGFzc3dvcmQ6\r\n"},
        {"cGE1NS13MHJk", "235 2.7.0 ok\r\n"},
    };
    {
        SCRIPTPEER peer(Server(offers));
        auto m = Mail(peer.Host());
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        char reply[256];
        // Without TLS and without AllowPlainAuth the call stops after EHLO, and the reply names
        // TLS as the reason.
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
        EXPECT_NE(std::string(reply).find("TLS"), std::string::npos) << reply;
        std::vector<std::string> const got = peer.Commands();
        EXPECT_EQ(got, std::vector<std::string>{"EHLO receiver.invalid"});
    }
    testutil::TempDir dir;
    std::string const log = dir.file("log.txt");
    // LOGITARG returns 1 when the option is taken; the log file is read back after /LOGITCLOSE.
    ASSERT_EQ(LOGITARG(("/LOGIT:" + log).c_str()), 1);
    ASSERT_EQ(LOGITARG("/LOG:5"), 1); // with the channel's byte dump
    {
        SCRIPTPEER peer(Server(offers));
        auto m = Mail(peer.Host());
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        m->AllowPlainAuth = 1;
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 1) << reply;
        std::vector<std::string> const got = peer.Commands();
        ASSERT_GE(got.size(), 4u);
        // Commands 1 to 3 come right after EHLO: the LOGIN start, then the two encoded credentials
        // in order.
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 4),
                  (std::vector<std::string>{"AUTH LOGIN", "bWFpbGVy", "cGE1NS13MHJk"}));
    }
    LOGITARG("/LOGITCLOSE");
    std::string const text = testutil::ReadFile(log);
    EXPECT_NE(text.find("AUTH LOGIN"), std::string::npos);
    EXPECT_NE(text.find("TCPIPIO::SEND"), std::string::npos); // the dump was on
    // Even with the byte dump on, neither the password nor either encoded credential, not even a
    // prefix of one, shows in the log; only the command name does.
    EXPECT_EQ(text.find("cGE1"), std::string::npos);
    EXPECT_EQ(text.find("pa55-w0rd"), std::string::npos);
    EXPECT_EQ(text.find("cGE1NS13MHJk"), std::string::npos);
    EXPECT_EQ(text.find("bWFpbGVy"), std::string::npos);
}

// Fields with a line break would add header lines or commands: refused
// before anything is sent.
TEST(Email, LineBreaksInFieldsAreRefused)
{
    struct CASE {
        char const* name;
        std::function<void(EMAIL&)> set;
    };
    // Each case puts a CR or LF into one field that ends up in a header line or an SMTP command.
    std::vector<CASE> const cases = {
        {"subject", [](EMAIL& m) { m.Subject = "hi\r\nBcc: all@victim.invalid"; }},
        {"sender name", [](EMAIL& m) { m.SenderName = "Joe\nBcc: x"; }},
        {"sender", [](EMAIL& m) { m.Sender = "joe@sender.invalid>\r\nRCPT TO:<x@y.invalid"; }},
        {"receiver", [](EMAIL& m) { m.AddReceiver("bob@r.invalid>\r\nDATA"); }},
        {"EHLO domain", [](EMAIL& m) { m.HeloDomain = "d\rx"; }},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPTPEER peer(Server());
        auto m = Mail(peer.Host());
        c.set(*m);
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
        EXPECT_NE(std::string(reply).find("line break"), std::string::npos) << reply;
        // Gives the server thread time to accept, had a connection been made at all.
        usleep(100 * 1000);
        EXPECT_FALSE(peer.Connected());
    }
}

// A caller's channel: the destination gets ":smtp" when it has no port,
// and the connect hook may end the call.
TEST(Email, CallersChannelAndConnectHook)
{
    struct CASE {
        char const* host;
        std::string destination;
        bool hookSays;
    };
    // A host without a port gets ":smtp", and a bare IPv6 address is bracketed first so its colons
    // are not read as a port.
    for (CASE const& c : {CASE{"mail.invalid", "mail.invalid:smtp", true},
                          CASE{"mail.invalid:2525", "mail.invalid:2525", true},
                          CASE{"::1", "[::1]:smtp", true}, CASE{"mail.invalid", "mail.invalid:smtp", false}}) {
        SCOPED_TRACE(c.host);
        SCRIPTPEER peer(Server());
        REDIRECTIO io(peer.Port());
        auto m = Mail(c.host);
        m->Channel = &io;
        // The unary + turns each captureless lambda into a plain function pointer, so both
        // branches of ?: have one type.
        m->ConnectHook = c.hookSays ? +[](BASEIO*, char* reply, int size) {
            snprintf(reply, static_cast<size_t>(size), "fine");
            return true;
        }
                                    : +[](BASEIO* channel, char* reply, int size) {
                                          snprintf(reply, static_cast<size_t>(size), "hook says no (%s)",
                                                   channel->GetInfo("ONLINE").Buf());
                                          return false;
                                      };
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), c.hookSays ? 1 : 0);
        EXPECT_EQ(io.Destination, c.destination);
        if (!c.hookSays) {
            // The hook ran with the channel already online ("1"), and its text became the reply.
            EXPECT_STREQ(reply, "hook says no (1)");
        }
    }
}

TEST(Email, FailuresAreReportedAndBounded)
{
    // A server that greets and then says nothing.
    {
        // Answering "" leaves every command unanswered after the greeting; the 1000 ms wait must
        // end the call within the 8000 ms checked.
        SCRIPTPEER peer([](std::string const&) { return std::string(); });
        auto m = Mail(peer.Host());
        char reply[256];
        long long const start = chtest::NowMs();
        EXPECT_EQ(m->SendMail(m->CreateMailString(), reply, sizeof reply, 1000), 0);
        EXPECT_STREQ(reply, "Timeout reading server reply");
        EXPECT_LT(chtest::NowMs() - start, 8000);
    }
    // Nobody listens.
    {
        // A port with no listener, so the connect is refused.
        testutil::ClosedPort const refusing;
        auto m = Mail("127.0.0.1:" + std::to_string(refusing.Port()));
        char reply[256] = "";
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
        EXPECT_NE(reply[0], '\0');
        // Some reason is reported, and it is not a success answer.
        EXPECT_EQ(std::string(reply).find("250"), std::string::npos);
    }
    // A STARTTLS offer answered with a refusal, and one followed by bytes
    // that would pass for answers under TLS.
    for (std::string const& answer : {std::string("454 TLS not available\r\n"),
                                      std::string("220 go ahead\r\n250 injected\r\n")}) {
        // In both cases the client sends nothing after STARTTLS in plain text; the "250 injected"
        // line sent with "220" is never taken as the answer to a later command.
        SCRIPTPEER peer(Server({{"EHLO", "250-peer.invalid\r\n250 STARTTLS\r\n"}, {"STARTTLS", answer}}));
        auto m = Mail(peer.Host());
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
        EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"EHLO receiver.invalid", "STARTTLS"})) << reply;
    }
    // A reply buffer smaller than a reply.
    {
        SCRIPTPEER peer(Server());
        auto m = Mail(peer.Host());
        // An 8-byte buffer gets seven characters and a NUL; the mail still counts as sent.
        char reply[8];
        memset(reply, 'x', sizeof reply);
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 1);
        EXPECT_STREQ(reply, "250 2.0");
    }
}

TEST(Email, HostileServersCannotHoldTheCall)
{
    // Python servers whose replies never end or come just in time: the
    // call ends within its waits, whatever the server sends.
    struct CASE {
        // Mode selects the hostile script's behaviour, Wait is SendMail's wait in ms, and Within
        // is the bound the whole call must stay under.
        char const* Mode;
        int Wait;
        char const* Reply;
        long long Within; // ms
    } const cases[] = {
        {"drip", 2000, "Timeout reading server reply", 6000},
        {"flood", 2000, "EMAIL: the server's reply has too many lines", 6000},
        {"slow", 1000, "Timeout reading server reply", 8 * 1000 + 6000},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Mode);
        chtest::PEERPROCESS peer({"/usr/bin/python3", QOR_SMTP_HOSTILE, c.Mode}, 15000);
        auto m = Mail("127.0.0.1:" + std::to_string(peer.Port()));
        // Fourteen receivers in all give the dialogue many more replies to wait for, yet Within
        // still bounds the call.
        m->AddReceiver("second@receiver.invalid");
        for (int i = 0; i < 12; ++i)
            m->AddReceiver(("more" + std::to_string(i) + "@receiver.invalid").c_str());
        char reply[256] = "";
        long long const start = chtest::NowMs();
        EXPECT_EQ(m->SendMail(m->CreateMailString(), reply, sizeof reply, c.Wait), 0);
        EXPECT_STREQ(reply, c.Reply);
        EXPECT_LT(chtest::NowMs() - start, c.Within);
    }
}

// ---------------------------------------------------------------------------
// Against aiosmtpd

TEST(Email, StartTlsLoginAndPythonReadsTheMessage)
{
    // Five thousand random bytes, sent both times, exercise base64 lines well beyond a single one.
    std::string const binary = testutil::RandomBytes(5000, 3);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        testutil::TempDir dir;
        // The "good" certificate, no CRAM-MD5: the client must use STARTTLS, then AUTH LOGIN.
        SMTPPEER peer(dir.path(), ipv6, "good", false);
        auto m = Mail(peer.Host(), "First line.\n.dotted\nLast line.");
        m->SenderName = "Joe Sender";
        m->AddReceiver("bob@receiver.invalid");
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        m->CaFile = peer.CaFile().c_str();
        m->AddAttachment("application/octet-stream", "data.bin", BINARY(binary.data(), 5000));
        m->AddAttachment(nullptr, "empty.dat", BINARY("", 0));
        char reply[256];
        ASSERT_EQ(m->SendMail(reply, sizeof reply), 1) << reply;
        // The accepted answer text comes from the aiosmtpd peer, not from the scripted server.
        EXPECT_STREQ(reply, "250 2.0.0 accepted");
        auto const got = peer.Mail(1);
        EXPECT_EQ(Get(got, "tls"), "1");
        EXPECT_EQ(Get(got, "login"), "mailer");
        EXPECT_EQ(Get(got, "from"), "joe@sender.invalid");
        EXPECT_EQ(Get(got, "to"), "ann@receiver.invalid,bob@receiver.invalid");
        EXPECT_EQ(Get(got, "subject"), "Greetings");
        EXPECT_EQ(Get(got, "header_from"), "Joe Sender <joe@sender.invalid>");
        EXPECT_EQ(Get(got, "header_to"), "ann@receiver.invalid, bob@receiver.invalid");
        EXPECT_EQ(Get(got, "date"), "1");
        EXPECT_EQ(Get(got, "defects"), "0");
        std::vector<std::string> parts;
        for (auto [it, end] = got.equal_range("part"); it != end; ++it)
            parts.push_back(it->second);
        // Each part reads "type|file name|hex": the text part comes back with CR LF lines, one dot
        // and a final CR LF, and the empty attachment with no type becomes
        // application/octet-stream with nothing after its last bar.
        EXPECT_EQ(parts, (std::vector<std::string>{"text/plain||" + Hex("First line.\r\n.dotted\r\nLast line.\r\n"),
                                                   "application/octet-stream|data.bin|" + Hex(binary),
                                                   "application/octet-stream|empty.dat|"}));
    }
}

TEST(Email, CramMd5OnlyWhenAllowed)
{
    testutil::TempDir dir;
    SMTPPEER peer(dir.path(), false, "good", true);
    // One peer serves both rounds, so their mails are numbers 1 and 2, read as allow + 1.
    for (int allow : {0, 1}) {
        auto m = Mail(peer.Host());
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        m->CaFile = peer.CaFile().c_str();
        m->AllowCramMd5 = static_cast<signed char>(allow);
        char reply[256];
        ASSERT_EQ(m->SendMail(reply, sizeof reply), 1) << reply;
        // The peer checked the digest with hmac; it notes CRAM-MD5 logins.
        EXPECT_EQ(Get(peer.Mail(allow + 1), "login"), allow ? "cram:mailer" : "mailer");
    }
    // A wrong password is refused by the server's check.
    auto m = Mail(peer.Host());
    m->User = "mailer";
    m->Password = "wrong";
    m->CaFile = peer.CaFile().c_str();
    m->AllowCramMd5 = 1;
    char reply[256];
    // With CRAM-MD5 and a wrong password the server's check fails and its 535 answer becomes the
    // reply.
    EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
    EXPECT_EQ(std::string(reply).rfind("535", 0), 0u) << reply;
}

// On a machine without OpenSSL the mail that needs TLS fails with the
// reason, and the program goes on (the next mail, with the libraries
// there, goes).
TEST(Email, StartTlsWithoutOpenSslFailsTheMailNotTheProgram)
{
    testutil::TempDir dir;
    SMTPPEER peer(dir.path(), false, "good", false);
    // The destructor puts the real library names back even when an assertion ends the test early.
    struct RESTORE {
        ~RESTORE() { velmot_openssl::SetLibraryNamesForTests("libcrypto.so.3", "libssl.so.3"); }
    } const restore;
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "without OpenSSL" : "with OpenSSL");
        // Names that cannot be loaded make the TLS step fail, and the reply must name the library.
        if (missing)
            velmot_openssl::SetLibraryNamesForTests("libcrypto-of-nobody.so.3", "libssl-of-nobody.so.3");
        else
            velmot_openssl::SetLibraryNamesForTests("libcrypto.so.3", "libssl.so.3");
        auto m = Mail(peer.Host());
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        m->CaFile = peer.CaFile().c_str();
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), missing ? 0 : 1) << reply;
        if (missing)
            EXPECT_NE(std::string(reply).find("libcrypto-of-nobody.so.3 cannot be loaded"), std::string::npos) << reply;
        // No mail is recorded when OpenSSL is missing, while the next round with the real names
        // gets through.
        EXPECT_EQ(peer.HasMail(1), !missing);
    }
}

TEST(Email, StartTlsRefusesBadCertificates)
{
    // "wronghost" and "untrusted" pick the peer's certificate kind; the handshake must fail before
    // any credentials or mail are sent.
    for (char const* cert : {"wronghost", "untrusted"}) {
        SCOPED_TRACE(cert);
        testutil::TempDir dir;
        SMTPPEER peer(dir.path(), false, cert, false);
        auto m = Mail(peer.Host());
        m->User = "mailer";
        m->Password = "pa55-w0rd";
        m->CaFile = peer.CaFile().c_str();
        char reply[256];
        EXPECT_EQ(m->SendMail(reply, sizeof reply), 0);
        // The reply names the certificate as the reason, and the peer records no mail.
        EXPECT_NE(std::string(reply).find("certificate"), std::string::npos) << reply;
        EXPECT_FALSE(peer.HasMail(1));
    }
}
