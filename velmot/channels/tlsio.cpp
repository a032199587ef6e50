/*
 * Layers a client TLS session over the connected socket of a TCPIPIO by overriding Recv and Send.
 * Until StartTls succeeds, both fall through to the plain TCP versions; after that they go through
 * an SSL object held in STATE. StartTls builds the context and SSL object, attaches a custom BIO
 * that calls send and recv on the socket number, sets the certificate name check, and drives the
 * handshake with poll until a deadline. Only a finished handshake moves the STATE into Tls, and
 * MakeCall discards it so that each new connection starts in clear.
 */
#include "velmot/channels/tlsio.h"

#include "velmot/core/logit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// After every header: OpenSSL is called through pointers loaded on first use.
#include "velmot/core/openssl_lazy.h"

namespace {

// The socket under OpenSSL, read and written with recv and send, so that a
// peer that has gone gives EPIPE and never SIGPIPE.
int SocketOf(BIO* bio)
{
    // StartTls stores the socket number itself in the BIO's data pointer, cast through intptr_t,
    // and it is recovered here.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, char const* data, size_t len, size_t* written)
{
    // Clearing the retry flags first keeps a retry left from an earlier call from turning a hard
    // error into a WANT_WRITE.
    BIO_clear_retry_flags(bio);
    ssize_t const n = send(SocketOf(bio), data, len, MSG_NOSIGNAL);
    // A short send still counts as success; OpenSSL learns from written how much went out and
    // sends the rest later.
    if (n >= 0) {
        *written = static_cast<size_t>(n);
        return 1;
    }
    // Only would-block and interrupted calls mark a retry, which Send sees as WANT_WRITE and turns
    // into EAGAIN; any other errno leaves the flags clear, and OpenSSL treats that as a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    return 0;
}

int BioRead(BIO* bio, char* buf, size_t len, size_t* got)
{
    BIO_clear_retry_flags(bio);
    ssize_t const n = recv(SocketOf(bio), buf, len, 0);
    // A return of 0 from recv means the peer closed. Returning 0 without a retry flag tells
    // OpenSSL the stream ended.
    if (n > 0) {
        *got = static_cast<size_t>(n);
        return 1;
    }
    // The n < 0 test matters because errno is stale when recv returned 0.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return 0;
}

long BioCtrl(BIO*, int cmd, long, void*)
{
    // Flush succeeds at once because writes go straight to send; every other control command
    // returns 0.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketMethod()
{
    // Built on first use and shared by every TLSIO; the static local is initialised only once,
    // even when several threads get here first together.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qor socket");
        BIO_meth_set_write_ex(m, BioWrite);
        BIO_meth_set_read_ex(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        return m;
    }();
    return method;
}

STRING OpenSslError(char const* what)
{
    // Takes the earliest queued error, then empties OpenSSL's error queue so that a later message
    // does not report this failure again. With nothing queued, the result is just `what`.
    unsigned long const code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    STRING out;
    out.Format("%s%s%s", what, code ? ": " : "", text);
    return out;
}

} // namespace

struct TLSIO::STATE {
    ~STATE()
    {
        SSL_free(Ssl);
        SSL_CTX_free(Ctx);
    }
    std::mutex Lock; // OpenSSL's object serves one thread at a time
    SSL_CTX* Ctx = nullptr;
    SSL* Ssl = nullptr;
    // The socket the session was made on; Recv and Send refuse any other socket with ENOTCONN.
    int Socket = -1;
    bool Ready = false;
};

TLSIO::TLSIO(char const* ourId, char const* callType, char const* parm) : TCPIPIO(ourId, callType, parm) {}

TLSIO::~TLSIO()
{
    // The connection goes before the TLS state its reads would use.
    CloseConnection(false);
    KillDaemon(1);
}

bool TLSIO::MakeCall(char const* destination)
{
    Tls.reset(); // a new connection starts in clear
    return TCPIPIO::MakeCall(destination);
}

bool TLSIO::IsEncrypted() const
{
    return Tls && Tls->Ready;
}

int TLSIO::DevGetNumAvail()
{
    int pending = 0;
    if (IsEncrypted()) {
        std::lock_guard<std::mutex> lock(Tls->Lock);
        pending = SSL_pending(Tls->Ssl);
    }
    // Adds the bytes OpenSSL has already decrypted and buffered to the socket's count. The socket
    // part counts encrypted bytes, not the plaintext they decode to.
    return pending + TCPIPIO::DevGetNumAvail();
}

int TLSIO::Recv(int socket, char* buf, int len)
{
    if (!IsEncrypted())
        return TCPIPIO::Recv(socket, buf, len);
    if (socket != Tls->Socket) {
        errno = ENOTCONN;
        return -1;
    }
    std::lock_guard<std::mutex> lock(Tls->Lock);
    size_t got = 0;
    if (SSL_read_ex(Tls->Ssl, buf, static_cast<size_t>(len), &got) == 1)
        return static_cast<int>(got);
    // Both want cases become EAGAIN, so the caller sees the same thing as a socket that would
    // block.
    int const err = SSL_get_error(Tls->Ssl, 0);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    // A close_notify from the server is an orderly end, so it reports 0, as recv does at end of
    // stream.
    if (err == SSL_ERROR_ZERO_RETURN)
        return 0;
    LOGIT("TLSIO::Recv %s\n", OpenSslError("TLS read failed").Buf());
    errno = ECONNRESET;
    return -1;
}

int TLSIO::Send(int socket, char const* data, int len)
{
    if (!IsEncrypted())
        return TCPIPIO::Send(socket, data, len);
    if (socket != Tls->Socket) {
        errno = ENOTCONN;
        return -1;
    }
    std::lock_guard<std::mutex> lock(Tls->Lock);
    size_t sent = 0;
    if (SSL_write_ex(Tls->Ssl, data, static_cast<size_t>(len), &sent) == 1)
        return static_cast<int>(sent);
    int const err = SSL_get_error(Tls->Ssl, 0);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    LOGIT("TLSIO::Send %s\n", OpenSslError("TLS write failed").Buf());
    // Any other write failure is logged with OpenSSL's reason and reported as EPIPE.
    errno = EPIPE;
    return -1;
}

bool TLSIO::StartTls(char const* host, char const* caFile, int timeoutMs, STRING& error)
{
    error = "";
    CHANNELFD::REF socket = Socket.Acquire();
    if (!socket) {
        error = "TLS: not connected";
        return false;
    }
    if (!velmot_openssl::Available(velmot_openssl::LIBRARY::SSL)) {
        // A machine without OpenSSL: this connection fails, the program goes on.
        error.Format("TLS: %s", velmot_openssl::Unavailable(velmot_openssl::LIBRARY::SSL).c_str());
        return false;
    }
    // All set-up goes into a local STATE, which is freed on each early return; Tls keeps what it
    // held until the very end.
    auto state = std::make_unique<STATE>();
    state->Socket = *socket;
    state->Ctx = SSL_CTX_new(TLS_client_method());
    if (!state->Ctx) {
        error = OpenSslError("TLS set-up failed");
        return false;
    }
    // TLS below 1.2 is refused. SSL_VERIFY_PEER makes the handshake fail on a certificate that
    // does not verify against the default CA paths, plus caFile when it is non-empty.
    SSL_CTX_set_min_proto_version(state->Ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(state->Ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(state->Ctx);
    if (caFile && *caFile && SSL_CTX_load_verify_locations(state->Ctx, caFile, nullptr) != 1) {
        error = OpenSslError("TLS: cannot read the CA file");
        return false;
    }
    state->Ssl = SSL_new(state->Ctx);
    // The BIO is made only if SSL_new succeeded, so either failure gives the same message.
    BIO* bio = state->Ssl ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        error = OpenSslError("TLS set-up failed");
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(state->Socket)));
    BIO_set_init(bio, 1);
    // One BIO serves both directions. After SSL_set_bio the SSL object owns it, and SSL_free in
    // STATE's destructor releases it.
    SSL_set_bio(state->Ssl, bio, bio);
    // A write retried after EAGAIN may pass a different buffer address, and SSL_write_ex may
    // succeed after writing only part of the data; Send returns that count.
    SSL_set_mode(state->Ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);

    // The name (or address) the certificate must be for.
    std::string const name = host ? host : "";
    unsigned char address[16];
    bool const numeric =
        inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
    bool const named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->Ssl), name.c_str()) == 1
                               : !name.empty() && SSL_set1_host(state->Ssl, name.c_str()) == 1 &&
                                     SSL_set_tlsext_host_name(state->Ssl, name.c_str()) == 1;
    if (!named) {
        error.Format("TLS: no usable host name \"%s\"", name.c_str());
        ERR_clear_error();
        return false;
    }

