// WEBGET: the library's HTTP/1.1 client. One object fetches documents with
// GET, POST or a GET carrying a body, over a new TCPIPIO connection per
// request (directly or through an HTTP proxy), answers Basic and Digest
// challenges, follows redirects with a cookie jar, and decodes chunked and
// gzip bodies. Every request returns the status code and fills the caller's
// STRING with the whole response text: the status line and "\n", then the
// header lines, the empty line and the body.
//
// Failures are told by the first line of the text and the status returned:
// "TCPIO <n> ..." (connection failure, time-out, cancel) or one of the
// WEBGET_ codes below, put in front of what was read.
//
// Only "http://" is spoken: a redirect to or a URL with another scheme
// ("https://") is refused with WEBGET_SCHEMEREFUSED, never fetched in clear.
// Credentials go only to the host they were given for: the object's own
// user and password are not sent to a host a redirect leads to, and the
// diagnostic log never shows a password or an authorization value.
#pragma once

#include "velmot/core/hash.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/strings.h"
#include "velmot/core/vtypes.h"

#include <vector>

class BASEIO;

// Progress: code 1 = the body's length is known (value), 2 = body bytes so
// far, 3 = a piece was read; a non-zero answer to code 3 cancels.
using WEBGETCALLBACK = signed char (*)(unsigned long user, int code, unsigned long value);

constexpr int WEBGET_READTIMEOUT = 999;     // no status line came
constexpr int WEBGET_SCHEMEREFUSED = 998;   // "https://" or another scheme than http
constexpr int WEBGET_TOOMANYREDIRECTS = 997; // more redirects than MaxRedirects
constexpr int WEBGET_BADRESPONSE = 996;     // a header line, chunk size or body the client can't take
constexpr int WEBGET_INCOMPLETE = 995;      // the peer hung up before the body was complete

// Host name -> "user:password", filled from host texts and URLs that carry
// "user:password@" and read by every object; lives for the process.
extern VELMOT_EXPORT HASH gUserPass;

// The decoder of a response after its status line: collects the header
// lines, takes the body's length, removes chunk framing, and tells when the
// response is complete. Every length it reads is bounded.
class VELMOT_EXPORT WEBRESPONSE {
public:
    enum STATE { HEADERS, BODY, CHUNKSIZE, CHUNKDATA, CHUNKEND, TRAILER, DONE, FAILED };

    // out receives the bytes; status is the response's status code (the
    // "HEAD" method reads no body). maxBytes bounds out's length.
    WEBRESPONSE(STRING& out, bool head, int32_t maxBytes, WEBGETCALLBACK callback, unsigned long user);
    // Takes n received bytes; returns the callback's cancel answer (0 = go
    // on). Bytes after the end of the response are ignored.
    signed char Feed(char const* data, int32_t n);
    STATE State() const { return State_; }
    bool InHeaders() const { return State_ == HEADERS; }
    // Why the response failed (FAILED), or what is missing at a hang-up.
    char const* Problem() const { return Problem_; }
    // After a hang-up: true when the body is complete (a body without a
    // length ends with the connection).
    bool CompleteAtHangup() const;
    long long BodyCount() const { return BodyCount_; }

    static constexpr int32_t MAXHEADERLINE = 64 * 1024;
    static constexpr int32_t MAXHEADERBYTES = 1024 * 1024;

private:
    void HeaderLine(char const* line, int32_t len);
    void Fail(char const* problem);
    signed char Progress(long long before);

    STRING& Out;
    bool Head;
    int32_t MaxBytes;
    WEBGETCALLBACK Callback;
    unsigned long User;
    STATE State_ = HEADERS;
    char const* Problem_ = nullptr;
    STRING Line;              // the header or chunk-size line being collected
    int32_t HeaderBytes = 0;
    bool Chunked = false;
    long long Length = -1;    // Content-Length, -1 unknown
    long long BodyCount_ = 0; // body bytes after framing
    long long ChunkLeft = 0;
    int Status = 0;
    bool AwaitStatus = false; // after an interim (1xx) response: the next status line
};

class VELMOT_EXPORT WEBGET {
public:
    WEBGET(WEBGETCALLBACK callback, unsigned long user);

