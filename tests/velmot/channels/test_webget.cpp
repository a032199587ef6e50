// The HTTP client against a scripted python3 server on 127.0.0.1 and ::1:
// the request bytes, bodies (length, chunks, gzip, to the hang-up), the
// failures a hostile server can cause, Basic and Digest authentication
// (checked by hashlib), the proxy, redirects and the cookie jar.
#include "velmot/channels/webget.h"

#include "tests/velmot/channels/channeltest.h"
#include "tests/support/sanitizers.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

namespace {

// The scripted server; it ends when its standard input closes.
class HTTPPEER {
public:
    // Runs /usr/bin/python3 on the script QOR_HTTP_PEER names, adding --ipv6 for a server on ::1.
    // The 15000 goes to chtest::PEERPROCESS along with the command line.
    explicit HTTPPEER(bool ipv6 = false)
        : peer_(ipv6 ? std::vector<std::string>{"/usr/bin/python3", QOR_HTTP_PEER, "--ipv6"}
                     : std::vector<std::string>{"/usr/bin/python3", QOR_HTTP_PEER},
                15000)
    {
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(peer_.Port()); }
    int Port() const { return peer_.Port(); }

private:
    chtest::PEERPROCESS peer_;
};

// The body of a response text, NUL bytes included.
std::string Body(STRING const& out)
{
    // Reads Length bytes rather than stopping at the first NUL, so binary bodies keep their zero
    // bytes. The split is at the first "\n\n", so WEBGET's response text is expected to end header
    // lines with a bare "\n". Text without a blank line gives an empty body.
    std::string const text(out.Buf(), static_cast<size_t>(out.Length()));
    size_t const end = text.find("\n\n");
    return end == std::string::npos ? std::string() : text.substr(end + 2);
}

bool Has(STRING const& text, std::string const& part)
{
    // Like Body, searches the full length, so a match after a NUL byte is still found.
    return std::string(text.Buf(), static_cast<size_t>(text.Length())).find(part) != std::string::npos;
}

} // namespace

TEST(WebGet, RequestBytesOverBothFamilies)
{
    // A port after a blank is a port after a colon in the Host line: a
    // blank there makes the request one that servers refuse.
    struct CASE {
        bool Ipv6;
        char const* Host; // "%d" is the port
        char const* HostLine;
    } const cases[] = {
        {false, "127.0.0.1:%d", "127.0.0.1:%d"},
        {false, "127.0.0.1 %d", "127.0.0.1:%d"},
        {true, "[::1]:%d", "[::1]:%d"},
        {true, "::1 %d", "[::1]:%d"},
    };
    // Each case starts its own server of the case's family and fills the port into both the
    // destination and the expected Host line.
    for (CASE const& c : cases) {
        HTTPPEER peer(c.Ipv6);
        // Expands a "%d" format with this server's port; 64 bytes is ample for these formats.
        auto const fill = [&](char const* format) {
            char text[64];
            snprintf(text, sizeof text, format, peer.Port());
            return std::string(text);
        };
        std::string const host = fill(c.Host);
        WEBGET web(nullptr, 0);
        // A header added here is sent with the next request only, as the second Get below checks.
        web.AddUserRequestHdr("X-Once: 1");
        STRING out;
        ASSERT_EQ(web.Get(host.c_str(), "/echo", out), 200) << host << ": " << out.Buf();
        EXPECT_EQ(std::string(out.Buf()).rfind("HTTP/1.1 200 OK\n", 0), 0u) << out.Buf();
        std::string const want = "GET /echo HTTP/1.1\nX-Once: 1\nHost: " + fill(c.HostLine) +
                                 "\nAccept: text/*\n"
                                 "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, text/*, */*\n"
                                 "Pragma: no-cache\nConnection: Close\nAccept-Encoding: gzip\n"
                                 "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows NT; DigExt)\n";
        // The extra "\n" is the blank line that closes the echoed request.
        EXPECT_EQ(Body(out), want + "\n");
        // The request lines were for that request only.
        ASSERT_EQ(web.Get(host.c_str(), "/echo", out), 200);
        EXPECT_FALSE(Has(out, "X-Once"));
    }
}