    // A negative timeout means 60 s. For example, timeoutMs 5000 sets a deadline 5000 ms from now,
    // and it covers the whole handshake.
    long long const deadline = BASEIO::NowMs() + (timeoutMs < 0 ? 60000 : timeoutMs);
    for (;;) {
        int const r = SSL_connect(state->Ssl);
        if (r == 1)
            break;
        int const err = SSL_get_error(state->Ssl, r);
        long long const left = deadline - BASEIO::NowMs();
        // A hard error or an expired deadline ends the attempt. A failed certificate check takes
        // precedence, so the message names the certificate problem instead of a generic failure.
        if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || left <= 0) {
            long const verify = SSL_get_verify_result(state->Ssl);
            if (verify != X509_V_OK) {
                ERR_clear_error();
                error.Format("TLS: the server's certificate is refused (%s)",
                             X509_verify_cert_error_string(verify));
            } else if (left <= 0) {
                error = "TLS: the handshake timed out";
            } else {
                error = OpenSslError("TLS handshake failed");
            }
            LOGIT("TLSIO::StartTls %s\n", error.Buf());
            return false;
        }
        // Waits in the direction OpenSSL asked for, at most 1 s per pass, so that the deadline is
        // checked again. With 2500 ms left, it waits 1000, then 1000, then 500.
        pollfd p{state->Socket, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        int const wait = static_cast<int>(std::min<long long>(left, 1000));
        // An interrupted poll or a poll time-out just goes round the loop again.
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            error = "TLS: waiting on the socket failed";
            return false;
        }
    }
    // From this point on, IsEncrypted is true, and Recv and Send go through OpenSSL.
    state->Ready = true;
    LOGIT("TLSIO::StartTls %s with %s\n", SSL_get_version(state->Ssl), SSL_get_cipher_name(state->Ssl));
    Tls = std::move(state);
    return true;
}