    // "user:password"; empty when either is null.
    void SetUserPass(char const* user, char const* password);
    // Records the "user:password@" part of a URL's host in gUserPass.
    void SetHostUserPass(char const* url);
    // A proxy "host", "host:port" or "host port" (8080 when none), with an
    // optional "user:password@" in front; else the environment's
    // TARVOPROXYAUTH gives the proxy's user and password.
    void SetProxy(signed char on, char const* proxy);
    void AddRequestHdr(char const* line);
    // A line for the next request only: a header line, or after an empty
    // line a body line.
    void AddUserRequestHdr(char const* line);

    int Get(char const* host, char const* document, STRING& out);
    int Post(char const* host, char const* document, STRING& out, char const* data);
    int GetEx(char const* host, char const* document, char const* body, STRING& out);
    // Follows 301 and 302 (at most MaxRedirects) and skips 100 responses;
    // cookies set on the way are kept for the hosts and paths they belong
    // to. finalHost and finalDocument tell where the last response came
    // from; cookies (may be null) goes in as "name=value; ..." for the
    // first host and comes back with every cookie collected.
    int GetRedir(char const* host, char const* document, STRING& out, STRING& finalHost, STRING& finalDocument,
                 STRING* cookies);
    // One request with the current method, authentication retries included.
    int RealGet(char const* host, char const* document, STRING& out);
    // Reads the response after its status line into out, within the
    // object's time-out. Returns 0, or the code of the line put in front.
    int ReadData(BASEIO& channel, STRING& out);

    static STRING GetHeader(char const* text);
    static STRING GetBody(char const* text);
    static STRING GetHdrKey(char const* text, char const* key, int index);
    static STRING GetHdrKeyOld(char const* text, char const* key, int index);
    // Adds a Set-Cookie value's name=value to "name=value; ..." (a later
    // value of the same name, compared without case, replaces it).
    static void AddCookie(STRING& cookies, char const* value);
    static void AddCookies(STRING& cookies, char const* response);
    // The Authorization value answering a Basic or Digest challenge, empty
    // for a scheme (or a Digest algorithm or qop) the client can't answer.
    STRING GetHostAuth(char const* challenge, char const* userPass, char const* uri);
    // Splits a URL into host and document against a base; false for a URL
    // of another scheme than http (host and document are then empty).
    static bool UrlToHostDoc(char const* url, STRING& host, STRING& document, char const* baseHost,
                             char const* baseDocument);
    static STRING HostDocToUrl(char const* host, char const* document, char const* baseUrl);
    static STRING CompressDocLink(char const* document);
    // Inflates a gzip body (the whole response within MaxBytes, the
    // inflating by the deadline of the reading before, else within Timeout;
    // memory of the inflated size once, nothing for a body past the limit)
    // and, for text, makes the line ends "\n" in place. Returns 0, or
    // WEBGET_BADRESPONSE / WEBGET_INCOMPLETE / WEBGET_READTIMEOUT when the
    // body could not be inflated (a note stands in its place).
    int Beautify(STRING& response);

    STRING UserPass;
    STRING DefaultMethod{"GET"};
    STRING Method{"GET"};
    STRING Proxy;
    STRING ProxyAuth;
    STRINGARRAY RequestHdrs;
    STRINGARRAY RequestLines;
    unsigned char LineEndFlag = 0;
    WEBGETCALLBACK Callback = nullptr;
    unsigned long CallbackUser = 0;
    int Timeout = 45000;
    // Bounds on what a peer can make the client hold.
    int32_t MaxBytes = 256 * 1024 * 1024; // a response, and an inflated body
    int MaxRedirects = 10;

private:
    struct COOKIE {
        STRING Name, Value, Domain, Path;
        bool HostOnly = true;
    };
    void StoreCookies(char const* response, char const* host, char const* document);
    STRING CookiesFor(char const* host, char const* document) const;
    int Finish(int rc, STRING& out);

    std::vector<COOKIE> Jar;    // GetRedir's cookies, for one call
    long long ExchangeDeadline = -1; // the last reading's deadline, for Beautify
    STRING CredentialHost;      // while set: the only host the own user and password go to
};