TEST(WebGet, Bodies)
{
    HTTPPEER peer;
    struct CASE {
        char const* doc;
        std::string body;
    };
    // The plain texts that /gzip and /gzipchunked are expected to inflate to.
    std::string zipped;
    for (int i = 0; i < 1000; ++i)
        zipped += "zipped line\n";
    std::string inChunks;
    for (int i = 0; i < 100; ++i)
        inChunks += "zipped in chunks\n";
    // Bodies ended by Content-Length, by chunks, and by the hang-up, plus a binary body holding CR
    // LF, NUL and 0xff bytes that must come through unchanged.
    for (CASE const& c : {CASE{"/chunked", "helloabc"}, CASE{"/page", "<p>one</p>\n<p>two</p>\n"},
                          CASE{"/binary", std::string("a\r\nb\r\n\0\xff", 8)},
                          CASE{"/tillclose", "no length, ends with the connection"}, CASE{"/noclose", "done"},
                          CASE{"/gzip", zipped}, CASE{"/gzipchunked", inChunks},
                          // Interim responses (1xx) come before the one that counts.
                          CASE{"/continue", "after 100"}, CASE{"/continuechunked", "helloabc"}}) {
        SCOPED_TRACE(c.doc);
        WEBGET web(nullptr, 0);
        STRING out;
        long long const start = chtest::NowMs();
        EXPECT_EQ(web.Get(peer.Host().c_str(), c.doc, out), 200) << out.Buf();
        EXPECT_EQ(Body(out), c.body);
        EXPECT_EQ(std::string(out.Buf()).rfind("HTTP/1.1 200 OK\n", 0), 0u) << out.Buf();
        EXPECT_LT(chtest::NowMs() - start, 8000); // the length ends the read, not the peer's hang-up 10 s later
    }
}

TEST(WebGet, PostAndGetWithBody)
{
    HTTPPEER peer;
    WEBGET web(nullptr, 0);
    STRING out;
    ASSERT_EQ(web.Post(peer.Host().c_str(), "/form", out, "a=1&b=2\nc=3"), 200) << out.Buf();
    EXPECT_TRUE(Has(out, "POST /form HTTP/1.1\n")) << out.Buf();
    EXPECT_TRUE(Has(out, "Content-Type: application/x-www-form-urlencoded\n"));
    EXPECT_TRUE(Has(out, "Content-Length: 12\n"));
    EXPECT_TRUE(Has(out, "BODY:a=1&b=2\nc=3")) << out.Buf();
    EXPECT_EQ(web.Method, "GET");

    ASSERT_EQ(web.GetEx(peer.Host().c_str(), "/query", "x\r\ny\r\n\r\n", out), 200) << out.Buf();
    EXPECT_TRUE(Has(out, "GET /query HTTP/1.1\n"));
    EXPECT_TRUE(Has(out, "BODY:x\ny\n")) << out.Buf();
}

TEST(WebGet, HostileAndBrokenResponsesFail)
{
    HTTPPEER peer;
    struct CASE {
        char const* doc;
        int status;
        char const* front; // the first line of the text
        int timeout;
    };
    // Chunk sizes that are huge, negative or not hex, and a chunk that misstates its size, are bad
    // responses ("WEBGET 996"). Bodies cut short are incomplete ("995"). Gzip failures keep the
    // server's status line at the front of the text. The two time-outs are reported by the channel
    // and by WEBGET respectively.
    for (CASE const& c : {
             CASE{"/badchunk?size=FFFFFFFFFFFFFFFFFF", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/badchunk?size=7FFFFFFF", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/badchunk?size=-5", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/badchunk?size=zz", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/lyingchunk", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/cutchunk", WEBGET_INCOMPLETE, "WEBGET 995", 45000},
             CASE{"/short", WEBGET_INCOMPLETE, "WEBGET 995", 45000},
             CASE{"/longheader", WEBGET_BADRESPONSE, "WEBGET 996", 45000},
             CASE{"/gzipshort", WEBGET_INCOMPLETE, "WEBGET 995", 45000},
             CASE{"/gzipcorrupt", WEBGET_BADRESPONSE, "HTTP/1.1 200", 45000},
             CASE{"/bomb", WEBGET_BADRESPONSE, "HTTP/1.1 200", 45000},
             CASE{"/slow", WEBGET_READTIMEOUT, "TCPIO 999 Timeout", 1500},
             CASE{"/silent", WEBGET_READTIMEOUT, "WEBGET 999 Read Timeout", 1000},
         }) {
        SCOPED_TRACE(c.doc);
        WEBGET web(nullptr, 0);
        // Timeout is in milliseconds. The short values for /slow and /silent let them fail well
        // inside the 10 s bound checked below.
        web.Timeout = c.timeout;
        // MaxBytes also caps the whole text, as the length check below expects of every case.
        web.MaxBytes = 4 << 20; // the bomb inflates to 16 MiB
        STRING out;
        long long const start = chtest::NowMs();
        EXPECT_EQ(web.Get(peer.Host().c_str(), c.doc, out), c.status) << std::string(out.Buf()).substr(0, 200);
        EXPECT_EQ(std::string(out.Buf()).rfind(c.front, 0), 0u) << std::string(out.Buf()).substr(0, 200);
        EXPECT_LT(chtest::NowMs() - start, 10000); // the slow peer trickles for 30 s
        EXPECT_LE(out.Length(), 4 << 20);
    }
    // Nobody listens: the channel's error.
    WEBGET web(nullptr, 0);
    STRING out;
    // ClosedPort has nothing listening on it, so the failure text starts with the channel's "TCPIO
    // " rather than a WEBGET code.
    testutil::ClosedPort const refusing;
    std::string const closed = "127.0.0.1:" + std::to_string(refusing.Port());
    int const rc = web.Get(closed.c_str(), "/", out);
    EXPECT_NE(rc, 200);
    EXPECT_EQ(std::string(out.Buf()).rfind("TCPIO ", 0), 0u) << out.Buf();
}

TEST(WebGet, ProgressAndCancel)
{
    HTTPPEER peer;
    struct SEEN {
        unsigned long length = 0;
        unsigned long lastCount = 0;
        int pieces = 0;
        int cancelAfter = 0;
    };
    // Code 1 reports the total length, code 2 the running count, and code 3 each piece read. A
    // nonzero return cancels the transfer and becomes Get's result, as the 7 below shows. user
    // carries the SEEN address.
    auto callback = [](unsigned long user, int code, unsigned long value) -> signed char {
        auto* seen = reinterpret_cast<SEEN*>(user);
        if (code == 1)
            seen->length = value;
        else if (code == 2)
            seen->lastCount = value;
        else if (code == 3 && seen->cancelAfter && ++seen->pieces >= seen->cancelAfter)
            return 7;
        return 0;
    };
    SEEN seen;
    WEBGET web(callback, reinterpret_cast<unsigned long>(&seen));
    STRING out;
    ASSERT_EQ(web.Get(peer.Host().c_str(), "/big?n=300000", out), 200);
    EXPECT_EQ(seen.length, 300000u);
    // The last count reported may fall short of the full 300000; the test accepts any value from
    // 285000 up.
    EXPECT_GE(seen.lastCount, 285000u);
    EXPECT_EQ(Body(out).size(), 300000u);

    SEEN cancel;
    cancel.cancelAfter = 2;
    WEBGET canceled(callback, reinterpret_cast<unsigned long>(&cancel));
    // The callback returns 7 on the second piece; Get returns it and the text begins "TCPIO 7
    // Canceled".
    EXPECT_EQ(canceled.Get(peer.Host().c_str(), "/big?n=3000000", out), 7);
    EXPECT_EQ(std::string(out.Buf()).rfind("TCPIO 7 Canceled\n", 0), 0u);
}

TEST(WebGet, BasicAndDigestAuthentication)
{
    HTTPPEER peer;
    STRING out;
    {
        WEBGET web(nullptr, 0);
        // Without credentials, /basic answers 401.
        EXPECT_EQ(web.Get(peer.Host().c_str(), "/basic", out), 401);
        web.SetUserPass("ann", "s3cret:x");
        EXPECT_EQ(web.Get(peer.Host().c_str(), "/basic", out), 200) << out.Buf();
        web.SetUserPass("ann", "wrong");
        EXPECT_EQ(web.Get(peer.Host().c_str(), "/basic", out), 401); // retried once, then given up
    }
    // Every algorithm; the server offers Basic too and a qop list.
    for (char const* alg : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"}) {
        SCOPED_TRACE(alg);
        WEBGET web(nullptr, 0);
        web.SetUserPass("ann", "s3cret:x");
        std::string const doc = std::string("/digest?alg=") + alg;
        EXPECT_EQ(web.Get(peer.Host().c_str(), doc.c_str(), out), 200) << out.Buf();
        EXPECT_EQ(Body(out), "digest welcome");
    }
    // A user and password in the host text are kept for that host.
    WEBGET web(nullptr, 0);
    // In "user:password@host" only the first colon splits, so the password keeps its own colon.
    // The pair is stored for that host, which lets the plain host text that follows succeed.
    std::string const encoded = "ann:s3cret:x@" + peer.Host();
    EXPECT_EQ(web.Get(encoded.c_str(), "/basic", out), 200) << out.Buf();
    EXPECT_EQ(web.Get(peer.Host().c_str(), "/basic", out), 200);
    // gUserPass is shared by every WEBGET, so the entry is removed to keep later tests from
    // inheriting it.
    gUserPass.DeleteItem(peer.Host().c_str());
}

TEST(WebGet, DigestValue)
{
    WEBGET web(nullptr, 0);
    // Both calls use the same challenge. Everything before cnonce is expected to be fixed, with
    // MD5 chosen when the challenge names no algorithm. Only the client nonce makes the two values
    // differ.
    STRING const a = web.GetHostAuth(R"(Digest realm="r", nonce="n1", qop="auth", opaque="op")", "u:p", "/d");
    STRING const b = web.GetHostAuth(R"(Digest realm="r", nonce="n1", qop="auth", opaque="op")", "u:p", "/d");
    std::string const text = a.Buf();
    size_t const cn = text.find("cnonce=\"");
    ASSERT_NE(cn, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, cn), R"(Digest username="u", realm="r", qop=auth, algorithm=MD5, uri="/d", nonce="n1", nc=00000001, )");
    EXPECT_NE(a, b); // a fresh client nonce each time
    EXPECT_NE(text.find(R"(, opaque="op")"), std::string::npos);
    // What the client can't answer gives no value.
    for (char const* challenge : {R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)",
                                  R"(Digest realm="r", nonce="n", qop="auth-int")", "Negotiate abc", "Bearer"})
        EXPECT_EQ(web.GetHostAuth(challenge, "u:p", "/"), "") << challenge;
    // A Basic challenge gets lowercase "basic " followed by the base64 of "user:password" exactly
    // as given.
    EXPECT_EQ(web.GetHostAuth("Basic realm=\"x\"", "Aladdin:open sesame", "/"), "basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(WebGet, Proxy)
{
    HTTPPEER proxy;
    STRING out;
    WEBGET web(nullptr, 0);
    // Turning the proxy on without credentials makes the proxy answer 407.
    web.SetProxy(1, proxy.Host().c_str());
    EXPECT_EQ(web.Get("example.org", "/doc", out), 407);

    // Credentials before '@' in the proxy text are used for the proxy's authentication.
    std::string const withUser = "px:py@" + proxy.Host();
    web.SetProxy(1, withUser.c_str());
    ASSERT_EQ(web.Get("example.org", "/doc", out), 200) << out.Buf();
    // Through a proxy, the request line carries the absolute URL. A blank-separated port becomes
    // ":8081" in both the URL and the Host line.
    EXPECT_TRUE(Has(out, "GET http://example.org/doc HTTP/1.1\n"));
    EXPECT_TRUE(Has(out, "Host: example.org\n"));
    ASSERT_EQ(web.Get("example.org 8081", "/doc", out), 200) << out.Buf();
    EXPECT_TRUE(Has(out, "GET http://example.org:8081/doc HTTP/1.1\n")) << out.Buf();
    EXPECT_TRUE(Has(out, "Host: example.org:8081\n"));

    // TARVOPROXYAUTH is read when SetProxy runs, so unsetting it right afterwards leaves ProxyAuth
    // as "Basic " plus its base64.
    setenv("TARVOPROXYAUTH", "px:py", 1);
    web.SetProxy(1, proxy.Host().c_str());
    unsetenv("TARVOPROXYAUTH");
    EXPECT_EQ(web.ProxyAuth, "Basic cHg6cHk=");
    EXPECT_EQ(web.Get("example.org", "/x", out), 200);
    // Switching the proxy off clears both Proxy and ProxyAuth, whatever host text is passed.
    web.SetProxy(0, proxy.Host().c_str());
    EXPECT_EQ(web.Proxy, "");
    EXPECT_EQ(web.ProxyAuth, "");
}

TEST(WebGet, Redirects)
{
    HTTPPEER peer;
    std::string const host = peer.Host();
    struct CASE {
        char const* doc;
        int status;
        char const* finalDoc;
    };
    // Traced cases: a relative Location resolves against the document's directory. A document
    // without a redirect ends where it began. An endless loop stops with TOOMANYREDIRECTS. A
    // location given only in the body is not followed, so 302 comes back. https and ftp targets
    // are refused and leave finalDoc at the asking document.
    for (CASE const& c : {CASE{"/redir?to=/echo", 200, "/echo"}, CASE{"/dir/sub/start", 200, "/dir/sub/next?x=1"},
                          CASE{"/continue", 200, "/continue"}, CASE{"/loop", WEBGET_TOOMANYREDIRECTS, "/loop"},
                          CASE{"/bodylocation", 302, "/bodylocation"},
                          CASE{"/redir?to=https://127.0.0.1/x", WEBGET_SCHEMEREFUSED, "/redir?to=https://127.0.0.1/x"},
                          CASE{"/redir?to=ftp://127.0.0.1/x", WEBGET_SCHEMEREFUSED, "/redir?to=ftp://127.0.0.1/x"}}) {
        SCOPED_TRACE(c.doc);
        WEBGET web(nullptr, 0);
        STRING out, finalHost, finalDoc;
        EXPECT_EQ(web.GetRedir(host.c_str(), c.doc, out, finalHost, finalDoc, nullptr), c.status) << out.Buf();
        EXPECT_EQ(std::string(finalDoc.Buf()), c.finalDoc);
        EXPECT_EQ(std::string(finalHost.Buf()), host);
    }
    // A Location whose host is followed by a query (no path): the query
    // is the document's, not part of the host.
    {
        WEBGET web(nullptr, 0);
        STRING out, finalHost, finalDoc;
        std::string const query = "/redir?to=http://" + host + "?x=1";
        // The query after the host becomes "/?x=1" on the same host, for which 404 is the expected
        // status.
        EXPECT_EQ(web.GetRedir(host.c_str(), query.c_str(), out, finalHost, finalDoc, nullptr), 404) << out.Buf();
        EXPECT_EQ(std::string(finalHost.Buf()), host);
        EXPECT_EQ(std::string(finalDoc.Buf()), "/?x=1");
    }
    // To another host: the object's own password stays behind.
    HTTPPEER other;
    // A password set with SetUserPass is not sent to the other host, which answers 401; the same
    // password works back on the first host.
    WEBGET web(nullptr, 0);
    web.SetUserPass("ann", "s3cret:x");
    STRING out, finalHost, finalDoc;
    std::string const away = "/redir?to=http://" + other.Host() + "/basic";
    EXPECT_EQ(web.GetRedir(host.c_str(), away.c_str(), out, finalHost, finalDoc, nullptr), 401);
    EXPECT_EQ(std::string(finalHost.Buf()), other.Host());
    std::string const home = "/redir?to=http://" + host + "/basic";
    EXPECT_EQ(web.GetRedir(host.c_str(), home.c_str(), out, finalHost, finalDoc, nullptr), 200);
}

TEST(WebGet, CookiesAcrossRedirects)
{
    HTTPPEER peer;
    WEBGET web(nullptr, 0);
    STRING out, finalHost, finalDoc;
    // The text passes the caller's cookies in and receives the updated jar back.
    STRING cookies("given=1");
    ASSERT_EQ(web.GetRedir(peer.Host().c_str(), "/cookies", out, finalHost, finalDoc, &cookies), 200) << out.Buf();
    // Sent: the caller's cookie and the one whose path matches, its '='
    // kept; not the other path's, another domain's, a secure or an expired one.
    EXPECT_EQ(std::string(WEBGET::GetHdrKey(Body(out).c_str(), "Cookie", 0).Buf()), "given=1; sid=ab=cd");
    // The jar keeps lang although it was not sent for this path.
    EXPECT_EQ(cookies, "given=1; lang=en; sid=ab=cd");
}

TEST(WebGet, TextHelpers)
{
    // The text mixes "\n" and "\r\n" line ends, folds X-Long over two lines, and puts a
    // header-like line after the blank line.
    char const* response = "HTTP/1.1 200 OK\nSet-Cookie: a=1; Path=/x\r\nX-Long: one\r\n  two\r\n"
                           "Set-Cookie: b=2=3\r\nset-cookie: A=9\r\n\r\nbody\r\nX-Long: not a header\r\n";
    // Names match without regard to case, and the folded continuation is joined with one blank.
    // Index 1 finds nothing because the second X-Long lies in the body, where only GetHdrKeyOld
    // still looks.
    EXPECT_EQ(WEBGET::GetHdrKey(response, "x-long", 0), "one two");
    EXPECT_EQ(WEBGET::GetHdrKey(response, "X-Long", 1), "");
    EXPECT_EQ(WEBGET::GetHdrKeyOld(response, "X-Long", 1), "not a header");
    EXPECT_EQ(WEBGET::GetHdrKey(response, "Set-Cookie", 2), "A=9");
    // GetBody returns everything after the blank line with its "\r\n" intact. Text without a blank
    // line is all header and no body.
    EXPECT_EQ(WEBGET::GetBody(response), "body\r\nX-Long: not a header\r\n");
    EXPECT_EQ(WEBGET::GetHeader("a\nb"), "a\nb");
    EXPECT_EQ(WEBGET::GetBody("a\nb"), "");
    STRING cookies;
    // "A=9" replaces "a=1" under the first spelling of the name, "Path" is dropped, and "b=2=3"
    // keeps everything after its first '='.
    WEBGET::AddCookies(cookies, response);
    EXPECT_EQ(cookies, "a=9; b=2=3");

    struct LINK {
        char const* url;
        char const* host;
        char const* doc;
    };
    // Relative links resolve against host "base" and "/dir/sub/". https is refused with empty
    // outputs. A host followed only by a query gets "/" before it, and fragments are cut. The
    // result is true exactly when a host comes out.
    for (LINK const& l : {LINK{"http://h:81/a/b", "h:81", "/a/b"}, LINK{"http://h", "h", "/"},
                          LINK{"/top", "base", "/top"}, LINK{"../c/./d.html", "base", "/dir/c/d.html"},
                          LINK{"e.html", "base", "/dir/sub/e.html"}, LINK{"https://h/x", "", ""},
                          LINK{"http://h?q=1", "h", "/?q=1"}, LINK{"http://h:81/a?b=/c#top", "h:81", "/a?b=/c"},
                          LINK{"http://h#top", "h", "/"}}) {
        STRING host, doc;
        EXPECT_EQ(WEBGET::UrlToHostDoc(l.url, host, doc, "base", "/dir/sub/"), *l.host != 0) << l.url;
        EXPECT_EQ(std::string(host.Buf()), l.host) << l.url;
        EXPECT_EQ(std::string(doc.Buf()), l.doc) << l.url;
    }
    // Relative documents resolve against the directory of the referring URL; "../" climbs one
    // level from it.
    EXPECT_EQ(WEBGET::HostDocToUrl("h", "/x", "http://h/a/b.html"), "http://h/x");
    EXPECT_EQ(WEBGET::HostDocToUrl("h", "c.html", "http://h/a/b.html"), "http://h/a/c.html");
    EXPECT_EQ(WEBGET::HostDocToUrl("h", "../c.html", "http://h/a/b/d.html"), "http://h/a/c.html");
    // Backslashes become slashes, and "." and ".." segments are removed.
    EXPECT_EQ(WEBGET::CompressDocLink("/a/b/../../c\\d/./e"), "/c/d/e");
}

TEST(WebGet, GzipBodiesCostTheirSizeOnceAndTheExchangesTime)
{
    // About a thousand to one: a body a few times the size of what it
    // inflates to cost twice the limit in memory and minutes of work.
    HTTPPEER peer;
#if defined(QOR_TEST_ASAN) || defined(QOR_TEST_TSAN)
    // Switching measuring off under the sanitizers makes both memory checks below pass without
    // measuring.
    bool const measured = false; // the sanitizer's own memory hides the client's
#else
    bool const measured = true;
#endif
    // ru_maxrss is read as kilobytes and scaled to bytes. Being a peak, it only shows growth
    // beyond the highest use seen so far.
    auto peak = [] {
        rusage r {};
        getrusage(RUSAGE_SELF, &r);
        return static_cast<long long>(r.ru_maxrss) * 1024;
    };
    {
        // 64 MiB of text line ends inflate in place: 32 MiB of "\n".
        WEBGET web(nullptr, 0);
        STRING out;
        long long const before = peak();
        EXPECT_EQ(web.Get(peer.Host().c_str(), "/bigbomb?mb=64", out), 200) << std::string(out.Buf()).substr(0, 200);
        // Peak growth must stay under 80 MiB while the body comes out at 32 MiB.
        EXPECT_TRUE(!measured || peak() - before < (80ll << 20)) << "the inflated body once, no copy beside it";
        std::string const body = Body(out);
        EXPECT_EQ(body.size(), 32u << 20);
        EXPECT_EQ(body.find_first_not_of('\n'), std::string::npos);
    }
    {
        // A gigabyte behind the standard limit: refused without holding it.
        WEBGET web(nullptr, 0);
        STRING out;
        long long const before = peak();
        // The compressed data alone exceeds the standard limit, so the result is BADRESPONSE with
        // a short text carrying a marker instead of the data.
        EXPECT_EQ(web.Get(peer.Host().c_str(), "/bigbomb?mb=1024", out), WEBGET_BADRESPONSE);
        EXPECT_TRUE(Has(out, "<gzip data larger than the limit>")) << std::string(out.Buf()).substr(0, 200);
        EXPECT_LT(out.Length(), 4096);
        EXPECT_TRUE(!measured || peak() - before < (32ll << 20)) << "nothing of the bomb is kept";
    }
    {
        // The inflating has what is left of the exchange's time.
        WEBGET web(nullptr, 0);
        // Timeout is 1 ms, and Beautify inflates a response text already held, so the test needs
        // no server.
        web.Timeout = 1;
        STRING again("HTTP/1.1 200 OK\nContent-Encoding: gzip\n\n");
        // The same body, gzipped here: 200 MiB take longer than 1 ms.
        std::string const plain(200u << 20, 'x');
        z_stream z {};
        // Window bits of 31 make zlib write a gzip wrapper rather than a zlib one, as a
        // "Content-Encoding: gzip" body needs.
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can end the
        // stream; resize then keeps only total_out bytes.
        std::string packed(deflateBound(&z, plain.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        // Appended through BINARY with an explicit length, since the gzip bytes may contain NULs.
        again.BINARY::Append(packed.data(), static_cast<int32_t>(packed.size()));
        // Inflating 200 MiB takes longer than the 1 ms budget, so Beautify is expected to give
        // READTIMEOUT and leave the marker in the text.
        EXPECT_EQ(web.Beautify(again), WEBGET_READTIMEOUT);
        EXPECT_TRUE(Has(again, "<gzip data took longer than the time-out>"));
    }
}
